#include "screens/labels.h"

#include <QApplication>
#include <QLabel>

namespace tivoran {

QFont pixel_font(int pixel_size, bool bold, bool italic) {
  QFont font = QApplication::font();
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

QLabel* heading(const QString& text, int pixel_size, QWidget* parent, bool italic) {
  auto* label = new QLabel(text, parent);
  label->setFont(pixel_font(pixel_size, !italic, italic));
  return label;
}

}  // namespace tivoran
