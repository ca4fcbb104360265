#include "app/guarded_application.h"
#include "app/startup.h"
#include "core/memoria.h"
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
  auto window = tivoran::open_application(tivoran::Store::por_defecto(), dialogs);
  if (!window) return 1;
  window->show();
  return app.exec();
}
