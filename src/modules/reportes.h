#pragma once
// Reportes: the data behind report cards, batch documents and group lists.
// It reads the current school cycle once, when created, and keeps it.
#include "core/store.h"
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"

#include <optional>
#include <string>

namespace tivoran {

class Reportes {
 public:
  // Reads the current cycle: a store that cannot be read raises here.
  explicit Reportes(Store store = Store::por_defecto());

  SQLite::Database _get_db_connection() const;

  // "N/D" for a key without a row; a null or empty value gives empty text.
  std::string _obtener_parametro(const std::string& clave) const;

  const std::optional<std::string>& ciclo_actual() const { return ciclo_actual_; }

 private:
  Store store_;
  ControlEscolar control_escolar_;
  Evaluacion evaluacion_;
  std::optional<std::string> ciclo_actual_;
};

}  // namespace tivoran
