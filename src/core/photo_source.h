#pragma once
// Reading images that come from outside the program (a photo the user picks,
// an image a document prints) without trusting what the path leads to: only
// a regular file of bounded size is read, without ever blocking on a pipe or
// a device, and an image too large to decode in reasonable time is refused
// from its header, before any pixel is decoded.
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tivoran {

inline constexpr std::int64_t kMaximoBytesImagen = 20 * 1024 * 1024;
inline constexpr std::int64_t kMaximoPixelesImagen = 50'000'000;

// The whole content of a regular file of at most `maximo` bytes. Anything
// else (missing, a folder, a pipe, a device, too large, unreadable) raises
// std::runtime_error with a Spanish reason.
std::string leer_archivo_acotado(const std::filesystem::path& ruta, std::int64_t maximo = kMaximoBytesImagen);

// A Spanish reason when the image's header announces more pixels than the
// limit; nothing when it is within it or the header cannot tell.
std::optional<std::string> exceso_de_pixeles(const std::string& bytes);

// Decodes an image file read as above, at most `lado_maximo` pixels a side
// (0: as it is). A null image and the reason in `error` when it cannot.
QImage leer_imagen_acotada(const std::filesystem::path& ruta, int lado_maximo, std::string& error);

}  // namespace tivoran
