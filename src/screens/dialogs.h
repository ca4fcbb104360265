#pragma once
// Modal message boxes go through this seam so that tests can answer them
// without blocking; the real implementation uses QMessageBox.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace tivoran {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  // The file-open dialog: the chosen path, or empty text when cancelled.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
  // A modal window of read-only, word-wrapped text (600 by 400 pixels).
  virtual void show_text(QWidget* parent, const QString& title, const QString& text) = 0;
  // The file-save dialog, starting at `suggested`: the chosen path, or empty text when cancelled.
  virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) = 0;
  // A choice among `items`, starting at `current`: the chosen item, or empty text when cancelled.
  virtual QString choose_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                              int current) = 0;
  // Runs a dialog of the program's own modally: whether it was accepted.
  virtual bool run_dialog(QDialog& dialog) = 0;
};

class QtDialogs final : public Dialogs {
 public:
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file(QWidget* parent, const QString& title, const QString& filter) override;
  void show_text(QWidget* parent, const QString& title, const QString& text) override;
  QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override;
  QString choose_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                      int current) override;
  bool run_dialog(QDialog& dialog) override;
};

}  // namespace tivoran
