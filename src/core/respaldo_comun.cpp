// What the backup files share: failing with one message, progress and
// cancellation, files moved aside, and the private temporary folder with
// the cleanup of those a killed backup left behind.
#include "core/respaldo_comun.h"

#include "core/errors.h"
#include "core/store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

// The three names tie a backup's pieces together: its temporary folder ends in six characters, its
// hidden file carries the same six after kVerificando, and kPendiente inside the folder holds that
// file's path. The cleanup below parses these forms, so changing one leaves older leftovers
// unrecognised.
constexpr const char* kPrefijoTemporal = ".tivoran-respaldo-";
constexpr const char* kVerificando = ".verificando-";
constexpr const char* kPendiente = "pendiente";

// A hidden file a backup was written under (or the writer's temporary file
// of one), and the mark of the temporary folder of that backup.
std::optional<std::string> marca_de_sin_verificar(const std::string& nombre) {
  if (nombre.empty() || nombre.front() != '.') return std::nullopt;
  const auto pos = nombre.rfind(kVerificando);
  if (pos == std::string::npos) return std::nullopt;
  std::string marca = nombre.substr(pos + std::strlen(kVerificando));
  // The writer's own temporary file adds a ".tmp-" tail, cut here:
  // ".copia.db.verificando-a1B2c3.tmp-77" gives "a1B2c3". Without the tail, find returns npos and
  // the whole text stays.
  marca = marca.substr(0, marca.find(".tmp-"));
  // Six is the length of the XXXXXX that mkdtemp fills in, so a mark of another length cannot
  // belong to one of our folders.
  if (marca.size() != 6) return std::nullopt;
  return marca;
}

// Scans the folder because the end of a ".tmp-" name is not known beforehand. Takes the file
// itself and its "." + name + ".tmp-" siblings, and adds to hecho only what was really removed.
void quitar_sin_verificar(const fs::path& archivo, std::vector<std::string>& hecho) {
  const fs::path carpeta = archivo.parent_path().empty() ? fs::path(".") : archivo.parent_path();
  const std::string nombre = archivo.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n != nombre && n.rfind("." + nombre + ".tmp-", 0) != 0) continue;
    std::error_code tipo;
    // is_regular_file follows links, so the second test is what leaves a link to a regular file
    // alone.
    if (!it->is_regular_file(tipo) || it->is_symlink(tipo)) continue;
    std::error_code borrar;
    if (fs::remove(it->path(), borrar)) hecho.push_back(it->path().string());
  }
}

}  // namespace

namespace respaldo_interno {

// Strips each copy of the phrase and puts one back at the end, so "Falló. No se modificó nada. No
// se modificó nada." keeps a single copy. A message without the phrase does not gain it.
std::string una_vez(std::string mensaje) {
  const std::string frase = "No se modificó nada.";
  const bool dice_sin_cambios = mensaje.find(frase) != std::string::npos;
  for (std::size_t p; (p = mensaje.find(frase)) != std::string::npos;) {
    const bool espacio = p > 0 && mensaje[p - 1] == ' ';
    mensaje.erase(espacio ? p - 1 : p, frase.size() + (espacio ? 1 : 0));
  }
  // Only at a sentence's end: a path such as "../respaldos" stays as it is.
  for (std::size_t p = 0; (p = mensaje.find("..", p)) != std::string::npos;) {
    const std::size_t tras = p + 2;
    // "Falló.. Fin" becomes "Falló. Fin". An ellipsis is kept: its first two dots are followed by
    // a third, and the search then resumes past them.
    if ((p == 0 || mensaje[p - 1] != '.') && (tras == mensaje.size() || mensaje[tras] == ' ')) {
      mensaje.erase(p, 1);
    } else {
      p = tras;
    }
  }
  while (!mensaje.empty() && mensaje.back() == ' ') mensaje.pop_back();
  if (dice_sin_cambios) mensaje += (mensaje.empty() ? "" : " ") + frase;
  return mensaje;
}

// Passing through una_vez lets callers join texts that may already end in a full stop or in the
// no-changes phrase.
void fallar(const std::string& mensaje) { throw ErrorRespaldo(una_vez(mensaje)); }

void exigir_administrador(const UbicacionDatos& datos, const OpcionesRespaldo& o) {
  if (!o.id_usuario || o.automatico) return;
  std::optional<std::string> no;
  try {
    const Store store = datos.en_servidor() ? Store::servidor(datos.servidor) : Store(datos.store);
    bd::Conexion db = store.conectar();
    no = rechazo_si_no_es_administrador(db, o.id_usuario);
  } catch (const std::exception&) {
    return;
  }
  // Thrown outside the try block, so the catch above cannot swallow the refusal.
  if (no) fallar(*no);
}

void avanzar(const OpcionesRespaldo& o, const std::string& etapa, std::uint64_t hecho, std::uint64_t total) {
  if (o.avance) o.avance(etapa, hecho, total);
}

// Cancelling is an exception like other failures, so the stack unwinds and a CarpetaTemporal on it
// removes its folder.
void revisar_cancelacion(const OpcionesRespaldo& o) {
  if (o.cancelado && o.cancelado()) fallar("Operación cancelada." + kSinCambios);
}

// Appends to the text instead of adding a path component: "a/b.db" with "-x" gives "a/b.db-x".
fs::path con_sufijo(const fs::path& ruta, const char* sufijo) { return ruta.string() + sufijo; }

// Errors are dropped and a missing path is no error, which lets the destructor below use it.
void quitar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove_all(ruta, ec);
}

