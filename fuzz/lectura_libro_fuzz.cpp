// Feeds arbitrary bytes to the workbook reader of the student import. Any
// input must end in rows or in ErrorLecturaLibro: never a crash, a hang or
// unbounded memory.
#include "modules/lectura_libro.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    tivoran::leer_primera_hoja_de_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tivoran::ErrorLecturaLibro&) {
  }
  return 0;
}
