#pragma once
// Access to the SQLite store: a Store knows the database file and opens one
// connection per operation; the connection closes when the operation's
// Database object goes out of scope, on every path.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tivoran {

// Transaction guard: rolls back in its destructor unless commit() was called.
using Transaccion = SQLite::Transaction;

class Store {
 public:
  explicit Store(std::filesystem::path db_path);

  // The store of this installation: "database/tivoran.db" under the resource base.
  static Store por_defecto();

  // Opens a read-write connection. Never creates the file: a missing
  // database is an error, not a new empty store.
  SQLite::Database abrir() const;

  const std::filesystem::path& ruta() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The nine tables the program needs.
extern const char* const kTablasRequeridas[9];

// Checks, without modifying anything, that the file exists, is an SQLite
// database and holds the nine tables. Answers a Spanish explanation when it
// cannot be used, nothing when it can.
std::optional<std::string> verificar_almacen(const std::filesystem::path& db_path);

// Appends an activity-log entry on the caller's connection, inside the
// caller's transaction, so the change and its entry are stored together.
void registrar_actividad(SQLite::Database& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle);

}  // namespace tivoran
