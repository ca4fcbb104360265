/*
 * Carries grades from the capture grid to the store and back. The grid's cells pass through
 * leer_calificaciones, which judges each text with leer_celda and attaches what the desk had read;
 * guardar_calificaciones then drops values off the scale, compares the cells that carry a reading
 * with the stored ones and upserts the rest. The bulk read serves both the grid of a group and
 * that comparison, through ValoresActuales. The overloads that take a connection run inside
 * whatever transaction their caller holds, while the others open a connection of their own.
 */
#include "modules/evaluacion.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/parametros.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace tivoran {

// store_ takes a copy before the argument is moved into control_escolar_. This holds because
// store_ is declared first in the class; with the members swapped there, it would copy from a
// store already moved away.
Evaluacion::Evaluacion(Store store) : store_(store), control_escolar_(std::move(store)) {}

bd::Conexion Evaluacion::_get_db_connection() const { return store_.conectar(); }

std::vector<AsignaturaDeGrado> Evaluacion::obtener_asignaturas_por_grado(const std::string& nombre_grado) const {
  bd::Conexion db = _get_db_connection();
  return obtener_asignaturas_por_grado(db, nombre_grado);
}

std::vector<AsignaturaDeGrado> Evaluacion::obtener_asignaturas_por_grado(bd::Conexion& db,
                                                                         const std::string& nombre_grado) {
  bd::Sentencia grado(db, "SELECT id_grado FROM Grados WHERE nombre_grado = ?");
  grado.bind(1, nombre_grado);
  if (!grado.step()) return {};
  const std::int64_t id_grado = grado.column(0).int64();

  // Subjects without a field sort first: their field id is null.
  bd::Sentencia query(
      db,
      "SELECT a.id_asignatura, a.nombre AS asignatura, c.nombre AS campo_formativo, a.es_asistencia "
      "FROM AsignaturaGrado ag "
      "JOIN Asignaturas a ON a.id_asignatura = ag.id_asignatura "
      "LEFT JOIN CamposFormativos c ON c.id_campo = a.id_campo "
      "WHERE ag.id_grado = ? "
      "ORDER BY c.id_campo NULLS FIRST, a.nombre");
  query.bind(1, static_cast<std::int64_t>(id_grado));
  std::vector<AsignaturaDeGrado> asignaturas;
  while (query.step()) {
    AsignaturaDeGrado a;
    a.id_asignatura = query.column("id_asignatura").int64();
    a.asignatura = query.column("asignatura").text();
    // The left join gives a null field name to a subject without a field, so campo_formativo stays
    // absent instead of turning into empty text.
    const bd::Valor campo = query.column("campo_formativo");
    if (!campo.is_null()) a.campo_formativo = campo.text();
    a.es_asistencia = query.column("es_asistencia").integer();
    asignaturas.push_back(std::move(a));
  }
  return asignaturas;
}

std::vector<Estudiante> Evaluacion::obtener_estudiantes_por_grupo(const std::string& grupo) const {
  return control_escolar_.obtener_estudiantes_por_grupo(grupo);
}

std::string Evaluacion::cargar_calificaciones(const std::vector<CalificacionEntrada>& calificaciones_data,
                                              std::optional<std::int64_t> id_usuario_registro) const {
  return guardar_calificaciones(calificaciones_data, id_usuario_registro).respuesta;
}

namespace {

using ClaveCelda = std::tuple<std::int64_t, std::int64_t, int>;  // student, subject, period

// The stored value of a cell the entries name, read inside the save's
// transaction; a null value reads as an absent one, like a missing row.
class ValoresActuales {
 public:
  // Gives each distinct student a slot in order of appearance, since a repeated id keeps its first
  // slot: students 40, 12, 40 give 40 -> 0 and 12 -> 1. One bulk read then covers them all,
  // however many cells each has.
  ValoresActuales(bd::Conexion& db, const std::string& ciclo, const std::vector<const CalificacionEntrada*>& celdas) {
    for (const CalificacionEntrada* c : celdas) indice_.try_emplace(c->id_estudiante, indice_.size());
    std::vector<std::int64_t> ids(indice_.size());
    // The ids go in slot order because the bulk read answers by position, which makes leidas_[k]
    // the grades of the student in slot k.
    for (const auto& [id, k] : indice_) ids[k] = id;
    leidas_ = Evaluacion::obtener_calificaciones_de(db, ids, ciclo);
  }
  std::optional<double> de(const CalificacionEntrada& c) const {
    // at() throws for a student outside the cells given to the constructor, so ask only about
    // those cells.
    const CalificacionesExistentes& suyas = leidas_[indice_.at(c.id_estudiante)];
    const auto asignatura = suyas.find(c.id_asignatura);
    if (asignatura == suyas.end()) return std::nullopt;
    const auto periodo = asignatura->second.find(c.periodo);
    return periodo == asignatura->second.end() ? std::nullopt : periodo->second;
  }

