/*
 * Fills a screen with its name and a notice, and overrides none of Frame's hooks, so leaving it
 * asks nothing.
 */
#include "screens/placeholder_frame.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tivoran {

PlaceholderFrame::PlaceholderFrame(const QString& screen_name, QWidget* parent) : Frame(parent) {
  setObjectName(QStringLiteral("placeholder_frame"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(screen_name, this);
  title->setObjectName(QStringLiteral("placeholder_title"));
  QFont font = title->font();
  font.setPixelSize(24);
  font.setBold(true);
  title->setFont(font);
  title->setAlignment(Qt::AlignCenter);
  auto* note = new QLabel(QStringLiteral("Esta pantalla estará disponible próximamente."), this);
  note->setAlignment(Qt::AlignCenter);
  // With an equal stretch above and below, the two labels stay together at mid-height however tall
  // the screen is.
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(note);
  layout->addStretch();
}

}  // namespace tivoran
