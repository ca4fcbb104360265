#pragma once
// Stands in for a screen that this version does not have yet.
#include "screens/frame.h"

namespace tivoran {

class PlaceholderFrame : public Frame {
  Q_OBJECT
 public:
  PlaceholderFrame(const QString& screen_name, QWidget* parent = nullptr);
};

}  // namespace tivoran