 private:
  std::map<std::int64_t, std::size_t> indice_;
  std::vector<CalificacionesExistentes> leidas_;
};

}  // namespace

GuardadoCalificaciones Evaluacion::guardar_calificaciones(const std::vector<CalificacionEntrada>& calificaciones_data,
                                                          std::optional<std::int64_t> id_usuario_registro) const {
  GuardadoCalificaciones guardado;
  // A store that is locked or missing is answered like any other store
  // error, so the screen can keep what was typed.
  try {
    bd::Conexion db = _get_db_connection();
    const auto ciclo = leer_parametro_definido(db, "CICLO_ESCOLAR");
    if (!ciclo) {
      guardado.respuesta = "Error: Ciclo Escolar no configurado.";
      return guardado;
    }
    const auto exito = [&](std::size_t cuantas) {
      return "Carga de " + std::to_string(cuantas) + " calificaciones realizada exitosamente.";
    };
    // Nothing to store and no period to name: no transaction, no log entry.
    if (calificaciones_data.empty()) {
      guardado.respuesta = exito(0);
      return guardado;
    }
    // What is stored: grades on the scale, the last one typed for a cell
    // when a cell comes twice (as one upsert after another would leave it).
    std::vector<const CalificacionEntrada*> validas;
    // Cells already taken. The key leaves the cycle out because the whole save goes under a single
    // one.
    std::set<ClaveCelda> vistas;
    // Going backwards meets the last entry of a cell first: with 7.0 and then 8.0 for the same
    // cell, 8.0 is kept and 7.0 finds its key taken. A value off the scale is skipped before its
    // key is noted, so an 11 typed last does not hide a valid 8 before it.
    for (auto it = calificaciones_data.rbegin(); it != calificaciones_data.rend(); ++it) {
      const CalificacionEntrada& c = *it;
      // The range test is written as a negated "inside" because every comparison with NaN is
      // false; asking for "below or above" would let NaN through.
      if (!c.calificacion || !(*c.calificacion >= kCalificacionMinima && *c.calificacion <= kCalificacionMaxima)) {
        continue;  // outside the scale (or NaN): never stored
      }
      if (vistas.emplace(c.id_estudiante, c.id_asignatura, c.periodo).second) validas.push_back(&c);
    }
    // Back to the order given, which is also the order in which conflicts are reported.
    std::reverse(validas.begin(), validas.end());
    // Saves take turns (a writer's transaction holds the store's writer lock
    // on either engine): the values read for the check are still the stored
    // ones when written.
    bd::Transaccion tx(db);
    // Cells read by a grid are checked against what is stored now.
    std::vector<const CalificacionEntrada*> revisadas;
    // Entries without a reading skip the comparison and are written as they come.
    for (const CalificacionEntrada* c : validas) {
      if (c->leida) revisadas.push_back(c);
    }
    std::size_t no_escritas = 0;
    if (!revisadas.empty()) {
      // This read has to come after the transaction opens; done earlier, another desk could store
      // a value between the comparison and the write.
      const ValoresActuales actuales(db, *ciclo, revisadas);
      std::set<const CalificacionEntrada*> apartadas;
      for (const CalificacionEntrada* c : revisadas) {
        // Suppose this desk read 7 and typed 9. If 7 or 9 is stored now, the cell is written; if 8
        // is stored, it becomes a conflict. If the desk left its 7 untouched and 8 is stored, the
        // 8 stays and is only counted. Two absent values compare equal, so a cell that was empty
        // and still is gets written.
        const std::optional<double> actual = actuales.de(*c);
        // Nobody else changed it, or both desks typed the same value: nothing to choose.
        if (actual == c->leida->valor || (!c->leida->sin_cambios && actual == c->calificacion)) continue;
        apartadas.insert(c);
        if (c->leida->sin_cambios) {
          ++guardado.dejadas_al_otro;
        } else {
          // calificacion can be dereferenced because validas admits only entries that have a
          // value.
          guardado.conflictos.push_back(
              {c->id_estudiante, c->id_asignatura, c->periodo, c->leida->valor, *c->calificacion, actual});
        }
      }
      if (!apartadas.empty()) {
        // Matching by address works because both containers point at the same elements of
        // calificaciones_data, which nobody changes during the save.
        validas.erase(std::remove_if(validas.begin(), validas.end(),
                                     [&](const CalificacionEntrada* c) { return apartadas.count(c) > 0; }),
                      validas.end());
      }
      no_escritas = apartadas.size();
    }
    // Many rows per statement: a server answers each statement over the network.
    constexpr std::size_t kFilasPorSentencia = 100;
    // For example, 230 grades go out as statements of 100, 100 and 30 rows. With nothing left to
    // write the loop does not run, so no INSERT is built without rows.
    for (std::size_t desde = 0; desde < validas.size(); desde += kFilasPorSentencia) {
      const std::size_t n = std::min(kFilasPorSentencia, validas.size() - desde);
      std::string sql = "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) "
                        "VALUES ";
      for (std::size_t k = 0; k < n; ++k) sql += k ? ", (?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
      // The conflict target names the identity of a grade and needs a unique key over these four
      // columns in the table; the engine rejects the statement without one.
      sql += " ON CONFLICT (id_estudiante, ciclo_escolar, periodo, id_asignatura) "
             "DO UPDATE SET calificacion = excluded.calificacion";
      bd::Sentencia upsert(db, sql);
      // The marker number runs on across rows, five per row: the second row starts at 6. The binds
      // must follow the column order of the INSERT.
      int i = 1;
      for (std::size_t k = 0; k < n; ++k) {
        const CalificacionEntrada& c = *validas[desde + k];
        upsert.bind(i++, static_cast<std::int64_t>(c.id_estudiante));
        upsert.bind(i++, static_cast<std::int64_t>(c.id_asignatura));
        upsert.bind(i++, c.periodo);
        upsert.bind(i++, *c.calificacion);
        upsert.bind(i++, *ciclo);
      }
      upsert.exec();
    }
    // Counts the entries received less those set apart, whether or not the value filter kept them:
    // 5 entries with one conflict give 4.
    const std::size_t cuantas = calificaciones_data.size() - no_escritas;
    if (id_usuario_registro && cuantas > 0) {
      // Logged before the commit so that the entry shares the fate of the grades. The period named
      // is that of the last entry, which speaks for the whole batch when it comes from
      // leer_calificaciones, as that gives every entry the same one.
      registrar_actividad(db, *id_usuario_registro, "EVALUACION_CARGA",
                          "Carga de " + std::to_string(cuantas) + " calificaciones en Periodo " +
                              std::to_string(calificaciones_data.back().periodo) + ", Ciclo " + *ciclo);
    }
    tx.commit();
    guardado.respuesta = exito(cuantas);
    return guardado;
  } catch (const std::exception& e) {
    // Conflicts found before the failure are dropped, because they would describe a save that did
    // not take place. The caller gets only the error text.
    guardado.conflictos.clear();
    guardado.dejadas_al_otro = 0;
    guardado.respuesta = "Error SQL al cargar calificaciones: " + texto_error(e);
    return guardado;
  }
}

