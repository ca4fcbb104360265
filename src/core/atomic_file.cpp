#include "core/atomic_file.h"

#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

ssize_t escribir_posix(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

// The temporary file as a device, so that Qt writers can fill it. The first
// failed write is remembered: a writer that ignores a short write cannot
// turn it into a complete-looking file.
class DispositivoTemporal : public QIODevice {
 public:
  DispositivoTemporal(int fd, const EscribirBloque& escribir) : fd_(fd), escribir_(escribir) {
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }

  int error() const { return error_; }

  // Writes everything or records why not.
  bool escribir_todo(const char* data, std::size_t size) {
    if (error_) return false;
    while (size > 0) {
      const ssize_t n = escribir_(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that makes no progress is a full disk in all but name.
        error_ = n < 0 && errno != 0 ? errno : ENOSPC;
        setErrorString(QString::fromStdString(explicar_error_archivo(error_)));
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (size < 0) return -1;
    return escribir_todo(data, static_cast<std::size_t>(size)) ? size : -1;
  }

 private:
  int fd_;
  const EscribirBloque& escribir_;
  int error_ = 0;
};

[[noreturn]] void fallar(const fs::path& destino, const std::string& motivo) {
  throw ErrorEscritura("No se pudo guardar " + destino.string() + ": " + motivo);
}

// Owns the temporary file until it is renamed into place.
class Temporal {
 public:
  explicit Temporal(const fs::path& destino) : destino_(destino) {
    revisar_destino_de_escritura(destino_);
    const fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
    std::string plantilla = (carpeta / ("." + destino.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp creates the file exclusively (never through an existing
    // name or link) and private to the owner.
    fd_ = ::mkostemp(plantilla.data(), O_CLOEXEC);
    if (fd_ < 0) fallar(destino_, explicar_error_archivo(errno));
    ruta_ = plantilla;
  }
  ~Temporal() {
    if (fd_ >= 0) ::close(fd_);
    if (!ruta_.empty()) ::unlink(ruta_.c_str());
  }
  Temporal(const Temporal&) = delete;
  Temporal& operator=(const Temporal&) = delete;

  int fd() const { return fd_; }
  const std::string& ruta() const { return ruta_; }

  // For a library that writes the file by its name: whatever it did to the
  // name (truncated it, or replaced it), the file now there is the one to sync.
  void reabrir() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(ruta_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) fallar(destino_, explicar_error_archivo(errno));
    struct stat estado {};
    if (::fstat(fd_, &estado) != 0 || !S_ISREG(estado.st_mode))
      fallar(destino_, "el archivo temporal no es un archivo");
  }

  void confirmar(bool sincronizar) {
    if (sincronizar && ::fdatasync(fd_) != 0) fallar(destino_, explicar_error_archivo(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fallar(destino_, explicar_error_archivo(errno));
    // Again just before the rename: something may have taken the name
    // while the file was written.
    revisar_destino_de_escritura(destino_);
    // rename() replaces the name itself: a symbolic link there is replaced,
    // never followed.
    if (::rename(ruta_.c_str(), destino_.c_str()) != 0) fallar(destino_, explicar_error_archivo(errno));
    ruta_.clear();
    if (sincronizar) sincronizar_carpeta();
  }

 private:
  // Makes the rename itself survive a power cut. Best effort: some file
  // systems refuse to sync a folder, and the file is already complete.
  void sincronizar_carpeta() const {
    const fs::path carpeta = destino_.parent_path().empty() ? fs::path(".") : destino_.parent_path();
    const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

  fs::path destino_;
  std::string ruta_;
  int fd_ = -1;
};

}  // namespace

std::string explicar_error_archivo(int error) {
  switch (error) {
    case ENOSPC: return "no queda espacio en el disco";
    case EDQUOT: return "se agotó la cuota de disco del usuario";
    case EFBIG: return "el archivo excede el tamaño que el sistema permite (disco lleno o límite de tamaño)";
    case EACCES:
    case EPERM: return "permiso denegado";
    case EROFS: return "el disco es de solo lectura";
    case EIO: return "error de lectura/escritura del disco";
    case ENOENT: return "la carpeta no existe";
    case ENOTDIR: return "una parte de la ruta no es una carpeta";
    case EISDIR: return "existe una carpeta con ese nombre";
    case ENAMETOOLONG: return "el nombre del archivo es demasiado largo";
    default: {
      // strerror's buffer is shared by every thread, and backups and
      // document batches run on workers: the GNU strerror_r answers a text
      // of its own (in this buffer or a static one).
      char texto[256];
      return ::strerror_r(error, texto, sizeof texto);
    }
  }
}

void revisar_destino_de_escritura(const fs::path& destino) {
  struct stat estado {};
  if (::lstat(destino.c_str(), &estado) != 0) return;  // nothing there yet (or the folder's error comes later)
  if (S_ISREG(estado.st_mode) || S_ISLNK(estado.st_mode)) return;
  if (S_ISDIR(estado.st_mode)) fallar(destino, "existe una carpeta con ese nombre");
  const char* que = S_ISCHR(estado.st_mode) || S_ISBLK(estado.st_mode) ? "un dispositivo"
                    : S_ISFIFO(estado.st_mode)                         ? "una tubería (FIFO)"
                    : S_ISSOCK(estado.st_mode)                         ? "un socket"
                                                                       : "algo que no es un archivo";
  fallar(destino, std::string("en ese lugar hay ") + que + ", no un archivo; se dejó como estaba");
}

void escribir_archivo_atomico(const fs::path& destino, std::string_view contenido, const OpcionesEscritura& opciones) {
  escribir_archivo_atomico(
      destino,
      [&](QIODevice& dispositivo) { dispositivo.write(contenido.data(), static_cast<qint64>(contenido.size())); },
      opciones);
}

void escribir_archivo_atomico(const fs::path& destino, const std::function<void(QIODevice&)>& llenar,
                              const OpcionesEscritura& opciones) {
  const EscribirBloque escribir = opciones.escribir ? opciones.escribir : EscribirBloque(escribir_posix);
  Temporal temporal(destino);
  DispositivoTemporal dispositivo(temporal.fd(), escribir);
  llenar(dispositivo);
  if (dispositivo.error()) fallar(destino, explicar_error_archivo(dispositivo.error()));
  temporal.confirmar(opciones.sincronizar);
}

void escribir_archivo_atomico_por_ruta(const fs::path& destino,
                                       const std::function<void(const fs::path& temporal)>& escribir) {
  Temporal temporal(destino);
  escribir(fs::path(temporal.ruta()));
  temporal.reabrir();
  temporal.confirmar(true);
}

void sincronizar_carpeta(const fs::path& carpeta) {
  const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    throw ErrorEscritura("No se pudo sincronizar " + carpeta.string() + ": " + explicar_error_archivo(errno));
  // syncfs flushes every file of the file system at once: far cheaper than
  // one sync per file when hundreds were written.
  const int error = ::syncfs(dir) != 0 ? errno : 0;
  ::fsync(dir);  // best effort, as after a single file
  ::close(dir);
  if (error) throw ErrorEscritura("No se pudo sincronizar " + carpeta.string() + ": " + explicar_error_archivo(error));
}

void crear_carpeta_privada(const fs::path& carpeta) {
  if (carpeta.empty()) return;
  // Most calls find the folder already there and private: one look.
  struct stat previa {};
  if (::stat(carpeta.c_str(), &previa) == 0 && S_ISDIR(previa.st_mode) &&
      ((previa.st_mode & 077) == 0 || (previa.st_mode & S_ISVTX) != 0 || previa.st_uid != ::geteuid())) {
    return;
  }
  fs::path actual;
  for (const fs::path& parte : carpeta) {
    actual /= parte;
    if (::mkdir(actual.c_str(), 0700) != 0 && errno != EEXIST) {
      throw ErrorEscritura("No se pudo crear la carpeta " + actual.string() + ": " + explicar_error_archivo(errno));
    }
  }
  struct stat estado {};
  const int error = ::stat(carpeta.c_str(), &estado) != 0 ? errno : !S_ISDIR(estado.st_mode) ? ENOTDIR : 0;
  if (error)
    throw ErrorEscritura("No se pudo crear la carpeta " + carpeta.string() + ": " + explicar_error_archivo(error));
  // A shared folder such as /tmp (sticky) is never closed, even for root.
  if ((estado.st_mode & 077) != 0 && (estado.st_mode & S_ISVTX) == 0 && estado.st_uid == ::geteuid() &&
      ::chmod(carpeta.c_str(), 0700) != 0) {
    throw ErrorEscritura("No se pudieron ajustar los permisos de la carpeta " + carpeta.string() + ": " +
                         explicar_error_archivo(errno));
  }
}

}  // namespace tivoran
