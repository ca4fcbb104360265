/*
 * Picks the message shown for an exception by its dynamic type: SQLite faults are explained by
 * their result code, and the rest, including SQLite codes not listed here, keep their own text.
 */
#include "core/errors.h"

#include "core/base_datos.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace tivoran {

std::string texto_error(const std::exception& error) {
  // Already in the user's words, whichever engine raised it.
  if (dynamic_cast<const bd::Error*>(&error)) return error.what();
  const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
  if (!sqlite) return error.what();
  const char* explicacion = nullptr;
  // The low byte of an extended SQLite code is its primary code, so variants share one message:
  // SQLITE_BUSY_SNAPSHOT, 517, masks to 5, which is SQLITE_BUSY.
  switch (sqlite->getErrorCode() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      explicacion = "la base de datos está en uso por otro programa; intente de nuevo en un momento";
      break;
    case SQLITE_CANTOPEN: explicacion = "no se puede abrir la base de datos (no se encontró o no hay permiso)"; break;
    case SQLITE_FULL: explicacion = "no queda espacio en el disco para la base de datos"; break;
    case SQLITE_READONLY:
    case SQLITE_PERM: explicacion = "la base de datos no admite cambios (solo lectura o sin permiso)"; break;
    case SQLITE_IOERR: explicacion = "error de lectura/escritura del disco en la base de datos"; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: explicacion = "el archivo de datos está dañado"; break;
    default: return error.what();
  }
  return explicacion;
}

}  // namespace tivoran
