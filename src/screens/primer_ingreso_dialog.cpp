/*
 * Shows the data folder, user name and password it is handed, and lets the password be copied
 * before the user goes on. The constructor builds every widget and keeps only the password field
 * and the line under the form, which copy_password() reads and writes.
 */
#include "screens/primer_ingreso_dialog.h"

#include "screens/labels.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tivoran {

PrimerIngresoDialog::PrimerIngresoDialog(const QString& carpeta, const QString& usuario, const QString& password,
                                         QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("first_start_dialog"));
  setWindowTitle(QStringLiteral("Escuela nueva preparada"));
  auto* box = new QVBoxLayout(this);
  box->addWidget(heading(QStringLiteral("Escuela nueva preparada"), 16, this));
  auto* text =
      new QLabel(QStringLiteral("Se preparó una escuela nueva en la carpeta de datos:\n%1\n\n"
                                "Entre con este usuario y esta contraseña. La contraseña se muestra solo esta vez: "
                                "anótela o cópiela en un lugar seguro, y cámbiela después de entrar.")
                     .arg(carpeta),
                 this);
  text->setObjectName(QStringLiteral("first_start_text"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(text);

  auto* form = new QFormLayout;
  auto* user = new QLineEdit(usuario, this);
  user->setObjectName(QStringLiteral("first_admin_user"));
  // Read-only rather than disabled, so the text can still be selected and copied by hand.
  user->setReadOnly(true);
  form->addRow(QStringLiteral("Usuario:"), user);
  password_ = new QLineEdit(password, this);
  password_->setObjectName(QStringLiteral("first_admin_password"));
  password_->setReadOnly(true);
  password_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Measured after the fixed-pitch font is set, since the metrics follow the font. A password 160
  // pixels wide gets a field of at least 184, so it shows whole.
  password_->setMinimumWidth(password_->fontMetrics().horizontalAdvance(password) + 24);
  form->addRow(QStringLiteral("Contraseña:"), password_);
  box->addLayout(form);

  copied_ = new QLabel(this);
  copied_->setObjectName(QStringLiteral("first_start_copied"));
  box->addWidget(copied_);

  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton(QStringLiteral("Copiar contraseña"), this);
  copy->setObjectName(QStringLiteral("copy_password_button"));
  // A dialog's push buttons are auto-default, which makes the focused one answer Enter; switching
  // it off here leaves Enter to "Continuar".
  copy->setAutoDefault(false);
  auto* next = new QPushButton(QStringLiteral("Continuar"), this);
  next->setObjectName(QStringLiteral("first_start_continue"));
  next->setDefault(true);
  buttons->addWidget(copy);
  buttons->addStretch(1);
  buttons->addWidget(next);
  box->addLayout(buttons);
  connect(copy, &QPushButton::clicked, this, &PrimerIngresoDialog::copy_password);
  // Since reject() does nothing, this connection is what lets the user close the window.
  connect(next, &QPushButton::clicked, this, &QDialog::accept);
  setMinimumWidth(460);
}

void PrimerIngresoDialog::copy_password() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(password_->text());
    // Written only once the text has been handed to the clipboard; until then the line stays
    // blank.
    copied_->setText(QStringLiteral("Contraseña copiada al portapapeles."));
  }
}

}  // namespace tivoran
