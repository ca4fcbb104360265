#include "core/respaldo.h"

#include "core/errors.h"
#include "core/store.h"
#include "core/store_setup.h"

#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifiesto = "tivoran-respaldo.json";
constexpr const char* kStoreMember = "database/tivoran.db";
constexpr const char* kPrefijoFotos = "assets/fotos/";
constexpr const char* kPrefijoQr = "assets/qr/";
constexpr const char* kPrograma = "Tivoran";
constexpr int kVersionRespaldo = 1;
constexpr std::uint64_t kMaxManifiesto = 64ull << 20;
constexpr std::size_t kBloque = 1 << 20;
// The store compresses well and dominates the time: a fast level keeps a
// large backup within seconds at a few percent more size.
constexpr int kNivelCompresion = 1;

constexpr const char* kSufijoNuevo = ".restauracion-nuevo";
constexpr const char* kSufijoAnterior = ".restauracion-anterior";
constexpr const char* kSufijoDiario = ".restauracion";

const std::string kNoEsRespaldo = "El archivo no es un respaldo de Tivoran";
const std::string kSinCambios = " No se modificó nada.";

// A message built in layers (a writer's reason, the step that failed, what
// it means for the data) says each thing once: the closing "No se modificó
// nada." only at the end, and no sentence ends with two periods.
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

[[noreturn]] void fallar(const std::string& mensaje) { throw ErrorRespaldo(una_vez(mensaje)); }

void avanzar(const OpcionesRespaldo& o, const std::string& etapa, std::uint64_t hecho = 0, std::uint64_t total = 0) {
  if (o.avance) o.avance(etapa, hecho, total);
}

void revisar_cancelacion(const OpcionesRespaldo& o) {
  if (o.cancelado && o.cancelado()) fallar("Operación cancelada." + kSinCambios);
}

fs::path con_sufijo(const fs::path& ruta, const char* sufijo) { return ruta.string() + sufijo; }

void quitar(const fs::path& ruta) {
  std::error_code ec;
  fs::remove_all(ruta, ec);
}

// Makes renames and new names in the folder survive a power cut. Best effort.
void sincronizar_carpeta_de(const fs::path& archivo) {
  const fs::path carpeta = archivo.parent_path().empty() ? fs::path(".") : archivo.parent_path();
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Flushes the whole file system that holds the path.
void sincronizar_sistema(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

constexpr const char* kPrefijoPapelera = ".tivoran-papelera-";

// Removing thousands of photos can take long on some disks: what is no
// longer needed is first renamed out of the way (at once) and removed later.
void a_papelera(const fs::path& ruta) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(ruta, ec))) return;
  const fs::path carpeta = ruta.parent_path().empty() ? fs::path(".") : ruta.parent_path();
  std::random_device azar;
  for (int intento = 0; intento < 20; ++intento) {
    const fs::path destino = carpeta / (kPrefijoPapelera + std::to_string(azar()));
    if (fs::exists(fs::symlink_status(destino, ec))) continue;
    if (::rename(ruta.c_str(), destino.c_str()) == 0) return;
  }
  quitar(ruta);
}

bool existe(const fs::path& ruta) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ruta, ec));
}

constexpr const char* kPrefijoTemporal = ".tivoran-respaldo-";
constexpr const char* kVerificando = ".verificando-";
constexpr const char* kPendiente = "pendiente";

// A private folder that removes itself and everything in it. Its holder
// keeps a lock on it for its whole life: a folder whose lock can be taken
// belongs to a backup or a check that was killed, and is only debris. A
// backup also records in it the hidden file it is writing elsewhere, so
// that the next run removes that too.
class CarpetaTemporal {
 public:
  explicit CarpetaTemporal(const fs::path& junto_a) {
    const fs::path base = junto_a.empty() ? fs::path(".") : junto_a;
    for (int intento = 0;; ++intento) {
      std::string plantilla = (base / (std::string(kPrefijoTemporal) + "XXXXXX")).string();
      if (!::mkdtemp(plantilla.data())) {
        fallar("No se pudo crear una carpeta temporal en " + base.string() + ": " + explicar_error_archivo(errno) +
               "." + kSinCambios);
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
      const int error = errno;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      if (intento == 5) {
        quitar(ruta_);
        fallar("No se pudo reservar una carpeta temporal en " + base.string() + ": " + explicar_error_archivo(error) +
               "." + kSinCambios);
      }
    }
  }
  ~CarpetaTemporal() {
    quitar(ruta_);
    ::close(fd_);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const fs::path& ruta() const { return ruta_; }
  // What tells this folder's files apart from another's.
  std::string marca() const { return ruta_.filename().string().substr(std::strlen(kPrefijoTemporal)); }

  // Records, before it is created, a hidden file this holder writes outside the folder.
  void anotar_pendiente(const fs::path& archivo) const {
    try {
      escribir_archivo_atomico(ruta_ / kPendiente, archivo.string());
    } catch (const ErrorEscritura& e) {
      fallar(std::string(e.what()) + "." + kSinCambios);
    }
  }

 private:
  fs::path ruta_;
  int fd_ = -1;
};

// The hidden name a backup for `destino` is written under until it reads back whole.
fs::path nombre_sin_verificar(const fs::path& destino, const CarpetaTemporal& temporal) {
  const fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  return carpeta / ("." + destino.filename().string() + kVerificando + temporal.marca());
}

// A hidden file a backup was written under (or the writer's temporary file
// of one), and the mark of the temporary folder of that backup.
std::optional<std::string> marca_de_sin_verificar(const std::string& nombre) {
  if (nombre.empty() || nombre.front() != '.') return std::nullopt;
  const auto pos = nombre.rfind(kVerificando);
  if (pos == std::string::npos) return std::nullopt;
  std::string marca = nombre.substr(pos + std::strlen(kVerificando));
  marca = marca.substr(0, marca.find(".tmp-"));
  if (marca.size() != 6) return std::nullopt;
  return marca;
}

void quitar_sin_verificar(const fs::path& archivo, std::vector<std::string>& hecho) {
  const fs::path carpeta = archivo.parent_path().empty() ? fs::path(".") : archivo.parent_path();
  const std::string nombre = archivo.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n != nombre && n.rfind("." + nombre + ".tmp-", 0) != 0) continue;
    std::error_code tipo;
    if (!it->is_regular_file(tipo) || it->is_symlink(tipo)) continue;
    std::error_code borrar;
    if (fs::remove(it->path(), borrar)) hecho.push_back(it->path().string());
  }
}

}  // namespace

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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      vivas.insert(marca);  // a backup or a check at work
      ::close(fd);
      continue;
    }
    // The hidden file the killed backup was writing, when it got that far.
    std::ifstream registro(it->path() / kPendiente);
    std::string pendiente;
    std::getline(registro, pendiente);
    if (!pendiente.empty() && marca_de_sin_verificar(fs::path(pendiente).filename().string()) == marca) {
      quitar_sin_verificar(pendiente, quitados);
    }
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
      if (!marca || vivas.count(*marca) || !it->is_regular_file(tipo) || it->is_symlink(tipo)) continue;
      std::error_code borrar;
      if (fs::remove(it->path(), borrar)) quitados.push_back(it->path().string());
    }
    ec.clear();
  }
  return quitados;
}

