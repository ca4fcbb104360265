#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/reportes.h"

namespace tivoran {
namespace {

struct Cifras {
  double suma = 0.0;
  std::int64_t calificados = 0;
  std::int64_t aprobados = 0;

  void contar(double final) {
    suma += final;
    ++calificados;
    if (final >= 6.0) ++aprobados;
  }
  double promedio() const { return calificados ? redondear(suma / static_cast<double>(calificados), 2) : 0.0; }
  double porcentaje() const {
    return calificados ? redondear(static_cast<double>(aprobados) * 100.0 / static_cast<double>(calificados), 1) : 0.0;
  }
};

bool es_activo(const std::string& estatus) { return estatus == "Inscrito" || estatus == "Preinscrito"; }

}  // namespace

NotasAsignatura notas_de_periodos(const std::map<int, std::optional<double>>& periodos) {
  NotasAsignatura notas;
  double suma = 0.0;
  int cuenta = 0;
  for (int periodo = 1; periodo <= 3; ++periodo) {
    const auto p = periodos.find(periodo);
    const std::optional<double> valor = p == periodos.end() ? std::nullopt : p->second;
    (periodo == 1 ? notas.P1 : periodo == 2 ? notas.P2 : notas.P3) = valor;
    if (valor) {
      suma += *valor;
      ++cuenta;
    }
  }
  if (cuenta > 0) notas.FINAL = redondear(suma / cuenta, 1);
  return notas;
}

std::variant<DatosListaAcademica, std::string> Reportes::obtener_lista_academica(const std::string& grado,
                                                                                 const std::string& grupo_letra,
                                                                                 const std::string& turno) const {
  SQLite::Database db = _get_db_connection();
  const std::optional<std::string> ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
  const std::string grupo = digito_de_grado(grado) + grupo_letra;
  const std::string ciclo = ciclo_vigente.value_or("");

  struct Fila {
    std::int64_t id;
    AlumnoListaAcademica alumno;
  };
  std::vector<Fila> filas;
  {
    SQLite::Statement query(db,
                            "SELECT id_estudiante, nombre_completo, grupo, estatus FROM Estudiantes "
                            "WHERE grupo = ? AND turno = ? AND ciclo_escolar = ? ORDER BY nombre_completo");
    query.bind(1, grupo);
    query.bind(2, turno);
    query.bind(3, ciclo);
    while (query.executeStep()) {
      filas.push_back({query.getColumn(0).getInt64(),
                       {query.getColumn(2).getString(), query.getColumn(1).getString(), query.getColumn(3).getString(), {}}});
    }
  }
  if (filas.empty() || !ciclo_vigente) {
    return std::string("Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
  }

  DatosListaAcademica datos;
  const std::vector<AsignaturaDeGrado> curriculo = Evaluacion::obtener_asignaturas_por_grado(db, grado);
  for (const auto& a : curriculo) datos.ESTRUCTURA_ASIGNATURAS.push_back({a.id_asignatura, a.asignatura, a.es_asistencia});

  InfoGrupoAcademico info{ciclo, grado, grupo, turno, static_cast<std::int64_t>(filas.size()), 0, 0};
  std::vector<Cifras> por_asignatura(curriculo.size());
  Cifras general;
  for (Fila& fila : filas) {
    if (fila.alumno.ESTATUS == "Baja") ++info.BAJAS;
    const bool activo = es_activo(fila.alumno.ESTATUS);
    if (activo) ++info.ALTAS;
    const CalificacionesExistentes existentes = Evaluacion::obtener_calificaciones_existentes(db, fila.id, ciclo);
    for (std::size_t k = 0; k < curriculo.size(); ++k) {
      const AsignaturaDeGrado& asignatura = curriculo[k];
      if (asignatura.es_asistencia == 1) continue;
      const auto it = existentes.find(asignatura.id_asignatura);
      if (it == existentes.end()) continue;
      const NotasAsignatura notas = notas_de_periodos(it->second);
      if (activo && notas.FINAL) {
        por_asignatura[k].contar(*notas.FINAL);
        general.contar(*notas.FINAL);
      }
      fila.alumno.NOTAS[asignatura.id_asignatura] = notas;
    }
    datos.LISTA_ALUMNOS.push_back(std::move(fila.alumno));
  }

  for (std::size_t k = 0; k < curriculo.size(); ++k) {
    if (curriculo[k].es_asistencia == 1) continue;
    const Cifras& c = por_asignatura[k];
    datos.METRICAS_ASIGNATURA.emplace_back(
        curriculo[k].asignatura,
        MetricasAsignaturaGrupo{c.promedio(), c.calificados - c.aprobados, c.aprobados, c.calificados, c.porcentaje()});
  }
  datos.INFO_GRUPO = info;
  datos.METRICAS_RESUMEN =
      MetricasResumenGrupo{general.promedio(), general.calificados - general.aprobados, general.aprobados, general.porcentaje()};
  return datos;
}

}  // namespace tivoran
