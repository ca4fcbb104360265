#pragma once
// ExcelExport: writes the import template and group workbooks (XLSX) under
// "assets/reports" and "assets/templates" of the working directory. Every
// workbook is written whole or not at all (the previous file stays).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tivoran {

// The group and its head counts, as the per-subject list counts them.
struct InfoGrupoAcademico {
  std::string CICLO_ESCOLAR;
  std::string GRADO_NOMBRE;
  std::string GRUPO;
  std::string TURNO;
  std::int64_t EXISTENCIAS = 0;
  std::int64_t BAJAS = 0;
  std::int64_t ALTAS = 0;
};

// One subject's grades of a student; an absent member prints as an empty cell.
struct NotasAsignatura {
  std::optional<double> P1;
  std::optional<double> P2;
  std::optional<double> P3;
  std::optional<double> FINAL;
};

struct AlumnoListaAcademica {
  std::string GRUPO;
  std::string NOMBRE;
  std::string ESTATUS;
  std::map<std::int64_t, NotasAsignatura> NOTAS;  // by subject id
};

struct MetricasResumenGrupo {
  double PROMEDIO_GRUPO_GENERAL = 0.0;
  std::int64_t TOTAL_REPROBADOS = 0;
  std::int64_t TOTAL_APROBADOS = 0;
  double PORCENTAJE_APROBACION_GENERAL = 0.0;
};

struct MetricasAsignaturaGrupo {
  double PROMEDIO_GRUPO = 0.0;
  std::int64_t REPROBADOS = 0;
  std::int64_t APROBADOS = 0;
  std::int64_t TOTAL_CALIFICADOS = 0;
  double PORCENTAJE_APROBACION = 0.0;
};

struct AsignaturaEstructura {
  std::int64_t id_asignatura = 0;
  std::string asignatura;
  int es_asistencia = 0;
};

// The whole group across its subjects. The two records are optional so that
// a caller that could not build one is refused before any file is touched.
struct DatosListaAcademica {
  std::optional<InfoGrupoAcademico> INFO_GRUPO;
  std::vector<AlumnoListaAcademica> LISTA_ALUMNOS;
  std::optional<MetricasResumenGrupo> METRICAS_RESUMEN;
  std::vector<std::pair<std::string, MetricasAsignaturaGrupo>> METRICAS_ASIGNATURA;  // in order
  std::vector<AsignaturaEstructura> ESTRUCTURA_ASIGNATURAS;
};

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
