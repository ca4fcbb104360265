#include "app/guarded_application.h"
#include "app/startup.h"
#include "core/memoria.h"

int main(int argc, char** argv) {
  tivoran::conservar_memoria_liberada();
  tivoran::GuardedApplication app(argc, argv);
  tivoran::install_spanish_qt_translations();
  tivoran::QtDialogs dialogs;
  auto window = tivoran::open_application(tivoran::Store::por_defecto(), dialogs);
  if (!window) return 1;
  window->show();
  return app.exec();
}
