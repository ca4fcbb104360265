/*
 * Supplies colours and style sheets for the current appearance. The palette is read afresh on each
 * pick, and the result is baked into the style sheet text, so a widget styled earlier keeps its
 * colours until it is styled again.
 */
#include "screens/theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <cmath>

namespace tivoran::theme {

QColor x11_gray(int n) {
  // X11 computes the level from 2.55 * N in floating point, which is why
  // gray90 is 229 and gray25 is 64.
  const int level = static_cast<int>(std::lround(n * 2.55));
  return QColor(level, level, level);
}

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool dark_appearance() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

QColor pick(const ColorPair& pair) { return dark_appearance() ? pair.dark : pair.light; }

QString css(const QColor& color) { return color.name(QColor::HexRgb); }

ColorPair nav_inactive() { return {x11_gray(75), x11_gray(25)}; }
ColorPair frame_background() { return {x11_gray(86), x11_gray(17)}; }
ColorPair text_color() { return {x11_gray(10), x11_gray(90)}; }

QString button_style(const QColor& background, const QColor& hover, const QColor& text) {
  // Keeps the hover text readable: a hover grey of 0x66 has lightness 102, below 128, and gets
  // white text.
  const QColor hover_text = hover.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px;"
             " padding: 6px 8px; }"
             "QPushButton:hover { background-color: %3; color: %4; }")
      .arg(css(background), css(text), css(hover), css(hover_text));
}

}  // namespace tivoran::theme

namespace tivoran::theme {

// Returns text only; the caller has to apply it, and ask again after an appearance switch.
QString application_style() {
  const bool dark = dark_appearance();
  const QColor button = dark ? QColor(0x1F, 0x6A, 0xA5) : kNavActive;
  const QColor hover = dark ? QColor(0x14, 0x48, 0x70) : QColor(0x36, 0x71, 0x9F);
  return QStringLiteral(
             "QPushButton { background-color: %1; color: #FFFFFF; border: none; border-radius: 6px;"
             " padding: 6px 12px; }"
             "QPushButton:hover { background-color: %2; }"
             "QPushButton:disabled { background-color: %3; }")
      .arg(css(button), css(hover), css(pick(nav_inactive())));
}

}  // namespace tivoran::theme
