#include "modules/estadistica.h"

#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/control_escolar.h"
#include "modules/reglas_escolares.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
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

void bind_all(bd::Sentencia& query, const std::vector<std::string>& valores) {
  for (std::size_t i = 0; i < valores.size(); ++i) query.bind(static_cast<int>(i + 1), valores[i]);
}

// A failed call of the C interface as the wrapper's exception.
void comprobar(sqlite3* handle, int codigo) {
  if (codigo != SQLITE_OK) throw bd::error_sqlite(handle, codigo);
}

// The period as the number the store turns its text into when it meets the
// column, found once instead of at every row. Stored periods are numbers
// (the column's check admits nothing else), so a text that turns into no
// number matches no grade.
std::optional<double> periodo_como_numero(const std::string& periodo) {
  const auto inicio = periodo.find_first_not_of(' ');
  if (inicio == std::string::npos) return std::nullopt;
  const auto fin = periodo.find_last_not_of(' ') + 1;
  double numero = 0;
  const auto [resto, ec] = std::from_chars(periodo.data() + inicio, periodo.data() + fin, numero);
  if (ec != std::errc() || resto != periodo.data() + fin || !std::isfinite(numero)) return std::nullopt;
  return numero;
}

// The students of the filter as a sub-select, so that the store sees one
// condition however many students match (no limit on bound values).
std::string subconsulta_estudiantes(const ClausulaFiltro& filtro) {
  return "SELECT id_estudiante FROM Estudiantes WHERE " + filtro.condiciones;
}

}  // namespace

Estadistica::Estadistica(Store store) : store_(std::move(store)) {}

bd::Conexion Estadistica::_get_db_connection() const { return store_.conectar(); }

std::optional<std::string> Estadistica::_obtener_parametro(const std::string& clave) const {
  bd::Conexion db = _get_db_connection();
  return leer_parametro(db, clave).valor;
}

std::optional<std::string> Estadistica::obtener_ciclo_escolar_actual() const {
  return _obtener_parametro("CICLO_ESCOLAR");
}

std::optional<std::string> Estadistica::ciclo_definido(bd::Conexion& db) const {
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
  bd::Conexion db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return {};
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, include_status);
  bd::Sentencia query(db, subconsulta_estudiantes(filtro));
  bind_all(query, filtro.valores);
  std::vector<std::int64_t> ids;
  while (query.step()) ids.push_back(query.column("id_estudiante").int64());
  return ids;
}

std::int64_t Estadistica::calcular_matricula_total(const std::string& grado, const std::string& turno) const {
  bd::Conexion db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return 0;
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno);
  bd::Sentencia query(db, "SELECT COUNT(*) AS total FROM Estudiantes WHERE " + filtro.condiciones);
  bind_all(query, filtro.valores);
  query.step();
  return query.column("total").int64();
}

RegistroBajas Estadistica::calcular_porcentaje_bajas(const std::string& grado, const std::string& turno) const {
  bd::Conexion db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return {};
  // Every status in one pass: the active ones and "Baja" are counted apart,
  // "Egresado" in neither.
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, false);
  bd::Sentencia query(db,
                          "SELECT COALESCE(SUM(CASE WHEN estatus IN (?, ?) THEN 1 ELSE 0 END), 0) AS activos,"
                          " COALESCE(SUM(CASE WHEN estatus = ? THEN 1 ELSE 0 END), 0) AS bajas FROM Estudiantes WHERE " +
                              filtro.condiciones);
  std::vector<std::string> valores{std::string(kEstatusActivos[0]), std::string(kEstatusActivos[1]), "Baja"};
  valores.insert(valores.end(), filtro.valores.begin(), filtro.valores.end());
  bind_all(query, valores);
  query.step();
  RegistroBajas registro;
  registro.matricula_activa = query.column("activos").int64();
  registro.total_bajas = query.column("bajas").int64();
  const std::int64_t total = registro.matricula_activa + registro.total_bajas;
  if (total > 0) {
    registro.porcentaje_bajas =
        redondear(static_cast<double>(registro.total_bajas) / static_cast<double>(total) * 100.0, 2);
  }
  return registro;
}

