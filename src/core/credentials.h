#pragma once
// The login check against the account table.
#include "core/store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tivoran {

struct Sesion {
  std::int64_t id_usuario = 0;
  std::string rol;
};

// The account whose user name is exactly `username`, active, and whose
// password matches. An account still holding the old unsalted hash gets the
// new form on this successful login. Database errors raise bd::Error.
std::optional<Sesion> verificar_credenciales(const Store& store, const std::string& username,
                                             const std::string& password);

}  // namespace tivoran
