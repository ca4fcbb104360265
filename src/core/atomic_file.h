#pragma once
// The one way the program writes a file: the content goes to a temporary
// file in the target's folder, every write, the sync and the close are
// checked, and only then is it renamed over the target. A failure at any
// step removes the temporary file and leaves the previous file whole. The
// rename replaces a symbolic link at the target's name instead of writing
// through it, so a link can never send a write outside its folder.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

class QIODevice;

namespace tivoran {

// A file that could not be written whole. The message is Spanish and names
// the file; the previous file of that name is untouched.
class ErrorEscritura : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes one block to a file descriptor, as write(2) does: the bytes
// written, or -1 with errno set. Tests put a failing one here.
using EscribirBloque = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

struct OpcionesEscritura {
  EscribirBloque escribir;  // empty: write(2)
  // false: the file is not synced one by one; the caller syncs the whole
  // file system (sincronizar_carpeta) before it relies on many files at once.
  bool sincronizar = true;
};

// Makes every file written into the folder durable, with the folder itself.
// Raises ErrorEscritura when the file system reports a failure.
void sincronizar_carpeta(const std::filesystem::path& carpeta);

// Raises ErrorEscritura when the name is taken by something the writers
// never replace: a folder, a device, a pipe or a socket. A regular file or a
// symbolic link (replaced itself, never followed) passes, as does nothing.
void revisar_destino_de_escritura(const std::filesystem::path& destino);

// Writes `destino` whole or not at all; its folder must exist. The new file
// is readable by its owner only.
void escribir_archivo_atomico(const std::filesystem::path& destino, std::string_view contenido,
                              const OpcionesEscritura& opciones = {});

// As above, with the content produced by `llenar` into the device it is
// given (for writers such as QImageWriter). A write the device refused
// fails the whole file even if `llenar` did not notice; an exception from
// `llenar` discards the file and passes on.
void escribir_archivo_atomico(const std::filesystem::path& destino, const std::function<void(QIODevice&)>& llenar,
                              const OpcionesEscritura& opciones = {});

// As above, for libraries that can only write to a file name (the workbook
// writer): `escribir` writes the whole file at the temporary path it is
// given, in the target's folder, and throws when it could not; the file is
// then synced and renamed into place.
void escribir_archivo_atomico_por_ruta(const std::filesystem::path& destino,
                                       const std::function<void(const std::filesystem::path& temporal)>& escribir);

// Creates the folder and its missing parents, private to the owner (0700),
// and narrows the folder itself to 0700 when it was open to others: it
// holds students' photos and documents.
void crear_carpeta_privada(const std::filesystem::path& carpeta);

// A Spanish explanation of an errno value from the file system.
std::string explicar_error_archivo(int error);

}  // namespace tivoran
