#include "modules/estadistica.h"

#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/control_escolar.h"

#include <future>
#include <unordered_map>

namespace tivoran {
namespace {

const std::string kTodos = "TODOS";

bool sin_restriccion(const std::string& filtro) { return filtro.empty() || filtro == kTodos; }

void bind_all(SQLite::Statement& query, const std::vector<std::string>& valores) {
  for (std::size_t i = 0; i < valores.size(); ++i) query.bind(static_cast<int>(i + 1), valores[i]);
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
    filtro.valores.insert(filtro.valores.end(), {"Inscrito", "Preinscrito"});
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

  struct Acumulado {
    double suma = 0.0;
    std::int64_t aprobados = 0;
    std::int64_t total = 0;
  };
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
    celda.aprobados += valor >= kMinimoAprobatorio ? 1 : 0;
    ++celda.total;
  }

  // std::map keeps codes and names in byte order, which for UTF-8 is
  // character-code order ("É" after "Z").
  ReportePorGrupo reporte;
  for (const auto& [grupo, indice_grupo] : grupos) {
    for (const auto& [nombre, indice_nombre] : nombres) {
      const Acumulado& celda = celdas[indice_grupo * nombres.size() + indice_nombre];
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
  return reporte;
}

ReportePorGrupo Estadistica::promedio_por_asignatura_y_grupo(int periodo, const std::string& grado,
                                                             const std::string& turno) const {
  return promedio_por_asignatura_y_grupo(std::to_string(periodo), grado, turno);
}

IndicadoresTablero Estadistica::calcular_indicadores_tablero(const std::string& periodo, const std::string& grado,
                                                             const std::string& turno) const {
  auto general = std::async(std::launch::async,
                            [this, grado, turno] { return calcular_aprovechamiento_general(grado, turno); });
  IndicadoresTablero indicadores;
  try {
    indicadores.matricula_activa = calcular_matricula_total(grado, turno);
    indicadores.bajas = calcular_porcentaje_bajas(grado, turno);
    indicadores.promedios = promedio_por_asignatura_y_grupo(periodo, grado, turno);
  } catch (...) {
    general.wait();  // never leave the other reader running behind a failure
    throw;
  }
  indicadores.aprovechamiento_general = general.get();
  return indicadores;
}

}  // namespace tivoran
