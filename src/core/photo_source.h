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

// A Spanish reason when the bytes are a JPEG that ends before its end
// marker (a copy cut short): decoders fill the missing part with grey and
// say so only through a process-wide message channel.
std::optional<std::string> jpeg_incompleto(const std::string& bytes);

// Which side of a large image `lado_maximo` bounds when decoding.
enum class Acotar {
  LadoMayor,  // the whole image fits in lado_maximo x lado_maximo
  LadoMenor,  // the shorter side, for an image that will be cropped
};

// Decodes an image file read as above, turned upright as its orientation
// tag says (phones store portraits lying on their side), at most
// `lado_maximo` pixels on the bounded side (0: as it is). A null image and
// the reason in `error` when it cannot, a truncated JPEG included.
QImage leer_imagen_acotada(const std::filesystem::path& ruta, int lado_maximo, std::string& error,
                           Acotar acotar = Acotar::LadoMayor);

// The same for an image already read (from a server, say).
QImage decodificar_imagen_acotada(const std::string& bytes, int lado_maximo, std::string& error,
                                  Acotar acotar = Acotar::LadoMayor);

// The largest centred part of the image with the proportion ancho:alto, as
// an ID photo is cut to its frame.
QImage recortar_al_centro(const QImage& imagen, double ancho, double alto);

}  // namespace tivoran
