// The new school cycle: a small school with every grade and status promoted
// once and then again a year later; what the preview announces is what
// happens; a past year's report card stays as it was printed; and every
// refusal or failure leaves the store's data as it was.
#include "core/numbers.h"
#include "modules/cambio_ciclo.h"
#include "modules/control_escolar.h"
#include "modules/historial_ciclos.h"
#include "modules/reportes.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// The inserts and expected texts below also spell out both cycles literally, so changing these two
// constants alone would leave the fixture and its expectations disagreeing.
constexpr const char* kActual = "2026-2027";  // the test store's cycle
constexpr const char* kNuevo = "2027-2028";

// Every row of the tables the step may touch, in order; equal dumps mean
// nothing changed. The backup's own log entry is left out.
std::string dump(const TestStore& t) {
  bd::Conexion db = t.store().conectar();
  std::string out;
  for (const char* sql :
       {"SELECT * FROM Estudiantes ORDER BY id_estudiante",
        "SELECT * FROM HistorialCiclos ORDER BY id_estudiante, ciclo_escolar", "SELECT * FROM Parametros ORDER BY nombre",
        "SELECT * FROM Calificaciones ORDER BY id_estudiante, ciclo_escolar, periodo, id_asignatura",
        "SELECT accion, detalle FROM LogActividad WHERE accion <> 'RESPALDO' ORDER BY id_log"}) {
    bd::Sentencia q(db, sql);
    while (q.step()) {
      // The bar after each value keeps neighbouring columns apart: without it, 1 then 23 would
      // dump the same text as 12 then 3.
      for (int c = 0; c < q.column_count(); ++c) out += q.column(c).text() + "|";
      out += "\n";
    }
    // Marks the end of each table even when it has no rows, so a row cannot pass for one of the
    // next table.
    out += "--\n";
  }
  return out;
}

// An empty value prints as "-", which keeps a grade never given distinct from a grade of zero,
// printed as "0.0".
std::string num(const std::optional<double>& v) { return v ? texto_decimal(*v) : "-"; }

// A report card record in text: what the printed card shows.
std::string boleta(const std::optional<DatosBoleta>& d) {
  // A missing record still yields comparable text. Two missing cards would compare equal, so the
  // report card test first checks that the student's grade and group appear in the text.
  if (!d) return "sin registro";
  const InfoGeneral& i = d->INFO_GENERAL;
  std::string r = i.Nombre + "|" + i.CURP + "|" + i.Grado + "|" + i.Grupo + "|" + i.Ciclo_Escolar.value_or("-") + "|" +
                  i.Turno + "|" + i.Escuela + "|" + i.CCT + "|" + i.Folio + "|" + i.Ruta_QR.value_or("-") + "\n";
  // The list of grades is itself optional; a card without one simply adds no subject lines here.
  if (d->CALIFICACIONES) {
    for (const auto& [nombre, c] : *d->CALIFICACIONES) {
      r += nombre + " " + num(c.P1) + " " + num(c.P2) + " " + num(c.P3) + " " + num(c.FINAL) + "\n";
    }
  }
  for (const auto& [campo, p] : d->PROMEDIOS_CAMPOS) r += campo.value_or("-") + "=" + num(p) + "\n";
  r += "final " + num(d->PROMEDIO_FINAL_GRADO) + " asistencia " + num(d->ASISTENCIAS.P1) + " " +
       num(d->ASISTENCIAS.P2) + " " + num(d->ASISTENCIAS.P3);
  return r;
}

class CambioCicloTest : public ::testing::Test {
 protected:
  TestStore t;
  int respaldos = 0;
  // Replaces the backup with a counter that reports success, so tests can tell whether a backup
  // was asked for without writing one. It uses t and respaldos, so it has to stay declared after
  // both.
  CambioCiclo cambio{t.store(), [this](const OpcionesRespaldo&) {
                       ++respaldos;
                       return ResultadoRespaldo{};
                     }};

