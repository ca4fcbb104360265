// Backup with its verification, and restore with the full integrity check,
// of the school of apoyo_bench.h (20,000 students, 680,001 grades) with
// 1,000 photos and the 20,000 QR images.
//
// Only a file's school for now: with TIVORAN_PRUEBAS_MOTOR=servidor both
// benchmarks are skipped until a server's backup can be taken (see
// ubicacion_de).
#include "core/imagenes.h"
#include "apoyo_bench.h"
#include "core/respaldo.h"
#include "support/test_store.h"

#include <QImage>
#include <QBuffer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

using namespace tivoran;
namespace fs = std::filesystem;

namespace {

std::string imagen(const char* formato, int lado, unsigned semilla) {
  QImage img(lado, lado, QImage::Format_RGB32);
  std::mt19937 azar(semilla);
  for (int y = 0; y < lado; ++y) {
    for (int x = 0; x < lado; ++x) img.setPixel(x, y, qRgb((x * 3 + azar() % 16) & 255, (y * 5) & 255, (x ^ y) & 255));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, formato, 85);
  return bytes.toStdString();
}

// A 1-bit image of 33 by 33 modules of 10 pixels, as the program draws them.
std::string imagen_qr() {
  QImage img(330, 330, QImage::Format_Mono);
  std::mt19937 azar(7);
  for (int my = 0; my < 33; ++my) {
    for (int mx = 0; mx < 33; ++mx) {
      const uint v = azar() % 2;
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) img.setPixel(mx * 10 + x, my * 10 + y, v);
      }
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Where an installation's data lie, from its store: a file's store with the
// photo and QR folders of its data folder, or a server's school with this
// desk's backups beside where its file would be.
std::optional<UbicacionDatos> ubicacion_de(const Store& store, const fs::path& carpeta) {
  if (store.motor() == bd::Motor::servidor) return UbicacionDatos::for_store(store);
  UbicacionDatos datos;
  datos.store = store.ruta();
  datos.fotos = carpeta / "assets" / "fotos";
  datos.qr = carpeta / "assets" / "qr";
  return datos;
}

// The school of apoyo_bench.h, with the photos of its first 1,000 students
// and the QR images of all 20,000.
struct Escuela {
  testing::TestStore t;
  std::optional<UbicacionDatos> datos = ubicacion_de(t.store(), t.dir());
  fs::path respaldo = t.dir() / "respaldo.zip";

  Escuela() {
    if (!datos) return;
    bench::llenar_escuela(t.store());
    bd::Conexion db = t.store().conectar();
    db.exec(
        "UPDATE Estudiantes SET ruta_foto = 'assets/fotos/' || folio || '_foto.jpg' WHERE id_estudiante IN "
        "(SELECT id_estudiante FROM Estudiantes ORDER BY id_estudiante LIMIT 1000)");
    fs::create_directories(datos->fotos);
    fs::create_directories(datos->qr);
    const std::string qr = imagen_qr();
    // Kept as the program keeps them: files beside a file store, rows of a server.
    const bool servidor = t.store().motor() == bd::Motor::servidor;
    bd::Conexion imagenes = t.store().conectar();
    bd::Transaccion tx(imagenes);
    const auto guardar = [&](const std::string& ruta, const std::string& bytes) {
      if (servidor) {
        guardar_imagen(imagenes, ruta, bytes);
      } else {
        std::ofstream(t.dir() / ruta, std::ios::binary) << bytes;
      }
    };
    bd::Sentencia rutas(db, "SELECT ruta_foto_qr, ruta_foto FROM Estudiantes ORDER BY id_estudiante");
    for (unsigned i = 0; rutas.step(); ++i) {
      guardar(rutas.column(0).text(), qr);
      if (!rutas.column(1).is_null()) guardar(rutas.column(1).text(), imagen("JPG", 240, i));
    }
    tx.commit();
  }
};

// Where the time goes: the seconds from each stage to the next, printed once.
struct Etapas {
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marcas;
  OpcionesRespaldo opciones() {
    OpcionesRespaldo o;
    marcas.clear();
    marcas.emplace_back("inicio", std::chrono::steady_clock::now());
    o.avance = [this](const std::string& etapa, std::uint64_t, std::uint64_t) {
      if (marcas.back().first != etapa) marcas.emplace_back(etapa, std::chrono::steady_clock::now());
    };
    return o;
  }
  void terminar() { marcas.emplace_back("fin", std::chrono::steady_clock::now()); }
  void imprimir(const char* titulo) {
    std::fprintf(stderr, "%s:\n", titulo);
    for (std::size_t i = 0; i + 1 < marcas.size(); ++i) {
      std::fprintf(stderr, "  %-55s %6.2f s\n", marcas[i].first.c_str(),
                   std::chrono::duration<double>(marcas[i + 1].second - marcas[i].second).count());
    }
  }
};

Escuela& escuela() {
  static Escuela e;
  return e;
}

const char* const kSinServidor = "el respaldo de un servidor todavía no se mide";

void BM_RespaldoConVerificacion(benchmark::State& state) {
  auto& e = escuela();
  state.SetLabel(bench::nombre_motor(e.t.store()));
  if (!e.datos) {
    state.SkipWithError(kSinServidor);
    return;
  }
  Etapas etapas;
  for (auto _ : state) {
    const auto r = crear_respaldo(*e.datos, e.respaldo, etapas.opciones());
    etapas.terminar();
    state.counters["MB"] = static_cast<double>(r.bytes) / 1e6;
  }
  etapas.imprimir("respaldo (última vuelta)");
  std::error_code ec;
  if (!e.datos->en_servidor()) state.counters["MB_store"] = static_cast<double>(fs::file_size(e.datos->store, ec)) / 1e6;
}
BENCHMARK(BM_RespaldoConVerificacion)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestauracionConIntegridad(benchmark::State& state) {
  auto& e = escuela();
  state.SetLabel(bench::nombre_motor(e.t.store()));
  if (!e.datos) {
    state.SkipWithError(kSinServidor);
    return;
  }
  if (!fs::exists(e.respaldo)) crear_respaldo(*e.datos, e.respaldo);
  Etapas etapas;
  // As the program does it: check and unpack, then replace; the replaced
  // photos are removed afterwards on a worker thread, outside the timing.
  for (auto _ : state) {
    const OpcionesRespaldo o = etapas.opciones();
    auto preparada = preparar_restauracion(*e.datos, e.respaldo, o);
    aplicar_restauracion(*preparada, o);
    etapas.terminar();
    state.PauseTiming();
    vaciar_papelera(*e.datos);
    state.ResumeTiming();
  }
  etapas.imprimir("restauración (última vuelta)");
}
BENCHMARK(BM_RestauracionConIntegridad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::limpiar_al_terminar();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
