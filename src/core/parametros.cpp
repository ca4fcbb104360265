/*
 * Looks up one parameter by its key, with a stricter reader built on the plain one.
 */
#include "core/parametros.h"

namespace tivoran {

LecturaParametro leer_parametro(bd::Conexion& db, const std::string& clave) {
  bd::Sentencia query(db, "SELECT valor FROM Parametros WHERE nombre = ?");
  query.bind(1, clave);
  LecturaParametro lectura;
  if (!query.step()) return lectura;
  lectura.hay_fila = true;
  // For a null, valor stays unset while hay_fila is true, which tells it from a missing row.
  if (!query.column(0).is_null()) lectura.valor = query.column(0).text();
  return lectura;
}

std::optional<std::string> leer_parametro_definido(bd::Conexion& db, const std::string& clave) {
  LecturaParametro lectura = leer_parametro(db, clave);
  if (!lectura.valor || lectura.valor->empty()) return std::nullopt;
  // Moved because returning a member would otherwise copy it.
  return std::move(lectura.valor);
}

}  // namespace tivoran
