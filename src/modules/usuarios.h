#pragma once
// Usuarios: lists, creates and updates staff accounts. Accounts are never
// deleted; they are deactivated. Records never carry the password hash.
#include "core/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tivoran {

struct CuentaUsuario {
  std::int64_t id_usuario = 0;
  std::string nombre;
  std::string rol;
  std::string username;
  int activo = 0;
};

inline const std::string kRolAdministrador = "Administrador";
inline const std::vector<std::string> kRoles = {"Administrador", "Coordinador", "Docente", "Administrativo"};

inline const std::string kUltimoAdministrador = "Debe quedar al menos un administrador activo.";

class Usuarios {
 public:
  explicit Usuarios(Store store = Store::por_defecto());

  bd::Conexion _get_db_connection() const;
  static std::string _hash_password(const std::string& password);

  // Every account, active or not, by ascending id.
  std::vector<CuentaUsuario> obtener_usuarios() const;

  // The new account's id, or the message text of the failure.
  std::variant<std::int64_t, std::string> crear_usuario(
      const std::string& nombre, const std::string& rol, const std::string& username, const std::string& password,
      std::optional<std::int64_t> id_usuario_admin = std::nullopt) const;

  // Empty texts and an absent `activo` leave their column as it is. A change
  // that would leave no active administrator is refused with
  // kUltimoAdministrador and changes nothing.
  std::string actualizar_usuario(std::int64_t id_usuario, const std::string& nombre = {}, const std::string& rol = {},
                                 const std::string& password = {}, std::optional<bool> activo = std::nullopt,
                                 std::optional<std::int64_t> id_usuario_admin = std::nullopt) const;

 private:
  Store store_;
};

}  // namespace tivoran
