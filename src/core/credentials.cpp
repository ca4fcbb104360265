/*
 * Checks a login against the active accounts and, on success, replaces a password hash of the old
 * form. An unknown name, an inactive account and a wrong password give the same empty result.
 */
#include "core/credentials.h"

#include "core/passwords.h"

#include <iostream>

namespace tivoran {

std::optional<Sesion> verificar_credenciales(const Store& store, const std::string& username,
                                             const std::string& password) {
  bd::Conexion db = store.conectar();
  bd::Sentencia query(db,
                          "SELECT id_usuario, rol, password_hash FROM Usuarios "
                          "WHERE username = ? AND activo = 1");
  query.bind(1, username);
  if (!query.step()) return std::nullopt;
  Sesion sesion{query.column(0).int64(), query.column(1).text()};
  const std::string stored = query.column(2).text();
  // Ends the read before the password check and the update's own transaction on this connection.
  query.reset();
  if (!verify_password(stored, password)) return std::nullopt;

  if (is_legacy_hash(stored)) {
    // Upgrading is a courtesy: a store that cannot be written still lets the
    // user in, and the next login tries again.
    try {
      bd::Transaccion tx(db);
      // Matching the old hash too means that a password changed since the read above is not
      // overwritten.
      bd::Sentencia update(db, "UPDATE Usuarios SET password_hash = ? WHERE id_usuario = ? AND password_hash = ?");
      update.bind(1, hash_password(password));
      update.bind(2, static_cast<std::int64_t>(sesion.id_usuario));
      update.bind(3, stored);
      update.exec();
      tx.commit();
    } catch (const std::exception& e) {
      std::cout << "Advertencia: no se pudo actualizar el hash de la contraseña: " << e.what() << std::endl;
    }
  }
  return sesion;
}

}  // namespace tivoran
