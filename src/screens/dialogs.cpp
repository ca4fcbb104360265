/*
 * Answers each request with a stock Qt message box, file picker or input dialog, run modally.
 * Control comes back after the window has closed, so a caller can act on the result in its next
 * statement.
 */
#include "screens/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace tivoran {

// The buttons carry Spanish labels and no standard button code, so the answer is found by
// comparing the clicked button with yes. Whatever else ends the box, Escape included, counts as
// no.
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.exec();
  return box.clickedButton() == yes;
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

// The window lives on the stack and owns its layout and text area, so both are destroyed with it
// when exec() has returned.
void QtDialogs::show_text(QWidget* parent, const QString& title, const QString& text) {
  QDialog window(parent);
  window.setWindowTitle(title);
  window.resize(600, 400);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* area = new QPlainTextEdit(text, &window);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(area);
  window.exec();
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

QString QtDialogs::choose_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                               int current) {
  // ok, not the returned text, tells a choice from a cancel. The false passed before it makes the
  // list pick-only, so the result is one of items.
  bool ok = false;
  const QString chosen = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
  return ok ? chosen : QString();
}

bool QtDialogs::run_dialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

}  // namespace tivoran
