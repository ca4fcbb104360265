// The backup archive: writing a zip of the store, photos and QR images,
// and reading one back whole with every member and the store checked.
#include "core/respaldo_comun.h"

#include "core/errors.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "core/copia_escuela.h"
#include "core/imagenes.h"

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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

namespace tivoran {

namespace fs = std::filesystem;
using namespace respaldo_interno;

namespace {

constexpr const char* kManifiesto = "tivoran-respaldo.json";
constexpr const char* kStoreMember = "database/tivoran.db";
constexpr const char* kPrefijoFotos = "assets/fotos/";
constexpr const char* kPrefijoQr = "assets/qr/";
constexpr const char* kPrograma = "Tivoran";
constexpr int kVersionRespaldo = 1;
constexpr std::uint64_t kMaxManifiesto = 64ull << 20;
// The store compresses well and dominates the time: a fast level keeps a
// large backup within seconds at a few percent more size.
constexpr int kNivelCompresion = 1;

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

}  // namespace

ContenidoRespaldo respaldo_interno::examinar(const fs::path& archivo, const fs::path& extracted_store, bool completa,
                                             const OpcionesRespaldo& o, const fs::path* fotos, const fs::path* qr,
                                             bool comparar) {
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

namespace {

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

// A copy of a server's school as a store file, with its images as files in
// `fotos` and `qr`: rows and images from one snapshot, so the backup is the
// school at one moment whatever other desks do meanwhile.
void copy_server_store(const std::string& conexion, const fs::path& copia, const fs::path& fotos, const fs::path& qr,
                       const OpcionesRespaldo& o) {
  try {
    bd::Conexion origen = Store::servidor(conexion).conectar_lectura();
    bd::Transaccion lectura(origen, bd::lectura);
    const int formato = store_format(origen);
    if (formato != kStoreFormat) {
      fallar("La base de datos del servidor está en un formato distinto del de este programa; no se hizo el respaldo.");
    }
    {
      // Only creates the empty file the copy goes into.
      SQLite::Database crear(copia.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    }
    bd::Conexion destino = bd::Conexion::archivo(copia);
    // A scratch file read once and removed: a journal and syncs would only slow it.
    destino.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    bd::Transaccion escritura(destino);
    crear_esquema_vacio(destino);
    copiar_filas(origen, destino);
    escritura.commit();
    crear_carpeta_privada(fotos);
    crear_carpeta_privada(qr);
    OpcionesEscritura sin_sincronizar = o.escritura;
    sin_sincronizar.sincronizar = false;  // a scratch copy, packed and removed
    recorrer_imagenes(origen, [&](const std::string& ruta, const std::string& bytes) {
      // Only what the program itself stores, one file name under each folder;
      // anything else has no place in a backup's layout.
      const fs::path p(ruta);
      const std::string nombre = p.filename().string();
      if (!es_componente_seguro(nombre)) return true;
      const std::string carpeta = p.parent_path().generic_string() + "/";
      if (carpeta == kPrefijoFotos) escribir_archivo_atomico(fotos / nombre, bytes, sin_sincronizar);
      if (carpeta == kPrefijoQr) escribir_archivo_atomico(qr / nombre, bytes, sin_sincronizar);
      return !(o.cancelado && o.cancelado());
    });
    revisar_cancelacion(o);
    lectura.commit();
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada) fallar(en_uso(e) + " No se hizo el respaldo.");
    if (e.tipo() == bd::Error::Tipo::sin_espacio || e.tipo() == bd::Error::Tipo::disco) {
      fallar(
          "No se pudo copiar la base de datos para el respaldo: no queda espacio en el disco o no se pudo escribir en "
          "él. No se hizo el respaldo.");
    }
    fallar("No se pudo copiar la base de datos del servidor para el respaldo: " + texto_error(e) +
           ". No se hizo el respaldo.");
  } catch (const ErrorEscritura& e) {
    fallar("No se pudo copiar las imágenes del servidor para el respaldo: " + texto_error(e) +
           ". No se hizo el respaldo.");
  } catch (const SQLite::Exception& e) {
    fallar("No se pudo copiar la base de datos para el respaldo: " + texto_error(e) + ". No se hizo el respaldo.");
  }
}

}  // namespace

UbicacionDatos UbicacionDatos::for_store(const fs::path& store) {
  std::error_code ec;
  const fs::path base = fs::current_path(ec);
  return {fs::absolute(store, ec), base / "assets" / "fotos", base / "assets" / "qr", {}};
}

UbicacionDatos UbicacionDatos::for_store(const Store& store) {
  if (store.motor() == bd::Motor::archivo) return for_store(store.ruta());
  // This desk's backups of the server's school go where a file's would, and
  // a restore unpacks its images in that data folder on their way.
  UbicacionDatos datos = for_store(store.ruta());
  const fs::path carpeta_datos = datos.store.parent_path().parent_path();
  datos.fotos = carpeta_datos / "assets" / "fotos";
  datos.qr = carpeta_datos / "assets" / "qr";
  datos.servidor = store.conexion();
  return datos;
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
  exigir_administrador(datos, o);
  std::error_code ec;
  if (datos.en_servidor()) {
    // This desk's working copy goes beside where its own file would be.
    try {
      crear_carpeta_privada(datos.store.parent_path());
    } catch (const ErrorEscritura& e) {
      fallar(std::string(e.what()) + ". No se hizo el respaldo.");
    }
  } else if (!fs::is_regular_file(datos.store, ec)) {
    fallar("No se encontró la base de datos en " + datos.store.string() + ".");
  }
  revisar_destino_respaldo(datos, destino);
  int paso = 0;
  const auto siguiente_paso = [&] {
    if (o.antes_de_paso) o.antes_de_paso(++paso);
  };
  CarpetaTemporal temporal(o.carpeta_de_trabajo.empty() ? datos.store.parent_path() : o.carpeta_de_trabajo);
  const fs::path copia = temporal.ruta() / "tivoran.db";
  avanzar(o, "Copiando la base de datos");
  siguiente_paso();
  // A server's images are copied beside its rows; a file's are read where they are.
  const fs::path fotos = datos.en_servidor() ? temporal.ruta() / "fotos" : datos.fotos;
  const fs::path qr = datos.en_servidor() ? temporal.ruta() / "qr" : datos.qr;
  if (datos.en_servidor()) {
    copy_server_store(datos.servidor, copia, fotos, qr, o);
  } else {
    copy_store(datos.store, copia);
  }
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
  for (const fs::path& f : archivos_de(fotos)) entradas.push_back({kPrefijoFotos + f.filename().string(), f, false});
  for (const fs::path& f : archivos_de(qr)) entradas.push_back({kPrefijoQr + f.filename().string(), f, false});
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
  if (o.anotar_en_bitacora) registrar(datos, o, "RESPALDO", destino.filename().string(), r.avisos);
  return r;
}

ContenidoRespaldo verificar_respaldo(const fs::path& archivo, const fs::path& store, bool completa,
                                     const OpcionesRespaldo& o) {
  CarpetaTemporal temporal(store.parent_path());
  OpcionesRespaldo sin_seam = o;
  return examinar(archivo, temporal.ruta() / "tivoran.db", completa, sin_seam);
}

}  // namespace tivoran
