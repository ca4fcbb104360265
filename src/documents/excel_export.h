#pragma once
// ExcelExport: writes the import template and group workbooks (XLSX) under
// "assets/reports" and "assets/templates" of the working directory.
#include <filesystem>

namespace tivoran {

class ExcelExport {
 public:
  // Creates "assets/reports" under the working directory when missing; a
  // folder that cannot be created is reported when a workbook is written.
  ExcelExport();

  const std::filesystem::path& carpeta_reportes() const { return carpeta_reportes_; }

 private:
  std::filesystem::path carpeta_reportes_;
};

}  // namespace tivoran
