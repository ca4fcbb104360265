#pragma once
// Evaluacion: the grade book (grades per student, subject, period and cycle).
#include "core/store.h"
#include "modules/control_escolar.h"

namespace tivoran {

class Evaluacion {
 public:
  explicit Evaluacion(Store store = Store::por_defecto());

  SQLite::Database _get_db_connection() const;

 private:
  Store store_;
  ControlEscolar control_escolar_;  // its own registry, for the current cycle
};

}  // namespace tivoran
