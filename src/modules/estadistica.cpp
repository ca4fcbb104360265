#include "modules/estadistica.h"

namespace tivoran {

Estadistica::Estadistica(Store store) : store_(std::move(store)) {}

SQLite::Database Estadistica::_get_db_connection() const { return store_.abrir(); }

std::optional<std::string> Estadistica::_obtener_parametro(const std::string& clave) const {
  SQLite::Database db = _get_db_connection();
  SQLite::Statement query(db, "SELECT valor FROM Parametros WHERE nombre = ?");
  query.bind(1, clave);
  if (!query.executeStep() || query.getColumn("valor").isNull()) return std::nullopt;
  return query.getColumn("valor").getString();
}

std::optional<std::string> Estadistica::obtener_ciclo_escolar_actual() const {
  return _obtener_parametro("CICLO_ESCOLAR");
}

}  // namespace tivoran
