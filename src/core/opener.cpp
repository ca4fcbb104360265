/*
 * Hands a document to the desktop, making its path absolute first because a file URL has no
 * working directory to resolve against.
 */
#include "core/opener.h"

#include "core/text.h"

#include <QDesktopServices>
#include <QUrl>

namespace tivoran {

AbridorArchivos abridor_de_escritorio() {
  return [](const std::filesystem::path& path) {
    const auto absolute = std::filesystem::absolute(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(absolute.string())));
  };
}

}  // namespace tivoran
