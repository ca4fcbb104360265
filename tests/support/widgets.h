#pragma once
// Reaching a screen's widgets by object name, and the kind of message a
// status line shows, as the screen tests read them.
#include <QLabel>
#include <QString>
#include <QWidget>

namespace tivoran::testing {

template <typename T>
T* find(QWidget* root, const QString& name) {
  auto* widget = root->findChild<T*>(name);
  if (!widget) qFatal("missing widget %s", qPrintable(name));
  return widget;
}

inline QString kind(QLabel* label) { return label->property("status_kind").toString(); }

}  // namespace tivoran::testing
