// tivoran-setup: prepares the store before the first start, brings an older
// store to this program's format, and recovers an administrator's access.
// It never alters an existing store beyond that.
//
//   tivoran-setup                          create database/tivoran.db
//   tivoran-setup --upgrade [--quiet]      upgrade it, keeping a copy first
//   tivoran-setup --recover-admin USUARIO  create or reactivate that administrator
//
// The password comes from TIVORAN_ADMIN_PASSWORD; without it a strong one is
// drawn and printed once.
#include "core/dates.h"
#include "core/passwords.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/store_setup.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

enum class Modo { crear, actualizar, actualizar_en_silencio, recuperar };

std::optional<std::string> password_from_environment() {
  const char* value = std::getenv("TIVORAN_ADMIN_PASSWORD");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<Modo> modo_de(int argc, char** argv) {
  const auto arg = [&](int i) { return std::string(argv[i]); };
  if (argc == 1) return Modo::crear;
  if (argc == 2 && arg(1) == "--upgrade") return Modo::actualizar;
  if (argc == 3 && arg(1) == "--upgrade" && arg(2) == "--quiet") return Modo::actualizar_en_silencio;
  if (argc == 3 && arg(1) == "--recover-admin") return Modo::recuperar;
  return std::nullopt;
}

int usage() {
  std::cerr << "Uso: tivoran-setup [--upgrade [--quiet] | --recover-admin USUARIO]\n"
               "  sin opciones      crea la base de datos\n"
               "  --upgrade         la actualiza al formato de este programa (guarda antes una copia);\n"
               "                    con --quiet no dice nada cuando no hay nada que actualizar\n"
               "  --recover-admin   crea o reactiva esa cuenta de administrador\n"
               "La contraseña se toma de TIVORAN_ADMIN_PASSWORD; si no está definida se genera una.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto modo = modo_de(argc, argv);
  if (!modo) return usage();
  const auto db_path = tivoran::resource_path(std::filesystem::path("database") / "tivoran.db");
  const auto env_password = password_from_environment();
  try {
    // A run killed half-way leaves its temporary store behind.
    for (const auto& restos : tivoran::limpiar_temporales(db_path)) {
      std::cout << "Se eliminó un archivo temporal de una preparación interrumpida: " << restos.string() << "\n";
    }
    switch (*modo) {
      case Modo::crear: {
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
      case Modo::actualizar:
      case Modo::actualizar_en_silencio: {
        const auto hecho = tivoran::actualizar_almacen(db_path);
        if (hecho.actualizada()) {
          std::cout << "Base de datos actualizada del formato " << hecho.formato_anterior << " al "
                    << hecho.formato_nuevo << ": " << db_path.string() << "\n"
                    << "Copia del archivo anterior: " << hecho.respaldo->string() << "\n";
        } else if (*modo == Modo::actualizar) {
          std::cout << "La base de datos ya está en el formato " << hecho.formato_nuevo
                    << "; no hay nada que actualizar.\n";
        }
        for (const std::string& aviso : tivoran::asegurar_privacidad_almacen(db_path)) std::cout << aviso << "\n";
        return 0;
      }
      case Modo::recuperar: {
        const std::string password = env_password.value_or(tivoran::generate_password());
        const bool created = tivoran::recuperar_administrador(db_path, argv[2], password);
        std::cout << (created ? "Administrador creado: " : "Administrador reactivado: ") << argv[2] << "\n";
        if (!env_password) {
          std::cout << "Contraseña (se muestra solo esta vez): " << password << "\n";
        }
        return 0;
      }
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
