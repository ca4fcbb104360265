#pragma once
// Fonts given in pixels, as the screens describe them, and the headings made
// from them.
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tivoran {

QFont pixel_font(int pixel_size, bool bold, bool italic = false);

// A label in the application font at `pixel_size` pixels, bold unless italic.
QLabel* heading(const QString& text, int pixel_size, QWidget* parent, bool italic = false);

}  // namespace tivoran
