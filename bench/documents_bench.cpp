// The student documents as the screen makes them, the viewer left out: the
// report card record read from the store and the PDF written. Targets: a
// report card under 10 ms, a credential with photo and QR under 15 ms.
// BM_LoteBoletas: the 1,000 report cards of group 1A (both shifts) of the
// school of apoyo_bench.h in one PDF, as the reports screen makes a batch.
//
// The store is a file, or a server with TIVORAN_PRUEBAS_MOTOR=servidor.
#include "apoyo_bench.h"
#include "documents/pdf_generator.h"
#include "modules/control_escolar.h"
#include "modules/reportes.h"
#include "support/test_store.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <filesystem>

namespace tivoran {
namespace {

namespace fs = std::filesystem;

// One store with one fully graded student, its QR image and two photos: an
// ordinary ID photo and a full-size phone picture. The benchmarks work in
// its folder, where the documents and images go.
struct Entorno {
  testing::TestStore t;
  std::int64_t id = 0;

  Entorno() {
    testing::WorkingDirectory aqui(t.dir());
    ControlEscolar ce(t.store());
    const std::string qr = ce.generar_qr_expediente("AB12CD34EF");
    t.exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus, "
        "ciclo_escolar, ruta_foto_qr) SELECT 'AB12CD34EF', 'PEMJ120704MDFRRN05', "
        "'María Guadalupe Fernández de la Concepción Hernández Villaseñor', '2012-07-04', '1A', 'Matutino', "
        "'00DES0000Z', 'Inscrito', valor, '" +
        qr + "' FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");
    id = t.scalar_int("SELECT id_estudiante FROM Estudiantes");
    // Every subject of the grade, attendance included, in all three periods.
    t.exec(
        "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) "
        "SELECT " +
        std::to_string(id) +
        ", ag.id_asignatura, p.n, 6.0 + (ag.id_asignatura * p.n) % 9 * 0.5, "
        "(SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR') FROM AsignaturaGrado ag "
        "CROSS JOIN (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) p WHERE ag.id_grado = 1");
    fs::create_directories("assets/fotos");
    foto(600, 800).save("assets/fotos/id.jpg", "JPG", 90);
    foto(3000, 4000).save("assets/fotos/telefono.jpg", "JPG", 90);
  }

  // A picture with detail everywhere, so that it compresses like a photo.
  static QImage foto(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) row[x] = qRgb((x * 7 + y) % 256, (y * 3 + x * x / 97) % 256, (x ^ y) % 256);
    }
    return img;
  }
};

Entorno& entorno() {
  static Entorno e;
  return e;
}

const AbridorArchivos kSinVisor = [](const fs::path&) { return true; };

void BM_Boleta(benchmark::State& state) {
  Entorno& e = entorno();
  testing::WorkingDirectory aqui(e.t.dir());
  state.SetLabel(bench::nombre_motor(e.t.store()));
  Reportes reportes(e.t.store());
  for (auto _ : state) {
    std::optional<DatosBoleta> datos = reportes.obtener_datos_boleta(e.id);
    PDFGenerator gen(std::move(datos), kSinVisor);
    benchmark::DoNotOptimize(gen.generate_pdf("Boleta_PEMJ120704MDFRRN05.pdf", "boleta"));
  }
}
BENCHMARK(BM_Boleta)->Unit(benchmark::kMillisecond);

void credencial(benchmark::State& state, const char* foto) {
  Entorno& e = entorno();
  testing::WorkingDirectory aqui(e.t.dir());
  state.SetLabel(bench::nombre_motor(e.t.store()));
  Reportes reportes(e.t.store());
  for (auto _ : state) {
    std::optional<DatosBoleta> datos = reportes.obtener_datos_boleta(e.id);
    datos->INFO_GENERAL.RUTA_FOTO = foto;
    PDFGenerator gen(std::move(datos), kSinVisor);
    benchmark::DoNotOptimize(gen.generate_pdf("Credencial_PEMJ120704MDFRRN05.pdf", "credencial"));
  }
}

void BM_CredencialFotoCarnet(benchmark::State& state) { credencial(state, "assets/fotos/id.jpg"); }
BENCHMARK(BM_CredencialFotoCarnet)->Unit(benchmark::kMillisecond);

// Not a target: how far a 12-megapixel picture straight from a phone goes.
void BM_CredencialFotoTelefono(benchmark::State& state) { credencial(state, "assets/fotos/telefono.jpg"); }
BENCHMARK(BM_CredencialFotoTelefono)->Unit(benchmark::kMillisecond);

struct Escuela {
  testing::TestStore t;
  Escuela() { bench::llenar_escuela(t.store()); }
};

void BM_LoteBoletas(benchmark::State& state) {
  static Escuela e;
  testing::WorkingDirectory aqui(e.t.dir());
  state.SetLabel(bench::nombre_motor(e.t.store()));
  const Reportes reportes(e.t.store());
  const std::string esperado = "Éxito: Se generaron " + std::to_string(bench::kActivosPorGrupo) + " boletas en ";
  std::string respuesta;
  for (auto _ : state) {
    respuesta = reportes.generar_reporte_por_grupo("1er Grado", "TODOS", "boleta", "A", kSinVisor);
    if (respuesta.rfind(esperado, 0) != 0) {
      state.SkipWithError(respuesta.c_str());
      break;
    }
  }
  if (state.error_occurred()) return;
  std::error_code ec;
  const auto bytes = fs::file_size(e.t.dir() / respuesta.substr(esperado.size()), ec);
  state.counters["MB"] = ec ? 0.0 : static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LoteBoletas)->Arg(bench::kEstudiantesEscuela)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tivoran

int main(int argc, char** argv) {
  tivoran::bench::limpiar_al_terminar();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
