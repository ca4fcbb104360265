#include "app/startup.h"

#include "modules/control_escolar.h"
#include "screens/background_job.h"
#include "screens/primer_ingreso_dialog.h"

#include "core/atomic_file.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/instance_lock.h"
#include "core/respaldo.h"
#include "core/store_setup.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <iostream>

namespace tivoran {

namespace {

// Keeps the instance lock for as long as the window lives.
class InstanceLockHolder : public QObject {
 public:
  InstanceLockHolder(std::unique_ptr<InstanceLock> lock, QObject* parent) : QObject(parent), lock_(std::move(lock)) {}

 private:
  std::unique_ptr<InstanceLock> lock_;
};

// The format of the store on disk; nothing when it cannot be read (the
// start's own check then says why).
std::optional<int> format_on_disk(const Store& store) {
  try {
    if (store.motor() == bd::Motor::servidor) {
      bd::Conexion db = store.conectar();
      return store_format(db);
    }
    SQLite::Database db(store.ruta().string(), SQLite::OPEN_READONLY, static_cast<int>(kStoreBusyWait.count()));
    return store_format(db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> upgrade_if_older(const Store& store, Dialogs& dialogs) {
  const std::optional<int> formato = format_on_disk(store);
  if (!formato || *formato < 1 || *formato > kStoreFormat) return std::nullopt;
  // A store of this format that an older version upgraded without all of
  // what a new one has gets it the same way.
  if (*formato == kStoreFormat && !le_falta_algo_del_esquema(store)) return std::nullopt;
  const QString que =
      *formato < kStoreFormat
          ? QStringLiteral("Esta versión de Tivoran guarda los datos en un formato más nuevo. La base de datos de la "
                           "escuela se actualizará ahora del formato %1 al %2")
                .arg(*formato)
                .arg(kStoreFormat)
          : QStringLiteral("A la base de datos de la escuela le faltan tablas, columnas o índices que esta versión "
                           "de Tivoran usa. Se agregarán ahora");
  if (store.motor() == bd::Motor::servidor) {
    dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                      QStringLiteral("%1, en una sola operación: si algo falla, queda como estaba. Los demás equipos "
                                     "esperan a que termine.\n\nBase de datos: %2")
                          .arg(que, to_qstring(descripcion_store(store))));
    try {
      const StoreUpgrade hecho = upgrade_store(store);
      std::cout << "Base de datos actualizada " << hecho.descripcion() << " (" << descripcion_store(store) << ")"
                << std::endl;
      if (hecho.actualizada()) {
        dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                          QStringLiteral("La base de datos se actualizó %1.").arg(to_qstring(hecho.descripcion())));
      }
      return std::nullopt;
    } catch (const std::exception& e) {
      return "No se pudo actualizar la base de datos: " + texto_error(e);
    }
  }
  dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                    QStringLiteral("%1; antes se guarda una copia del archivo tal como está.\n\nArchivo: %2")
                        .arg(que, to_qstring(store.ruta().string())));
  try {
    const StoreUpgrade hecho = upgrade_store(store.ruta());
    const QString copia = hecho.respaldo ? to_qstring(hecho.respaldo->string()) : QString();
    std::cout << "Base de datos actualizada " << hecho.descripcion() << "; copia del archivo anterior: "
              << copia.toStdString() << std::endl;
    dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                      QStringLiteral("La base de datos se actualizó %1.\n\nCopia del archivo anterior: %2")
                          .arg(to_qstring(hecho.descripcion()))
                          .arg(copia));
    return std::nullopt;
  } catch (const std::exception& e) {
    return "No se pudo actualizar la base de datos: " + texto_error(e);
  }
}

// The first start of an installed program, on an empty data folder: the
// school used so far on this computer is brought in, or a new one is
// prepared and its administrator's password shown once. False when nothing
// was prepared (said on screen): the program ends and asks again next time.
bool first_start(const Store& store, Dialogs& dialogs) {
  const std::filesystem::path carpeta_datos = store.ruta().parent_path().parent_path();
  const QString carpeta = to_qstring(carpeta_datos.string());
  const QString titulo = QStringLiteral("Primer inicio");
  if (!dialogs.ask_yes_no(nullptr, titulo,
                          QStringLiteral("Todavía no hay una escuela en la carpeta de datos:\n%1\n\n¿Quiere traer la "
                                         "escuela que ya usaba en esta computadora (una carpeta con «database» y "
                                         "«assets»)?\n\nSí: elegir su archivo database/tivoran.db.\nNo: preparar "
                                         "una escuela nueva.")
                              .arg(carpeta))) {
    try {
      const PrimerAdministrador admin = create_store(store.ruta(), std::nullopt, hoy_local());
      std::cout << "Escuela nueva preparada en " << carpeta.toStdString() << std::endl;
      PrimerIngresoDialog dialog(carpeta, to_qstring(admin.username), to_qstring(admin.password));
      dialogs.run_dialog(dialog);
      return true;
    } catch (const std::exception& e) {
      std::cout << "Error: no se pudo preparar la escuela nueva: " << e.what() << std::endl;
      dialogs.show_error(nullptr, QStringLiteral("Base de datos no disponible"),
                         QStringLiteral("No se pudo preparar la escuela nueva en %1.\n\n%2")
                             .arg(carpeta, QString::fromStdString(texto_error(e))));
      return false;
    }
  }
  const QString archivo = dialogs.open_file(nullptr, QStringLiteral("Elija el archivo tivoran.db de su escuela"),
                                            QStringLiteral("Base de datos de Tivoran (tivoran.db)"));
  if (archivo.isEmpty()) {
    dialogs.show_info(nullptr, titulo,
                      QStringLiteral("No se preparó ninguna escuela. Al abrir de nuevo el programa podrá elegir "
                                     "otra vez."));
    return false;
  }
  const std::filesystem::path elegido(archivo.toStdString());
  if (elegido.filename() != "tivoran.db" || elegido.parent_path().filename() != "database") {
    dialogs.show_error(nullptr, titulo,
                       QStringLiteral("Elija el archivo tivoran.db que está dentro de la carpeta «database» de la "
                                      "escuela. No se modificó nada."));
    return false;
  }
  const std::filesystem::path origen = elegido.parent_path().parent_path();
  ResultadoRestauracion hecho;
  if (const std::exception_ptr error = run_backup_job(
          nullptr, QStringLiteral("Trayendo la escuela…"), {},
          [&](const OpcionesRespaldo& o) {
            hecho = importar_carpeta(origen, UbicacionDatos::for_store(store.ruta()), o);
          },
          titulo, QStringLiteral("import_school_progress"))) {
    const QString motivo = message_of(error);
    std::cout << "Error: no se pudo traer la escuela de " << origen.string() << ": " << motivo.toStdString()
              << std::endl;
    dialogs.show_error(
        nullptr, titulo,
        QStringLiteral("No se pudo traer la escuela de %1.\n\n%2").arg(to_qstring(origen.string()), motivo));
    return false;
  }
  const ContenidoRespaldo& c = hecho.contenido;
  std::cout << "Escuela traída de " << origen.string() << " a " << carpeta.toStdString() << std::endl;
  dialogs.show_info(nullptr, titulo,
                    QStringLiteral("Se trajo la escuela de %1: %2, ciclo %3, %4 estudiantes y %5 fotos. La carpeta "
                                   "original no se modificó. Entre con las cuentas de siempre.")
                        .arg(to_qstring(origen.string()), to_qstring(c.escuela), to_qstring(c.ciclo))
                        .arg(c.estudiantes)
                        .arg(c.fotos));
  return true;
}

// The window on a store that passed its checks, after sweeping the images
// of registrations cut short by a crash (the data is whole without them).
// Nothing, and the reason in `problem`, when the store cannot be read.
std::unique_ptr<TivoranApp> open_window(const Store& store, Dialogs& dialogs, std::optional<std::string>& problem) {
  try {
    if (const std::size_t n = ControlEscolar(store).quitar_imagenes_qr_huerfanas()) {
      std::cout << "Se eliminaron " << n << " imágenes QR de registros interrumpidos." << std::endl;
    }
  } catch (const std::exception&) {
  }
  try {
    auto window = std::make_unique<TivoranApp>(store, dialogs);
    window->enable_automatic_backups();
    return window;
  } catch (const SQLite::Exception& e) {
    problem = store_busy(e) ? std::string(kStoreInUse) : "No se pudo leer la base de datos: " + texto_error(e);
  } catch (const bd::Error& e) {
    problem = e.tipo() == bd::Error::Tipo::ocupada ? en_uso(e)
                                                    : "No se pudo leer la base de datos: " + texto_error(e);
  } catch (const std::exception& e) {
    problem = "No se pudo leer la base de datos: " + texto_error(e);
  }
  return nullptr;
}

// A school kept on a server: no file, lock or restore journal of this
// computer belongs to it; the server says whether it can be used.
std::unique_ptr<TivoranApp> open_on_server(const Store& store, Dialogs& dialogs, bool installed) {
  // A newer package on an older server store brings it forward, as on a file.
  std::optional<std::string> problem;
  if (installed) problem = upgrade_if_older(store, dialogs);
  if (!problem) problem = check_store(store);
  if (!problem) {
    if (auto window = open_window(store, dialogs, problem)) return window;
  }
  const std::string donde = descripcion_store(store);
  std::cout << "Error: no se puede usar la base de datos (" << donde << "): " << *problem << std::endl;
  dialogs.show_error(nullptr, QStringLiteral("Base de datos no disponible"),
                     QStringLiteral("No se puede iniciar el sistema.\n\n%1\n\nBase de datos: %2")
                         .arg(to_qstring(*problem), to_qstring(donde)));
  return nullptr;
}

}  // namespace

