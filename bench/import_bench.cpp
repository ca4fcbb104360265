// Imports a workbook into a store, as the student screen's import does.
//
//   bench_import STORE.db WORKBOOK.xlsx
//   bench_import --servidor CONNINFO WORKBOOK.xlsx
//
// prints the time it took and the cost per row; run it from a scratch
// folder (the QR images land under its assets/qr). Without arguments (or
// with google benchmark's own), BM_Importar/2000 imports a workbook of
// 2,000 new students into the school of apoyo_bench.h, on a file or, with
// TIVORAN_PRUEBAS_MOTOR=servidor, on a server; the students it registered,
// their log entries and images are taken away again between runs, outside
// the timing.
#include "apoyo_bench.h"
#include "core/memoria.h"
#include "modules/control_escolar.h"
#include "modules/lectura_libro.h"
#include "support/test_store.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tivoran {
namespace {

namespace fs = std::filesystem;

int importar_en_store(const Store& store, const std::string& libro) {
  using reloj = std::chrono::steady_clock;
  const auto inicio = reloj::now();
  const auto filas = leer_primera_hoja(fs::path(libro));
  const auto leido = reloj::now();
  const ControlEscolar registro{store};
  const auto resultado = registro.importar_desde_excel(libro, 1);
  const auto fin = reloj::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double filas_datos = filas.empty() ? 0.0 : static_cast<double>(filas.size() - 1);
  std::printf("%s\nfilas: %.0f, lectura: %.1f ms, importación completa: %.1f ms, %.3f ms por fila\n",
              resultado.resumen.c_str(), filas_datos, ms(leido - inicio), ms(fin - leido),
              filas_datos > 0 ? ms(fin - leido) / filas_datos : 0.0);
  return 0;
}

// A roll as an office would send it: the import's four columns, with
// students no store holds yet, spread over the groups and shifts.
void escribir_libro(const fs::path& ruta, int filas) {
  lxw_workbook* libro = workbook_new(ruta.c_str());
  if (!libro) throw std::runtime_error("no se pudo crear " + ruta.string());
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Alumnos");
  const char* const encabezado[] = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};
  for (lxw_col_t c = 0; c < 4; ++c) worksheet_write_string(hoja, 0, c, encabezado[c], nullptr);
  for (int i = 0; i < filas; ++i) {
    const bench::AlumnoEscuela a = bench::alumno_escuela(i);
    std::string curp = a.curp;
    curp.replace(0, 4, "IMPO");  // the school's own start with "ESCU"
    const auto fila = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(hoja, fila, 0, curp.c_str(), nullptr);
    worksheet_write_string(hoja, fila, 1, ("Nuevo " + a.nombre).c_str(), nullptr);
    worksheet_write_string(hoja, fila, 2, a.grupo.c_str(), nullptr);
    worksheet_write_string(hoja, fila, 3, a.turno.c_str(), nullptr);
  }
  if (workbook_close(libro) != LXW_NO_ERROR) throw std::runtime_error("no se pudo escribir " + ruta.string());
}

struct Escuela {
  testing::TestStore t;
  fs::path libro = t.dir() / "alumnos_2000.xlsx";
  Escuela() {
    bench::llenar_escuela(t.store());
    escribir_libro(libro, 2000);
  }
};

void BM_Importar(benchmark::State& state) {
  static Escuela e;
  testing::WorkingDirectory aqui(e.t.dir());
  state.SetLabel(bench::nombre_motor(e.t.store()));
  const ControlEscolar registro{e.t.store()};
  const std::string esperado = "Importación finalizada. Éxito: " + std::to_string(state.range(0)) + ". Fallidos: 0.";
  // Kept open for the whole run: it only arranges, outside the timing.
  bd::Conexion db = e.t.store().conectar();
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t ultimo_alumno = db.entero("SELECT COALESCE(MAX(id_estudiante), 0) FROM Estudiantes");
    const std::int64_t ultima_entrada = db.entero("SELECT COALESCE(MAX(id_log), 0) FROM LogActividad");
    state.ResumeTiming();

    const ResultadoImportacion r = registro.importar_desde_excel(e.libro.string(), 1);

    state.PauseTiming();
    if (r.resumen != esperado) {
      state.SkipWithError((r.resumen + (r.errores.empty() ? "" : " " + r.errores.front())).c_str());
      break;
    }
    // The school as it was, for the next run.
    bd::Transaccion tx(db);
    bd::Sentencia alumnos(db, "DELETE FROM Estudiantes WHERE id_estudiante > ?");
    alumnos.bind(1, static_cast<long long>(ultimo_alumno));
    alumnos.exec();
    bd::Sentencia entradas(db, "DELETE FROM LogActividad WHERE id_log > ?");
    entradas.bind(1, static_cast<long long>(ultima_entrada));
    entradas.exec();
    tx.commit();
    fs::remove_all(e.t.dir() / "assets" / "qr");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Importar)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tivoran

int main(int argc, char** argv) {
  using namespace tivoran;
  bench::limpiar_al_terminar();
  conservar_memoria_liberada();
  const std::vector<std::string> args = bench::argumentos(argc, argv);
  if (args.size() == 3 && bench::es_store(args[1])) return importar_en_store(bench::store_de(args[1]), args[2]);
  if (args.size() > 1 && bench::es_store(args[1])) {
    std::fprintf(stderr,
                 "uso: %s BASE.db LIBRO.xlsx\n       %s --servidor CONEXION LIBRO.xlsx\n"
                 "       %s [opciones de google benchmark]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