LecturaCelda Evaluacion::leer_celda(std::string_view texto, double* valor) {
  constexpr std::string_view kBlancos = " \t\r\n\f\v";
  const auto inicio = texto.find_first_not_of(kBlancos);
  if (inicio == std::string_view::npos) return LecturaCelda::Vacia;
  // The length counts both ends: in "  8.5 " the text runs from 2 to 4, so 3 characters remain.
  texto = texto.substr(inicio, texto.find_last_not_of(kBlancos) - inicio + 1);
  const std::optional<double> leido = leer_decimal(texto);
  if (!leido) return LecturaCelda::ErrorFormato;
  // Both ends of the scale are accepted: 5 and 10 are valid, 4.9 and 10.1 are range errors.
  if (*leido < kCalificacionMinima || *leido > kCalificacionMaxima) return LecturaCelda::ErrorRango;
  // Written only for a valid cell; after any other answer the caller's variable keeps what it had.
  if (valor) *valor = *leido;
  return LecturaCelda::Valida;
}

LecturaCalificaciones Evaluacion::leer_calificaciones(const std::vector<CeldaCalificacion>& celdas, int periodo) {
  LecturaCalificaciones lectura;
  for (std::size_t i = 0; i < celdas.size(); ++i) {
    const CeldaCalificacion& celda = celdas[i];
    double valor = 0.0;
    switch (leer_celda(celda.texto, &valor)) {
      // A cell whose text was erased is not sent, so the grade stored for it stays.
      case LecturaCelda::Vacia: break;
      case LecturaCelda::ErrorFormato:
      // Keeps the position in celdas, not an id, so the caller can find the refused cell in its
      // grid.
      case LecturaCelda::ErrorRango: lectura.rechazadas.push_back(i); break;
      case LecturaCelda::Valida:
        // Compares the raw texts, blanks included: a cell counts as untouched only if its text is
        // identical and a stored value lies behind it.
        const bool sin_cambios = celda.almacenado && celda.texto == celda.texto_cargado;
        // With 8.333 stored and "8.3" shown, the untouched cell sends 8.333; typing "8.4" sends
        // 8.4.
        if (sin_cambios) valor = *celda.almacenado;
        lectura.validas.push_back(
            {celda.id_estudiante, celda.id_asignatura, periodo, valor, CeldaLeida{celda.almacenado, sin_cambios}});
        break;
    }
  }
  return lectura;
}

