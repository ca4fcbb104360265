// Restoring a backup: unpacked and checked beside the data, then put in
// place under a journal that lets a crashed restore be finished or undone.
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

#include <SQLiteCpp/Database.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;
using namespace respaldo_interno;

// ---------------------------------------------------------------- restore

namespace {

constexpr const char* kSufijoNuevo = ".restauracion-nuevo";
constexpr const char* kSufijoAnterior = ".restauracion-anterior";
constexpr const char* kSufijoDiario = ".restauracion";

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

// Puts a prepared backup into a server's school: every row and image
// replaced in one transaction, which other desks wait for and which either
// commits whole or leaves the school as it was.
void cargar_en_servidor(const std::string& conexion, const fs::path& store, const fs::path& fotos, const fs::path& qr,
                        const OpcionesRespaldo& o) {
  try {
    bd::Conexion origen = bd::Conexion::archivo(store, true);
    bd::Conexion destino = Store::servidor(conexion).conectar();
    bd::Transaccion tx(destino);
    destino.anunciar(bd::Tarea::restauracion);
    const std::int64_t antes = generacion_de_datos(destino).numero;
    std::string tablas = "Imagenes";
    for (const TablaEscuela& t : tablas_escuela()) tablas += std::string(", ") + t.nombre;
    destino.exec("TRUNCATE " + tablas);
    copiar_filas(origen, destino);
    guardar_imagenes_de_carpetas(destino, fotos, qr, static_cast<std::int64_t>(o.limites.max_bytes_archivo),
                                 [&](const std::string&, const std::string&) { revisar_cancelacion(o); });
    destino.exec("UPDATE FormatoAlmacen SET formato = " + std::to_string(kStoreFormat));
    ajustar_contadores(destino);
    // Other desks' sessions were on the school as it was: they start again.
    avanzar_generacion_de_datos(destino, std::max(antes, generacion_de_datos(destino).numero));
    tx.commit();
  } catch (const bd::Error& e) {
    if (e.tipo() == bd::Error::Tipo::ocupada) fallar(en_uso(e) + kSinCambios);
    fallar("No se pudo restaurar el respaldo en el servidor: " + texto_error(e) + "." + kSinCambios);
  } catch (const ErrorRespaldo&) {
    throw;
  } catch (const std::runtime_error& e) {
    fallar("No se pudo restaurar el respaldo en el servidor: " + texto_error(e) + "." + kSinCambios);
  }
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
  exigir_administrador(datos, o);
  completar_restauracion_pendiente(datos);
  const auto reemplazos = reemplazos_de(datos);
  // Owns the staged copies from here on: any failure below removes them.
  std::unique_ptr<RestauracionPreparada> p(new RestauracionPreparada(datos, archivo));
  const fs::path staged = reemplazos[0].nuevo();
  const fs::path fotos = reemplazos[1].nuevo();
  const fs::path qr = reemplazos[2].nuevo();
  std::error_code ec;
  fs::create_directories(datos.fotos.parent_path(), ec);
  if (datos.en_servidor()) fs::create_directories(datos.store.parent_path(), ec);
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
  // An older format, or this one without all it should have (a version
  // whose upgrade left out an index): brought to what a new store is.
  if (p->contenido_.formato < kStoreFormat) avanzar(o, "Actualizando el formato de los datos del respaldo");
  try {
    const auto hecho = upgrade_store(staged);
    if (hecho.respaldo) fs::remove(*hecho.respaldo, ec);
    p->actualizado_ = hecho.actualizada();
  } catch (const SetupError& e) {
    fallar("El respaldo es de una versión anterior y no se pudo actualizar: " + texto_error(e));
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
  const auto anotar = [&] {
    std::string detalle = p.archivo_.filename().string();
    if (resultado.respaldo_previo)
      detalle += " (datos anteriores en " + resultado.respaldo_previo->filename().string() + ")";
    registrar(datos, o, "RESTAURACION", detalle, resultado.avisos);
  };

  if (datos.en_servidor()) {
    // The school as it is now, kept first; a server that cannot be read
    // cannot be replaced either.
    avanzar(o, "Respaldando los datos actuales");
    OpcionesRespaldo previo = o;
    previo.antes_de_paso = nullptr;
    previo.anotar_en_bitacora = false;
    try {
      resultado.respaldo_previo = crear_respaldo_de_seguridad(datos, kMotivoAntesDeRestaurar, previo).archivo;
    } catch (const ErrorRespaldo& e) {
      fallar("No se pudo respaldar primero los datos actuales: " + texto_error(e) + kSinCambios);
    }
    revisar_cancelacion(o);
    avanzar(o, "Reemplazando los datos");
    cargar_en_servidor(datos.servidor, reemplazos[0].nuevo(), reemplazos[1].nuevo(), reemplazos[2].nuevo(), o);
    p.aplicada_ = true;
    for (const Reemplazo& r : reemplazos) a_papelera(r.nuevo());
    anotar();
    return resultado;
  }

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
  anotar();
  return resultado;
}

ResultadoRestauracion importar_carpeta(const fs::path& origen, const UbicacionDatos& datos, const OpcionesRespaldo& o) {
  // What an import killed after its restore left behind goes first, also when this one is refused.
  const fs::path paso = datos.store.parent_path() / ".importacion.zip";
  quitar(paso);
  if (existe(datos.store)) {
    fallar("Ya hay una escuela en la carpeta de datos (" + datos.store.string() +
           "); la importación solo prepara una carpeta vacía." + kSinCambios);
  }
  const UbicacionDatos fuente{origen / "database" / "tivoran.db", origen / "assets" / "fotos",
                              origen / "assets" / "qr", {}};
  OpcionesRespaldo sin_bitacora = o;
  // Nothing is written into the folder being imported: no log entry, no
  // working copy (one left by a killed import is swept from the data folder).
  sin_bitacora.anotar_en_bitacora = false;
  sin_bitacora.carpeta_de_trabajo = datos.store.parent_path();
  try {
    crear_respaldo(fuente, paso, sin_bitacora);
    ResultadoRestauracion r = restaurar_respaldo(datos, paso, sin_bitacora);
    quitar(paso);
    return r;
  } catch (...) {
    quitar(paso);
    throw;
  }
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

}  // namespace tivoran