std::unique_ptr<TivoranApp> open_application(const Store& store, Dialogs& dialogs, bool installed) {
  if (store.motor() == bd::Motor::servidor) return open_on_server(store, dialogs, installed);
  const QString path = to_qstring(store.ruta().string());
  std::error_code ec;
  if (installed) {
    // The lock lives beside the store: a first start needs its folder. A
    // folder that cannot be made is reported by the checks below.
    try {
      crear_carpeta_privada(store.ruta().parent_path());
    } catch (const std::exception&) {
    }
  }
  // One program per store: with one connection per operation an idle copy
  // holds no database lock, and a restore must know that nobody is inside.
  auto lock = std::make_unique<InstanceLock>(store.ruta());
  if (!lock->tomar() && lock->de_otro_proceso()) {
    std::cout << "Error: " << kProgramaYaAbierto << std::endl;
    dialogs.show_error(nullptr, QStringLiteral("Tivoran ya está abierto"), QString::fromUtf8(kProgramaYaAbierto));
    return nullptr;
  }
  std::optional<std::string> problem;
  // A restore cut short by a crash is finished (or undone) before anything reads the store.
  try {
    for (const std::string& linea : completar_restauracion_pendiente(UbicacionDatos::for_store(store.ruta()))) {
      std::cout << linea << std::endl;
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem && installed && !std::filesystem::exists(std::filesystem::symlink_status(store.ruta(), ec)) &&
      !first_start(store, dialogs)) {
    return nullptr;
  }
  // Stores made before setup closed them to other accounts are closed now;
  // a failure is only a warning: the store is still usable.
  for (const std::string& aviso : make_store_private(store.ruta())) std::cout << aviso << std::endl;
  // A newer package on an older school: the store is brought forward as
  // tivoran-setup --upgrade does it, after saying so, with a copy kept.
  if (!problem && installed) problem = upgrade_if_older(store, dialogs);
  if (!problem) problem = check_store(store.ruta());
  if (!problem) {
    if (auto window = open_window(store, dialogs, problem)) {
      new InstanceLockHolder(std::move(lock), window.get());
      return window;
    }
  }
  std::cout << "Error: no se puede usar la base de datos '" << store.ruta().string() << "': " << *problem << std::endl;
  dialogs.show_error(
      nullptr, QStringLiteral("Base de datos no disponible"),
      QStringLiteral("No se puede iniciar el sistema.\n\n%1\n\nArchivo: %2").arg(to_qstring(*problem), path));
  return nullptr;
}

bool install_spanish_qt_translations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // "qt_es" gathers the base, widget and help modules' texts.
  if (translator->load(QLocale(QLocale::Spanish, QLocale::Mexico), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator)) {
    return true;
  }
  delete translator;
  std::cout << "Advertencia: No se encontraron las traducciones de Qt al español." << std::endl;
  return false;
}

}  // namespace tivoran
