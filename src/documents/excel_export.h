#pragma once
// ExcelExport: writes the import template and group workbooks (XLSX) under
// "assets/reports" and "assets/templates" of the working directory. Every
// workbook is written whole or not at all (the previous file stays).
#include "core/registros_documentos.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tivoran {

// A workbook that could not be written; the message is Spanish.
class ErrorLibro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExcelExport {
 public:
  // Creates "assets/reports" under the working directory when missing; a
  // folder that cannot be created is reported when a workbook is written.
  ExcelExport();

  const std::filesystem::path& carpeta_reportes() const { return carpeta_reportes_; }

  // Writes "assets/templates/Plantilla_Importacion_Estudiantes.xlsx" and
  // answers its path. Raises ErrorLibro or ErrorEscritura.
  std::filesystem::path generar_plantilla_estudiantes() const;

  // Writes "Lista_Academica_{GRUPO}_{TURNO}_{CICLO}.xlsx" in the reports
  // folder and answers its path. Raises ErrorLibro (also for a missing
  // record, before any file is touched) or ErrorEscritura.
  std::filesystem::path exportar_lista_grupo(const DatosListaAcademica& reporte_data) const;

 private:
  std::filesystem::path carpeta_reportes_;
};

}  // namespace tivoran
