// The prepared store, its check at start-up, and the access conventions.
#include "core/passwords.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "modules/control_escolar.h"
#include "modules/usuarios.h"
#include "support/crash.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace tivoran {

// Tests the life of a store on real SQLite files: creation, the check at start-up, upgrades from
// older formats, file permissions and the way modules open it. The helpers build a format 1 store
// and turn a file into comparable text (bytes, rows, structure, mode), so most tests take a
// snapshot, run one operation and compare. Upgraded stores are measured against a freshly made
// one, which keeps the two routes to the current format equal. The seed is declared outside the
// unnamed namespace because it is defined in another translation unit.
extern const char* const kSeedSql;

namespace {

namespace fs = std::filesystem;
using testing::TestStore;
using namespace std::chrono;

// Binary mode keeps the bytes exact, so equal strings mean an untouched file. A file that cannot
// be opened gives an empty string and not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, so a missing file cannot pass for 0600 or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Directory iteration has no set order; sorting lets two listings be compared with ==.
// Subdirectories are listed too.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Goes from this source file up two levels, so tests/unit/store_test.cpp leads to tests/fixtures.
// The source tree must therefore be reachable when the tests run, not just when they are built.
std::string fixture_text(const std::string& name) {
  return read_bytes(fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name);
}

// A store as the setup made it before stores carried a format number, with
// three students (the given folios) and their grades.
void make_format1_store(const fs::path& db_path, const std::vector<std::string>& folios = {"F1", "F2", "F3"}) {
  // SQLite creates a missing database file but not the directories above it.
  fs::create_directories(db_path.parent_path());
  SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The old schema comes from a fixture, so later changes to the current schema do not alter what
  // is upgraded. No format number is written here: user_version stays 0, and the check and the
  // upgrade are expected to report that as format 1.
  db.exec(fixture_text("schema_v1.sql"));
  db.exec(kSeedSql);
  // The administrator is the first user and gets id 1, the id the log row refers to. The hash is a
  // filler, so nobody can log in to this store.
  db.exec(
      "INSERT INTO Parametros VALUES ('CICLO_ESCOLAR', '2025-2026');"
      "INSERT INTO Usuarios (nombre, rol, username, password_hash) VALUES ('Admin', 'Administrador', 'admin', 'h');"
      "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'LOGIN', 'ok')");
  SQLite::Statement alumno(
      db,
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, "
      "ciclo_escolar) VALUES (?, ?, 'Alumno Ñandú', '1A', 'Matutino', 'X', 'Inscrito', '2025-2026')");
  for (std::size_t i = 0; i < folios.size(); ++i) {
    alumno.bind(1, folios[i]);
    // The CURP comes from the position (CURP0, CURP1...), so it stays distinct even when a test
    // passes repeated folios.
    alumno.bind(2, "CURP" + std::to_string(i));
    alumno.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    alumno.reset();
  }
  // Gives each student a grade for each first-grade subject in periods 1 and 2. The formula stays
  // within 6 to 10 and varies by student and period: student 1 in period 1 gets 6 + 2 % 5 = 8,
  // student 3 in period 2 gets 6 + 5 % 5 = 6.
  db.exec(
      "INSERT INTO Calificaciones SELECT e.id_estudiante, a.id_asignatura, p.n, 6 + (e.id_estudiante + p.n) % 5, "
      "'2025-2026' FROM Estudiantes e, AsignaturaGrado a, (SELECT 1 AS n UNION SELECT 2) p WHERE a.id_grado = 1");
}

// Every row of the nine tables, in order: equal dumps mean nothing was lost or changed.
std::string dump_rows(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  std::string out;
  for (const char* tabla : kTablasRequeridas) {
    // Without an explicit order SQLite may return rows differently after a table is rebuilt, and
    // equal data would give different dumps.
    SQLite::Statement query(db, std::string("SELECT * FROM ") + tabla + " ORDER BY rowid");
    out += std::string(tabla) + ":";
    while (query.executeStep()) {
      for (int c = 0; c < query.getColumnCount(); ++c) out += query.getColumn(c).getString() + "|";
      out += "\n";
    }
  }
  return out;
}

// Tables, columns, indexes (with their columns and uniqueness) and format.
std::string structure(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  std::string out = "user_version " + db.execAndGet("PRAGMA user_version").getString() + "\n";
  // Produces one line per column: table and name, type, not-null flag, default and place in the
  // primary key. The ifnull matters because joining a NULL with || would turn the whole line into
  // NULL. The quotes around notnull are needed as it is an SQL keyword.
  SQLite::Statement columns(db,
                            "SELECT m.name || '.' || c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' || "
                            "ifnull(c.dflt_value, '') || ' ' || c.pk FROM sqlite_master m, pragma_table_info(m.name) c "
                            "WHERE m.type = 'table' ORDER BY m.name, c.cid");
  while (columns.executeStep()) out += columns.getColumn(0).getString() + "\n";
  // The index list also holds the automatic indexes SQLite makes for UNIQUE and PRIMARY KEY
  // constraints, so a lost constraint shows up here. The inner query sorts by seqno because column
  // order is part of what an index is.
  SQLite::Statement indexes(
      db,
      "SELECT m.name || ' ' || i.name || ' ' || i.\"unique\" || ' ' || "
      "(SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(i.name) ORDER BY seqno)) "
      "FROM sqlite_master m, pragma_index_list(m.name) i WHERE m.type = 'table' ORDER BY i.name");
  while (indexes.executeStep()) out += indexes.getColumn(0).getString() + "\n";
  return out;
}

TEST(Setup, CreatesTheNineTablesAndTheSeed) {
  TestStore t;
  // An empty result means the check found no problem; otherwise it holds the message.
  EXPECT_EQ(check_store(t.db_path()), std::nullopt);
  EXPECT_EQ(
      t.scalar_text("SELECT group_concat(nombre_grado, '|') FROM (SELECT nombre_grado FROM Grados ORDER BY id_grado)"),
      "1er Grado|2do Grado|3er Grado");
  EXPECT_EQ(
      t.scalar_text("SELECT group_concat(nombre, '|') FROM (SELECT nombre FROM CamposFormativos ORDER BY id_campo)"),
      "LENGUAJES|SABERES Y PENSAMIENTO CIENTÍFICO|ÉTICA, NATURALEZA Y SOCIEDADES|DE LO HUMANO Y LO COMUNITARIO");
  // Every grade has exactly one attendance subject and a science of its own.
  for (int grado = 1; grado <= 3; ++grado) {
    const std::string g = std::to_string(grado);
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado ag JOIN Asignaturas a USING (id_asignatura) "
                           "WHERE es_asistencia = 1 AND id_grado = " +
                           g),
              1);
    EXPECT_GE(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado WHERE id_grado = " + g), 10);
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM AsignaturaGrado ag JOIN Asignaturas a USING (id_asignatura) "
                           "WHERE a.nombre IN ('BIOLOGÍA', 'FÍSICA', 'QUÍMICA') AND id_grado = " +
                           g),
              1);
  }
  // SQLite's built-in upper() changes ASCII letters alone, so this finds names with a lower-case
  // ASCII letter, while accented capitals pass through as they are. Names containing Í are left
  // out of the comparison.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Asignaturas WHERE nombre <> upper(nombre) AND nombre NOT LIKE '%Í%'"),
            0);
  EXPECT_EQ(t.scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"), "2026-2027");
  EXPECT_EQ(t.scalar_int("SELECT length(valor) FROM Parametros WHERE nombre = 'CCT_INSTITUCION'"), 10);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Parametros WHERE nombre LIKE 'FECHA_%' AND valor = ''"), 4);
  EXPECT_EQ(
      t.scalar_int("SELECT COUNT(*) FROM Usuarios WHERE username = 'admin' AND rol = 'Administrador' AND activo = 1"),
      1);
  const std::string hash = t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'admin'");
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "starts with". The same idiom is used for file names and messages below.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  // The hash is salted and differs in each setup, so it is verified with the password and not
  // compared with a fixed text.
  EXPECT_TRUE(verify_password(hash, testing::kAdminPassword));
}

