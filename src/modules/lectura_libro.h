#pragma once
// Reading a workbook's first sheet as the office reads it: each cell as the
// text a person sees (12 not 12.0, a formula's cached result, a date as
// YYYY-MM-DD), within limits that keep a damaged or hostile file from
// exhausting memory or time. The read streams the sheet, so it can be
// followed and stopped from the first byte.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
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

// The read was stopped by its progress callback.
class LecturaCancelada : public std::exception {
 public:
  const char* what() const noexcept override { return "lectura cancelada"; }
};

// The largest workbook file read, and the most its parts may inflate to.
inline constexpr std::size_t kMaximoArchivoLibro = 50u << 20;
inline constexpr std::uint64_t kMaximoLibroDescomprimido = 400ull << 20;
// Rows and columns read from the sheet; a school's roll is far below both.
inline constexpr std::size_t kMaximoFilasLibro = 100000;
inline constexpr std::size_t kMaximoColumnasLibro = 200;
inline constexpr std::size_t kMaximoCeldasLibro = 2000000;
// The longest text a cell holds in the spreadsheet programs themselves.
inline constexpr std::size_t kMaximoCaracteresCelda = 32767;
// All the cells' texts together.
inline constexpr std::size_t kMaximoTextoHoja = 256u << 20;

// The first sheet: row 0 is the header. An empty cell is absent. A cell
// longer than kMaximoCaracteresCelda keeps one character more than that,
// so that the caller can tell it was too long.
using Celda = std::optional<std::string>;
using FilaHoja = std::vector<Celda>;

// Told as the workbook's parts are inflated (bytes so far, bytes in all);
// answering false stops the read with LecturaCancelada.
using ProgresoLectura = std::function<bool(std::uint64_t leidos, std::uint64_t total)>;

// Reads the bytes of a workbook (already in memory) into rows of texts.
std::vector<FilaHoja> leer_primera_hoja_de_bytes(std::string_view bytes, const ProgresoLectura& progreso = {});

// Reads the workbook file (a regular file up to kMaximoArchivoLibro).
std::vector<FilaHoja> leer_primera_hoja(const std::filesystem::path& archivo, const ProgresoLectura& progreso = {});

// Characters of a cell's text as the spreadsheet programs count them
// (UTF-16 code units).
std::size_t caracteres_celda(const std::string& texto);

// The text of a number as a person reads it: 12 -> "12", 8.5 -> "8.5".
std::string texto_numero_celda(double valor);

}  // namespace tivoran
