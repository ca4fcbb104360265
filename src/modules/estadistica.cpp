#include "modules/estadistica.h"

#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/control_escolar.h"
#include "modules/reglas_escolares.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace tivoran {
namespace {

// One (group, subject) cell of the per-subject report while grades are added.
struct Acumulado {
  double suma = 0.0;
  std::int64_t aprobados = 0;
  std::int64_t total = 0;
};

// The report's rows from its cells, laid out group by group with one cell
// per subject name. std::map keeps codes and names in byte order, which for
// UTF-8 is character-code order ("É" after "Z").
template <typename Grupos, typename Nombres>
void llenar_reporte(ReportePorGrupo& reporte, const Grupos& grupos, const Nombres& nombres,
                    const std::vector<Acumulado>& celdas) {
  for (const auto& [grupo, indice_grupo] : grupos) {
    for (const auto& [nombre, indice_nombre] : nombres) {
      const Acumulado& celda = celdas[static_cast<std::size_t>(indice_grupo) * nombres.size() + indice_nombre];
      if (celda.total == 0) continue;
      PromedioAsignatura fila;
      fila.asignatura = nombre;
      fila.promedio = redondear(celda.suma / static_cast<double>(celda.total), 2);
      fila.total_calificados = celda.total;
      fila.porcentaje_aprobacion =
          redondear(static_cast<double>(celda.aprobados) / static_cast<double>(celda.total) * 100.0, 1);
      reporte[grupo].push_back(std::move(fila));
    }
  }
}

const std::string kTodos = "TODOS";

bool sin_restriccion(const std::string& filtro) { return filtro.empty() || filtro == kTodos; }

void bind_all(SQLite::Statement& query, const std::vector<std::string>& valores) {
  for (std::size_t i = 0; i < valores.size(); ++i) query.bind(static_cast<int>(i + 1), valores[i]);
}

// A failed call of the C interface as the wrapper's exception.
void comprobar(sqlite3* handle, int codigo) {
  if (codigo != SQLITE_OK) throw SQLite::Exception(handle, codigo);
}

// The students of the filter as a sub-select, so that the store sees one
// condition however many students match (no limit on bound values).
std::string subconsulta_estudiantes(const ClausulaFiltro& filtro) {
  return "SELECT id_estudiante FROM Estudiantes WHERE " + filtro.condiciones;
}

}  // namespace

Estadistica::Estadistica(Store store) : store_(std::move(store)) {}

SQLite::Database Estadistica::_get_db_connection() const { return store_.abrir(); }

std::optional<std::string> Estadistica::_obtener_parametro(const std::string& clave) const {
  SQLite::Database db = _get_db_connection();
  return leer_parametro(db, clave).valor;
}

std::optional<std::string> Estadistica::obtener_ciclo_escolar_actual() const {
  return _obtener_parametro("CICLO_ESCOLAR");
}

std::optional<std::string> Estadistica::ciclo_definido(SQLite::Database& db) const {
  return leer_parametro_definido(db, "CICLO_ESCOLAR");
}

ClausulaFiltro Estadistica::_build_filter_clause(const std::string& ciclo, const std::string& grado,
                                                 const std::string& turno, bool include_status) const {
  ClausulaFiltro filtro{"ciclo_escolar = ?", {ciclo}};
  if (include_status) {
    filtro.condiciones += " AND estatus IN (?, ?)";
    for (const std::string_view estatus : kEstatusActivos) filtro.valores.emplace_back(estatus);
  }
  if (!sin_restriccion(grado)) {
    // "Begins with the digit" as a byte range, so that the (ciclo_escolar,
    // grupo) index serves it: prefix <= grupo < prefix with its last byte
    // raised. An empty prefix matches every group that has a code.
    const std::string prefijo = digito_de_grado(grado);
    filtro.condiciones += " AND grupo >= ?";
    filtro.valores.push_back(prefijo);
    if (!prefijo.empty() && static_cast<unsigned char>(prefijo.back()) < 0xFF) {
      std::string siguiente = prefijo;
      siguiente.back() = static_cast<char>(static_cast<unsigned char>(siguiente.back()) + 1);
      filtro.condiciones += " AND grupo < ?";
      filtro.valores.push_back(siguiente);
    }
  }
  if (!sin_restriccion(turno)) {
    filtro.condiciones += " AND turno = ?";
    filtro.valores.push_back(turno);
  }
  return filtro;
}

