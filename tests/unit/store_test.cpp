// The prepared store, its check at start-up, and the access conventions.
#include "core/passwords.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "modules/control_escolar.h"
#include "modules/usuarios.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;
using namespace std::chrono;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Setup, CreatesTheNineTablesAndTheSeed) {
  TestStore t;
  EXPECT_EQ(verificar_almacen(t.db_path()), std::nullopt);
  EXPECT_EQ(t.scalar_text("SELECT group_concat(nombre_grado, '|') FROM (SELECT nombre_grado FROM Grados ORDER BY id_grado)"),
            "1er Grado|2do Grado|3er Grado");
  EXPECT_EQ(t.scalar_text("SELECT group_concat(nombre, '|') FROM (SELECT nombre FROM CamposFormativos ORDER BY id_campo)"),
            "LENGUAJES|SABERES Y PENSAMIENTO CIENTÍFICO|ÉTICA, NATURALEZA Y SOCIEDADES|DE LO HUMANO Y LO COMUNITARIO");
  // Every grade has exactly one attendance subject and a science of its own.
  for (int grado = 1; grado <= 3; ++grado) {
    const std::string g = std::to_string(grado);
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado ag JOIN Asignaturas a USING (id_asignatura) "
                           "WHERE es_asistencia = 1 AND id_grado = " + g), 1);
    EXPECT_GE(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado WHERE id_grado = " + g), 10);
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado ag JOIN Asignaturas a USING (id_asignatura) "
                           "WHERE a.nombre IN ('BIOLOGÍA', 'FÍSICA', 'QUÍMICA') AND id_grado = " + g), 1);
  }
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Asignaturas WHERE nombre <> upper(nombre) AND nombre NOT LIKE '%Í%'"), 0);
  EXPECT_EQ(t.scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"), "2026-2027");
  EXPECT_EQ(t.scalar_int("SELECT length(valor) FROM Parametros WHERE nombre = 'CCT_INSTITUCION'"), 10);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Parametros WHERE nombre LIKE 'FECHA_%' AND valor = ''"), 4);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Usuarios WHERE username = 'admin' AND rol = 'Administrador' AND activo = 1"), 1);
  const std::string hash = t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'admin'");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(hash, testing::kAdminPassword));
}

TEST(Setup, CycleFollowsTheDateOfSetup) {
  struct Case { int y; unsigned m, d; const char* ciclo; };
  for (const Case& c : {Case{2026, 12, 15, "2026-2027"}, Case{2027, 3, 1, "2026-2027"},
                        Case{2027, 7, 31, "2026-2027"}, Case{2027, 8, 1, "2027-2028"}}) {
    EXPECT_EQ(ciclo_escolar_de(year_month_day{year{c.y}, month{c.m}, day{c.d}}), c.ciclo) << c.y << "-" << c.m;
  }
}

TEST(Setup, DrawsAPasswordWhenNoneIsGivenAndNeverTouchesAnExistingFile) {
  const fs::path dir = testing::make_temp_dir();
  const fs::path db = dir / "database" / "tivoran.db";
  const auto admin = crear_almacen(db, std::nullopt, year_month_day{year{2026}, month{9}, day{1}});
  EXPECT_TRUE(admin.password_generada);
  EXPECT_GE(admin.password.size(), 16u);
  {
    SQLite::Database check(db.string(), SQLite::OPEN_READONLY);
    EXPECT_TRUE(verify_password(check.execAndGet("SELECT password_hash FROM Usuarios").getString(), admin.password));
  }

  const std::string before = read_bytes(db);
  EXPECT_THROW(crear_almacen(db, std::string("otra"), year_month_day{year{2026}, month{9}, day{1}}), SetupError);
  EXPECT_EQ(read_bytes(db), before);

  // Not even a file that is not a store is replaced.
  const fs::path other = dir / "otro.db";
  std::ofstream(other) << "notas del director";
  EXPECT_THROW(crear_almacen(other, std::nullopt, year_month_day{year{2026}, month{9}, day{1}}), SetupError);
  EXPECT_EQ(read_bytes(other), "notas del director");
  // No temporary files are left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "database")) ++files;
  EXPECT_EQ(files, 1);
  fs::remove_all(dir);
}