namespace {

// ---------------------------------------------------------------- zip helpers

struct CerrarZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, CerrarZip>;

struct CerrarArchivoZip {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// libzip's reasons, in the user's language.
std::string error_zip(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: return "no es un archivo zip";
    case ZIP_ER_INCONS: return "el índice del zip no es coherente";
    case ZIP_ER_CRC: return "el contenido no coincide con su suma de verificación";
    case ZIP_ER_EOF: return "el archivo termina antes de tiempo";
    case ZIP_ER_ZLIB: return "los datos comprimidos están dañados";
    case ZIP_ER_COMPNOTSUPP: return "usa una compresión que este programa no conoce";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD: return "está cifrado";
    case ZIP_ER_MEMORY: return "no hay memoria suficiente";
    case ZIP_ER_CANCELLED: return "operación cancelada";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_WRITE:
      return zip_error_code_system(error) != 0 ? explicar_error_archivo(zip_error_code_system(error))
                                               : "error de lectura o escritura";
    default: return std::string("error ") + std::to_string(zip_error_code_zip(error)) + " de la biblioteca zip";
  }
}
std::string error_zip(zip_t* z) { return error_zip(zip_get_error(z)); }
std::string error_zip(zip_file_t* f) { return error_zip(zip_file_get_error(f)); }

bool es_componente_seguro(const std::string& nombre) {
  if (nombre.empty() || nombre == "." || nombre == ".." || nombre.front() == '.') return false;
  for (const char c : nombre) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return nombre.size() <= 255;
}

enum class Clase { manifiesto, store, foto, qr };

// The member's place in the layout, or nothing when the name could leave the
// target folder or is not part of a backup.
std::optional<Clase> clase_de(const std::string& nombre) {
  if (nombre == kManifiesto) return Clase::manifiesto;
  if (nombre == kStoreMember) return Clase::store;
  for (const auto& [prefijo, clase] :
       {std::pair{std::string(kPrefijoFotos), Clase::foto}, std::pair{std::string(kPrefijoQr), Clase::qr}}) {
    if (nombre.rfind(prefijo, 0) == 0 && es_componente_seguro(nombre.substr(prefijo.size()))) return clase;
  }
  return std::nullopt;
}

struct Miembro {
  zip_uint64_t indice = 0;
  std::string nombre;
  std::uint64_t bytes = 0;
  Clase clase = Clase::foto;
};

// Copies a member to `escribir` in blocks, never more than it declared: a
// member that inflates beyond its size is refused, and libzip checks the CRC
// when the member ends.
void leer_miembro(zip_t* z, const Miembro& m, const std::function<void(const char*, std::size_t)>& escribir,
                  const OpcionesRespaldo& o) {
  std::unique_ptr<zip_file_t, CerrarArchivoZip> f(zip_fopen_index(z, m.indice, 0));
  if (!f) fallar(kNoEsRespaldo + " válido o está dañado (" + m.nombre + ": " + error_zip(z) + ")." + kSinCambios);
  // One buffer for the thousands of small members.
  thread_local std::vector<char> bloque(kBloque);
  std::uint64_t leidos = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), bloque.data(), bloque.size());
    if (n < 0) {
      fallar("El respaldo está dañado o incompleto (" + m.nombre + ": " + error_zip(f.get()) + ")." + kSinCambios);
    }
    if (n == 0) break;
    leidos += static_cast<std::uint64_t>(n);
    if (leidos > m.bytes)
      fallar("El respaldo está dañado: " + m.nombre + " es más grande de lo que declara." + kSinCambios);
    escribir(bloque.data(), static_cast<std::size_t>(n));
    revisar_cancelacion(o);
  }
  if (leidos != m.bytes) fallar("El respaldo está incompleto: " + m.nombre + " está cortado." + kSinCambios);
}

void escribir_miembro(zip_t* z, const Miembro& m, const fs::path& destino, const OpcionesRespaldo& o) {
  try {
    escribir_archivo_atomico(
        destino,
        [&](QIODevice& d) {
          leer_miembro(
              z, m,
              [&](const char* datos, std::size_t n) {
                if (d.write(datos, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
                  throw ErrorEscritura("No se pudo guardar " + destino.string() + ": " + d.errorString().toStdString());
                }
              },
              o);
        },
        o.escritura);
  } catch (const ErrorEscritura& e) {
    fallar(std::string(e.what()) + "." + kSinCambios);
  }
}

// An opened backup whose members have been checked against the layout, the
// limits and the manifest.
struct RespaldoAbierto {
  Zip zip;
  std::uint64_t bytes = 0;  // of every member unpacked
  std::vector<Miembro> miembros;
  std::optional<Miembro> store;
  QJsonObject manifiesto;
};

RespaldoAbierto abrir_respaldo(const fs::path& archivo, const OpcionesRespaldo& o) {
  std::error_code ec;
  if (!fs::is_regular_file(archivo, ec))
    fallar("No se encontró el archivo de respaldo " + archivo.string() + "." + kSinCambios);
  int codigo = 0;
  RespaldoAbierto r;
  r.zip.reset(zip_open(archivo.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &codigo));
  if (!r.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, codigo);
    const std::string motivo = error_zip(&error);
    zip_error_fini(&error);
    fallar(kNoEsRespaldo + " o está dañado (" + motivo + ")." + kSinCambios);
  }
  const zip_int64_t n = zip_get_num_entries(r.zip.get(), 0);
  if (n < 0 || static_cast<std::uint64_t>(n) > o.limites.max_miembros) {
    fallar(kNoEsRespaldo + ": contiene demasiados archivos." + kSinCambios);
  }
  const auto& lim = o.limites;
  std::uint64_t total = 0;
  std::set<std::string> nombres;
  std::optional<Miembro> manifiesto;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(r.zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      fallar(kNoEsRespaldo + " o está dañado." + kSinCambios);
    }
    const std::string nombre = st.name;
    const auto clase = clase_de(nombre);
    if (!clase) {
      fallar(kNoEsRespaldo + ": contiene \"" + nombre +
             "\", un nombre que no pertenece a un respaldo o que saldría de su carpeta." + kSinCambios);
    }
    if (!nombres.insert(nombre).second) fallar(kNoEsRespaldo + ": \"" + nombre + "\" aparece dos veces." + kSinCambios);
    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    if (zip_file_get_external_attributes(r.zip.get(), i, 0, &sistema, &atributos) == 0 && sistema == ZIP_OPSYS_UNIX) {
      const mode_t modo = static_cast<mode_t>(atributos >> 16);
      if (modo != 0 && !S_ISREG(modo)) {
        fallar(kNoEsRespaldo + ": \"" + nombre + "\" es un enlace o un archivo especial." + kSinCambios);
      }
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      fallar(kNoEsRespaldo + ": \"" + nombre + "\" está cifrado." + kSinCambios);
    }
    const std::uint64_t limite = *clase == Clase::store        ? lim.max_bytes_store
                                 : *clase == Clase::manifiesto ? kMaxManifiesto
                                                               : lim.max_bytes_archivo;
    total += st.size;
    // A store never shrinks two hundredfold; a member made of one repeated byte (a bomb) does.
    const bool inflado = st.size > lim.min_bytes_proporcion && (st.valid & ZIP_STAT_COMP_SIZE) &&
                         st.size / std::max<std::uint64_t>(st.comp_size, 1) > lim.max_proporcion;
    if (st.size > limite || total > lim.max_bytes_total || inflado) {
      fallar("El respaldo es demasiado grande para restaurarlo (\"" + nombre +
             "\" ocupa más de lo que un respaldo de Tivoran puede ocupar); podría ser un archivo malicioso." +
             kSinCambios);
    }
    Miembro m{i, nombre, st.size, *clase};
    if (*clase == Clase::manifiesto) {
      manifiesto = m;
    } else {
      if (*clase == Clase::store) r.store = m;
      r.miembros.push_back(m);
    }
  }
  r.bytes = total;
  if (!manifiesto || !r.store) fallar(kNoEsRespaldo + ": le falta su descripción o la base de datos." + kSinCambios);

  std::string texto;
  leer_miembro(
      r.zip.get(), *manifiesto, [&](const char* d, std::size_t k) { texto.append(d, k); }, o);
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(texto));
  r.manifiesto = doc.object();
  if (!doc.isObject() || r.manifiesto.value("programa").toString() != kPrograma) {
    fallar(kNoEsRespaldo + ": su descripción no se puede leer." + kSinCambios);
  }
  if (r.manifiesto.value("version_respaldo").toInt() > kVersionRespaldo) {
    fallar("El respaldo lo hizo una versión más reciente de Tivoran y este programa no sabe leerlo." + kSinCambios);
  }
  // Every member the backup was written with is there, with its size, and nothing else.
  std::map<std::string, std::uint64_t> declarados;
  for (const QJsonValue v : r.manifiesto.value("miembros").toArray()) {
    declarados[v.toObject().value("nombre").toString().toStdString()] =
        static_cast<std::uint64_t>(v.toObject().value("bytes").toDouble(-1));
  }
  for (const Miembro& m : r.miembros) {
    const auto it = declarados.find(m.nombre);
    if (it == declarados.end() || it->second != m.bytes) {
      fallar("El respaldo está dañado: \"" + m.nombre + "\" no coincide con su descripción." + kSinCambios);
    }
    declarados.erase(it);
  }
  if (!declarados.empty()) {
    fallar("El respaldo está incompleto: falta \"" + declarados.begin()->first + "\"." + kSinCambios);
  }
  return r;
}