std::vector<std::int64_t> Estadistica::_get_filtered_student_ids(const std::string& grado, const std::string& turno,
                                                                 bool include_status) const {
  SQLite::Database db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return {};
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, include_status);
  SQLite::Statement query(db, subconsulta_estudiantes(filtro));
  bind_all(query, filtro.valores);
  std::vector<std::int64_t> ids;
  while (query.executeStep()) ids.push_back(query.getColumn("id_estudiante").getInt64());
  return ids;
}

std::int64_t Estadistica::calcular_matricula_total(const std::string& grado, const std::string& turno) const {
  SQLite::Database db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return 0;
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno);
  SQLite::Statement query(db, "SELECT COUNT(*) AS total FROM Estudiantes WHERE " + filtro.condiciones);
  bind_all(query, filtro.valores);
  query.executeStep();
  return query.getColumn("total").getInt64();
}

RegistroBajas Estadistica::calcular_porcentaje_bajas(const std::string& grado, const std::string& turno) const {
  SQLite::Database db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return {};
  // Every status in one pass: the active ones and "Baja" are counted apart,
  // "Egresado" in neither.
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, false);
  SQLite::Statement query(db,
                          "SELECT COALESCE(SUM(estatus IN (?, ?)), 0) AS activos,"
                          " COALESCE(SUM(estatus = ?), 0) AS bajas FROM Estudiantes WHERE " +
                              filtro.condiciones);
  std::vector<std::string> valores{"Inscrito", "Preinscrito", "Baja"};
  valores.insert(valores.end(), filtro.valores.begin(), filtro.valores.end());
  bind_all(query, valores);
  query.executeStep();
  RegistroBajas registro;
  registro.matricula_activa = query.getColumn("activos").getInt64();
  registro.total_bajas = query.getColumn("bajas").getInt64();
  const std::int64_t total = registro.matricula_activa + registro.total_bajas;
  if (total > 0) {
    registro.porcentaje_bajas =
        redondear(static_cast<double>(registro.total_bajas) / static_cast<double>(total) * 100.0, 2);
  }
  return registro;
}

double Estadistica::calcular_aprovechamiento_general(const std::string& grado, const std::string& turno) const {
  SQLite::Database db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return 0.0;
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno);
  // Attendance counts here on purpose: the general average takes every row.
  SQLite::Statement query(db,
                          "SELECT AVG(calificacion) AS promedio FROM Calificaciones"
                          " WHERE ciclo_escolar = ? AND calificacion IS NOT NULL AND id_estudiante IN (" +
                              subconsulta_estudiantes(filtro) + ")");
  std::vector<std::string> valores{*ciclo};
  valores.insert(valores.end(), filtro.valores.begin(), filtro.valores.end());
  bind_all(query, valores);
  if (!query.executeStep() || query.getColumn("promedio").isNull()) return 0.0;
  return redondear(query.getColumn("promedio").getDouble(), 2);
}

