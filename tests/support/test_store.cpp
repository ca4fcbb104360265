/*
 * Gives each test a store of its own on either engine by preparing one template per process and
 * copying it. With files, the template database is copied into the test's temporary folder; on a
 * server, a fresh schema is built and filled from the template schema. The templates are
 * function-local statics, so only the engine in use pays for its setup. The remaining code
 * arranges faults, locks and images, mostly branching on the engine so that a test reads the same
 * on both.
 */
#include "support/test_store.h"

#include "core/imagenes.h"
#include "core/store_setup.h"

#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tivoran {
extern const char* const kSchemaPostgresqlSql;
}

namespace tivoran::testing {

namespace fs = std::filesystem;

// mkdtemp overwrites the X's inside the string's own buffer, so `pattern` names the created folder
// afterwards. Removing the folder is up to the caller.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tivoran-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

std::string base_servidor() {
  const char* base = std::getenv("TIVORAN_PRUEBAS_SERVIDOR");
  return base ? base : "";
}

// The option sets the schema search path for the whole connection, so unqualified table names
// resolve inside `esquema`. The leading space separates it from the settings before it.
std::string conexion_en(const std::string& esquema) {
  return base_servidor() + " options='-csearch_path=" + esquema + "'";
}

// The server's counterpart of the template file: a schema prepared by the
// setup, whose rows each test copies into a schema of its own.
class PlantillaServidor {
 public:
  PlantillaServidor() : esquema_("tivoran_plantilla_" + std::to_string(::getpid())), dueno_(::getpid()) {
    using namespace std::chrono;
    bd::Conexion db = Store::servidor(base_servidor()).conectar();
    // Process ids are reused, so a schema of the same name may remain from an earlier run that
    // ended abruptly.
    db.exec("DROP SCHEMA IF EXISTS " + esquema_ + " CASCADE; CREATE SCHEMA " + esquema_);
    create_server_store(conexion_en(esquema_), std::string(kAdminPassword),
                        year_month_day{year{2026}, month{12}, day{15}});
  }
  ~PlantillaServidor() {
    // A forked child inherits this static object and may run its destructor on exit; only the
    // process that made the schema may drop it.
    if (::getpid() != dueno_) return;
    try {
      Store::servidor(base_servidor()).conectar().exec("DROP SCHEMA IF EXISTS " + esquema_ + " CASCADE");
    } catch (const std::exception&) {
      // The throwaway server goes with the test run.
    }
  }
  const std::string& esquema() const { return esquema_; }