// ---------------------------------------------------------------- store checks

std::optional<std::string> parametro(SQLite::Database& db, const char* nombre) {
  SQLite::Statement q(db, "SELECT valor FROM Parametros WHERE nombre = ?");
  q.bind(1, nombre);
  if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getString();
  return std::nullopt;
}

// The check's progress, in calls of the handler (one every kPasosPorLlamada
// virtual-machine steps). Its length is estimated from the page count: on
// this program's stores a full check takes about 1,100 steps a page and a
// quick one about 500; the bar stops short of the end until it is done.
constexpr int kPasosPorLlamada = 10000;

struct Progreso {
  const OpcionesRespaldo* opciones;
  std::uint64_t estimado = 0;
  std::uint64_t llamadas = 0;
};

int al_progresar(void* datos) {
  auto* p = static_cast<Progreso*>(datos);
  ++p->llamadas;
  if (p->opciones->cancelado && p->opciones->cancelado()) return 1;
  if (p->llamadas % 16 == 0) {
    avanzar(*p->opciones, "Verificando la integridad de la base de datos",
            std::min(p->llamadas, p->estimado * 99 / 100), p->estimado);
  }
  return 0;
}

enum class Revision { ninguna, rapida, completa };

// Checks the store file of a backup and reads what the confirmation shows.
ContenidoRespaldo inspect_store(const fs::path& db_path, Revision revision, const OpcionesRespaldo& o) {
  ContenidoRespaldo c;
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    c.formato = store_format(db);
    if (c.formato > kStoreFormat || c.formato < 1) {
      fallar("El respaldo es de una versión más reciente de Tivoran (formato de datos " + std::to_string(c.formato) +
             "; este programa usa el " + std::to_string(kStoreFormat) + "). Restáurelo con esa versión." + kSinCambios);
    }
    if (revision != Revision::ninguna) {
      avanzar(o, "Verificando la integridad de la base de datos");
      const auto paginas = static_cast<std::uint64_t>(db.execAndGet("PRAGMA page_count").getInt64());
      Progreso progreso{
          &o, std::max<std::uint64_t>(1, paginas * (revision == Revision::completa ? 1100 : 500) / kPasosPorLlamada)};
      sqlite3_progress_handler(db.getHandle(), kPasosPorLlamada, al_progresar, &progreso);
      std::string resultado;
      try {
        SQLite::Statement check(db,
                                revision == Revision::completa ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)");
        if (check.executeStep()) resultado = check.getColumn(0).getString();
      } catch (const SQLite::Exception& e) {
        if ((e.getErrorCode() & 0xFF) == SQLITE_INTERRUPT) fallar("Operación cancelada." + kSinCambios);
        throw;
      }
      sqlite3_progress_handler(db.getHandle(), 0, nullptr, nullptr);
      if (resultado != "ok") {
        // SQLite's own report names pages and B-trees, in English: of no use at the desk.
        fallar("La base de datos del respaldo está dañada: no pasa la verificación de integridad." + kSinCambios);
      }
    }
    std::set<std::string> presentes;
    SQLite::Statement tablas(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tablas.executeStep()) presentes.insert(tablas.getColumn(0).getString());
    for (const char* tabla : kTablasRequeridas) {
      if (!presentes.count(tabla)) {
        fallar("La base de datos del respaldo no tiene las tablas del sistema (falta " + std::string(tabla) + ")." +
               kSinCambios);
      }
    }
    c.escuela = parametro(db, "NOMBRE_INSTITUCION").value_or("");
    c.ciclo = parametro(db, "CICLO_ESCOLAR").value_or("");
    c.estudiantes = db.execAndGet("SELECT COUNT(*) FROM Estudiantes").getInt64();
  } catch (const SQLite::Exception& e) {
    fallar("La base de datos del respaldo no se puede leer: " + texto_error(e) + "." + kSinCambios);
  }
  return c;
}

// Reads the backup whole: every member (CRC checked) and the store, which is
// left at `extracted_store`; photos and QR images go to the two folders when given.
// When `extracted_store` already holds the store (a backup just written from
// it), the member is compared with it instead of unpacked again.
ContenidoRespaldo examinar(const fs::path& archivo, const fs::path& extracted_store, bool completa,
                           const OpcionesRespaldo& o, const fs::path* fotos = nullptr, const fs::path* qr = nullptr,
                           bool comparar = false) {
  avanzar(o, "Leyendo el respaldo");
  RespaldoAbierto r = abrir_respaldo(archivo, o);
  const auto formato = r.manifiesto.value("formato_almacen").toInt(0);
  if (formato > kStoreFormat) {
    fallar("El respaldo es de una versión más reciente de Tivoran (formato de datos " + std::to_string(formato) +
           "; este programa usa el " + std::to_string(kStoreFormat) + "). Restáurelo con esa versión." + kSinCambios);
  }
  // Refused before a byte is written when it cannot fit.
  if (fotos) {
    std::error_code ec;
    const auto libre = fs::space(extracted_store.parent_path(), ec).available;
    if (!ec && r.bytes > libre) {
      fallar("No hay espacio suficiente en el disco para restaurar el respaldo (necesita " +
             std::to_string(r.bytes / (1024 * 1024) + 1) + " MB libres)." + kSinCambios);
    }
  }
  // A store already on disk (the copy a backup was just made from) is checked
  // while the members are read back: the two take about as long, and the
  // machine has more than one core.
  std::optional<ContenidoRespaldo> revisado;
  std::exception_ptr error_revision;
  std::atomic<bool> abandonar{false};
  std::thread revision;
  if (comparar) {
    OpcionesRespaldo callada;
    callada.cancelado = [&abandonar, &o] { return abandonar.load() || (o.cancelado && o.cancelado()); };
    revision = std::thread([&revisado, &error_revision, &extracted_store, callada] {
      try {
        revisado = inspect_store(extracted_store, Revision::rapida, callada);
      } catch (...) {
        error_revision = std::current_exception();
      }
    });
  }
  struct Unir {
    std::thread& hilo;
    std::atomic<bool>& abandonar;
    ~Unir() {
      if (!hilo.joinable()) return;
      abandonar = true;  // the reading failed: the check's answer no longer matters
      hilo.join();
    }
  } unir{revision, abandonar};

  ContenidoRespaldo c;
  std::uint64_t hechos = 0;
  const std::uint64_t total = r.miembros.size();
  for (const Miembro& m : r.miembros) {
    avanzar(o, "Leyendo el respaldo", hechos++, total);
    if (m.clase == Clase::store && comparar) {
      std::ifstream copia(extracted_store, std::ios::binary);
      std::vector<char> propio;
      leer_miembro(
          r.zip.get(), m,
          [&](const char* datos, std::size_t n) {
            propio.resize(n);
            if (!copia.read(propio.data(), static_cast<std::streamsize>(n)) ||
                std::memcmp(propio.data(), datos, n) != 0) {
              fallar("La base de datos dentro del respaldo no es la que se copió.");
            }
          },
          o);
      if (copia.peek() != std::char_traits<char>::eof())
        fallar("La base de datos dentro del respaldo está incompleta.");
      continue;
    }
    if (m.clase == Clase::store) {
      escribir_miembro(r.zip.get(), m, extracted_store, o);
      continue;
    }
    const std::string nombre = m.nombre.substr(m.nombre.find('/', 7) + 1);
    const fs::path* carpeta = m.clase == Clase::foto ? fotos : qr;
    ++(m.clase == Clase::foto ? c.fotos : c.imagenes_qr);
    if (carpeta) {
      escribir_miembro(r.zip.get(), m, *carpeta / nombre, o);
    } else {
      leer_miembro(
          r.zip.get(), m, [](const char*, std::size_t) {}, o);
    }
  }
  if (revision.joinable()) {
    avanzar(o, "Verificando la integridad de la base de datos");
    revision.join();
    if (error_revision) std::rethrow_exception(error_revision);
  }
  const ContenidoRespaldo contenido_store =
      revisado ? *revisado : inspect_store(extracted_store, completa ? Revision::completa : Revision::rapida, o);
  c.formato = contenido_store.formato;
  c.escuela = contenido_store.escuela;
  c.ciclo = contenido_store.ciclo;
  c.estudiantes = contenido_store.estudiantes;
  c.fecha = r.manifiesto.value("fecha").toString().toStdString();
  return c;
}

