#pragma once
// The application object with a last line of defence: an exception that a
// screen handler failed to catch is reported in a message box and on the
// console instead of ending the program with the office's work in it. Every
// handler still catches its own errors and says them in its own words; this
// is only for what slipped through.
#include "core/errors.h"

#include <QApplication>
#include <QMessageBox>

#include <iostream>

namespace tivoran {

class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      report(QString::fromStdString(texto_error(e)));
    } catch (...) {
      report(QStringLiteral("error desconocido"));
    }
    return false;
  }

 private:
  static void report(const QString& detail) {
    std::cout << "Error inesperado: " << detail.toStdString() << std::endl;
    QMessageBox::critical(nullptr, QStringLiteral("Error inesperado"),
                          QStringLiteral("La operación no se completó.\n\n%1").arg(detail));
  }
};

}  // namespace tivoran