  // One student of each kind; ids give the kind.
  void SetUp() override {
    alumno(1, "1A", "Inscrito");                            // promoted to 2A
    alumno(2, "1B", "Inscrito");                            // repeats 1st grade
    alumno(3, "2C", "Inscrito", "Vespertino");              // promoted to 3C
    alumno(4, "3A", "Inscrito");                            // graduates
    alumno(5, "3B", "Inscrito");                            // repeats 3rd grade
    alumno(6, "1A", "Preinscrito");                         // carried over, not promoted
    alumno(7, "2A", "Baja");                                // stays
    alumno(8, "3K", "Egresado");                            // stays
    alumno(9, "1 a", "Inscrito");                           // group typed by hand: not moved
    alumno(10, "1A", "Inscrito", "Matutino", "2025-2026");  // an older cycle: never touched
    // Four grades for student 1 and one for student 3, all in the current cycle. The tests rely on
    // this total of five, both in the preview and after the promotion.
    t.exec(
        "INSERT INTO Calificaciones VALUES (1, 1, 1, 8.0, '2026-2027'), (1, 1, 2, 7.5, '2026-2027'), "
        "(1, 4, 1, 9.0, '2026-2027'), (1, 14, 1, 95.0, '2026-2027'), (3, 1, 1, 6.0, '2026-2027')");
    // Each stored date exercises a different path of the proposal: an ordinary day, a leap day,
    // text that is no date, and a month written with one digit.
    t.exec(
        "INSERT INTO Parametros VALUES ('FECHA_INICIO_PREINSCRIPCION', '2027-02-01'), "
        "('FECHA_FIN_PREINSCRIPCION', '2028-02-29'), ('FECHA_INICIO_INSCRIPCION', 'no es fecha'), "
        "('FECHA_CIERRE_MOVIMIENTOS', '2027-3-15')" +
        std::string(testing::kReemplazar));
  }

  // Folio, CURP, name and QR path are derived from the id, so different ids never clash. The texts
  // are pasted into the SQL as given and must not contain a single quote.
  void alumno(int id, const std::string& grupo, const std::string& estatus, const std::string& turno = "Matutino",
              const std::string& ciclo = kActual) {
    const std::string n = std::to_string(id);
    t.exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, "
        "estatus, ciclo_escolar, ruta_foto_qr) VALUES (" +
        n + ", 'FOLIO0000" + n + "', 'CURP" + n + "', 'Alumno " + n + "', '2012-01-01', '" + grupo + "', '" + turno +
        "', '09DES0001A', '" + estatus + "', '" + ciclo + "', 'assets/qr/FOLIO0000" + n + "_qr.png')");
  }

  // A request that would be accepted, which tests then alter one field at a time. It marks one
  // first grader and one third grader as repeating, and its dates differ from the stored ones so
  // that a missed update shows.
  SolicitudCambioCiclo solicitud(const std::string& ciclo = kNuevo) {
    SolicitudCambioCiclo s;
    s.ciclo_nuevo = ciclo;
    // Filled by position: start and end of preinscription, start of inscription, close of
    // movements. Swapping two would surface in the parameters checked after the promotion.
    s.fechas = {"2027-06-01", "2027-07-15", "2027-08-20", "2027-11-30"};
    s.repiten = {2, 5};
    return s;
  }

  // Joins group, shift, status and cycle into one text so a single comparison covers all four. In
  // SQL a NULL part would make the whole text NULL; alumno always fills them.
  std::string donde(int id) {
    return t.scalar_text(
        "SELECT grupo || ' ' || turno || ' ' || estatus || ' ' || ciclo_escolar FROM Estudiantes "
        "WHERE id_estudiante = " +
        std::to_string(id));
  }
};

TEST_F(CambioCicloTest, ProposesTheNextCycleAndTheDatesOneYearOn) {
  const SolicitudCambioCiclo s = cambio.proponer();
  EXPECT_EQ(s.ciclo_nuevo, kNuevo);
  EXPECT_EQ(s.fechas.inicio_preinscripcion, "2028-02-01");
  EXPECT_EQ(s.fechas.fin_preinscripcion, "2029-02-28");  // no 29 February in 2029
  EXPECT_EQ(s.fechas.inicio_inscripcion, "");            // not a date now: not proposed
  // The stored 2027-3-15 is accepted with its one-digit month and comes back padded, a year later.
  EXPECT_EQ(s.fechas.cierre_movimientos, "2028-03-15");
  // The proposal never guesses who repeats; that has to come from the person making the change.
  EXPECT_TRUE(s.repiten.empty());
  EXPECT_EQ(ciclo_siguiente("texto libre"), std::nullopt);
}