// ---------------------------------------------------------------- writing

std::vector<fs::path> archivos_de(const fs::path& carpeta) {
  std::vector<fs::path> archivos;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code tipo;
    // Links and the writer's hidden temporary files are not data.
    if (it->is_symlink(tipo) || !it->is_regular_file(tipo)) continue;
    if (!es_componente_seguro(it->path().filename().string())) continue;
    archivos.push_back(it->path());
  }
  std::sort(archivos.begin(), archivos.end());
  return archivos;
}

void registrar(const fs::path& store, const OpcionesRespaldo& o, const char* accion, const std::string& detalle,
               std::vector<std::string>& avisos) {
  try {
    SQLite::Database db = Store(store).abrir();
    SQLite::Statement insert(db, "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (?, ?, ?)");
    std::optional<std::int64_t> id = o.id_usuario;
    if (id) {
      SQLite::Statement existe(db, "SELECT 1 FROM Usuarios WHERE id_usuario = ?");
      existe.bind(1, static_cast<int64_t>(*id));
      if (!existe.executeStep()) id.reset();
    }
    if (id) insert.bind(1, static_cast<int64_t>(*id));
    insert.bind(2, accion);
    insert.bind(3, detalle);
    insert.exec();
  } catch (const std::exception& e) {
    avisos.push_back("No se pudo anotar la operación en la bitácora: " + texto_error(e) + ".");
  }
}

struct LiberarFuente {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

int cancelar_zip(zip_t*, void* datos) {
  const auto* o = static_cast<const OpcionesRespaldo*>(datos);
  return o->cancelado && o->cancelado() ? 1 : 0;
}

void progreso_zip(zip_t*, double fraccion, void* datos) {
  const auto* o = static_cast<const OpcionesRespaldo*>(datos);
  avanzar(*o, "Comprimiendo", static_cast<std::uint64_t>(fraccion * 1000), 1000);
}

void agregar(zip_t* z, const std::string& nombre, zip_source_t* fuente, bool comprimir) {
  if (!fuente) fallar("No se pudo preparar el respaldo (" + error_zip(z) + ").");
  const zip_int64_t i = zip_file_add(z, nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (i < 0) {
    zip_source_free(fuente);
    fallar("No se pudo preparar el respaldo (" + error_zip(z) + ").");
  }
  const auto idx = static_cast<zip_uint64_t>(i);
  // Photos and QR images are compressed already; storing them saves time.
  if (comprimir) {
    zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, kNivelCompresion);
  } else {
    zip_set_file_compression(z, idx, ZIP_CM_STORE, 0);
  }
  zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFREG | 0600) << 16);
}

// An online copy of the store, consistent as of one read transaction.
void copy_store(const fs::path& store, const fs::path& copia) {
  try {
    SQLite::Database origen(store.string(), SQLite::OPEN_READONLY, static_cast<int>(kStoreBusyWait.count()));
    const int formato = store_format(origen);
    if (formato > kStoreFormat || formato < 1) {
      fallar("La base de datos actual está en un formato que este programa no conoce; no se hizo el respaldo.");
    }
    SQLite::Transaction lectura(origen);
    origen.execAndGet("SELECT COUNT(*) FROM sqlite_master");
    SQLite::Database destino(copia.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // A scratch file read once and removed: a journal and syncs would only slow it.
    destino.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    SQLite::Backup respaldo(destino, origen);
    if (respaldo.executeStep(-1) != SQLITE_DONE) fallar(kStoreInUse);
  } catch (const SQLite::Exception& e) {
    if (store_busy(e)) fallar(std::string(kStoreInUse) + " No se hizo el respaldo.");
    // A full disk or a file-size limit shows as a failed write of the copy.
    if ((e.getErrorCode() & 0xFF) == SQLITE_FULL || (e.getErrorCode() & 0xFF) == SQLITE_IOERR) {
      fallar(
          "No se pudo copiar la base de datos para el respaldo: no queda espacio en el disco o no se pudo escribir en "
          "él. No se hizo el respaldo.");
    }
    fallar("No se pudo copiar la base de datos para el respaldo: " + texto_error(e) + ". No se hizo el respaldo.");
  }
}

}  // namespace

UbicacionDatos UbicacionDatos::for_store(const fs::path& store) {
  std::error_code ec;
  const fs::path base = fs::current_path(ec);
  return {fs::absolute(store, ec), base / "assets" / "fotos", base / "assets" / "qr"};
}

std::string nombre_respaldo(const QDateTime& cuando) {
  return "Respaldo_Tivoran_" + cuando.toString(QStringLiteral("yyyy-MM-dd_HHmm")).toStdString() + ".zip";
}

