// Startup to login window: builds the real window on the store of the
// working directory, waits until it is exposed, prints the time since main()
// began and exits. Run through bench/startup.sh, which also times the whole
// process from exec to exit.
#include "app/startup.h"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <iostream>

namespace {

class NoDialogs final : public tivoran::Dialogs {
 public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
  void show_info(QWidget*, const QString&, const QString&) override {}
  void show_warning(QWidget*, const QString&, const QString&) override {}
  void show_error(QWidget*, const QString&, const QString& text) override { std::cerr << text.toStdString() << "\n"; }
  QString open_file(QWidget*, const QString&, const QString&) override { return {}; }
  void show_text(QWidget*, const QString&, const QString&) override {}
  QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString choose_item(QWidget*, const QString&, const QString&, const QStringList&, int) override { return {}; }
  bool run_dialog(QDialog&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  QApplication app(argc, argv);
  NoDialogs dialogs;
  auto window = tivoran::open_application(tivoran::Store::por_defecto(), dialogs);
  if (!window) return 1;
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get(), 5000)) return 2;
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::cout << "login_window_shown_ms " << elapsed.count() << std::endl;
  return 0;
}
