#pragma once
// Types text into a widget key by key, as a keyboard would. QTest::keyClicks
// aborts on non-ASCII text, so each character is sent as its own key event.
#include <QString>
#include <QTest>

namespace tivoran::testing {

inline void type_text(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

}  // namespace tivoran::testing
