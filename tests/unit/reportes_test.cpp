// The report card record: curriculum order, final grades rounded on the
// exact double, field and grade averages from the unrounded subject
// averages, attendance, and the student's general data.
#include "core/numbers.h"
#include "modules/reportes.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tivoran {
namespace {

using testing::TestStore;

// Seed subject ids of the first grade.
constexpr int kEspanol = 1, kIngles = 2, kArtes = 3, kMatematicas = 4, kHistoria = 9, kAsistencia = 14;

// One grade to store for student 1; calificar adds the cycle.
struct Calificacion {
  int asignatura;
  int periodo;
  double valor;
};

// Prints as the expected texts show it: 7 as "7.0", and "-" for a value that is not there.
std::string num(const std::optional<double>& v) { return v ? texto_decimal(*v) : "-"; }

// The record in one line: graded subjects with their field, field averages,
// the grade average and attendance ("-" where nothing is stored).
std::string resumen(const DatosBoleta& d) {
  std::string r;
  if (!d.CALIFICACIONES) {
    r = "sin calificaciones";
  } else {
    for (const auto& [nombre, c] : *d.CALIFICACIONES) {
      // The record lists the whole curriculum of the grade, so subjects without a single grade are
      // skipped to keep the expected texts short.
      if (!c.P1 && !c.P2 && !c.P3) continue;
      r += (r.empty() ? "" : ", ") + nombre + "(" + c.campo.value_or("-") + ") " + num(c.P1) + "|" + num(c.P2) + "|" +
           num(c.P3) + "=" + num(c.FINAL);
    }
  }
  r += " ; campos";
  for (const auto& [campo, promedio] : d.PROMEDIOS_CAMPOS)
    r += " " + campo.value_or("(sin campo)") + "=" + num(promedio);
  r += " ; final " + num(d.PROMEDIO_FINAL_GRADO);
  r += " ; asistencia " + num(d.ASISTENCIAS.P1) + "|" + num(d.ASISTENCIAS.P2) + "|" + num(d.ASISTENCIAS.P3);
  return r;
}

// Works on the seeded curriculum and on the cycle stored with it. SetUp leaves student 1 in 1A
// without grades; calificar writes grades for that student, and resumen turns the record into text
// to compare.
class ReportesTest : public ::testing::Test {
 protected:
  TestStore t;
  // Initialised by a query on t, so t has to be declared before it.
  std::string ciclo = t.scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");

  void SetUp() override { alumno(1, "1A"); }

  // The row has a QR path and no photo path, so ruta_foto stays empty until a test sets it. Folio,
  // CURP and QR path are built from the id.
  void alumno(int id, const std::string& grupo) {
    t.exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, "
        "estatus, ciclo_escolar, ruta_foto_qr) VALUES (" +
        std::to_string(id) + ", 'FOLIO0000" + std::to_string(id) + "', 'CURP" + std::to_string(id) +
        "', 'Ana Ñúñez', '2012-01-01', '" + grupo + "', 'Vespertino', '09DES0001A', 'Inscrito', '" + ciclo +
        "', 'assets/qr/FOLIO0000" + std::to_string(id) + "_qr.png')");
  }

  // An empty en_ciclo stands for the cycle of the fixture.
  void calificar(const std::vector<Calificacion>& calificaciones, const std::string& en_ciclo = {}) {
    for (const auto& c : calificaciones) {
      t.exec(
          "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES "
          "(1, " +
          std::to_string(c.asignatura) + ", " + std::to_string(c.periodo) + ", " + texto_decimal(c.valor) + ", '" +
          (en_ciclo.empty() ? ciclo : en_ciclo) + "')");
    }
  }
};

