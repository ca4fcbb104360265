#pragma once
// Reaching a screen's widgets by object name, and the kind of message a
// status line shows, as the screen tests read them.
#include <QLabel>
#include <QString>
#include <QTest>
#include <QWidget>

#include <type_traits>

namespace tivoran::testing {

// A widget that is not there fails the running test with its name. The
// test goes on against a stand-in widget of the same type, whose checks
// then fail too, instead of the whole program crashing on a null pointer
// (this Qt Test ends the process on an exception).
template <typename T>
T* find(QObject* root, const QString& name) {
  if (auto* widget = root->findChild<T*>(name)) return widget;
  const QString what =
      QStringLiteral("missing widget %1 (%2)").arg(name, QString::fromLatin1(T::staticMetaObject.className()));
  QTest::qFail(qPrintable(what), __FILE__, __LINE__);
  if constexpr (std::is_default_constructible_v<T>) {
    static T* const stand_in = new T;
    return stand_in;
  } else {
    qFatal("%s", qPrintable(what));
  }
}

inline QString kind(QLabel* label) { return label->property("status_kind").toString(); }

}  // namespace tivoran::testing
