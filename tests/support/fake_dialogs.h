#pragma once
// Answers message boxes without showing them, and remembers what was asked.
#include "screens/dialogs.h"

#include <QString>
#include <QStringList>

namespace tivoran::testing {

class FakeDialogs final : public Dialogs {
 public:
  bool next_answer = false;
  QString next_file;       // what the file-open dialog answers; empty = cancelled
  QString next_save_file;  // what the file-save dialog answers; empty = cancelled
  QStringList shown;  // "kind|title|text", in order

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
};

}  // namespace tivoran::testing
