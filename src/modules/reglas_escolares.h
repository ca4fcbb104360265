#pragma once
// The school's rules that several modules apply, each written once: which
// statuses count as enrolled, the pass mark, and how a subject's final
// grade comes from its periods.
#include "core/numbers.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tivoran {

// "Inscrito" and "Preinscrito": the students a cycle's lists, figures and
// promotion count.
inline constexpr std::array<std::string_view, 2> kEstatusActivos = {"Inscrito", "Preinscrito"};
inline constexpr const char* kSqlEstatusActivos = "('Inscrito', 'Preinscrito')";
inline bool es_estatus_activo(std::string_view estatus) {
  return estatus == kEstatusActivos[0] || estatus == kEstatusActivos[1];
}

// A final grade at or above it passes.
inline constexpr double kMinimoAprobatorio = 6.0;
inline bool es_aprobatoria(double calificacion) { return calificacion >= kMinimoAprobatorio; }

// The average of the periods that hold a grade (unrounded); none when no
// period does. The final grade printed is this average to one decimal.
inline std::optional<double> promedio_de_periodos(const std::optional<double>& p1, const std::optional<double>& p2,
                                                  const std::optional<double>& p3) {
  double suma = 0.0;
  int cuenta = 0;
  for (const auto* p : {&p1, &p2, &p3}) {
    if (*p) {
      suma += **p;
      ++cuenta;
    }
  }
  if (cuenta == 0) return std::nullopt;
  return suma / cuenta;
}
inline double calificacion_final(double promedio) { return redondear(promedio, 1); }

// A group's figures over its active students' final grades: the average to
// two decimals and the share that passed to one.
struct CifrasAprobacion {
  double suma = 0.0;
  std::int64_t calificados = 0;
  std::int64_t aprobados = 0;

  void contar(double final) {
    suma += final;
    ++calificados;
    if (es_aprobatoria(final)) ++aprobados;
  }
  std::int64_t reprobados() const { return calificados - aprobados; }
  double promedio() const { return calificados ? redondear(suma / static_cast<double>(calificados), 2) : 0.0; }
  double porcentaje() const {
    return calificados ? redondear(static_cast<double>(aprobados) * 100.0 / static_cast<double>(calificados), 1) : 0.0;
  }
};

}  // namespace tivoran
