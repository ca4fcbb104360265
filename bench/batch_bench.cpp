// Writes one batch of report cards or credentials from a store and prints
// how long it took. Run from a scratch folder (the PDF lands in its
// assets/reports):
//   bench_batch STORE.db GRADO TURNO boleta|credencial [LETRA]
#include "modules/reportes.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "uso: %s BASE.db GRADO TURNO boleta|credencial [LETRA]\n", argv[0]);
    return 2;
  }
  const auto inicio = std::chrono::steady_clock::now();
  const tivoran::Reportes reportes{tivoran::Store(argv[1])};
  const std::optional<std::string> letra = argc > 5 ? std::optional<std::string>(argv[5]) : std::nullopt;
  const std::string respuesta = reportes.generar_reporte_por_grupo(argv[2], argv[3], argv[4], letra, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("%s\n%.1f ms\n", respuesta.c_str(), ms);
  return 0;
}
