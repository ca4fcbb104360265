#pragma once
// The students' photos and QR images. A file store keeps them as files in
// the data folder, under the relative path the student's row names
// ("assets/fotos/F1_foto.jpg", "assets/qr/F1_qr.png"). A server keeps them
// in its Imagenes table under that same path, so that every desk reaching
// the server reads the same bytes, with no folder shared between computers.
#include "core/base_datos.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tivoran {

class Store;

// Stores an image under its path, on the connection's engine: on a file
// store as a private file written whole or not at all (the atomic writer);
// on a server as a row, inside the connection's transaction when one is open.
void guardar_imagen(bd::Conexion& db, const std::string& ruta, const std::string& bytes, bool sincronizar = true);

// Where documents read images from: the store the program works on. Set
// when the program opens its store; until then, files of the data folder.
void usar_imagenes_de(const Store& store);

// The bytes of the image stored under `ruta`, bounded in size; nothing when
// none is stored there. Raises std::runtime_error, in Spanish, when it is
// there but cannot be read (a folder, a device, too large, the server away).
std::optional<std::string> leer_imagen(const std::string& ruta);

// Stores every image file of a photo folder and of a QR folder under
// "assets/fotos/<name>" and "assets/qr/<name>", on the connection's engine:
// links and the writer's hidden temporary files are left out, a missing
// folder holds none, and a file above `maximo` bytes is refused. `cada`
// hears each image stored. Raises std::runtime_error, in Spanish.
void guardar_imagenes_de_carpetas(bd::Conexion& db, const std::filesystem::path& fotos,
                                  const std::filesystem::path& qr, std::int64_t maximo,
                                  const std::function<void(const std::string& ruta, const std::string& bytes)>& cada);

// Every image a server holds, in path order, handed one at a time so that
// a school's photos never sit in memory together. Stops when `cada` answers false.
void recorrer_imagenes(bd::Conexion& db, const std::function<bool(const std::string& ruta, const std::string& bytes)>& cada);

}  // namespace tivoran
