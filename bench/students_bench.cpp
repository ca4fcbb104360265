// The student table's refresh and a registration, with 50,000 students on
// record. Target for the refresh (listing plus the group letters of a
// grade): under 30 ms. The registration is also timed on the school of
// apoyo_bench.h (BM_RegistrarEstudiante/20000), where the engines are
// compared.
//
// The store is a file, or a server with TIVORAN_PRUEBAS_MOTOR=servidor.
//
// Given a store instead (bench_students STORE.db [N], or --servidor
// CONNINFO in place of STORE.db), it registers N students (1,000 unless
// told) one by one through the registry into that store, as the
// registration form does, with their QR images under assets/qr of the
// current folder, and prints the cost per student. The store keeps them:
// give it a copy.
//
// With --writers (bench_students --writers STORE.db W N), W processes
// register N students each into the store at the same time, as W desks of
// one office would, and it prints the share of registrations refused.
#include "apoyo_bench.h"
#include "core/memoria.h"
#include "core/qr_image.h"
#include "modules/control_escolar.h"
#include "support/test_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tivoran {
namespace {

namespace fs = std::filesystem;

constexpr int kEstudiantes = 50000;

// One store for the whole run; the benchmarks work in its folder so that
// the QR images land there.
struct Entorno {
  testing::TestStore t;
  ControlEscolar ce{t.store()};

  explicit Entorno(int estudiantes) {
    if (estudiantes == bench::kEstudiantesEscuela) {
      bench::llenar_escuela(t.store());
      return;
    }
    bd::Conexion db = t.store().conectar();
    bd::Transaccion tx(db);
    bench::InsercionPorTandas insert(db, "Estudiantes",
                                     {"folio", "curp", "nombre_completo", "fecha_nacimiento", "grupo", "turno", "cct",
                                      "estatus", "ciclo_escolar", "ruta_foto_qr"});
    const char* const estatus[] = {"Inscrito", "Inscrito", "Inscrito", "Preinscrito", "Baja", "Egresado"};
    char folio[16], curp[32], nombre[48], grupo[4];
    for (int i = 0; i < estudiantes; ++i) {
      std::snprintf(folio, sizeof folio, "F%09d", i);
      std::snprintf(curp, sizeof curp, "BENC%06dHDFRRN%02d", i, i % 100);
      std::snprintf(nombre, sizeof nombre, "Estudiante Número %05d", i);
      std::snprintf(grupo, sizeof grupo, "%d%c", 1 + i % 3, 'A' + (i / 3) % 11);
      insert.agregar({folio, curp, nombre, "2012-03-04", grupo, i % 2 ? "Vespertino" : "Matutino", "00DES0000Z",
                      estatus[i % 6],
                      i % 10 == 9 ? "2025-2026" : "2026-2027",  // one in ten from the last cycle
                      std::string("assets/qr/") + folio + "_qr.png"});
    }
    insert.terminar();
    tx.commit();
    bench::preparar_para_medir(db);
  }
};

Entorno& entorno(int estudiantes = kEstudiantes) {
  if (estudiantes == bench::kEstudiantesEscuela) {
    static Entorno escuela(estudiantes);
    return escuela;
  }
  static Entorno e(kEstudiantes);
  return e;
}

void BM_RefrescoTabla(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ce.obtener_lista_estudiantes());
    benchmark::DoNotOptimize(ce.obtener_grupos_por_grado("1er Grado"));
  }
}
BENCHMARK(BM_RefrescoTabla)->Unit(benchmark::kMillisecond);

void BM_ListaSinFiltros(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) benchmark::DoNotOptimize(ce.obtener_lista_estudiantes());
}
BENCHMARK(BM_ListaSinFiltros)->Unit(benchmark::kMillisecond);

void BM_GruposPorGrado(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) benchmark::DoNotOptimize(ce.obtener_grupos_por_grado("1er Grado"));
}
BENCHMARK(BM_GruposPorGrado)->Unit(benchmark::kMillisecond);

void BM_ListaGrado(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) benchmark::DoNotOptimize(ce.obtener_lista_estudiantes("2do Grado"));
}
BENCHMARK(BM_ListaGrado)->Unit(benchmark::kMillisecond);

void BM_ListaGradoLetraTurno(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) benchmark::DoNotOptimize(ce.obtener_lista_estudiantes("2do Grado", "C", "Vespertino"));
}
BENCHMARK(BM_ListaGradoLetraTurno)->Unit(benchmark::kMillisecond);

