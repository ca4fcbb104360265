#pragma once
// Estadistica: the academic indicators of the current cycle (enrolment,
// drop-outs, general average, averages per subject and group), each narrowed
// by grade and shift. Keeps nothing between calls.
#include "core/store.h"

#include "modules/reglas_escolares.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tivoran {

// The conditions on Estudiantes that select the students of an indicator,
// joined with AND and written with bare column names, and the values of
// their markers in order.
struct ClausulaFiltro {
  std::string condiciones;
  std::vector<std::string> valores;
};

struct RegistroBajas {
  std::int64_t total_bajas = 0;
  std::int64_t matricula_activa = 0;
  double porcentaje_bajas = 0.0;  // two decimals
};

// One subject of one group in one period.
struct PromedioAsignatura {
  std::string asignatura;
  double promedio = 0.0;  // two decimals
  std::int64_t total_calificados = 0;
  double porcentaje_aprobacion = 0.0;  // one decimal
};

// Group code -> its subjects by name; both in character-code order.
using ReportePorGrupo = std::map<std::string, std::vector<PromedioAsignatura>>;

// Everything the dashboard shows at once: the three figures of the cycle and
// the per-subject report of one period, all under the same filters.
struct IndicadoresTablero {
  std::int64_t matricula_activa = 0;
  RegistroBajas bajas;
  double aprovechamiento_general = 0.0;
  ReportePorGrupo promedios;
};

class Estadistica {
 public:
  explicit Estadistica(Store store = Store::por_defecto());

  bd::Conexion _get_db_connection() const;

  // No value for a key without a row or with a null value; an empty value is
  // answered as empty text (callers treat it as not set).
  std::optional<std::string> _obtener_parametro(const std::string& clave) const;
  std::optional<std::string> obtener_ciclo_escolar_actual() const;

  // In every filter "TODOS" and empty text restrict nothing.
  ClausulaFiltro _build_filter_clause(const std::string& ciclo, const std::string& grado = "",
                                      const std::string& turno = "", bool include_status = true) const;
  std::vector<std::int64_t> _get_filtered_student_ids(const std::string& grado = "", const std::string& turno = "",
                                                      bool include_status = true) const;

  std::int64_t calcular_matricula_total(const std::string& grado = "", const std::string& turno = "") const;
  RegistroBajas calcular_porcentaje_bajas(const std::string& grado = "", const std::string& turno = "") const;
  double calcular_aprovechamiento_general(const std::string& grado = "", const std::string& turno = "") const;
  // The period as the screen holds it ("1", "2", "3"); it is compared with
  // the stored integer by the column's affinity.
  ReportePorGrupo promedio_por_asignatura_y_grupo(const std::string& periodo, const std::string& grado = "",
                                                  const std::string& turno = "") const;
  ReportePorGrupo promedio_por_asignatura_y_grupo(int periodo, const std::string& grado = "",
                                                  const std::string& turno = "") const;
  // The four indicators in one call, equal to the separate operations: one
  // read of the filter's students and one pass over the cycle's grades that
  // serves both averages, split in two ranges of students read side by side
  // on their own connections and added up in the order one reading gives.
  IndicadoresTablero calcular_indicadores_tablero(const std::string& periodo, const std::string& grado = "",
                                                  const std::string& turno = "") const;

 private:
  // The current cycle, or no value when it is missing or empty.
  std::optional<std::string> ciclo_definido(bd::Conexion& db) const;

  Store store_;
};

}  // namespace tivoran
