#pragma once
// What the benchmarks share: the school they measure on, written on either
// engine; many rows per insert; the store named on a command line; and the
// removal of whatever a run leaves in temporary folders or on a server.
#include "core/base_datos.h"
#include "core/store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tivoran::bench {

// Every temporary folder of this process (the test stores, their template,
// a benchmark's own) goes into one folder of its own, removed when the
// process ends: at exit, on an uncaught exception, on Ctrl+C, SIGTERM or
// SIGHUP and on a crash, when the test schemas of this process on a server
// are dropped too (at a normal exit the test stores drop their own). First
// thing in main.
void limpiar_al_terminar();

// The engine a store is on, as the benchmarks label their results.
const char* nombre_motor(const Store& store);

// A plain benchmark's arguments, with "--servidor CONNINFO" joined into one
// "--servidor=CONNINFO" where a store file's path would go.
std::vector<std::string> argumentos(int argc, char** argv);
// Whether the argument names a store: a path or "--servidor=CONNINFO".
bool es_store(const std::string& argumento);
Store store_de(const std::string& argumento);

// Rows of one table written many to an insert: a server answers each
// statement over the network, so one row per statement would make the
// arranging, not the operation, the slow part.
class InsercionPorTandas {
 public:
  using Valor = std::variant<std::nullptr_t, std::int64_t, std::string>;

  InsercionPorTandas(bd::Conexion& db, std::string tabla, std::vector<std::string> columnas,
                     std::size_t filas_por_sentencia = 250);
  // The values of one row, in the order of the columns.
  void agregar(std::vector<Valor> fila);
  // Writes what is left; the rows go in the caller's transaction.
  void terminar();

 private:
  std::string sentencia(std::size_t filas) const;
  void escribir(bd::Sentencia& s);

  bd::Conexion& db_;
  std::string tabla_;
  std::vector<std::string> columnas_;
  std::size_t filas_por_sentencia_;
  std::vector<Valor> pendientes_;
  std::optional<bd::Sentencia> llena_;
};

// The school the engines are compared on: 20,000 students of the current
// cycle over grades 1 to 3, groups A to F and both shifts (student k in
// grade 1 + k % 3, letter k / 3 % 6, shift k / 18 % 2). Each grade and
// letter holds 1,111 or 1,112 students: its first 1,000 are active (every
// fifth of them "Preinscrito", the rest "Inscrito"), the others "Baja". So
// group 1A, both shifts, has exactly 1,000 active students, 800 of them
// "Inscrito". Every student holds a grade in every subject of the grade (12
// in the first, 11 in the others) in each of the three periods (680,001
// grades). Nothing on disk besides the store: the QR paths name no file.
inline constexpr int kEstudiantesEscuela = 20000;
inline constexpr int kActivosPorGrupo = 1000;

struct AlumnoEscuela {
  std::string folio;
  std::string curp;
  std::string nombre;
  std::string fecha_nacimiento;
  std::string grupo;
  std::string turno;
  std::string estatus;
};
// `activos_por_grupo` of each grade and letter are active, the rest "Baja".
AlumnoEscuela alumno_escuela(int k, int activos_por_grupo = kActivosPorGrupo);

// Writes the school into an empty store, in one transaction; a larger or
// smaller one, laid out the same way, on request.
void llenar_escuela(const Store& store, int estudiantes = kEstudiantesEscuela,
                    int activos_por_grupo = kActivosPorGrupo);

// Leaves a freshly arranged store as it is found in use: a server gathers
// its statistics on its own within a minute of a bulk load, which a
// benchmark run right after the load would not wait for. A file is left
// alone: the program never analyses one.
void preparar_para_medir(bd::Conexion& db);

}  // namespace tivoran::bench