CalificacionesExistentes Evaluacion::obtener_calificaciones_existentes(std::int64_t id_estudiante,
                                                                       const std::string& ciclo_escolar) const {
  bd::Conexion db = _get_db_connection();
  return obtener_calificaciones_existentes(db, id_estudiante, ciclo_escolar);
}

std::vector<CalificacionesExistentes> Evaluacion::obtener_calificaciones_de(const std::vector<std::int64_t>& ids,
                                                                          const std::string& ciclo_escolar) const {
  // One connection and one snapshot for the whole group: a connection to a
  // server costs more than all the reads of a student.
  // Many students per query, too: a server answers each one over the network.
  bd::Conexion db = _get_db_connection();
  // More than 500 students take several queries, and without a shared transaction a save could
  // land between two of them.
  bd::Transaccion lectura(db, bd::lectura);
  std::vector<CalificacionesExistentes> todas = obtener_calificaciones_de(db, ids, ciclo_escolar);
  lectura.commit();
  return todas;
}

std::vector<CalificacionesExistentes> Evaluacion::obtener_calificaciones_de(bd::Conexion& db,
                                                                          const std::vector<std::int64_t>& ids,
                                                                          const std::string& ciclo_escolar) {
  std::vector<CalificacionesExistentes> todas(ids.size());
  std::map<std::int64_t, std::vector<std::size_t>> posiciones;
  // An id may come more than once, and each place gets the same grades: ids 7, 3, 7 give 3 -> {1}
  // and 7 -> {0, 2}, and only 3 and 7 are queried. A student without grades keeps an empty map.
  for (std::size_t k = 0; k < ids.size(); ++k) posiciones[ids[k]].push_back(k);
  constexpr std::size_t kPorConsulta = 500;
  std::vector<std::int64_t> distintos;
  for (const auto& [id, _] : posiciones) distintos.push_back(id);
  // An empty list of ids runs no query, which also avoids an IN with nothing inside.
  for (std::size_t desde = 0; desde < distintos.size(); desde += kPorConsulta) {
    const std::size_t n = std::min(kPorConsulta, distintos.size() - desde);
    std::string sql =
        "SELECT c.id_estudiante, c.id_asignatura, c.periodo, c.calificacion FROM Calificaciones c "
        "JOIN Asignaturas a ON a.id_asignatura = c.id_asignatura WHERE c.ciclo_escolar = ? AND c.id_estudiante IN (";
    for (std::size_t k = 0; k < n; ++k) sql += k ? ", ?" : "?";
    sql += ")";
    bd::Sentencia query(db, sql);
    query.bind(1, ciclo_escolar);
    // Marker 1 is the cycle, so the ids start at 2.
    for (std::size_t k = 0; k < n; ++k) query.bind(static_cast<int>(k + 2), distintos[desde + k]);
    while (query.step()) {
      const bd::Valor valor = query.column(3);
      const std::optional<double> nota = valor.is_null() ? std::nullopt : std::optional<double>(valor.real());
      for (const std::size_t k : posiciones[query.column(0).int64()]) {
        todas[k][query.column(1).int64()][query.column(2).integer()] = nota;
      }
    }
  }
  return todas;
}

CalificacionesExistentes Evaluacion::obtener_calificaciones_existentes(bd::Conexion& db, std::int64_t id_estudiante,
                                                                       const std::string& ciclo_escolar) {
  bd::Sentencia query(db,
                          "SELECT c.id_asignatura, c.periodo, c.calificacion FROM Calificaciones c "
                          "JOIN Asignaturas a ON a.id_asignatura = c.id_asignatura "
                          "WHERE c.id_estudiante = ? AND c.ciclo_escolar = ?");
  query.bind(1, static_cast<std::int64_t>(id_estudiante));
  query.bind(2, ciclo_escolar);
  CalificacionesExistentes existentes;
  while (query.step()) {
    const bd::Valor valor = query.column("calificacion");
    auto& periodos = existentes[query.column("id_asignatura").int64()];
    // A null grade still gets its period key, with an absent value, whereas a period without a row
    // has no key at all.
    periodos[query.column("periodo").integer()] =
        valor.is_null() ? std::nullopt : std::optional<double>(valor.real());
  }
  return existentes;
}

}  // namespace tivoran