TEST_F(CambioCicloTest, ThePreviewIsWhatHappensAndEveryStudentLandsInPlace) {
  const VistaPreviaCambioCiclo vista = cambio.obtener_vista_previa({2, 5});
  // Each row is a grade, and its figures are promoted, graduated, repeating, preinscribed carried
  // over, and staying. First grade is 1, 0, 1, 1, 0: student 1 moves up, 2 repeats, 6 is carried
  // over. Second grade has 3 moving up and 7 staying; third has 4 graduating, 5 repeating and 8
  // staying.
  const std::array<ConteoGrado, 3> esperado{{{1, 0, 1, 1, 0}, {1, 0, 0, 0, 1}, {0, 1, 1, 0, 1}}};
  EXPECT_EQ(vista.por_grado, esperado);
  // Student 9 is counted in no grade: the table above adds up to eight, and this one makes the
  // nine students of the cycle.
  ASSERT_EQ(vista.sin_grupo_reconocido.size(), 1u);
  EXPECT_EQ(vista.sin_grupo_reconocido[0].id_estudiante, 9);
  std::vector<std::int64_t> inscritos;
  for (const auto& e : vista.inscritos) inscritos.push_back(e.id_estudiante);
  // Group order 1A, 1B, 2C, 3A, 3B happens to match id order here. Student 6 is missing because
  // only Inscrito students can be marked as repeating, and 9 because the group is not recognised.
  EXPECT_EQ(inscritos, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));  // by group

  // Marking no one as repeating promotes and graduates them instead.
  EXPECT_EQ(cambio.obtener_vista_previa().total(), (ConteoGrado{3, 2, 0, 1, 2}));
  // Ticking and unticking in the dialog gives what the store would answer.
  EXPECT_EQ(cambio.obtener_vista_previa().con_repetidores({2, 5}), esperado);
  // The set passed in replaces the marks the preview was built with instead of adding to them, so
  // an empty set turns students 2 and 5 back into one promotion and one graduation.
  EXPECT_EQ(vista.con_repetidores({}), cambio.obtener_vista_previa().por_grado);
  EXPECT_EQ(vista.con_repetidores({5}), cambio.obtener_vista_previa({5}).por_grado);

  const ResultadoCambioCiclo r = cambio.generar_cambio_ciclo(solicitud(), 1);
  ASSERT_TRUE(r.exito) << r.mensaje;
  EXPECT_EQ(respaldos, 1);
  // The preview was taken before the change, so this compares what was announced with what was
  // really done, grade by grade.
  EXPECT_EQ(r.hecho, vista.por_grado);
  EXPECT_EQ(r.sin_mover, 1);
  EXPECT_EQ(
      r.mensaje,
      "Ciclo escolar 2027-2028 iniciado exitosamente. Promovidos: 2; egresados: 1; repiten: 2; preinscritos "
      "trasladados: 1; se quedan en 2026-2027 (Baja o Egresado): 2. Sin mover por tener un grupo no reconocido: 1.");

  // Only students who go on take the new cycle. Promotion changes the grade digit and keeps letter
  // and shift, as 2C Vespertino to 3C Vespertino shows. A graduate changes status but keeps group
  // and old cycle, and whoever stays or is not recognised keeps the whole row.
  const std::pair<int, const char*> lugares[] = {
      {1, "2A Matutino Inscrito 2027-2028"},   {2, "1B Matutino Inscrito 2027-2028"},
      {3, "3C Vespertino Inscrito 2027-2028"}, {4, "3A Matutino Egresado 2026-2027"},
      {5, "3B Matutino Inscrito 2027-2028"},   {6, "1A Matutino Preinscrito 2027-2028"},
      {7, "2A Matutino Baja 2026-2027"},       {8, "3K Matutino Egresado 2026-2027"},
      {9, "1 a Matutino Inscrito 2026-2027"},  {10, "1A Matutino Inscrito 2025-2026"},
  };
  for (const auto& [id, lugar] : lugares) EXPECT_EQ(donde(id), lugar) << "alumno " << id;

  // Where everyone of the closed cycle was, with the status it ended in.
  EXPECT_EQ(t.joined("SELECT id_estudiante || ' ' || grupo || ' ' || estatus FROM HistorialCiclos "
                     "WHERE ciclo_escolar = '2026-2027' ORDER BY id_estudiante",
                     ", "),
            "1 1A Inscrito, 2 1B Inscrito, 3 2C Inscrito, 4 3A Egresado, 5 3B Inscrito, 6 1A Preinscrito, "
            "7 2A Baja, 8 3K Egresado, 9 1 a Inscrito");
  // Nine rows: the whole closed cycle, including those who stayed and the unrecognised group.
  // Student 10, already in an older cycle, gets none.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM HistorialCiclos"), 9);
  EXPECT_EQ(t.joined("SELECT nombre || '=' || valor FROM Parametros WHERE "
                     "nombre IN ('CICLO_ESCOLAR', 'FECHA_INICIO_PREINSCRIPCION', 'FECHA_FIN_PREINSCRIPCION', "
                     "'FECHA_INICIO_INSCRIPCION', 'FECHA_CIERRE_MOVIMIENTOS') ORDER BY nombre",
                     " "),
            "CICLO_ESCOLAR=2027-2028 FECHA_CIERRE_MOVIMIENTOS=2027-11-30 FECHA_FIN_PREINSCRIPCION=2027-07-15 "
            "FECHA_INICIO_INSCRIPCION=2027-08-20 FECHA_INICIO_PREINSCRIPCION=2027-06-01");
  // The log splits the promotions by grade, 1 and 1, where the message shown to the user gives
  // only their sum, 2.
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
            "1|CAMBIO_CICLO|Ciclo 2026-2027 a 2027-2028: promovidos de 1° a 2°: 1, de 2° a 3°: 1; egresados: 1; "
            "repiten: 2; preinscritos trasladados: 1; se quedan en el ciclo anterior (Baja o Egresado): 2; sin mover "
            "por grupo no reconocido: 1.");
  // Grades stay under the cycle they were given in.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE ciclo_escolar = '2026-2027'"), 5);

  // The registry works on the new cycle at once.
  ControlEscolar registro(t.store());
  std::vector<std::int64_t> lista;
  for (const auto& e : registro.obtener_lista_estudiantes()) lista.push_back(e.id_estudiante);
  // Students 4, 7, 8 and 9 drop out of the list because their rows still carry the closed cycle.
  EXPECT_EQ(lista, (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
  // Student 7 also has group 2A, but in the old cycle, so only the newly promoted student 1 is
  // found.
  EXPECT_EQ(registro.obtener_estudiantes_por_grupo("2A").size(), 1u);
}

TEST_F(CambioCicloTest, AYoungCycleOrOneWithoutGradesAsksForTheNewCycleToBeTyped) {
  // Dereferences the parsed date without checking it, so it must be given only valid dates.
  const auto fecha = [](const char* texto) { return *parse_fecha(texto); };
  Fecha hoy = fecha("2026-12-01");
  // The third argument supplies today's date. It captures hoy by reference, so assigning hoy later
  // moves the clock of this same object.
  CambioCiclo con_fecha{t.store(), [](const OpcionesRespaldo&) { return ResultadoRespaldo{}; }, [&hoy] { return hoy; }};
  // Never promoted by this program, with grades: nothing to ask.
  VistaPreviaCambioCiclo v = con_fecha.obtener_vista_previa();
  // With no CAMBIO_CICLO entry in the log the start of the cycle is unknown, and an unknown age
  // alone does not demand the typed confirmation.
  EXPECT_EQ(v.inicio_ciclo, std::nullopt);
  EXPECT_EQ(v.calificaciones, 5);
  EXPECT_FALSE(v.pide_confirmacion_escrita);

  // Two promotions in the log: the later one must set the start of the current cycle. Taking the
  // 2025 entry would make the cycle look old enough on every date below.
  t.exec(
      "INSERT INTO LogActividad (id_usuario, accion, detalle, fecha) VALUES "
      "(1, 'CAMBIO_CICLO', 'anterior', '2025-08-20 09:00:00'), (1, 'CAMBIO_CICLO', 'este', '2026-09-01 10:00:00')");
  struct Caso {
    const char* hoy;
    bool pide;
  };
  // The limit lies at 180 days from the start. From 2026-09-01 to 2027-02-01 are 153 days, so 27
  // February is day 179 and still asks, while 28 February is day 180 and no longer does.
  for (const Caso& c :
       {Caso{"2026-12-01", true}, Caso{"2027-02-27", true}, Caso{"2027-02-28", false}, Caso{"2027-07-15", false}}) {
    hoy = fecha(c.hoy);
    v = con_fecha.obtener_vista_previa();
    EXPECT_EQ(v.inicio_ciclo, std::optional<std::string>("2026-09-01"));
    EXPECT_EQ(v.pide_confirmacion_escrita, c.pide) << c.hoy;
  }
  // A cycle without grades asks whatever its age.
  t.exec("DELETE FROM Calificaciones WHERE ciclo_escolar = '2026-2027'");
  // The clock still stands at 2027-07-15, a date that asked for nothing a moment ago, so only the
  // missing grades can cause the answer now.
  v = con_fecha.obtener_vista_previa();
  EXPECT_EQ(v.calificaciones, 0);
  EXPECT_TRUE(v.pide_confirmacion_escrita);
}

TEST_F(CambioCicloTest, AnActiveStudentWithAnUnknownShiftIsListedLikeAnUnknownGroup) {
  // An imported shift outside the two: the student would vanish from both
  // shifts' lists of the new cycle.
  alumno(11, "2B", "Inscrito", "Nocturno");
  alumno(12, "2B", "Baja", "Nocturno");  // not active: stays, nothing to correct
  const VistaPreviaCambioCiclo vista = cambio.obtener_vista_previa();
  std::vector<std::int64_t> listados;
  for (const auto& e : vista.sin_grupo_reconocido) listados.push_back(e.id_estudiante);
  EXPECT_EQ(listados, (std::vector<std::int64_t>{9, 11}));
  // The student must not be offered for repeating either: someone who will not be moved has no
  // choice to make there.
  for (const auto& e : vista.inscritos) EXPECT_NE(e.id_estudiante, 11);
}

TEST_F(CambioCicloTest, TheSameNewCycleTwiceMovesNobodyAndTheNextYearMovesThemOnAgain) {
  ASSERT_TRUE(cambio.generar_cambio_ciclo(solicitud(), 1).exito);
  // Taken after the first promotion, so the comparison below proves that the repeated request
  // leaves the already moved students alone.
  const std::string una_vez = dump(t);

  const ResultadoCambioCiclo otra = cambio.generar_cambio_ciclo(solicitud(), 1);
  EXPECT_FALSE(otra.exito);
  EXPECT_EQ(otra.mensaje, "Advertencia: «2027-2028» ya es el ciclo escolar actual; no se movió a ningún estudiante.");
  EXPECT_EQ(dump(t), una_vez);
  EXPECT_EQ(respaldos, 1);  // refused before the backup

  // A year later: 2A goes to 3A, the 3rd-grade repeater and 3C graduate.
  SolicitudCambioCiclo siguiente = solicitud("2028-2029");
  // The helper marks 2 and 5 as repeating again. Cleared, student 2 goes from 1B to 2B and student
  // 5 graduates, which is also what the preview without arguments assumes.
  siguiente.repiten.clear();
  const VistaPreviaCambioCiclo vista = cambio.obtener_vista_previa();
  const ResultadoCambioCiclo r = cambio.generar_cambio_ciclo(siguiente, 1);
  ASSERT_TRUE(r.exito) << r.mensaje;
  EXPECT_EQ(r.hecho, vista.por_grado);
  EXPECT_EQ(donde(1), "3A Matutino Inscrito 2028-2029");
  EXPECT_EQ(donde(2), "2B Matutino Inscrito 2028-2029");
  // Graduates keep the cycle they finished in, here 2027-2028, while those who continue carry
  // 2028-2029.
  EXPECT_EQ(donde(3), "3C Vespertino Egresado 2027-2028");
  EXPECT_EQ(donde(5), "3B Matutino Egresado 2027-2028");
  EXPECT_EQ(donde(6), "1A Matutino Preinscrito 2028-2029");
  EXPECT_EQ(donde(4), "3A Matutino Egresado 2026-2027");  // left long ago, untouched

  HistorialCiclos historial(t.store());
  // Newest first, with the cycle the student is in now placed ahead of the closed ones.
  EXPECT_EQ(historial.obtener_ciclos_estudiante(1), (std::vector<std::string>{"2028-2029", "2027-2028", "2026-2027"}));
  EXPECT_EQ(historial.obtener_ciclos_estudiante(4), (std::vector<std::string>{"2026-2027"}));
  // The history table holds no row for 2025-2026; that cycle is listed because student 10's own
  // record still carries it.
  EXPECT_EQ(historial.obtener_ciclos(), (std::vector<std::string>{"2028-2029", "2027-2028", "2026-2027", "2025-2026"}));
}

TEST_F(CambioCicloTest, APastCyclesListShowsWhereEachStudentWasThen) {
  ASSERT_TRUE(cambio.generar_cambio_ciclo(solicitud(), 1).exito);
  HistorialCiclos historial(t.store());
  struct Caso {
    const char* grado;
    const char* letra;
    const char* turno;
    const char* busqueda;
    const char* esperado;
  };
  // An empty filter restricts nothing. The groups are those of the closed cycle, so student 1
  // appears in 1A although now in 2A. The grade filter alone also finds the hand-typed "1 a", but
  // adding the letter A leaves it out, and the name search ignores case.
  const Caso casos[] = {
      {"", "", "", "", "1:1A 2:1B 3:2C 4:3A 5:3B 6:1A 7:2A 8:3K 9:1 a"},
      {"1er Grado", "", "", "", "1:1A 2:1B 6:1A 9:1 a"},
      {"1er Grado", "A", "", "", "1:1A 6:1A"},
      {"", "", "Vespertino", "", "3:2C"},
      {"", "", "", "alumno 4", "4:3A"},
  };
  for (const Caso& c : casos) {
    const ListaEstudiantes lista =
        historial.buscar_estudiantes_de_ciclo(kActual, c.grado, c.letra, c.turno, c.busqueda);
    std::string visto;
    for (const auto& e : lista.estudiantes) {
      visto += (visto.empty() ? "" : " ") + std::to_string(e.id_estudiante) + ":" + e.grupo;
      EXPECT_EQ(e.ciclo_escolar, kActual);
    }
    EXPECT_EQ(visto, c.esperado) << c.grado << c.letra << c.turno << c.busqueda;
  }
  // The last argument limits the rows returned, not the count: two students come back while the
  // total still says nine.
  const ListaEstudiantes dos = historial.buscar_estudiantes_de_ciclo(kActual, "", "", "", "", 2);
  EXPECT_EQ(dos.estudiantes.size(), 2u);
  EXPECT_EQ(dos.total, 9);
  // The current cycle through the same reading gives the students now in it.
  EXPECT_EQ(historial.buscar_estudiantes_de_ciclo(kNuevo, "", "", "", "").total, 5);
}

TEST_F(CambioCicloTest, LastYearsReportCardIsTheOnePrintedBeforeThePromotion) {
  Reportes reportes(t.store());
  const std::string antes = boleta(reportes.obtener_datos_boleta(1));
  // Guards the comparison below: without it, two cards that both lack a record would count as
  // equal.
  ASSERT_NE(antes.find("1er Grado|1A|2026-2027"), std::string::npos) << antes;
  const std::string antes_egresado = boleta(reportes.obtener_datos_boleta(4));

  ASSERT_TRUE(cambio.generar_cambio_ciclo(solicitud(), 1).exito);
  // Naming the closed cycle must bring back the old grade, group and marks, although the student's
  // own row now says 2A and the new cycle.
  EXPECT_EQ(boleta(reportes.obtener_datos_boleta(1, std::string(kActual))), antes);
  EXPECT_EQ(boleta(reportes.obtener_datos_boleta(4, std::string(kActual))), antes_egresado);

  // This year's card: the new group and cycle, no grades yet.
  const auto ahora = reportes.obtener_datos_boleta(1);
  ASSERT_TRUE(ahora);
  EXPECT_EQ(ahora->INFO_GENERAL.Grupo, "2A");
  EXPECT_EQ(ahora->INFO_GENERAL.Grado, "2do Grado");
  EXPECT_EQ(ahora->INFO_GENERAL.Ciclo_Escolar, std::optional<std::string>(kNuevo));
  EXPECT_FALSE(ahora->CALIFICACIONES);
  // Asking for the current cycle by name and asking for none must lead to the same card.
  EXPECT_EQ(boleta(reportes.obtener_datos_boleta(1, std::string(kNuevo))), boleta(ahora));
}

TEST_F(CambioCicloTest, RefusedRequestsChangeNothingAndTakeNoBackup) {
  struct Caso {
    std::string ciclo;
    std::string cierre;
    std::string mensaje;
  };
  // The last case has a valid cycle and fails only on its closing date, 30 February; the others
  // fail on the cycle itself.
  const Caso casos[] = {
      {"", "", "Error: Escriba el nuevo ciclo escolar (AAAA-AAAA, por ejemplo 2027-2028)."},
      {"2027", "",
       "Error: El ciclo escolar «2027» no es válido: debe tener la forma AAAA-AAAA con dos años consecutivos (por "
       "ejemplo 2027-2028)."},
      {"2027-2029", "",
       "Error: El ciclo escolar «2027-2029» no es válido: debe tener la forma AAAA-AAAA con dos años consecutivos (por "
       "ejemplo 2027-2028)."},
      {"2027/2028", "",
       "Error: El ciclo escolar «2027/2028» no es válido: debe tener la forma AAAA-AAAA con dos años consecutivos (por "
       "ejemplo 2027-2028)."},
      {"2026-2027", "", "Advertencia: «2026-2027» ya es el ciclo escolar actual; no se movió a ningún estudiante."},
      {"2025-2026", "",
       "Advertencia: El nuevo ciclo escolar («2025-2026») debe ser posterior al actual («2026-2027»)."},
      {"2028-2029", "",
       "Advertencia: El nuevo ciclo escolar («2028-2029») debe ser el que sigue al actual («2026-2027»): 2027-2028."},
      {kNuevo, "2027-02-30", "Error: «Cierre de Altas/Bajas» no es una fecha válida (AAAA-MM-DD)."},
  };
  const std::string antes = dump(t);
  for (const Caso& c : casos) {
    SolicitudCambioCiclo s = solicitud(c.ciclo);
    s.fechas.cierre_movimientos = c.cierre;
    // A cycle that is already current, or not the next one, is a refusal; a bad text an error.
    const TipoAviso tipo = c.mensaje.rfind("Advertencia", 0) == 0 ? TipoAviso::advertencia : TipoAviso::error;
    // The check on its own and the full step must give the same answer, so a request refused by
    // one cannot be let through by the other.
    EXPECT_EQ(cambio.revisar(s), std::optional<Aviso>(Aviso{tipo, c.mensaje}));
    const ResultadoCambioCiclo r = cambio.generar_cambio_ciclo(s, 1);
    EXPECT_FALSE(r.exito);
    EXPECT_EQ(r.mensaje, c.mensaje);
    EXPECT_EQ(r.tipo, tipo);
    EXPECT_EQ(dump(t), antes) << c.ciclo;
  }
  // Checked once after the loop: the counter covers all eight requests.
  EXPECT_EQ(respaldos, 0);
}

TEST_F(CambioCicloTest, AStoreErrorHalfWayUndoesEverything) {
  // The last write of the step fails, after every student has been moved.
  t.fallar_al_insertar("LogActividad", "disco lleno", "NEW.accion = 'CAMBIO_CICLO'");
  // Taken after the failing insert is set up and before the attempt. The failure is limited to the
  // CAMBIO_CICLO entry, so earlier writes of the step do go through and have to be rolled back.
  const std::string antes = dump(t);
  const ResultadoCambioCiclo r = cambio.generar_cambio_ciclo(solicitud(), 1);
  EXPECT_FALSE(r.exito);
  EXPECT_EQ(r.mensaje.rfind("Error al iniciar el ciclo escolar: ", 0), 0u) << r.mensaje;
  EXPECT_NE(r.mensaje.find("disco lleno"), std::string::npos) << r.mensaje;
  EXPECT_NE(r.mensaje.find("No se modificó ningún dato."), std::string::npos) << r.mensaje;
  EXPECT_EQ(dump(t), antes);
}

class CambioCicloConRespaldo : public CambioCicloTest {
 protected:
  // Built after the base's t, whose folder it needs, and destroyed before it.
  testing::WorkingDirectory aqui{t.dir()};
};

TEST_F(CambioCicloConRespaldo, TakesARealBackupFirst) {
  // Made without the counting replacement, so this object takes its backups for real.
  CambioCiclo real(t.store());
  const ResultadoCambioCiclo r = real.generar_cambio_ciclo(solicitud(), 1);
  ASSERT_TRUE(r.exito) << r.mensaje;
  ASSERT_TRUE(r.respaldo);
  EXPECT_EQ(r.respaldo->parent_path(), carpeta_respaldos_seguridad(t.db_path()));
  // An ASSERT because the next line reads the first element, which an empty list would not have.
  ASSERT_EQ(respaldos_de_seguridad(t.db_path()).size(), 1u);
  EXPECT_EQ(respaldos_de_seguridad(t.db_path())[0].motivo, "antes del ciclo 2027-2028");
  // The backup holds the school as it was before the change.
  EXPECT_EQ(verificar_respaldo(*r.respaldo, t.db_path(), false).ciclo, kActual);
}

// The undo is offered only for the promotion its backup was taken for, and
// counts what the log holds since; a restore since then, a backup gone, or
// one taken long before the change withdraw it.
TEST_F(CambioCicloConRespaldo, TheUndoOfferGoesWithTheBackupTakenJustBeforeTheChange) {
  CambioCiclo real(t.store());
  EXPECT_FALSE(real.deshacer_disponible());  // never promoted
  ASSERT_TRUE(real.generar_cambio_ciclo(solicitud(), 1).exito);
  // Two inscriptions, and 30 + 2 = 32 grades read from the texts of the two loads, not from the
  // number of entries. CREAR_USUARIO is the single other action; the RESPALDO entry and the
  // promotion itself are not counted.
  t.exec(
      "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'INSCRIPCION', 'a'), (1, 'INSCRIPCION', 'b'), "
      "(1, 'EVALUACION_CARGA', 'Carga de 30 calificaciones en Periodo 1, Ciclo 2027-2028'), "
      "(1, 'EVALUACION_CARGA', 'Carga de 2 calificaciones en Periodo 2, Ciclo 2027-2028'), "
      "(1, 'CREAR_USUARIO', 'x'), (1, 'RESPALDO', 'y.zip')");
  auto d = real.deshacer_disponible();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ciclo, kNuevo);
  EXPECT_EQ(d->ciclo_anterior, kActual);
  EXPECT_EQ(d->respaldo.motivo, "antes del ciclo 2027-2028");
  EXPECT_EQ(d->inscripciones, 2);
  EXPECT_EQ(d->calificaciones, 32);
  EXPECT_EQ(d->otros, 1);

  struct Caso {
    const char* que;
    // Every case is undone after its check and the offer must then return, which shows that this
    // change alone withdrew it and leaves a good state for the next case.
    std::function<void()> hacer, deshacer;
  };
  const fs::path archivo = d->respaldo.archivo;
  const fs::path aparte = t.dir() / "aparte.zip";
  // Moves the logged change by the given hours ("+2 hours"), on either engine.
  const auto mover_cambio = [&](const std::string& horas) {
    // The log keeps its dates as text. The server has to convert to a timestamp, add the interval
    // and write the same format back, while SQLite's datetime takes "+2 hours" directly as a
    // modifier.
    t.exec(t.en_servidor() ? "UPDATE LogActividad SET fecha = to_char(fecha::timestamp + interval '" + horas +
                                 "', 'YYYY-MM-DD HH24:MI:SS') WHERE accion = 'CAMBIO_CICLO'"
                           : "UPDATE LogActividad SET fecha = datetime(fecha, '" + horas +
                                 "') WHERE accion = 'CAMBIO_CICLO'");
  };
  const Caso casos[] = {
      {"a restore since",
       [&] { t.exec("INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'RESTAURACION', 'r')"); },
       [&] { t.exec("DELETE FROM LogActividad WHERE accion = 'RESTAURACION'"); }},
      {"the backup removed", [&] { fs::rename(archivo, aparte); }, [&] { fs::rename(aparte, archivo); }},
      {"the change two hours after the backup",
       [&] { mover_cambio("+2 hours"); },
       [&] { mover_cambio("-2 hours"); }},
      {"the cycle set by hand since",
       [&] { t.exec("UPDATE Parametros SET valor = '2028-2029' WHERE nombre = 'CICLO_ESCOLAR'"); },
       [&] { t.exec("UPDATE Parametros SET valor = '2027-2028' WHERE nombre = 'CICLO_ESCOLAR'"); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    c.hacer();
    EXPECT_FALSE(real.deshacer_disponible());
    c.deshacer();
    EXPECT_TRUE(real.deshacer_disponible());
  }
}

TEST_F(CambioCicloConRespaldo, ABackupThatCannotBeWrittenChangesNothing) {
  struct Caso {
    const char* que;
    std::function<void(OpcionesRespaldo&)> preparar;
  };
  const Caso casos[] = {
      {"full disk",
       [](OpcionesRespaldo& o) {
         // Behaves like a POSIX write on a full disk: returns -1 and leaves the reason in errno.
         o.escritura.escribir = [](int, const char*, std::size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       }},
      {"the backups folder is a file",
       [this](OpcionesRespaldo&) { std::ofstream(carpeta_respaldos(t.db_path())) << "no es carpeta"; }},
  };
  CambioCiclo real(t.store());
  for (const Caso& c : casos) {
    // Clears what the previous case left at that path. The second case needs the path free,
    // because it creates a plain file where the folder should go.
    fs::remove_all(carpeta_respaldos(t.db_path()));
    const std::string antes = dump(t);
    OpcionesRespaldo o;
    c.preparar(o);
    // Passes the prepared options on to the backup; the request itself is valid, so the backup is
    // the only thing that can fail.
    const ResultadoCambioCiclo r = real.generar_cambio_ciclo(solicitud(), 1, o);
    EXPECT_FALSE(r.exito) << c.que;
    EXPECT_EQ(r.mensaje.rfind("Error al guardar el respaldo previo: ", 0), 0u) << r.mensaje;
    EXPECT_NE(r.mensaje.find("no se modificó ningún dato."), std::string::npos) << r.mensaje;
    EXPECT_EQ(dump(t), antes) << c.que;
  }
}

}  // namespace
}  // namespace tivoran
