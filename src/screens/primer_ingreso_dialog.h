#pragma once
// The first start of an installed program prepares a new school and shows
// its administrator's password here, once: in a window, since nobody reads
// the console of a program started from the menu.
#include <QDialog>

class QLabel;
class QLineEdit;

namespace tivoran {

class PrimerIngresoDialog : public QDialog {
  Q_OBJECT

 public:
  PrimerIngresoDialog(const QString& carpeta, const QString& usuario, const QString& password,
                      QWidget* parent = nullptr);

  // Escape and the window's close button do nothing: the password is shown
  // only here, so the window closes only through "Continuar".
  void reject() override {}

  void copy_password();

 private:
  QLineEdit* password_ = nullptr;
  QLabel* copied_ = nullptr;
};

}  // namespace tivoran