TEST_F(ReportesTest, GradesAndAverages) {
  struct Caso {
    const char* que;
    // Statements that add subjects with ids from 20 on, the range the loop clears after the case;
    // empty when the seeded curriculum is enough.
    std::string sql;  // extra curriculum
    std::vector<Calificacion> calificaciones;
    std::string esperado;
  };
  // How the less obvious figures arise. Field: (7.25 + 8.5) / 2 = 7.875, so 7.9. Grade: (6 + 6 +
  // 9) / 3 = 7.0, where averaging the two fields would give 7.5. Two subjects called ARTES: the
  // later one takes over the line and its field, yet the first one's 6.0 still counts, in
  // LENGUAJES with (6 + 8) / 2 = 7.0 and in the final (6 + 9 + 8) / 3 = 7.7. Attendance enters no
  // average: an 8.0 there leaves the final at 10.0.
  const Caso casos[] = {
      {"7.25 rounds to the even 7.2",
       "",
       {{kEspanol, 1, 7.0}, {kEspanol, 2, 7.5}},
       "ESPAÑOL(LENGUAJES) 7.0|7.5|-=7.2 ; campos LENGUAJES=7.2 ; final 7.2 ; asistencia -|-|-"},
      {"the field averages 7.25 and 8.5, not the printed 7.2",
       "",
       {{kEspanol, 1, 7.0}, {kEspanol, 2, 7.5}, {kIngles, 1, 8.0}, {kIngles, 3, 9.0}},
       "ESPAÑOL(LENGUAJES) 7.0|7.5|-=7.2, INGLÉS(LENGUAJES) 8.0|-|9.0=8.5 ; campos LENGUAJES=7.9 ; final 7.9 ; "
       "asistencia -|-|-"},
      {"the grade averages subjects, not fields",
       "",
       {{kHistoria, 1, 9.0}, {kEspanol, 1, 6.0}, {kIngles, 1, 6.0}},
       "ESPAÑOL(LENGUAJES) 6.0|-|-=6.0, INGLÉS(LENGUAJES) 6.0|-|-=6.0, HISTORIA(ÉTICA, NATURALEZA Y SOCIEDADES) "
       "9.0|-|-=9.0 ; campos LENGUAJES=6.0 ÉTICA, NATURALEZA Y SOCIEDADES=9.0 ; final 7.0 ; asistencia -|-|-"},
      {"attendance only", "", {{kAsistencia, 1, 9.5}}, "sin calificaciones ; campos ; final 0.0 ; asistencia 9.5|-|-"},
      {"attendance of period 2",
       "",
       {{kAsistencia, 2, 8.0}, {kMatematicas, 3, 10.0}},
       "MATEMÁTICAS(SABERES Y PENSAMIENTO CIENTÍFICO) -|-|10.0=10.0 ; campos SABERES Y PENSAMIENTO CIENTÍFICO=10.0 ; "
       "final 10.0 ; asistencia -|8.0|-"},
      {"a subject without a field comes first and counts",
       "INSERT INTO Asignaturas VALUES (20, 'CLUB', NULL, 0); INSERT INTO AsignaturaGrado VALUES (20, 1);",
       {{kEspanol, 1, 6.0}, {20, 1, 9.0}},
       "CLUB(-) 9.0|-|-=9.0, ESPAÑOL(LENGUAJES) 6.0|-|-=6.0 ; campos (sin campo)=9.0 LENGUAJES=6.0 ; final 7.5 ; "
       "asistencia -|-|-"},
      {"two subjects of one name share the first one's place",
       "INSERT INTO Asignaturas VALUES (21, 'ARTES', 4, 0); INSERT INTO AsignaturaGrado VALUES (21, 1);",
       {{kArtes, 1, 6.0}, {21, 1, 9.0}, {kEspanol, 1, 8.0}},
       "ARTES(DE LO HUMANO Y LO COMUNITARIO) 9.0|-|-=9.0, ESPAÑOL(LENGUAJES) 8.0|-|-=8.0 ; campos LENGUAJES=7.0 "
       "DE LO HUMANO Y LO COMUNITARIO=9.0 ; final 7.7 ; asistencia -|-|-"},
      {"no grades", "", {}, "sin calificaciones ; campos ; final 0.0 ; asistencia -|-|-"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // The cases share one store, so the grades of the previous case go first.
    t.exec("DELETE FROM Calificaciones");
    if (!c.sql.empty()) t.exec(c.sql);
    calificar(c.calificaciones);
    const auto datos = Reportes(t.store()).obtener_datos_boleta(1);
    ASSERT_TRUE(datos);
    EXPECT_EQ(resumen(*datos), c.esperado);
    // Puts the seeded curriculum back; an extra subject left behind could change the next case's
    // record.
    if (!c.sql.empty()) {
      t.exec(
          "DELETE FROM AsignaturaGrado WHERE id_asignatura >= 20; DELETE FROM Asignaturas WHERE id_asignatura >= 20");
    }
  }
}

TEST_F(ReportesTest, EverySubjectOfTheGradeInCurriculumOrder) {
  // One subject and attendance have grades. The subject must not push the others out of the
  // record, and attendance must not appear among them.
  calificar({{kHistoria, 1, 8.0}, {kAsistencia, 1, 10.0}});
  const auto datos = Reportes(t.store()).obtener_datos_boleta(1);
  ASSERT_TRUE(datos && datos->CALIFICACIONES);
  std::vector<std::string> nombres;
  for (const auto& [nombre, c] : *datos->CALIFICACIONES) nombres.push_back(nombre);
  // Within LENGUAJES the order is by name, not by id: ARTES is 3, ESPAÑOL 1 and INGLÉS 2.
  EXPECT_EQ(nombres, (std::vector<std::string>{"ARTES", "ESPAÑOL", "INGLÉS", "BIOLOGÍA", "MATEMÁTICAS",
                                               "FORMACIÓN CÍVICA Y ÉTICA", "GEOGRAFÍA", "HISTORIA", "EDUCACIÓN FÍSICA",
                                               "TECNOLOGÍA", "TUTORÍA"}));
  const CalificacionAsignatura& artes = datos->CALIFICACIONES->at("ARTES");
  EXPECT_EQ(artes.campo, std::optional<std::string>("LENGUAJES"));
  // A subject without grades has no final grade either, as opposed to a 0.
  EXPECT_FALSE(artes.P1 || artes.P2 || artes.P3 || artes.FINAL);
}

TEST_F(ReportesTest, GeneralDataAndTheGradeName) {
  const std::tuple<const char*, const char*> grupos[] = {{"1A", "1er Grado"}, {"2C", "2do Grado"}, {"3B", "3er Grado"}};
  // Incremented before use, so the new students are 11, 12 and 13 and do not collide with student
  // 1 from SetUp.
  int id = 10;
  for (auto [grupo, grado] : grupos) {
    alumno(++id, grupo);
    const auto datos = Reportes(t.store()).obtener_datos_boleta(id);
    ASSERT_TRUE(datos);
    EXPECT_EQ(datos->INFO_GENERAL.Grado, grado);
    EXPECT_EQ(datos->INFO_GENERAL.Grupo, grupo);
  }
  t.exec("UPDATE Estudiantes SET ruta_foto = 'assets/fotos/FOLIO00001_foto.png' WHERE id_estudiante = 1");
  // Copied on purpose of lifetime: the returned record is a temporary that ends with this
  // statement, and a reference into it would dangle.
  const InfoGeneral info = Reportes(t.store()).obtener_datos_boleta(1)->INFO_GENERAL;
  EXPECT_EQ(info.Nombre, "Ana Ñúñez");
  EXPECT_EQ(info.CURP, "CURP1");
  EXPECT_EQ(info.Turno, "Vespertino");
  EXPECT_EQ(info.Escuela, "Escuela Secundaria de Ejemplo Tivoran");
  EXPECT_EQ(info.CCT, "09DES0001A");  // the student's copy, not the parameter
  EXPECT_EQ(info.Folio, "FOLIO00001");
  EXPECT_EQ(info.Ciclo_Escolar, std::optional<std::string>(ciclo));
  EXPECT_EQ(info.Ruta_QR, std::optional<std::string>("assets/qr/FOLIO00001_qr.png"));
  EXPECT_EQ(info.RUTA_FOTO, std::optional<std::string>("assets/fotos/FOLIO00001_foto.png"));
}

TEST_F(ReportesTest, MissingThings) {
  Reportes reportes(t.store());
  // An unknown student gives an empty result; the exception below is kept for a student who exists
  // but has no group.
  EXPECT_FALSE(reportes.obtener_datos_boleta(999));
  EXPECT_FALSE(reportes.obtener_datos_boleta(1)->INFO_GENERAL.RUTA_FOTO);

  t.exec("DELETE FROM Parametros WHERE nombre = 'NOMBRE_INSTITUCION'");
  // The same object sees the deletion, so the school name is read again for each record, with
  // "N/D" standing in when the parameter is gone.
  EXPECT_EQ(reportes.obtener_datos_boleta(1)->INFO_GENERAL.Escuela, "N/D");

  // Without a group the grade cannot be told.
  t.exec("UPDATE Estudiantes SET grupo = '' WHERE id_estudiante = 1");
  EXPECT_THROW(reportes.obtener_datos_boleta(1), std::runtime_error);
}

TEST_F(ReportesTest, TheCycleIsReadAtEachOperation) {
  calificar({{kEspanol, 1, 9.0}});
  // Built before the cycle changes and used again after it, so a cycle remembered from
  // construction would show in the second record.
  Reportes al_arrancar(t.store());
  const auto antes = al_arrancar.obtener_datos_boleta(1);
  EXPECT_EQ(antes->INFO_GENERAL.Ciclo_Escolar, std::optional<std::string>(ciclo));
  EXPECT_TRUE(antes->CALIFICACIONES);

  // A cycle changed while the program runs applies at once.
  t.exec("UPDATE Parametros SET valor = '2099-2100' WHERE nombre = 'CICLO_ESCOLAR'");
  const auto despues = al_arrancar.obtener_datos_boleta(1);
  EXPECT_EQ(despues->INFO_GENERAL.Ciclo_Escolar, std::optional<std::string>("2099-2100"));
  EXPECT_FALSE(despues->CALIFICACIONES);  // the grades belong to the earlier cycle

  // An empty parameter counts as no cycle: the field is left without a value and no grade matches.
  t.exec("UPDATE Parametros SET valor = '' WHERE nombre = 'CICLO_ESCOLAR'");
  const auto sin_ciclo = Reportes(t.store()).obtener_datos_boleta(1);
  EXPECT_FALSE(sin_ciclo->INFO_GENERAL.Ciclo_Escolar);
  EXPECT_FALSE(sin_ciclo->CALIFICACIONES);
}

}  // namespace
}  // namespace tivoran
