#pragma once
// Fonts given in pixels, as the screens describe them, the headings made
// from them, and the drop-down lists the screens share.
#include <QFont>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QWidget;

namespace tivoran {

QFont pixel_font(int pixel_size, bool bold, bool italic = false);

// A label in the application font at `pixel_size` pixels, bold unless italic.
QLabel* heading(const QString& text, int pixel_size, QWidget* parent, bool italic = false);

// A drop-down list named `name`; an editable one completes what is typed
// but never adds it to the list.
QComboBox* drop_down(const QStringList& items, const QString& name, QWidget* parent, bool editable = true);

}  // namespace tivoran
