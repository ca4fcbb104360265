#pragma once
// The one-line outcome texts of the screens: red for errors, orange for
// warnings and empty results, green for success, blue for information.
#include "core/aviso.h"

#include <QString>

#include <string>

class QLabel;

namespace tivoran {

enum class StatusKind { None, Error, Warning, Success, Info };

// Shows the text in the colour of its kind (for the current appearance) and
// records the kind in the label's "status_kind" property.
void set_status(QLabel* label, const QString& text, StatusKind kind);
void clear_status(QLabel* label);
// Re-picks the colour of the text on the line after a light/dark switch.
void restyle_status(QLabel* label);

// The kind an operation answered, as the line colours it.
StatusKind status_kind(TipoAviso tipo);
// The kind of an answer that is only text (the registry's, the reports',
// the grades'): "Advertencia" marks a refusal, "Error" a failure. The one
// place where a screen reads a kind out of a message.
StatusKind kind_of_answer(const std::string& answer);

// A failure as the line shows it: a message that already says "Error..."
// as it is, any other after the action's own words ("Error al guardar: "),
// so that no line reads "Error: Error:".
QString failure_text(const QString& action, const QString& message);

}  // namespace tivoran