// A new or renamed entry survives a power cut only once its folder is synced too. This is best
// effort: a folder that cannot be opened is skipped.
void sincronizar_carpeta_de(const fs::path& archivo) {
  const fs::path carpeta = archivo.parent_path().empty() ? fs::path(".") : archivo.parent_path();
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void sincronizar_sistema(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// The new name is in the same folder, so the move is a plain rename within one file system,
// whatever the size of the content.
void a_papelera(const fs::path& ruta) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(ruta, ec))) return;
  const fs::path carpeta = ruta.parent_path().empty() ? fs::path(".") : ruta.parent_path();
  std::random_device azar;
  for (int intento = 0; intento < 20; ++intento) {
    const fs::path destino = carpeta / (kPrefijoPapelera + std::to_string(azar()));
    // rename can replace an existing target, so a name already taken is skipped and another number
    // drawn.
    if (fs::exists(fs::symlink_status(destino, ec))) continue;
    if (::rename(ruta.c_str(), destino.c_str()) == 0) return;
  }
  // After 20 attempts without a successful rename, the path is deleted outright.
  quitar(ruta);
}

// Looks at the entry itself, so a dangling symbolic link counts as existing.
bool existe(const fs::path& ruta) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ruta, ec));
}

// The lock on fd_ is held for the object's whole life; it is how limpiar_restos_de_respaldos tells
// a working backup from a killed one.
CarpetaTemporal::CarpetaTemporal(const fs::path& junto_a) {
  const fs::path base = junto_a.empty() ? fs::path(".") : junto_a;
  for (int intento = 0;; ++intento) {
    std::string plantilla = (base / (std::string(kPrefijoTemporal) + "XXXXXX")).string();
    if (!::mkdtemp(plantilla.data())) {
      fallar("No se pudo crear una carpeta temporal en " + base.string() + ": " + explicar_error_archivo(errno) + "." +
             kSinCambios);
    }
    ruta_ = plantilla;
    fd_ = ::open(ruta_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat abierta {};
    struct stat nombrada {};
    // A cleanup may have taken the folder between its creation and the lock.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &abierta) == 0 &&
        ::lstat(ruta_.c_str(), &nombrada) == 0 && abierta.st_ino == nombrada.st_ino &&
        abierta.st_dev == nombrada.st_dev) {
      return;
    }
    // Saved first because close may overwrite errno.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (intento == 5) {
      // The destructor does not run when a constructor throws, so the folder of the sixth and last
      // attempt is removed here.
      quitar(ruta_);
      fallar("No se pudo reservar una carpeta temporal en " + base.string() + ": " + explicar_error_archivo(error) +
             "." + kSinCambios);
    }
  }
}

CarpetaTemporal::~CarpetaTemporal() {
  // Removed before the descriptor is closed, so the lock covers the folder until it is gone.
  quitar(ruta_);
  ::close(fd_);
}

std::string CarpetaTemporal::marca() const { return ruta_.filename().string().substr(std::strlen(kPrefijoTemporal)); }

