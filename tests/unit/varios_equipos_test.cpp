// Several desks on one school at the same moment, each a process of its own:
// registrations, grade saves of one group and the new school year. Nothing
// may be lost or doubled, and every log entry must match its change. The
// suite runs once per engine; on the file the desks take turns at its lock.
#include "modules/cambio_ciclo.h"
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tivoran {
namespace {

using testing::TestStore;

constexpr int kEquipos = 4;

// Runs `trabajo` in kEquipos processes started together; answers each
// one's exit code (what it reports, 0..255), or -1 when it did not end well.
std::vector<int> en_varios_equipos(const std::function<int(int equipo)>& trabajo) {
  int arranque[2];
  EXPECT_EQ(::pipe(arranque), 0);
  std::vector<pid_t> hijos;
  for (int e = 0; e < kEquipos; ++e) {
    const pid_t hijo = ::fork();
    if (hijo == 0) {
      ::close(arranque[1]);
      char c;
      // All start when the parent closes the pipe.
      while (::read(arranque[0], &c, 1) > 0) {
      }
      int codigo = 255;
      try {
        codigo = trabajo(e);
      } catch (...) {
      }
      ::_exit(codigo);
    }
    hijos.push_back(hijo);
  }
  ::close(arranque[0]);
  ::close(arranque[1]);
  std::vector<int> codigos;
  for (const pid_t hijo : hijos) {
    int estado = 0;
    codigos.push_back(::waitpid(hijo, &estado, 0) == hijo && WIFEXITED(estado) ? WEXITSTATUS(estado) : -1);
  }
  return codigos;
}

std::string curp(int equipo, int n) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "GOMA100523HDFR%02d%02d", equipo, n);
  return texto;
}

class VariosEquipos : public ::testing::Test {
 protected:
  TestStore t;
  testing::WorkingDirectory cwd{t.dir()};
  std::int64_t admin = 0;

  void SetUp() override {
    admin = t.scalar_int("SELECT id_usuario FROM Usuarios WHERE rol = 'Administrador'");
    t.exec("DELETE FROM Parametros WHERE nombre = 'CCT_INSTITUCION' OR nombre LIKE 'FECHA_%'");
    t.exec("INSERT INTO Parametros (nombre, valor) VALUES ('CCT_INSTITUCION', '09DST0012K')");
  }
};

TEST_F(VariosEquipos, RegistrationsAtOnceNeverShareAFolioOrACurp) {
  constexpr int kPropios = 12;
  // Each desk registers its own students and tries two that every desk tries.
  const std::vector<int> hechos = en_varios_equipos([&](int equipo) {
    ControlEscolar registro(t.store());
    int bien = 0;
    for (int n = 0; n < kPropios + 2; ++n) {
      const std::string c = n < kPropios ? curp(equipo, n) : curp(99, n);
      const auto r = registro.registrar_estudiante(c, "Alumno " + c, "2010-05-23", "1A", "Matutino", admin);
      if (std::holds_alternative<std::int64_t>(r)) {
        ++bien;
      } else if (std::get<std::string>(r) != "Error: Ya existe un estudiante con la CURP " + c + "." &&
                 std::get<std::string>(r).find("en uso") == std::string::npos) {
        return 200;  // any other answer is a fault
      }
    }
    return bien;
  });
  int registrados = 0;
  for (const int h : hechos) {
    ASSERT_GE(h, 0);
    ASSERT_LT(h, 200);
    registrados += h;
  }
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), registrados);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(DISTINCT folio) FROM Estudiantes"), registrados);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(DISTINCT curp) FROM Estudiantes"), registrados);
  // A refusal for "busy" is allowed (it says so); a shared CURP is never in twice.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes WHERE curp LIKE 'GOMA100523HDFR99%'"), 2);
  // One entry per registration, naming the row it made.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'INSCRIPCION'"), registrados);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad l JOIN Estudiantes e ON l.detalle LIKE "
                         "'Estudiante ID: ' || CAST(e.id_estudiante AS TEXT) || ', Folio: ' || e.folio || ',%' "
                         "WHERE l.accion = 'INSCRIPCION'"),
            registrados);
}