namespace {

bool mismo_archivo(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A backup goes where it can never replace the data it saves: not over the
// store or its journal files, not among the photos or QR images (whatever
// name or link leads there: the files themselves are compared), and never
// over a folder, device, pipe or socket.
void revisar_destino_respaldo(const UbicacionDatos& datos, const fs::path& destino) {
  const std::string sin_guardar = ". No se guardó el respaldo.";
  try {
    revisar_destino_de_escritura(destino);
  } catch (const ErrorEscritura& e) {
    fallar(e.what() + sin_guardar);
  }
  struct stat d {};
  struct stat otro {};
  if (::stat(destino.c_str(), &d) == 0) {
    for (const char* sufijo : {"", "-journal", "-wal", "-shm"}) {
      const std::string archivo = datos.store.string() + sufijo;
      if (::stat(archivo.c_str(), &otro) == 0 && mismo_archivo(d, otro)) {
        fallar("No se puede guardar el respaldo en " + destino.string() +
               ": es la base de datos del programa (o uno de sus archivos) y se perdería" + sin_guardar);
      }
    }
  }
  const fs::path carpeta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  if (::stat(carpeta.c_str(), &d) != 0) return;  // the writer names the missing folder
  const std::pair<const fs::path*, const char*> carpetas[] = {{&datos.fotos, "las fotos de los alumnos"},
                                                              {&datos.qr, "las imágenes QR de los alumnos"}};
  for (const auto& [ruta, que] : carpetas) {
    if (::stat(ruta->c_str(), &otro) == 0 && mismo_archivo(d, otro)) {
      fallar("No se puede guardar el respaldo en " + destino.string() + ": esa carpeta es la de " + que +
             ", que el respaldo guarda. Elija otra carpeta (los respaldos van en database/respaldos)" + sin_guardar);
    }
  }
}

}  // namespace

ResultadoRespaldo crear_respaldo(const UbicacionDatos& datos, const fs::path& destino, const OpcionesRespaldo& o) {
  std::error_code ec;
  if (!fs::is_regular_file(datos.store, ec)) fallar("No se encontró la base de datos en " + datos.store.string() + ".");
  revisar_destino_respaldo(datos, destino);
  int paso = 0;
  const auto siguiente_paso = [&] {
    if (o.antes_de_paso) o.antes_de_paso(++paso);
  };
  CarpetaTemporal temporal(datos.store.parent_path());
  const fs::path copia = temporal.ruta() / "tivoran.db";
  avanzar(o, "Copiando la base de datos");
  siguiente_paso();
  copy_store(datos.store, copia);
  siguiente_paso();
  revisar_cancelacion(o);
  // Only read here: the store is checked in the read-back below.
  const ContenidoRespaldo contenido = inspect_store(copia, Revision::ninguna, OpcionesRespaldo{});

  QJsonObject manifiesto{{"programa", kPrograma},
                         {"version_respaldo", kVersionRespaldo},
                         {"fecha", o.ahora.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                         {"formato_almacen", contenido.formato},
                         {"escuela", QString::fromStdString(contenido.escuela)},
                         {"ciclo", QString::fromStdString(contenido.ciclo)},
                         {"estudiantes", static_cast<double>(contenido.estudiantes)}};
  struct Entrada {
    std::string nombre;
    fs::path origen;
    bool comprimir;
  };
  std::vector<Entrada> entradas{{kStoreMember, copia, true}};
  for (const fs::path& f : archivos_de(datos.fotos))
    entradas.push_back({kPrefijoFotos + f.filename().string(), f, false});
  for (const fs::path& f : archivos_de(datos.qr)) entradas.push_back({kPrefijoQr + f.filename().string(), f, false});
  QJsonArray miembros;
  for (const Entrada& e : entradas) {
    const auto bytes = fs::file_size(e.origen, ec);
    if (ec) fallar("No se pudo leer " + e.origen.string() + ": " + explicar_error_archivo(ec.value()) + ".");
    miembros.append(QJsonObject{{"nombre", QString::fromStdString(e.nombre)}, {"bytes", static_cast<double>(bytes)}});
  }
  manifiesto.insert("miembros", miembros);
  const QByteArray json = QJsonDocument(manifiesto).toJson();

  // The archive is built in memory and handed whole to the atomic writer.
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, LiberarFuente> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) fallar("No se pudo preparar el respaldo (" + error_zip(&error) + ").");
  Zip z(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!z) {
    const std::string motivo = error_zip(&error);
    zip_error_fini(&error);
    fallar("No se pudo preparar el respaldo (" + motivo + ").");
  }
  zip_source_keep(buffer.get());  // the archive holds one reference, we keep ours
  zip_error_fini(&error);
  zip_register_cancel_callback_with_state(z.get(), cancelar_zip, nullptr, const_cast<OpcionesRespaldo*>(&o));
  zip_register_progress_callback_with_state(z.get(), 0.01, progreso_zip, nullptr, const_cast<OpcionesRespaldo*>(&o));
  agregar(z.get(), kManifiesto, zip_source_buffer(z.get(), json.constData(), static_cast<zip_uint64_t>(json.size()), 0),
          true);
  for (const Entrada& e : entradas) {
    agregar(z.get(), e.nombre, zip_source_file(z.get(), e.origen.c_str(), 0, -1), e.comprimir);
  }
  if (zip_close(z.get()) != 0) {
    revisar_cancelacion(o);
    fallar("No se pudo preparar el respaldo (" + error_zip(z.get()) + ").");
  }
  z.release();  // zip_close freed it
  revisar_cancelacion(o);

  avanzar(o, "Guardando el respaldo");
  siguiente_paso();
  // Written under a hidden name and given its own only once it reads back
  // whole, so a file of that name is never a bad backup, and an older one
  // of the same name survives a failed attempt. The hidden name is this
  // backup's own: two backups to one destination never share it.
  const fs::path sin_verificar = nombre_sin_verificar(destino, temporal);
  temporal.anotar_pendiente(sin_verificar);
  const int reservado = ::open(sin_verificar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (reservado < 0) {
    fallar("No se pudo guardar " + destino.string() + ": " + explicar_error_archivo(errno) +
           ". No se guardó el respaldo.");
  }
  ::close(reservado);
  if (zip_source_open(buffer.get()) != 0) {
    fs::remove(sin_verificar, ec);
    fallar("No se pudo preparar el respaldo.");
  }
  try {
    escribir_archivo_atomico(
        sin_verificar,
        [&](QIODevice& d) {
          std::vector<char> bloque(kBloque);
          for (;;) {
            const zip_int64_t n = zip_source_read(buffer.get(), bloque.data(), bloque.size());
            if (n < 0) throw ErrorEscritura("No se pudo guardar " + destino.string() + ": error interno del compresor");
            if (n == 0) break;
            if (d.write(bloque.data(), n) != n) break;  // the writer reports the device's error
            if (o.cancelado && o.cancelado()) throw ErrorRespaldo("Operación cancelada; no se guardó el respaldo.");
          }
        },
        o.escritura);
  } catch (const ErrorEscritura& e) {
    zip_source_close(buffer.get());
    fs::remove(sin_verificar, ec);
    fallar(std::string(e.what()) + ". No se guardó el respaldo.");
  } catch (...) {
    zip_source_close(buffer.get());
    fs::remove(sin_verificar, ec);
    throw;
  }
  zip_source_close(buffer.get());
  buffer.reset();
  siguiente_paso();

  // Read back what was written: a backup is reported only once it is known to restore.
  ResultadoRespaldo r;
  try {
    OpcionesRespaldo verificacion = o;
    verificacion.escritura = {};
    // The store inside must be byte for byte the copy, which must pass quick_check.
    r.contenido = examinar(sin_verificar, copia, false, verificacion, nullptr, nullptr, true);
  } catch (const ErrorRespaldo& e) {
    fs::remove(sin_verificar, ec);
    fallar(std::string("El respaldo escrito no pasó la verificación y se eliminó: ") + e.what());
  }
  siguiente_paso();
  try {
    // What took the name while the backup was written is checked again.
    revisar_destino_respaldo(datos, destino);
  } catch (const ErrorRespaldo&) {
    fs::remove(sin_verificar, ec);
    throw;
  }
  if (::rename(sin_verificar.c_str(), destino.c_str()) != 0) {
    const int error = errno;
    fs::remove(sin_verificar, ec);
    fallar("No se pudo guardar " + destino.string() + ": " + explicar_error_archivo(error) +
           ". No se guardó el respaldo.");
  }
  sincronizar_carpeta_de(destino);
  siguiente_paso();
  r.archivo = destino;
  r.bytes = fs::file_size(destino, ec);
  if (o.anotar_en_bitacora) registrar(datos.store, o, "RESPALDO", destino.filename().string(), r.avisos);
  return r;
}

ContenidoRespaldo verificar_respaldo(const fs::path& archivo, const fs::path& store, bool completa,
                                     const OpcionesRespaldo& o) {
  CarpetaTemporal temporal(store.parent_path());
  OpcionesRespaldo sin_seam = o;
  return examinar(archivo, temporal.ruta() / "tivoran.db", completa, sin_seam);
}

// ---------------------------------------------------------------- restore

namespace {

struct Reemplazo {
  fs::path destino;
  fs::path nuevo() const { return con_sufijo(destino, kSufijoNuevo); }
  fs::path anterior() const { return con_sufijo(destino, kSufijoAnterior); }
};

fs::path diario_de(const fs::path& store) { return con_sufijo(store, kSufijoDiario); }

std::vector<Reemplazo> leer_diario(const fs::path& diario) {
  QFile f(QString::fromStdString(diario.string()));
  if (!f.open(QIODevice::ReadOnly)) fallar("No se pudo leer el diario de restauración " + diario.string() + ".");
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  std::vector<Reemplazo> r;
  for (const QJsonValue v : o.value("reemplazos").toArray()) r.push_back({fs::path(v.toString().toStdString())});
  if (r.empty()) fallar("El diario de restauración " + diario.string() + " está dañado.");
  return r;
}

void renombrar(const fs::path& de, const fs::path& a) {
  if (::rename(de.c_str(), a.c_str()) != 0) {
    fallar("No se pudo mover " + de.string() + " a " + a.string() + ": " + explicar_error_archivo(errno) + ".");
  }
  sincronizar_carpeta_de(a);
}

// Brings every entry to the new data. Each rename is checked against what is
// on disk, so running it again after a crash continues where it stopped.
void completar(const std::vector<Reemplazo>& reemplazos, const fs::path& diario, const OpcionesRespaldo* o, int& paso) {
  const auto antes = [&] {
    if (o && o->antes_de_paso) o->antes_de_paso(++paso);
  };
  for (const Reemplazo& r : reemplazos) {
    if (!existe(r.nuevo())) continue;  // already in place
    if (existe(r.destino)) {
      antes();
      if (existe(r.anterior())) a_papelera(r.anterior());
      renombrar(r.destino, r.anterior());
    }
    antes();
    renombrar(r.nuevo(), r.destino);
  }
  antes();
  std::error_code ec;
  fs::remove(diario, ec);
  if (ec) fallar("No se pudo quitar el diario de restauración " + diario.string() + ".");
  sincronizar_carpeta_de(diario);
  antes();
  for (const Reemplazo& r : reemplazos) a_papelera(r.anterior());
}

// Puts the old data back where the new was moved in. Only valid while the
// journal exists: without it the old entries may already be gone.
void deshacer(const std::vector<Reemplazo>& reemplazos, const fs::path& diario) {
  for (const Reemplazo& r : reemplazos) {
    if (existe(r.anterior())) {
      if (existe(r.destino)) {
        if (existe(r.nuevo())) a_papelera(r.nuevo());
        renombrar(r.destino, r.nuevo());
      }
      renombrar(r.anterior(), r.destino);
    }
  }
  for (const Reemplazo& r : reemplazos) a_papelera(r.nuevo());
  std::error_code ec;
  fs::remove(diario, ec);
  sincronizar_carpeta_de(diario);
}

std::vector<Reemplazo> reemplazos_de(const UbicacionDatos& d) { return {{d.store}, {d.fotos}, {d.qr}}; }

void escribir_diario(const fs::path& diario, const std::vector<Reemplazo>& reemplazos, const OpcionesRespaldo& o) {
  QJsonArray lista;
  for (const Reemplazo& r : reemplazos) lista.append(QString::fromStdString(r.destino.string()));
  const QByteArray json = QJsonDocument(QJsonObject{{"reemplazos", lista}}).toJson();
  try {
    escribir_archivo_atomico(diario, std::string_view(json.constData(), static_cast<std::size_t>(json.size())),
                             o.escritura);
  } catch (const ErrorEscritura& e) {
    fallar(std::string(e.what()) + "." + kSinCambios);
  }
}

}  // namespace

std::vector<std::string> completar_restauracion_pendiente(const UbicacionDatos& datos) {
  std::vector<std::string> hecho;
  const fs::path diario = diario_de(datos.store);
  if (existe(diario)) {
    const auto reemplazos = leer_diario(diario);
    // Only the store and the two asset folders are ever replaced.
    for (const Reemplazo& r : reemplazos) {
      const auto nombre = r.destino.filename();
      if (nombre != datos.store.filename() && nombre != datos.fotos.filename() && nombre != datos.qr.filename()) {
        fallar("El diario de restauración " + diario.string() + " nombra " + r.destino.string() +
               ", que no es parte de los datos; revíselo antes de iniciar.");
      }
    }
    try {
      int paso = 0;
      completar(reemplazos, diario, nullptr, paso);
      hecho.push_back("Se completó una restauración de respaldo que había quedado interrumpida.");
    } catch (const ErrorRespaldo& e) {
      try {
        deshacer(reemplazos, diario);
      } catch (const ErrorRespaldo& e2) {
        fallar(std::string("Una restauración interrumpida no se pudo completar ni deshacer: ") + e.what() + " " +
               e2.what() + " Revise los permisos de la carpeta de datos y vuelva a iniciar el programa.");
      }
      hecho.push_back(std::string("Una restauración interrumpida no se pudo completar y se deshizo: ") + e.what() +
                      " Los datos son los de antes de la restauración.");
    }
    return hecho;
  }
  // Without a journal nothing was replaced: staged or leftover copies, and
  // the temporary files of a backup cut short, are only debris.
  std::vector<std::pair<fs::path, std::vector<std::string>>> sitios;
  for (const fs::path& p : {datos.store, datos.fotos, datos.qr}) {
    const std::string nombre = p.filename().string() + kSufijoDiario;
    sitios.push_back({p.parent_path().empty() ? fs::path(".") : p.parent_path(), {nombre, "." + nombre}});
  }
  // The copy of a damaged store, cut short (only a restore writes one).
  sitios.push_back({carpeta_respaldos(datos.store), {"." + datos.store.filename().string() + ".danada-"}});
  for (const auto& [carpeta, prefijos] : sitios) {
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      const std::string nombre = it->path().filename().string();
      for (const std::string& prefijo : prefijos) {
        if (nombre.rfind(prefijo, 0) != 0) continue;
        // Only the staged or replaced folders can be large.
        if (nombre.find(".restauracion") != std::string::npos) {
          a_papelera(it->path());
        } else {
          quitar(it->path());
        }
        hecho.push_back("Se eliminaron restos de una restauración o respaldo interrumpido: " + it->path().string());
        break;
      }
    }
  }
  for (const std::string& resto : limpiar_restos_de_respaldos(datos)) {
    hecho.push_back("Se eliminaron restos de una restauración o respaldo interrumpido: " + resto);
  }
  return hecho;
}

namespace {

// A copy, byte for byte, of a store that cannot be read, in the backups
// folder: "tivoran.db.danada-2026-12-15_0930".
fs::path keep_damaged_store(const UbicacionDatos& datos, const OpcionesRespaldo& o) {
  avanzar(o, "Guardando una copia de la base de datos actual, que está dañada");
  const fs::path carpeta = carpeta_respaldos(datos.store);
  const fs::path destino = carpeta / (datos.store.filename().string() + ".danada-" +
                                      o.ahora.toString(QStringLiteral("yyyy-MM-dd_HHmmss")).toStdString());
  try {
    crear_carpeta_privada(carpeta);
    std::ifstream origen(datos.store, std::ios::binary);
    if (!origen) fallar("No se pudo leer la base de datos actual para guardarla." + kSinCambios);
    escribir_archivo_atomico(
        destino,
        [&](QIODevice& d) {
          std::vector<char> bloque(kBloque);
          while (origen) {
            origen.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
            if (origen.gcount() > 0 && d.write(bloque.data(), origen.gcount()) != origen.gcount()) return;
          }
          if (origen.bad()) throw ErrorEscritura("No se pudo leer la base de datos actual para guardarla");
        },
        o.escritura);
  } catch (const ErrorEscritura& e) {
    fallar("No se pudo guardar primero la base de datos actual (dañada): " + std::string(e.what()) + "." + kSinCambios);
  }
  return destino;
}

}  // namespace

RestauracionPreparada::RestauracionPreparada(UbicacionDatos datos, fs::path archivo)
    : datos_(std::move(datos)), archivo_(std::move(archivo)) {}

RestauracionPreparada::~RestauracionPreparada() {
  if (aplicada_) return;
  for (const Reemplazo& r : reemplazos_de(datos_)) a_papelera(r.nuevo());
}

std::unique_ptr<RestauracionPreparada> preparar_restauracion(const UbicacionDatos& datos, const fs::path& archivo,
                                                             const OpcionesRespaldo& o) {
  completar_restauracion_pendiente(datos);
  const auto reemplazos = reemplazos_de(datos);
  // Owns the staged copies from here on: any failure below removes them.
  std::unique_ptr<RestauracionPreparada> p(new RestauracionPreparada(datos, archivo));
  const fs::path staged = reemplazos[0].nuevo();
  const fs::path fotos = reemplazos[1].nuevo();
  const fs::path qr = reemplazos[2].nuevo();
  std::error_code ec;
  fs::create_directories(datos.fotos.parent_path(), ec);
  for (const fs::path& carpeta : {fotos, qr}) {
    try {
      crear_carpeta_privada(carpeta);
    } catch (const ErrorEscritura& e) {
      fallar(std::string(e.what()) + "." + kSinCambios);
    }
  }
  // Thousands of small files: synced once, all together, before the journal.
  OpcionesRespaldo sin_sincronizar = o;
  sin_sincronizar.escritura.sincronizar = false;
  p->contenido_ = examinar(archivo, staged, true, sin_sincronizar, &fotos, &qr);
  // A store may carry code that runs on its own (a trigger that makes every
  // new account an administrator, say): only what this program creates is
  // taken, checked before the upgrade below opens it for writing.
  std::optional<std::string> ajeno;
  try {
    SQLite::Database copia(staged.string(), SQLite::OPEN_READONLY);
    ajeno = objeto_ajeno(copia);
  } catch (const SQLite::Exception& e) {
    fallar("La base de datos del respaldo no se puede leer: " + texto_error(e) + "." + kSinCambios);
  }
  if (ajeno) {
    fallar("El respaldo no se restaura: su base de datos contiene " + *ajeno +
           ", que este programa no crea y que podría cambiar los datos al usarse." + kSinCambios);
  }
  if (p->contenido_.formato < kStoreFormat) {
    avanzar(o, "Actualizando el formato de los datos del respaldo");
    try {
      const auto hecho = upgrade_store(staged);
      if (hecho.respaldo) fs::remove(*hecho.respaldo, ec);
      p->actualizado_ = true;
    } catch (const SetupError& e) {
      fallar("El respaldo es de una versión anterior y no se pudo actualizar: " + texto_error(e));
    }
  }
  revisar_cancelacion(o);
  return p;
}

ResultadoRestauracion aplicar_restauracion(RestauracionPreparada& p, const OpcionesRespaldo& o) {
  if (p.aplicada_) fallar("La restauración ya se aplicó.");
  const UbicacionDatos& datos = p.datos_;
  const auto reemplazos = reemplazos_de(datos);
  for (const Reemplazo& r : reemplazos) {
    if (!existe(r.nuevo())) fallar("Los datos preparados del respaldo ya no están; vuelva a intentarlo." + kSinCambios);
  }
  ResultadoRestauracion resultado;
  resultado.contenido = p.contenido_;
  resultado.actualizado = p.actualizado_;

  // The data as it is now, kept before anything is replaced.
  bool damaged_store = false;
  if (existe(datos.store)) {
    avanzar(o, "Respaldando los datos actuales");
    OpcionesRespaldo previo = o;
    previo.avance = [&o](const std::string&, std::uint64_t hecho, std::uint64_t total) {
      avanzar(o, "Respaldando los datos actuales", hecho, total);
    };
    previo.antes_de_paso = nullptr;
    previo.anotar_en_bitacora = false;
    try {
      resultado.respaldo_previo = crear_respaldo_de_seguridad(datos, kMotivoAntesDeRestaurar, previo).archivo;
    } catch (const ErrorRespaldo& e) {
      // A store that cannot be read is often the reason to restore: its file
      // is kept as it is, instead of refusing the one way to recover.
      const auto problema = check_store(datos.store);
      if (!problema || *problema == kStoreInUse) {
        fallar("No se pudo respaldar primero los datos actuales: " + texto_error(e) + kSinCambios);
      }
      resultado.respaldo_previo = keep_damaged_store(datos, o);
      damaged_store = true;
    }
  }
  revisar_cancelacion(o);

  // No other program may be in the store while it is replaced.
  avanzar(o, "Reemplazando los datos");
  std::optional<SQLite::Database> candado;
  try {
    if (existe(datos.store)) {
      candado.emplace(datos.store.string(), SQLite::OPEN_READWRITE, static_cast<int>(kStoreBusyWait.count()));
      candado->exec("BEGIN EXCLUSIVE");
    }
  } catch (const SQLite::Exception& e) {
    if (store_busy(e)) fallar(std::string(kStoreInUse) + kSinCambios);
    // A damaged file cannot be locked; nobody can be using it either.
    if (!damaged_store) fallar("No se pudo abrir la base de datos actual: " + texto_error(e) + "." + kSinCambios);
    candado.reset();
  }

  // The staged copies must be on disk before the journal points at them.
  for (const Reemplazo& r : reemplazos) sincronizar_sistema(r.nuevo());
  const fs::path diario = diario_de(datos.store);
  int paso = 0;
  if (o.antes_de_paso) o.antes_de_paso(++paso);
  escribir_diario(diario, reemplazos, o);
  // From here the journal decides: a crash is finished at the next start.
  p.aplicada_ = true;
  try {
    completar(reemplazos, diario, &o, paso);
  } catch (const ErrorRespaldo& e) {
    candado.reset();
    try {
      deshacer(reemplazos, diario);
    } catch (const ErrorRespaldo& e2) {
      fallar(std::string("La restauración falló (") + e.what() + ") y no se pudo deshacer (" + e2.what() +
             "). Al iniciar, el programa intentará terminarla.");
    }
    fallar("No se pudo restaurar el respaldo: " + texto_error(e) + "." + kSinCambios);
  }
  candado.reset();
  make_store_private(datos.store);
  std::string detalle = p.archivo_.filename().string();
  if (resultado.respaldo_previo)
    detalle += " (datos anteriores en " + resultado.respaldo_previo->filename().string() + ")";
  registrar(datos.store, o, "RESTAURACION", detalle, resultado.avisos);
  return resultado;
}

ResultadoRestauracion restaurar_respaldo(const UbicacionDatos& datos, const fs::path& archivo,
                                         const OpcionesRespaldo& o) {
  ResultadoRestauracion r;
  try {
    auto preparada = preparar_restauracion(datos, archivo, o);
    r = aplicar_restauracion(*preparada, o);
  } catch (...) {
    vaciar_papelera(datos);
    throw;
  }
  avanzar(o, "Eliminando los datos reemplazados");
  vaciar_papelera(datos);
  return r;
}

std::vector<fs::path> papelera_de(const UbicacionDatos& datos) {
  std::set<fs::path> carpetas;
  for (const fs::path& p : {datos.store, datos.fotos, datos.qr}) {
    carpetas.insert(p.parent_path().empty() ? fs::path(".") : p.parent_path());
  }
  std::vector<fs::path> r;
  for (const fs::path& carpeta : carpetas) {
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      if (it->path().filename().string().rfind(kPrefijoPapelera, 0) == 0) r.push_back(it->path());
    }
  }
  return r;
}

