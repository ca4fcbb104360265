/*
 * Reads image files within limits and decodes them at a bounded size. leer_imagen_acotada() loads
 * the bytes through leer_archivo_acotado() and passes them to decodificar_imagen_acotada(), which
 * also serves images already in memory. That one checks the announced pixels, then whether a JPEG
 * is whole, and only then decodes. Reading reports failure by exception, decoding by a null image
 * and a text in error.
 */
#include "core/photo_source.h"

#include "core/atomic_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

// Whole megabytes rounded down: 25,000,000 bytes read as "23 MB".
std::string megabytes(std::int64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

QSize tamano_anunciado(const QByteArray& datos) {
  QBuffer buffer;
  buffer.setData(datos);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.size();
}

}  // namespace

std::string leer_archivo_acotado(const fs::path& ruta, std::int64_t maximo) {
  // O_NONBLOCK: opening a pipe must not wait for a writer that never comes.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + explicar_error_archivo(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct Cierre {
    int fd;
    ~Cierre() { ::close(fd); }
  } cierre{fd};
  struct stat estado {};
  // Asks the open descriptor, not the path, so the type and size checked belong to the very file
  // that is read.
  if (::fstat(fd, &estado) != 0) {
    throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + explicar_error_archivo(errno));
  }
  if (!S_ISREG(estado.st_mode)) {
    throw std::runtime_error(ruta.string() +
                             " no es un archivo de imagen común (es una carpeta, tubería o dispositivo).");
  }
  if (estado.st_size > maximo) {
    throw std::runtime_error("el archivo mide " + megabytes(estado.st_size) + "; el máximo es " + megabytes(maximo) +
                             ".");
  }
  // The size is already known to be within maximo, and the loop stops at it even if the file grows
  // meanwhile.
  std::string contenido(static_cast<std::size_t>(estado.st_size), '\0');
  std::size_t leidos = 0;
  while (leidos < contenido.size()) {
    const ssize_t n = ::read(fd, contenido.data() + leidos, contenido.size() - leidos);
    // A signal interrupted the read before any byte came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + explicar_error_archivo(errno));
    if (n == 0) break;  // the file shrank meanwhile: take what is there
    leidos += static_cast<std::size_t>(n);
  }
  contenido.resize(leidos);
  return contenido;
}

std::optional<std::string> exceso_de_pixeles(const std::string& bytes) {
  // fromRawData wraps the bytes without copying them, so they must stay alive during the call.
  const QSize tamano = tamano_anunciado(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!tamano.isValid()) return std::nullopt;
  // Widened before multiplying: 60000 × 60000 is 3,600,000,000, more than a 32-bit int holds.
  const std::int64_t pixeles = static_cast<std::int64_t>(tamano.width()) * tamano.height();
  if (pixeles <= kMaximoPixelesImagen) return std::nullopt;
  return "la imagen mide " + std::to_string(tamano.width()) + "×" + std::to_string(tamano.height()) +
         " píxeles; el máximo es " + std::to_string(kMaximoPixelesImagen / 1'000'000) + " megapíxeles.";
}

// Walks the marker structure without decoding. Bytes that do not start as a JPEG give nothing, so
// other formats pass through.
std::optional<std::string> jpeg_incompleto(const std::string& bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  if (n < 2 || b(0) != 0xFF || b(1) != 0xD8) return std::nullopt;  // not a JPEG
  const std::optional<std::string> incompleto = "el archivo JPEG está incompleto (se cortó antes de su marca final).";
  // Segments up to each scan, then the scan's coded data up to the next
  // marker, until the end marker; running out of bytes first means a cut.
  std::size_t i = 2;
  for (;;) {
    while (i < n && b(i) != 0xFF) ++i;  // tolerate stray bytes between segments
    while (i < n && b(i) == 0xFF) ++i;  // fill bytes
    if (i >= n) return incompleto;
    const unsigned char marca = b(i++);
    if (marca == 0xD9) return std::nullopt;
    if (marca == 0x01 || (marca >= 0xD0 && marca <= 0xD7)) continue;  // markers without a length
    if (i + 2 > n) return incompleto;
    // Big-endian, and it counts its own two bytes: 0x00 0x10 is 16, the length field plus 14 bytes
    // of content. A value below 2 is therefore invalid.
    const std::size_t largo = (static_cast<std::size_t>(b(i)) << 8) | b(i + 1);
    if (largo < 2 || i + largo > n) return incompleto;
    i += largo;
    // Only a scan header is followed by coded data; after other segments the next marker is due at
    // once.
    if (marca != 0xDA) continue;
    // Coded data: 0xFF is followed by 0x00 (a stuffed byte) or a restart marker.
    while (i + 1 < n && !(b(i) == 0xFF && b(i + 1) != 0x00 && (b(i + 1) < 0xD0 || b(i + 1) > 0xD7))) ++i;
    // Otherwise i rests on the 0xFF of the next marker and the outer loop reads it, so an image
    // with several scans is followed to its end.
    if (i + 1 >= n) return incompleto;
  }
}

QImage recortar_al_centro(const QImage& imagen, double ancho, double alto) {
  if (imagen.isNull() || ancho <= 0 || alto <= 0) return imagen;
  const double proporcion = ancho / alto;
  int w = imagen.width(), h = imagen.height();
  if (static_cast<double>(w) / h > proporcion) {
    w = std::max(1, static_cast<int>(std::lround(h * proporcion)));
  } else {
    h = std::max(1, static_cast<int>(std::lround(w / proporcion)));
  }
  return imagen.copy((imagen.width() - w) / 2, (imagen.height() - h) / 2, w, h);
}

QImage leer_imagen_acotada(const fs::path& ruta, int lado_maximo, std::string& error, Acotar acotar) {
  std::string bytes;
  try {
    bytes = leer_archivo_acotado(ruta);
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
  return decodificar_imagen_acotada(bytes, lado_maximo, error, acotar);
}

QImage decodificar_imagen_acotada(const std::string& bytes, int lado_maximo, std::string& error, Acotar acotar) {
  if (auto exceso = exceso_de_pixeles(bytes)) {
    error = *exceso;
    return {};
  }
  if (auto incompleto = jpeg_incompleto(bytes)) {
    error = *incompleto;
    return {};
  }
  QBuffer buffer;
  // The buffer shares the caller's bytes, which must outlive the reader.
  buffer.setData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // The size is read before turning, but a turn swaps both sides and keeps
  // which one is shorter, so the bound holds either way.
  const QSize original = reader.size();
  // An unknown size skips the scaling, and the image is decoded as it is.
  if (lado_maximo > 0 && original.isValid()) {
    const int lado = acotar == Acotar::LadoMayor ? std::max(original.width(), original.height())
                                                 : std::min(original.width(), original.height());
    if (lado > lado_maximo) {
      // For 4000×3000 and a limit of 1000, LadoMayor gives 1000×750 and LadoMenor 1333×1000.
      // Smaller images are never enlarged.
      const double escala = static_cast<double>(lado_maximo) / lado;
      reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::lround(original.width() * escala))),
                                 std::max(1, static_cast<int>(std::lround(original.height() * escala)))));
    }
  }
  QImage imagen = reader.read();
  // error is written only on failure, so callers should test the image, not the text.
  if (imagen.isNull()) error = reader.errorString().toStdString();
  return imagen;
}

}  // namespace tivoran
