#include "documents/excel_export.h"

#include "core/atomic_file.h"
#include "core/paths.h"

namespace tivoran {

ExcelExport::ExcelExport() : carpeta_reportes_(tivoran::carpeta_reportes()) {
  try {
    crear_carpeta_privada(carpeta_reportes_);
  } catch (const ErrorEscritura&) {
    // Reported when a workbook is written there.
  }
}

}  // namespace tivoran
