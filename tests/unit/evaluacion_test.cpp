// The grade book: subjects of a grade, the enrolled roster, storing grades
// under the current cycle and reading a student's grades back.
#include "modules/evaluacion.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <tuple>

#include <cmath>
#include <limits>

namespace tivoran {
namespace {

using testing::TestStore;

// Gives each test its own store with a known roster and an Evaluacion working on it. The order of
// the members matters: ev is built from t.store(), so t must be declared first. Tests change the
// cycle or the tables through t and then check what ev returns and what the tables hold.
class EvaluacionTest : public ::testing::Test {
 protected:
  TestStore t;
  Evaluacion ev{t.store()};

  void SetUp() override {
    // Only students 1, 2 and 7 are enrolled in 1A in 2026-2027. The others each miss by one thing:
    // 3 and 4 by status, 5 by cycle, 6 by group. Student 2 has another shift and still belongs to
    // the roster, so a filter by turno would break the roster test.
    t.exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
        "ciclo_escolar) VALUES "
        "(1, 'F1', 'C1', 'Zoe', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
        "(2, 'F2', 'C2', 'Ana', '1A', 'Vespertino', 'X', 'Inscrito', '2026-2027'),"
        "(3, 'F3', 'C3', 'Beto', '1A', 'Matutino', 'X', 'Preinscrito', '2026-2027'),"
        "(4, 'F4', 'C4', 'Ceci', '1A', 'Matutino', 'X', 'Baja', '2026-2027'),"
        "(5, 'F5', 'C5', 'Dani', '1A', 'Matutino', 'X', 'Inscrito', '2025-2026'),"
        "(6, 'F6', 'C6', 'Eva', '1B', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
        "(7, 'F7', 'C7', 'Álvaro', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
  }

