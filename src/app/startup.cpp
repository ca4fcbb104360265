#include "app/startup.h"

#include "modules/control_escolar.h"
#include "screens/primer_ingreso_dialog.h"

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
    SQLite::Database db(store.ruta().string(), SQLite::OPEN_READONLY, static_cast<int>(kStoreBusyWait.count()));
    return store_format(db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> upgrade_if_older(const Store& store, Dialogs& dialogs) {
  const std::optional<int> formato = format_on_disk(store);
  if (!formato || *formato < 1 || *formato >= kStoreFormat) return std::nullopt;
  dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                    QStringLiteral("Esta versión de Tivoran guarda los datos en un formato más nuevo. La base de "
                                   "datos de la escuela se actualizará ahora del formato %1 al %2; antes se guarda "
                                   "una copia del archivo tal como está.\n\nArchivo: %3")
                        .arg(*formato)
                        .arg(kStoreFormat)
                        .arg(to_qstring(store.ruta().string())));
  try {
    const StoreUpgrade hecho = upgrade_store(store.ruta());
    const QString copia = hecho.respaldo ? to_qstring(hecho.respaldo->string()) : QString();
    std::cout << "Base de datos actualizada del formato " << hecho.formato_anterior << " al " << hecho.formato_nuevo
              << "; copia del archivo anterior: " << copia.toStdString() << std::endl;
    dialogs.show_info(nullptr, QStringLiteral("Actualización de la base de datos"),
                      QStringLiteral("La base de datos se actualizó del formato %1 al %2.\n\nCopia del archivo "
                                     "anterior: %3")
                          .arg(hecho.formato_anterior)
                          .arg(hecho.formato_nuevo)
                          .arg(copia));
    return std::nullopt;
  } catch (const std::exception& e) {
    return "No se pudo actualizar la base de datos: " + texto_error(e);
  }
}

}  // namespace

std::unique_ptr<TivoranApp> open_application(const Store& store, Dialogs& dialogs, bool installed) {
  const QString path = to_qstring(store.ruta().string());
  std::error_code ec;
  if (installed && !std::filesystem::exists(std::filesystem::symlink_status(store.ruta(), ec))) {
    // The folder of "database/": the data folder the program was started in.
    const auto carpeta = to_qstring(store.ruta().parent_path().parent_path().string());
    try {
      const PrimerAdministrador admin = create_store(store.ruta(), std::nullopt, hoy_local());
      std::cout << "Escuela nueva preparada en " << carpeta.toStdString() << std::endl;
      PrimerIngresoDialog dialog(carpeta, to_qstring(admin.username), to_qstring(admin.password));
      dialogs.run_dialog(dialog);
    } catch (const std::exception& e) {
      std::cout << "Error: no se pudo preparar la escuela nueva: " << e.what() << std::endl;
      dialogs.show_error(nullptr, QStringLiteral("Base de datos no disponible"),
                         QStringLiteral("No se pudo preparar la escuela nueva en %1.\n\n%2")
                             .arg(carpeta, QString::fromStdString(texto_error(e))));
      return nullptr;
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
  // Stores made before setup closed them to other accounts are closed now;
  // a failure is only a warning: the store is still usable.
  for (const std::string& aviso : make_store_private(store.ruta())) std::cout << aviso << std::endl;
  // A newer package on an older school: the store is brought forward as
  // tivoran-setup --upgrade does it, after saying so, with a copy kept.
  if (!problem && installed) problem = upgrade_if_older(store, dialogs);
  if (!problem) problem = check_store(store.ruta());
  if (!problem) {
    // Images of registrations cut short by a crash; the data is whole without them.
    try {
      if (const std::size_t n = ControlEscolar(store).quitar_imagenes_qr_huerfanas()) {
        std::cout << "Se eliminaron " << n << " imágenes QR de registros interrumpidos." << std::endl;
      }
    } catch (const std::exception&) {
    }
    try {
      auto window = std::make_unique<TivoranApp>(store, dialogs);
      new InstanceLockHolder(std::move(lock), window.get());
      window->enable_automatic_backups();
      return window;
    } catch (const SQLite::Exception& e) {
      problem = store_busy(e) ? std::string(kStoreInUse) : "No se pudo leer la base de datos: " + texto_error(e);
    } catch (const std::exception& e) {
      problem = "No se pudo leer la base de datos: " + texto_error(e);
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