TEST_F(VariosEquipos, GradeSavesOfOneGroupAtOnceLoseNothingSilently) {
  t.exec(
      "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
      "ciclo_escolar) VALUES (1, 'F1', 'C1', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'), "
      "(2, 'F2', 'C2', 'Beto', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
  // Every desk read the grid empty; each types its own subject for both
  // students, and all type a value of their own into one shared cell.
  const std::vector<int> respuestas = en_varios_equipos([&](int equipo) {
    Evaluacion ev(t.store());
    const CeldaLeida vacia{std::nullopt, false};
    std::vector<CalificacionEntrada> celdas = {{1, 2 + equipo, 1, 6.0 + equipo, vacia},
                                               {2, 2 + equipo, 1, 7.0 + equipo, vacia},
                                               {1, 1, 1, 5.0 + equipo, vacia}};
    for (int intento = 0; intento < 20; ++intento) {
      const GuardadoCalificaciones g = ev.guardar_calificaciones(celdas, admin);
      if (g.respuesta.rfind("Carga de ", 0) == 0) return g.conflictos.empty() ? 0 : 1 + static_cast<int>(g.conflictos.size());
      if (g.respuesta.find("en uso") == std::string::npos) return 100;
    }
    return 101;
  });
  int sin_conflicto = 0;
  for (const int r : respuestas) {
    ASSERT_TRUE(r == 0 || r == 2) << r;  // saved whole, or with the shared cell named
    sin_conflicto += r == 0;
  }
  // The first to save stored the shared cell; every other desk was told.
  EXPECT_EQ(sin_conflicto, 1);
  const double compartida = std::stod(t.scalar_text(
      "SELECT calificacion FROM Calificaciones WHERE id_estudiante = 1 AND id_asignatura = 1 AND periodo = 1"));
  EXPECT_TRUE(compartida >= 5.0 && compartida <= 8.0);
  // Every desk's own cells are there.
  for (int equipo = 0; equipo < kEquipos; ++equipo) {
    for (int alumno = 1; alumno <= 2; ++alumno) {
      EXPECT_EQ(std::stod(t.scalar_text("SELECT calificacion FROM Calificaciones WHERE id_estudiante = " +
                                        std::to_string(alumno) + " AND periodo = 1 AND id_asignatura = " +
                                        std::to_string(2 + equipo))),
                (alumno == 1 ? 6.0 : 7.0) + equipo);
    }
  }
  // One log entry per save, counting what it wrote: 3 for the first, 2 for the others.
  EXPECT_EQ(t.joined("SELECT detalle FROM LogActividad WHERE accion = 'EVALUACION_CARGA' ORDER BY detalle", "|"),
            "Carga de 2 calificaciones en Periodo 1, Ciclo 2026-2027|Carga de 2 calificaciones en Periodo 1, Ciclo "
            "2026-2027|Carga de 2 calificaciones en Periodo 1, Ciclo 2026-2027|Carga de 3 calificaciones en "
            "Periodo 1, Ciclo 2026-2027");
}

TEST_F(VariosEquipos, TheNewSchoolYearRunsOnceWhicheverDesksStartIt) {
  t.exec(
      "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
      "ciclo_escolar) VALUES (1, 'F1', 'C1', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'), "
      "(2, 'F2', 'C2', 'Beto', '2B', 'Matutino', 'X', 'Inscrito', '2026-2027')");
  t.exec(
      "INSERT INTO Parametros (nombre, valor) VALUES ('FECHA_INICIO_PREINSCRIPCION', '2027-02-01'), "
      "('FECHA_FIN_PREINSCRIPCION', '2027-02-28'), ('FECHA_INICIO_INSCRIPCION', '2027-08-01'), "
      "('FECHA_CIERRE_MOVIMIENTOS', '2027-10-15')");
  {
    CambioCiclo cambio(t.store(), [](const OpcionesRespaldo&) { return ResultadoRespaldo{}; });
    SolicitudCambioCiclo s = cambio.proponer();
    s.ciclo_nuevo = "2027-2028";
    const auto p = cambio.revisar(s);
    ASSERT_FALSE(p) << p->texto;
  }
  const std::vector<int> hechos = en_varios_equipos([&](int) {
    CambioCiclo cambio(t.store(), [](const OpcionesRespaldo&) { return ResultadoRespaldo{}; });
    SolicitudCambioCiclo s = cambio.proponer();
    s.ciclo_nuevo = "2027-2028";
    return cambio.generar_cambio_ciclo(s, admin).exito ? 1 : 0;
  });
  int exitos = 0;
  for (const int h : hechos) {
    ASSERT_TRUE(h == 0 || h == 1) << h;
    exitos += h;
  }
  EXPECT_EQ(exitos, 1);
  // Moved once: 1A to 2A, 2B to 3B, not further.
  EXPECT_EQ(t.joined("SELECT grupo || ':' || ciclo_escolar FROM Estudiantes ORDER BY id_estudiante"),
            "2A:2027-2028,3B:2027-2028");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM HistorialCiclos"), 2);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'CAMBIO_CICLO'"), 1);
  // The other desks' sessions learn that the data they loaded are gone.
  bd::Conexion db = t.store().conectar();
  EXPECT_EQ(generacion_de_datos(db).numero, 1);
}

