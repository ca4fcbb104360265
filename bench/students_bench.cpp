// The student table's refresh and a registration, with 50,000 students on
// record. Target for the refresh (listing plus the group letters of a
// grade): under 30 ms.
//
// Given a store instead (bench_students STORE.db [N]), it registers N
// students (1,000 unless told) one by one through the registry into that
// store, as the registration form does, with their QR images under
// assets/qr of the current folder, and prints the cost per student. The
// store keeps them: give it a copy.
//
// With --writers (bench_students --writers STORE.db W N), W processes
// register N students each into the store at the same time, as W desks of
// one office would, and it prints the share of registrations refused.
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

// One store for the whole run; the process works in its folder so that
// the QR images land there.
struct Entorno {
  testing::TestStore t;
  ControlEscolar ce{t.store()};
  fs::path cwd_previo = fs::current_path();

  Entorno() {
    fs::current_path(t.dir());
    SQLite::Database db(t.db_path().string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
                             "cct, estatus, ciclo_escolar, ruta_foto_qr) VALUES (?, ?, ?, '2012-03-04', ?, ?, "
                             "'00DES0000Z', ?, ?, ?)");
    const char* const estatus[] = {"Inscrito", "Inscrito", "Inscrito", "Preinscrito", "Baja", "Egresado"};
    char folio[16], curp[32], nombre[48], grupo[4];
    for (int i = 0; i < kEstudiantes; ++i) {
      std::snprintf(folio, sizeof folio, "F%09d", i);
      std::snprintf(curp, sizeof curp, "BENC%06dHDFRRN%02d", i, i % 100);
      std::snprintf(nombre, sizeof nombre, "Estudiante Número %05d", i);
      std::snprintf(grupo, sizeof grupo, "%d%c", 1 + i % 3, 'A' + (i / 3) % 11);
      insert.bind(1, folio);
      insert.bind(2, curp);
      insert.bind(3, nombre);
      insert.bind(4, grupo);
      insert.bind(5, i % 2 ? "Vespertino" : "Matutino");
      insert.bind(6, estatus[i % 6]);
      insert.bind(7, i % 10 == 9 ? "2025-2026" : "2026-2027");  // one in ten from the last cycle
      insert.bind(8, std::string("assets/qr/") + folio + "_qr.png");
      insert.exec();
      insert.reset();
    }
    tx.commit();
  }
  ~Entorno() { fs::current_path(cwd_previo); }
};

Entorno& entorno() {
  static Entorno e;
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
  const ControlEscolar& ce = entorno().ce;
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
BENCHMARK(BM_RegistrarEstudiante)->Unit(benchmark::kMillisecond);

// The image alone, without the parameter read and the file write.
void BM_RenderQr(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(render_qr("FOLIO:ABCDEFGHIJ|CCT:00DES0000Z"));
}
BENCHMARK(BM_RenderQr)->Unit(benchmark::kMillisecond);

void BM_GenerarQrExpediente(benchmark::State& state) {
  const ControlEscolar& ce = entorno().ce;
  for (auto _ : state) benchmark::DoNotOptimize(ce.generar_qr_expediente("ABCDEFGHIJ"));
}
BENCHMARK(BM_GenerarQrExpediente)->Unit(benchmark::kMillisecond);

int registrar_en_store(const char* ruta, int n) {
  const ControlEscolar ce{Store(ruta)};
  // CURPs that no earlier run on this store has used.
  std::int64_t siguiente = 0;
  {
    SQLite::Database db(ruta, SQLite::OPEN_READONLY);
    siguiente = db.execAndGet("SELECT COALESCE(MAX(id_estudiante), 0) + 1 FROM Estudiantes").getInt64();
  }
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

int registrar_a_la_vez(const char* ruta, int escritores, int n) {
  std::vector<int> lectores;
  std::vector<pid_t> hijos;
  const auto inicio = std::chrono::steady_clock::now();
  for (int k = 0; k < escritores; ++k) {
    int tubo[2];
    if (::pipe(tubo) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(tubo[0]);
      const ControlEscolar ce{Store(ruta)};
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
  tivoran::conservar_memoria_liberada();
  if (argc == 5 && std::string(argv[1]) == "--writers") {
    return tivoran::registrar_a_la_vez(argv[2], std::max(1, std::atoi(argv[3])), std::max(1, std::atoi(argv[4])));
  }
  if (argc >= 2 && argv[1][0] != '-') {
    return tivoran::registrar_en_store(argv[1], argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
