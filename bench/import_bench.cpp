// Imports a workbook into a store, as the student screen's import does, and
// prints the time it took and the cost per row. Run from a scratch folder
// (the QR images land under its assets/qr):
//   bench_import STORE.db WORKBOOK.xlsx
#include "core/memoria.h"
#include "modules/control_escolar.h"
#include "modules/lectura_libro.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  tivoran::conservar_memoria_liberada();
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s BASE.db LIBRO.xlsx\n", argv[0]);
    return 2;
  }
  using reloj = std::chrono::steady_clock;
  const auto inicio = reloj::now();
  const auto filas = tivoran::leer_primera_hoja(std::filesystem::path(argv[2]));
  const auto leido = reloj::now();
  const tivoran::ControlEscolar registro{tivoran::Store(argv[1])};
  const auto resultado = registro.importar_desde_excel(argv[2], 1);
  const auto fin = reloj::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double filas_datos = filas.empty() ? 0.0 : static_cast<double>(filas.size() - 1);
  std::printf("%s\nfilas: %.0f, lectura: %.1f ms, importación completa: %.1f ms, %.3f ms por fila\n",
              resultado.resumen.c_str(), filas_datos, ms(leido - inicio), ms(fin - leido),
              filas_datos > 0 ? ms(fin - leido) / filas_datos : 0.0);
  return 0;
}
