// The indicators of the current cycle: who counts under each filter, the
// drop-out figures, which grades enter the averages, and the per-subject
// report with its rounding and order.
#include "modules/estadistica.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tivoran {
namespace {

using testing::TestStore;

// Checks the indicators of Estadistica against figures worked out by hand and against each other.
// Each test builds an Escuela, fills it by direct SQL and then asks its Estadistica, so the rows
// do not pass through the registration rules. The first tests fix the single indicators with
// literal numbers; the dashboard tests then take those same methods as the reference for the one
// combined call. The tests rely on the store starting with kCiclo as its current cycle, and rows
// under kCicloAnterior are there to show that they stay out.
constexpr const char* kCiclo = "2026-2027";
constexpr const char* kCicloAnterior = "2025-2026";

// Students and grades written straight into a store of their own.
class Escuela {
 public:
  // Declared before e, which is built from t.store(). Members are initialised in declaration
  // order, so with the two swapped e would receive a store not yet constructed.
  TestStore t;
  Estadistica e{t.store()};

  // n students alike; answers the id of the first (ids are consecutive).
  std::int64_t alumnos(int n, const std::string& grupo, const std::string& turno, const std::string& estatus,
                       const std::string& ciclo = kCiclo) {
    // With n = 0 the recursive query would still give its first row, because SELECT 1 has no
    // condition, and one student would be inserted. The drop-out cases pass 0 for a status that
    // has nobody.
    if (n <= 0) return 0;
    // A new batch number on each call keeps folio and curp distinct between calls: the second
    // student of the third call holds F3-2 and CURP3-2. The hyphen keeps F1-11 (batch 1, row 11)
    // apart from F11-1.
    const std::string lote = std::to_string(++lotes_);
    // The recursive part lists the numbers 1 to n and the INSERT selects one student per number,
    // so a whole batch goes in with one statement. The texts are placed between quotes as they
    // come, so callers pass ones without an apostrophe.
    t.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
           ") INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus,"
           " ciclo_escolar, ruta_foto_qr) SELECT 'F" +
           lote + "-' || i, 'CURP" + lote + "-' || i, 'Alumno', '2012-01-01', '" + grupo + "', '" + turno +
           "', '00DES0000Z', '" + estatus + "', '" + ciclo + "', '' FROM n");
    // The highest id belongs to the last row of the batch just added. With 3 rows inserted and a
    // maximum of 8, the first is 8 - 3 + 1 = 6.
    return t.scalar_int("SELECT MAX(id_estudiante) FROM Estudiantes") - n + 1;
  }
  std::int64_t alumno(const std::string& grupo, const std::string& estatus = "Inscrito",
                      const std::string& ciclo = kCiclo) {
    // The shift is fixed here; a test that needs an afternoon student calls alumnos with n = 1.
    return alumnos(1, grupo, "Matutino", estatus, ciclo);
  }

  void calificacion(std::int64_t id, int asignatura, int periodo, std::optional<double> valor,
                    const std::string& ciclo = kCiclo) {
    // An absent value is written as NULL, a row that exists without a grade, which is not the same
    // as having no row. A present one goes in with six decimals, 8.25 as 8.250000.
    t.exec("INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES (" +
           std::to_string(id) + ", " + std::to_string(asignatura) + ", " + std::to_string(periodo) + ", " +
           (valor ? std::to_string(*valor) : std::string("NULL")) + ", '" + ciclo + "')");
  }

 private:
  int lotes_ = 0;
};

// Keeps the order in which the report is iterated, so comparing the result with a vector checks
// the order of the groups as well as which ones are there.
std::vector<std::string> grupos_de(const ReportePorGrupo& reporte) {
  std::vector<std::string> grupos;
  for (const auto& entry : reporte) grupos.push_back(entry.first);
  return grupos;
}

std::vector<std::string> asignaturas_de(const std::vector<PromedioAsignatura>& filas) {
  std::vector<std::string> nombres;
  for (const auto& fila : filas) nombres.push_back(fila.asignatura);
  return nombres;
}

