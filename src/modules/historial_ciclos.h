#pragma once
// HistorialCiclos: the students of past school cycles. A student's row in
// Estudiantes holds the cycle the student is in now (or last was); each
// cycle closed by the new-cycle step left a row in HistorialCiclos with the
// student's group, shift and final status of that cycle.
#include "core/store.h"
#include "modules/control_escolar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivoran {

// Where a student was in one cycle.
struct UbicacionEnCiclo {
  std::string grupo;
  std::string turno;
  std::string estatus;
};

// Keeps where a student was in a cycle (bind id, cycle, group, shift,
// status); a second write for the same student and cycle replaces the first.
inline constexpr const char* kGuardarHistorial =
    "INSERT INTO HistorialCiclos (id_estudiante, ciclo_escolar, grupo, turno, estatus) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (id_estudiante, ciclo_escolar) DO UPDATE SET grupo = excluded.grupo, turno = excluded.turno, "
    "estatus = excluded.estatus";

class HistorialCiclos {
 public:
  explicit HistorialCiclos(Store store = Store::por_defecto());

  // Every cycle that holds a student, the newest first.
  std::vector<std::string> obtener_ciclos() const;
  // The cycles the student has been in, the newest first; empty when no
  // student has that id.
  std::vector<std::string> obtener_ciclos_estudiante(std::int64_t id_estudiante) const;

  // The student's group, shift and status in the cycle: the student's row
  // when the student is in that cycle, else the history; none when the
  // student was not in it.
  static std::optional<UbicacionEnCiclo> ubicacion_en_ciclo(bd::Conexion& db, std::int64_t id_estudiante,
                                                            const std::string& ciclo);

  // The students of a cycle with the group, shift and status they had in it,
  // under the same filters and search as the student listing, in the order
  // they were registered, at most `limite`, and how many match in all.
  ListaEstudiantes buscar_estudiantes_de_ciclo(const std::string& ciclo, const std::string& grado,
                                               const std::string& grupo_letra, const std::string& turno,
                                               const std::string& busqueda, int limite = 30) const;

 private:
  Store store_;
};

}  // namespace tivoran
