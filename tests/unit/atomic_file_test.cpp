// Every file the program writes goes through one atomic writer: tested with
// a failing device, under a real file-size limit (which fails writes as a
// full disk does), with symbolic links planted at the target's name, and
// with photo sources that are not plain image files.
#include "core/atomic_file.h"
#include "core/photo_source.h"
#include "documents/pdf_generator.h"
#include "modules/control_escolar.h"
#include "support/console_capture.h"
#include "support/file_size_limit.h"
#include "support/test_store.h"

#include <QBuffer>
#include <QIODevice>
#include <QImage>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

unsigned modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::size_t archivos_en(const fs::path& carpeta) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator{}));
}

using testing::LimiteDeTamano;

class EnCarpeta : public ::testing::Test {
 protected:
  void SetUp() override { cwd.emplace(t.dir()); }
  void TearDown() override { cwd.reset(); }
  TestStore t;
  std::optional<testing::WorkingDirectory> cwd;
};

// --- The writer itself ---

TEST_F(EnCarpeta, WritesWholeOwnerOnlyAndLeavesNothingBeside) {
  fs::create_directory("out");
  escribir_archivo_atomico("out/a.txt", "contenido");
  EXPECT_EQ(testing::read_file("out/a.txt"), "contenido");
  EXPECT_EQ(modo("out/a.txt"), 0600u);
  escribir_archivo_atomico("out/a.txt", std::string(100000, 'z'));
  EXPECT_EQ(testing::read_file("out/a.txt"), std::string(100000, 'z'));
  EXPECT_EQ(archivos_en("out"), 1u);
}

TEST_F(EnCarpeta, AFailingDeviceReportsTheErrorAndKeepsThePreviousFile) {
  fs::create_directory("out");
  testing::write_file("out/doc.pdf", "documento anterior");
  const std::string nuevo(20000, 'n');

  struct Caso {
    const char* nombre;
    EscribirBloque escribir;
    const char* motivo;
  };
  // Each device accepts some bytes, then fails the way a disk does.
  const auto tras = [](std::size_t aceptados, ssize_t respuesta, int error) {
    auto escritos = std::make_shared<std::size_t>(0);
    return EscribirBloque([=](int fd, const char* data, std::size_t n) -> ssize_t {
      if (*escritos >= aceptados) {
        errno = error;
        return respuesta;
      }
      const std::size_t parte = std::min(n, aceptados - *escritos);
      const ssize_t hecho = ::write(fd, data, parte);
      if (hecho > 0) *escritos += static_cast<std::size_t>(hecho);
      return hecho;
    });
  };
  const Caso casos[] = {
      {"disco lleno tras una escritura corta", tras(4096, -1, ENOSPC), "no queda espacio en el disco"},
      {"escritura que no avanza", tras(100, 0, 0), "no queda espacio en el disco"},
      {"límite de tamaño", tras(8192, -1, EFBIG), "excede el tamaño"},
      {"error de disco al empezar", tras(0, -1, EIO), "error de lectura/escritura"},
      {"cuota agotada", tras(1, -1, EDQUOT), "cuota"},
  };
  for (const Caso& c : casos) {
    try {
      escribir_archivo_atomico("out/doc.pdf", nuevo, OpcionesEscritura{c.escribir});
      ADD_FAILURE() << c.nombre << ": no error";
    } catch (const ErrorEscritura& e) {
      const std::string mensaje = e.what();
      EXPECT_NE(mensaje.find("No se pudo guardar out/doc.pdf: "), std::string::npos) << mensaje;
      EXPECT_NE(mensaje.find(c.motivo), std::string::npos) << c.nombre << ": " << mensaje;
    }
    EXPECT_EQ(testing::read_file("out/doc.pdf"), "documento anterior") << c.nombre;
    EXPECT_EQ(archivos_en("out"), 1u) << c.nombre;
  }

  // A producer that ignores the refused write still cannot pass it off as done.
  const auto falla = tras(10, -1, ENOSPC);
  EXPECT_THROW(escribir_archivo_atomico(
                   "out/doc.pdf", [&](QIODevice& d) { d.write(nuevo.data(), 5000); }, OpcionesEscritura{falla}),
               ErrorEscritura);
  // A producer that fails on its own discards the file and its error passes on.
  EXPECT_THROW(escribir_archivo_atomico("out/doc.pdf",
                                        [&](QIODevice& d) {
                                          d.write("medio", 5);
                                          throw std::runtime_error("falla del generador");
                                        }),
               std::runtime_error);
  EXPECT_EQ(testing::read_file("out/doc.pdf"), "documento anterior");
  EXPECT_EQ(archivos_en("out"), 1u);
}