 private:
  std::string esquema_;
  pid_t dueno_;
};

const PlantillaServidor& plantilla_servidor() {
  static const PlantillaServidor plantilla;
  return plantilla;
}

// One store made by the setup for the whole test process, copied by each
// TestStore, and removed when the process ends (not by a forked child that
// exits: the parent still uses it).
class Plantilla {
 public:
  Plantilla() : dir_(make_temp_dir()), dueno_(::getpid()) {
    using namespace std::chrono;
    create_store(db(), std::string(kAdminPassword), year_month_day{year{2026}, month{12}, day{15}});
  }
  ~Plantilla() {
    if (::getpid() != dueno_) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path db() const { return dir_ / "template.db"; }

 private:
  fs::path dir_;
  pid_t dueno_;
};

fs::path template_store() {
  static const Plantilla plantilla;
  return plantilla.db();
}

}  // namespace

bool pruebas_en_servidor() {
  const char* motor = std::getenv("TIVORAN_PRUEBAS_MOTOR");
  return motor && std::string(motor) == "servidor";
}

namespace {

// Writes `esquema` only on a server. The destructor of TestStore later takes an empty name to mean
// there is no schema to drop.
Store store_de_prueba(const fs::path& dir, std::string& esquema) {
  if (!pruebas_en_servidor()) return Store(dir / "database" / "tivoran.db");
  static int siguiente = 0;
  // The counter separates stores within a process and the pid separates processes: the second
  // store of process 4321 gets tivoran_prueba_4321_2.
  esquema = "tivoran_prueba_" + std::to_string(::getpid()) + "_" + std::to_string(++siguiente);
  const std::string& plantilla = plantilla_servidor().esquema();
  Store store = Store::servidor(conexion_en(esquema), dir / "database" / "tivoran.db");
  bd::Conexion db = Store::servidor(base_servidor()).conectar();
  db.exec("DROP SCHEMA IF EXISTS " + esquema + " CASCADE; CREATE SCHEMA " + esquema);
  // This connection was opened without a schema option, so the path is set here; otherwise the
  // unqualified CREATE and INSERT statements below would miss the new schema. The template's
  // tables are reached by qualified name.
  db.exec("SET search_path = " + esquema);
  bd::Transaccion tx(db);
  db.exec(kSchemaPostgresqlSql);
  db.exec("INSERT INTO FormatoAlmacen SELECT * FROM " + plantilla + ".FormatoAlmacen");
  for (const char* tabla : kTablasRequeridas) {
    // SELECT * pairs columns by position, so both schemas need the same column order.
    db.exec(std::string("INSERT INTO ") + tabla + " SELECT * FROM " + plantilla + "." + tabla);
  }
  // Inserting rows whose ids are already filled in does not advance a PostgreSQL sequence, so this
  // follows the copy.
  ajustar_contadores(db);
  tx.commit();
  return store;
}

}  // namespace

// Relies on the declaration order in the class: `dir_` and `esquema_` must be constructed before
// `store_`, whose initializer reads the first and writes the second.
TestStore::TestStore() : dir_(make_temp_dir()), store_(store_de_prueba(dir_, esquema_)) {
  fs::create_directories(dir_ / "database");
  // copy_file does not create parent folders, so the directory above has to exist first.
  if (!en_servidor()) fs::copy_file(template_store(), store_.ruta());
  // Documents read the test's images, as the program reads its store's.
  usar_imagenes_de(store_);
}

TestStore::~TestStore() {
  // Replaces the image source set by the constructor before this store's folder and schema
  // disappear.
  usar_imagenes_de(Store(fs::path()));
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (esquema_.empty()) return;
  try {
    Store::servidor(base_servidor()).conectar().exec("DROP SCHEMA IF EXISTS " + esquema_ + " CASCADE");
  } catch (const std::exception&) {
    // The throwaway server goes with the test run.
  }
}

void TestStore::exec(const std::string& sql) const {
  bd::Conexion db = store_.conectar();
  db.exec(sql);
}

std::int64_t TestStore::scalar_int(const std::string& sql) const { return store_.conectar().entero(sql); }

std::string TestStore::scalar_text(const std::string& sql) const {
  return store_.conectar().texto(sql).value_or("");
}

std::string TestStore::joined(const std::string& sql, const std::string& separador) const {
  bd::Conexion db = store_.conectar();
  bd::Sentencia query(db, sql);
  std::string texto;
  // The separator goes before each row but the first; a query without rows gives an empty string.
  for (bool primera = true; query.step(); primera = false) texto += (primera ? "" : separador) + query.column(0).text();
  return texto;
}

// All three arguments are pasted into the SQL as they stand, so `mensaje` must hold no single
// quotes, nor percent signs, which RAISE EXCEPTION reads as placeholders.
void TestStore::fallar_al_insertar(const std::string& tabla, const std::string& mensaje,
                                   const std::string& condicion) const {
  static int siguiente = 0;
  const std::string nombre = "falla_" + std::to_string(++siguiente);
  fallas_.emplace_back(nombre, tabla);
  if (!en_servidor()) {
    exec("CREATE TRIGGER " + nombre + " BEFORE INSERT ON " + tabla +
         (condicion.empty() ? "" : " WHEN " + condicion) + " BEGIN SELECT RAISE(ABORT, '" + mensaje + "'); END");
    return;
  }
  // PostgreSQL triggers need a function. Without a condition the test becomes IF true and every
  // insert fails; otherwise RETURN NEW lets the rows that do not match go in.
  exec("CREATE FUNCTION " + nombre + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " +
       (condicion.empty() ? "true" : condicion) + " THEN RAISE EXCEPTION '" + mensaje +
       "'; END IF; RETURN NEW; END $$; CREATE TRIGGER " + nombre + " BEFORE INSERT ON " + tabla +
       " FOR EACH ROW EXECUTE FUNCTION " + nombre + "()");
}

void TestStore::quitar_store() const {
  if (!en_servidor()) {
    fs::rename(db_path(), db_path().string() + ".fuera");
    return;
  }
  // A search path naming a schema that does not exist is no connection error: clients still
  // connect and then find no tables, unlike the file case, where opening itself is what fails.
  Store::servidor(base_servidor()).conectar().exec("ALTER SCHEMA " + esquema_ + " RENAME TO " + esquema_ + "_fuera");
}

void TestStore::devolver_store() const {
  if (!en_servidor()) {
    fs::rename(db_path().string() + ".fuera", db_path());
    return;
  }
  Store::servidor(base_servidor()).conectar().exec("ALTER SCHEMA " + esquema_ + "_fuera RENAME TO " + esquema_);
}

// The lock belongs to the transaction left open on the returned connection, so it lasts until that
// connection closes or ends the transaction.
bd::Conexion TestStore::ocupar() const {
  bd::Conexion otro = store_.conectar();
  if (!en_servidor()) {
    otro.exec("BEGIN EXCLUSIVE");
    return otro;
  }
  otro.exec("BEGIN");
  std::string tablas;
  for (const char* tabla : kTablasRequeridas) tablas += (tablas.empty() ? "" : ", ") + std::string(tabla);
  // ACCESS EXCLUSIVE conflicts even with plain SELECTs; weaker modes would let readers through.
  otro.exec("LOCK TABLE " + tablas + " IN ACCESS EXCLUSIVE MODE");
  return otro;
}

void TestStore::quitar_fallas() const {
  for (const auto& [nombre, tabla] : fallas_) {
    // The trigger goes first because PostgreSQL refuses to drop a function that a trigger still
    // depends on.
    exec(en_servidor() ? "DROP TRIGGER " + nombre + " ON " + tabla + "; DROP FUNCTION " + nombre + "()"
                       : "DROP TRIGGER " + nombre);
  }
  fallas_.clear();
}

// Compares the link targets under /proc/self/fd with the resolved path. Linux appends a marker to
// the target of a deleted file, so descriptors on such a file are not counted.
int open_handles(const fs::path& file) {
  int count = 0;
  const fs::path target = fs::weakly_canonical(file);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const fs::path points_to = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec && points_to == target) ++count;
  }
  return count;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