ReportePorGrupo Estadistica::promedio_por_asignatura_y_grupo(const std::string& periodo, const std::string& grado,
                                                             const std::string& turno) const {
  SQLite::Database db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return {};
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno);

  // The grades are summed here rather than with GROUP BY: sorting a period's
  // rows by group and subject in the store costs several times more than
  // one pass over them. Subjects are grouped by name, so two ids with one
  // name make one row; attendance has no name here and is skipped.
  std::map<std::string, std::size_t> nombres;
  std::unordered_map<std::int64_t, std::size_t> asignatura_de_id;
  {
    SQLite::Statement query(db, "SELECT id_asignatura, nombre FROM Asignaturas WHERE es_asistencia = 0");
    while (query.executeStep()) {
      const std::size_t indice = nombres.try_emplace(query.getColumn(1).getString(), nombres.size()).first->second;
      asignatura_de_id[query.getColumn(0).getInt64()] = indice;
    }
  }
  // The group a student has now, for the students of the filter.
  std::map<std::string, std::size_t> grupos;
  std::unordered_map<std::int64_t, std::size_t> grupo_de_estudiante;
  {
    SQLite::Statement query(db, "SELECT id_estudiante, grupo FROM Estudiantes WHERE " + filtro.condiciones);
    bind_all(query, filtro.valores);
    while (query.executeStep()) {
      const std::size_t indice = grupos.try_emplace(query.getColumn(1).getString(), grupos.size()).first->second;
      grupo_de_estudiante[query.getColumn(0).getInt64()] = indice;
    }
  }
  if (grupo_de_estudiante.empty() || nombres.empty()) return {};

  std::vector<Acumulado> celdas(grupos.size() * nombres.size());
  SQLite::Statement query(db,
                          "SELECT id_estudiante, id_asignatura, calificacion FROM Calificaciones"
                          " WHERE ciclo_escolar = ? AND periodo = ? AND calificacion IS NOT NULL"
                          " AND id_estudiante IN (" +
                              subconsulta_estudiantes(filtro) + ")");
  std::vector<std::string> valores{*ciclo, periodo};
  valores.insert(valores.end(), filtro.valores.begin(), filtro.valores.end());
  bind_all(query, valores);
  std::int64_t estudiante_anterior = 0;
  std::size_t fila_grupo = 0;
  bool primero = true;
  while (query.executeStep()) {
    // A student's grades come together: one group lookup per student.
    const std::int64_t id_estudiante = query.getColumn(0).getInt64();
    if (primero || id_estudiante != estudiante_anterior) {
      const auto grupo = grupo_de_estudiante.find(id_estudiante);
      if (grupo == grupo_de_estudiante.end()) continue;  // changed since the first read
      primero = false;
      estudiante_anterior = id_estudiante;
      fila_grupo = grupo->second * nombres.size();
    }
    const auto asignatura = asignatura_de_id.find(query.getColumn(1).getInt64());
    if (asignatura == asignatura_de_id.end()) continue;
    const double valor = query.getColumn(2).getDouble();
    Acumulado& celda = celdas[fila_grupo + asignatura->second];
    celda.suma += valor;
    celda.aprobados += es_aprobatoria(valor) ? 1 : 0;
    ++celda.total;
  }

  ReportePorGrupo reporte;
  llenar_reporte(reporte, grupos, nombres, celdas);
  return reporte;
}

ReportePorGrupo Estadistica::promedio_por_asignatura_y_grupo(int periodo, const std::string& grado,
                                                             const std::string& turno) const {
  return promedio_por_asignatura_y_grupo(std::to_string(periodo), grado, turno);
}

namespace {

// The grades of one range of students, in the order the covering index
// keeps them (student, period, subject), as the averages must add them up:
// a sum of doubles depends on its order, and the figures must come out
// exactly as a single sequential reading gives them.
struct TramoCalificaciones {
  std::vector<double> valores;       // every grade of the cycle's active students
  std::vector<std::int32_t> celdas;  // its (group, subject) cell in the period, or -1
};

constexpr std::int32_t kFueraDelReporte = -1;
constexpr std::int64_t kAsignaturasDirectas = 4096;
// Room kept for the second half's grades: a cycle's subjects and periods
// with some to spare. Only what is written is ever touched.
constexpr std::size_t kCalificacionesPorEstudiante = 64;

}  // namespace