TEST(EstadisticaFiltros, GradeAndShiftNarrowTheActiveStudentsOfTheCycle) {
  Escuela s;
  // Active means Inscrito or Preinscrito: 2 + 1 + 3 + 4 = 10. The five drop-outs, the graduate and
  // the seven students of the earlier cycle stay out of the counts below, except for the last
  // check, which asks for every status.
  s.alumnos(2, "1A", "Matutino", "Inscrito");
  s.alumnos(1, "1B", "Vespertino", "Preinscrito");
  s.alumnos(3, "2A", "Matutino", "Inscrito");
  s.alumnos(4, "2K", "Vespertino", "Inscrito");
  s.alumnos(5, "3C", "Matutino", "Baja");
  s.alumnos(1, "3D", "Vespertino", "Egresado");
  // Same group, shift and status as the first batch, so only the cycle tells them apart; without
  // that condition the total would be 17.
  s.alumnos(7, "1A", "Matutino", "Inscrito", kCicloAnterior);

  struct Caso {
    std::string grado, turno;
    std::int64_t matricula;
  };
  const std::vector<Caso> casos = {
      {"", "", 10},
      {"TODOS", "TODOS", 10},
      {"TODOS", "", 10},
      {"", "TODOS", 10},
      {"2do Grado", "", 7},  // 2A and 2K
      {"1er Grado", "Vespertino", 1},
      {"", "Matutino", 5},
      {"3er Grado", "", 0},  // only drop-outs and graduates
      {"Quinto Grado", "", 0},
      {"", "Nocturno", 0},
      {"", "matutino", 0},
      // Filter texts are values, never SQL.
      {"", "x' OR '1'='1", 0},
      {"1' OR '1'='1 Grado", "", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE("grado='" + c.grado + "' turno='" + c.turno + "'");
    EXPECT_EQ(s.e.calcular_matricula_total(c.grado, c.turno), c.matricula);
    // The list of ids must have as many entries as the count says. The cast avoids comparing a
    // signed with an unsigned number.
    EXPECT_EQ(static_cast<std::int64_t>(s.e._get_filtered_student_ids(c.grado, c.turno).size()), c.matricula);
  }
  EXPECT_EQ(s.e.calcular_matricula_total(), 10);
  // Every status when asked: the third grade has its five drop-outs and one graduate.
  EXPECT_EQ(s.e._get_filtered_student_ids("3er Grado", "TODOS", false).size(), 6u);
}

TEST(EstadisticaBajas, DropOutsAgainstActivePlusDropOuts) {
  struct Caso {
    int inscritos, preinscritos, bajas, egresados;
    std::int64_t matricula, total_bajas;
    double porcentaje;
  };
  // The percentage is drop-outs over active plus drop-outs, with two decimals: 10 / (40 + 10)
  // gives 20.0 and 1 / (2 + 1) gives 33.33. With neither kind present, as in the last two cases,
  // the answer is 0.0 and no division by zero takes place; with drop-outs alone it is 100.0.
  const std::vector<Caso> casos = {
      {30, 10, 10, 5, 40, 10, 20.0},  // graduates count nowhere
      {2, 0, 1, 0, 2, 1, 33.33},     {7, 0, 1, 0, 7, 1, 12.5}, {0, 0, 3, 0, 0, 3, 100.0},
      {0, 0, 0, 4, 0, 0, 0.0},       {0, 0, 0, 0, 0, 0, 0.0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.inscritos << " inscritos, " << c.preinscritos << " preinscritos, " << c.bajas
                                      << " bajas, " << c.egresados << " egresados");
    // A store per case, so that the students of one case do not add to the next.
    Escuela s;
    s.alumnos(c.inscritos, "1A", "Matutino", "Inscrito");
    s.alumnos(c.preinscritos, "2B", "Vespertino", "Preinscrito");
    s.alumnos(c.bajas, "1C", "Matutino", "Baja");
    s.alumnos(c.egresados, "3A", "Matutino", "Egresado");
    // Present in every case, even the one with no students of the current cycle, where counting
    // them would turn 0 drop-outs into 4.
    s.alumnos(4, "1A", "Matutino", "Baja", kCicloAnterior);
    const RegistroBajas r = s.e.calcular_porcentaje_bajas("TODOS", "TODOS");
    EXPECT_EQ(r.matricula_activa, c.matricula);
    EXPECT_EQ(r.total_bajas, c.total_bajas);
    // Compared without tolerance: the rounded result has to be the very double that the literal
    // gives.
    EXPECT_EQ(r.porcentaje_bajas, c.porcentaje);
    EXPECT_EQ(s.e.calcular_matricula_total(), c.matricula);
  }
}

TEST(EstadisticaBajas, FiltersApplyToDropOutsToo) {
  Escuela s;
  s.alumnos(3, "1A", "Matutino", "Inscrito");
  s.alumnos(1, "1B", "Vespertino", "Baja");
  s.alumnos(2, "2A", "Matutino", "Baja");
  // First grade has three active students and one drop-out: 1 / 4 = 25.0. If the filter touched
  // only the active ones, the two drop-outs of 2A would come in and give 3 / 6 = 50.0.
  const RegistroBajas primero = s.e.calcular_porcentaje_bajas("1er Grado", "");
  EXPECT_EQ(primero.total_bajas, 1);
  EXPECT_EQ(primero.porcentaje_bajas, 25.0);
  // Nobody is active in the afternoon, so the single drop-out makes 1 / (0 + 1), the whole.
  const RegistroBajas vespertino = s.e.calcular_porcentaje_bajas("", "Vespertino");
  EXPECT_EQ(vespertino.matricula_activa, 0);
  EXPECT_EQ(vespertino.porcentaje_bajas, 100.0);
}

TEST(EstadisticaSinCiclo, EveryIndicatorAnswersItsZeroValue) {
  // The cycle can be lacking in three ways: an empty text, a NULL and no row at all. All three
  // must lead to the same answers.
  const std::vector<std::string> sin_ciclo = {
      "UPDATE Parametros SET valor = '' WHERE nombre = 'CICLO_ESCOLAR'",
      "UPDATE Parametros SET valor = NULL WHERE nombre = 'CICLO_ESCOLAR'",
      "DELETE FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'",
  };
  for (const std::string& sql : sin_ciclo) {
    SCOPED_TRACE(sql);
    Escuela s;
    // An active student, a drop-out and a grade exist under the regular cycle, so the zeros below
    // come from the lacking cycle and not from an empty store.
    const auto id = s.alumno("1A");
    s.alumno("1A", "Baja");
    s.calificacion(id, 1, 1, 8.0);
    // Students and grades stored under an empty cycle must not be taken for it.
    const auto sin_texto = s.alumno("1A", "Inscrito", "");
    s.calificacion(sin_texto, 1, 1, 9.0, "");
    // Runs after e has been built, so a cycle read at construction would be out of date here and
    // the figures would not be zero.
    s.t.exec(sql);
    EXPECT_EQ(s.e.calcular_matricula_total(), 0);
    const RegistroBajas r = s.e.calcular_porcentaje_bajas();
    EXPECT_EQ(r.matricula_activa, 0);
    EXPECT_EQ(r.total_bajas, 0);
    EXPECT_EQ(r.porcentaje_bajas, 0.0);
    EXPECT_EQ(s.e.calcular_aprovechamiento_general(), 0.0);
    EXPECT_TRUE(s.e.promedio_por_asignatura_y_grupo("1").empty());
    // The false lifts the condition on the status, so the list is empty because of the cycle
    // alone.
    EXPECT_TRUE(s.e._get_filtered_student_ids("", "", false).empty());
  }
}

// One active student holds a 6.0 in ESPAÑOL; each case adds a 10.0 that
// either enters the figures or not.
TEST(EstadisticaPromedios, WhichGradesCount) {
  struct Caso {
    const char* nombre;
    const char* estatus;
    int asignatura;
    const char* ciclo_alumno;
    const char* ciclo_calificacion;
    std::optional<double> valor;
    double general;
    std::int64_t en_reporte;  // grades in the ESPAÑOL row of 1A
  };
  // A grade that counts gives (6 + 10) / 2 = 8.0; one that does not leaves 6.0. Attendance,
  // subject 14, is where the two figures part: it enters the general average but not the report,
  // so ESPAÑOL keeps one grade. The cycle is tested on both sides, since the student and the grade
  // must each belong to the current one.
  const std::vector<Caso> casos = {
      {"preinscrito", "Preinscrito", 1, kCiclo, kCiclo, 10.0, 8.0, 2},
      {"inscrito", "Inscrito", 1, kCiclo, kCiclo, 10.0, 8.0, 2},
      {"asistencia", "Inscrito", 14, kCiclo, kCiclo, 10.0, 8.0, 1},
      {"baja", "Baja", 1, kCiclo, kCiclo, 10.0, 6.0, 1},
      {"egresado", "Egresado", 1, kCiclo, kCiclo, 10.0, 6.0, 1},
      {"alumno de otro ciclo", "Inscrito", 1, kCicloAnterior, kCicloAnterior, 10.0, 6.0, 1},
      {"calificación de otro ciclo", "Inscrito", 1, kCiclo, kCicloAnterior, 10.0, 6.0, 1},
      {"sin valor", "Inscrito", 1, kCiclo, kCiclo, std::nullopt, 6.0, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Escuela s;
    // This student is active in every case, so 1A and its ESPAÑOL row exist whatever the second
    // student does.
    s.calificacion(s.alumno("1A"), 1, 1, 6.0);
    s.calificacion(s.alumno("1A", c.estatus, c.ciclo_alumno), c.asignatura, 1, c.valor, c.ciclo_calificacion);
    EXPECT_EQ(s.e.calcular_aprovechamiento_general(), c.general);
    const ReportePorGrupo reporte = s.e.promedio_por_asignatura_y_grupo("1");
    // ASSERT and not EXPECT, because at("1A") and [0] further down need the group and the row to
    // be there.
    ASSERT_EQ(grupos_de(reporte), std::vector<std::string>{"1A"});
    ASSERT_EQ(asignaturas_de(reporte.at("1A")), std::vector<std::string>{"ESPAÑOL"});
    EXPECT_EQ(reporte.at("1A")[0].total_calificados, c.en_reporte);
  }
}

TEST(EstadisticaPromedios, GeneralAverageTakesEveryPeriodAndRoundsTiesToEven) {
  Escuela s;
  const auto id = s.alumno("2A");
  s.calificacion(id, 1, 1, 8.0);
  s.calificacion(id, 4, 3, 8.25);  // mean 8.125 exactly
  // 8.125 has an exact binary form, so it is a true tie: going to the even digit gives 8.12, while
  // rounding halves up would give 8.13.
  EXPECT_EQ(s.e.calcular_aprovechamiento_general(), 8.12);
  EXPECT_EQ(s.e.calcular_aprovechamiento_general("2do Grado", "Matutino"), 8.12);
  // With no grade left after the filter the average is 0.0, not a division by zero.
  EXPECT_EQ(s.e.calcular_aprovechamiento_general("1er Grado", ""), 0.0);
  EXPECT_EQ(s.e.calcular_aprovechamiento_general("", "Vespertino"), 0.0);
}

TEST(EstadisticaTablero, OneCallGivesTheFourIndicatorsOfTheSeparateOnes) {
  Escuela s;
  const std::int64_t a = s.alumnos(3, "1A", "Matutino", "Inscrito");
  s.alumnos(1, "1B", "Vespertino", "Baja");
  const std::int64_t c = s.alumnos(2, "2A", "Vespertino", "Preinscrito");
  // Two of the three students of 1A get a grade in period 1 and one of 2A gets one in period 2, so
  // each of the two periods reports a different group.
  s.calificacion(a, 1, 1, 9.0);
  s.calificacion(a + 1, 1, 1, 6.0);
  s.calificacion(c, 2, 2, 7.5);
  // The last pair matches no student at all, so the combined call also has to reproduce the zero
  // values.
  for (const auto& [grado, turno] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"1er Grado", "TODOS"}, {"TODOS", "Vespertino"}, {"3er Grado", ""}}) {
    for (const std::string periodo : {"1", "2"}) {
      SCOPED_TRACE(grado + "|" + turno + "|" + periodo);
      const IndicadoresTablero t = s.e.calcular_indicadores_tablero(periodo, grado, turno);
      EXPECT_EQ(t.matricula_activa, s.e.calcular_matricula_total(grado, turno));
      const RegistroBajas bajas = s.e.calcular_porcentaje_bajas(grado, turno);
      EXPECT_EQ(t.bajas.total_bajas, bajas.total_bajas);
      EXPECT_EQ(t.bajas.matricula_activa, bajas.matricula_activa);
      EXPECT_EQ(t.bajas.porcentaje_bajas, bajas.porcentaje_bajas);
      EXPECT_EQ(t.aprovechamiento_general, s.e.calcular_aprovechamiento_general(grado, turno));
      EXPECT_EQ(grupos_de(t.promedios), grupos_de(s.e.promedio_por_asignatura_y_grupo(periodo, grado, turno)));
    }
  }
  // Active are 3 + 2 = 5. The average is (9 + 6 + 7.5) / 3 = 7.5, so the grade of period 2 counts
  // although the report is asked for period 1; only the report obeys the period, which is why 2A
  // is not in it.
  const IndicadoresTablero todo = s.e.calcular_indicadores_tablero("1");
  EXPECT_EQ(todo.matricula_activa, 5);
  EXPECT_EQ(todo.bajas.total_bajas, 1);
  EXPECT_EQ(todo.aprovechamiento_general, 7.5);
  EXPECT_EQ(grupos_de(todo.promedios), std::vector<std::string>{"1A"});
  // A store that cannot be read reaches the caller, after both readers stopped.
  s.t.exec("DROP TABLE Calificaciones");
  EXPECT_ANY_THROW(s.e.calcular_indicadores_tablero("1"));
}

