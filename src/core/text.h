#pragma once
// The one place where UTF-8 std::string (logic) and QString (Qt) meet.
#include <QString>
#include <string>

namespace tivoran {

QString to_qstring(const std::string& utf8);
std::string to_utf8(const QString& text);

}  // namespace tivoran
