/*
 * Decides how the school's store is opened, whether it can be used, and who may act on it. A Store
 * holds either a file path or a server connection string, and each opening call picks the engine
 * from that flag. The check_store functions run before work starts and turn a failure into a
 * Spanish explanation instead of an exception. The remaining functions work on a connection the
 * caller already holds, so they join its transaction: activity entries, the administrator check,
 * and the data generation that tells one desk that another replaced the data.
 */
#include "core/store.h"

#include "core/atomic_file.h"
#include "core/errors.h"

#include "core/parametros.h"
#include "core/paths.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <cctype>
#include <set>
#include <system_error>

namespace tivoran {

// The holder's name is used when the error carries one; otherwise the general text about another
// program is the answer.
std::string en_uso(const bd::Error& e) {
  return e.quien().empty() ? std::string(kStoreInUse) : "La base de datos está en uso: " + e.quien() + ".";
}

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoEnServidor =
    "Esta parte del programa todavía trabaja solo con la base de datos en un archivo local.";

// Any permission bit for group or others. A mode of 0640 shares 040 with this mask and counts as
// open; 0600 shares nothing.
constexpr fs::perms kPermisosAjenos = fs::perms::group_all | fs::perms::others_all;

// Callers rule out the current format first. With kStoreFormat at 3, formats 1 and 2 get upgrade
// instructions, worded for a server or a file, and any other number gets the text about an unknown
// format.
std::string mensaje_formato(int formato, bool servidor = false) {
  const std::string del_archivo = std::to_string(formato);
  const std::string del_programa = std::to_string(kStoreFormat);
  if (servidor && formato >= 1 && formato < kStoreFormat) {
    return "La base de datos del servidor está en el formato " + del_archivo + " y este programa usa el formato " +
           del_programa +
           ". Actualícela una vez, desde cualquier equipo de la escuela, ejecutando tivoran-setup --upgrade --server "
           "seguido de la dirección del servidor que tiene la configuración; si otro equipo la está actualizando, "
           "espere a que termine.";
  }
  if (formato >= 1 && formato < kStoreFormat) {
    return "La base de datos está en el formato " + del_archivo + " y este programa usa el formato " + del_programa +
           ". Actualícela con el programa cerrado ejecutando tivoran-setup --upgrade (desde la carpeta del "
           "programa: build/bin/tivoran-setup --upgrade; scripts/run lo hace solo). Antes de cambiarla se "
           "guarda una copia del archivo.";
  }
  return "La base de datos está en el formato " + del_archivo + ", que este programa no conoce (usa el formato " +
         del_programa +
         "): la preparó una versión más reciente de Tivoran. Ábrala con esa versión; tivoran-setup --upgrade "
         "solo actualiza formatos anteriores y no la modificará.";
}

std::string explicar(const std::error_code& ec) {
  // Comparing with std::errc matches by condition, so it works both for the codes std::filesystem
  // reports and for an errno wrapped in the generic category.
  if (ec == std::errc::operation_not_permitted || ec == std::errc::permission_denied) {
    return "la cuenta actual no tiene permiso";
  }
  if (ec == std::errc::read_only_file_system) return "el disco es de solo lectura";
  return explicar_error_archivo(ec.value());
}

}  // namespace

// On a file these names are compared exactly as spelled here; on a server both sides are lowered
// first. The upgrade and server setup in store_setup.cpp walk the same list.
const char* const kTablasRequeridas[9] = {"Parametros",      "Usuarios",         "LogActividad",
                                          "Grados",          "CamposFormativos", "Asignaturas",
                                          "AsignaturaGrado", "Estudiantes",      "Calificaciones"};

Store::Store(fs::path db_path) : path_(std::move(db_path)) {}

Store Store::servidor(std::string conexion, fs::path carpeta_local) {
  // Without a folder the path is the one por_defecto() gives. It is made absolute against the
  // working directory at this moment, so the data folder must already be current.
  Store store{carpeta_local.empty() ? fs::absolute(fs::path("database") / "tivoran.db") : std::move(carpeta_local)};
  store.conexion_ = std::move(conexion);
  store.servidor_ = true;
  return store;
}

bd::Conexion Store::conectar() const {
  return servidor_ ? bd::Conexion::servidor(conexion_) : bd::Conexion::archivo(path_);
}

