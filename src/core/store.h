#pragma once
// Access to the SQLite store: a Store knows the database file and opens one
// connection per operation; the connection closes when the operation's
// Database object goes out of scope, on every path.
#include "core/base_datos.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tivoran {

// Transaction guard: rolls back in its destructor unless commit() was called.
using Transaccion = SQLite::Transaction;

// The store format this program reads and writes, kept in PRAGMA
// user_version. Stores made before the stamp carry 0 and are format 1.
// Raising it needs a new step in the upgrade list of store_setup.cpp.
inline constexpr int kStoreFormat = 3;


// What the user reads when another program holds the store.
inline constexpr const char* kStoreInUse =
    "La base de datos está en uso por otro programa (otra ventana de Tivoran, un respaldo o un editor "
    "de bases de datos). Cierre ese programa y vuelva a intentarlo.";

// The same for a store error: on a server, with the desk that holds the
// school and what it is doing, when that is known.
std::string en_uso(const bd::Error& e);

class Store {
 public:
  explicit Store(std::filesystem::path db_path);
  // The school's store on a PostgreSQL server: a libpq connection string or
  // URL, without a password (that stays in libpq's password file).
  // `carpeta_local` is where this desk keeps its own files for that school
  // (its backups go beside it, as they would beside a file store).
  static Store servidor(std::string conexion, std::filesystem::path carpeta_local = {});

  // The store of this installation: "database/tivoran.db" in the data
  // folder, which enter_data_folder() made the working directory.
  static Store por_defecto();

  // Opens a read-write connection. Never creates the file: a missing
  // database is an error, not a new empty store.
  SQLite::Database abrir() const;

  // Opens a connection for long reads by one thread alone: without SQLite's
  // per-call locking, which long scans feel, and reading the file mapped in
  // memory. Never share it across threads.
  SQLite::Database abrir_lectura() const;

  // A connection through the one interface both engines share.
  bd::Conexion conectar() const;
  // For long reads by one thread alone (see abrir_lectura).
  bd::Conexion conectar_lectura() const;

  bd::Motor motor() const { return servidor_ ? bd::Motor::servidor : bd::Motor::archivo; }
  // The file of a file store. On a server, where the store file would be
  // (this desk's backups go beside it); never opened.
  const std::filesystem::path& ruta() const { return path_; }
  // The connection string of a server store; empty for a file.
  const std::string& conexion() const { return conexion_; }

 private:
  std::filesystem::path path_;
  std::string conexion_;
  bool servidor_ = false;
};

// The nine tables the program needs.
extern const char* const kTablasRequeridas[9];

// The format of the store on the connection (user_version, 0 read as 1).
int store_format(SQLite::Database& db);
// The same on either engine (a server keeps it in FormatoAlmacen).
int store_format(bd::Conexion& db);

// Whether a store error means another connection holds the store.
bool store_busy(const SQLite::Exception& e);

// Checks, without modifying anything, that the file exists, is an SQLite
// database of this program's format and holds the nine tables. Answers a
// Spanish explanation when it cannot be used, nothing when it can.
std::optional<std::string> check_store(const std::filesystem::path& db_path,
                                       std::chrono::milliseconds espera = kStoreBusyWait);

// The same for either engine: on a server, that it answers, holds this
// program's tables and is of its format.
std::optional<std::string> check_store(const Store& store, std::chrono::milliseconds espera = kStoreBusyWait);

// Which store a program works on, as the window and its messages name it:
// "este equipo (database/tivoran.db)" or "servidor servidor-escuela, base de datos tivoran".
std::string descripcion_store(const Store& store);

// Makes the store private to the account that runs the program: a database
// file (or its -journal, -wal, -shm) that others may read becomes 0600 and
// its folder 0700. Answers one Spanish line per change or failed change;
// nothing when the store was already private or does not exist.
std::vector<std::string> make_store_private(const std::filesystem::path& db_path);

// What an acting user who is not an active "Administrador" is told by the
// operations reserved to that role (accounts, configuration, backups and
// restores, the new school year). With several desks the window's buttons
// are no boundary: the operations check it themselves.
inline constexpr const char* kSoloAdministrador =
    "Solo un usuario activo con el rol Administrador puede hacer esta operación; no se modificó nada.";

// kSoloAdministrador when `id_usuario` names no active administrator;
// nothing when it does, or when no user acts (the setup program).
std::optional<std::string> rechazo_si_no_es_administrador(bd::Conexion& db, std::optional<std::int64_t> id_usuario);

// A number the new school year and a restore raise, with the process that
// raised it. A desk that sees it raised by another while a session is open
// works on data that are no longer the ones it loaded (another cycle, a
// restored school), and starts again from the login window.
struct GeneracionDatos {
  std::int64_t numero = 0;
  std::string proceso;  // this_process_token() of the desk that raised it
  bool operator==(const GeneracionDatos&) const = default;
};
GeneracionDatos generacion_de_datos(bd::Conexion& db);
// Sets it to one more than `desde`, in the caller's transaction.
void avanzar_generacion_de_datos(bd::Conexion& db, std::int64_t desde);
// Drawn once per process.
const std::string& this_process_token();

// Appends an activity-log entry on the caller's connection, inside the
// caller's transaction, so the change and its entry are stored together.
void registrar_actividad(SQLite::Database& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle);
void registrar_actividad(bd::Conexion& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle);

}  // namespace tivoran