void BM_RegistrarEstudiante(benchmark::State& state) {
  Entorno& e = entorno(static_cast<int>(state.range(0)));
  const ControlEscolar& ce = e.ce;
  testing::WorkingDirectory aqui(e.t.dir());
  state.SetLabel(bench::nombre_motor(e.t.store()));
  static int n = 0;
  char curp[32];
  for (auto _ : state) {
    std::snprintf(curp, sizeof curp, "REGI%06dMDFRRN00", n++);
    auto respuesta = ce.registrar_estudiante(curp, "Nueva Alumna", "2012-03-04", "1A", "Matutino", 1);
    if (!std::holds_alternative<std::int64_t>(respuesta)) {
      state.SkipWithError(std::get<std::string>(respuesta).c_str());
      break;
    }
  }
}
BENCHMARK(BM_RegistrarEstudiante)->Arg(kEstudiantes)->Arg(bench::kEstudiantesEscuela)->Unit(benchmark::kMillisecond);

// The image alone, without the parameter read and the file write.
void BM_RenderQr(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(render_qr("FOLIO:ABCDEFGHIJ|CCT:00DES0000Z"));
}
BENCHMARK(BM_RenderQr)->Unit(benchmark::kMillisecond);

void BM_GenerarQrExpediente(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  testing::WorkingDirectory aqui(entorno().t.dir());
  for (auto _ : state) benchmark::DoNotOptimize(ce.generar_qr_expediente("ABCDEFGHIJ"));
}
BENCHMARK(BM_GenerarQrExpediente)->Unit(benchmark::kMillisecond);

int registrar_en_store(const Store& store, int n) {
  const ControlEscolar ce{store};
  // CURPs that no earlier run on this store has used.
  const std::int64_t siguiente = store.conectar().entero("SELECT COALESCE(MAX(id_estudiante), 0) + 1 FROM Estudiantes");
  char curp[32];
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::snprintf(curp, sizeof curp, "ZZBE%06lldMDFRRN00", static_cast<long long>((siguiente + i) % 1000000));
    const auto respuesta = ce.registrar_estudiante(curp, "Nueva Alumna", "2012-03-04", "1A", "Matutino", 1);
    if (!std::holds_alternative<std::int64_t>(respuesta)) {
      std::fprintf(stderr, "%s\n", std::get<std::string>(respuesta).c_str());
      return 1;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("registro: %d alumnos, %.1f ms, %.3f ms por alumno\n", n, ms, ms / n);
  return 0;
}

int registrar_a_la_vez(const Store& store, int escritores, int n) {
  std::vector<int> lectores;
  std::vector<pid_t> hijos;
  const auto inicio = std::chrono::steady_clock::now();
  for (int k = 0; k < escritores; ++k) {
    int tubo[2];
    if (::pipe(tubo) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(tubo[0]);
      const ControlEscolar ce{store};
      int rechazadas = 0;
      char curp[32];
      for (int i = 0; i < n; ++i) {
        std::snprintf(curp, sizeof curp, "Z%cBE%06dMDFRRN00", 'A' + k,
                      (static_cast<int>(::getpid()) * 7 + i) % 1000000);
        const auto respuesta = ce.registrar_estudiante(curp, "Nueva Alumna", "2012-03-04", "1A", "Matutino", 1);
        if (!std::holds_alternative<std::int64_t>(respuesta)) ++rechazadas;
      }
      const std::string texto = std::to_string(rechazadas);
      if (::write(tubo[1], texto.data(), texto.size()) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(tubo[1]);
    lectores.push_back(tubo[0]);
    hijos.push_back(pid);
  }
  int rechazadas = 0;
  for (std::size_t k = 0; k < hijos.size(); ++k) {
    char texto[32] = {};
    if (::read(lectores[k], texto, sizeof texto - 1) > 0) rechazadas += std::atoi(texto);
    ::close(lectores[k]);
    ::waitpid(hijos[k], nullptr, 0);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  const int total = escritores * n;
  std::printf("registro a la vez: %d procesos x %d alumnos, %.1f ms, rechazadas %d de %d (%.2f %%)\n", escritores, n,
              ms, rechazadas, total, 100.0 * rechazadas / total);
  return 0;
}

}  // namespace
}  // namespace tivoran

int main(int argc, char** argv) {
  using namespace tivoran;
  bench::limpiar_al_terminar();
  conservar_memoria_liberada();
  const std::vector<std::string> args = bench::argumentos(argc, argv);
  if (args.size() == 5 && args[1] == "--writers" && bench::es_store(args[2])) {
    return registrar_a_la_vez(bench::store_de(args[2]), std::max(1, std::atoi(args[3].c_str())),
                              std::max(1, std::atoi(args[4].c_str())));
  }
  if (args.size() >= 2 && bench::es_store(args[1])) {
    return registrar_en_store(bench::store_de(args[1]), args.size() >= 3 ? std::max(1, std::atoi(args[2].c_str())) : 1000);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