IndicadoresTablero Estadistica::calcular_indicadores_tablero(const std::string& periodo, const std::string& grado,
                                                             const std::string& turno) const {
  IndicadoresTablero indicadores;
  SQLite::Database db = store_.abrir_lectura();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return indicadores;

  // One read of the filter's students with every status gives both counts
  // and the group of each active student.
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, false);
  std::map<std::string, std::size_t, std::less<>> grupos;
  std::vector<std::pair<std::int64_t, std::size_t>> activos;  // id, group; ascending ids
  {
    // The C interface straight, as for the grades below: one row per student.
    sqlite3* const handle = db.getHandle();
    const std::string sql =
        "SELECT id_estudiante, grupo, estatus FROM Estudiantes WHERE " + filtro.condiciones + " ORDER BY id_estudiante";
    sqlite3_stmt* preparada = nullptr;
    comprobar(handle, sqlite3_prepare_v2(handle, sql.c_str(), -1, &preparada, nullptr));
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guardia(preparada, &sqlite3_finalize);
    for (std::size_t i = 0; i < filtro.valores.size(); ++i) {
      comprobar(handle, sqlite3_bind_text(preparada, static_cast<int>(i + 1), filtro.valores[i].data(),
                                          static_cast<int>(filtro.valores[i].size()), SQLITE_STATIC));
    }
    const auto texto = [preparada](int columna) {
      if (sqlite3_column_type(preparada, columna) != SQLITE_TEXT) return std::optional<std::string_view>();
      const auto* datos = reinterpret_cast<const char*>(sqlite3_column_text(preparada, columna));
      return std::optional<std::string_view>(
          std::string_view(datos, static_cast<std::size_t>(sqlite3_column_bytes(preparada, columna))));
    };
    std::int64_t bajas = 0;
    for (;;) {
      const int paso = sqlite3_step(preparada);
      if (paso == SQLITE_DONE) break;
      if (paso != SQLITE_ROW) comprobar(handle, paso);
      const auto estatus = texto(2);
      if (!estatus) continue;
      if (es_estatus_activo(*estatus)) {
        // The group as text; a student without one goes under the empty code.
        const auto* datos = reinterpret_cast<const char*>(sqlite3_column_text(preparada, 1));
        const std::string_view grupo =
            datos ? std::string_view(datos, static_cast<std::size_t>(sqlite3_column_bytes(preparada, 1)))
                  : std::string_view();
        auto encontrado = grupos.find(grupo);
        if (encontrado == grupos.end()) encontrado = grupos.emplace(std::string(grupo), grupos.size()).first;
        activos.emplace_back(sqlite3_column_int64(preparada, 0), encontrado->second);
      } else if (*estatus == "Baja") {
        ++bajas;
      }
    }
    indicadores.matricula_activa = static_cast<std::int64_t>(activos.size());
    indicadores.bajas.matricula_activa = indicadores.matricula_activa;
    indicadores.bajas.total_bajas = bajas;
    const std::int64_t total = indicadores.matricula_activa + bajas;
    if (total > 0) {
      indicadores.bajas.porcentaje_bajas =
          redondear(static_cast<double>(bajas) / static_cast<double>(total) * 100.0, 2);
    }
  }
  if (activos.empty()) return indicadores;

  // Subjects by name; attendance enters the general average only.
  std::map<std::string, std::size_t> nombres;
  std::unordered_map<std::int64_t, std::int32_t> asignatura_de_id;
  {
    SQLite::Statement query(db, "SELECT id_asignatura, nombre FROM Asignaturas WHERE es_asistencia = 0");
    while (query.executeStep()) {
      const std::size_t indice = nombres.try_emplace(query.getColumn(1).getString(), nombres.size()).first->second;
      asignatura_de_id[query.getColumn(0).getInt64()] = static_cast<std::int32_t>(indice);
    }
  }
  const auto n_nombres = static_cast<std::int32_t>(nombres.size());
  // Subject ids are small: a table answers each grade's subject without hashing.
  std::vector<std::int32_t> asignatura_directa;
  for (const auto& [id, indice] : asignatura_de_id) {
    if (id < 0 || id >= kAsignaturasDirectas) continue;
    if (asignatura_directa.size() <= static_cast<std::size_t>(id)) {
      asignatura_directa.resize(static_cast<std::size_t>(id) + 1, kFueraDelReporte);
    }
    asignatura_directa[static_cast<std::size_t>(id)] = indice;
  }
  const auto indice_asignatura = [&](std::int64_t id) -> std::int32_t {
    if (id >= 0 && static_cast<std::size_t>(id) < asignatura_directa.size()) {
      return asignatura_directa[static_cast<std::size_t>(id)];
    }
    if (id >= 0 && id < kAsignaturasDirectas) return kFueraDelReporte;
    const auto encontrada = asignatura_de_id.find(id);
    return encontrada == asignatura_de_id.end() ? kFueraDelReporte : encontrada->second;
  };
  // The period as the number the store turns its text into when it meets
  // the column, found once instead of at every row. Stored periods are
  // numbers (the column's check admits nothing else), so a text that turns
  // into no number matches no grade.
  std::optional<double> periodo_numero;
  {
    SQLite::Statement query(db, "SELECT CAST(?1 AS REAL) = ?1, CAST(?1 AS REAL)");
    query.bind(1, periodo);
    if (query.executeStep() && query.getColumn(0).getInt() == 1) periodo_numero = query.getColumn(1).getDouble();
  }

  // Reads the cycle's grades of the students with ids in [desde, hasta] and
  // hands each grade of an active student to `sumar(valor, celda)` in the
  // covering index's order (student, period, subject). The rows never leave
  // the store: its engine calls back for each one, which costs a fraction
  // of stepping through them and reading their columns one call at a time.
  // The plain query takes the index's order without sorting (an ORDER BY
  // with the cycle condition makes the store sort each student's rows);
  // should the rows ever come in another order (a store without that
  // index), `reiniciar()` drops what was added and the range is read again
  // in an explicit order.
  const auto leer_tramo = [&](std::int64_t desde, std::int64_t hasta, SQLite::Database& conexion, auto&& sumar,
                              auto&& reiniciar) {
    using Sumar = std::remove_reference_t<decltype(sumar)>;
    struct Lector {
      Sumar* destino;
      // The active students in ascending ids, walked along with the rows.
      const std::vector<std::pair<std::int64_t, std::size_t>>* activos;
      std::vector<std::pair<std::int64_t, std::size_t>>::const_iterator siguiente_activo;
      const decltype(indice_asignatura)* asignatura;
      std::int32_t n_nombres;
      std::int64_t estudiante = 0;
      bool hay_estudiante = false;
      bool activo = false;
      std::int32_t fila_grupo = 0;
      std::optional<double> periodo_pedido;
      double periodo_anterior = 0;
      std::int64_t asignatura_anterior = 0;
      bool hay_anterior = false;
      bool desordenado = false;
      std::exception_ptr error;

      void fila(sqlite3_value** v) {
        // A student's grades come together: one lookup per student.
        const std::int64_t id_estudiante = sqlite3_value_int64(v[0]);
        const bool nuevo = !hay_estudiante || id_estudiante != estudiante;
        if (nuevo) {
          if (hay_estudiante && id_estudiante < estudiante) desordenado = true;
          hay_anterior = false;  // the order of periods and subjects starts again
          hay_estudiante = true;
          estudiante = id_estudiante;
          if (desordenado) return;
          siguiente_activo = std::lower_bound(siguiente_activo, activos->end(), id_estudiante,
                                              [](const auto& par, std::int64_t id) { return par.first < id; });
          activo = siguiente_activo != activos->end() && siguiente_activo->first == id_estudiante;
          if (activo) fila_grupo = static_cast<std::int32_t>(siguiente_activo->second) * n_nombres;
        }
        if (!activo || desordenado || sqlite3_value_type(v[2]) == SQLITE_NULL) return;
        const double periodo = sqlite3_value_double(v[3]);
        const std::int64_t id_asignatura = sqlite3_value_int64(v[1]);
        if (hay_anterior &&
            (periodo < periodo_anterior || (periodo == periodo_anterior && id_asignatura <= asignatura_anterior))) {
          desordenado = true;
          return;
        }
        hay_anterior = true;
        periodo_anterior = periodo;
        asignatura_anterior = id_asignatura;
        std::int32_t celda = kFueraDelReporte;
        if (periodo_pedido && periodo == *periodo_pedido) {
          const std::int32_t indice = (*asignatura)(id_asignatura);
          if (indice != kFueraDelReporte) celda = fila_grupo + indice;
        }
        (*destino)(sqlite3_value_double(v[2]), celda);
      }
      static void paso(sqlite3_context* contexto, int, sqlite3_value** v) {
        auto* lector = static_cast<Lector*>(sqlite3_user_data(contexto));
        if (lector->error) return;
        try {
          lector->fila(v);
        } catch (...) {
          // Nothing may cross the store's C frames: kept, and raised after.
          lector->error = std::current_exception();
          sqlite3_result_error(contexto, "falla al sumar una calificación", -1);
        }
      }
      static void final(sqlite3_context* contexto) { sqlite3_result_null(contexto); }
    };

    const auto leer = [&](bool en_orden_explicito) {
      Lector lector{&sumar,
                    &activos,
                    activos.begin(),
                    &indice_asignatura,
                    n_nombres,
                    0,
                    false,
                    false,
                    0,
                    periodo_numero,
                    0,
                    0,
                    false,
                    false,
                    {}};
      sqlite3* const handle = conexion.getHandle();
      comprobar(handle, sqlite3_create_function_v2(handle, "sumar_calificacion", 4, SQLITE_UTF8, &lector, nullptr,
                                                   &Lector::paso, &Lector::final, nullptr));
      static const std::string kFiltro = " WHERE id_estudiante BETWEEN ? AND ? AND ciclo_escolar = ?";
      // An aggregate other than count, min or max keeps the sub-select's order.
      const std::string sql =
          en_orden_explicito
              ? "SELECT sumar_calificacion(id_estudiante, id_asignatura, calificacion, periodo) FROM (SELECT"
                " id_estudiante, id_asignatura, calificacion, periodo FROM Calificaciones" +
                    kFiltro + " ORDER BY id_estudiante, periodo, id_asignatura)"
              : "SELECT sumar_calificacion(id_estudiante, id_asignatura, calificacion, periodo) FROM Calificaciones" +
                    kFiltro;
      SQLite::Statement query(conexion, sql);
      query.bind(1, static_cast<int64_t>(desde));
      query.bind(2, static_cast<int64_t>(hasta));
      query.bind(3, *ciclo);
      try {
        query.executeStep();
      } catch (...) {
        if (lector.error) std::rethrow_exception(lector.error);
        throw;
      }
      if (lector.error) std::rethrow_exception(lector.error);
      return !lector.desordenado;
    };
    if (!leer(false)) {
      reiniciar();
      leer(true);
    }
  };

  std::vector<Acumulado> celdas(grupos.size() * static_cast<std::size_t>(n_nombres));
  double suma_general = 0.0;
  std::int64_t total_general = 0;
  const auto sumar = [&](double valor, std::int32_t indice) {
    suma_general += valor;
    ++total_general;
    if (indice == kFueraDelReporte) return;
    Acumulado& celda = celdas[static_cast<std::size_t>(indice)];
    celda.suma += valor;
    celda.aprobados += es_aprobatoria(valor) ? 1 : 0;
    ++celda.total;
  };
  // The first range is added up first, from zero.
  const auto reiniciar = [&] {
    std::fill(celdas.begin(), celdas.end(), Acumulado{});
    suma_general = 0.0;
    total_general = 0;
  };

  // The scan is split in two halves of the active students: this thread
  // adds up the first as it reads it, another thread with its own
  // connection keeps the second, which is added after the first, in order.
  const std::size_t mitad = activos.size() / 2;
  const std::int64_t primero_id = activos.front().first;
  const std::int64_t corte = activos[mitad].first;
  const std::int64_t ultimo_id = activos.back().first;
  std::future<TramoCalificaciones> segunda;
  if (mitad > 0) {
    segunda = std::async(std::launch::async, [&, estudiantes = activos.size() - mitad] {
      SQLite::Database conexion = store_.abrir_lectura();
      TramoCalificaciones tramo;
      tramo.valores.reserve(estudiantes * kCalificacionesPorEstudiante);
      tramo.celdas.reserve(estudiantes * kCalificacionesPorEstudiante);
      leer_tramo(
          corte, ultimo_id, conexion,
          [&tramo](double valor, std::int32_t celda) {
            tramo.valores.push_back(valor);
            tramo.celdas.push_back(celda);
          },
          [&tramo] {
            tramo.valores.clear();
            tramo.celdas.clear();
          });
      return tramo;
    });
  }
  try {
    leer_tramo(primero_id, mitad > 0 ? corte - 1 : ultimo_id, db, sumar, reiniciar);
  } catch (...) {
    if (segunda.valid()) segunda.wait();  // never leave the other reader running behind a failure
    throw;
  }
  if (segunda.valid()) {
    const TramoCalificaciones tramo = segunda.get();
    for (std::size_t k = 0; k < tramo.valores.size(); ++k) sumar(tramo.valores[k], tramo.celdas[k]);
  }
  if (total_general > 0) {
    indicadores.aprovechamiento_general = redondear(suma_general / static_cast<double>(total_general), 2);
  }

  llenar_reporte(indicadores.promedios, grupos, nombres, celdas);
  return indicadores;
}

}  // namespace tivoran
