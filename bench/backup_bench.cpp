// Backup with its verification, and restore with the full integrity check,
// of a large school: 20,000 students, 1,000,000 grades and 1,000 photos
// (with their 20,000 QR images).
#include "core/respaldo.h"
#include "support/test_store.h"

#include <QImage>
#include <QBuffer>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

struct Escuela {
  testing::TestStore t;
  UbicacionDatos datos;
  fs::path respaldo;

  Escuela() {
    datos = {t.db_path(), t.dir() / "assets" / "fotos", t.dir() / "assets" / "qr"};
    fs::create_directories(datos.fotos);
    fs::create_directories(datos.qr);
    SQLite::Database db = t.store().abrir();
    SQLite::Transaction tx(db);
    SQLite::Statement alumno(
        db,
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
        "cct, estatus, ciclo_escolar, ruta_foto_qr, ruta_foto) "
        "VALUES (?, ?, ?, '2012-05-01', ?, 'Matutino', '00DES0000Z', 'Inscrito', '2026-2027', ?, ?)");
    for (int i = 0; i < 20000; ++i) {
      const std::string folio = "F" + std::to_string(1000000 + i);
      alumno.bind(1, folio);
      alumno.bind(2, "CURP" + std::to_string(100000000 + i) + "HDFABC");
      alumno.bind(3, "Alumno de Prueba Número " + std::to_string(i));
      alumno.bind(4, std::to_string(1 + i % 3) + static_cast<char>('A' + i % 8));
      alumno.bind(5, "assets/qr/" + folio + "_qr.png");
      if (i < 1000)
        alumno.bind(6, "assets/fotos/" + folio + "_foto.jpg");
      else
        alumno.bind(6);
      alumno.exec();
      alumno.reset();
    }
    // 50 grades each: the subjects of the grade over the periods.
    SQLite::Statement nota(db,
                           "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, "
                           "ciclo_escolar) VALUES (?, ?, ?, ?, '2026-2027')");
    for (int e = 1; e <= 20000; ++e) {
      for (int k = 0; k < 50; ++k) {
        nota.bind(1, e);
        nota.bind(2, 1 + k % 17);
        nota.bind(3, 1 + k / 17);
        nota.bind(4, 5.0 + (e * 7 + k) % 50 / 10.0);
        nota.exec();
        nota.reset();
      }
    }
    tx.commit();
    const std::string qr = imagen_qr();
    for (int i = 0; i < 20000; ++i) {
      std::ofstream(datos.qr / ("F" + std::to_string(1000000 + i) + "_qr.png"), std::ios::binary) << qr;
    }
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(datos.fotos / ("F" + std::to_string(1000000 + i) + "_foto.jpg"), std::ios::binary)
          << imagen("JPG", 240, static_cast<unsigned>(i));
    }
    respaldo = t.dir() / "respaldo.zip";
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

void BM_RespaldoConVerificacion(benchmark::State& state) {
  auto& e = escuela();
  Etapas etapas;
  for (auto _ : state) {
    const auto r = crear_respaldo(e.datos, e.respaldo, etapas.opciones());
    etapas.terminar();
    state.counters["MB"] = static_cast<double>(r.bytes) / 1e6;
  }
  etapas.imprimir("respaldo (última vuelta)");
  state.counters["MB_store"] = static_cast<double>(fs::file_size(e.datos.store)) / 1e6;
}
BENCHMARK(BM_RespaldoConVerificacion)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestauracionConIntegridad(benchmark::State& state) {
  auto& e = escuela();
  if (!fs::exists(e.respaldo)) crear_respaldo(e.datos, e.respaldo);
  Etapas etapas;
  // As the program does it: check and unpack, then replace; the replaced
  // photos are removed afterwards on a worker thread, outside the timing.
  for (auto _ : state) {
    const OpcionesRespaldo o = etapas.opciones();
    auto preparada = preparar_restauracion(e.datos, e.respaldo, o);
    aplicar_restauracion(*preparada, o);
    etapas.terminar();
    state.PauseTiming();
    vaciar_papelera(e.datos);
    state.ResumeTiming();
  }
  etapas.imprimir("restauración (última vuelta)");
}
BENCHMARK(BM_RestauracionConIntegridad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
