#pragma once
// Evaluacion: the grade book. Stores grades per student, subject, period and
// school cycle, and answers which subjects a grade has, which enrolled
// students a group has and which grades a student holds in a cycle.
#include "core/store.h"
#include "modules/control_escolar.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran {

// A subject of a grade, in curriculum order.
struct AsignaturaDeGrado {
  std::int64_t id_asignatura = 0;
  std::string asignatura;                      // the subject's name
  std::optional<std::string> campo_formativo;  // absent: no formative field
  int es_asistencia = 0;
};

// What a desk's grid held in a cell when it was loaded, sent back with it.
struct CeldaLeida {
  std::optional<double> valor;  // the stored value then; absent: the cell was empty
  bool sin_cambios = false;     // the desk sends back what it read, untouched
};

// One grade to store; an absent value is skipped.
struct CalificacionEntrada {
  CalificacionEntrada() = default;
  CalificacionEntrada(std::int64_t estudiante, std::int64_t asignatura, int periodo_, std::optional<double> valor,
                      std::optional<CeldaLeida> leida_ = std::nullopt)
      : id_estudiante(estudiante), id_asignatura(asignatura), periodo(periodo_), calificacion(valor), leida(leida_) {}

  std::int64_t id_estudiante = 0;
  std::int64_t id_asignatura = 0;
  int periodo = 0;
  std::optional<double> calificacion;
  // Set by a grid: the save then checks that no other desk changed the cell
  // since it was read. Unset: stored as it comes.
  std::optional<CeldaLeida> leida;
};

// A cell that this desk changed and another desk changed too, after this
// one read it. It is not stored: the user sees both values and chooses.
struct ConflictoCalificacion {
  std::int64_t id_estudiante = 0;
  std::int64_t id_asignatura = 0;
  int periodo = 0;
  std::optional<double> leida;     // what this desk read
  double tecleada = 0;             // what this desk sends
  std::optional<double> guardada;  // what the other desk left stored
};

struct GuardadoCalificaciones {
  std::string respuesta;  // the message text (see cargar_calificaciones)
  std::vector<ConflictoCalificacion> conflictos;
  // Cells sent back untouched that another desk changed meanwhile: its
  // value stays, since nobody here typed over it.
  std::size_t dejadas_al_otro = 0;
};

// Subject id -> period -> stored value (absent when the stored value is null).
using CalificacionesExistentes = std::map<std::int64_t, std::map<int, std::optional<double>>>;

inline constexpr double kCalificacionMinima = 5.0;
inline constexpr double kCalificacionMaxima = 10.0;

// A cell of the capture grid: what is typed in it now, the text it was
// loaded with, and the stored value behind that text.
struct CeldaCalificacion {
  std::int64_t id_estudiante = 0;
  std::int64_t id_asignatura = 0;
  std::string texto;
  std::string texto_cargado;
  std::optional<double> almacenado;
};

enum class LecturaCelda { Vacia, Valida, ErrorFormato, ErrorRango };

// What a save would do with a grid: the grades to store and the positions
// (in the given order) of the cells refused for format or range.
struct LecturaCalificaciones {
  std::vector<CalificacionEntrada> validas;
  std::vector<std::size_t> rechazadas;
};

class Evaluacion {
 public:
  explicit Evaluacion(Store store = Store::por_defecto());

  bd::Conexion _get_db_connection() const;

  // By formative field id (subjects without a field first), then by name in
  // byte order. An unknown grade name gives an empty list.
  std::vector<AsignaturaDeGrado> obtener_asignaturas_por_grado(const std::string& nombre_grado) const;
  static std::vector<AsignaturaDeGrado> obtener_asignaturas_por_grado(bd::Conexion& db,
                                                                      const std::string& nombre_grado);
  // "Inscrito" students of the group in the current cycle, by name.
  std::vector<Estudiante> obtener_estudiantes_por_grupo(const std::string& grupo) const;
  // Insert-or-replace under the current cycle; values outside 5.0-10.0 and
  // absent values are skipped. The grades and their "EVALUACION_CARGA" entry
  // are stored together or not at all. Answers the message text.
  std::string cargar_calificaciones(const std::vector<CalificacionEntrada>& calificaciones_data,
                                    std::optional<std::int64_t> id_usuario_registro = std::nullopt) const;
  // The same, telling apart the cells that another desk changed since they
  // were read (those with `leida`): saves of the same grades from several
  // desks take turns, and a value another desk stored is never overwritten
  // without the user's say.
  GuardadoCalificaciones guardar_calificaciones(const std::vector<CalificacionEntrada>& calificaciones_data,
                                                std::optional<std::int64_t> id_usuario_registro = std::nullopt) const;
  CalificacionesExistentes obtener_calificaciones_existentes(std::int64_t id_estudiante,
                                                             const std::string& ciclo_escolar) const;
  // The grades of many students (a group's grid), in the order of `ids`,
  // read through one connection as of one moment.
  std::vector<CalificacionesExistentes> obtener_calificaciones_de(const std::vector<std::int64_t>& ids,
                                                                  const std::string& ciclo_escolar) const;
  static std::vector<CalificacionesExistentes> obtener_calificaciones_de(bd::Conexion& db,
                                                                         const std::vector<std::int64_t>& ids,
                                                                         const std::string& ciclo_escolar);
  // The same reads on a connection the caller holds.
  static CalificacionesExistentes obtener_calificaciones_existentes(bd::Conexion& db, std::int64_t id_estudiante,
                                                                    const std::string& ciclo_escolar);

  // One cell's text, blanks around it ignored: empty, a grade on the scale
  // (in *valor), or a format or range error. Point as decimal separator.
  static LecturaCelda leer_celda(std::string_view texto, double* valor = nullptr);
  // Reads every cell for the given period. An untouched cell carries its
  // stored value rather than its rounded display, so saving a grid nobody
  // edited never alters a grade; an empty cell is neither sent nor counted.
  static LecturaCalificaciones leer_calificaciones(const std::vector<CeldaCalificacion>& celdas, int periodo);

  const ControlEscolar& control_escolar() const { return control_escolar_; }

 private:
  Store store_;
  ControlEscolar control_escolar_;  // its own registry, for the current cycle
};

}  // namespace tivoran
