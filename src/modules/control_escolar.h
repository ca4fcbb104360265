#pragma once
// ControlEscolar: the student registry and the institutional parameters
// (reading them, and saving them with their activity-log entry).
#include "core/dates.h"
#include "core/store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tivoran {

// Keys of the institutional set, in the order of the configuration form.
inline const std::vector<std::string> kClavesInstitucionales = {
    "NOMBRE_INSTITUCION",          "CCT_INSTITUCION",          "DIRECTOR_NOMBRE",
    "CICLO_ESCOLAR",               "FECHA_INICIO_PREINSCRIPCION", "FECHA_FIN_PREINSCRIPCION",
    "FECHA_INICIO_INSCRIPCION",    "FECHA_CIERRE_MOVIMIENTOS"};

// Parameters to save, in the order in which they are written and logged.
using ParametrosOrdenados = std::vector<std::pair<std::string, std::string>>;

class ControlEscolar {
 public:
  explicit ControlEscolar(Store store = Store::por_defecto());

  SQLite::Database _get_db_connection() const;

  // The parameter's text, unchanged; no value when it has no row or is empty.
  std::optional<std::string> _obtener_parametro(const std::string& clave) const;
  // The parameter read as a date; no value when not set or not a valid date.
  std::optional<Fecha> _obtener_parametro_fecha(const std::string& clave) const;

  std::optional<std::string> obtener_ciclo_escolar_actual() const;

  // The stored values of the eight institutional keys, as stored (empty text
  // included); a key without a row is absent.
  std::map<std::string, std::string> obtener_parametros_institucionales() const;

  // Saves every entry (insert or replace) and, with an acting user, the
  // "CONFIGURACION" entry in the same transaction. Answers the message text.
  std::string actualizar_parametros(const ParametrosOrdenados& parametros,
                                    std::optional<std::int64_t> id_usuario = std::nullopt) const;

  const Store& store() const { return store_; }

 private:
  Store store_;
};

}  // namespace tivoran