  // The condition is pasted into the SQL as it is; the default one is true for each row and so
  // counts the whole table.
  std::int64_t count(const std::string& where = "1 = 1") {
    return t.scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE " + where);
  }
};

TEST_F(EvaluacionTest, SubjectsOfAGradeInCurriculumOrder) {
  // One subject has no field and one has field 1, so both parts of the order are exercised: CLUB
  // must land among the subjects without a field, and APRENDIZAJE ahead of ARTES inside the first
  // field.
  t.exec(
      "INSERT INTO Asignaturas (id_asignatura, nombre, id_campo, es_asistencia) VALUES (20, 'CLUB', NULL, 0), (21, "
      "'APRENDIZAJE', 1, 0)");
  t.exec("INSERT INTO AsignaturaGrado VALUES (20, 1), (21, 1)");
  const auto subjects = ev.obtener_asignaturas_por_grado("1er Grado");
  std::vector<std::string> names;
  for (const auto& s : subjects) names.push_back(s.asignatura);
  // Without a field first (by byte order), then field 1..4, each by name.
  EXPECT_EQ(names, (std::vector<std::string>{"ASISTENCIA", "CLUB", "APRENDIZAJE", "ARTES", "ESPAÑOL", "INGLÉS",
                                             "BIOLOGÍA", "MATEMÁTICAS", "FORMACIÓN CÍVICA Y ÉTICA", "GEOGRAFÍA",
                                             "HISTORIA", "EDUCACIÓN FÍSICA", "TECNOLOGÍA", "TUTORÍA"}));
  EXPECT_FALSE(subjects[0].campo_formativo);
  EXPECT_EQ(subjects[0].es_asistencia, 1);
  EXPECT_EQ(subjects[2].campo_formativo.value_or(""), "LENGUAJES");
  EXPECT_TRUE(ev.obtener_asignaturas_por_grado("").empty());
  // The grade name is matched exactly, so a lower-case g finds nothing.
  EXPECT_TRUE(ev.obtener_asignaturas_por_grado("1er grado").empty());
}

TEST_F(EvaluacionTest, RosterIsTheEnrolledStudentsOfTheCurrentCycleByName) {
  std::vector<std::string> names;
  for (const auto& e : ev.obtener_estudiantes_por_grupo("1A")) names.push_back(e.nombre_completo);
  // In UTF-8 "Á" begins with byte 0xC3, which is above "Z" (0x5A), so Álvaro follows Zoe.
  EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Zoe", "Álvaro"}));  // byte order: accented capitals last
  EXPECT_TRUE(ev.obtener_estudiantes_por_grupo("1a").empty());
  // With a blank cycle the group gives an empty roster, not the students of all cycles.
  t.exec("UPDATE Parametros SET valor = '' WHERE nombre = 'CICLO_ESCOLAR'");
  EXPECT_TRUE(ev.obtener_estudiantes_por_grupo("1A").empty());
}

TEST_F(EvaluacionTest, StoresOnlyValuesOnTheScaleAndCountsEveryInput) {
  // NaN compares false with both limits, so a check that only rejects values below 5 or above 10
  // would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ends of the scale are included: 5.0 and 10.0 are stored, 4.9 and 10.5 are not. With the
  // null and the NaN also dropped, four of the eight inputs reach the table, while the message and
  // the log entry still say 8.
  const std::vector<CalificacionEntrada> inputs = {{1, 1, 2, 5.0},  {1, 2, 2, 10.0},         {1, 3, 2, 4.9},
                                                   {1, 4, 2, 10.5}, {1, 5, 2, std::nullopt}, {1, 8, 2, nan},
                                                   {1, 9, 2, 7.25}, {1, 14, 2, 9.0}};
  EXPECT_EQ(ev.cargar_calificaciones(inputs, 1), "Carga de 8 calificaciones realizada exitosamente.");
  EXPECT_EQ(count(), 4);
  // In hundredths: the engines write a whole real number differently as text.
  EXPECT_EQ(t.joined("SELECT id_asignatura || '=' || CAST(ROUND(calificacion * 100) AS INTEGER) FROM Calificaciones "
                     "ORDER BY id_asignatura",
                     " "),
            "1=500 2=1000 9=725 14=900");
  // The file takes any type in any column: the period must be stored as a number.
  if (!t.en_servidor()) {
    // typeof is a SQLite function, which is why this check is skipped on the server.
    EXPECT_EQ(count("ciclo_escolar = '2026-2027' AND typeof(periodo) = 'integer'"), 4);
  }
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
            "1|EVALUACION_CARGA|Carga de 8 calificaciones en Periodo 2, Ciclo 2026-2027");
}

// Each cell a grid sends carries what it read; the store is compared with
// that inside the save, so a value another desk stored meanwhile is never
// overwritten unasked.
TEST_F(EvaluacionTest, CellsAnotherDeskChangedSinceTheyWereReadAreNotOverwritten) {
  ASSERT_EQ(ev.cargar_calificaciones({{1, 1, 1, 8.0}, {1, 2, 1, 8.0}}),
            "Carga de 2 calificaciones realizada exitosamente.");
  // What the other desk stored after this one read its grid.
  Evaluacion otro{t.store()};
  // These entries carry no read value, so they replace what is stored: subject 1 goes from 8 to 9,
  // subject 2 from 8 to 6, and subject 3 is added with 9.5.
  ASSERT_EQ(otro.cargar_calificaciones({{1, 1, 1, 9.0}, {1, 2, 1, 6.0}, {1, 3, 1, 9.5}}),
            "Carga de 3 calificaciones realizada exitosamente.");
  // Starts the log empty, so the entry read at the end can only come from the save below.
  t.exec("DELETE FROM LogActividad");
  const GuardadoCalificaciones g = ev.guardar_calificaciones(
      {
          {1, 1, 1, 7.0, CeldaLeida{8.0, false}},           // changed on both desks: the user chooses
          {1, 2, 1, 8.0, CeldaLeida{8.0, true}},            // untouched here: the other value stays
          {1, 3, 1, 9.5, CeldaLeida{std::nullopt, false}},  // both typed the same: stored, nothing to choose
          {1, 4, 1, 6.5, CeldaLeida{std::nullopt, false}},  // nobody else's: saved
          {1, 5, 1, 7.5},                                   // not from a grid: saved as it comes
      },
      1);
  // Five cells, less one conflict and one left to the other desk, make 3. The cell where both
  // desks typed 9.5 counts as saved.
  EXPECT_EQ(g.respuesta, "Carga de 3 calificaciones realizada exitosamente.");
  // Must stop the test on failure, because the next line takes the first element.
  ASSERT_EQ(g.conflictos.size(), 1u);
  const ConflictoCalificacion& c = g.conflictos[0];
  EXPECT_EQ(std::tie(c.id_estudiante, c.id_asignatura, c.periodo), std::make_tuple(std::int64_t{1}, std::int64_t{1}, 1));
  // The three values differ (8 read, 7 typed, 9 stored), so mixing up two of the fields would
  // show.
  EXPECT_EQ(c.leida, 8.0);
  EXPECT_EQ(c.tecleada, 7.0);
  EXPECT_EQ(c.guardada, 9.0);
  // This is subject 2, untouched here but changed from 8 to 6 by the other desk. It is counted
  // apart and is not listed as a conflict.
  EXPECT_EQ(g.dejadas_al_otro, 1u);
  // Parsing the text back to a number makes "9" and "9.0" equal, whichever way the engine writes
  // it.
  const auto valor = [&](int asignatura) {
    return std::stod(t.scalar_text("SELECT calificacion FROM Calificaciones WHERE id_estudiante = 1 AND periodo = 1 "
                                   "AND id_asignatura = " + std::to_string(asignatura)));
  };
  EXPECT_EQ(valor(1), 9.0);
  EXPECT_EQ(valor(2), 6.0);
  EXPECT_EQ(valor(3), 9.5);
  EXPECT_EQ(valor(4), 6.5);
  EXPECT_EQ(valor(5), 7.5);
  // The log entry counts what this save wrote, as the screen does.
  EXPECT_EQ(t.scalar_text("SELECT detalle FROM LogActividad"), "Carga de 3 calificaciones en Periodo 1, Ciclo 2026-2027");
}

TEST_F(EvaluacionTest, ReplacesTheSameKeyAndAddsARowUnderANewCycle) {
  ev.cargar_calificaciones({{1, 4, 1, 6.0}});
  // The null comes after 8.5 for the same key in the same batch, so it would be the one to win if
  // nulls were written.
  ev.cargar_calificaciones({{1, 4, 1, 8.5}, {1, 4, 1, std::nullopt}});  // a null never removes
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(t.scalar_text("SELECT calificacion FROM Calificaciones"), "8.5");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);  // no user, no entry

