#include "core/store_setup.h"

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/passwords.h"
#include "core/store.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <stdexcept>
#include <tuple>
#include <random>
#include <set>
#include <system_error>

namespace tivoran {

extern const char* const kSchemaSql;
extern const char* const kSeedSql;
extern const char* const kSchemaPostgresqlSql;

namespace fs = std::filesystem;

namespace {

// One step brings format k to k + 1 (kPasos[k - 1]), on either engine. Its
// check runs before anything is written and refuses data that the step
// cannot take.
struct PasoActualizacion {
  std::optional<std::string> (*impedimento)(bd::Conexion& db);
  const char* sql;           // on a file
  const char* sql_servidor;  // the same on a server; nullptr: the file's text serves both
};

std::optional<std::string> folios_repetidos(bd::Conexion& db) {
  constexpr int kMostrados = 20;
  bd::Sentencia query(db,
                      "SELECT folio, id_estudiante FROM Estudiantes WHERE folio IN "
                      "(SELECT folio FROM Estudiantes GROUP BY folio HAVING COUNT(*) > 1) "
                      "ORDER BY folio, id_estudiante");
  std::string lista;
  int repetidos = 0;
  std::optional<std::string> folio;
  std::string ids;
  const auto cerrar_folio = [&] {
    if (!folio || ++repetidos > kMostrados) return;
    lista += (lista.empty() ? "" : "; ") + *folio + " (alumnos con ID " + ids + ")";
  };
  while (query.step()) {
    std::string este = query.column(0).text();
    if (!folio || este != *folio) {
      cerrar_folio();
      folio = std::move(este);
      ids.clear();
    }
    ids += (ids.empty() ? "" : ", ") + std::to_string(query.column(1).int64());
  }
  cerrar_folio();
  if (repetidos == 0) return std::nullopt;
  if (repetidos > kMostrados) lista += "; y " + std::to_string(repetidos - kMostrados) + " folios más";
  return "No se puede actualizar la base de datos: cada alumno necesita un folio propio y estos folios están "
         "repetidos: " +
         lista +
         ". Asigne un folio distinto a cada uno de esos alumnos y vuelva a ejecutar tivoran-setup --upgrade. "
         "La base de datos no se modificó.";
}

std::optional<std::string> sin_impedimento(bd::Conexion&) { return std::nullopt; }

constexpr PasoActualizacion kPasos[] = {
    // 1 -> 2
    {folios_repetidos,
     // A folio names the student's QR and photo files: two students must never share one.
     "DROP INDEX IF EXISTS idx_estudiantes_folio;"
     "CREATE UNIQUE INDEX idx_estudiantes_folio ON Estudiantes (folio);"
     // No query reads grades by cycle and period alone: the covering index serves them all.
     "DROP INDEX IF EXISTS idx_calificaciones_ciclo_periodo;"
     // Stores from the earliest setup lack these.
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_ciclo ON Estudiantes (ciclo_escolar);"
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_grupo ON Estudiantes (grupo);"
     "CREATE INDEX IF NOT EXISTS idx_calificaciones_estudiante_cubre ON Calificaciones "
     "(id_estudiante, ciclo_escolar, periodo, id_asignatura, calificacion);",
     nullptr},
    // 2 -> 3
    {sin_impedimento,
     // Where each student was in each closed cycle, kept by the new-cycle step.
     "CREATE TABLE IF NOT EXISTS HistorialCiclos ("
     " id_estudiante INTEGER NOT NULL REFERENCES Estudiantes (id_estudiante),"
     " ciclo_escolar TEXT NOT NULL, grupo TEXT, turno TEXT, estatus TEXT,"
     " PRIMARY KEY (id_estudiante, ciclo_escolar));"
     "CREATE INDEX IF NOT EXISTS idx_historial_ciclo ON HistorialCiclos (ciclo_escolar);"
     // A new store has these; one brought forward gets them too.
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_ciclo_grupo ON Estudiantes (ciclo_escolar, grupo, turno);"
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_ciclo_estatus ON Estudiantes (ciclo_escolar, estatus);"
     "CREATE INDEX IF NOT EXISTS idx_asignaturagrado_grado ON AsignaturaGrado (id_grado);",
     "CREATE TABLE IF NOT EXISTS HistorialCiclos ("
     " id_estudiante BIGINT NOT NULL, ciclo_escolar TEXT COLLATE \"C\" NOT NULL, grupo TEXT COLLATE \"C\","
     " turno TEXT COLLATE \"C\", estatus TEXT COLLATE \"C\", PRIMARY KEY (id_estudiante, ciclo_escolar));"
     "CREATE INDEX IF NOT EXISTS idx_historial_ciclo ON HistorialCiclos (ciclo_escolar);"
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_ciclo_grupo ON Estudiantes (ciclo_escolar, grupo, turno);"
     "CREATE INDEX IF NOT EXISTS idx_estudiantes_ciclo_estatus ON Estudiantes (ciclo_escolar, estatus);"
     "CREATE INDEX IF NOT EXISTS idx_asignaturagrado_grado ON AsignaturaGrado (id_grado);"},
};
static_assert(std::size(kPasos) == kStoreFormat - 1, "one upgrade step per format");

// Indexes that stores of an earlier format hold and a step removes.
constexpr const char* kIndicesAnteriores[] = {"idx_calificaciones_ciclo_periodo"};

// ---- Every object a new store has, on a store brought forward ----------
//
// The steps above change what each format changed; a store may still lack
// or differ in what a new one has (one made from the first schema alone,
// without this program's keys and columns; or one upgraded by a version
// whose steps left out an index). After the steps, each table and index of
// a new store is compared with the store's own by definition, and the
// store's is made equal: a table by rebuilding it (its rows copied over),
// an index by making it again.

std::string en_minusculas(std::string texto) {
  for (char& c : texto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return texto;
}

// A definition without what does not change it: comments, spacing, letter
// case, quotes around names, and IF NOT EXISTS (a comment written inside a
// table's statement in the schema must not rebuild every school's table).
std::string definicion(const std::string& sql) {
  std::string sin_comentarios;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql.compare(i, 2, "--") == 0) {
      i = std::min(sql.find('\n', i), sql.size());
    } else if (sql.compare(i, 2, "/*") == 0) {
      const std::size_t fin = sql.find("*/", i + 2);
      i = fin == std::string::npos ? sql.size() : fin + 1;
    } else {
      sin_comentarios += sql[i];
    }
  }
  std::string t;
  for (char c : en_minusculas(sin_comentarios)) {
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '"' && c != '`' && c != '[' && c != ']') t += c;
  }
  for (std::size_t p; (p = t.find("ifnotexists")) != std::string::npos;) t.erase(p, 11);
  return t;
}

