#pragma once
// Preparing a new store (schema, curriculum, parameters, first administrator)
// and recovering an administrator's access. Used by tivoran-setup and by tests;
// the application itself never creates a store.
#include "core/dates.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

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

// Creates the store at db_path (and its folder). The file appears complete or
// not at all, and an existing file is never touched: that raises SetupError.
// Without a password a strong one is drawn.
PrimerAdministrador crear_almacen(const std::filesystem::path& db_path,
                                  const std::optional<std::string>& admin_password, const Fecha& hoy);

// Creates the administrator `username`, or makes that account an active
// administrator again, with the given password. Nothing else changes.
// Answers whether the account was created (true) or reactivated (false).
bool recuperar_administrador(const std::filesystem::path& db_path, const std::string& username,
                             const std::string& password);

}  // namespace tivoran
