#pragma once
// The program's colours. Colours come in pairs (light, dark); the side is
// picked from the desktop's palette at the moment the widget is styled.
#include <QColor>
#include <QString>

namespace tivoran::theme {

struct ColorPair {
  QColor light;
  QColor dark;
};

// X11 grey "grayN" (N from 0 to 100): gray90 is #E5E5E5, gray15 is #262626.
QColor x11_gray(int n);

// True when the desktop palette is dark (its window colour is dark).
bool dark_appearance();

QColor pick(const ColorPair& pair);
QString css(const QColor& color);

// Navigation buttons of the side bar.
inline const QColor kNavActive{0x3B, 0x8E, 0xD0};
ColorPair nav_inactive();  // gray75 / gray25
// Frames such as the side bar (the blue theme's frame colours).
ColorPair frame_background();  // gray86 / gray17
ColorPair text_color();        // gray10 / gray90

// A full style sheet for a push button with a background, a hover colour and
// rounded corners.
QString button_style(const QColor& background, const QColor& hover, const QColor& text);

}  // namespace tivoran::theme

namespace tivoran::theme {
// Application-wide look: the blue theme's buttons and the window colours,
// for the current light or dark appearance.
QString application_style();
}  // namespace tivoran::theme