void vaciar_papelera(const UbicacionDatos& datos, const std::function<bool()>& cancelado) {
  for (const fs::path& entrada : papelera_de(datos)) {
    std::error_code ec;
    // One file at a time, so that a cancel (the program closing) is heard at once.
    if (fs::is_directory(fs::symlink_status(entrada, ec))) {
      for (fs::directory_iterator it(entrada, ec), fin; !ec && it != fin; it.increment(ec)) {
        if (cancelado && cancelado()) return;
        std::error_code borrar;
        fs::remove_all(it->path(), borrar);
      }
    }
    if (cancelado && cancelado()) return;
    fs::remove_all(entrada, ec);
  }
}

// ---------------------------------------------------------------- automatic

fs::path carpeta_respaldos(const fs::path& store) { return store.parent_path() / "respaldos"; }

std::vector<fs::path> respaldos_en(const fs::path& carpeta) {
  std::vector<fs::path> r;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    std::error_code tipo;
    if (nombre.rfind("Respaldo_Tivoran_", 0) == 0 && it->path().extension() == ".zip" && it->is_regular_file(tipo) &&
        !it->is_symlink(tipo)) {
      r.push_back(it->path());
    }
  }
  // The names carry the date and time, so their order is the time order.
  std::sort(r.begin(), r.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return r;
}