struct ObjetoEsquema {
  std::string tipo;   // "table" or "index"
  std::string nombre;
  std::string tabla;  // an index's table
  std::string sql;
};

std::vector<ObjetoEsquema> objetos_de(SQLite::Database& db) {
  std::vector<ObjetoEsquema> objetos;
  SQLite::Statement q(db,
                      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('table', 'index') "
                      "AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY type DESC, rowid");
  while (q.executeStep()) {
    objetos.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                       q.getColumn(3).getString()});
  }
  return objetos;
}

// The objects of a new store, tables first, in the order the schema makes them.
const std::vector<ObjetoEsquema>& esquema_nuevo() {
  static const std::vector<ObjetoEsquema> objetos = [] {
    SQLite::Database esquema(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    esquema.exec(kSchemaSql);
    return objetos_de(esquema);
  }();
  return objetos;
}

std::vector<std::string> columnas_de(SQLite::Database& db, const std::string& tabla) {
  std::vector<std::string> columnas;
  SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  q.bind(1, tabla);
  while (q.executeStep()) columnas.push_back(q.getColumn(0).getString());
  return columnas;
}

struct Diferencias {
  std::vector<const ObjetoEsquema*> tablas;   // missing or different: made anew
  std::vector<const ObjetoEsquema*> indices;  // missing, different, or on a table made anew
  bool vacias() const { return tablas.empty() && indices.empty(); }
};

Diferencias diferencias_con_esquema_nuevo(SQLite::Database& db) {
  std::map<std::string, std::string> propias;  // "type name" in lower case -> definition
  for (const ObjetoEsquema& o : objetos_de(db)) propias[o.tipo + " " + en_minusculas(o.nombre)] = definicion(o.sql);
  Diferencias d;
  std::set<std::string> rehechas;
  for (const ObjetoEsquema& o : esquema_nuevo()) {
    const auto propia = propias.find(o.tipo + " " + en_minusculas(o.nombre));
    const bool igual = propia != propias.end() && propia->second == definicion(o.sql);
    if (o.tipo == "table" && !igual) {
      d.tablas.push_back(&o);
      rehechas.insert(en_minusculas(o.nombre));
    } else if (o.tipo == "index" && (!igual || rehechas.count(en_minusculas(o.tabla)))) {
      d.indices.push_back(&o);
    }
  }
  return d;
}

// On a server, the indexes of a new store that the store lacks, as the
// statements that make them (its tables are this program's own from the
// first format on).
std::vector<std::string> indices_que_faltan(bd::Conexion& db) {
  std::vector<std::string> faltan;
  std::string_view resto = kSchemaPostgresqlSql;
  bd::Sentencia existe(db, "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND indexname = lower(?)");
  while (!resto.empty()) {
    const std::size_t fin = resto.find(';');
    std::string_view sentencia = resto.substr(0, fin);
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    // Past the comments and blank lines before it.
    while (!sentencia.empty()) {
      const std::size_t inicio = sentencia.find_first_not_of(" \t\r\n");
      if (inicio == std::string_view::npos) {
        sentencia = {};
      } else if (sentencia.substr(inicio, 2) == "--") {
        const std::size_t salto = sentencia.find('\n', inicio);
        sentencia = salto == std::string_view::npos ? std::string_view() : sentencia.substr(salto + 1);
      } else {
        sentencia.remove_prefix(inicio);
        break;
      }
    }
    std::string_view tras;
    if (sentencia.starts_with("CREATE INDEX ")) tras = sentencia.substr(13);
    if (sentencia.starts_with("CREATE UNIQUE INDEX ")) tras = sentencia.substr(20);
    if (tras.empty()) continue;
    const std::string nombre(tras.substr(0, tras.find(' ')));
    existe.reset();
    existe.bind(1, nombre);
    if (!existe.step()) faltan.emplace_back(sentencia);
  }
  return faltan;
}

// Rows a rebuilt table cannot take, in Spanish; SQLite names the rule.
[[noreturn]] void filas_que_no_caben(const std::string& tabla, const SQLite::Exception& e) {
  const std::string regla = e.what();
  std::string que = "no cumplen una regla de la tabla";
  // The columns SQLite names ("t.a, t.b"), without the table, which may be
  // the one being built under another name.
  const auto columna = [&regla](const char* prefijo) {
    const std::string p = prefijo;
    const std::size_t k = regla.find(p);
    if (k == std::string::npos) return std::string();
    std::string columnas;
    std::string resto = regla.substr(k + p.size());
    for (std::size_t coma; !resto.empty(); resto = coma == std::string::npos ? "" : resto.substr(coma + 2)) {
      coma = resto.find(", ");
      std::string una = resto.substr(0, coma);
      una = una.substr(una.find('.') == std::string::npos ? 0 : una.find('.') + 1);
      columnas += (columnas.empty() ? "" : ", ") + una;
    }
    return columnas;
  };
  if (const std::string c = columna("UNIQUE constraint failed: "); !c.empty()) {
    que = "repiten valores que no pueden repetirse (" + c + ")";
  } else if (const std::string c2 = columna("NOT NULL constraint failed: "); !c2.empty()) {
    que = "dejan vacío un dato obligatorio (" + c2 + ")";
  } else if (regla.find("CHECK constraint failed") != std::string::npos) {
    que = "tienen valores fuera de los permitidos";
  }
  throw SetupError("No se puede actualizar la base de datos: filas de la tabla " + tabla + " " + que +
                   ". Corrija esas filas y vuelva a ejecutar tivoran-setup --upgrade. La base de datos no se "
                   "modificó.");
}

// Inside the upgrade's transaction, with foreign keys not enforced (as
// every connection of this program has them): a table that differs is made
// anew under another name, takes the rows of the old one in the columns
// both have (a new key column gets each row's own row id, so the order
// stays), and takes its place.
void igualar_al_esquema_nuevo(SQLite::Database& db, const Diferencias& d) {
  for (const ObjetoEsquema* t : d.tablas) {
    const std::vector<std::string> antes = columnas_de(db, t->nombre);
    if (antes.empty()) {
      db.exec(t->sql);
      continue;
    }
    const std::string provisional = "tivoran_nueva_" + en_minusculas(t->nombre);
    const std::string cabecera = "CREATE TABLE " + t->nombre;
    if (t->sql.rfind(cabecera, 0) != 0) throw std::logic_error("tabla del esquema sin su nombre: " + t->nombre);
    db.exec("DROP TABLE IF EXISTS " + provisional);
    db.exec("CREATE TABLE " + provisional + t->sql.substr(cabecera.size()));
    std::set<std::string> tenia;
    for (const std::string& c : antes) tenia.insert(en_minusculas(c));
    std::string destino, origen;
    SQLite::Statement columnas(db, "SELECT name, pk, lower(type) FROM pragma_table_info(?) ORDER BY cid");
    columnas.bind(1, provisional);
    std::vector<std::tuple<std::string, int, std::string>> nuevas;
    while (columnas.executeStep()) {
      nuevas.emplace_back(columnas.getColumn(0).getString(), columnas.getColumn(1).getInt(),
                          columnas.getColumn(2).getString());
    }
    int claves = 0;
    for (const auto& [nombre, pk, tipo] : nuevas) claves += pk > 0 ? 1 : 0;
    for (const auto& [nombre, pk, tipo] : nuevas) {
      const bool con_nombre = tenia.count(en_minusculas(nombre)) > 0;
      if (!con_nombre && !(claves == 1 && pk == 1 && tipo == "integer")) continue;
      destino += (destino.empty() ? "" : ", ") + nombre;
      origen += (origen.empty() ? "" : ", ") + (con_nombre ? nombre : std::string("rowid"));
    }
    try {
      db.exec("INSERT INTO " + provisional + " (" + destino + ") SELECT " + origen + " FROM " + t->nombre +
              " ORDER BY rowid");
    } catch (const SQLite::Exception& e) {
      if (e.getErrorCode() == SQLITE_CONSTRAINT) filas_que_no_caben(t->nombre, e);
      throw;
    }
    db.exec("DROP TABLE " + t->nombre);
    db.exec("ALTER TABLE " + provisional + " RENAME TO " + t->nombre);
  }
  for (const ObjetoEsquema* i : d.indices) {
    db.exec("DROP INDEX IF EXISTS " + i->nombre);
    try {
      db.exec(i->sql);
    } catch (const SQLite::Exception& e) {
      if (e.getErrorCode() == SQLITE_CONSTRAINT) filas_que_no_caben(i->tabla, e);
      throw;
    }
  }
}

}  // namespace

