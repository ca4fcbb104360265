#include "modules/reportes.h"

namespace tivoran {

Reportes::Reportes(Store store)
    : store_(store),
      control_escolar_(store),
      evaluacion_(store),
      ciclo_actual_(control_escolar_.obtener_ciclo_escolar_actual()) {}

SQLite::Database Reportes::_get_db_connection() const { return store_.abrir(); }

std::string Reportes::_obtener_parametro(const std::string& clave) const {
  SQLite::Database db = _get_db_connection();
  SQLite::Statement query(db, "SELECT valor FROM Parametros WHERE nombre = ?");
  query.bind(1, clave);
  if (!query.executeStep()) return "N/D";
  return query.getColumn("valor").getString();
}

}  // namespace tivoran
