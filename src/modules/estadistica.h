#pragma once
// Estadistica: the academic indicators of the current cycle.
#include "core/store.h"

#include <optional>
#include <string>

namespace tivoran {

class Estadistica {
 public:
  explicit Estadistica(Store store = Store::por_defecto());

  SQLite::Database _get_db_connection() const;

  // No value for a key without a row or with a null value; an empty value is
  // answered as empty text (callers treat it as not set).
  std::optional<std::string> _obtener_parametro(const std::string& clave) const;
  std::optional<std::string> obtener_ciclo_escolar_actual() const;

 private:
  Store store_;
};

}  // namespace tivoran
