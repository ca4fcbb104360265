#include "documents/excel_export.h"

#include <system_error>

namespace tivoran {

ExcelExport::ExcelExport() : carpeta_reportes_(std::filesystem::path("assets") / "reports") {
  std::error_code ec;
  std::filesystem::create_directories(carpeta_reportes_, ec);
}

}  // namespace tivoran
