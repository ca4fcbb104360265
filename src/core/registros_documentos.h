#pragma once
// The records the documents print: a report card or credential, a subject's
// group list, a group's workbook. The modules fill them and the document
// writers read them, so they live below both, with no behaviour of their own.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tivoran {

// A map that keeps the order in which keys first arrived; assigning an
// existing key changes its value and keeps its place. The documents print in
// this order, and the maps are small (a grade's subjects, four fields).
template <typename K, typename V>
class MapaOrdenado {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  V& operator[](const K& key) {
    if (auto it = find_it(key); it != items_.end()) return it->second;
    return items_.emplace_back(key, V{}).second;
  }
  const V* find(const K& key) const {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return e.first == key; });
    return it == items_.end() ? nullptr : &it->second;
  }
  const V& at(const K& key) const {
    if (const V* v = find(key)) return *v;
    throw std::out_of_range("clave inexistente");
  }
  bool contains(const K& key) const { return find(key) != nullptr; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  typename std::vector<value_type>::iterator find_it(const K& key) {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return e.first == key; });
  }
  std::vector<value_type> items_;
};

// Personal and school data of the student. Members named as the documents
// read them; "Ciclo Escolar" and "Ruta QR" with an underscore for the space.
struct InfoGeneral {
  std::string Nombre;
  std::string CURP;
  std::string Grado;  // "1er Grado", from the group's first character
  std::string Grupo;
  std::optional<std::string> Ciclo_Escolar;  // absent when no cycle is configured
  std::string Turno;
  std::string Escuela;  // "N/D" when the parameter has no row
  std::string CCT;
  std::string Folio;
  std::optional<std::string> Ruta_QR;
  std::optional<std::string> RUTA_FOTO;
};

// One subject's grades of the current cycle; absent where nothing is stored.
struct CalificacionAsignatura {
  std::optional<std::string> campo;  // absent: the subject has no formative field
  std::optional<double> P1;
  std::optional<double> P2;
  std::optional<double> P3;
  std::optional<double> FINAL;  // mean of the stored periods, one decimal
};

// Attendance per period. Absent means nothing is stored, which the report
// card prints as the whole number 0 (a stored figure prints with decimals).
struct Asistencias {
  std::optional<double> P1;
  std::optional<double> P2;
  std::optional<double> P3;
};

using CalificacionesBoleta = MapaOrdenado<std::string, CalificacionAsignatura>;
// Keyed by field name; subjects without a field share the absent key.
using PromediosCampos = MapaOrdenado<std::optional<std::string>, double>;

// Everything a report card or a credential prints for one student.
struct DatosBoleta {
  InfoGeneral INFO_GENERAL;
  // Subject name -> grades, in curriculum order; absent when the student has
  // no grade at all in the current cycle.
  std::optional<CalificacionesBoleta> CALIFICACIONES;
  PromediosCampos PROMEDIOS_CAMPOS;
  Asistencias ASISTENCIAS;
  double PROMEDIO_FINAL_GRADO = 0.0;
};

// One subject's grades of a whole group, with the group's figures.
struct InfoListaAsignatura {
  std::string GRADO_NOMBRE;
  std::string GRUPO;
  std::string TURNO;
  std::string CICLO_ESCOLAR;
  std::string ASIGNATURA;
};
struct AlumnoListaAsignatura {
  std::int64_t ID = 0;
  std::string NOMBRE;
  std::string ESTATUS;
  std::optional<double> P1;
  std::optional<double> P2;
  std::optional<double> P3;
  std::optional<double> FINAL;  // mean of the stored periods, one decimal
};
struct MetricasListaAsignatura {
  std::int64_t EXISTENCIAS = 0;
  std::int64_t BAJAS = 0;
  std::int64_t ALTAS = 0;
  double PROMEDIO_GRUPO = 0.0;
  std::int64_t APROBADOS = 0;
  std::int64_t REPROBADOS = 0;
  double PORCENTAJE_APROBACION = 0.0;
};
struct DatosListaAsignatura {
  InfoListaAsignatura INFO_GRUPO;
  std::vector<AlumnoListaAsignatura> LISTA_ALUMNOS;
  MetricasListaAsignatura METRICAS_GRUPO;
};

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

}  // namespace tivoran
