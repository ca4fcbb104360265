#pragma once
// Reading a workbook's first sheet as the office reads it: each cell as the
// text a person sees (12 not 12.0, a formula's cached result, a date as
// YYYY-MM-DD), within limits that keep a damaged or hostile file from
// exhausting memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran {

// A workbook that cannot be read; the message is Spanish and says what to do.
class ErrorLecturaLibro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest workbook file read, and the most its parts may inflate to.
inline constexpr std::size_t kMaximoArchivoLibro = 50u << 20;
inline constexpr std::uint64_t kMaximoLibroDescomprimido = 400ull << 20;
// Rows and columns read from the sheet; a school's roll is far below both.
inline constexpr std::size_t kMaximoFilasLibro = 100000;
inline constexpr std::size_t kMaximoColumnasLibro = 200;
inline constexpr std::size_t kMaximoCeldasLibro = 2000000;

// The first sheet: row 0 is the header. An empty cell is absent.
using Celda = std::optional<std::string>;
using FilaHoja = std::vector<Celda>;

// Reads the bytes of a workbook (already in memory) into rows of texts.
std::vector<FilaHoja> leer_primera_hoja_de_bytes(std::string_view bytes);

// Reads the workbook file (a regular file up to kMaximoArchivoLibro).
std::vector<FilaHoja> leer_primera_hoja(const std::filesystem::path& archivo);

// The text of a number as a person reads it: 12 -> "12", 8.5 -> "8.5".
std::string texto_numero_celda(double valor);

}  // namespace tivoran
