#include "core/photo_source.h"

#include "core/atomic_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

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
  struct Cierre {
    int fd;
    ~Cierre() { ::close(fd); }
  } cierre{fd};
  struct stat estado {};
  if (::fstat(fd, &estado) != 0) {
    throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + explicar_error_archivo(errno));
  }
  if (!S_ISREG(estado.st_mode)) {
    throw std::runtime_error(ruta.string() + " no es un archivo de imagen común (es una carpeta, tubería o dispositivo).");
  }
  if (estado.st_size > maximo) {
    throw std::runtime_error("el archivo mide " + megabytes(estado.st_size) + "; el máximo es " + megabytes(maximo) + ".");
  }
  std::string contenido(static_cast<std::size_t>(estado.st_size), '\0');
  std::size_t leidos = 0;
  while (leidos < contenido.size()) {
    const ssize_t n = ::read(fd, contenido.data() + leidos, contenido.size() - leidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + explicar_error_archivo(errno));
    if (n == 0) break;  // the file shrank meanwhile: take what is there
    leidos += static_cast<std::size_t>(n);
  }
  contenido.resize(leidos);
  return contenido;
}

std::optional<std::string> exceso_de_pixeles(const std::string& bytes) {
  const QSize tamano = tamano_anunciado(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!tamano.isValid()) return std::nullopt;
  const std::int64_t pixeles = static_cast<std::int64_t>(tamano.width()) * tamano.height();
  if (pixeles <= kMaximoPixelesImagen) return std::nullopt;
  return "la imagen mide " + std::to_string(tamano.width()) + "×" + std::to_string(tamano.height()) +
         " píxeles; el máximo es " + std::to_string(kMaximoPixelesImagen / 1'000'000) + " megapíxeles.";
}

QImage leer_imagen_acotada(const fs::path& ruta, int lado_maximo, std::string& error) {
  std::string bytes;
  try {
    bytes = leer_archivo_acotado(ruta);
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
  if (auto exceso = exceso_de_pixeles(bytes)) {
    error = *exceso;
    return {};
  }
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize original = reader.size();
  if (lado_maximo > 0 && original.isValid() && (original.width() > lado_maximo || original.height() > lado_maximo)) {
    reader.setScaledSize(original.scaled(lado_maximo, lado_maximo, Qt::KeepAspectRatio));
  }
  QImage imagen = reader.read();
  if (imagen.isNull()) error = reader.errorString().toStdString();
  return imagen;
}

}  // namespace tivoran
