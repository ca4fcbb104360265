/*
 * Decides whether the institutional form's values may be stored, answering the Spanish message for
 * the first problem found or nothing. Each pair is checked alone first, for length, date format
 * and the school key; only then are the dates compared with each other. That order matters,
 * because the comparison dereferences parsed dates without testing them again.
 */
#include "modules/configuracion.h"

#include "core/dates.h"

namespace tivoran {
namespace {

std::string_view sin_dos_puntos(std::string_view etiqueta) {
  if (!etiqueta.empty() && etiqueta.back() == ':') etiqueta.remove_suffix(1);
  return etiqueta;
}

// Null for a key outside the form's table; such a value is still checked for length, under its key
// instead of a label.
const CampoConfiguracion* campo_de(const std::string& clave) {
  for (const auto& campo : kCamposConfiguracion) {
    if (clave == campo.clave) return &campo;
  }
  return nullptr;
}

}  // namespace

std::size_t largo_en_caracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    // UTF-8 continuation bytes have 10 as their top bits and are skipped, so "Ñ" (0xC3 0x91)
    // counts as one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::string> revisar_largo(std::string_view etiqueta, std::string_view valor, std::size_t maximo) {
  if (largo_en_caracteres(valor) <= maximo) return std::nullopt;
  return "Error: «" + std::string(sin_dos_puntos(etiqueta)) + "» es demasiado largo (máximo " + std::to_string(maximo) +
         " caracteres).";
}

std::optional<std::string> revisar_configuracion(const ParametrosOrdenados& valores) {
  for (const auto& [clave, valor] : valores) {
    const CampoConfiguracion* campo = campo_de(clave);
    const std::string_view etiqueta = campo ? campo->etiqueta : std::string_view(clave);
    if (auto error = revisar_largo(etiqueta, valor, kLargoMaximoParametro)) return error;
    if (campo && campo->es_fecha && !valor.empty() && !parse_fecha(valor)) {
      return "Error: «" + std::string(sin_dos_puntos(etiqueta)) + "» no es una fecha válida (AAAA-MM-DD).";
    }
    // Every registration needs the school's key.
    if (clave == "CCT_INSTITUCION" && valor.empty()) {
      return std::string(
          "Error: «CCT» no puede quedar vacío: sin la clave de la escuela no se puede registrar a "
          "ningún alumno.");
    }
  }
  // Dates that contradict each other would put every registration in the
  // wrong status, or close the movements before the enrolment opens.
  const auto valor_de = [&](const char* clave) -> const std::string* {
    // An absent key and an empty value both give null, which leaves the pair uncompared.
    for (const auto& [k, v] : valores) {
      if (k == clave && !v.empty()) return &v;
    }
    return nullptr;
  };
  struct Orden {
    const char* antes;
    const char* despues;
    const char* relacion;  // how `despues` stands to `antes` when refused
  };
  constexpr Orden ordenes[] = {
      {"FECHA_INICIO_PREINSCRIPCION", "FECHA_FIN_PREINSCRIPCION", "es anterior a"},
      {"FECHA_INICIO_INSCRIPCION", "FECHA_CIERRE_MOVIMIENTOS", "es anterior a"},
  };
  for (const Orden& o : ordenes) {
    const std::string* a = valor_de(o.antes);
    const std::string* d = valor_de(o.despues);
    // Equal dates pass. An end of 2027-01-31 against a start of 2027-02-01 is refused.
    if (!a || !d || !(*parse_fecha(*d) < *parse_fecha(*a))) continue;
    return "Error: «" + std::string(sin_dos_puntos(campo_de(o.despues)->etiqueta)) + "» (" + *d + ") " + o.relacion +
           " «" + std::string(sin_dos_puntos(campo_de(o.antes)->etiqueta)) + "» (" + *a + ").";
  }
  return std::nullopt;
}

}  // namespace tivoran
