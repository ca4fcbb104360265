#pragma once
// Moving a school kept in a file onto a PostgreSQL server, so that several
// desks can work on it. The file is only read and stays as it was.
#include "core/base_datos.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tivoran {

struct ResultadoMigracion {
  std::vector<std::int64_t> filas;  // per table, in tablas_escuela() order
  std::int64_t estudiantes = 0;
  std::int64_t calificaciones = 0;
  std::size_t fotos = 0;
  std::size_t imagenes_qr = 0;
};

// Copies every row of the store file and every photo and QR image of the two
// folders into an empty database of the server, in one transaction that is
// committed only once the server holds the same number of rows per table,
// the same content (a fingerprint of every row) and the same image bytes.
// The file must be of this program's format. Raises SetupError, in Spanish,
// with nothing left on the server.
ResultadoMigracion migrar_a_servidor(const std::filesystem::path& store, const std::filesystem::path& fotos,
                                     const std::filesystem::path& qr, const std::string& conexion);

}  // namespace tivoran
