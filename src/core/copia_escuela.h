#pragma once
// A school's rows carried from one store to another, on either engine: the
// file to a server, a server to a file, or file to file. The copy is what
// moving a school onto a server and a backup of a server are made of.
#include "core/base_datos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tivoran {

// A table of the school as the copy reads it: its columns, and the key its
// rows are read in (the same bytewise order on both engines).
struct TablaEscuela {
  const char* nombre;
  std::vector<const char*> columnas;
  const char* orden;
};
const std::vector<TablaEscuela>& tablas_escuela();

// The schema of the current format with no row at all, on the connection's
// engine, inside the caller's transaction: what a copy goes into.
void crear_esquema_vacio(bd::Conexion& db);

// How many rows each table holds, in tablas_escuela() order.
std::vector<std::int64_t> contar_filas(bd::Conexion& db);

// Copies every row of every table of `origen` into `destino`, which holds
// the schema and no rows, inside the caller's transaction on `destino`.
// Ids are kept as they are; a server's counters then move past them.
// A value the destination cannot hold raises bd::Error.
void copiar_filas(bd::Conexion& origen, bd::Conexion& destino);

// A fingerprint of every row of every table, equal on two stores exactly
// when they hold the same values of the same kinds, whatever the engine.
std::string huella_de_filas(bd::Conexion& db);

}  // namespace tivoran