bool hay_respaldo_del_dia(const fs::path& carpeta, const QDate& dia) {
  const std::string prefijo = "Respaldo_Tivoran_" + dia.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  for (const fs::path& p : respaldos_en(carpeta)) {
    if (p.filename().string().rfind(prefijo, 0) == 0) return true;
  }
  return false;
}

std::optional<QDateTime> fecha_de_respaldo(const fs::path& archivo) {
  // "Respaldo_Tivoran_2026-11-30_0930.zip", or "..._0930_2.zip" for a second in one minute.
  const std::string nombre = archivo.filename().string();
  const std::string prefijo = "Respaldo_Tivoran_";
  if (nombre.rfind(prefijo, 0) != 0 || nombre.size() < prefijo.size() + 15) return std::nullopt;
  const QDateTime fecha = QDateTime::fromString(QString::fromStdString(nombre.substr(prefijo.size(), 15)),
                                                QStringLiteral("yyyy-MM-dd_HHmm"));
  if (!fecha.isValid()) return std::nullopt;
  return fecha;
}

std::vector<fs::path> respaldos_del_futuro(const fs::path& carpeta, const QDateTime& ahora) {
  std::vector<fs::path> r;
  for (const fs::path& p : respaldos_en(carpeta)) {
    const auto fecha = fecha_de_respaldo(p);
    if (fecha && *fecha > ahora.addDays(1)) r.push_back(p);
  }
  return r;
}