// Group names are compared first because at() throws on a key that is not there, and subject names
// before indexing because otras[i] needs lists of equal length. A failed ASSERT leaves only this
// helper; the calling test goes on with its next combination.
void esperar_igual(const ReportePorGrupo& obtenido, const ReportePorGrupo& esperado) {
  ASSERT_EQ(grupos_de(obtenido), grupos_de(esperado));
  for (const auto& [grupo, filas] : esperado) {
    SCOPED_TRACE(grupo);
    const auto& otras = obtenido.at(grupo);
    ASSERT_EQ(asignaturas_de(otras), asignaturas_de(filas));
    for (std::size_t i = 0; i < filas.size(); ++i) {
      // Exact equality on purpose: sums of decimals taken in another order can differ in the last
      // bits, and that may tip a rounding.
      EXPECT_EQ(otras[i].promedio, filas[i].promedio) << filas[i].asignatura;
      EXPECT_EQ(otras[i].total_calificados, filas[i].total_calificados) << filas[i].asignatura;
      EXPECT_EQ(otras[i].porcentaje_aprobacion, filas[i].porcentaje_aprobacion) << filas[i].asignatura;
    }
  }
}

// The dashboard's one pass, split over two readers, against each indicator
// computed on its own, on a school with every kind of student and grade:
// statuses, shifts, an earlier cycle, grades of an earlier cycle, empty
// grades, attendance, two subjects of one name, gaps between ids, and
// values with one decimal whose sums depend on the order they are added in.
TEST(EstadisticaTablero, OnePassEqualsTheSeparateIndicatorsOnAVariedSchool) {
  Escuela s;
  // Subject 1 bears this name too, so the report has to join the grades of two subjects in one
  // row.
  s.t.exec("INSERT INTO Asignaturas (id_asignatura, nombre, id_campo, es_asistencia) VALUES (15, 'ESPAÑOL', 1, 0)");
  const char* const grupos[] = {"1A", "1B", "2A", "2K", "3C", "3D"};
  // Inscrito stands four times among the seven entries, so that most students drawn are likely to
  // be active.
  const char* const estatus[] = {"Inscrito", "Inscrito", "Preinscrito", "Inscrito", "Baja", "Egresado", "Inscrito"};
  // A fixed seed, so that a failing school can be drawn again.
  std::uint32_t semilla = 12345;
  // A linear congruential generator on 32 bits; unsigned overflow wraps by definition of the
  // language. The shift drops the lowest eight bits, which repeat after short cycles in generators
  // of this kind.
  const auto azar = [&semilla](std::uint32_t n) {
    semilla = semilla * 1103515245u + 12345u;
    return (semilla >> 8) % n;
  };
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 160; ++i) {
    // Picks i = 5, 16, 27 and so on up to 159: 15 of the 160 students.
    const std::string ciclo = i % 11 == 5 ? kCicloAnterior : kCiclo;
    ids.push_back(s.alumnos(1, grupos[azar(6)], azar(2) ? "Vespertino" : "Matutino", estatus[azar(7)], ciclo));
  }
  // Makes the gaps between ids. The vector ids still holds the deleted ones, so grades are also
  // written below for students who are gone, and both ways of computing must treat them alike.
  s.t.exec("DELETE FROM Estudiantes WHERE id_estudiante % 13 = 0");
  std::string valores;
  for (const std::int64_t id : ids) {
    for (int asignatura = 1; asignatura <= 15; ++asignatura) {
      for (int periodo = 1; periodo <= 3; ++periodo) {
        // About one cell in nine gets no row. Of the rest, about one in forty holds NULL and one
        // in forty lies under the earlier cycle; a value goes from 5.0 to 5.0 + 50 / 10 = 10.0 in
        // steps of a tenth.
        if (azar(9) == 0) continue;  // not captured
        const std::uint32_t dado = azar(40);
        const std::string valor = dado == 0 ? "NULL" : std::to_string(5.0 + azar(51) / 10.0);
        const std::string ciclo = dado == 1 ? kCicloAnterior : kCiclo;
        valores += std::string(valores.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " +
                   std::to_string(asignatura) + ", " + std::to_string(periodo) + ", " + valor + ", '" + ciclo + "')";
      }
    }
  }
  // One INSERT carries every row, up to 160 x 15 x 3 = 7200 of them, where a statement per grade
  // would be slow.
  s.t.exec("INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES " +
           valores);

  // Reads the store anew on each call, so it can be repeated after each change to the tables: five
  // filters by seven periods, 35 combinations each time.
  const auto comparar = [&s] {
    for (const auto& [grado, turno] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"1er Grado", "TODOS"}, {"2do Grado", "Vespertino"}, {"TODOS", "Matutino"}, {"3er Grado", ""}}) {
      // Besides the plain periods come a leading blank, a decimal, a word and an empty text. No
      // fixed answer is written here; whatever the separate report makes of each, the combined
      // call must make the same.
      for (const std::string periodo : {"1", "2", "3", " 2", "2.0", "dos", ""}) {
        SCOPED_TRACE(grado + "|" + turno + "|" + periodo);
        const IndicadoresTablero t = s.e.calcular_indicadores_tablero(periodo, grado, turno);
        EXPECT_EQ(t.matricula_activa, s.e.calcular_matricula_total(grado, turno));
        const RegistroBajas bajas = s.e.calcular_porcentaje_bajas(grado, turno);
        EXPECT_EQ(t.bajas.total_bajas, bajas.total_bajas);
        EXPECT_EQ(t.bajas.matricula_activa, bajas.matricula_activa);
        EXPECT_EQ(t.bajas.porcentaje_bajas, bajas.porcentaje_bajas);
        EXPECT_EQ(t.aprovechamiento_general, s.e.calcular_aprovechamiento_general(grado, turno));
        esperar_igual(t.promedios, s.e.promedio_por_asignatura_y_grupo(periodo, grado, turno));
      }
    }
  };
  comparar();
  // Without this, two empty reports would agree and the comparison would prove nothing.
  EXPECT_FALSE(s.e.calcular_indicadores_tablero("1").promedios.empty());
  // Each name with one subject again: the report's cells are added per subject.
  s.t.exec("UPDATE Asignaturas SET nombre = 'ESPAÑOL II' WHERE id_asignatura = 15");
  comparar();
  // Without the covering index the rows come in another order: the pass
  // notices, reads them again in order, and the figures stay the same.
  s.t.exec("DROP INDEX idx_calificaciones_estudiante_cubre");
  comparar();
}