// Keeps a missing image (nullopt) apart from an empty one (an empty string). With files, a
// relative `ruta` depends on the current working directory.
std::optional<std::string> TestStore::imagen(const std::string& ruta) const {
  if (!en_servidor()) {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec)) return std::nullopt;
    std::ifstream in(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bd::Conexion db = store_.conectar();
  bd::Sentencia leer(db, "SELECT datos FROM Imagenes WHERE ruta = ?");
  leer.bind(1, ruta);
  if (!leer.step()) return std::nullopt;
  return leer.column(0).blob();
}

std::size_t TestStore::imagenes_en(const std::string& carpeta) const {
  if (en_servidor()) {
    bd::Conexion db = store_.conectar();
    bd::Sentencia contar(db, "SELECT COUNT(*) FROM Imagenes WHERE ruta LIKE ?");
    contar.bind(1, carpeta + "/%");
    contar.step();
    return static_cast<std::size_t>(contar.column(0).int64());
  }
  std::error_code ec;
  std::size_t n = 0;
  // A folder that does not exist sets `ec` and counts as 0.
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) ++n;
  return n;
}

void TestStore::poner_imagen(const std::string& ruta, const std::string& bytes) const {
  bd::Conexion db = store_.conectar();
  guardar_imagen(db, ruta, bytes);
}

// Removing an image that is not there does nothing on either engine: fs::remove just returns false
// and the DELETE matches no row.
void TestStore::quitar_imagen(const std::string& ruta) const {
  if (!en_servidor()) {
    fs::remove(ruta);
    return;
  }
  bd::Conexion db = store_.conectar();
  bd::Sentencia quitar(db, "DELETE FROM Imagenes WHERE ruta = ?");
  quitar.bind(1, ruta);
  quitar.exec();
}

}  // namespace tivoran::testing
