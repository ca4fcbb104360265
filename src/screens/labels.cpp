/*
 * Derives pixel-sized fonts from the application's own font and builds labels and drop-down lists
 * that belong to the parent they are given.
 */
#include "screens/labels.h"

#include <QApplication>
#include <QComboBox>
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

QComboBox* drop_down(const QStringList& items, const QString& name, QWidget* parent, bool editable) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(editable);
  // An editable combo box adds typed text to its list on Enter by default; this keeps the list to
  // `items`.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->addItems(items);
  return combo;
}

}  // namespace tivoran