  // The cycle is part of the key: the same student, subject and period get a second row. The
  // existing ev picks up the new cycle, so it must not keep the one from its first save.
  t.exec("UPDATE Parametros SET valor = '2027-2028' WHERE nombre = 'CICLO_ESCOLAR'");
  ev.cargar_calificaciones({{1, 4, 1, 9.0}});
  EXPECT_EQ(count(), 2);
  // A period bound as text finds the stored integer.
  bd::Conexion db = t.store().conectar();
  bd::Sentencia q(db, "SELECT COUNT(*) FROM Calificaciones WHERE periodo = ?");
  q.bind(1, "1");
  // The step has to succeed before a column is read. Parameters are numbered from 1 and columns
  // from 0.
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.column(0).integer(), 2);
}

TEST_F(EvaluacionTest, FailuresStoreNothing) {
  // An empty batch is a success, yet it leaves no log entry even though a user is given.
  EXPECT_EQ(ev.cargar_calificaciones({}, 1), "Carga de 0 calificaciones realizada exitosamente.");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);

  // The grades and their log entry stand or fall together: when the entry can't be written, the
  // grades of the same save are undone.
  t.fallar_al_insertar("LogActividad", "bitácora llena");
  EXPECT_EQ(ev.cargar_calificaciones({{1, 1, 1, 8.0}, {2, 1, 1, 9.0}}, 1),
            "Error SQL al cargar calificaciones: bitácora llena");
  EXPECT_EQ(count(), 0);
  t.quitar_fallas();

  // Only student 2's row fails, so the row of student 1, which comes first in the batch, must be
  // rolled back with it.
  t.fallar_al_insertar("Calificaciones", "disco lleno", "NEW.id_estudiante = 2");
  EXPECT_EQ(ev.cargar_calificaciones({{1, 1, 1, 8.0}, {2, 1, 1, 9.0}}),
            "Error SQL al cargar calificaciones: disco lleno");
  EXPECT_EQ(count(), 0);

  t.exec("DELETE FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");
  EXPECT_EQ(ev.cargar_calificaciones({{1, 1, 1, 8.0}}, 1), "Error: Ciclo Escolar no configurado.");
  EXPECT_EQ(count(), 0);
}

TEST_F(EvaluacionTest, ExistingGradesOfOneCycle) {
  t.exec(
      "INSERT INTO Calificaciones VALUES (1, 4, 1, 8.0, '2026-2027'), (1, 4, 3, 9.5, '2026-2027'), "
      "(1, 1, 2, NULL, '2026-2027'), (1, 2, 1, 6.0, '2025-2026'), (1, 99, 1, 7.0, '2026-2027'), "
      "(2, 4, 1, 5.0, '2026-2027')");
  // The result is keyed by subject and then by period, and each grade is optional.
  const auto grades = ev.obtener_calificaciones_existentes(1, "2026-2027");
  ASSERT_EQ(grades.size(), 2u);  // subject 99 has no row; subject 2 is of another cycle
  EXPECT_EQ(grades.at(4).at(1), 8.0);
  EXPECT_EQ(grades.at(4).at(3), 9.5);
  // A period without a row is absent from the map, while a row holding NULL is present with an
  // empty grade, as the next check shows.
  EXPECT_FALSE(grades.at(4).count(2));
  EXPECT_FALSE(grades.at(1).at(2).has_value());
  // The cycle comes from the argument, so grades of a cycle other than the configured one can be
  // read.
  EXPECT_EQ(ev.obtener_calificaciones_existentes(1, "2025-2026").at(2).at(1), 6.0);
  EXPECT_TRUE(ev.obtener_calificaciones_existentes(6, "2026-2027").empty());
}