std::optional<std::string> objeto_ajeno(SQLite::Database& db) {
  // The current schema, made once in memory, names this format's objects;
  // the upgrade steps only ever add to it or drop the earlier indexes above.
  static const std::pair<std::set<std::string>, std::set<std::string>> propios = [] {
    SQLite::Database esquema(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    esquema.exec(kSchemaSql);
    std::set<std::string> tablas, indices(std::begin(kIndicesAnteriores), std::end(kIndicesAnteriores));
    SQLite::Statement objetos(esquema, "SELECT type, name FROM sqlite_master");
    while (objetos.executeStep()) {
      (objetos.getColumn(0).getString() == "table" ? tablas : indices).insert(objetos.getColumn(1).getString());
    }
    return std::pair{tablas, indices};
  }();
  SQLite::Statement objetos(db, "SELECT type, name FROM sqlite_master ORDER BY type, name");
  while (objetos.executeStep()) {
    const std::string tipo = objetos.getColumn(0).getString();
    const std::string nombre = objetos.getColumn(1).getString();
    // SQLite's own: the autoincrement counters, statistics, implicit indexes.
    if (nombre.rfind("sqlite_", 0) == 0) continue;
    if (tipo == "table" && propios.first.count(nombre)) continue;
    if (tipo == "index" && propios.second.count(nombre)) continue;
    const char* que = tipo == "trigger" ? "el disparador"
                      : tipo == "view"  ? "la vista"
                      : tipo == "table" ? "la tabla"
                                        : "el índice";
    return std::string(que) + " «" + nombre + "»";
  }
  return std::nullopt;
}

namespace {

void insertar_administrador(SQLite::Database& db, const std::string& nombre, const std::string& username,
                            const std::string& password) {
  SQLite::Statement insert(db,
                           "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) "
                           "VALUES (?, 'Administrador', ?, ?, 1)");
  insert.bind(1, nombre);
  insert.bind(2, username);
  insert.bind(3, hash_password(password));
  insert.exec();
}

std::string error_de_sistema(int error) {
  if (error == EACCES || error == EPERM) return "la cuenta actual no tiene permiso";
  if (error == EROFS) return "el disco es de solo lectura";
  if (error == ENOSPC) return "no queda espacio en el disco";
  return explicar_error_archivo(error);
}

// A new empty file only this account can read, never through a link and never
// over an existing file (then it answers false). umask can narrow the mode
// given to open(), so it is set again.
bool crear_archivo_privado(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    throw SetupError("No se pudo crear " + ruta.string() + ": " + error_de_sistema(error) + ".");
  }
  const int error = ::fchmod(fd, 0600) != 0 ? errno : 0;
  ::close(fd);
  if (error) {
    ::unlink(ruta.c_str());
    throw SetupError("No se pudo proteger " + ruta.string() + ": " + error_de_sistema(error) + ".");
  }
  return true;
}

// The store's folder, private as every folder the program makes; a setup
// failure speaks as the setup program does.
void create_store_folder(const fs::path& carpeta) {
  try {
    crear_carpeta_privada(carpeta);
  } catch (const ErrorEscritura& e) {
    throw SetupError(std::string(e.what()) + ".");
  }
}

fs::path ruta_temporal(const fs::path& db_path) {
  std::random_device rd;
  return db_path.parent_path() / (db_path.filename().string() + ".tmp-" + std::to_string(rd()));
}

bool es_temporal(const std::string& nombre, const std::string& prefijo) {
  if (nombre.size() <= prefijo.size() || nombre.compare(0, prefijo.size(), prefijo) != 0) return false;
  std::string resto = nombre.substr(prefijo.size());
  for (const std::string sufijo : {"-journal", "-wal", "-shm"}) {
    if (resto.size() > sufijo.size() && resto.ends_with(sufijo)) {
      resto.resize(resto.size() - sufijo.size());
      break;
    }
  }
  return !resto.empty() && std::all_of(resto.begin(), resto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string marca_de_tiempo() {
  const std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y%m%d-%H%M%S", &local);
  return texto;
}

// A consistent copy of the store as the connection's open transaction sees it,
// in a new file beside it that only this account can read. It is made under
// a temporary name (removed by the next run when the copy is cut short) and
// takes its own name only once it is whole and on disk.
fs::path respaldar(SQLite::Database& origen, const fs::path& db_path, int formato, const StoreUpgradeStep& paso) {
  const fs::path tmp = ruta_temporal(db_path);
  if (!crear_archivo_privado(tmp)) throw SetupError("No se pudo crear el archivo temporal " + tmp.string() + ".");
  std::error_code ec;
  const auto quitar_tmp = [&] {
    fs::remove(tmp, ec);
    fs::remove(tmp.string() + "-journal", ec);
  };
  try {
    SQLite::Database destino(tmp.string(), SQLite::OPEN_READWRITE);
    SQLite::Backup respaldo(destino, origen);
    // A few pages at a time, so that a test can end the process half-way.
    for (;;) {
      const int r = respaldo.executeStep(64);
      if (r == SQLITE_DONE) break;
      if (r != SQLITE_OK) throw SetupError(kStoreInUse);
      if (paso) paso(StoreUpgradeStep::copiando);
    }
  } catch (...) {
    quitar_tmp();
    throw;
  }
  if (paso) paso(StoreUpgradeStep::copiada);
  const std::string base =
      db_path.filename().string() + ".respaldo-v" + std::to_string(formato) + "-" + marca_de_tiempo();
  for (int intento = 1;; ++intento) {
    const fs::path copia = db_path.parent_path() / (intento == 1 ? base : base + "-" + std::to_string(intento));
    // A hard link never replaces a file that has the name already.
    if (::link(tmp.c_str(), copia.c_str()) == 0) {
      quitar_tmp();
      // The copy's content was synced by SQLite; its name, best effort.
      const int carpeta = ::open(copia.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (carpeta >= 0) {
        ::fsync(carpeta);
        ::close(carpeta);
      }
      return copia;
    }
    if (errno != EEXIST || intento == 100) {
      const int error = errno;
      quitar_tmp();
      throw SetupError("No se pudo guardar la copia de " + db_path.string() + ": " + error_de_sistema(error) + ".");
    }
  }
}

}  // namespace

PrimerAdministrador create_store(const fs::path& db_path, const std::optional<std::string>& admin_password,
                                 const Fecha& hoy) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(db_path, ec))) {
    throw SetupError("La base de datos ya existe en " + db_path.string() + "; no se modificó.");
  }
  if (admin_password && admin_password->empty()) {
    throw SetupError("La contraseña del administrador no puede estar vacía.");
  }
  create_store_folder(db_path.parent_path());

  PrimerAdministrador admin{kAdminUsername, admin_password.value_or(generate_password()), !admin_password};
  const fs::path tmp = ruta_temporal(db_path);
  // Private before it has any content; SQLite gives its journal the same mode.
  if (!crear_archivo_privado(tmp)) throw SetupError("No se pudo crear el archivo temporal " + tmp.string() + ".");
  try {
    {
      SQLite::Database db(tmp.string(), SQLite::OPEN_READWRITE);
      SQLite::Transaction tx(db);
      db.exec(kSchemaSql);
      db.exec("PRAGMA user_version = " + std::to_string(kStoreFormat));
      db.exec(kSeedSql);
      SQLite::Statement ciclo(db, "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', ?)");
      ciclo.bind(1, ciclo_escolar_de(hoy));
      ciclo.exec();
      insertar_administrador(db, "Administrador del Sistema", admin.username, admin.password);
      tx.commit();
    }
    // A hard link never replaces an existing file, so a store that appeared
    // meanwhile is left alone too.
    fs::create_hard_link(tmp, db_path);
  } catch (const fs::filesystem_error& e) {
    fs::remove(tmp, ec);
    if (e.code() == std::errc::file_exists) {
      throw SetupError("La base de datos ya existe en " + db_path.string() + "; no se modificó.");
    }
    throw SetupError("No se pudo crear la base de datos: " + texto_error(e));
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    throw SetupError("No se pudo crear la base de datos: " + texto_error(e));
  }
  fs::remove(tmp, ec);
  return admin;
}

