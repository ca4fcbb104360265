#pragma once
// The one-line outcome texts of the screens: red for errors, orange for
// warnings and empty results, green for success, blue for information.
#include <QString>

class QLabel;

namespace tivoran {

enum class StatusKind { None, Error, Warning, Success, Info };

// Shows the text in the colour of its kind (for the current appearance) and
// records the kind in the label's "status_kind" property.
void set_status(QLabel* label, const QString& text, StatusKind kind);
void clear_status(QLabel* label);
// Re-picks the colour of the text on the line after a light/dark switch.
void restyle_status(QLabel* label);

// A failure as the line shows it: a message that already says "Error..."
// as it is, any other after the action's own words ("Error al guardar: "),
// so that no line reads "Error: Error:".
QString failure_text(const QString& action, const QString& message);

}  // namespace tivoran