double Estadistica::calcular_aprovechamiento_general(const std::string& grado, const std::string& turno) const {
  bd::Conexion db = _get_db_connection();
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return 0.0;
  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno);
  // Attendance counts here on purpose: the general average takes every row.
  bd::Sentencia query(db,
                          "SELECT AVG(calificacion) AS promedio FROM Calificaciones"
                          " WHERE ciclo_escolar = ? AND calificacion IS NOT NULL AND id_estudiante IN (" +
                              subconsulta_estudiantes(filtro) + ")");
  std::vector<std::string> valores{*ciclo};
  valores.insert(valores.end(), filtro.valores.begin(), filtro.valores.end());
  bind_all(query, valores);
  if (!query.step() || query.column("promedio").is_null()) return 0.0;
  return redondear(query.column("promedio").real(), 2);
}

ReportePorGrupo Estadistica::promedio_por_asignatura_y_grupo(const std::string& periodo, const std::string& grado,
                                                             const std::string& turno) const {
  bd::Conexion db = _get_db_connection();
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
    bd::Sentencia query(db, "SELECT id_asignatura, nombre FROM Asignaturas WHERE es_asistencia = 0");
    while (query.step()) {
      const std::size_t indice = nombres.try_emplace(query.column(1).text(), nombres.size()).first->second;
      asignatura_de_id[query.column(0).int64()] = indice;
    }
  }
  // The group a student has now, for the students of the filter.
  std::map<std::string, std::size_t> grupos;
  std::unordered_map<std::int64_t, std::size_t> grupo_de_estudiante;
  {
    bd::Sentencia query(db, "SELECT id_estudiante, grupo FROM Estudiantes WHERE " + filtro.condiciones);
    bind_all(query, filtro.valores);
    while (query.step()) {
      const std::size_t indice = grupos.try_emplace(query.column(1).text(), grupos.size()).first->second;
      grupo_de_estudiante[query.column(0).int64()] = indice;
    }
  }
  if (grupo_de_estudiante.empty() || nombres.empty()) return {};

  // A period that is no whole number matches no stored one.
  const std::optional<double> numero = periodo_como_numero(periodo);
  if (!numero || *numero != std::floor(*numero)) return {};
  std::vector<Acumulado> celdas(grupos.size() * nombres.size());
  bd::Sentencia query(db,
                          "SELECT id_estudiante, id_asignatura, calificacion FROM Calificaciones"
                          " WHERE ciclo_escolar = ? AND periodo = ? AND calificacion IS NOT NULL"
                          " AND id_estudiante IN (" +
                              subconsulta_estudiantes(filtro) +
                              ")"
                              // The dashboard's order, so that both sums agree to the last digit; the
                              // covering index already gives it on the file.
                              " ORDER BY id_estudiante, id_asignatura");
  query.bind(1, *ciclo);
  query.bind(2, static_cast<std::int64_t>(*numero));
  for (std::size_t i = 0; i < filtro.valores.size(); ++i) query.bind(static_cast<int>(i + 3), filtro.valores[i]);
  std::int64_t estudiante_anterior = 0;
  std::size_t fila_grupo = 0;
  bool primero = true;
  while (query.step()) {
    // A student's grades come together: one group lookup per student.
    const std::int64_t id_estudiante = query.column(0).int64();
    if (primero || id_estudiante != estudiante_anterior) {
      const auto grupo = grupo_de_estudiante.find(id_estudiante);
      if (grupo == grupo_de_estudiante.end()) continue;  // changed since the first read
      primero = false;
      estudiante_anterior = id_estudiante;
      fila_grupo = grupo->second * nombres.size();
    }
    const auto asignatura = asignatura_de_id.find(query.column(1).int64());
    if (asignatura == asignatura_de_id.end()) continue;
    const double valor = query.column(2).real();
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

// The dashboard's one pass, step by step: the filter's students, the
// report's subjects and the period are read first; then the cycle's grades
// go once through an aggregate of our own, in two ranges of students on two
// threads; the second range is added after the first, and the sums become
// the dashboard's figures.
namespace {

constexpr std::int32_t kFueraDelReporte = -1;
constexpr std::int64_t kAsignaturasDirectas = 4096;
// Room kept for the second half's grades: a cycle's subjects and periods
// with some to spare. Only what is written is ever touched.
constexpr std::size_t kCalificacionesPorEstudiante = 64;

// An active student of the filter and the index of its present group.
struct EstudianteActivo {
  std::int64_t id;
  std::size_t grupo;
};

// The filter's students as the dashboard needs them.
struct AlumnadoTablero {
  std::map<std::string, std::size_t, std::less<>> grupos;  // code -> index
  std::vector<EstudianteActivo> activos;                   // ascending ids
  std::int64_t bajas = 0;
};

// A column that holds text, or no value when it holds anything else.
std::optional<std::string_view> texto_guardado(sqlite3_stmt* preparada, int columna) {
  if (sqlite3_column_type(preparada, columna) != SQLITE_TEXT) return std::nullopt;
  const auto* datos = reinterpret_cast<const char*>(sqlite3_column_text(preparada, columna));
  return std::string_view(datos, static_cast<std::size_t>(sqlite3_column_bytes(preparada, columna)));
}

// Any column read as text; NULL reads as the empty text.
std::string_view texto_de(sqlite3_stmt* preparada, int columna) {
  const auto* datos = reinterpret_cast<const char*>(sqlite3_column_text(preparada, columna));
  return datos ? std::string_view(datos, static_cast<std::size_t>(sqlite3_column_bytes(preparada, columna)))
               : std::string_view();
}

// One student of the filter: counted as active (under its group; one
// without a group goes under the empty code) or as a drop-out.
void anotar(AlumnadoTablero& alumnado, std::int64_t id, std::string_view grupo, std::string_view estatus) {
  if (es_estatus_activo(estatus)) {
    auto encontrado = alumnado.grupos.find(grupo);
    if (encontrado == alumnado.grupos.end()) {
      encontrado = alumnado.grupos.emplace(std::string(grupo), alumnado.grupos.size()).first;
    }
    alumnado.activos.push_back({id, encontrado->second});
  } else if (estatus == "Baja") {
    ++alumnado.bajas;
  }
}

// Reads the filter's students once with every status, which gives both
// counts and the group of each active student. On the file, the C interface
// straight, as for the grades: one row per student, with no copies of its
// texts.
AlumnadoTablero leer_alumnado(bd::Conexion& db, const ClausulaFiltro& filtro) {
  const std::string sql =
      "SELECT id_estudiante, grupo, estatus FROM Estudiantes WHERE " + filtro.condiciones + " ORDER BY id_estudiante";
  AlumnadoTablero alumnado;
  sqlite3* const handle = db.sqlite();
  if (!handle) {
    bd::Sentencia query(db, sql);
    bind_all(query, filtro.valores);
    while (query.step()) {
      if (query.column(2).is_null()) continue;
      anotar(alumnado, query.column(0).int64(), query.column(1).text(), query.column(2).text());
    }
    return alumnado;
  }
  sqlite3_stmt* preparada = nullptr;
  comprobar(handle, sqlite3_prepare_v2(handle, sql.c_str(), -1, &preparada, nullptr));
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guardia(preparada, &sqlite3_finalize);
  for (std::size_t i = 0; i < filtro.valores.size(); ++i) {
    comprobar(handle, sqlite3_bind_text(preparada, static_cast<int>(i + 1), filtro.valores[i].data(),
                                        static_cast<int>(filtro.valores[i].size()), SQLITE_STATIC));
  }
  for (;;) {
    const int paso = sqlite3_step(preparada);
    if (paso == SQLITE_DONE) break;
    if (paso != SQLITE_ROW) comprobar(handle, paso);
    const auto estatus = texto_guardado(preparada, 2);
    if (!estatus) continue;
    anotar(alumnado, sqlite3_column_int64(preparada, 0), texto_de(preparada, 1), *estatus);
  }
  return alumnado;
}

// Active enrolment and drop-outs from the students' read, as the separate
// operations give them.
void contar_matricula(const AlumnadoTablero& alumnado, IndicadoresTablero& indicadores) {
  indicadores.matricula_activa = static_cast<std::int64_t>(alumnado.activos.size());
  indicadores.bajas.matricula_activa = indicadores.matricula_activa;
  indicadores.bajas.total_bajas = alumnado.bajas;
  const std::int64_t total = indicadores.matricula_activa + alumnado.bajas;
  if (total > 0) {
    indicadores.bajas.porcentaje_bajas =
        redondear(static_cast<double>(alumnado.bajas) / static_cast<double>(total) * 100.0, 2);
  }
}

// The report's subjects grouped by name, and each subject id's index among
// the names; attendance has none, it enters the general average only.
struct AsignaturasTablero {
  std::map<std::string, std::size_t> nombres;
  std::unordered_map<std::int64_t, std::int32_t> indice_de_id;
  // Subject ids are small: a table answers each grade's subject without hashing.
  std::vector<std::int32_t> indice_directo;

  std::int32_t cuantas() const { return static_cast<std::int32_t>(nombres.size()); }

  std::int32_t indice(std::int64_t id) const {
    if (id >= 0 && static_cast<std::size_t>(id) < indice_directo.size()) {
      return indice_directo[static_cast<std::size_t>(id)];
    }
    if (id >= 0 && id < kAsignaturasDirectas) return kFueraDelReporte;
    const auto encontrada = indice_de_id.find(id);
    return encontrada == indice_de_id.end() ? kFueraDelReporte : encontrada->second;
  }
};

// Reads the subjects and lays out the table of small ids.
AsignaturasTablero leer_asignaturas(bd::Conexion& db) {
  AsignaturasTablero asignaturas;
  bd::Sentencia query(db, "SELECT id_asignatura, nombre FROM Asignaturas WHERE es_asistencia = 0");
  while (query.step()) {
    const std::size_t indice =
        asignaturas.nombres.try_emplace(query.column(1).text(), asignaturas.nombres.size()).first->second;
    asignaturas.indice_de_id[query.column(0).int64()] = static_cast<std::int32_t>(indice);
  }
  for (const auto& [id, indice] : asignaturas.indice_de_id) {
    if (id < 0 || id >= kAsignaturasDirectas) continue;
    if (asignaturas.indice_directo.size() <= static_cast<std::size_t>(id)) {
      asignaturas.indice_directo.resize(static_cast<std::size_t>(id) + 1, kFueraDelReporte);
    }
    asignaturas.indice_directo[static_cast<std::size_t>(id)] = indice;
  }
  return asignaturas;
}


// What each range of the pass is read against; both threads only read it.
struct PasadaCalificaciones {
  const std::string& ciclo;
  const std::vector<EstudianteActivo>& activos;
  const AsignaturasTablero& asignaturas;
  std::optional<double> periodo;
};

// The sums of both averages while grades are added: the cycle's general
// one, and each (group, subject) cell of the period's report.
struct SumaTablero {
  std::vector<Acumulado> celdas;
  double suma_general = 0.0;
  std::int64_t total_general = 0;

  void agregar(double valor, std::int32_t celda) {
    suma_general += valor;
    ++total_general;
    if (celda == kFueraDelReporte) return;
    Acumulado& acumulado = celdas[static_cast<std::size_t>(celda)];
    acumulado.suma += valor;
    acumulado.aprobados += es_aprobatoria(valor) ? 1 : 0;
    ++acumulado.total;
  }
  // Back to zero, for a range that must be read again.
  void reiniciar() {
    std::fill(celdas.begin(), celdas.end(), Acumulado{});
    suma_general = 0.0;
    total_general = 0;
  }
};

// The grades of the second range, kept as read until the first range is
// added up: a sum of doubles depends on its order, and the figures must
// come out exactly as a single sequential reading gives them.
struct TramoCalificaciones {
  std::vector<double> valores;       // every grade of the range's active students
  std::vector<std::int32_t> celdas;  // its (group, subject) cell in the period, or -1

  void agregar(double valor, std::int32_t celda) {
    valores.push_back(valor);
    celdas.push_back(celda);
  }
  void reiniciar() {
    valores.clear();
    celdas.clear();
  }
};

constexpr const char* kFuncionSumar = "sumar_calificacion";
// An aggregate other than count, min or max keeps the sub-select's order;
// the plain form takes the covering index's order without sorting (an ORDER
// BY with the cycle condition makes the store sort each student's rows).
constexpr const char* kTramoEnOrdenDelIndice =
    "SELECT sumar_calificacion(id_estudiante, id_asignatura, calificacion, periodo) FROM Calificaciones"
    " WHERE id_estudiante BETWEEN ? AND ? AND ciclo_escolar = ?";
constexpr const char* kTramoEnOrdenExplicito =
    "SELECT sumar_calificacion(id_estudiante, id_asignatura, calificacion, periodo) FROM (SELECT"
    " id_estudiante, id_asignatura, calificacion, periodo FROM Calificaciones"
    " WHERE id_estudiante BETWEEN ? AND ? AND ciclo_escolar = ? ORDER BY id_estudiante, periodo, id_asignatura)";

// The step and final callbacks of the aggregate that walks one range's
// grades. An aggregate, because the rows then never leave the store: its
// engine calls back for each one, which costs a fraction of stepping
// through them and reading their columns one call at a time. Each grade of
// an active student goes to `destino` with its report cell; rows out of the
// index's order (student, period, subject) are noticed, not added.
template <typename Destino>
class LectorTramo {
 public:
  LectorTramo(const PasadaCalificaciones& pasada, Destino& destino)
      : destino_(&destino),
        activos_(&pasada.activos),
        siguiente_activo_(pasada.activos.begin()),
        asignaturas_(&pasada.asignaturas),
        n_nombres_(pasada.asignaturas.cuantas()),
        periodo_pedido_(pasada.periodo) {}

  bool desordenado() const { return desordenado_; }
  const std::exception_ptr& error() const { return error_; }

  // Step: one row, with the lector as the function's user data.
  static void paso(sqlite3_context* contexto, int, sqlite3_value** v) {
    auto* lector = static_cast<LectorTramo*>(sqlite3_user_data(contexto));
    if (lector->error_) return;
    try {
      lector->fila(v);
    } catch (...) {
      // Nothing may cross the store's C frames: kept, and raised after.
      lector->error_ = std::current_exception();
      sqlite3_result_error(contexto, "falla al sumar una calificación", -1);
    }
  }
  // Final: the sums stay in `destino`; the query's own result is nothing.
  static void final(sqlite3_context* contexto) { sqlite3_result_null(contexto); }

 private:
  void fila(sqlite3_value** v) {
    // A student's grades come together: one lookup per student.
    const std::int64_t id_estudiante = sqlite3_value_int64(v[0]);
    const bool nuevo = !hay_estudiante_ || id_estudiante != estudiante_;
    if (nuevo) {
      if (hay_estudiante_ && id_estudiante < estudiante_) desordenado_ = true;
      hay_anterior_ = false;  // the order of periods and subjects starts again
      hay_estudiante_ = true;
      estudiante_ = id_estudiante;
      if (desordenado_) return;
      siguiente_activo_ = std::lower_bound(siguiente_activo_, activos_->end(), id_estudiante,
                                           [](const EstudianteActivo& e, std::int64_t id) { return e.id < id; });
      activo_ = siguiente_activo_ != activos_->end() && siguiente_activo_->id == id_estudiante;
      if (activo_) fila_grupo_ = static_cast<std::int32_t>(siguiente_activo_->grupo) * n_nombres_;
    }
    if (!activo_ || desordenado_ || sqlite3_value_type(v[2]) == SQLITE_NULL) return;
    const double periodo = sqlite3_value_double(v[3]);
    const std::int64_t id_asignatura = sqlite3_value_int64(v[1]);
    if (hay_anterior_ &&
        (periodo < periodo_anterior_ || (periodo == periodo_anterior_ && id_asignatura <= asignatura_anterior_))) {
      desordenado_ = true;
      return;
    }
    hay_anterior_ = true;
    periodo_anterior_ = periodo;
    asignatura_anterior_ = id_asignatura;
    std::int32_t celda = kFueraDelReporte;
    if (periodo_pedido_ && periodo == *periodo_pedido_) {
      const std::int32_t indice = asignaturas_->indice(id_asignatura);
      if (indice != kFueraDelReporte) celda = fila_grupo_ + indice;
    }
    destino_->agregar(sqlite3_value_double(v[2]), celda);
  }

  Destino* destino_;
  // The active students in ascending ids, walked along with the rows.
  const std::vector<EstudianteActivo>* activos_;
  std::vector<EstudianteActivo>::const_iterator siguiente_activo_;
  const AsignaturasTablero* asignaturas_;
  std::int32_t n_nombres_;
  std::int64_t estudiante_ = 0;
  bool hay_estudiante_ = false;
  bool activo_ = false;
  std::int32_t fila_grupo_ = 0;
  std::optional<double> periodo_pedido_;
  double periodo_anterior_ = 0;
  std::int64_t asignatura_anterior_ = 0;
  bool hay_anterior_ = false;
  bool desordenado_ = false;
  std::exception_ptr error_;
};

// One read of the grades of the students with ids in [desde, hasta] through
// the aggregate; false when the rows did not come in the index's order.
template <typename Destino>
bool leer_tramo_una_vez(bd::Conexion& conexion, const PasadaCalificaciones& pasada, std::int64_t desde,
                        std::int64_t hasta, bool en_orden_explicito, Destino& destino) {
  LectorTramo<Destino> lector(pasada, destino);
  sqlite3* const handle = conexion.sqlite();
  comprobar(handle, sqlite3_create_function_v2(handle, kFuncionSumar, 4, SQLITE_UTF8, &lector, nullptr,
                                               &LectorTramo<Destino>::paso, &LectorTramo<Destino>::final, nullptr));
  bd::Sentencia query(conexion, en_orden_explicito ? kTramoEnOrdenExplicito : kTramoEnOrdenDelIndice);
  query.bind(1, static_cast<std::int64_t>(desde));
  query.bind(2, static_cast<std::int64_t>(hasta));
  query.bind(3, pasada.ciclo);
  try {
    query.step();
  } catch (...) {
    if (lector.error()) std::rethrow_exception(lector.error());
    throw;
  }
  if (lector.error()) std::rethrow_exception(lector.error());
  return !lector.desordenado();
}

// Reads one range of students' grades into `destino` in the covering
// index's order. Should the rows ever come in another order (a store
// without that index), what was added is dropped and the range is read
// again in an explicit order.
template <typename Destino>
void leer_tramo(bd::Conexion& conexion, const PasadaCalificaciones& pasada, std::int64_t desde, std::int64_t hasta,
                Destino& destino) {
  if (!leer_tramo_una_vez(conexion, pasada, desde, hasta, false, destino)) {
    destino.reiniciar();
    leer_tramo_una_vez(conexion, pasada, desde, hasta, true, destino);
  }
}

// The second range, read on a connection of its own: a connection serves
// one thread at a time.
TramoCalificaciones leer_tramo_aparte(const Store& store, const PasadaCalificaciones& pasada, std::int64_t desde,
                                      std::int64_t hasta, std::size_t estudiantes) {
  bd::Conexion conexion = store.conectar_lectura();
  TramoCalificaciones tramo;
  tramo.valores.reserve(estudiantes * kCalificacionesPorEstudiante);
  tramo.celdas.reserve(estudiantes * kCalificacionesPorEstudiante);
  leer_tramo(conexion, pasada, desde, hasta, tramo);
  return tramo;
}

// Adds the second range's grades after the first's, in the order read.
void agregar_tramo(SumaTablero& suma, const TramoCalificaciones& tramo) {
  for (std::size_t k = 0; k < tramo.valores.size(); ++k) suma.agregar(tramo.valores[k], tramo.celdas[k]);
}

// Adds up the cycle's grades of the active students over two threads, since
// reading them is most of the dashboard's time: the active students are
// split in two halves, this thread adds up the first as it reads it, and
// another thread keeps the second, which is added after the first, in order.
SumaTablero sumar_calificaciones(const Store& store, bd::Conexion& db, const PasadaCalificaciones& pasada,
                                 std::size_t n_grupos) {
  SumaTablero suma;
  suma.celdas.resize(n_grupos * static_cast<std::size_t>(pasada.asignaturas.cuantas()));
  const std::vector<EstudianteActivo>& activos = pasada.activos;
  const std::size_t mitad = activos.size() / 2;
  const std::int64_t primero_id = activos.front().id;
  const std::int64_t corte = activos[mitad].id;
  const std::int64_t ultimo_id = activos.back().id;
  std::future<TramoCalificaciones> segunda;
  if (mitad > 0) {
    segunda = std::async(std::launch::async, [&store, &pasada, corte, ultimo_id, estudiantes = activos.size() - mitad] {
      return leer_tramo_aparte(store, pasada, corte, ultimo_id, estudiantes);
    });
  }
  try {
    leer_tramo(db, pasada, primero_id, mitad > 0 ? corte - 1 : ultimo_id, suma);
  } catch (...) {
    if (segunda.valid()) segunda.wait();  // never leave the other reader running behind a failure
    throw;
  }
  if (segunda.valid()) agregar_tramo(suma, segunda.get());
  return suma;
}

// The same sums on a server, added up there: the grades never cross the
// network, only a row per (group, subject). Each sum is taken in the order
// the file's pass adds them (student, period, subject), so the figures are
// equal to the last digit on both engines.
//
// The order is given by a sub-select that names it, which the covering
// index yields without sorting; a plain SUM over it adds the rows as they
// come (a sub-select with ORDER BY is never merged into the query above
// it). An aggregate that names its own order would do the same, but
// PostgreSQL sorts its rows anyway, and that sort was most of the time.
// The report's cells are added on a second connection in the same
// snapshot, at the same time as the general sum.
std::string activos_con_grupo(const ClausulaFiltro& filtro) {
  return "SELECT id_estudiante, COALESCE(grupo, '') AS grupo FROM Estudiantes WHERE " + filtro.condiciones +
         " AND estatus IN ('" + std::string(kEstatusActivos[0]) + "', '" + std::string(kEstatusActivos[1]) + "')";
}

void sumar_general_en_servidor(bd::Conexion& db, const ClausulaFiltro& filtro, const PasadaCalificaciones& pasada,
                               SumaTablero& suma) {
  bd::Sentencia general(db,
                        "SELECT SUM(calificacion), COUNT(*) FROM (SELECT c.calificacion FROM Calificaciones c "
                        "JOIN (" + activos_con_grupo(filtro) +
                            ") e ON e.id_estudiante = c.id_estudiante "
                            "WHERE c.ciclo_escolar = ? AND c.calificacion IS NOT NULL "
                            "ORDER BY c.id_estudiante, c.periodo, c.id_asignatura) AS en_orden");
  std::vector<std::string> valores = filtro.valores;
  valores.push_back(pasada.ciclo);
  bind_all(general, valores);
  if (general.step() && !general.column(0).is_null()) {
    suma.suma_general = general.column(0).real();
    suma.total_general = general.column(1).int64();
  }
}

// The report's cells of the period. Each cell holds one subject id when no
// two subjects share a name, and its rows are then added in student order
// whether the store groups them by hashing (in arrival order) or by the
// order it was given: sorting, which would not keep that order, is turned
// off. Two subjects of one name share a cell and interleave within each
// student; that rare case keeps the aggregate that names its order.
void sumar_celdas_en_servidor(bd::Conexion& db, const ClausulaFiltro& filtro, const PasadaCalificaciones& pasada,
                              const AlumnadoTablero& alumnado, std::int64_t periodo, SumaTablero& suma) {
  const std::size_t n_nombres = pasada.asignaturas.nombres.size();
  const bool un_id_por_nombre = pasada.asignaturas.indice_de_id.size() == n_nombres;
  std::string sql;
  if (un_id_por_nombre) {
    db.exec("SET LOCAL enable_sort = off");
    sql =
        "SELECT grupo, id_asignatura, SUM(calificacion), SUM(CASE WHEN calificacion >= ? THEN 1 ELSE 0 END), "
        "COUNT(*) FROM (SELECT e.grupo, c.id_asignatura, c.calificacion FROM Calificaciones c JOIN (" +
        activos_con_grupo(filtro) +
        ") e ON e.id_estudiante = c.id_estudiante "
        "WHERE c.ciclo_escolar = ? AND c.periodo = ? AND c.calificacion IS NOT NULL "
        "ORDER BY c.id_estudiante, c.periodo, c.id_asignatura) AS en_orden GROUP BY grupo, id_asignatura";
  } else {
    sql =
        "SELECT e.grupo, a.nombre, SUM(c.calificacion ORDER BY c.id_estudiante, c.periodo, c.id_asignatura), "
        "SUM(CASE WHEN c.calificacion >= ? THEN 1 ELSE 0 END), COUNT(*) FROM Calificaciones c JOIN (" +
        activos_con_grupo(filtro) +
        ") e ON e.id_estudiante = c.id_estudiante "
        "JOIN Asignaturas a ON a.id_asignatura = c.id_asignatura AND a.es_asistencia = 0 "
        "WHERE c.ciclo_escolar = ? AND c.periodo = ? AND c.calificacion IS NOT NULL "
        "GROUP BY e.grupo, a.nombre";
  }
  bd::Sentencia celdas(db, sql);
  int i = 1;
  celdas.bind(i++, kMinimoAprobatorio);
  for (const std::string& valor : filtro.valores) celdas.bind(i++, valor);
  celdas.bind(i++, pasada.ciclo);
  celdas.bind(i++, periodo);
  while (celdas.step()) {
    const auto grupo = alumnado.grupos.find(celdas.column(0).text());
    std::int32_t nombre = kFueraDelReporte;
    if (un_id_por_nombre) {
      nombre = pasada.asignaturas.indice(celdas.column(1).int64());
    } else if (const auto encontrado = pasada.asignaturas.nombres.find(celdas.column(1).text());
               encontrado != pasada.asignaturas.nombres.end()) {
      nombre = static_cast<std::int32_t>(encontrado->second);
    }
    if (grupo == alumnado.grupos.end() || nombre == kFueraDelReporte) continue;
    Acumulado& acumulado = suma.celdas[grupo->second * n_nombres + static_cast<std::size_t>(nombre)];
    acumulado.suma = celdas.column(2).real();
    acumulado.aprobados = celdas.column(3).int64();
    acumulado.total = celdas.column(4).int64();
  }
}

// A snapshot id as the server writes it (hexadecimal groups and dashes);
// anything else is refused rather than put into the statement.
std::string id_de_instantanea(bd::Conexion& db) {
  const std::optional<std::string> id = db.texto("SELECT pg_export_snapshot()");
  if (!id || id->empty() ||
      !std::all_of(id->begin(), id->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; })) {
    throw bd::Error(bd::Error::Tipo::otro, "el servidor no dio una instantánea de lectura válida");
  }
  return *id;
}

// `db` holds the read transaction of the whole refresh.
SumaTablero sumar_en_servidor(const Store& store, bd::Conexion& db, const ClausulaFiltro& filtro,
                              const PasadaCalificaciones& pasada, const AlumnadoTablero& alumnado) {
  SumaTablero suma;
  suma.celdas.resize(alumnado.grupos.size() * pasada.asignaturas.nombres.size());
  // A period that is no whole number matches no grade.
  if (!pasada.periodo || *pasada.periodo != static_cast<double>(static_cast<std::int64_t>(*pasada.periodo))) {
    sumar_general_en_servidor(db, filtro, pasada, suma);
    return suma;
  }
  const auto periodo = static_cast<std::int64_t>(*pasada.periodo);
  const std::string instantanea = id_de_instantanea(db);
  std::future<void> celdas = std::async(std::launch::async, [&] {
    bd::Conexion otra = store.conectar_lectura();
    bd::Transaccion tx(otra, bd::lectura);
    otra.exec("SET TRANSACTION SNAPSHOT '" + instantanea + "'");
    sumar_celdas_en_servidor(otra, filtro, pasada, alumnado, periodo, suma);
  });
  try {
    sumar_general_en_servidor(db, filtro, pasada, suma);
  } catch (...) {
    celdas.wait();  // the other reader uses this snapshot and these sums
    throw;
  }
  celdas.get();
  return suma;
}

// The general average and the per-subject report from the sums.
void completar_promedios(const SumaTablero& suma, const AlumnadoTablero& alumnado,
                         const AsignaturasTablero& asignaturas, IndicadoresTablero& indicadores) {
  if (suma.total_general > 0) {
    indicadores.aprovechamiento_general = redondear(suma.suma_general / static_cast<double>(suma.total_general), 2);
  }
  llenar_reporte(indicadores.promedios, alumnado.grupos, asignaturas.nombres, suma.celdas);
}

}  // namespace