const TablaConId kTablasConId[6] = {{"Usuarios", "id_usuario"},       {"LogActividad", "id_log"},
                                    {"Grados", "id_grado"},           {"CamposFormativos", "id_campo"},
                                    {"Asignaturas", "id_asignatura"}, {"Estudiantes", "id_estudiante"}};

void ajustar_contadores(bd::Conexion& db) {
  if (db.motor() != bd::Motor::servidor) return;
  for (const auto& [tabla, columna] : kTablasConId) {
    // Names from the list above, never from outside.
    db.exec(std::string("SELECT setval(pg_get_serial_sequence('") + tabla + "', '" + columna + "'), COALESCE(MAX(" +
            columna + "), 0) + 1, false) FROM " + tabla);
  }
}

void exigir_servidor_vacio(bd::Conexion& db) {
  bd::Sentencia propias(db,
                        "SELECT table_name FROM information_schema.tables "
                        "WHERE table_schema = current_schema() AND lower(table_name) = lower(?)");
  for (const char* tabla : kTablasRequeridas) {
    propias.reset();
    propias.bind(1, tabla);
    if (propias.step()) {
      throw SetupError(
          "La base de datos del servidor ya tiene las tablas de Tivoran (por ejemplo " + std::string(tabla) +
          "): ya se preparó antes. No se modificó; para llevar a ella una escuela use una base de datos vacía.");
    }
  }
}