// A desk that finds the school taken is told which desk has it and what it
// is doing, whether it came to write or only to read what a restore locked.
TEST_F(VariosEquipos, ADeskThatWaitsIsToldWhoHoldsTheSchoolAndWhatItDoes) {
  if (!t.en_servidor()) GTEST_SKIP() << "a file is one desk's";
  char equipo[256] = {};
  ASSERT_EQ(::gethostname(equipo, sizeof equipo - 1), 0);
  struct Caso {
    std::string usuario;       // who logged in at the desk that holds it
    std::string nombrado;      // as the waiting desk reads it
    std::optional<bd::Tarea> tarea;
    std::string que_hace;
  };
  // What a desk that comes to write is told, on a wait cut short.
  const auto al_escribir = [this]() -> bd::Error {
    bd::Conexion espera = t.store().conectar();
    espera.exec("SET lock_timeout = 50");
    try {
      bd::Transaccion otra(espera);
    } catch (const bd::Error& e) {
      return e;
    }
    ADD_FAILURE() << "the writer lock was not held";
    return bd::Error(bd::Error::Tipo::otro, "");
  };
  // Signs and letters past ASCII are carried through.
  const std::vector<Caso> casos = {
      {"José Núñez|50%'", "José Núñez|50%'", bd::Tarea::restauracion,
       "está restaurando un respaldo; espere a que termine"},
      {"Ñandú", "Ñandú", bd::Tarea::cambio_ciclo,
       "está iniciando el nuevo ciclo escolar; espere a que termine"},
      {"maria", "maria", std::nullopt, "está guardando cambios; intente de nuevo en un momento"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.usuario);
    bd::fijar_usuario_del_equipo(c.usuario);
    bd::Conexion tiene = t.store().conectar();
    bd::Transaccion tx(tiene);
    if (c.tarea) {
      tiene.anunciar(*c.tarea);
      tiene.exec("LOCK TABLE Estudiantes IN ACCESS EXCLUSIVE MODE");
    }
    const std::string esperado = "el equipo «" + std::string(equipo).substr(0, 30) + "» (usuario «" + c.nombrado +
                                 "») " + c.que_hace;
    const bd::Error e = al_escribir();
    EXPECT_EQ(e.tipo(), bd::Error::Tipo::ocupada);
    EXPECT_EQ(e.quien(), esperado);
    EXPECT_EQ(std::string(e.what()), "la base de datos está en uso: " + esperado);
    if (c.tarea) {
      bd::Conexion espera = t.store().conectar();
      espera.exec("SET lock_timeout = 50");
      try {
        bd::Transaccion lectura(espera, bd::lectura);
        espera.entero("SELECT COUNT(*) FROM Estudiantes");
        ADD_FAILURE() << "the table was not locked";
      } catch (const bd::Error& e) {
        EXPECT_EQ(e.quien(), esperado);
      }
    }
  }
  // Past the 63 bytes the server keeps: the desk's name stays, the user's
  // is cut short, never in the middle of a letter.
  bd::fijar_usuario_del_equipo(std::string(60, 'a') + "ñ");
  {
    bd::Conexion tiene = t.store().conectar();
    bd::Transaccion tx(tiene);
    const std::string quien = al_escribir().quien();
    EXPECT_EQ(quien.rfind("el equipo «" + std::string(equipo).substr(0, 30) + "» (usuario «aaa", 0), 0u) << quien;
    EXPECT_EQ(quien.find("ñ"), std::string::npos) << quien;
    EXPECT_NE(quien.find("a») está guardando cambios"), std::string::npos) << quien;
  }
  // A session of some other program names nobody: the usual words.
  bd::fijar_usuario_del_equipo({});
  bd::Conexion ajena = bd::Conexion::servidor(t.store().conexion());
  ajena.exec("SET application_name = 'psql'; BEGIN; SELECT pg_advisory_xact_lock(1953068655, "
             "hashtext(COALESCE(current_schema(), '')))");
  const bd::Error e = al_escribir();
  EXPECT_EQ(e.quien(), "");
  EXPECT_EQ(std::string(e.what()),
            "la base de datos está en uso por otro programa u otro usuario del servidor; intente de nuevo en un "
            "momento");
}

}  // namespace
}  // namespace tivoran
