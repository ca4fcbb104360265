/*
 * Answers which cycles the store knows and where a student was in each of them. Every query
 * combines the live rows of Estudiantes with the rows kept in HistorialCiclos, and where both hold
 * the same student and cycle the live row wins. Reads open their own connection, except
 * ubicacion_en_ciclo, which works on the caller's. The listing of a cycle narrows by grade, group
 * and shift in SQL, then matches the search text row by row in code.
 */
#include "modules/historial_ciclos.h"

#include "core/text.h"

#include <algorithm>
#include <functional>

namespace tivoran {

namespace {

// Turns a null column into empty text, so the callers need no null check of their own.
std::string texto(bd::Sentencia& query, const char* columna) {
  const bd::Valor c = query.column(columna);
  return c.is_null() ? std::string() : c.text();
}

// Newest first: cycle texts "AAAA-AAAA" sort as their years do.
void mas_reciente_primero(std::vector<std::string>& ciclos) {
  // The sort has to come first, because unique drops only equal neighbours.
  std::sort(ciclos.begin(), ciclos.end(), std::greater<>());
  ciclos.erase(std::unique(ciclos.begin(), ciclos.end()), ciclos.end());
}

}  // namespace

HistorialCiclos::HistorialCiclos(Store store) : store_(std::move(store)) {}

std::vector<std::string> HistorialCiclos::obtener_ciclos() const {
  bd::Conexion db = store_.conectar();
  // The test against '' also discards null cycles, as a comparison with null is never true, so
  // every row read here has a text. UNION merges a cycle present in both tables into one row.
  bd::Sentencia query(db,
                          "SELECT DISTINCT ciclo_escolar FROM Estudiantes WHERE ciclo_escolar <> '' "
                          "UNION SELECT DISTINCT ciclo_escolar FROM HistorialCiclos WHERE ciclo_escolar <> ''");
  std::vector<std::string> ciclos;
  while (query.step()) ciclos.push_back(query.column(0).text());
  mas_reciente_primero(ciclos);
  return ciclos;
}

std::vector<std::string> HistorialCiclos::obtener_ciclos_estudiante(std::int64_t id_estudiante) const {
  bd::Conexion db = store_.conectar();
  bd::Sentencia query(db,
                          "SELECT ciclo_escolar FROM Estudiantes WHERE id_estudiante = ? AND ciclo_escolar <> '' "
                          "UNION SELECT ciclo_escolar FROM HistorialCiclos WHERE id_estudiante = ?");
  query.bind(1, static_cast<std::int64_t>(id_estudiante));
  query.bind(2, static_cast<std::int64_t>(id_estudiante));
  std::vector<std::string> ciclos;
  while (query.step()) ciclos.push_back(query.column(0).text());
  mas_reciente_primero(ciclos);
  return ciclos;
}

std::optional<UbicacionEnCiclo> HistorialCiclos::ubicacion_en_ciclo(bd::Conexion& db, std::int64_t id_estudiante,
                                                                    const std::string& ciclo) {
  // The live row first: a student still in the cycle may have been
  // corrected since the history row was written.
  bd::Sentencia query(db,
                          "SELECT grupo, turno, estatus, 0 AS orden FROM Estudiantes "
                          "WHERE id_estudiante = ? AND ciclo_escolar = ? "
                          "UNION ALL SELECT grupo, turno, estatus, 1 FROM HistorialCiclos "
                          "WHERE id_estudiante = ? AND ciclo_escolar = ? ORDER BY orden LIMIT 1");
  // The student and the cycle are bound twice, once for each half of the union. The constant
  // orden, 0 for the live row and 1 for the history, decides which one LIMIT 1 keeps, since a
  // union alone promises no order.
  query.bind(1, static_cast<std::int64_t>(id_estudiante));
  query.bind(2, ciclo);
  query.bind(3, static_cast<std::int64_t>(id_estudiante));
  query.bind(4, ciclo);
  if (!query.step()) return std::nullopt;
  return UbicacionEnCiclo{texto(query, "grupo"), texto(query, "turno"), texto(query, "estatus")};
}

// A student still in the cycle who also has a history row for it appears once, from the live half.
// IS DISTINCT FROM keeps those whose current cycle is null; a plain <> would lose them.
ListaEstudiantes HistorialCiclos::buscar_estudiantes_de_ciclo(const std::string& ciclo, const std::string& grado,
                                                              const std::string& grupo_letra, const std::string& turno,
                                                              const std::string& busqueda, int limite) const {
  // Students still in the cycle as they are now, and those who left it as
  // the history kept them; both parts are read through an index on the cycle.
  std::string sql =
      "SELECT * FROM ("
      " SELECT id_estudiante, folio, curp, nombre_completo, grupo, turno, estatus, ciclo_escolar, ruta_foto_qr, "
      " ruta_foto FROM Estudiantes WHERE ciclo_escolar = ?"
      " UNION ALL"
      " SELECT e.id_estudiante, e.folio, e.curp, e.nombre_completo, h.grupo, h.turno, h.estatus, h.ciclo_escolar, "
      " e.ruta_foto_qr, e.ruta_foto FROM HistorialCiclos h JOIN Estudiantes e ON e.id_estudiante = h.id_estudiante"
      " WHERE h.ciclo_escolar = ? AND e.ciclo_escolar IS DISTINCT FROM h.ciclo_escolar"
      ") AS ciclo WHERE 1 = 1";
  // One value per marker, in the order the markers appear in the text: the two halves of the union
  // come first, and whatever a filter adds must follow in both sql and valores.
  std::vector<std::string> valores{ciclo, ciclo};
  // The same filters as the listing of the current cycle.
  agregar_filtros_listado(sql, valores, grado, grupo_letra, turno);
  // Appended last because no condition may follow ORDER BY; the fixed order also makes the limit
  // keep the same rows, those with the lowest ids.
  sql += " ORDER BY id_estudiante";

  bd::Conexion db = store_.conectar();
  bd::Sentencia query(db, sql);
  int i = 1;
  for (const auto& valor : valores) query.bind(i++, valor);
  // Blanks at the ends are removed and inner runs shortened to one. The search and the columns go
  // through the same texto_de_busqueda, so like is compared with like; an empty result lets every
  // row pass.
  const std::string buscado = ControlEscolar::texto_de_busqueda(to_utf8(to_qstring(busqueda).simplified()));
  ListaEstudiantes lista;
  while (query.step()) {
    if (!buscado.empty()) {
      const std::string nombre = ControlEscolar::texto_de_busqueda(texto(query, "nombre_completo"));
      const std::string curp = ControlEscolar::texto_de_busqueda(texto(query, "curp"));
      if (nombre.find(buscado) == std::string::npos && curp.find(buscado) == std::string::npos) continue;
    }
    ++lista.total;
    // Rows beyond the limit are still counted, which is why the loop goes on instead of stopping:
    // 120 matches with a limit of 50 give a total of 120 and 50 students. The size is made signed
    // so that a negative limit lists nobody rather than turning into a huge number.
    if (static_cast<std::int64_t>(lista.estudiantes.size()) >= limite) continue;
    Estudiante e;
    e.id_estudiante = query.column("id_estudiante").int64();
    e.folio = texto(query, "folio");
    e.curp = texto(query, "curp");
    e.nombre_completo = texto(query, "nombre_completo");
    e.grupo = texto(query, "grupo");
    e.turno = texto(query, "turno");
    e.estatus = texto(query, "estatus");
    e.ciclo_escolar = texto(query, "ciclo_escolar");
    e.ruta_foto_qr = texto(query, "ruta_foto_qr");
    // Unlike the texts above, a null photo path leaves the field as Estudiante creates it.
    if (!query.column("ruta_foto").is_null()) e.ruta_foto = query.column("ruta_foto").text();
    lista.estudiantes.push_back(std::move(e));
  }
  return lista;
}

}  // namespace tivoran