PrimerAdministrador create_server_store(const std::string& conexion,
                                        const std::optional<std::string>& admin_password, const Fecha& hoy) {
  if (admin_password && admin_password->empty()) {
    throw SetupError("La contraseña del administrador no puede estar vacía.");
  }
  if (auto problema = bd::Conexion::revisar_conexion(conexion)) throw SetupError(*problema);
  PrimerAdministrador admin{kAdminUsername, admin_password.value_or(generate_password()), !admin_password};
  try {
    bd::Conexion db = Store::servidor(conexion).conectar();
    const std::string hash = hash_password(admin.password);
    bd::Transaccion tx(db);
    exigir_servidor_vacio(db);
    db.exec(kSchemaPostgresqlSql);
    bd::Sentencia formato(db, "INSERT INTO FormatoAlmacen (formato) VALUES (?)");
    formato.bind(1, kStoreFormat);
    formato.exec();
    db.exec(kSeedSql);
    bd::Sentencia ciclo(db, "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', ?)");
    ciclo.bind(1, ciclo_escolar_de(hoy));
    ciclo.exec();
    ajustar_contadores(db);
    bd::Sentencia insert(db,
                         "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) "
                         "VALUES ('Administrador del Sistema', 'Administrador', ?, ?, 1)");
    insert.bind(1, admin.username);
    insert.bind(2, hash);
    insert.exec();
    tx.commit();
  } catch (const SetupError&) {
    throw;
  } catch (const std::exception& e) {
    throw SetupError("No se pudo preparar la base de datos en el servidor: " + texto_error(e) + ".");
  }
  return admin;
}

