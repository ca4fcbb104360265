// The backups folders: automatic backups, their rotation and dates, and
// the safety backups taken before a new cycle or a restore.
#include "core/respaldo_comun.h"

#include "core/parametros.h"
#include "core/store.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;
using namespace respaldo_interno;

// ---------------------------------------------------------------- automatic

fs::path carpeta_respaldos(const fs::path& store) { return store.parent_path() / "respaldos"; }

// Looks only at the folder's own level, so the backups kept in its "seguridad" subfolder are not
// listed. A folder that is missing or cannot be opened gives an empty list, not an error. Callers
// rely on the newest-first order: within one minute "_0930_2.zip" comes before "_0930.zip",
// because '_' sorts after '.'.
std::vector<fs::path> respaldos_en(const fs::path& carpeta) {
  std::vector<fs::path> r;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    std::error_code tipo;
    // is_regular_file follows links, hence the separate is_symlink test: a link is never listed,
    // so rotation never removes one.
    if (nombre.rfind("Respaldo_Tivoran_", 0) == 0 && it->path().extension() == ".zip" && it->is_regular_file(tipo) &&
        !it->is_symlink(tipo)) {
      r.push_back(it->path());
    }
  }
  // The names carry the date and time, so their order is the time order.
  std::sort(r.begin(), r.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return r;
}

// Goes by the date in the file names, not by the files' modification times.
bool hay_respaldo_del_dia(const fs::path& carpeta, const QDate& dia) {
  const std::string prefijo = "Respaldo_Tivoran_" + dia.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  for (const fs::path& p : respaldos_en(carpeta)) {
    if (p.filename().string().rfind(prefijo, 0) == 0) return true;
  }
  return false;
}

// For local data this only asks, and the backup file itself marks the day as done. On a server the
// day is claimed by writing it to Parametros before the backup exists, so a caller whose backup
// then fails needs devolver_respaldo_del_dia to free it.
bool tomar_respaldo_del_dia(const UbicacionDatos& datos, const QDate& dia) {
  if (!datos.en_servidor()) return !hay_respaldo_del_dia(carpeta_respaldos(datos.store), dia);
  const std::string hoy = dia.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  try {
    bd::Conexion db = Store::servidor(datos.servidor).conectar();
    bd::Transaccion tx(db);
    bd::Sentencia leido(db, "SELECT valor FROM Parametros WHERE nombre = ?");
    leido.bind(1, kParametroDiaRespaldo);
    // With no row yet, step() is false and the claim goes ahead. Returning here leaves the
    // transaction uncommitted, with nothing written.
    if (leido.step() && leido.column(0).text() == hoy) return false;
    bd::Sentencia guardar(db, kGuardarParametro);
    guardar.bind(1, kParametroDiaRespaldo);
    guardar.bind(2, hoy);
    guardar.exec();
    tx.commit();
    return true;
  } catch (const std::exception&) {
    // A server that cannot be reached could not be copied either.
    return false;
  }
}

// Undoes the claim made by tomar_respaldo_del_dia. Local data has no claim to undo, since there
// only an existing backup file counts.
void devolver_respaldo_del_dia(const UbicacionDatos& datos, const QDate& dia) {
  if (!datos.en_servidor()) return;
  try {
    bd::Conexion db = Store::servidor(datos.servidor).conectar();
    // The test on valor limits the reset to the day given: if another day has been claimed
    // meanwhile, that claim stays.
    bd::Sentencia devolver(db, "UPDATE Parametros SET valor = '' WHERE nombre = ? AND valor = ?");
    devolver.bind(1, kParametroDiaRespaldo);
    devolver.bind(2, dia.toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    devolver.exec();
  } catch (const std::exception&) {
    // The day stays taken: tomorrow's backup comes as usual.
  }
}

std::optional<QDateTime> fecha_de_respaldo(const fs::path& archivo) {
  // "Respaldo_Tivoran_2026-11-30_0930.zip", or "..._0930_2.zip" for a second in one minute.
  const std::string nombre = archivo.filename().string();
  const std::string prefijo = "Respaldo_Tivoran_";
  // The 15 characters are the date and time, as in "2026-11-30_0930". Whatever follows is ignored,
  // so names with a "_2" or a "__" reason are dated as well.
  if (nombre.rfind(prefijo, 0) != 0 || nombre.size() < prefijo.size() + 15) return std::nullopt;
  const QDateTime fecha = QDateTime::fromString(QString::fromStdString(nombre.substr(prefijo.size(), 15)),
                                                QStringLiteral("yyyy-MM-dd_HHmm"));
  if (!fecha.isValid()) return std::nullopt;
  return fecha;
}

// The limit is a full day ahead, not midnight: at 2026-11-30 09:30 a backup dated 2026-12-01 09:30
// is still accepted, and one dated 09:31 is not. Names without a valid date are left out, so they
// stay subject to rotation.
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
  // With 7 such backups, five are named and the text ends in " y 2 más".
  if (futuros.size() > kNombrados) nombres += " y " + std::to_string(futuros.size() - kNombrados) + " más";
  return std::to_string(futuros.size()) +
         " respaldo(s) tienen una fecha posterior a hoy (el reloj del equipo estuvo adelantado): " + nombres +
         ". No se borran solos ni cuentan entre los que se conservan; revíselos y bórrelos de la carpeta si no los "
         "necesita.";
}

// Being a separate folder is what keeps these backups out of the rotation and out of the check for
// today's backup, as respaldos_en does not descend into it.
fs::path carpeta_respaldos_seguridad(const fs::path& store) { return carpeta_respaldos(store) / "seguridad"; }

std::string motivo_antes_del_ciclo(const std::string& ciclo_nuevo) { return "antes del ciclo " + ciclo_nuevo; }

namespace {

// The reason as a file name's tail: "antes del ciclo 2027-2028" ->
// "antes_del_ciclo_2027-2028"; only letters, digits, '-' and '_' stay.
std::string motivo_en_nombre(const std::string& motivo) {
  // Works byte by byte, so an accented letter in UTF-8 becomes two underscores.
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
  // The first backup has no number, so counting starts at 2. A broken link also counts as a taken
  // name.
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
    // Turned into ErrorRespaldo, the type aplicar_restauracion catches around this call.
    fallar(e.what());
  }
  // The double underscore separates the date from the reason; respaldos_de_seguridad looks for it
  // to read the reason back.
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
    // For "antes_del_ciclo_2027-2028" the tail after the last '_' contains a '-', so it is kept;
    // for "antes_del_ciclo_2027-2028_2" the tail is all digits and is cut.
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
  // Stable, so backups of the same minute keep the name order from respaldos_en.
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

// Empty when neither notice has anything to say, so a caller can test the text itself.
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
  OpcionesRespaldo del_programa = o;
  del_programa.automatico = true;
  // Rotation comes after this on purpose: if the backup fails, the exception leaves before any old
  // one is removed.
  ResultadoRespaldo r = crear_respaldo(datos, destino, del_programa);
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
  // The backup just written counts as one of those kept, hence the minus one: with conservar at 7,
  // the six newest of the others stay and removal starts at index 6. With 1, 0 or a negative
  // number, all of rotables goes; max keeps a negative value from becoming a huge index.
  for (std::size_t i = static_cast<std::size_t>(std::max(conservar - 1, 0)); i < rotables.size(); ++i) {
    std::error_code ec;
    // A file that cannot be removed does not fail the backup; it is listed again at the next
    // rotation.
    fs::remove(rotables[i], ec);
  }
  return r;
}

}  // namespace tivoran
