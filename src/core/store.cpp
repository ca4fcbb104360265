#include "core/store.h"

#include "core/paths.h"

#include <set>
#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;

namespace {
// Waiting briefly keeps a backup tool or a second reader from turning into
// an error in the user's face.
constexpr int kBusyTimeoutMs = 3000;
}  // namespace

const char* const kTablasRequeridas[9] = {"Parametros",      "Usuarios",    "LogActividad",
                                          "Grados",          "CamposFormativos", "Asignaturas",
                                          "AsignaturaGrado", "Estudiantes", "Calificaciones"};

Store::Store(fs::path db_path) : path_(std::move(db_path)) {}

Store Store::por_defecto() { return Store(resource_path(fs::path("database") / "tivoran.db")); }

SQLite::Database Store::abrir() const {
  return SQLite::Database(path_.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
}

std::optional<std::string> verificar_almacen(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) {
    return "No se encontró la base de datos. Prepárela con el programa de instalación "
           "(tivoran-setup) antes de iniciar.";
  }
  if (!fs::is_regular_file(db_path, ec)) return std::string("La ruta no es un archivo de base de datos.");
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    std::set<std::string> presentes;
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (query.executeStep()) presentes.insert(query.getColumn(0).getString());
    std::string faltantes;
    for (const char* tabla : kTablasRequeridas) {
      if (!presentes.count(tabla)) faltantes += (faltantes.empty() ? "" : ", ") + std::string(tabla);
    }
    if (!faltantes.empty()) {
      return "La base de datos no tiene las tablas del sistema (faltan: " + faltantes + ").";
    }
  } catch (const std::exception& e) {
    return "El archivo no es una base de datos válida o no se puede leer: " + std::string(e.what());
  }
  return std::nullopt;
}

void registrar_actividad(SQLite::Database& db, std::int64_t id_usuario, const std::string& accion,
                         const std::string& detalle) {
  SQLite::Statement insert(db, "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (?, ?, ?)");
  insert.bind(1, static_cast<int64_t>(id_usuario));
  insert.bind(2, accion);
  insert.bind(3, detalle);
  insert.exec();
}

}  // namespace tivoran
