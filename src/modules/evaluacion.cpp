#include "modules/evaluacion.h"

namespace tivoran {

Evaluacion::Evaluacion(Store store) : store_(store), control_escolar_(std::move(store)) {}

SQLite::Database Evaluacion::_get_db_connection() const { return store_.abrir(); }

}  // namespace tivoran
