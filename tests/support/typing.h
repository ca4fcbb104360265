#pragma once
// Types text into a widget key by key, as a keyboard would. QTest::keyClicks
// aborts on non-ASCII text, so each character is sent as its own key event.
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace tivoran::testing {

inline void type_text(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// Keys as the keyboard sends them: through the window to whichever widget
// has the focus when each press and each release arrives. A key that moves
// the focus (Enter that opens or closes something, the first key that opens
// a cell) sends what follows, its own release too, to the new place.
inline void press_keys(QWidget* window, const QString& text) {
  for (const QChar ch : text) {
    const Qt::Key key = ch.unicode() < 128 ? QTest::asciiToKey(static_cast<char>(ch.unicode())) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, window->windowHandle(), key, QString(ch), Qt::NoModifier);
  }
}

inline void press_key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(window->windowHandle(), key, modifiers);
}

}  // namespace tivoran::testing