bd::Conexion Store::conectar_lectura() const {
  return servidor_ ? bd::Conexion::servidor(conexion_) : bd::Conexion::archivo(path_, true);
}

Store Store::por_defecto() { return Store(fs::absolute(fs::path("database") / "tivoran.db")); }

// Waiting briefly keeps a backup tool or a second reader from turning into
// an error in the user's face.
SQLite::Database Store::abrir() const {
  // On a server path_ names a file that is never opened, so this stops a caller from working on a
  // local file in place of the school's store.
  if (servidor_) throw bd::Error(bd::Error::Tipo::otro, kNoEnServidor);
  return SQLite::Database(path_.string(), SQLite::OPEN_READWRITE, static_cast<int>(kStoreBusyWait.count()));
}

SQLite::Database Store::abrir_lectura() const {
  if (servidor_) throw bd::Error(bd::Error::Tipo::otro, kNoEnServidor);
  // Read-write all the same, so that it can roll back a transaction left
  // behind by a crash before it reads.
  SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX,
                      static_cast<int>(kStoreBusyWait.count()));
  // Pages read in place from the mapped file rather than copied one by one.
  db.exec("PRAGMA mmap_size = 268435456");
  // The mapping size belongs to this connection and ends with it; those from abrir() keep their
  // own setting.
  return db;
}

int store_format(SQLite::Database& db) {
  // SQLite answers 0 for any file never stamped, even one without tables, so a result of 1 does
  // not prove the file is a store. check_store looks for the tables as well.
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  return version == 0 ? 1 : version;
}

int store_format(bd::Conexion& db) {
  // The table must exist before this query, which is why callers look for FormatoAlmacen first. No
  // 0 is translated here, because a server store is stamped when it is created.
  if (db.motor() == bd::Motor::servidor) return static_cast<int>(db.entero("SELECT formato FROM FormatoAlmacen"));
  const int version = static_cast<int>(db.entero("PRAGMA user_version"));
  return version == 0 ? 1 : version;
}

bool store_busy(const SQLite::Exception& e) {
  // Extended SQLite codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, SQLITE_BUSY.
  const int primario = e.getErrorCode() & 0xFF;
  return primario == SQLITE_BUSY || primario == SQLITE_LOCKED;
}

std::optional<std::string> check_store(const fs::path& db_path, std::chrono::milliseconds espera) {
  std::error_code ec;
  // With an error code argument nothing is thrown: a path that cannot be examined reads as missing
  // and gets this same answer.
  if (!fs::exists(db_path, ec)) {
    return "No se encontró la base de datos. Prepárela con el programa de instalación "
           "(tivoran-setup) antes de iniciar.";
  }
  if (!fs::is_regular_file(db_path, ec)) return std::string("La ruta no es un archivo de base de datos.");
  try {
    // SQLite reads the header at the first query, not on opening, so a file that is no database
    // fails in store_format, still inside this try.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, static_cast<int>(espera.count()));
    const int formato = store_format(db);
    // A newer store may have other tables: its format is the first thing to say.
    if (formato > kStoreFormat || formato < 1) return mensaje_formato(formato);
    std::set<std::string> presentes;
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (query.executeStep()) presentes.insert(query.getColumn(0).getString());
    std::string faltantes;
    for (const char* tabla : kTablasRequeridas) {
      if (!presentes.count(tabla)) faltantes += (faltantes.empty() ? "" : ", ") + std::string(tabla);
    }
    if (!faltantes.empty()) {
      return "La base de datos no tiene las tablas del sistema (faltan: " + faltantes + ").";
    }
    // An older format is reported only once the nine tables are known to be there. An unrelated
    // SQLite file reads as format 1 and would otherwise be told to upgrade.
    if (formato < kStoreFormat) return mensaje_formato(formato);
  } catch (const SQLite::Exception& e) {
    if (store_busy(e)) return std::string(kStoreInUse);
    return "El archivo no es una base de datos válida o no se puede leer: " + texto_error(e) + ".";
  } catch (const std::exception& e) {
    return "El archivo no es una base de datos válida o no se puede leer: " + texto_error(e) + ".";
  }
  return std::nullopt;
}