std::string aviso_respaldos_del_futuro(const fs::path& carpeta, const QDateTime& ahora) {
  const auto futuros = respaldos_del_futuro(carpeta, ahora);
  if (futuros.empty()) return {};
  constexpr std::size_t kNombrados = 5;
  std::string nombres;
  for (std::size_t i = 0; i < futuros.size() && i < kNombrados; ++i) {
    nombres += (i ? ", " : "") + futuros[i].filename().string();
  }
  if (futuros.size() > kNombrados) nombres += " y " + std::to_string(futuros.size() - kNombrados) + " más";
  return std::to_string(futuros.size()) +
         " respaldo(s) tienen una fecha posterior a hoy (el reloj del equipo estuvo adelantado): " + nombres +
         ". No se borran solos ni cuentan entre los que se conservan; revíselos y bórrelos de la carpeta si no los "
         "necesita.";
}

fs::path carpeta_respaldos_seguridad(const fs::path& store) { return carpeta_respaldos(store) / "seguridad"; }

std::string motivo_antes_del_ciclo(const std::string& ciclo_nuevo) { return "antes del ciclo " + ciclo_nuevo; }

namespace {

// The reason as a file name's tail: "antes del ciclo 2027-2028" ->
// "antes_del_ciclo_2027-2028"; only letters, digits, '-' and '_' stay.
std::string motivo_en_nombre(const std::string& motivo) {
  std::string r;
  for (const char c : motivo) {
    const bool simple = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    r += simple ? c : '_';
  }
  return r;
}

// Two in one minute (a restore right after a backup) keep both: "..._2.zip", "..._3.zip".
fs::path nombre_libre(const fs::path& carpeta, const std::string& base) {
  fs::path destino = carpeta / (base + ".zip");
  for (int n = 2; existe(destino); ++n) destino = carpeta / (base + "_" + std::to_string(n) + ".zip");
  return destino;
}

}  // namespace

ResultadoRespaldo crear_respaldo_de_seguridad(const UbicacionDatos& datos, const std::string& motivo,
                                              const OpcionesRespaldo& o) {
  const fs::path carpeta = carpeta_respaldos_seguridad(datos.store);
  try {
    crear_carpeta_privada(carpeta);
  } catch (const ErrorEscritura& e) {
    fallar(e.what());
  }
  const std::string base = fs::path(nombre_respaldo(o.ahora)).stem().string() + "__" + motivo_en_nombre(motivo);
  return crear_respaldo(datos, nombre_libre(carpeta, base), o);
}

std::vector<RespaldoDeSeguridad> respaldos_de_seguridad(const fs::path& store) {
  std::vector<RespaldoDeSeguridad> r;
  for (const fs::path& p : respaldos_en(carpeta_respaldos_seguridad(store))) {
    const auto fecha = fecha_de_respaldo(p);
    const std::string nombre = p.stem().string();
    const std::size_t separador = nombre.find("__");
    if (!fecha || separador == std::string::npos) continue;
    std::string motivo = nombre.substr(separador + 2);
    // A second of the same minute carries "_2": not part of the reason.
    if (const std::size_t n = motivo.rfind('_'); n != std::string::npos && n + 1 < motivo.size() &&
                                                 std::all_of(motivo.begin() + static_cast<long>(n) + 1, motivo.end(),
                                                             [](char c) { return c >= '0' && c <= '9'; })) {
      motivo.erase(n);
    }
    std::replace(motivo.begin(), motivo.end(), '_', ' ');
    r.push_back({p, motivo, *fecha});
  }
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.fecha > b.fecha; });
  return r;
}

std::string aviso_respaldos_de_seguridad(const fs::path& store) {
  const auto todos = respaldos_de_seguridad(store);
  if (todos.empty()) return {};
  std::string texto =
      "Respaldos de seguridad (no se borran solos; carpeta " + carpeta_respaldos_seguridad(store).string() + "):";
  for (const RespaldoDeSeguridad& r : todos) {
    texto += "\n  " + r.fecha.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() + " · " + r.motivo + " · " +
             r.archivo.filename().string();
  }
  return texto;
}

std::string avisos_de_respaldos(const fs::path& store, const QDateTime& ahora) {
  std::string texto;
  for (const std::string& aviso :
       {aviso_respaldos_del_futuro(carpeta_respaldos(store), ahora), aviso_respaldos_de_seguridad(store)}) {
    if (!aviso.empty()) texto += (texto.empty() ? "" : "\n") + aviso;
  }
  return texto;
}

ResultadoRespaldo crear_respaldo_automatico(const UbicacionDatos& datos, const OpcionesRespaldo& o, int conservar) {
  const fs::path carpeta = carpeta_respaldos(datos.store);
  try {
    crear_carpeta_privada(carpeta);
  } catch (const ErrorEscritura& e) {
    fallar(e.what());
  }
  const fs::path destino = nombre_libre(carpeta, fs::path(nombre_respaldo(o.ahora)).stem().string());
  ResultadoRespaldo r = crear_respaldo(datos, destino, o);
  // The oldest go, by the dates their names carry. Never the one just
  // written (whatever the others' names say), and never one dated more
  // than a day ahead: a clock that ran ahead must not push real backups
  // out; those are listed for the administrator instead.
  const auto futuros = respaldos_del_futuro(carpeta, o.ahora);
  std::vector<fs::path> rotables;
  for (const fs::path& p : respaldos_en(carpeta)) {
    if (p.filename() == destino.filename()) continue;
    if (std::find(futuros.begin(), futuros.end(), p) != futuros.end()) continue;
    rotables.push_back(p);
  }
  for (std::size_t i = static_cast<std::size_t>(std::max(conservar - 1, 0)); i < rotables.size(); ++i) {
    std::error_code ec;
    fs::remove(rotables[i], ec);
  }
  return r;
}

}  // namespace tivoran
