// Writes one batch of report cards or credentials from a store and prints
// how long it took. Run from a scratch folder (the PDF lands in its
// assets/reports):
//   bench_batch STORE.db GRADO TURNO boleta|credencial [LETRA]
// A server's store is named by --servidor CONNINFO in place of STORE.db,
// here and below. The 1,000 report cards of the school of apoyo_bench.h,
// on either engine, are BM_LoteBoletas of bench_documents.
// Credentials need their images: `bench_batch --imagenes STORE.db` gives
// every active student of the current cycle a QR image (at the path the
// store names) and a 600x800 photograph with photo-like detail (noise over
// gradients, about 100 KB as JPEG; flat colour would decode unrealistically
// fast), and stores the photo's path; `--imagenes STORE.db K` draws K
// photographs and gives the others links to them, each under its own name
// (a batch of tens of thousands, drawn in minutes rather than hours).
// `bench_batch --registros STORE.db N` times N single report card records.
// `bench_batch --escuela STORE.db N` fills a new store with the school of
// apoyo_bench.h grown or shrunk to N students, all of them active.
// A batch prints its wall time and the process's peak memory.
#include "apoyo_bench.h"
#include "core/memoria.h"
#include "core/parametros.h"
#include "core/qr_image.h"
#include "modules/reportes.h"

#include <QImage>
#include <QImageWriter>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

QImage foto_de_prueba(std::mt19937& azar) {
  QImage foto(600, 800, QImage::Format_RGB32);
  std::uniform_int_distribution<int> ruido(-14, 14);
  const int tono = static_cast<int>(azar() % 120);
  for (int y = 0; y < foto.height(); ++y) {
    auto* fila = reinterpret_cast<QRgb*>(foto.scanLine(y));
    for (int x = 0; x < foto.width(); ++x) {
      auto canal = [&](int base) { return std::clamp(base + ruido(azar), 0, 255); };
      fila[x] = qRgb(canal(60 + tono + x / 6), canal(90 + y / 8), canal(200 - y / 5 + x / 10));
    }
  }
  return foto;
}

std::string ciclo_de(const tivoran::Store& store) {
  tivoran::bd::Conexion db = store.conectar();
  return tivoran::leer_parametro_definido(db, "CICLO_ESCOLAR").value_or("");
}

int preparar_imagenes(const tivoran::Store& store, int distintas) {
  namespace fs = std::filesystem;
  using namespace tivoran;
  const std::string ciclo = ciclo_de(store);
  bd::Conexion db = store.conectar();
  fs::create_directories("assets/fotos");
  fs::create_directories("assets/qr");
  std::mt19937 azar(7);
  std::vector<std::string> dibujadas;
  bd::Transaccion tx(db);
  bd::Sentencia query(db,
                      "SELECT id_estudiante, folio, cct, ruta_foto_qr FROM Estudiantes WHERE ciclo_escolar = ? "
                      "AND estatus IN ('Inscrito', 'Preinscrito')");
  query.bind(1, ciclo);
  bd::Sentencia foto(db, "UPDATE Estudiantes SET ruta_foto = ? WHERE id_estudiante = ?");
  int n = 0;
  while (query.step()) {
    const std::string id = query.column(0).text();
    const std::string ruta_qr = query.column(3).text();
    const QImage qr = render_qr_mono(query.column(1).text() + "|" + query.column(2).text());
    const std::string ruta_foto = "assets/fotos/" + id + ".jpg";
    bool escrita = false;
    if (n < distintas) {
      QImageWriter jpeg(QString::fromStdString(ruta_foto), "jpeg");
      jpeg.setQuality(85);
      escrita = jpeg.write(foto_de_prueba(azar));
      dibujadas.push_back(ruta_foto);
    } else {
      std::error_code ec;
      fs::create_hard_link(dibujadas[static_cast<std::size_t>(n) % dibujadas.size()], ruta_foto, ec);
      escrita = !ec;
    }
    if (!qr.save(QString::fromStdString(ruta_qr), "PNG") || !escrita) {
      std::fprintf(stderr, "no se pudo escribir la imagen de %s\n", id.c_str());
      return 1;
    }
    foto.bind(1, ruta_foto);
    foto.bind(2, static_cast<long long>(query.column(0).int64()));
    foto.exec();
    foto.reset();
    ++n;
  }
  tx.commit();
  std::printf("%d estudiantes con QR y foto\n", n);
  return 0;
}

// The single report card record, as the student screen builds it: one
// connection, the student, the curriculum and the grades; `n` students of
// the current cycle by id.
int registros(const tivoran::Store& store, int n) {
  using namespace tivoran;
  const std::string ciclo = ciclo_de(store);
  std::vector<std::int64_t> ids;
  {
    bd::Conexion db = store.conectar();
    bd::Sentencia query(db,
                        "SELECT id_estudiante FROM Estudiantes WHERE ciclo_escolar = ? AND estatus IN "
                        "('Inscrito', 'Preinscrito') ORDER BY id_estudiante LIMIT ?");
    query.bind(1, ciclo);
    query.bind(2, n);
    while (query.step()) ids.push_back(query.column(0).int64());
  }
  const Reportes reportes{store};
  const auto inicio = std::chrono::steady_clock::now();
  std::size_t con_notas = 0;
  for (std::int64_t id : ids) con_notas += reportes.obtener_datos_boleta(id)->CALIFICACIONES ? 1 : 0;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("%zu registros (%zu con calificaciones) en %.1f ms: %.3f ms cada uno\n", ids.size(), con_notas, ms,
              ms / static_cast<double>(std::max<std::size_t>(1, ids.size())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tivoran;
  bench::limpiar_al_terminar();
  conservar_memoria_liberada();  // as the program does
  const std::vector<std::string> args = bench::argumentos(argc, argv);
  if ((args.size() == 3 || args.size() == 4) && args[1] == "--imagenes" && bench::es_store(args[2])) {
    return preparar_imagenes(bench::store_de(args[2]),
                             args.size() == 4 ? std::max(1, std::atoi(args[3].c_str())) : INT_MAX);
  }
  if (args.size() == 4 && args[1] == "--escuela" && bench::es_store(args[2])) {
    const int n = std::atoi(args[3].c_str());
    bench::llenar_escuela(bench::store_de(args[2]), n, n);
    std::printf("%d estudiantes activos\n", n);
    return 0;
  }
  if (args.size() == 4 && args[1] == "--registros" && bench::es_store(args[2])) {
    return registros(bench::store_de(args[2]), std::atoi(args[3].c_str()));
  }
  if (args.size() < 5 || !bench::es_store(args[1])) {
    std::fprintf(stderr,
                 "uso: %s BASE.db GRADO TURNO boleta|credencial [LETRA]\n       %s --imagenes BASE.db [DISTINTAS]\n"
                 "       %s --registros BASE.db N\n       %s --escuela BASE.db N\n"
                 "       (--servidor CONEXION en lugar de BASE.db para un servidor)\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  const auto inicio = std::chrono::steady_clock::now();
  const Reportes reportes{bench::store_de(args[1])};
  const std::optional<std::string> letra = args.size() > 5 ? std::optional<std::string>(args[5]) : std::nullopt;
  const std::string respuesta = reportes.generar_reporte_por_grupo(args[2], args[3], args[4], letra, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  std::printf("%s\n%.1f ms\n%ld KB de memoria como máximo\n", respuesta.c_str(), ms, uso.ru_maxrss);
  return 0;
}