TEST(EstadisticaReporte, AverageApprovalAndCountOfOneSubjectInOneGroup) {
  struct Caso {
    std::string grupo;
    std::vector<double> valores;
    double promedio;
    std::int64_t total;
    double aprobacion;
  };
  // For 1A, 20 / 3 gives 6.67, and two of the three grades pass, 66.7 percent. For 1C, (7 + 15 x
  // 5) / 16 = 5.125 goes to 5.12, and 1 of 16 is 6.25 percent, a tie again, which goes to 6.2. A
  // 6.0 passes; the 5.5 of 1D does not.
  const std::vector<Caso> casos = {
      {"1A", {5.0, 6.0, 9.0}, 6.67, 3, 66.7},
      {"1B", {8.0, 8.25}, 8.12, 2, 100.0},  // 8.125: the tie goes to the even digit
      {"1C", {7.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0}, 5.12, 16, 6.2},
      {"1D", {5.5}, 5.5, 1, 0.0},
  };
  Escuela s;
  for (const Caso& c : casos) {
    // One student per grade, so the total of a group equals the number of its values.
    for (double valor : c.valores) s.calificacion(s.alumno(c.grupo), 1, 2, valor);
  }
  // The period as the screen sends it and as an integer.
  for (const ReportePorGrupo& reporte :
       {s.e.promedio_por_asignatura_y_grupo("2"), s.e.promedio_por_asignatura_y_grupo(2)}) {
    ASSERT_EQ(reporte.size(), casos.size());
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.grupo);
      ASSERT_EQ(reporte.at(c.grupo).size(), 1u);
      const PromedioAsignatura& fila = reporte.at(c.grupo)[0];
      EXPECT_EQ(fila.asignatura, "ESPAÑOL");
      EXPECT_EQ(fila.promedio, c.promedio);
      EXPECT_EQ(fila.total_calificados, c.total);
      EXPECT_EQ(fila.porcentaje_aprobacion, c.aprobacion);
    }
  }
  // A period without grades, or no period at all, gives an empty report.
  for (const std::string periodo : {"1", "3", "4", "", "dos", "2 OR 1=1"}) {
    SCOPED_TRACE(periodo);
    EXPECT_TRUE(s.e.promedio_por_asignatura_y_grupo(periodo).empty());
  }
}

