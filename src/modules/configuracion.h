#pragma once
// The institutional form as the office fills it: its eight fields, their
// labels, and the checks a save must pass before anything is stored.
#include "modules/control_escolar.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tivoran {

struct CampoConfiguracion {
  const char* clave;
  const char* etiqueta;  // as the form shows it, colon included
  bool es_fecha;
};

inline constexpr std::array<CampoConfiguracion, 8> kCamposConfiguracion{{
    {"NOMBRE_INSTITUCION", "Nombre de la Escuela:", false},
    {"CCT_INSTITUCION", "CCT:", false},
    {"DIRECTOR_NOMBRE", "Nombre del Director(a):", false},
    {"CICLO_ESCOLAR", "Ciclo Escolar Actual:", false},
    {"FECHA_INICIO_PREINSCRIPCION", "Inicio Preinscripción:", true},
    {"FECHA_FIN_PREINSCRIPCION", "Fin Preinscripción:", true},
    {"FECHA_INICIO_INSCRIPCION", "Inicio Inscripción:", true},
    {"FECHA_CIERRE_MOVIMIENTOS", "Cierre de Altas/Bajas:", true},
}};

// Longest value a parameter may hold, in characters: a school's full name
// fits easily, a pasted document does not.
inline constexpr std::size_t kLargoMaximoParametro = 200;

// Characters (not bytes) of a UTF-8 text.
std::size_t largo_en_caracteres(std::string_view utf8);

// "Error: «{campo}» es demasiado largo (máximo {n} caracteres)." when the
// value is longer than allowed; the label is given without its colon.
std::optional<std::string> revisar_largo(std::string_view etiqueta, std::string_view valor, std::size_t maximo);

// The first reason the values (already trimmed, keyed as in the form) may
// not be stored, as the message the screen shows; none when they may. A
// date that is not empty must read as a date; empty means "not set".
std::optional<std::string> revisar_configuracion(const ParametrosOrdenados& valores);

}  // namespace tivoran