IndicadoresTablero Estadistica::calcular_indicadores_tablero(const std::string& periodo, const std::string& grado,
                                                             const std::string& turno) const {
  IndicadoresTablero indicadores;
  bd::Conexion db = store_.conectar_lectura();
  // Every read of a server sees one moment of the store, as the file's
  // readers of one pass do.
  std::optional<bd::Transaccion> instantanea;
  if (db.motor() == bd::Motor::servidor) instantanea.emplace(db, bd::lectura);
  const auto ciclo = ciclo_definido(db);
  if (!ciclo) return indicadores;

  const ClausulaFiltro filtro = _build_filter_clause(*ciclo, grado, turno, false);
  const AlumnadoTablero alumnado = leer_alumnado(db, filtro);
  contar_matricula(alumnado, indicadores);
  if (alumnado.activos.empty()) return indicadores;

  const AsignaturasTablero asignaturas = leer_asignaturas(db);
  const PasadaCalificaciones pasada{*ciclo, alumnado.activos, asignaturas, periodo_como_numero(periodo)};
  const SumaTablero suma = db.motor() == bd::Motor::servidor
                               ? sumar_en_servidor(store_, db, filtro, pasada, alumnado)
                               : sumar_calificaciones(store_, db, pasada, alumnado.grupos.size());
  completar_promedios(suma, alumnado, asignaturas, indicadores);
  return indicadores;
}

}  // namespace tivoran
