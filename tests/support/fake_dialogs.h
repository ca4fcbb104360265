#pragma once
// Answers message boxes without showing them, and remembers what was asked.
#include "screens/dialogs.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tivoran::testing {

class FakeDialogs final : public Dialogs {
 public:
  bool next_answer = false;
  QString next_file;                   // what the file-open dialog answers; empty = cancelled
  QString next_save_file;              // what the file-save dialog answers; empty = cancelled
  QStringList shown;                   // "kind|title|text", in order
  std::optional<QString> next_choice;  // what a choice answers; unset = the item offered first
  // Plays the user in a dialog of the program's own; unset = cancelled.
  std::function<bool(QDialog&)> on_dialog;

  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    shown << QStringLiteral("question|%1|%2").arg(title, text);
    return next_answer;
  }
  void show_info(QWidget*, const QString& title, const QString& text) override {
    shown << QStringLiteral("info|%1|%2").arg(title, text);
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    shown << QStringLiteral("warning|%1|%2").arg(title, text);
  }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    shown << QStringLiteral("error|%1|%2").arg(title, text);
  }
  void show_text(QWidget*, const QString& title, const QString& text) override {
    shown << QStringLiteral("text|%1|%2").arg(title, text);
  }
  QString open_file(QWidget*, const QString& title, const QString& filter) override {
    shown << QStringLiteral("open_file|%1|%2").arg(title, filter);
    return next_file;
  }
  QString save_file(QWidget*, const QString& title, const QString& suggested, const QString& filter) override {
    shown << QStringLiteral("save_file|%1|%2|%3").arg(title, suggested, filter);
    return next_save_file;
  }
  QString choose_item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                      int current) override {
    shown << QStringLiteral("choose|%1|%2|%3|%4").arg(title, label, items.join(QLatin1Char(';'))).arg(current);
    return next_choice ? *next_choice : items.value(current);
  }
  bool run_dialog(QDialog& dialog) override {
    shown << QStringLiteral("dialog|%1").arg(dialog.windowTitle());
    return on_dialog ? on_dialog(dialog) : false;
  }
};

}  // namespace tivoran::testing
