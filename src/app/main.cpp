#include "app/startup.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tivoran::QtDialogs dialogs;
  auto window = tivoran::open_application(tivoran::Store::por_defecto(), dialogs);
  if (!window) return 1;
  window->show();
  return app.exec();
}
