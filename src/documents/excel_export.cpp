#include "documents/excel_export.h"

#include "core/atomic_file.h"

namespace tivoran {

ExcelExport::ExcelExport() : carpeta_reportes_(std::filesystem::path("assets") / "reports") {
  try {
    crear_carpeta_privada(carpeta_reportes_);
  } catch (const ErrorEscritura&) {
    // Reported when a workbook is written there.
  }
}

}  // namespace tivoran
