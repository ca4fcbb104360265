#pragma once
// The one read of a parameter row, on a connection the caller already
// holds, so that an operation reads its settings without opening more
// connections. Each reader maps the answer to its own rule for a missing
// row or an empty value.
#include "core/base_datos.h"

#include <optional>
#include <string>

namespace tivoran {

// Writes a parameter whether or not its row exists (bind the key, then the value).
// The program's own bookkeeping kept among the parameters, no part of the
// school's data: the day of the last automatic backup of a server's school,
// and the count of new cycles and restores ("numero|proceso").
inline constexpr const char* kParametroDiaRespaldo = "RESPALDO_AUTOMATICO_DIA";
inline constexpr const char* kParametroGeneracionDatos = "GENERACION_DATOS";

inline constexpr const char* kGuardarParametro =
    "INSERT INTO Parametros (nombre, valor) VALUES (?, ?) ON CONFLICT (nombre) DO UPDATE SET valor = excluded.valor";

struct LecturaParametro {
  bool hay_fila = false;             // the key has a row
  std::optional<std::string> valor;  // its value; none when the row holds null
};

LecturaParametro leer_parametro(bd::Conexion& db, const std::string& clave);

// The reading where no row, a null and empty text all mean "not set".
std::optional<std::string> leer_parametro_definido(bd::Conexion& db, const std::string& clave);

}  // namespace tivoran