TEST(Setup, CycleFollowsTheDateOfSetup) {
  struct Case {
    int y;
    unsigned m, d;
    const char* ciclo;
  };
  // The cycle turns on 1 August: 31 July 2027 still belongs to 2026-2027 and the next day opens
  // 2027-2028. From January to July the first year is the previous calendar year.
  for (const Case& c : {Case{2026, 12, 15, "2026-2027"}, Case{2027, 3, 1, "2026-2027"}, Case{2027, 7, 31, "2026-2027"},
                        Case{2027, 8, 1, "2027-2028"}}) {
    EXPECT_EQ(ciclo_escolar_de(year_month_day{year{c.y}, month{c.m}, day{c.d}}), c.ciclo) << c.y << "-" << c.m;
  }
}

TEST(Setup, DrawsAPasswordWhenNoneIsGivenAndNeverTouchesAnExistingFile) {
  const fs::path dir = testing::make_temp_dir();
  const fs::path db = dir / "database" / "tivoran.db";
  // Private to the account whatever the umask.
  const mode_t umask_before = ::umask(0);
  // With the umask cleared, nothing but the setup itself can take permissions away, so the 0600
  // and 0700 expected below must come from its own code. The database directory does not exist yet
  // and is made by this call.
  const auto admin = create_store(db, std::nullopt, year_month_day{year{2026}, month{9}, day{1}});
  ::umask(umask_before);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(dir / "database"), 0700u);
  {
    SQLite::Database check(db.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("PRAGMA user_version").getInt(), kStoreFormat);
  }
  EXPECT_TRUE(admin.password_generada);
  EXPECT_GE(admin.password.size(), 16u);
  {
    SQLite::Database check(db.string(), SQLite::OPEN_READONLY);
    // The drawn password is handed back just in this result, while the store holds its hash; the
    // two must belong together or the new administrator could not log in.
    EXPECT_TRUE(verify_password(check.execAndGet("SELECT password_hash FROM Usuarios").getString(), admin.password));
  }

  const std::string before = read_bytes(db);
  // A given password does not count as consent to overwrite: the call must throw, and the bytes
  // must stay the same.
  EXPECT_THROW(create_store(db, std::string("otra"), year_month_day{year{2026}, month{9}, day{1}}), SetupError);
  EXPECT_EQ(read_bytes(db), before);

  // Not even a file that is not a store is replaced.
  const fs::path other = dir / "otro.db";
  std::ofstream(other) << "notas del director";
  EXPECT_THROW(create_store(other, std::nullopt, year_month_day{year{2026}, month{9}, day{1}}), SetupError);
  EXPECT_EQ(read_bytes(other), "notas del director");
  // No temporary files are left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "database")) ++files;
  // One entry means the store alone, with no temporary file or journal beside it, even after the
  // refused second call.
  EXPECT_EQ(files, 1);
  fs::remove_all(dir);
}

