// The dashboard's refresh with 20,000 active students holding 1,000,000
// grades in the current cycle, besides drop-outs, graduates and a previous
// cycle that every figure must leave out. Target for a full refresh (four
// figures, the chart's data, cards and chart drawn): under 150 ms.
//
// Given a store instead (bench_dashboard STORE.db [REPEAT]), it times on
// that store, as the screen asks for them, the four figures and the
// per-subject report of period 1 with no filters, and the screen's whole
// refresh with cards and chart, and prints the first run and the median.
//
// Every benchmark runs twice: /1 on the store as the schema makes it, /0
// with the covering index below dropped, to show what it buys: the averages
// read the grades from the index alone instead of fetching each row.
//
// BM_RefrescoEscuela/20000 is the full refresh on the school of
// apoyo_bench.h, where the engines are compared. The store is a file, or a
// server with TIVORAN_PRUEBAS_MOTOR=servidor; a store given on the command
// line may be a server too (--servidor CONNINFO in place of STORE.db).
#include "apoyo_bench.h"
#include "core/memoria.h"
#include "core/store_setup.h"
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "screens/dashboard_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace tivoran {
namespace {

constexpr const char* kIndice =
    "CREATE INDEX IF NOT EXISTS idx_calificaciones_estudiante_cubre"
    " ON Calificaciones (id_estudiante, ciclo_escolar, periodo, id_asignatura, calificacion)";

constexpr int kActivos = 20000;
constexpr int kOtros = 3000;          // "Baja" and "Egresado" of the current cycle
constexpr int kCicloAnterior = 3000;  // registered in the previous cycle

// Three workshops besides the curriculum: 16 subjects and attendance leave
// room for 50 grades per student in a cycle, and 33 groups by 16 subjects
// make the chart as large as it gets.
void agregar_talleres(bd::Conexion& db) {
  db.exec(
      "INSERT INTO Asignaturas (id_asignatura, nombre, id_campo, es_asistencia) VALUES"
      " (15, 'TALLER DE LECTURA', 1, 0), (16, 'TALLER DE CÓMPUTO', 4, 0), (17, 'TALLER DE ROBÓTICA', 2, 0)");
}

struct EscuelaComun {};

struct Escuela {
  testing::TestStore t;
  Estadistica estadistica{t.store()};
  ControlEscolar control_escolar{t.store()};

  // Students i = 0 .. n-1 in groups 1A..3K by turns; each leaves out one of
  // the 51 (subject, period) slots, so that a cycle holds 50 grades each.
  explicit Escuela(int activos, int otros = 0, int ciclo_anterior = 0) {
    bd::Conexion db = t.store().conectar();
    bd::Transaccion tx(db);
    agregar_talleres(db);
    bench::InsercionPorTandas insert(db, "Estudiantes",
                                     {"folio", "curp", "nombre_completo", "fecha_nacimiento", "grupo", "turno", "cct",
                                      "estatus", "ciclo_escolar", "ruta_foto_qr"});
    char folio[16], curp[32], grupo[4];
    for (int i = 0; i < activos + otros + ciclo_anterior; ++i) {
      std::snprintf(folio, sizeof folio, "F%09d", i);
      std::snprintf(curp, sizeof curp, "BENC%06dHDFRRN%02d", i, i % 100);
      std::snprintf(grupo, sizeof grupo, "%d%c", 1 + i % 3, 'A' + (i / 3) % 11);
      const char* estatus = i < activos           ? (i % 4 ? "Inscrito" : "Preinscrito")
                            : i < activos + otros ? (i % 2 ? "Baja" : "Egresado")
                                                  : "Inscrito";
      insert.agregar({folio, curp, "Estudiante", "2012-03-04", grupo, i % 2 ? "Vespertino" : "Matutino",
                      "00DES0000Z", estatus, i < activos + otros ? "2026-2027" : "2025-2026", ""});
    }
    insert.terminar();
    db.exec(
        "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar)"
        " SELECT e.id_estudiante, a.id_asignatura, p.periodo,"
        "  5.0 + ((e.id_estudiante * 7 + a.id_asignatura * 13 + p.periodo * 3) % 51) / 10.0, e.ciclo_escolar"
        " FROM Estudiantes e CROSS JOIN Asignaturas a"
        " CROSS JOIN (SELECT 1 AS periodo UNION ALL SELECT 2 UNION ALL SELECT 3) p"
        " WHERE (a.id_asignatura - 1) * 3 + p.periodo - 1 <> e.id_estudiante % 51");
    // The workshops came with their ids: a server's counter moves past them.
    ajustar_contadores(db);
    tx.commit();
    bench::preparar_para_medir(db);
  }

  // The school of apoyo_bench.h.
  explicit Escuela(EscuelaComun) { bench::llenar_escuela(t.store()); }

