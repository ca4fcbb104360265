/*
 * Shows one-line outcomes on a label, with a colour for each kind. set_status stores the kind's
 * name on the label, and restyle_status reads it back to paint the same text again with the
 * palette now in force. The remaining functions turn module answers into kinds or message texts.
 */
#include "screens/status_line.h"

#include "screens/theme.h"

#include <QLabel>

namespace tivoran {
namespace {

// restyle_status maps these names back to kinds, so they must stay distinct.
const char* kind_name(StatusKind kind) {
  switch (kind) {
    case StatusKind::Error: return "error";
    case StatusKind::Warning: return "warning";
    case StatusKind::Success: return "success";
    case StatusKind::Info: return "info";
    case StatusKind::None: break;
  }
  return "";
}

theme::ColorPair kind_color(StatusKind kind) {
  switch (kind) {
    case StatusKind::Error: return {QColor(0xD0, 0x00, 0x00), QColor(0xFF, 0x55, 0x55)};
    case StatusKind::Warning: return {QColor(0xE0, 0x7B, 0x00), QColor(0xFF, 0xA5, 0x00)};
    case StatusKind::Success: return {QColor(0x00, 0x80, 0x00), QColor(0x4C, 0xD1, 0x4C)};
    case StatusKind::Info: return {QColor(0x00, 0x55, 0xCC), QColor(0x5A, 0xA9, 0xFF)};
    case StatusKind::None: break;
  }
  return theme::text_color();
}

}  // namespace

void set_status(QLabel* label, const QString& text, StatusKind kind) {
  label->setText(text);
  label->setProperty("status_kind", QString::fromLatin1(kind_name(kind)));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::pick(kind_color(kind)))));
}

// A label without the property yields an empty name, matches nothing and is painted as None, in
// the normal text colour.
void restyle_status(QLabel* label) {
  const QString name = label->property("status_kind").toString();
  StatusKind kind = StatusKind::None;
  for (StatusKind k : {StatusKind::Error, StatusKind::Warning, StatusKind::Success, StatusKind::Info}) {
    if (name == QLatin1String(kind_name(k))) kind = k;
  }
  set_status(label, label->text(), kind);
}

void clear_status(QLabel* label) { set_status(label, QString(), StatusKind::None); }

QString failure_text(const QString& action, const QString& message) {
  return message.startsWith(QLatin1String("Error")) ? message : action + message;
}

StatusKind status_kind(TipoAviso tipo) {
  switch (tipo) {
    case TipoAviso::correcto: return StatusKind::Success;
    case TipoAviso::advertencia: return StatusKind::Warning;
    case TipoAviso::error: break;
  }
  return StatusKind::Error;
}

// The order matters: "Advertencia: Error de datos" is a Warning. Matching is case-sensitive, and a
// text with neither word, even an empty one, is Success.
StatusKind kind_of_answer(const std::string& answer) {
  if (answer.find("Advertencia") != std::string::npos) return StatusKind::Warning;
  if (answer.find("Error") != std::string::npos) return StatusKind::Error;
  return StatusKind::Success;
}

}  // namespace tivoran
