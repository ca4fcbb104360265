#pragma once
// Opening a written document with the desktop's default program. A seam, so
// that tests never start a viewer.
#include <filesystem>
#include <functional>

namespace tivoran {

// Answers whether the desktop accepted the request.
using AbridorArchivos = std::function<bool(const std::filesystem::path&)>;

// Opens through the desktop (never through a shell command).
AbridorArchivos abridor_de_escritorio();

}  // namespace tivoran
