#include "core/store_setup.h"

#include "core/passwords.h"
#include "core/store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <random>
#include <system_error>

namespace tivoran {

extern const char* const kSchemaSql;
extern const char* const kSeedSql;

namespace fs = std::filesystem;

namespace {

void insertar_administrador(SQLite::Database& db, const std::string& nombre, const std::string& username,
                            const std::string& password) {
  SQLite::Statement insert(db,
                           "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) "
                           "VALUES (?, 'Administrador', ?, ?, 1)");
  insert.bind(1, nombre);
  insert.bind(2, username);
  insert.bind(3, hash_password(password));
  insert.exec();
}

fs::path ruta_temporal(const fs::path& db_path) {
  std::random_device rd;
  return db_path.parent_path() / (db_path.filename().string() + ".tmp-" + std::to_string(rd()));
}

}  // namespace

PrimerAdministrador crear_almacen(const fs::path& db_path, const std::optional<std::string>& admin_password,
                                  const Fecha& hoy) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(db_path, ec))) {
    throw SetupError("La base de datos ya existe en " + db_path.string() + "; no se modificó.");
  }
  if (admin_password && admin_password->empty()) {
    throw SetupError("La contraseña del administrador no puede estar vacía.");
  }
  if (!db_path.parent_path().empty()) {
    fs::create_directories(db_path.parent_path(), ec);
    if (ec) throw SetupError("No se pudo crear la carpeta " + db_path.parent_path().string() + ": " + ec.message());
  }

  PrimerAdministrador admin{kAdminUsername, admin_password.value_or(generate_password()), !admin_password};
  const fs::path tmp = ruta_temporal(db_path);
  try {
    {
      SQLite::Database db(tmp.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      SQLite::Transaction tx(db);
      db.exec(kSchemaSql);
      db.exec(kSeedSql);
      SQLite::Statement ciclo(db, "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', ?)");
      ciclo.bind(1, ciclo_escolar_de(hoy));
      ciclo.exec();
      insertar_administrador(db, "Administrador del Sistema", admin.username, admin.password);
      tx.commit();
    }
    // A hard link never replaces an existing file, so a store that appeared
    // meanwhile is left alone too.
    fs::create_hard_link(tmp, db_path);
  } catch (const fs::filesystem_error& e) {
    fs::remove(tmp, ec);
    if (e.code() == std::errc::file_exists) {
      throw SetupError("La base de datos ya existe en " + db_path.string() + "; no se modificó.");
    }
    throw SetupError("No se pudo crear la base de datos: " + std::string(e.what()));
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    throw SetupError("No se pudo crear la base de datos: " + std::string(e.what()));
  }
  fs::remove(tmp, ec);
  return admin;
}

bool recuperar_administrador(const fs::path& db_path, const std::string& username, const std::string& password) {
  if (username.empty() || password.empty()) {
    throw SetupError("El usuario y la contraseña no pueden estar vacíos.");
  }
  if (auto problema = verificar_almacen(db_path)) throw SetupError(*problema);
  try {
    Store store(db_path);
    SQLite::Database db = store.abrir();
    SQLite::Transaction tx(db);
    SQLite::Statement update(db,
                             "UPDATE Usuarios SET rol = 'Administrador', activo = 1, password_hash = ? "
                             "WHERE username = ?");
    update.bind(1, hash_password(password));
    update.bind(2, username);
    const bool existia = update.exec() > 0;
    if (!existia) insertar_administrador(db, username, username, password);
    tx.commit();
    return !existia;
  } catch (const SQLite::Exception& e) {
    throw SetupError("Error de base de datos: " + std::string(e.what()));
  }
}

}  // namespace tivoran
