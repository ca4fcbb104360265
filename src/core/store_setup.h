#pragma once
// Preparing a new store (schema, curriculum, parameters, first administrator),
// bringing an older store to the current format, and recovering an
// administrator's access. Used by tivoran-setup and by tests; the installed
// application creates a store only at its first start, when it has none.
#include "core/dates.h"
#include "core/store.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivoran {

inline constexpr const char* kAdminUsername = "admin";

struct PrimerAdministrador {
  std::string username;
  std::string password;
  bool password_generada = false;  // drawn at random: must be shown once
};

struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates the store at db_path, in the current format. The file appears
// complete or not at all, and an existing file is never touched: that raises
// SetupError. The file is private to the account (0600) and so is its folder
// (0700), whatever the umask. Without a password a strong one is drawn.
PrimerAdministrador create_store(const std::filesystem::path& db_path, const std::optional<std::string>& admin_password,
                                 const Fecha& hoy);

// Prepares the store on an empty PostgreSQL database, as create_store does
// for a file: schema, format, curriculum, parameters and the first
// administrator, all in one transaction. A database that holds any of the
// program's tables already raises SetupError and is not touched.
PrimerAdministrador create_server_store(const std::string& conexion,
                                        const std::optional<std::string>& admin_password, const Fecha& hoy);

// Raises SetupError when the server's database already holds the
// program's tables: a school is only ever set up or moved into an empty one.
void exigir_servidor_vacio(bd::Conexion& db);

// The tables whose rows carry an id the store assigns.
struct TablaConId {
  const char* tabla;
  const char* columna;
};
extern const TablaConId kTablasConId[6];

// After rows were written with their ids (the curriculum, a copied school),
// a server's counters move past the largest id of each table; a file needs
// nothing.
void ajustar_contadores(bd::Conexion& db);

// Creates the administrator `username`, or makes that account an active
// administrator again, with the given password. Nothing else changes.
// Answers whether the account was created (true) or reactivated (false).
bool recuperar_administrador(const std::filesystem::path& db_path, const std::string& username,
                             const std::string& password);
// The same on either engine; on a server, in one transaction that takes its
// turn with the other desks' writes.
bool recuperar_administrador(const Store& store, const std::string& username, const std::string& password);

// What an upgrade did.
struct StoreUpgrade {
  int formato_anterior = kStoreFormat;
  int formato_nuevo = kStoreFormat;
  std::optional<std::filesystem::path> respaldo;  // the file as it was, kept beside it
  // Tables, columns or indexes a new store has were added or made equal
  // (a store from the first schema alone, or upgraded by an older version).
  bool esquema_completado = false;
  bool actualizada() const { return formato_nuevo != formato_anterior || esquema_completado; }
  // What was done, after "actualizada": "del formato 2 al 3", or "y sigue
  // en el formato 3 (se le agregaron …)".
  std::string descripcion() const;
};

// Brings a store of an older format to kStoreFormat: every step in one
// transaction, after keeping a consistent copy of the file beside it
// ("tivoran.db.respaldo-v1-20260115-093000", 0600). A current store is left
// untouched. A newer store, one whose data a step cannot take, or one held by
// another program raises SetupError and is not changed.
// Told at each step of an upgrade: a test may end the process there.
struct StoreUpgradeStep {
  enum Etapa { copiando, copiada, nombrada, antes_de_confirmar };
  std::function<void(Etapa)> aviso;
  explicit operator bool() const { return static_cast<bool>(aviso); }
  void operator()(Etapa p) const { aviso(p); }
};
StoreUpgrade upgrade_store(const std::filesystem::path& db_path, const StoreUpgradeStep& paso = {});
// The same for either engine. A server's store is brought forward in one
// transaction, with no copy (PostgreSQL undoes every step of a failed
// one), under a lock the server holds: desks that start a newer program
// together upgrade it once. Its message names the server, never a password.
StoreUpgrade upgrade_store(const Store& store, const StoreUpgradeStep& paso = {});
// Whether a store of this format lacks a table, column or index a new one
// has (upgraded by a version whose steps left it out): upgrade_store gives
// it. False when the store cannot be read (the start's check says why).
bool le_falta_algo_del_esquema(const Store& store);

// The first object of the store that the program itself never creates
// (a trigger or view, which it never makes; a table or index not of this
// format nor an earlier one), described in Spanish as "el disparador «x»";
// none when the store holds only the program's own.
std::optional<std::string> objeto_ajeno(SQLite::Database& db);

// Removes what an interrupted tivoran-setup left beside the store: files
// named like it followed by ".tmp-" and digits, with their journals. Answers
// the removed paths.
std::vector<std::filesystem::path> limpiar_temporales(const std::filesystem::path& db_path);

}  // namespace tivoran