StoreUpgrade upgrade_store(const fs::path& db_path, const StoreUpgradeStep& paso) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) {
    throw SetupError("No se encontró la base de datos en " + db_path.string() + "; no hay nada que actualizar.");
  }
  if (!fs::is_regular_file(db_path, ec))
    throw SetupError("La ruta " + db_path.string() + " no es un archivo de base de datos.");
  StoreUpgrade resultado;
  try {
    SQLite::Database db = Store(db_path).abrir();
    // The copy and the steps start from one snapshot: the read transaction
    // opened here becomes the write transaction of the steps.
    SQLite::Transaction tx(db);
    const int formato = store_format(db);
    resultado.formato_anterior = resultado.formato_nuevo = formato;
    // A store of this format that lacks nothing is left as it is, unread.
    if (formato == kStoreFormat && diferencias_con_esquema_nuevo(db).vacias()) return resultado;
    if (formato > kStoreFormat || formato < 1) {
      throw SetupError("La base de datos está en el formato " + std::to_string(formato) +
                       ", que este programa no conoce (usa el formato " + std::to_string(kStoreFormat) +
                       "): la preparó una versión más reciente de Tivoran. No se modificó.");
    }
    std::set<std::string> presentes;
    SQLite::Statement tablas(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tablas.executeStep()) presentes.insert(tablas.getColumn(0).getString());
    for (const char* tabla : kTablasRequeridas) {
      if (!presentes.count(tabla)) {
        throw SetupError("El archivo " + db_path.string() + " no es una base de datos de Tivoran (falta la tabla " +
                         tabla + "); no se modificó.");
      }
    }
    {
      // The open read transaction keeps writers out, so this second
      // connection sees what the steps will change.
      bd::Conexion revision = Store(db_path).conectar();
      for (int k = formato; k < kStoreFormat; ++k) {
        if (auto problema = kPasos[k - 1].impedimento(revision)) throw SetupError(*problema);
      }
    }
    resultado.respaldo = respaldar(db, db_path, formato, paso);
    if (paso) paso(StoreUpgradeStep::nombrada);
    for (int k = formato; k < kStoreFormat; ++k) db.exec(kPasos[k - 1].sql);
    const Diferencias diferencias = diferencias_con_esquema_nuevo(db);
    igualar_al_esquema_nuevo(db, diferencias);
    resultado.esquema_completado = !diferencias.vacias();
    db.exec("PRAGMA user_version = " + std::to_string(kStoreFormat));
    if (paso) paso(StoreUpgradeStep::antes_de_confirmar);
    tx.commit();
    resultado.formato_nuevo = kStoreFormat;
    return resultado;
  } catch (const SQLite::Exception& e) {
    const std::string copia =
        resultado.respaldo ? " Queda una copia del archivo en " + resultado.respaldo->string() + "." : "";
    if (store_busy(e)) throw SetupError(std::string(kStoreInUse) + " La base de datos no se modificó." + copia);
    throw SetupError("No se pudo actualizar la base de datos (no se modificó): " + texto_error(e) + "." + copia);
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada) throw SetupError(en_uso(e) + " La base de datos no se modificó.");
    throw SetupError("No se pudo actualizar la base de datos (no se modificó): " + texto_error(e) + ".");
  }
}