  void indice(bool con) const {
    bd::Conexion db = t.store().conectar();
    db.exec(con ? kIndice : "DROP INDEX IF EXISTS idx_calificaciones_estudiante_cubre");
    bench::preparar_para_medir(db);
  }
};

Escuela& grande() {
  static Escuela e(kActivos, kOtros, kCicloAnterior);
  return e;
}

// One student per group: the figures cost next to nothing, so the refresh
// measures the chart with all its 33 groups and 16 subjects.
Escuela& chica() {
  static Escuela e(33);
  return e;
}

Escuela& comun() {
  static Escuela e(EscuelaComun{});
  return e;
}

void BM_Matricula(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(grande().estadistica.calcular_matricula_total());
}
BENCHMARK(BM_Matricula)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Bajas(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(grande().estadistica.calcular_porcentaje_bajas());
}
BENCHMARK(BM_Bajas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PromedioGeneral(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(grande().estadistica.calcular_aprovechamiento_general());
}
BENCHMARK(BM_PromedioGeneral)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PromedioPorAsignatura(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(grande().estadistica.promedio_por_asignatura_y_grupo("1"));
}
BENCHMARK(BM_PromedioPorAsignatura)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PromedioPorAsignaturaGradoTurno(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(grande().estadistica.promedio_por_asignatura_y_grupo("2", "2do Grado", "Vespertino"));
  }
}
BENCHMARK(BM_PromedioPorAsignaturaGradoTurno)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the screen does on every showing: the figures, the chart's data,
// and cards and chart drawn at the size the default window gives them.
void refrescar(benchmark::State& state, Escuela& escuela) {
  // The screen shows a failure in place of its chart: it is reported, not timed.
  try {
    state.counters["matricula"] = static_cast<double>(
        escuela.estadistica.calcular_indicadores_tablero("1", "TODOS", "TODOS").matricula_activa);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  testing::FakeShell shell;
  DashboardFrame frame(nullptr, shell, escuela.estadistica, escuela.control_escolar);
  frame.resize(960, 700);
  frame.show();
  for (auto _ : state) {
    frame.update_dashboard();
    benchmark::DoNotOptimize(frame.grab());
  }
}

void BM_RefrescoDashboard(benchmark::State& state) {
  grande().indice(state.range(0) != 0);
  refrescar(state, grande());
}
BENCHMARK(BM_RefrescoDashboard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RefrescoSoloGrafica(benchmark::State& state) { refrescar(state, chica()); }
BENCHMARK(BM_RefrescoSoloGrafica)->Unit(benchmark::kMillisecond);

void BM_RefrescoEscuela(benchmark::State& state) {
  state.SetLabel(bench::nombre_motor(comun().t.store()));
  refrescar(state, comun());
}
BENCHMARK(BM_RefrescoEscuela)->Arg(bench::kEstudiantesEscuela)->Unit(benchmark::kMillisecond);

// Milliseconds of each of `veces` runs of `trabajo`.
std::vector<double> medir(int veces, const std::function<void()>& trabajo) {
  std::vector<double> tiempos;
  for (int i = 0; i < veces; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    trabajo();
    tiempos.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count());
  }
  return tiempos;
}

double mediana(std::vector<double> tiempos) {
  std::sort(tiempos.begin(), tiempos.end());
  const std::size_t n = tiempos.size();
  return n % 2 ? tiempos[n / 2] : (tiempos[n / 2 - 1] + tiempos[n / 2]) / 2.0;
}

int medir_store(const Store& store, int veces) {
  Estadistica estadistica{store};
  ControlEscolar control_escolar{store};
  IndicadoresTablero t;
  const std::clock_t cpu_inicio = std::clock();
  const auto cifras = medir(veces, [&] { t = estadistica.calcular_indicadores_tablero("1", "TODOS", "TODOS"); });
  const double cpu_cifras = 1000.0 * static_cast<double>(std::clock() - cpu_inicio) / CLOCKS_PER_SEC / veces;
  std::size_t filas = 0;
  for (const auto& grupo : t.promedios) filas += grupo.second.size();
  std::printf(
      "Matrícula Activa: %lld\nTotal Bajas (Ciclo): %lld\n%% Bajas vs Total: %.2f%%\n"
      "Promedio General Ciclo: %.2f\nReporte por asignatura: %zu grupos, %zu filas\n",
      static_cast<long long>(t.matricula_activa), static_cast<long long>(t.bajas.total_bajas), t.bajas.porcentaje_bajas,
      t.aprovechamiento_general, t.promedios.size(), filas);

  testing::FakeShell shell;
  DashboardFrame frame(nullptr, shell, estadistica, control_escolar);
  frame.resize(960, 700);
  frame.show();
  const auto refresco = medir(veces, [&] {
    frame.update_dashboard();
    benchmark::DoNotOptimize(frame.grab());
  });
  std::printf(
      "cifras: first=%.1f ms median=%.1f ms runs=%d cpu=%.1f ms\nrefresco con gráfica: first=%.1f ms median=%.1f ms\n",
      cifras.front(), mediana(cifras), veces, cpu_cifras, refresco.front(), mediana(refresco));
  return 0;
}

}  // namespace
}  // namespace tivoran

int main(int argc, char** argv) {
  using namespace tivoran;
  bench::limpiar_al_terminar();
  conservar_memoria_liberada();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::vector<std::string> args = bench::argumentos(argc, argv);
  if (args.size() >= 2 && bench::es_store(args[1])) {
    const int veces = args.size() >= 3 ? std::max(1, std::atoi(args[2].c_str())) : 5;
    return medir_store(bench::store_de(args[1]), veces);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Each store is built when its first benchmark starts, outside the timing,
  // so that a filtered run builds only the one it needs.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