TEST_F(EnCarpeta, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
  fs::create_directory("fuera");
  fs::create_directory("out");
  testing::write_file("fuera/ajeno.txt", "archivo ajeno");
  fs::create_symlink(fs::absolute("fuera/ajeno.txt"), "out/a.txt");
  escribir_archivo_atomico("out/a.txt", "nuevo");
  EXPECT_FALSE(fs::is_symlink("out/a.txt"));
  EXPECT_EQ(testing::read_file("out/a.txt"), "nuevo");
  EXPECT_EQ(testing::read_file("fuera/ajeno.txt"), "archivo ajeno");
  // A folder, a pipe or a socket at the name is refused and stays as it
  // was (as a device would: a backup over /dev/null once replaced it).
  fs::create_directory("out/carpeta.pdf");
  ASSERT_EQ(::mkfifo("out/tuberia.pdf", 0600), 0);
  const int zocalo = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  std::strcpy(direccion.sun_path, "out/zocalo.pdf");
  ASSERT_EQ(::bind(zocalo, reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion), 0);
  const std::pair<const char*, const char*> casos[] = {{"out/carpeta.pdf", "existe una carpeta con ese nombre"},
                                                       {"out/tuberia.pdf", "una tubería (FIFO), no un archivo"},
                                                       {"out/zocalo.pdf", "un socket, no un archivo"}};
  for (const auto& [ruta, motivo] : casos) {
    try {
      escribir_archivo_atomico(ruta, "x");
      ADD_FAILURE() << ruta;
    } catch (const ErrorEscritura& e) {
      EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << e.what();
    }
  }
  ::close(zocalo);
  EXPECT_TRUE(fs::is_directory("out/carpeta.pdf"));
  EXPECT_TRUE(fs::is_fifo("out/tuberia.pdf"));
  EXPECT_TRUE(fs::is_socket("out/zocalo.pdf"));
  EXPECT_EQ(archivos_en("out"), 4u);  // nothing left beside them
}

TEST_F(EnCarpeta, PrivateFoldersAreCreatedAndNarrowed) {
  crear_carpeta_privada("assets/qr");
  EXPECT_EQ(modo("assets/qr"), 0700u);
  fs::create_directory("assets/reports");
  ::chmod("assets/reports", 0755);
  crear_carpeta_privada("assets/reports");
  EXPECT_EQ(modo("assets/reports"), 0700u);
  testing::write_file("assets/fotos", "un archivo donde va la carpeta");
  EXPECT_THROW(crear_carpeta_privada("assets/fotos"), ErrorEscritura);
}

// --- The program's writers on a full disk and with planted links ---

DatosBoleta boleta() {
  DatosBoleta d;
  d.INFO_GENERAL.Nombre = "Ana Gómez";
  d.INFO_GENERAL.CURP = "GOMA100523HDFRRN01";
  d.INFO_GENERAL.Grado = "1er Grado";
  d.INFO_GENERAL.Grupo = "1A";
  d.INFO_GENERAL.Turno = "Matutino";
  d.INFO_GENERAL.Escuela = "Escuela";
  d.CALIFICACIONES = CalificacionesBoleta{};
  (*d.CALIFICACIONES)["ESPAÑOL"] = {std::string("LENGUAJES"), 8.0, 9.0, std::nullopt, 8.5};
  return d;
}

std::string generar(const std::string& archivo, const std::string& tipo, DatosBoleta d = boleta()) {
  PDFGenerator gen(std::move(d), AbridorArchivos{});
  return gen.generate_pdf(archivo, tipo);
}