std::optional<std::string> check_store(const Store& store, std::chrono::milliseconds espera) {
  if (store.motor() == bd::Motor::archivo) return check_store(store.ruta(), espera);
  if (auto problema = bd::Conexion::revisar_conexion(store.conexion())) return problema;
  try {
    bd::Conexion db = store.conectar();
    // PostgreSQL folds unquoted names to lower case, so names are gathered in lower case and falta
    // lowers its argument: LogActividad is looked up as logactividad.
    bd::Sentencia tablas(db,
                         "SELECT lower(table_name) FROM information_schema.tables "
                         "WHERE table_schema = current_schema()");
    std::set<std::string> presentes;
    while (tablas.step()) presentes.insert(tablas.column(0).text());
    // No tables at all means a database not yet prepared, which needs different advice from one
    // that belongs to something else.
    if (presentes.empty()) {
      return std::string(
          "La base de datos del servidor está vacía: prepárela con el programa de instalación "
          "(tivoran-setup --server) o lleve a ella la escuela con tivoran-setup --migrate-to.");
    }
    const auto falta = [&](const std::string& tabla) {
      std::string minusculas = tabla;
      for (char& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return !presentes.count(minusculas);
    };
    // This comes before store_format, whose query would fail on the missing table and hide this
    // clearer answer behind a database error.
    if (falta("FormatoAlmacen")) {
      return std::string("La base de datos del servidor no es de Tivoran (no tiene la tabla FormatoAlmacen).");
    }
    const int formato = store_format(db);
    if (formato > kStoreFormat || formato < 1) return mensaje_formato(formato);
    std::string faltantes;
    for (const char* tabla : kTablasRequeridas) {
      if (falta(tabla)) faltantes += (faltantes.empty() ? "" : ", ") + std::string(tabla);
    }
    // Only a server store must have this table; it is not in kTablasRequeridas, so the file check
    // does not ask for it.
    if (falta("Imagenes")) faltantes += (faltantes.empty() ? "" : ", ") + std::string("Imagenes");
    if (!faltantes.empty()) return "La base de datos no tiene las tablas del sistema (faltan: " + faltantes + ").";
    if (formato < kStoreFormat) return mensaje_formato(formato, true);
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada) return en_uso(e);
    std::string texto = e.what();
    // The error text is made into a sentence: "no responde" becomes "No responde."
    if (!texto.empty()) texto[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(texto[0])));
    return texto + ".";
  } catch (const std::exception& e) {
    return "No se pudo leer la base de datos del servidor: " + texto_error(e) + ".";
  }
  return std::nullopt;
}

std::string descripcion_store(const Store& store) {
  if (store.motor() == bd::Motor::archivo) return "este equipo (" + store.ruta().string() + ")";
  // Only the server and database names are shown, not the whole connection string.
  const bd::DestinoServidor destino = bd::destino_servidor(store.conexion());
  return "servidor " + destino.servidor + ", base de datos " + destino.base;
}

std::vector<std::string> make_store_private(const fs::path& db_path) {
  std::vector<std::string> avisos;
  bool habia_abiertos = false;
  // SQLite's side files can hold pages of the same data, so each is examined on its own.
  for (const char* sufijo : {"", "-journal", "-wal", "-shm"}) {
    const fs::path archivo = db_path.string() + sufijo;
    std::error_code ec;
    const fs::file_status estado = fs::status(archivo, ec);
    if (ec || !fs::is_regular_file(estado) || (estado.permissions() & kPermisosAjenos) == fs::perms::none) continue;
    // Set before the attempt, so the folder is still considered when a file's own permissions
    // could not be changed.
    habia_abiertos = true;
    // Replaces the whole mode instead of removing bits, so 0644 and 0770 both end as 0600.
    fs::permissions(archivo, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) {
      avisos.push_back("Advertencia: otras cuentas pueden leer " + archivo.string() +
                       " y no se pudieron restringir sus permisos (" + explicar(ec) + ").");
    } else {
      avisos.push_back("Se restringieron los permisos de " + archivo.string() +
                       ": ahora solo la cuenta que ejecuta el programa puede leerlo (0600).");
    }
  }
  const fs::path carpeta = db_path.parent_path();
  // When every file was already private the folder is left alone, whatever its mode. A bare file
  // name has no parent path to change.
  if (!habia_abiertos || carpeta.empty()) return avisos;

  // POSIX stat is used because std::filesystem does not report the owner, which the test below
  // needs.
  struct stat estado {};
  // 077 covers group and others: 0755 leaves 055 and goes on, while 0700 leaves 0 and there is
  // nothing to do.
  if (::stat(carpeta.c_str(), &estado) != 0 || !S_ISDIR(estado.st_mode) || (estado.st_mode & 077) == 0) return avisos;
  // A shared folder (sticky, like /tmp) or another account's folder is not ours to close.
  if ((estado.st_mode & S_ISVTX) != 0 || estado.st_uid != ::geteuid()) {
    avisos.push_back("Advertencia: la carpeta " + carpeta.string() +
                     " es compartida o de otra cuenta; no se cambiaron sus permisos.");
    return avisos;
  }
  if (::chmod(carpeta.c_str(), 0700) != 0) {
    avisos.push_back("Advertencia: no se pudieron restringir los permisos de la carpeta " + carpeta.string() + " (" +
                     explicar(std::error_code(errno, std::generic_category())) + ").");
  } else {
    avisos.push_back("Se restringieron los permisos de la carpeta " + carpeta.string() +
                     ": ahora solo la cuenta que ejecuta el programa puede abrirla (0700).");
  }
  return avisos;
}