TEST(Setup, RecoverAdminReactivatesOrCreatesAndChangesNothingElse) {
  TestStore t;
  t.exec("UPDATE Usuarios SET activo = 0, rol = 'Docente' WHERE username = 'admin'");
  // Ana is the control row: her role, active flag and hash must come through both recoveries
  // unchanged.
  t.exec(
      "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES ('Ana', 'Docente', 'ana', 'x', 1)");
  // The result tells whether an account was created: false here because admin exists and is
  // restored, true further down for the new name direccion.
  EXPECT_FALSE(recuperar_administrador(t.db_path(), "admin", "Nueva-Clave-1"));
  EXPECT_EQ(t.scalar_int("SELECT activo FROM Usuarios WHERE username = 'admin'"), 1);
  EXPECT_EQ(t.scalar_text("SELECT rol FROM Usuarios WHERE username = 'admin'"), "Administrador");
  EXPECT_TRUE(
      verify_password(t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'admin'"), "Nueva-Clave-1"));
  // Role, active flag and hash joined: Docente, 1 and x.
  EXPECT_EQ(t.scalar_text("SELECT rol || activo || password_hash FROM Usuarios WHERE username = 'ana'"), "Docente1x");

  EXPECT_TRUE(recuperar_administrador(t.db_path(), "direccion", "Otra-Clave-2"));
  EXPECT_EQ(t.scalar_int(
                "SELECT COUNT(*) FROM Usuarios WHERE username = 'direccion' AND rol = 'Administrador' AND activo = 1"),
            1);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);
}

TEST(StoreCheck, RefusesMissingForeignAndIncompleteFilesWithoutChangingThem) {
  const fs::path dir = testing::make_temp_dir();
  EXPECT_NE(check_store(dir / "no-existe.db"), std::nullopt);
  // The check must not bring the file into being, as opening it with SQLite's create flag would.
  EXPECT_FALSE(fs::exists(dir / "no-existe.db"));

  const fs::path text = dir / "texto.db";
  // SQLite does not read the file when it is opened, so a file that is no database is noticed at
  // the first query and not at the opening.
  std::ofstream(text) << std::string(4096, 'x');
  const auto problem = check_store(text);
  // ASSERT, because the next line dereferences the result and an empty optional must end the test
  // here.
  ASSERT_NE(problem, std::nullopt);
  EXPECT_NE(problem->find("no es una base de datos"), std::string::npos) << *problem;
  EXPECT_EQ(read_bytes(text), std::string(4096, 'x'));

  const fs::path partial = dir / "parcial.db";
  {
    // A valid database with one of the needed tables. Its user_version is 0, like that of a format
    // 1 store, yet the message must name a missing table.
    SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE Parametros (nombre TEXT)");
  }
  const std::string before = read_bytes(partial);
  const auto missing = check_store(partial);
  ASSERT_NE(missing, std::nullopt);
  EXPECT_NE(missing->find("Usuarios"), std::string::npos) << *missing;
  EXPECT_EQ(read_bytes(partial), before);
  fs::remove_all(dir);
}

TEST(StoreCheck, RefusesOlderAndNewerFormatsNamingBothAndTheUpgradeWithoutChangingThem) {
  TestStore t;
  const fs::path old_store = t.dir() / "v1" / "tivoran.db";
  make_format1_store(old_store);
  const fs::path new_store = t.db_path();
  // Changes the number alone; the tables stay as the current format has them, so the refusal has
  // to rest on the number.
  t.exec("PRAGMA user_version = " + std::to_string(kStoreFormat + 1));
  struct Case {
    fs::path db;
    int format;
  };
  // The first store carries 0 in its file but must be announced as format 1. Both messages must
  // give the store's format and the one the program expects.
  for (const Case& c : {Case{old_store, 1}, Case{new_store, kStoreFormat + 1}}) {
    const std::string before = read_bytes(c.db);
    const auto problem = check_store(c.db);
    ASSERT_NE(problem, std::nullopt) << c.format;
    EXPECT_NE(problem->find("formato " + std::to_string(c.format)), std::string::npos) << *problem;
    EXPECT_NE(problem->find("formato " + std::to_string(kStoreFormat)), std::string::npos) << *problem;
    EXPECT_NE(problem->find("tivoran-setup --upgrade"), std::string::npos) << *problem;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not two binary files.
    EXPECT_TRUE(read_bytes(c.db) == before) << c.db;
  }
}

TEST(StoreCheck, AStoreHeldByAnotherProgramIsInUse) {
  TestStore t;
  SQLite::Database other(t.db_path().string(), SQLite::OPEN_READWRITE);
  // EXCLUSIVE takes the lock at once instead of at the first write, and with a rollback journal it
  // shuts out readers too, so even a check that just reads is blocked.
  other.exec("BEGIN EXCLUSIVE");
  const auto problem = check_store(t.db_path(), std::chrono::milliseconds(20));
  ASSERT_NE(problem, std::nullopt);
  EXPECT_EQ(*problem, kStoreInUse);
  EXPECT_NE(problem->find("en uso por otro programa"), std::string::npos);
  other.exec("ROLLBACK");
  // Being in use is a passing state: once the lock is released the same store is accepted.
  EXPECT_EQ(check_store(t.db_path()), std::nullopt);
}

TEST(StoreUpgrade, BringsAFormat1StoreToTheNewStoreKeepingEveryRowAndACopy) {
  TestStore fresh;
  const fs::path dir = testing::make_temp_dir();
  const fs::path db = dir / "database" / "tivoran.db";
  make_format1_store(db);
  // Set to 0600 first, so that the mode checked after the upgrade shows that the permissions
  // survived it.
  fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
  const std::string rows = dump_rows(db);
  const std::string old_structure = structure(db);
  // If the old structure already equalled the new one, the comparison after the upgrade would
  // prove nothing.
  ASSERT_NE(old_structure, structure(fresh.db_path()));

  const StoreUpgrade done = upgrade_store(db);
  EXPECT_TRUE(done.actualizada());
  EXPECT_EQ(done.formato_anterior, 1);
  EXPECT_EQ(done.formato_nuevo, kStoreFormat);
  EXPECT_EQ(check_store(db), std::nullopt);
  EXPECT_EQ(dump_rows(db), rows);
  EXPECT_EQ(structure(db), structure(fresh.db_path()));
  EXPECT_EQ(mode_of(db), 0600u);
  {
    SQLite::Database check(db.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(
        check.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_calificaciones_ciclo_periodo'").getInt(),
        0);
  }
  // F2 is one of the fixture's folios and the CURP is new, so the clash is on the folio, which the
  // upgraded store must refuse to repeat.
  EXPECT_THROW(SQLite::Database(db.string(), SQLite::OPEN_READWRITE)
                   .exec("INSERT INTO Estudiantes (folio, curp, cct) VALUES ('F2', 'OTRA', 'X')"),
               SQLite::Exception);

  // The copy is the store as it was, private, named after its format.
  ASSERT_TRUE(done.respaldo);
  EXPECT_EQ(done.respaldo->parent_path(), db.parent_path());
  EXPECT_EQ(done.respaldo->filename().string().rfind("tivoran.db.respaldo-v1-", 0), 0u) << *done.respaldo;
  EXPECT_EQ(mode_of(*done.respaldo), 0600u);
  EXPECT_EQ(structure(*done.respaldo), old_structure);
  EXPECT_EQ(dump_rows(*done.respaldo), rows);

  // Nothing left to do: nothing touched, no second copy.
  const std::string upgraded = read_bytes(db);
  const auto files = files_in(db.parent_path());
  // The store and its copy, with no journal or temporary file left.
  EXPECT_EQ(files.size(), 2u);
  const StoreUpgrade again = upgrade_store(db);
  EXPECT_FALSE(again.actualizada());
  EXPECT_FALSE(again.respaldo);
  EXPECT_TRUE(read_bytes(db) == upgraded);
  EXPECT_EQ(files_in(db.parent_path()), files);
  fs::remove_all(dir);
}

// The store as format 2 had it (before the history of closed cycles).
TEST(StoreUpgrade, BringsAFormat2StoreToTheNewStoreKeepingEveryRow) {
  TestStore fresh;
  TestStore old;
  // Takes a current store back to format 2 by dropping the history table and lowering the number,
  // then adds a student whose row must survive.
  old.exec(
      "DROP TABLE HistorialCiclos; PRAGMA user_version = 2;"
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
      "VALUES ('F1', 'CURP1', 'Alumno', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
  // This works with HistorialCiclos dropped, so that table is not in the dumped list; its return,
  // empty, is checked separately at the end.
  const std::string rows = dump_rows(old.db_path());
  ASSERT_NE(check_store(old.db_path()), std::nullopt);

  const StoreUpgrade done = upgrade_store(old.db_path());
  EXPECT_EQ(done.formato_anterior, 2);
  EXPECT_EQ(done.formato_nuevo, kStoreFormat);
  ASSERT_TRUE(done.respaldo);
  EXPECT_EQ(done.respaldo->filename().string().rfind("tivoran.db.respaldo-v2-", 0), 0u) << *done.respaldo;
  EXPECT_EQ(check_store(old.db_path()), std::nullopt);
  EXPECT_EQ(structure(old.db_path()), structure(fresh.db_path()));
  EXPECT_EQ(dump_rows(old.db_path()), rows);
  EXPECT_EQ(old.scalar_int("SELECT COUNT(*) FROM HistorialCiclos"), 0);
}

TEST(StoreUpgrade, RefusesDuplicateFoliosAndNewerStoresLeavingThemAsTheyWere) {
  const fs::path dir = testing::make_temp_dir();
  const fs::path duplicated = dir / "duplicados" / "tivoran.db";
  // Ids follow the order of insertion from 1, so AAA111 falls on students 1, 3 and 6, BBB222 on 2
  // and 5, and CCC333 on 4. The last is not repeated and must stay out of the message.
  make_format1_store(duplicated, {"AAA111", "BBB222", "AAA111", "CCC333", "BBB222", "AAA111"});
  const fs::path newer = dir / "nueva" / "tivoran.db";
  make_format1_store(newer);
  // The temporary connection closes at the end of the statement, so nothing holds the store when
  // the upgrade is tried.
  SQLite::Database(newer.string(), SQLite::OPEN_READWRITE)
      .exec("PRAGMA user_version = " + std::to_string(kStoreFormat + 1));

  struct Case {
    fs::path db;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {duplicated, {"AAA111 (alumnos con ID 1, 3, 6)", "BBB222 (alumnos con ID 2, 5)", "no se modificó"}},
      {newer,
       {"formato " + std::to_string(kStoreFormat + 1), "formato " + std::to_string(kStoreFormat), "No se modificó"}},
  };
  for (const Case& c : cases) {
    const std::string before = read_bytes(c.db);
    // Caught by hand because the text of the error is checked too; ADD_FAILURE covers an upgrade
    // that goes through without throwing.
    try {
      upgrade_store(c.db);
      ADD_FAILURE() << c.db << " was upgraded";
    } catch (const SetupError& e) {
      const std::string message = e.what();
      for (const std::string& text : c.said) EXPECT_NE(message.find(text), std::string::npos) << message;
      EXPECT_EQ(message.find("CCC333"), std::string::npos) << message;
    }
    EXPECT_TRUE(read_bytes(c.db) == before) << c.db;
    // The refusal must come without leaving a copy: the directory still holds the store alone.
    EXPECT_EQ(files_in(c.db.parent_path()), std::vector<std::string>{"tivoran.db"});
  }
  fs::remove_all(dir);
}

// An upgrade killed at any stage leaves the store as it was or upgraded,
// and a copy under its final name only when the copy is whole; the next
// run removes a copy cut short.
TEST(StoreUpgrade, AKilledUpgradeLeavesNoPartialCopyUnderItsName) {
  const fs::path dir = testing::make_temp_dir();
  const fs::path db = dir / "database" / "tivoran.db";
  make_format1_store(db);
  {
    // Large enough for the copy to be cut half-way.
    SQLite::Database w(db.string(), SQLite::OPEN_READWRITE);
    // Adds 3000 log rows with a detail of 200 digits each, about 600,000 bytes in that column
    // alone.
    w.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO LogActividad (id_usuario, accion, detalle) SELECT 1, 'LOGIN', printf('%0200d', i) FROM n");
  }
  // Kept outside the database directory, so it does not appear in the listings, and used to put
  // the store back after each round.
  const fs::path original = dir / "original.db";
  fs::copy_file(db, original);
  const std::string rows = dump_rows(db);
  using E = StoreUpgradeStep;
  for (const E::Etapa etapa : {E::copiando, E::copiada, E::nombrada, E::antes_de_confirmar}) {
    SCOPED_TRACE(static_cast<int>(etapa));
    // The callback receives each stage the upgrade reports and ends the run at the one under test.
    // Requiring killed_where_asked tells that apart from a run that finished or failed on its own.
    ASSERT_EQ(testing::run_until_killed([&] {
                upgrade_store(db, {[&](E::Etapa e) {
                                if (e == etapa) testing::kill_here();
                              }});
              }),
              testing::CrashOutcome::killed_where_asked);
    // Does the tidying a next run would do, so the listing below shows what remains after it.
    limpiar_temporales(db);
    // Killed before its commit, the store is as it was (its journal undoes the steps).
    EXPECT_EQ(SQLite::Database(db.string()).execAndGet("PRAGMA user_version").getInt(), 0);
    EXPECT_EQ(dump_rows(db), rows);
    std::vector<std::string> names = files_in(db.parent_path());
    // Leaves just the copies in the list. The journal is there after some kills and not after
    // others; erasing an absent name does nothing.
    std::erase(names, "tivoran.db");
    std::erase(names, "tivoran.db-journal");
    // The copy gets its final name at the stage nombrada. Killed earlier, it existed at most under
    // a temporary name, which the cleaning has removed.
    if (etapa == E::copiando || etapa == E::copiada) {
      EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
    } else {
      ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
      EXPECT_EQ(names[0].rfind("tivoran.db.respaldo-v1-", 0), 0u) << names[0];
      // A copy under its final name must be complete even though the upgrade itself did not
      // commit.
      EXPECT_EQ(dump_rows(db.parent_path() / names[0]), rows);
      fs::remove(db.parent_path() / names[0]);
    }
    // The journal has to go before the original is put back, since SQLite could otherwise replay
    // it over the restored file. Removing a file that is not there is no error.
    fs::remove(db.string() + "-journal");
    fs::copy_file(original, db, fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(upgrade_store(db).actualizada());
  EXPECT_EQ(dump_rows(db), rows);
  fs::remove_all(dir);
}

TEST(StorePrivacy, StartUpClosesAStoreOtherAccountsCouldRead) {
  TestStore t;
  const fs::path journal = t.db_path().string() + "-journal";
  // An empty journal has nothing to roll back, so the store stays valid while its permissions can
  // still be tested.
  std::ofstream(journal).close();
  fs::permissions(t.db_path(), fs::perms(0644));
  fs::permissions(journal, fs::perms(0644));
  fs::permissions(t.dir() / "database", fs::perms(0755));

  const auto said = make_store_private(t.db_path());
  // One line each for the store, its journal and the directory, the three things opened up above.
  EXPECT_EQ(said.size(), 3u);
  for (const auto& line : said) EXPECT_EQ(line.rfind("Se restringieron los permisos de ", 0), 0u) << line;
  EXPECT_EQ(mode_of(t.db_path()), 0600u);
  EXPECT_EQ(mode_of(journal), 0600u);
  EXPECT_EQ(mode_of(t.dir() / "database"), 0700u);
  // A private store is left alone, silently.
  EXPECT_TRUE(make_store_private(t.db_path()).empty());
  EXPECT_EQ(check_store(t.db_path()), std::nullopt);
}

TEST(Setup, RemovesOnlyTheLeftoversOfAnInterruptedSetup) {
  const fs::path dir = testing::make_temp_dir();
  struct Case {
    const char* name;
    bool leftover;
  };
  // A leftover is the store's name, .tmp-, digits, and then nothing or an SQLite suffix such as
  // -journal or -wal. The other rows each miss one part: no digits, a letter among them, an
  // unknown suffix, another store, or no .tmp- at all, as in the store and its copies.
  const Case cases[] = {
      {"tivoran.db.tmp-3141592653", true},
      {"tivoran.db.tmp-3141592653-journal", true},
      {"tivoran.db.tmp-7-wal", true},
      {"tivoran.db.tmp-", false},
      {"tivoran.db.tmp-12a", false},
      {"tivoran.db.tmp-12-notas", false},
      {"otro.db.tmp-12", false},
      {"tivoran.db", false},
      {"tivoran.db.respaldo-v1-20260901-080000", false},
  };
  for (const Case& c : cases) std::ofstream(dir / c.name) << "x";
  fs::create_directory(dir / "tivoran.db.tmp-99");  // not a file: stays

  std::vector<fs::path> expected;
  for (const Case& c : cases)
    if (c.leftover) expected.push_back(dir / c.name);
  // The result is compared as a whole, so the cleaning must return its paths sorted.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(limpiar_temporales(dir / "tivoran.db"), expected);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.leftover) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / "tivoran.db.tmp-99"));
  fs::remove_all(dir);
}

TEST(StoreAccess, NeverCreatesAMissingDatabase) {
  const fs::path dir = testing::make_temp_dir();
  // Building the object on a missing file must not throw; the error belongs to the first
  // operation, which opens the store.
  ControlEscolar ce{Store(dir / "falta.db")};
  EXPECT_THROW(ce.obtener_ciclo_escolar_actual(), bd::Error);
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
  usuarios.actualizar_usuario(1);                          // nothing to change
  // Both modules are still alive here, so a count of 0 means they keep no connection between
  // calls, including after the calls that return early.
  EXPECT_EQ(testing::open_handles(t.db_path()), 0);

  // Also when the write fails half-way.
  t.exec("CREATE TRIGGER no_log BEFORE INSERT ON LogActividad BEGIN SELECT RAISE(ABORT, 'bitácora llena'); END");
  // The trigger makes the log entry fail, and the failure must come back as text containing
  // "Error", not as an exception.
  EXPECT_NE(ce.actualizar_parametros({{"DIRECTOR_NOMBRE", "Otro"}}, 1).find("Error"), std::string::npos);
  EXPECT_EQ(testing::open_handles(t.db_path()), 0);
}

TEST(StoreAccess, TextBoundIdsAndPeriodsMatchStoredIntegers) {
  TestStore t;
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, cct, estatus, ciclo_escolar) "
      "VALUES ('ABCDEFGHIJ', 'GOMA100101HDFRRN09', 'Ana', '00DES0000Z', 'Inscrito', '2026-2027')");
  SQLite::Database db = t.store().abrir();
  SQLite::Statement insert(db, "INSERT INTO Calificaciones VALUES (?, ?, ?, ?, ?)");
  // Bound as text on purpose: the integer columns turn "1" and "2" into integers on storing, and
  // the real column turns 8 into 8.0.
  insert.bind(1, "1");
  insert.bind(2, "4");
  insert.bind(3, "2");
  insert.bind(4, 8);
  insert.bind(5, "2026-2027");
  insert.exec();
  EXPECT_EQ(
      t.scalar_text("SELECT typeof(periodo) || typeof(id_estudiante) || typeof(calificacion) FROM Calificaciones"),
      "integerintegerreal");

  // Against an integer column SQLite converts the bound text before comparing. Without that, the
  // text '1' and the integer 1 would not match and no row would come back.
  SQLite::Statement by_text(db,
                            "SELECT calificacion FROM Calificaciones c JOIN Estudiantes e USING (id_estudiante) "
                            "WHERE e.id_estudiante = ? AND c.periodo = ?");
  by_text.bind(1, "1");
  by_text.bind(2, "2");
  ASSERT_TRUE(by_text.executeStep());
  EXPECT_DOUBLE_EQ(by_text.getColumn(0).getDouble(), 8.0);

  // Saving the same student, subject, period and cycle again replaces the grade.
  db.exec("INSERT OR REPLACE INTO Calificaciones VALUES (1, 4, 2, 9.5, '2026-2027')");
  // Still one row: the replacement took the place of the 8 and did not add a second grade.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Calificaciones"), 1);
  EXPECT_EQ(t.scalar_text("SELECT calificacion FROM Calificaciones"), "9.5");
}

}  // namespace
}  // namespace tivoran