TEST(EstadisticaReporte, GroupsAndSubjectsInCharacterCodeOrderSubjectsByName) {
  Escuela s;
  // A second subject named ESPAÑOL: rows are per name, not per id.
  s.t.exec("INSERT INTO Asignaturas (id_asignatura, nombre, id_campo, es_asistencia) VALUES (15, 'ESPAÑOL', 1, 0)");
  // 1B is registered before 1A, so the order of the report cannot come from the ids.
  const auto b = s.alumno("1B");
  const auto a = s.alumno("1A");
  const auto k = s.alumnos(1, "2K", "Vespertino", "Inscrito");
  for (int asignatura : {6, 10, 12, 1})
    s.calificacion(a, asignatura, 1, 7.0);  // FÍSICA, FORMACIÓN..., EDUCACIÓN..., ESPAÑOL
  // Joins the 7.0 of subject 1 under the same name: one ESPAÑOL row with two grades and an average
  // of (7 + 9) / 2 = 8.0.
  s.calificacion(a, 15, 1, 9.0);
  s.calificacion(a, 14, 1, 10.0);  // attendance never has a row here
  s.calificacion(b, 4, 1, 10.0);
  s.calificacion(k, 4, 1, 5.5);

  const ReportePorGrupo reporte = s.e.promedio_por_asignatura_y_grupo("1");
  EXPECT_EQ(grupos_de(reporte), (std::vector<std::string>{"1A", "1B", "2K"}));
  // Byte order: "FORMACIÓN" before "FÍSICA" because "O" comes before "Í".
  EXPECT_EQ(asignaturas_de(reporte.at("1A")),
            (std::vector<std::string>{"EDUCACIÓN FÍSICA", "ESPAÑOL", "FORMACIÓN CÍVICA Y ÉTICA", "FÍSICA"}));
  const PromedioAsignatura& espanol = reporte.at("1A")[1];
  EXPECT_EQ(espanol.total_calificados, 2);
  EXPECT_EQ(espanol.promedio, 8.0);
  EXPECT_EQ(espanol.porcentaje_aprobacion, 100.0);
  EXPECT_EQ(reporte.at("2K")[0].porcentaje_aprobacion, 0.0);

  const ReportePorGrupo segundo = s.e.promedio_por_asignatura_y_grupo("1", "2do Grado", "Vespertino");
  EXPECT_EQ(grupos_de(segundo), std::vector<std::string>{"2K"});
  // The only second-grade student is in the afternoon, so grade and shift must hold together.
  EXPECT_TRUE(s.e.promedio_por_asignatura_y_grupo("1", "2do Grado", "Matutino").empty());
}

TEST(EstadisticaReporte, GradesFollowTheStudentsPresentGroup) {
  Escuela s;
  const auto id = s.alumno("1A");
  s.calificacion(id, 1, 1, 9.0);
  // The grade's row has no group of its own, so the report has to take the group from the student
  // at the time of the call.
  s.t.exec("UPDATE Estudiantes SET grupo = '2C' WHERE id_estudiante = " + std::to_string(id));
  EXPECT_EQ(grupos_de(s.e.promedio_por_asignatura_y_grupo("1")), std::vector<std::string>{"2C"});
  EXPECT_TRUE(s.e.promedio_por_asignatura_y_grupo("1", "1er Grado").empty());
}

}  // namespace
}  // namespace tivoran
