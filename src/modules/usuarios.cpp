/*
 * Lists, creates and updates user accounts, answering failures of the two writing operations as
 * text instead of letting exceptions out. Both hash the password before opening the write
 * transaction, then check inside it that the caller may do this, make the change, add an entry to
 * the activity log when an administrator id is given, and commit last. Each refusal returns before
 * that commit. An update must also leave at least one active administrator when it touches one.
 */
#include "modules/usuarios.h"

#include "core/errors.h"
#include "core/passwords.h"

namespace tivoran {
namespace {

// Whether the update would take away the last active administrator: the
// account is one now, and the update demotes or deactivates it while no
// other active administrator exists. Read inside the update's write
// transaction, so two administrators demoting each other cannot both pass.
bool dejaria_sin_administrador(bd::Conexion& db, std::int64_t id_usuario, const std::string& rol,
                               std::optional<bool> activo) {
  // An empty role means that the role is not being changed, so it does not count as a demotion.
  const bool degrada = !rol.empty() && rol != kRolAdministrador;
  const bool desactiva = activo.has_value() && !*activo;
  if (!degrada && !desactiva) return false;
  // The first column tells whether this account is an active administrator, the second how many
  // others are. With two of them, deactivating one gives 1 and 1 and is allowed; with a single one
  // it gives 1 and 0 and is refused. An id without an account gives 0 in the first column and
  // passes, to be reported by the update itself.
  bd::Sentencia query(db,
                          "SELECT"
                          " EXISTS (SELECT 1 FROM Usuarios WHERE id_usuario = ?1 AND rol = ?2 AND activo = 1),"
                          " (SELECT COUNT(*) FROM Usuarios WHERE id_usuario <> ?1 AND rol = ?2 AND activo = 1)");
  query.bind(1, static_cast<std::int64_t>(id_usuario));
  query.bind(2, kRolAdministrador);
  query.step();
  return query.column(0).integer() == 1 && query.column(1).int64() == 0;
}

}  // namespace

Usuarios::Usuarios(Store store) : store_(std::move(store)) {}

bd::Conexion Usuarios::_get_db_connection() const { return store_.conectar(); }

std::string Usuarios::_hash_password(const std::string& password) { return hash_password(password); }

std::vector<CuentaUsuario> Usuarios::obtener_usuarios() const {
  bd::Conexion db = _get_db_connection();
  // The password hash is not selected, so it does not reach the screens that show the accounts.
  bd::Sentencia query(db, "SELECT id_usuario, nombre, rol, username, activo FROM Usuarios ORDER BY id_usuario");
  std::vector<CuentaUsuario> cuentas;
  while (query.step()) {
    cuentas.push_back({query.column("id_usuario").int64(), query.column("nombre").text(),
                       query.column("rol").text(), query.column("username").text(),
                       query.column("activo").integer()});
  }
  return cuentas;
}

// Answers the new id, or the text of the error; the caller tells them apart by the type held in
// the variant.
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
    bd::Conexion db = _get_db_connection();
    // The check and the insert in one write transaction, so two offices
    // creating the same user name at once cannot both pass the check.
    bd::Transaccion tx(db);
    if (auto no = rechazo_si_no_es_administrador(db, id_usuario_admin)) return "Error: " + *no;
    bd::Sentencia existe(db, "SELECT 1 FROM Usuarios WHERE username = ?");
    existe.bind(1, username);
    if (existe.step()) return std::string("Error: El nombre de usuario ya existe.");

    bd::Sentencia insert(db,
                         "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES (?, ?, ?, ?, 1) "
                         "RETURNING id_usuario");
    insert.bind(1, nombre);
    insert.bind(2, rol);
    insert.bind(3, username);
    insert.bind(4, hash);
    insert.step();
    // Read while the statement stands on the returned row.
    const std::int64_t id = insert.column(0).int64();
    insert.exec();
    // Written on the same connection before the commit, so the log entry and the account are
    // stored together.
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
  // An empty text means "leave as it is", so a field cannot be blanked through this method.
  // `activo` is optional because false is itself a value to store.
  if (!nombre.empty()) columnas.emplace_back("nombre");
  if (!rol.empty()) columnas.emplace_back("rol");
  if (activo) columnas.emplace_back("activo");
  if (!password.empty()) columnas.emplace_back("password_hash");
  if (columnas.empty()) return "No se proporcionaron datos para actualizar.";

  try {
    bd::Conexion db = _get_db_connection();
    std::string sql = "UPDATE Usuarios SET ";
    std::string lista;
    // For a new name and state this gives "nombre = ?, activo = ?" for the statement and "nombre,
    // activo" for the log, which records the names of the fields and not their values.
    for (const auto& columna : columnas) {
      sql += (lista.empty() ? "" : ", ") + columna + " = ?";
      lista += (lista.empty() ? "" : ", ") + columna;
    }
    sql += " WHERE id_usuario = ?";
    const std::string hash = password.empty() ? std::string{} : _hash_password(password);

    bd::Transaccion tx(db);
    if (auto no = rechazo_si_no_es_administrador(db, id_usuario_admin)) return "Error: " + *no;
    if (dejaria_sin_administrador(db, id_usuario, rol, activo)) return kUltimoAdministrador;
    bd::Sentencia update(db, sql);
    int index = 1;
    // Goes through the same list that built the statement, so each value meets its own
    // placeholder. With two columns they take 1 and 2, and the id is bound at 3.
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
    update.bind(index, static_cast<std::int64_t>(id_usuario));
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