// Outside the two backups folders, the cleanup finds a hidden file only through this note, so it
// must be written before that file appears. A relative path would be read against the cleanup's
// working directory.
void CarpetaTemporal::anotar_pendiente(const fs::path& archivo) const {
  try {
    escribir_archivo_atomico(ruta_ / kPendiente, archivo.string());
  } catch (const ErrorEscritura& e) {
    fallar(std::string(e.what()) + "." + kSinCambios);
  }
}

// With mark a1B2c3, "d/copia.db" gives "d/.copia.db.verificando-a1B2c3", the form
// marca_de_sin_verificar reads back.
fs::path nombre_sin_verificar(const fs::path& destino, const CarpetaTemporal& temporal) {
  const fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  return carpeta / ("." + destino.filename().string() + kVerificando + temporal.marca());
}

// A failed log entry does not fail the operation: the exception becomes a line in avisos.
void registrar(const UbicacionDatos& datos, const OpcionesRespaldo& o, const char* accion, const std::string& detalle,
               std::vector<std::string>& avisos) {
  try {
    const Store store = datos.en_servidor() ? Store::servidor(datos.servidor) : Store(datos.store);
    bd::Conexion db = store.conectar();
    // An account that is gone leaves the entry without one.
    bool con_usuario = false;
    if (o.id_usuario) {
      bd::Sentencia existe(db, "SELECT 1 FROM Usuarios WHERE id_usuario = ?");
      existe.bind(1, *o.id_usuario);
      con_usuario = existe.step();
    }
    bd::Sentencia insert(db, "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (?, ?, ?)");
    if (con_usuario) {
      insert.bind(1, *o.id_usuario);
    } else {
      insert.bind_null(1);
    }
    insert.bind(2, accion);
    insert.bind(3, detalle);
    insert.exec();
  } catch (const std::exception& e) {
    avisos.push_back("No se pudo anotar la operación en la bitácora: " + texto_error(e) + ".");
  }
}

}  // namespace respaldo_interno

using namespace respaldo_interno;

// Two passes whose order matters: the first removes abandoned temporary folders beside the store
// and collects the marks of locked ones in vivas; the second needs those marks to spare files
// still being written.
std::vector<std::string> limpiar_restos_de_respaldos(const UbicacionDatos& datos) {
  std::vector<std::string> quitados;
  const fs::path junto = datos.store.parent_path().empty() ? fs::path(".") : datos.store.parent_path();
  std::set<std::string> vivas;
  std::error_code ec;
  for (fs::directory_iterator it(junto, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    if (nombre.rfind(kPrefijoTemporal, 0) != 0) continue;
    const std::string marca = nombre.substr(std::strlen(kPrefijoTemporal));
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The system drops a flock when its process dies, so getting it without waiting means no owner
    // is left.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      vivas.insert(marca);  // a backup or a check at work
      ::close(fd);
      continue;
    }
    // The hidden file the killed backup was writing, when it got that far.
    std::ifstream registro(it->path() / kPendiente);
    std::string pendiente;
    std::getline(registro, pendiente);
    // The note is followed only if the file name carries this folder's own mark; an empty note or
    // one naming some other file deletes nothing.
    if (!pendiente.empty() && marca_de_sin_verificar(fs::path(pendiente).filename().string()) == marca) {
      quitar_sin_verificar(pendiente, quitados);
    }
    // Done with the lock held: a constructor waiting on the same folder then finds the name gone
    // and starts again with a new one.
    quitar(it->path());
    quitados.push_back(it->path().string());
    ::close(fd);
  }
  // Files of killed backups in the backups folders whose temporary folder
  // is gone (removed above, or by an earlier version of the program).
  for (const fs::path& carpeta : {carpeta_respaldos(datos.store), carpeta_respaldos_seguridad(datos.store)}) {
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      const auto marca = marca_de_sin_verificar(it->path().filename().string());
      std::error_code tipo;
      // Names without a mark, files of running backups, and anything but plain files stay.
      if (!marca || vivas.count(*marca) || !it->is_regular_file(tipo) || it->is_symlink(tipo)) continue;
      std::error_code borrar;
      if (fs::remove(it->path(), borrar)) quitados.push_back(it->path().string());
    }
    ec.clear();
  }
  return quitados;
}

}  // namespace tivoran