class Escritores : public EnCarpeta {
 protected:
  void SetUp() override {
    EnCarpeta::SetUp();
    ASSERT_EQ(ce.actualizar_parametros({{"CCT_INSTITUCION", "09DST0012K"}, {"CICLO_ESCOLAR", "2026-2027"}}),
              "Configuración guardada exitosamente.");
    const auto r = ce.registrar_estudiante("GOMA100523HDFRRN01", "Ana Gómez", "2010-05-23", "1A", "Matutino");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(r)) << std::get<std::string>(r);
    id = std::get<std::int64_t>(r);
    folio = ce.obtener_estudiante_por_id(id)->folio;
  }
  ControlEscolar ce{t.store()};
  std::int64_t id = 0;
  std::string folio;
};

TEST_F(Escritores, OnAFullDiskEveryWriterFailsAndKeepsThePreviousFile) {
  const std::string qr = "assets/qr/" + folio + "_qr.png";
  const std::string qr_antes = testing::read_file(qr);
  ASSERT_GT(qr_antes.size(), 300u);

  QImage foto(400, 400, QImage::Format_RGB32);
  for (int y = 0; y < foto.height(); ++y) {
    for (int x = 0; x < foto.width(); ++x) foto.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
  }
  fs::create_directory("origen");
  ASSERT_TRUE(foto.save("origen/foto.png"));
  ASSERT_EQ(ce.subir_foto_estudiante(id, "origen/foto.png"),
            "Estudiante ID " + std::to_string(id) + " actualizado exitosamente.");
  const std::string ruta_foto = *ce.obtener_estudiante_por_id(id)->ruta_foto;
  const std::string foto_antes = testing::read_file(ruta_foto);
  QImage otra = foto.mirrored();
  ASSERT_TRUE(otra.save("origen/otra.png"));

  generar("Boleta_X.pdf", "boleta");
  generar("Credencial_X.pdf", "credencial");
  const std::string boleta_antes = testing::read_file("assets/reports/Boleta_X.pdf");
  const std::string credencial_antes = testing::read_file("assets/reports/Credencial_X.pdf");

  {
    LimiteDeTamano limite(256);
    EXPECT_THROW(ce.generar_qr_expediente(folio), ErrorEscritura);

    const std::string foto_respuesta = ce.subir_foto_estudiante(id, "origen/otra.png");
    EXPECT_EQ(foto_respuesta.rfind("Error al subir la foto: No se pudo guardar " + ruta_foto, 0), 0u) << foto_respuesta;

    for (const char* tipo : {"boleta", "credencial"}) {
      const std::string archivo = std::string(tipo) == "boleta" ? "Boleta_X.pdf" : "Credencial_X.pdf";
      try {
        generar(archivo, tipo);
        ADD_FAILURE() << tipo << " reported as written";
      } catch (const ErrorEscritura& e) {
        EXPECT_NE(std::string(e.what()).find("excede el tamaño"), std::string::npos) << e.what();
      }
    }
  }
  // The CURP correction needs its new QR image first: refused whole, row unchanged.
  {
    LimiteDeTamano limite(256);
    CambiosEstudiante cambio;
    cambio.curp = "GOMA100523HDFRRN02";
    const std::string respuesta = ce.actualizar_estudiante(id, cambio);
    EXPECT_EQ(respuesta.rfind("Error al actualizar estudiante: No se pudo guardar " + qr, 0), 0u) << respuesta;
  }
  EXPECT_EQ(ce.obtener_estudiante_por_id(id)->curp, "GOMA100523HDFRRN01");
  EXPECT_EQ(testing::read_file(qr), qr_antes);
  EXPECT_EQ(testing::read_file(ruta_foto), foto_antes);
  EXPECT_EQ(testing::read_file("assets/reports/Boleta_X.pdf"), boleta_antes);
  EXPECT_EQ(testing::read_file("assets/reports/Credencial_X.pdf"), credencial_antes);
  EXPECT_EQ(archivos_en("assets/qr"), 1u);
  EXPECT_EQ(archivos_en("assets/fotos"), 1u);
  EXPECT_EQ(archivos_en("assets/reports"), 2u);
}

