#include "app/guarded_application.h"
#include "app/startup.h"
#include "core/memoria.h"
#include "core/paths.h"
#include "core/version.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  // Answered before any window or display is needed.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "Tivoran " << tivoran::kVersion << "\n";
    return 0;
  }
  tivoran::conservar_memoria_liberada();
  tivoran::GuardedApplication app(argc, argv);
  tivoran::install_spanish_qt_translations();
  tivoran::QtDialogs dialogs;
  try {
    tivoran::enter_data_folder();
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
    dialogs.show_error(nullptr, QStringLiteral("Carpeta de datos no disponible"),
                       QStringLiteral("No se puede iniciar el sistema.\n\n%1.").arg(QString::fromStdString(e.what())));
    return 1;
  }
  // The settings may name a server that keeps the school for every desk;
  // without one the school is the local file.
  const auto servidor = tivoran::servidor_configurado();
  const tivoran::Store store = servidor ? tivoran::Store::servidor(*servidor) : tivoran::Store::por_defecto();
  auto window = tivoran::open_application(store, dialogs, tivoran::running_installed());
  if (!window) return 1;
  window->show();
  return app.exec();
}