namespace {

StoreUpgrade upgrade_server_store(const Store& store, const StoreUpgradeStep& paso) {
  StoreUpgrade resultado;
  const std::string donde = descripcion_store(store);
  try {
    bd::Conexion db = store.conectar();
    // PostgreSQL changes tables inside a transaction too: the steps and the
    // new format are kept together or not at all, so no copy is needed to
    // undo a step that fails.
    // Another desk's upgrade takes seconds: worth waiting for, within reason
    // (the pool sets the usual wait again when the connection goes back).
    db.exec("SET lock_timeout = '60s'");
    // A writer's transaction holds the school's writer lock: desks that start
    // a newer program together upgrade it once, one after the other.
    bd::Transaccion tx(db);
    db.anunciar(bd::Tarea::actualizacion);
    std::set<std::string> presentes;
    {
      bd::Sentencia tablas(db,
                           "SELECT lower(table_name) FROM information_schema.tables "
                           "WHERE table_schema = current_schema()");
      while (tablas.step()) presentes.insert(tablas.column(0).text());
    }
    const auto falta = [&](std::string tabla) {
      std::transform(tabla.begin(), tabla.end(), tabla.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return !presentes.count(tabla);
    };
    if (falta("FormatoAlmacen")) {
      throw SetupError("La base de datos del " + donde + " no es de Tivoran (no tiene la tabla FormatoAlmacen); no se modificó.");
    }
    const int formato = store_format(db);
    resultado.formato_anterior = resultado.formato_nuevo = formato;
    if (formato == kStoreFormat && indices_que_faltan(db).empty()) return resultado;
    if (formato > kStoreFormat || formato < 1) {
      throw SetupError("La base de datos del " + donde + " está en el formato " + std::to_string(formato) +
                       ", que este programa no conoce (usa el formato " + std::to_string(kStoreFormat) +
                       "): la preparó una versión más reciente de Tivoran. No se modificó.");
    }
    for (const char* tabla : kTablasRequeridas) {
      if (falta(tabla)) {
        throw SetupError("La base de datos del " + donde + " no es de Tivoran (falta la tabla " + std::string(tabla) +
                         "); no se modificó.");
      }
    }
    for (int k = formato; k < kStoreFormat; ++k) {
      if (auto problema = kPasos[k - 1].impedimento(db)) throw SetupError(*problema);
    }
    for (int k = formato; k < kStoreFormat; ++k) {
      db.exec(kPasos[k - 1].sql_servidor ? kPasos[k - 1].sql_servidor : kPasos[k - 1].sql);
    }
    const std::vector<std::string> faltantes = indices_que_faltan(db);
    for (const std::string& indice : faltantes) db.exec(indice);
    resultado.esquema_completado = !faltantes.empty();
    db.exec("UPDATE FormatoAlmacen SET formato = " + std::to_string(kStoreFormat));
    if (paso) paso(StoreUpgradeStep::antes_de_confirmar);
    tx.commit();
    resultado.formato_nuevo = kStoreFormat;
    return resultado;
  } catch (const SetupError&) {
    throw;
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada && !e.quien().empty()) {
      throw SetupError("La base de datos del " + donde + " está en uso: " + e.quien() + ". No se modificó.");
    }
    if (e.tipo() == bd::Error::Tipo::ocupada) {
      throw SetupError("Otro equipo está usando o actualizando la base de datos del " + donde +
                       ". Espere a que termine y vuelva a intentarlo; no se modificó.");
    }
    throw SetupError("No se pudo actualizar la base de datos del " + donde + " (no se modificó): " + texto_error(e) + ".");
  }
}

}  // namespace