TEST_F(Escritores, LinksPlantedInsideAssetsAreReplacedNotFollowed) {
  fs::create_directory("fuera");
  testing::write_file("fuera/victima.txt", "no tocar");
  const fs::path victima = fs::absolute("fuera/victima.txt");
  const std::string qr = "assets/qr/" + folio + "_qr.png";
  fs::remove(qr);
  fs::create_symlink(victima, qr);
  fs::create_directories("assets/reports");
  fs::create_symlink(victima, "assets/reports/Boleta_X.pdf");

  ce.generar_qr_expediente(folio);
  generar("Boleta_X.pdf", "boleta");
  testing::write_file("foto.jpg", "\xFF\xD8\xFF jpeg");
  fs::create_directories("assets/fotos");
  fs::create_symlink(victima, "assets/fotos/" + folio + "_foto.jpg");
  ce.subir_foto_estudiante(id, "foto.jpg");

  EXPECT_EQ(testing::read_file("fuera/victima.txt"), "no tocar");
  for (const std::string& p : {qr, std::string("assets/reports/Boleta_X.pdf"), "assets/fotos/" + folio + "_foto.jpg"}) {
    EXPECT_FALSE(fs::is_symlink(p)) << p;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
}

// --- Photo sources that are not plain image files ---

// A PNG whose header announces the given size, followed by a token of
// pixel data: enough for a reader to tell the size, far from the pixels.
std::string cabecera_png(std::uint32_t ancho, std::uint32_t alto) {
  const auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  const auto chunk = [&](const std::string& tipo_y_datos) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : tipo_y_datos) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be32(static_cast<std::uint32_t>(tipo_y_datos.size() - 4)) + tipo_y_datos + be32(~crc);
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR" + be32(ancho) + be32(alto) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT" + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + chunk("IEND");
}

TEST_F(Escritores, PhotoSourcesThatAreNotPlainImagesAreRefusedWithoutBlocking) {
  fs::create_directory("origen");
  ASSERT_EQ(::mkfifo("origen/tuberia.png", 0600), 0);
  fs::create_symlink("/dev/zero", "origen/cero.jpg");
  { std::ofstream("origen/enorme.jpg"); }
  fs::resize_file("origen/enorme.jpg", 21 * 1024 * 1024);  // sparse: costs no disk
  testing::write_file("origen/gigante.png", cabecera_png(30000, 30000));

  struct Caso {
    const char* origen;
    const char* motivo;
  };
  const Caso casos[] = {
      {"origen/tuberia.png", "no es un archivo de imagen común"},
      {"origen/cero.jpg", "no es un archivo de imagen común"},
      {"origen/enorme.jpg", "el archivo mide 21 MB; el máximo es 20 MB."},
      {"origen/gigante.png", "la imagen mide 30000×30000 píxeles; el máximo es 50 megapíxeles."},
  };
  for (const Caso& c : casos) {
    const std::string respuesta = ce.subir_foto_estudiante(id, c.origen);
    EXPECT_EQ(respuesta.rfind("Error al subir la foto: ", 0), 0u) << respuesta;
    EXPECT_NE(respuesta.find(c.motivo), std::string::npos) << respuesta;
    EXPECT_FALSE(ce.obtener_estudiante_por_id(id)->ruta_foto) << c.origen;
  }
  EXPECT_EQ(archivos_en("assets/fotos"), 0u);

  // A document placing such files prints its console line and is still written.
  for (const char* ruta : {"origen/tuberia.png", "origen/gigante.png"}) {
    DatosBoleta d = boleta();
    d.INFO_GENERAL.RUTA_FOTO = ruta;
    testing::ConsoleCapture consola;
    EXPECT_NO_THROW(generar("Credencial_X.pdf", "credencial", d));
    EXPECT_EQ(consola.text().rfind(std::string("Error al cargar imagen ") + ruta + ": ", 0), 0u) << consola.text();
  }
}

TEST_F(EnCarpeta, ATextLongerThanThePdfLibraryTakesIsExplained) {
  DatosBoleta d = boleta();
  d.INFO_GENERAL.Ciclo_Escolar = std::string(70000, '9');  // printed as it is in the title line
  try {
    generar("Boleta_X.pdf", "boleta", d);
    ADD_FAILURE() << "no error";
  } catch (const ErrorDocumento& e) {
    EXPECT_NE(std::string(e.what()).find("demasiado largo"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists("assets/reports/Boleta_X.pdf"));
}

}  // namespace
}  // namespace tivoran
