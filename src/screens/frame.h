#pragma once
// A screen of the content area. The shell calls refresh() every time the
// screen is shown, so it always reflects the store.
#include "screens/theme.h"

#include <QEvent>
#include <QWidget>

namespace tivoran {

class Frame : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void refresh() {}
  // Asked before the screen is left or reloaded by the shell (another screen,
  // logout, exit); false keeps the user where they are.
  virtual bool may_leave() { return true; }
  // Whether the screen holds typed work that leaving it would lose; asks nothing.
  virtual bool holds_unsaved_work() { return false; }
  // Drops that work once the user has agreed to lose it, so that the window
  // closing next does not ask about it again.
  virtual void discard_unsaved_work() {}

 protected:
  // Re-picks the screen's colour pairs; called when the desktop switches
  // between light and dark.
  virtual void apply_theme() {}

  bool event(QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
      // Restyling sends palette events of its own: only a real switch counts.
      const bool dark = theme::dark_appearance();
      if (dark != dark_) {
        dark_ = dark;
        apply_theme();
      }
    }
    return QWidget::event(event);
  }

 private:
  bool dark_ = theme::dark_appearance();
};

}  // namespace tivoran