TEST(Setup, RecoverAdminReactivatesOrCreatesAndChangesNothingElse) {
  TestStore t;
  t.exec("UPDATE Usuarios SET activo = 0, rol = 'Docente' WHERE username = 'admin'");
  t.exec("INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES ('Ana', 'Docente', 'ana', 'x', 1)");
  EXPECT_FALSE(recuperar_administrador(t.db_path(), "admin", "Nueva-Clave-1"));
  EXPECT_EQ(t.scalar_int("SELECT activo FROM Usuarios WHERE username = 'admin'"), 1);
  EXPECT_EQ(t.scalar_text("SELECT rol FROM Usuarios WHERE username = 'admin'"), "Administrador");
  EXPECT_TRUE(verify_password(t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'admin'"), "Nueva-Clave-1"));
  EXPECT_EQ(t.scalar_text("SELECT rol || activo || password_hash FROM Usuarios WHERE username = 'ana'"), "Docente1x");

  EXPECT_TRUE(recuperar_administrador(t.db_path(), "direccion", "Otra-Clave-2"));
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Usuarios WHERE username = 'direccion' AND rol = 'Administrador' AND activo = 1"), 1);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);
}

TEST(StoreCheck, RefusesMissingForeignAndIncompleteFilesWithoutChangingThem) {
  const fs::path dir = testing::make_temp_dir();
  EXPECT_NE(verificar_almacen(dir / "no-existe.db"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "no-existe.db"));

  const fs::path text = dir / "texto.db";
  std::ofstream(text) << std::string(4096, 'x');
  const auto problem = verificar_almacen(text);
  ASSERT_NE(problem, std::nullopt);
  EXPECT_NE(problem->find("no es una base de datos"), std::string::npos) << *problem;
  EXPECT_EQ(read_bytes(text), std::string(4096, 'x'));

  const fs::path partial = dir / "parcial.db";
  { SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); db.exec("CREATE TABLE Parametros (nombre TEXT)"); }
  const std::string before = read_bytes(partial);
  const auto missing = verificar_almacen(partial);
  ASSERT_NE(missing, std::nullopt);
  EXPECT_NE(missing->find("Usuarios"), std::string::npos) << *missing;
  EXPECT_EQ(read_bytes(partial), before);
  fs::remove_all(dir);
}

TEST(StoreAccess, NeverCreatesAMissingDatabase) {
  const fs::path dir = testing::make_temp_dir();
  ControlEscolar ce{Store(dir / "falta.db")};
  EXPECT_THROW(ce.obtener_ciclo_escolar_actual(), SQLite::Exception);
  EXPECT_FALSE(fs::exists(dir / "falta.db"));
  fs::remove_all(dir);
}

TEST(StoreAccess, EveryOperationReleasesItsConnection) {
  TestStore t;
  ControlEscolar ce{t.store()};
  Usuarios usuarios{t.store()};
  ce.obtener_ciclo_escolar_actual();
  ce.obtener_parametros_institucionales();
  ce.actualizar_parametros({{"DIRECTOR_NOMBRE", "Mtra. Rosa"}}, 1);
  usuarios.obtener_usuarios();
  usuarios.crear_usuario("Ana", "Docente", "admin", "x");  // refused: name in use
  usuarios.actualizar_usuario(1);                           // nothing to change
  EXPECT_EQ(testing::open_handles(t.db_path()), 0);

  // Also when the write fails half-way.
  t.exec("CREATE TRIGGER no_log BEFORE INSERT ON LogActividad BEGIN SELECT RAISE(ABORT, 'bitácora llena'); END");
  EXPECT_NE(ce.actualizar_parametros({{"DIRECTOR_NOMBRE", "Otro"}}, 1).find("Error"), std::string::npos);
  EXPECT_EQ(testing::open_handles(t.db_path()), 0);
}

TEST(StoreAccess, TextBoundIdsAndPeriodsMatchStoredIntegers) {
  TestStore t;
  t.exec("INSERT INTO Estudiantes (folio, curp, nombre_completo, cct, estatus, ciclo_escolar) "
         "VALUES ('ABCDEFGHIJ', 'GOMA100101HDFRRN09', 'Ana', '00DES0000Z', 'Inscrito', '2026-2027')");
  SQLite::Database db = t.store().abrir();
  SQLite::Statement insert(db, "INSERT INTO Calificaciones VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, "1");
  insert.bind(2, "4");
  insert.bind(3, "2");
  insert.bind(4, 8);
  insert.bind(5, "2026-2027");
  insert.exec();
  EXPECT_EQ(t.scalar_text("SELECT typeof(periodo) || typeof(id_estudiante) || typeof(calificacion) FROM Calificaciones"),
            "integerintegerreal");

  SQLite::Statement by_text(db, "SELECT calificacion FROM Calificaciones c JOIN Estudiantes e USING (id_estudiante) "
                                "WHERE e.id_estudiante = ? AND c.periodo = ?");
  by_text.bind(1, "1");
  by_text.bind(2, "2");
  ASSERT_TRUE(by_text.executeStep());
  EXPECT_DOUBLE_EQ(by_text.getColumn(0).getDouble(), 8.0);

  // Saving the same student, subject, period and cycle again replaces the grade.
  db.exec("INSERT OR REPLACE INTO Calificaciones VALUES (1, 4, 2, 9.5, '2026-2027')");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Calificaciones"), 1);
  EXPECT_EQ(t.scalar_text("SELECT calificacion FROM Calificaciones"), "9.5");
}

}  // namespace
}  // namespace tivoran