TEST(LecturaDeCeldas, EachTextReadsAsEmptyAGradeOrAnError) {
  struct Caso {
    const char* texto;
    LecturaCelda esperado;
    double valor;
  };
  // Outer blanks are dropped, but an inner one is a format error. Exponents are accepted, so
  // ".5e1" is 5. A number that parses but lies off the scale, such as 1e308, is a range error,
  // whereas "nan" and "inf" count as bad format although strtod would take them.
  const Caso casos[] = {
      {"", LecturaCelda::Vacia, 0},
      {"   ", LecturaCelda::Vacia, 0},
      {"5", LecturaCelda::Valida, 5.0},
      {"10", LecturaCelda::Valida, 10.0},
      {"7.25", LecturaCelda::Valida, 7.25},
      {" 8.5 ", LecturaCelda::Valida, 8.5},
      {"\t9\n", LecturaCelda::Valida, 9.0},
      {"1e1", LecturaCelda::Valida, 10.0},
      {".5e1", LecturaCelda::Valida, 5.0},
      {"+6", LecturaCelda::Valida, 6.0},
      {"4.9", LecturaCelda::ErrorRango, 0},
      {"10.1", LecturaCelda::ErrorRango, 0},
      {"-8", LecturaCelda::ErrorRango, 0},
      {"1e308", LecturaCelda::ErrorRango, 0},
      {"8,5", LecturaCelda::ErrorFormato, 0},
      {"abc", LecturaCelda::ErrorFormato, 0},
      {"9.5.1", LecturaCelda::ErrorFormato, 0},
      {"nan", LecturaCelda::ErrorFormato, 0},
      {"inf", LecturaCelda::ErrorFormato, 0},
      {"8 5", LecturaCelda::ErrorFormato, 0},
  };
  for (const Caso& caso : casos) {
    // Starts off the scale, so a valid reading that forgot to write its value can't pass.
    double valor = -1.0;
    EXPECT_EQ(Evaluacion::leer_celda(caso.texto, &valor), caso.esperado) << "«" << caso.texto << "»";
    if (caso.esperado == LecturaCelda::Valida) {
      EXPECT_EQ(valor, caso.valor) << caso.texto;
    }
  }
}

TEST(LecturaDeCeldas, AGridGivesTheGradesToStoreAndTheRefusedCells) {
  // Each cell holds the student, the subject, the text now, the text first shown and the stored
  // value. Comparing the two texts tells an untouched cell from a retyped one: "7.2" unchanged
  // sends back 7.25, so the rounding on screen never reaches the store, while "7.20" is read anew
  // as 7.2.
  const std::vector<CeldaCalificacion> celdas = {
      {1, 10, "7.2", "7.2", 7.25},   // untouched: the stored value goes back as it was
      {1, 11, "7.20", "7.2", 7.25},  // retyped: what is typed now
      {1, 12, "", "8.0", 8.0},       // emptied: nothing is sent, nothing removed
      {2, 10, "x", "", std::nullopt}, {2, 11, " 9 ", "", std::nullopt}, {2, 12, "11", "", std::nullopt},
  };
  const LecturaCalificaciones lectura = Evaluacion::leer_calificaciones(celdas, 3);
  ASSERT_EQ(lectura.validas.size(), 3u);
  EXPECT_EQ(*lectura.validas[0].calificacion, 7.25);
  EXPECT_EQ(*lectura.validas[1].calificacion, 7.2);
  EXPECT_EQ(lectura.validas[2].id_estudiante, 2);
  EXPECT_EQ(lectura.validas[2].id_asignatura, 11);
  EXPECT_EQ(*lectura.validas[2].calificacion, 9.0);
  for (const auto& v : lectura.validas) EXPECT_EQ(v.periodo, 3);
  // Refused cells are given by their position in the input, counted from 0: "x" is at 3 and "11"
  // at 5. The emptied cell at 2 is in neither list.
  EXPECT_EQ(lectura.rechazadas, (std::vector<std::size_t>{3, 5}));
}

}  // namespace
}  // namespace tivoran
