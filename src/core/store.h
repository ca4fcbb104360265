#pragma once
// Access to the SQLite store: a Store knows the database file and opens one
// connection per operation; the connection closes when the operation's
// Database object goes out of scope, on every path.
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

// How long an operation waits for a store that another connection holds.
inline constexpr std::chrono::milliseconds kStoreBusyWait{3000};

// What the user reads when another program holds the store.
inline constexpr const char* kStoreInUse =
    "La base de datos está en uso por otro programa (otra ventana de Tivoran, un respaldo o un editor "
    "de bases de datos). Cierre ese programa y vuelva a intentarlo.";

class Store {
 public:
  explicit Store(std::filesystem::path db_path);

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

  const std::filesystem::path& ruta() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The nine tables the program needs.
extern const char* const kTablasRequeridas[9];

// The format of the store on the connection (user_version, 0 read as 1).
int store_format(SQLite::Database& db);

// Whether a store error means another connection holds the store.
bool store_busy(const SQLite::Exception& e);

// Checks, without modifying anything, that the file exists, is an SQLite
// database of this program's format and holds the nine tables. Answers a
// Spanish explanation when it cannot be used, nothing when it can.
std::optional<std::string> check_store(const std::filesystem::path& db_path,
                                       std::chrono::milliseconds espera = kStoreBusyWait);

// Makes the store private to the account that runs the program: a database
// file (or its -journal, -wal, -shm) that others may read becomes 0600 and
// its folder 0700. Answers one Spanish line per change or failed change;
// nothing when the store was already private or does not exist.
std::vector<std::string> make_store_private(const std::filesystem::path& db_path);

// Appends an activity-log entry on the caller's connection, inside the
// caller's transaction, so the change and its entry are stored together.
void registrar_actividad(SQLite::Database& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle);

}  // namespace tivoran
