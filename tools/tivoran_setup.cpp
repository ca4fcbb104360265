// tivoran-setup: prepares the store before the first start, and recovers an
// administrator's access. It never alters an existing store beyond that.
//
//   tivoran-setup                          create database/tivoran.db
//   tivoran-setup --recover-admin USUARIO  create or reactivate that administrator
//
// The password comes from TIVORAN_ADMIN_PASSWORD; without it a strong one is
// drawn and printed once.
#include "core/dates.h"
#include "core/passwords.h"
#include "core/paths.h"
#include "core/store_setup.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::optional<std::string> password_from_environment() {
  const char* value = std::getenv("TIVORAN_ADMIN_PASSWORD");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

int usage() {
  std::cerr << "Uso: tivoran-setup [--recover-admin USUARIO]\n"
               "La contraseña se toma de TIVORAN_ADMIN_PASSWORD; si no está definida se genera una.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto db_path = tivoran::resource_path(std::filesystem::path("database") / "tivoran.db");
  const auto env_password = password_from_environment();
  try {
    if (argc == 1) {
      const auto admin = tivoran::crear_almacen(db_path, env_password, tivoran::hoy_local());
      std::cout << "Base de datos creada: " << db_path.string() << "\n"
                << "Usuario administrador: " << admin.username << "\n";
      if (admin.password_generada) {
        std::cout << "Contraseña (se muestra solo esta vez; cámbiela después de entrar): " << admin.password
                  << "\n";
      } else {
        std::cout << "Contraseña: la indicada en TIVORAN_ADMIN_PASSWORD.\n";
      }
      return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--recover-admin") {
      const std::string password = env_password.value_or(tivoran::generate_password());
      const bool created = tivoran::recuperar_administrador(db_path, argv[2], password);
      std::cout << (created ? "Administrador creado: " : "Administrador reactivado: ") << argv[2] << "\n";
      if (!env_password) {
        std::cout << "Contraseña (se muestra solo esta vez): " << password << "\n";
      }
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
