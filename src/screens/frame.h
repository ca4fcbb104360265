#pragma once
// A screen of the content area. The shell calls refresh() every time the
// screen is shown, so it always reflects the store.
#include <QWidget>

namespace tivoran {

class Frame : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void refresh() {}
};

}  // namespace tivoran
