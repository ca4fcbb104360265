/*
 * Turns stored grades into finals and into the table of a whole group across its subjects. The
 * group's students are read first, then the subjects of the grade, then each student's grades;
 * every subject's marks pass through notas_de_periodos, which the single-subject list also uses,
 * so both show the same finals. Two sets of counters, one per subject and one for the group, are
 * fed in the same pass and become the metrics at the end.
 */
#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/reportes.h"
#include "modules/reglas_escolares.h"

namespace tivoran {

NotasAsignatura notas_de_periodos(const std::map<int, std::optional<double>>& periodos) {
  NotasAsignatura notas;
  // Only keys 1 to 3 are looked at. A missing period and one stored as null both end up without a
  // value, so neither pulls the mean down: 8 and 9 with no third period give 8.5.
  for (int periodo = 1; periodo <= 3; ++periodo) {
    const auto p = periodos.find(periodo);
    (periodo == 1 ? notas.P1 : periodo == 2 ? notas.P2 : notas.P3) = p == periodos.end() ? std::nullopt : p->second;
  }
  if (const auto promedio = promedio_de_periodos(notas.P1, notas.P2, notas.P3))
    notas.FINAL = calificacion_final(*promedio);
  return notas;
}

std::variant<DatosListaAcademica, std::string> Reportes::obtener_lista_academica(const std::string& grado,
                                                                                 const std::string& grupo_letra,
                                                                                 const std::string& turno) const {
  bd::Conexion db = _get_db_connection();
  const std::optional<std::string> ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
  const std::string grupo = digito_de_grado(grado) + grupo_letra;
  const std::string ciclo = ciclo_vigente.value_or("");

  struct Fila {
    // Kept beside the printed row because the grades are looked up by id.
    std::int64_t id;
    AlumnoListaAcademica alumno;
  };
  std::vector<Fila> filas;
  {
    bd::Sentencia query(db,
                            "SELECT id_estudiante, nombre_completo, grupo, estatus FROM Estudiantes "
                            "WHERE grupo = ? AND turno = ? AND ciclo_escolar = ? ORDER BY nombre_completo");
    query.bind(1, grupo);
    query.bind(2, turno);
    query.bind(3, ciclo);
    while (query.step()) {
      filas.push_back(
          {query.column(0).int64(),
           {query.column(2).text(), query.column(1).text(), query.column(3).text(), {}}});
    }
  }
  if (filas.empty() || !ciclo_vigente) {
    return std::string("Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
  }

  DatosListaAcademica datos;
  const std::vector<AsignaturaDeGrado> curriculo = Evaluacion::obtener_asignaturas_por_grado(db, grado);
  for (const auto& a : curriculo)
    datos.ESTRUCTURA_ASIGNATURAS.push_back({a.id_asignatura, a.asignatura, a.es_asistencia});

  InfoGrupoAcademico info{ciclo, grado, grupo, turno, static_cast<std::int64_t>(filas.size()), 0, 0};
  // Runs parallel to `curriculo`: position k in both is the same subject, so the two must keep the
  // same size and order.
  std::vector<CifrasAprobacion> por_asignatura(curriculo.size());
  CifrasAprobacion general;
  for (Fila& fila : filas) {
    if (fila.alumno.ESTATUS == "Baja") ++info.BAJAS;
    const bool activo = es_estatus_activo(fila.alumno.ESTATUS);
    if (activo) ++info.ALTAS;
    const CalificacionesExistentes existentes = Evaluacion::obtener_calificaciones_existentes(db, fila.id, ciclo);
    for (std::size_t k = 0; k < curriculo.size(); ++k) {
      const AsignaturaDeGrado& asignatura = curriculo[k];
      // An attendance subject keeps its place in ESTRUCTURA_ASIGNATURAS but gets no marks here,
      // and no metrics below.
      if (asignatura.es_asistencia == 1) continue;
      const auto it = existentes.find(asignatura.id_asignatura);
      if (it == existentes.end()) continue;
      const NotasAsignatura notas = notas_de_periodos(it->second);
      // The same final goes to both counters, so a student with finals in three subjects counts
      // three times in the group summary.
      if (activo && notas.FINAL) {
        por_asignatura[k].contar(*notas.FINAL);
        general.contar(*notas.FINAL);
      }
      // Stored for inactive students as well: their marks appear in the table though they are not
      // counted.
      fila.alumno.NOTAS[asignatura.id_asignatura] = notas;
    }
    datos.LISTA_ALUMNOS.push_back(std::move(fila.alumno));
  }

  // A subject in which nobody has a final still gets its row, built from empty counters.
  for (std::size_t k = 0; k < curriculo.size(); ++k) {
    if (curriculo[k].es_asistencia == 1) continue;
    const CifrasAprobacion& c = por_asignatura[k];
    datos.METRICAS_ASIGNATURA.emplace_back(
        curriculo[k].asignatura,
        MetricasAsignaturaGrupo{c.promedio(), c.reprobados(), c.aprobados, c.calificados, c.porcentaje()});
  }
  datos.INFO_GRUPO = info;
  datos.METRICAS_RESUMEN =
      MetricasResumenGrupo{general.promedio(), general.reprobados(), general.aprobados, general.porcentaje()};
  return datos;
}

}  // namespace tivoran
