// The workbook reader on the sheets that used to hang the window: one cell
// of many text runs (the time per run must stay flat as runs grow), one
// string of hundreds of megabytes, and a sheet of every row the format
// allows. Each case runs in its own process so its peak memory is its own.
//   bench_reader
#include "apoyo_bench.h"
#include "modules/lectura_libro.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kRaiz =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const char* const kLibro =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Alumnos" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const kRelaciones =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";
const std::string kHojaInicio =
    R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";

void escribir(const fs::path& ruta, const std::string& cadenas, const std::string& hoja) {
  int error = 0;
  zip_t* zip = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  const std::pair<const char*, const std::string*> partes[] = {{"_rels/.rels", nullptr},
                                                               {"xl/workbook.xml", nullptr},
                                                               {"xl/_rels/workbook.xml.rels", nullptr},
                                                               {"xl/sharedStrings.xml", &cadenas},
                                                               {"xl/worksheets/sheet1.xml", &hoja}};
  const char* const fijos[] = {kRaiz, kLibro, kRelaciones};
  for (std::size_t i = 0; i < std::size(partes); ++i) {
    const char* datos = partes[i].second ? partes[i].second->data() : fijos[i];
    const std::size_t largo = partes[i].second ? partes[i].second->size() : std::strlen(fijos[i]);
    zip_source_t* fuente = zip_source_buffer(zip, datos, largo, 0);
    zip_file_add(zip, partes[i].first, fuente, ZIP_FL_OVERWRITE);
    zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(zip) != 0) std::abort();
}

// Reads the book in a child and prints what it took: time (per unit, less
// `base_ms`), peak memory, and what the reader answered.
double medir(const std::string& nombre, const fs::path& libro, double unidades, const char* unidad, double base_ms) {
  int tubo[2];
  if (::pipe(tubo) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[0]);
    const auto inicio = std::chrono::steady_clock::now();
    std::string respuesta;
    try {
      const auto filas = tivoran::leer_primera_hoja(libro);
      respuesta = std::to_string(filas.size()) + " filas";
    } catch (const std::exception& e) {
      respuesta = e.what();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    char linea[512];
    const int n = std::snprintf(linea, sizeof linea, "%.3f %-28s %9.1f ms  %8.3f us/%s  pico %6ld MB  %s\n", ms,
                                nombre.c_str(), ms, (ms - base_ms) * 1000.0 / unidades, unidad, uso.ru_maxrss / 1024,
                                respuesta.substr(0, 70).c_str());
    if (::write(tubo[1], linea, static_cast<std::size_t>(n)) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(tubo[1]);
  char linea[512] = {};
  double ms = 0;
  if (::read(tubo[0], linea, sizeof linea - 1) > 0) {
    char* resto = nullptr;
    ms = std::strtod(linea, &resto);
    std::fputs(resto + 1, stdout);
  }
  ::close(tubo[0]);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

std::string sst(const std::string& items) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
         items + "</sst>";
}

}  // namespace

int main() {
  // The books (hundreds of megabytes) go also when the run is stopped.
  tivoran::bench::limpiar_al_terminar();
  const fs::path dir = fs::temp_directory_path() / ("bench_reader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Every book is written before any is read: the texts that make them are
  // freed by then, so no child inherits them into its peak memory.
  const std::string una_fila = kHojaInicio + R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)";
  const std::vector<int> tramos = {1, 1000, 10000, 50000, 200000};
  for (const int n : tramos) {
    std::string si = "<si>";
    for (int i = 0; i < n; ++i) si += "<r><t>x</t></r>";
    escribir(dir / ("tramos_" + std::to_string(n) + ".xlsx"), sst(si + "</si>"), una_fila);
  }
  {
    const std::string enorme = "<si><t>" + std::string(350u << 20, 'x') + "</t></si>";
    escribir(dir / "cadena_350mb.xlsx", sst(enorme), una_fila);
  }
  {
    std::string hoja = kHojaInicio;
    for (int r = 1; r <= 1048576; ++r) {
      const std::string n = std::to_string(r);
      hoja += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
    }
    escribir(dir / "filas_1048576.xlsx", sst(""), hoja + "</sheetData></worksheet>");
  }
  const auto kb = [&](const char* nombre) { return std::to_string(fs::file_size(dir / nombre) / 1024) + " KB"; };
  // Time per run beyond what a one-run cell takes: the reader's own fixed cost left out.
  const double base = medir("tramos 1", dir / "tramos_1.xlsx", 1, "tramo", 0);
  for (const int n : tramos) {
    if (n == 1) continue;
    const std::string nombre = "tramos_" + std::to_string(n) + ".xlsx";
    medir("tramos " + std::to_string(n) + " (" + kb(nombre.c_str()) + ")", dir / nombre, n, "tramo", base);
  }
  medir("cadena de 350 MB (" + kb("cadena_350mb.xlsx") + ")", dir / "cadena_350mb.xlsx", 350.0, "MB", 0);
  medir("1,048,576 filas (" + kb("filas_1048576.xlsx") + ")", dir / "filas_1048576.xlsx", 1048576.0, "fila", 0);
  fs::remove_all(dir);
  return 0;
}
