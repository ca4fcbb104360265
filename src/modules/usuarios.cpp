#include "modules/usuarios.h"

#include "core/errors.h"
#include "core/passwords.h"

namespace tivoran {
namespace {

// Whether the update would take away the last active administrator: the
// account is one now, and the update demotes or deactivates it while no
// other active administrator exists. Read inside the update's write
// transaction, so two administrators demoting each other cannot both pass.
bool dejaria_sin_administrador(SQLite::Database& db, std::int64_t id_usuario, const std::string& rol,
                               std::optional<bool> activo) {
  const bool degrada = !rol.empty() && rol != kRolAdministrador;
  const bool desactiva = activo.has_value() && !*activo;
  if (!degrada && !desactiva) return false;
  SQLite::Statement query(db,
                          "SELECT"
                          " EXISTS (SELECT 1 FROM Usuarios WHERE id_usuario = ?1 AND rol = ?2 AND activo = 1),"
                          " (SELECT COUNT(*) FROM Usuarios WHERE id_usuario <> ?1 AND rol = ?2 AND activo = 1)");
  query.bind(1, static_cast<int64_t>(id_usuario));
  query.bind(2, kRolAdministrador);
  query.executeStep();
  return query.getColumn(0).getInt() == 1 && query.getColumn(1).getInt64() == 0;
}

}  // namespace

Usuarios::Usuarios(Store store) : store_(std::move(store)) {}

SQLite::Database Usuarios::_get_db_connection() const { return store_.abrir(); }

std::string Usuarios::_hash_password(const std::string& password) { return hash_password(password); }

std::vector<CuentaUsuario> Usuarios::obtener_usuarios() const {
  SQLite::Database db = _get_db_connection();
  SQLite::Statement query(db, "SELECT id_usuario, nombre, rol, username, activo FROM Usuarios ORDER BY id_usuario");
  std::vector<CuentaUsuario> cuentas;
  while (query.executeStep()) {
    cuentas.push_back({query.getColumn("id_usuario").getInt64(), query.getColumn("nombre").getString(),
                       query.getColumn("rol").getString(), query.getColumn("username").getString(),
                       query.getColumn("activo").getInt()});
  }
  return cuentas;
}

std::variant<std::int64_t, std::string> Usuarios::crear_usuario(const std::string& nombre, const std::string& rol,
                                                                const std::string& username,
                                                                const std::string& password,
                                                                std::optional<std::int64_t> id_usuario_admin) const {
  if (nombre.empty() || rol.empty() || username.empty() || password.empty()) {
    return std::string("Error: Todos los campos son obligatorios.");
  }
  try {
    // Hashed before the store is locked: it is deliberately slow.
    const std::string hash = _hash_password(password);
    SQLite::Database db = _get_db_connection();
    // The check and the insert in one write transaction, so two offices
    // creating the same user name at once cannot both pass the check.
    Transaccion tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement existe(db, "SELECT 1 FROM Usuarios WHERE username = ?");
    existe.bind(1, username);
    if (existe.executeStep()) return std::string("Error: El nombre de usuario ya existe.");

    SQLite::Statement insert(
        db, "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES (?, ?, ?, ?, 1)");
    insert.bind(1, nombre);
    insert.bind(2, rol);
    insert.bind(3, username);
    insert.bind(4, hash);
    insert.exec();
    const std::int64_t id = db.getLastInsertRowid();
    if (id_usuario_admin) {
      registrar_actividad(db, *id_usuario_admin, "CREAR_USUARIO",
                          "Usuario ID: " + std::to_string(id) + ", Rol: " + rol + " creado.");
    }
    tx.commit();
    return id;
  } catch (const std::exception& e) {
    return "Error DB al crear usuario: " + texto_error(e);
  }
}

std::string Usuarios::actualizar_usuario(std::int64_t id_usuario, const std::string& nombre, const std::string& rol,
                                         const std::string& password, std::optional<bool> activo,
                                         std::optional<std::int64_t> id_usuario_admin) const {
  // Column names are fixed here; only the values are bound.
  std::vector<std::string> columnas;
  if (!nombre.empty()) columnas.emplace_back("nombre");
  if (!rol.empty()) columnas.emplace_back("rol");
  if (activo) columnas.emplace_back("activo");
  if (!password.empty()) columnas.emplace_back("password_hash");
  if (columnas.empty()) return "No se proporcionaron datos para actualizar.";

  try {
    SQLite::Database db = _get_db_connection();
    std::string sql = "UPDATE Usuarios SET ";
    std::string lista;
    for (const auto& columna : columnas) {
      sql += (lista.empty() ? "" : ", ") + columna + " = ?";
      lista += (lista.empty() ? "" : ", ") + columna;
    }
    sql += " WHERE id_usuario = ?";
    const std::string hash = password.empty() ? std::string{} : _hash_password(password);

    Transaccion tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (dejaria_sin_administrador(db, id_usuario, rol, activo)) return kUltimoAdministrador;
    SQLite::Statement update(db, sql);
    int index = 1;
    for (const auto& columna : columnas) {
      if (columna == "nombre")
        update.bind(index++, nombre);
      else if (columna == "rol")
        update.bind(index++, rol);
      else if (columna == "activo")
        update.bind(index++, *activo ? 1 : 0);
      else
        update.bind(index++, hash);
    }
    update.bind(index, static_cast<int64_t>(id_usuario));
    // Reporting success for an account that does not exist would be a lie.
    if (update.exec() == 0) return "Error: Usuario ID " + std::to_string(id_usuario) + " no encontrado.";
    if (id_usuario_admin) {
      registrar_actividad(db, *id_usuario_admin, "EDITAR_USUARIO",
                          "Usuario ID: " + std::to_string(id_usuario) + " actualizado. Campos: " + lista);
    }
    tx.commit();
    return "Usuario ID " + std::to_string(id_usuario) + " actualizado exitosamente.";
  } catch (const std::exception& e) {
    return "Error DB al actualizar usuario: " + texto_error(e);
  }
}

}  // namespace tivoran