bool le_falta_algo_del_esquema(const Store& store) {
  try {
    if (store.motor() == bd::Motor::servidor) {
      bd::Conexion db = store.conectar();
      bd::Transaccion lectura(db, bd::lectura);
      return !indices_que_faltan(db).empty();
    }
    SQLite::Database db(store.ruta().string(), SQLite::OPEN_READONLY, static_cast<int>(kStoreBusyWait.count()));
    return !diferencias_con_esquema_nuevo(db).vacias();
  } catch (const std::exception&) {
    return false;
  }
}

std::string StoreUpgrade::descripcion() const {
  if (formato_nuevo != formato_anterior) {
    return "del formato " + std::to_string(formato_anterior) + " al " + std::to_string(formato_nuevo);
  }
  return "y sigue en el formato " + std::to_string(formato_nuevo) +
         " (se le agregaron las tablas, columnas o índices que le faltaban)";
}

StoreUpgrade upgrade_store(const Store& store, const StoreUpgradeStep& paso) {
  return store.motor() == bd::Motor::servidor ? upgrade_server_store(store, paso) : upgrade_store(store.ruta(), paso);
}

std::vector<fs::path> limpiar_temporales(const fs::path& db_path) {
  const fs::path carpeta = db_path.parent_path().empty() ? fs::path(".") : db_path.parent_path();
  const std::string prefijo = db_path.filename().string() + ".tmp-";
  std::vector<fs::path> eliminados;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code tipo_ec;
    if (!es_temporal(it->path().filename().string(), prefijo) || !it->is_regular_file(tipo_ec) ||
        it->is_symlink(tipo_ec)) {
      continue;
    }
    std::error_code borrar_ec;
    if (fs::remove(it->path(), borrar_ec)) eliminados.push_back(it->path());
  }
  std::sort(eliminados.begin(), eliminados.end());
  return eliminados;
}

bool recuperar_administrador(const fs::path& db_path, const std::string& username, const std::string& password) {
  if (username.empty() || password.empty()) {
    throw SetupError("El usuario y la contraseña no pueden estar vacíos.");
  }
  if (auto problema = check_store(db_path)) throw SetupError(*problema);
  try {
    Store store(db_path);
    SQLite::Database db = store.abrir();
    SQLite::Transaction tx(db);
    SQLite::Statement update(db,
                             "UPDATE Usuarios SET rol = 'Administrador', activo = 1, password_hash = ? "
                             "WHERE username = ?");
    update.bind(1, hash_password(password));
    update.bind(2, username);
    const bool existia = update.exec() > 0;
    if (!existia) insertar_administrador(db, username, username, password);
    tx.commit();
    return !existia;
  } catch (const SQLite::Exception& e) {
    if (store_busy(e)) throw SetupError(kStoreInUse);
    throw SetupError("Error de base de datos: " + texto_error(e) + ".");
  }
}

bool recuperar_administrador(const Store& store, const std::string& username, const std::string& password) {
  if (store.motor() == bd::Motor::archivo) return recuperar_administrador(store.ruta(), username, password);
  if (username.empty() || password.empty()) {
    throw SetupError("El usuario y la contraseña no pueden estar vacíos.");
  }
  if (auto problema = check_store(store)) throw SetupError(*problema);
  try {
    const std::string hash = hash_password(password);
    bd::Conexion db = store.conectar();
    bd::Transaccion tx(db);
    db.anunciar(bd::Tarea::recuperacion);
    bd::Sentencia update(db,
                         "UPDATE Usuarios SET rol = 'Administrador', activo = 1, password_hash = ? WHERE username = ?");
    update.bind(1, hash);
    update.bind(2, username);
    const bool existia = update.exec() > 0;
    if (!existia) {
      bd::Sentencia insert(db,
                           "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) "
                           "VALUES (?, 'Administrador', ?, ?, 1)");
      insert.bind(1, username);
      insert.bind(2, username);
      insert.bind(3, hash);
      insert.exec();
    }
    tx.commit();
    return !existia;
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada) throw SetupError(en_uso(e));
    throw SetupError("Error de base de datos: " + texto_error(e) + ".");
  }
}

}  // namespace tivoran