void registrar_actividad(SQLite::Database& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle) {
  // A failed insert throws, so a caller that commits afterwards never reaches its commit and the
  // change is not stored without its entry.
  SQLite::Statement insert(db, "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (?, ?, ?)");
  insert.bind(1, static_cast<int64_t>(id_usuario));
  insert.bind(2, accion);
  insert.bind(3, detalle);
  insert.exec();
}

}  // namespace tivoran

namespace tivoran {

void registrar_actividad(bd::Conexion& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle) {
  bd::Sentencia insert(db, "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (?, ?, ?)");
  insert.bind(1, id_usuario);
  insert.bind(2, accion);
  insert.bind(3, detalle);
  insert.exec();
}

std::optional<std::string> rechazo_si_no_es_administrador(bd::Conexion& db, std::optional<std::int64_t> id_usuario) {
  // No acting user skips the check entirely, so an operation started by a person must pass that
  // person's id.
  if (!id_usuario) return std::nullopt;
  // One query covers every refusal: an unknown id, another role and an inactive account all give
  // no row.
  bd::Sentencia cuenta(db, "SELECT 1 FROM Usuarios WHERE id_usuario = ? AND rol = 'Administrador' AND activo = 1");
  cuenta.bind(1, *id_usuario);
  if (cuenta.step()) return std::nullopt;
  return std::string(kSoloAdministrador);
}

const std::string& this_process_token() {
  // Initialised once, even with several threads calling, and the reference stays valid while the
  // process runs.
  static const std::string token = [] {
    std::random_device azar;
    char texto[40];
    // At most 16 hexadecimal digits, a dash and the process id, which fits in 40 characters. It
    // contains no '|', the separator generacion_de_datos splits on.
    std::snprintf(texto, sizeof texto, "%08x%08x-%d", azar(), azar(), static_cast<int>(::getpid()));
    return std::string(texto);
  }();
  return token;
}

GeneracionDatos generacion_de_datos(bd::Conexion& db) {
  GeneracionDatos g;
  bd::Sentencia leida(db, "SELECT valor FROM Parametros WHERE nombre = ?");
  leida.bind(1, kParametroGeneracionDatos);
  // A store whose generation was never raised has no row and answers number 0 with no process.
  if (!leida.step()) return g;
  const std::string valor = leida.column(0).text();
  // "7|abc-12" gives number 7 and process "abc-12". Without a bar the whole value is taken as the
  // number and the process stays empty.
  const auto barra = valor.find('|');
  const std::string numero = valor.substr(0, barra);
  // Text that is not a number, or one too large, leaves numero at 0 and throws nothing.
  std::from_chars(numero.data(), numero.data() + numero.size(), g.numero);
  if (barra != std::string::npos) g.proceso = valor.substr(barra + 1);
  return g;
}

// The stored number is not read here: with desde at 7 the row becomes "8|" and this process's
// token, whatever it held. The caller should pass the number it read in the same transaction.
void avanzar_generacion_de_datos(bd::Conexion& db, std::int64_t desde) {
  bd::Sentencia guardar(db,
                        "INSERT INTO Parametros (nombre, valor) VALUES (?, ?) "
                        "ON CONFLICT (nombre) DO UPDATE SET valor = excluded.valor");
  guardar.bind(1, kParametroGeneracionDatos);
  guardar.bind(2, std::to_string(desde + 1) + "|" + this_process_token());
  guardar.exec();
}

}  // namespace tivoran
