// The student documents as the screen makes them, the viewer left out: the
// report card record read from the store and the PDF written. Targets: a
// report card under 10 ms, a credential with photo and QR under 15 ms.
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
// ordinary ID photo and a full-size phone picture.
struct Entorno {
  testing::TestStore t;
  fs::path cwd_previo = fs::current_path();
  std::int64_t id = 0;

  Entorno() {
    fs::current_path(t.dir());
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
  ~Entorno() { fs::current_path(cwd_previo); }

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

}  // namespace
}  // namespace tivoran

BENCHMARK_MAIN();
