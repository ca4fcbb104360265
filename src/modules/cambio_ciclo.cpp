/*
 * Closes the current school cycle and opens the next: promotes, graduates, holds back or carries
 * over its students and stores the new cycle's dates. destino_de decides each student's fate for
 * the preview, its recount and the real run alike, so the numbers shown and the changes made
 * follow one rule. proponer and revisar prepare and check a request; generar_cambio_ciclo then
 * checks the user, takes a backup and writes everything in one transaction. The log entry written
 * there is what the preview later reads as the cycle's start and what deshacer_disponible uses to
 * match the backup with the change.
 */
#include "modules/cambio_ciclo.h"

#include "core/errors.h"
#include "core/parametros.h"
#include "modules/configuracion.h"
#include "modules/historial_ciclos.h"
#include "modules/reglas_escolares.h"


#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <regex>

namespace tivoran {

namespace {

// What becomes of one student of the cycle being closed.
enum class Destino { Promovido, Egresado, Repite, Preinscrito, SeQueda, SinGrupo };

// The order of the tests is the rule. An inactive student stays behind even if marked to repeat,
// and an unrecognised group or shift wins over pre-enrolment and repeating. A pre-enrolled student
// is carried over as such even when marked in `repiten`. The last line relies on the group being
// known by then and looks at its first character: "3A" graduates, "1A" and "2A" are promoted.
Destino destino_de(const Estudiante& e, const std::set<std::int64_t>& repiten) {
  const bool activo = es_estatus_activo(e.estatus);
  if (!activo) return Destino::SeQueda;
  // A shift outside the fixed two would hide the student from every list
  // of the new cycle, as an unknown group would.
  if (!es_grupo_conocido(e.grupo) || !es_turno_conocido(e.turno)) return Destino::SinGrupo;
  if (e.estatus == "Preinscrito") return Destino::Preinscrito;
  if (repiten.count(e.id_estudiante)) return Destino::Repite;
  return e.grupo[0] == '3' ? Destino::Egresado : Destino::Promovido;
}

// 0, 1 or 2 for a group of 1st, 2nd or 3rd grade; none for any other text.
std::optional<std::size_t> indice_de_grado(const std::string& grupo) {
  // Only the first character is examined, so "2B" gives index 1. The range test comes first so
  // that the subtraction cannot go negative.
  if (grupo.empty() || grupo[0] < '1' || grupo[0] > '3') return std::nullopt;
  return static_cast<std::size_t>(grupo[0] - '1');
}

// Counts the student (or, with -1, takes the student back out).
void contar(std::array<ConteoGrado, 3>& por_grado, const Estudiante& e, Destino destino, int cuenta = 1) {
  // A student whose group names no grade adds to no row of the table, whatever the destination.
  const auto grado = indice_de_grado(e.grupo);
  if (!grado) return;
  ConteoGrado& c = por_grado[*grado];
  switch (destino) {
    case Destino::Promovido: c.promovidos += cuenta; break;
    case Destino::Egresado: c.egresados += cuenta; break;
    case Destino::Repite: c.repiten += cuenta; break;
    case Destino::Preinscrito: c.preinscritos += cuenta; break;
    case Destino::SeQueda: c.se_quedan += cuenta; break;
    // SinGrupo has no column here; the preview lists these students apart and the real run counts
    // them in `sin_mover`.
    case Destino::SinGrupo: break;
  }
}

// Every student of the cycle, by group and name.
std::vector<Estudiante> estudiantes_del_ciclo(bd::Conexion& db, const std::string& ciclo) {
  // Returns the whole list in memory, which lets generar_cambio_ciclo update the same rows while
  // it goes through it. The id closes the ordering so that students sharing group and name keep a
  // fixed order.
  bd::Sentencia query(db,
                          "SELECT id_estudiante, curp, nombre_completo, grupo, turno, estatus FROM Estudiantes "
                          "WHERE ciclo_escolar = ? ORDER BY grupo, nombre_completo, id_estudiante");
  query.bind(1, ciclo);
  std::vector<Estudiante> estudiantes;
  while (query.step()) {
    Estudiante e;
    e.id_estudiante = query.column(0).int64();
    e.curp = query.column(1).text();
    e.nombre_completo = query.column(2).text();
    e.grupo = query.column(3).text();
    e.turno = query.column(4).text();
    e.estatus = query.column(5).text();
    e.ciclo_escolar = ciclo;
    estudiantes.push_back(std::move(e));
  }
  return estudiantes;
}

// The first year of a cycle "AAAA-AAAA" whose years follow each other.
std::optional<int> primer_anio(const std::string& ciclo) {
  // With nine characters and the hyphen at index 4, both years sit at fixed places and the loops
  // below cannot read past the end.
  if (ciclo.size() != 9 || ciclo[4] != '-') return std::nullopt;
  int anios[2] = {0, 0};
  for (int parte = 0; parte < 2; ++parte) {
    for (int k = 0; k < 4; ++k) {
      // `parte * 5 + k` reads indexes 0 to 3 for the first year and 5 to 8 for the second,
      // skipping the hyphen.
      const char c = ciclo[static_cast<std::size_t>(parte * 5 + k)];
      if (c < '0' || c > '9') return std::nullopt;
      anios[parte] = anios[parte] * 10 + (c - '0');
    }
  }
  if (anios[1] != anios[0] + 1) return std::nullopt;
  return anios[0];
}

// The refusal of a new cycle given the cycle that is current now.
std::optional<Aviso> revisar_ciclo(const std::string& nuevo, const std::optional<std::string>& actual) {
  // The form is tested first because the later comparisons need the year. With 2026-2027 as the
  // current cycle only 2027-2028 passes: the same text, an earlier year and a later jump each get
  // their own warning. If there is no current cycle, or its text is not a valid pair of years,
  // there is nothing to compare with and any well-formed cycle is accepted.
  if (nuevo.empty())
    return Aviso{TipoAviso::error, "Error: Escriba el nuevo ciclo escolar (AAAA-AAAA, por ejemplo 2027-2028)."};
  const auto anio = primer_anio(nuevo);
  if (!anio) {
    return Aviso{TipoAviso::error, "Error: El ciclo escolar «" + nuevo +
                                       "» no es válido: debe tener la forma AAAA-AAAA con dos años consecutivos (por "
                                       "ejemplo 2027-2028)."};
  }
  if (actual && *actual == nuevo) {
    return Aviso{TipoAviso::advertencia,
                 "Advertencia: «" + nuevo + "» ya es el ciclo escolar actual; no se movió a ningún estudiante."};
  }
  if (actual) {
    if (const auto anio_actual = primer_anio(*actual); anio_actual && *anio <= *anio_actual) {
      return Aviso{TipoAviso::advertencia, "Advertencia: El nuevo ciclo escolar («" + nuevo +
                                               "») debe ser posterior al actual («" + *actual + "»)."};
    }
    // A slip of the keyboard would skip a whole school year for everyone.
    if (const auto anio_actual = primer_anio(*actual); anio_actual && *anio > *anio_actual + 1) {
      return Aviso{TipoAviso::advertencia, "Advertencia: El nuevo ciclo escolar («" + nuevo +
                                               "») debe ser el que sigue al actual («" + *actual +
                                               "»): " + ciclo_siguiente(*actual).value_or("") + "."};
    }
  }
  return std::nullopt;
}

// An unreadable or empty date gives empty text. 2028-02-29 becomes 2029-02-29, which does not
// exist, and so falls back to 2029-02-28.
std::string un_anio_despues(const std::string& fecha) {
  const auto leida = parse_fecha(fecha);
  if (!leida) return {};
  Fecha siguiente = *leida + std::chrono::years{1};
  // 29 February has no twin next year.
  if (!siguiente.ok()) siguiente = siguiente.year() / siguiente.month() / std::chrono::last;
  return format_fecha(siguiente);
}

// Promotions are split by grade of origin, so index 0 holds those going from 1st to 2nd and index
// 1 those from 2nd to 3rd; the other figures are totals of the three grades.
std::string texto_conteo(const std::array<ConteoGrado, 3>& c) {
  const ConteoGrado t = sumar(c);
  return "promovidos de 1° a 2°: " + std::to_string(c[0].promovidos) +
         ", de 2° a 3°: " + std::to_string(c[1].promovidos) + "; egresados: " + std::to_string(t.egresados) +
         "; repiten: " + std::to_string(t.repiten) + "; preinscritos trasladados: " + std::to_string(t.preinscritos) +
         "; se quedan en el ciclo anterior (Baja o Egresado): " + std::to_string(t.se_quedan);
}

}  // namespace

std::optional<std::string> ciclo_siguiente(const std::string& ciclo) {
  const auto anio = primer_anio(ciclo);
  // Starting from 9998 the result would be 9999-10000, which no longer fits four digits per year;
  // 9997-9998 still gives 9998-9999.
  if (!anio || *anio >= 9998) return std::nullopt;
  return std::to_string(*anio + 1) + "-" + std::to_string(*anio + 2);
}

ParametrosOrdenados FechasCiclo::como_parametros() const {
  // The same four keys are read by proponer, checked by revisar and stored by
  // generar_cambio_ciclo, so a date added here must be added in proponer too.
  return {{"FECHA_INICIO_PREINSCRIPCION", inicio_preinscripcion},
          {"FECHA_FIN_PREINSCRIPCION", fin_preinscripcion},
          {"FECHA_INICIO_INSCRIPCION", inicio_inscripcion},
          {"FECHA_CIERRE_MOVIMIENTOS", cierre_movimientos}};
}

ConteoGrado sumar(const std::array<ConteoGrado, 3>& por_grado) {
  ConteoGrado t;
  for (const ConteoGrado& g : por_grado) {
    t.promovidos += g.promovidos;
    t.egresados += g.egresados;
    t.repiten += g.repiten;
    t.preinscritos += g.preinscritos;
    t.se_quedan += g.se_quedan;
  }
  return t;
}

ConteoGrado VistaPreviaCambioCiclo::total() const { return sumar(por_grado); }

// Recounts for another set of repeaters without going to the database. It starts from the stored
// counts and moves only the students whose destination differs, so `por_grado`, `repiten` and
// `inscritos` must come from the same preview. Marking one more student of "1A" takes one from the
// promoted of 1st grade and adds one to its repeaters.
std::array<ConteoGrado, 3> VistaPreviaCambioCiclo::con_repetidores(const std::set<std::int64_t>& marcados) const {
  std::array<ConteoGrado, 3> conteo = por_grado;
  for (const Estudiante& e : inscritos) {
    const Destino antes = destino_de(e, repiten);
    const Destino ahora = destino_de(e, marcados);
    if (antes == ahora) continue;
    contar(conteo, e, antes, -1);
    contar(conteo, e, ahora);
  }
  return conteo;
}

// An empty `hoy` is replaced here by the local date, while an empty `respaldar` is kept and
// resolved when the backup is taken.
CambioCiclo::CambioCiclo(Store store, RespaldoPrevio respaldar, std::function<Fecha()> hoy)
    : store_(std::move(store)), respaldar_(std::move(respaldar)), hoy_(hoy ? std::move(hoy) : hoy_local) {}

// Builds a suggested request and writes nothing. The cycle stays unset without a current one and
// is empty when no next one can be worked out; each date is last year's moved forward, or empty if
// it was missing or unreadable.
SolicitudCambioCiclo CambioCiclo::proponer() const {
  bd::Conexion db = store_.conectar();
  SolicitudCambioCiclo s;
  if (const auto actual = leer_parametro_definido(db, "CICLO_ESCOLAR"))
    s.ciclo_nuevo = ciclo_siguiente(*actual).value_or("");
  const auto fecha = [&](const char* clave) {
    return un_anio_despues(leer_parametro_definido(db, clave).value_or(""));
  };
  s.fechas.inicio_preinscripcion = fecha("FECHA_INICIO_PREINSCRIPCION");
  s.fechas.fin_preinscripcion = fecha("FECHA_FIN_PREINSCRIPCION");
  s.fechas.inicio_inscripcion = fecha("FECHA_INICIO_INSCRIPCION");
  s.fechas.cierre_movimientos = fecha("FECHA_CIERRE_MOVIMIENTOS");
  return s;
}

std::optional<Aviso> CambioCiclo::revisar(const SolicitudCambioCiclo& solicitud) const {
  std::optional<std::string> actual;
  {
    bd::Conexion db = store_.conectar();
    actual = leer_parametro_definido(db, "CICLO_ESCOLAR");
  }
  // The cycle is judged before the dates, so a request wrong in both reports the cycle first.
  if (auto problema = revisar_ciclo(solicitud.ciclo_nuevo, actual)) return problema;
  if (auto fechas = revisar_configuracion(solicitud.fechas.como_parametros())) return Aviso{TipoAviso::error, *fechas};
  return std::nullopt;
}

// Works out the outcome for the given repeaters without changing any data. Without a current cycle
// it returns at once, with no counts and no students.
VistaPreviaCambioCiclo CambioCiclo::obtener_vista_previa(const std::set<std::int64_t>& repiten) const {
  bd::Conexion db = store_.conectar();
  VistaPreviaCambioCiclo vista;
  vista.repiten = repiten;
  vista.ciclo_actual = leer_parametro_definido(db, "CICLO_ESCOLAR");
  if (!vista.ciclo_actual) return vista;
  {
    // When this cycle began: the last new cycle this program started.
    bd::Sentencia inicio(db,
                             "SELECT substr(fecha, 1, 10) FROM LogActividad WHERE accion = 'CAMBIO_CICLO' "
                             "ORDER BY fecha DESC, id_log DESC LIMIT 1");
    if (inicio.step()) vista.inicio_ciclo = inicio.column(0).text();
    bd::Sentencia calificaciones(db, "SELECT COUNT(*) FROM Calificaciones WHERE ciclo_escolar = ?");
    calificaciones.bind(1, *vista.ciclo_actual);
    if (calificaciones.step()) vista.calificaciones = calificaciones.column(0).int64();
    // A start date that is missing or cannot be read counts as not recent, which leaves the
    // decision to the number of grades.
    const auto comenzo = vista.inicio_ciclo ? parse_fecha(*vista.inicio_ciclo) : std::nullopt;
    const bool reciente = comenzo && std::chrono::sys_days(hoy_()) - std::chrono::sys_days(*comenzo) <
                                         std::chrono::days(kDiasCicloReciente);
    // Either sign is enough: the cycle began fewer than kDiasCicloReciente days ago, or it has no
    // grades at all, which suggests that it is being closed too soon.
    vista.pide_confirmacion_escrita = reciente || vista.calificaciones == 0;
  }
  for (Estudiante& e : estudiantes_del_ciclo(db, *vista.ciclo_actual)) {
    const Destino destino = destino_de(e, repiten);
    // Counting has to come before the moves below, which leave `e` without its texts.
    contar(vista.por_grado, e, destino);
    if (destino == Destino::SinGrupo) {
      vista.sin_grupo_reconocido.push_back(std::move(e));
    } else if (destino == Destino::Promovido || destino == Destino::Egresado || destino == Destino::Repite) {
      // These three destinations are the ones that marking or unmarking a repeater can change,
      // which is why con_repetidores can work from this list alone. Pre-enrolled students and
      // those who stay are just counted.
      vista.inscritos.push_back(std::move(e));
    }
  }
  return vista;
}

ResultadoCambioCiclo CambioCiclo::generar_cambio_ciclo(const SolicitudCambioCiclo& solicitud,
                                                       std::optional<std::int64_t> id_usuario,
                                                       OpcionesRespaldo opciones_respaldo) const {
  ResultadoCambioCiclo r;
  try {
    {
      bd::Conexion db = store_.conectar();
      // Asked before the backup, so a refused user leaves no backup behind.
      if (auto no = rechazo_si_no_es_administrador(db, id_usuario)) {
        r.mensaje = *no;
        return r;
      }
    }
    if (auto problema = revisar(solicitud)) {
      r.tipo = problema->tipo;
      r.mensaje = problema->texto;
      return r;
    }
  } catch (const std::exception& e) {
    r.mensaje = "Error al iniciar el ciclo escolar: " + texto_error(e) + ". No se modificó ningún dato.";
    return r;
  }

  try {
    // Replaces whatever user the caller had put in the options with the one who is making the
    // change.
    opciones_respaldo.id_usuario = id_usuario;
    // The backup comes before the writing transaction, and its failure ends the run. The reason
    // given to the default backup names the new cycle; deshacer_disponible looks for that same
    // reason, so both must keep using motivo_antes_del_ciclo.
    const ResultadoRespaldo respaldo =
        respaldar_ ? respaldar_(opciones_respaldo)
                   : crear_respaldo_de_seguridad(UbicacionDatos::for_store(store_),
                                                 motivo_antes_del_ciclo(solicitud.ciclo_nuevo), opciones_respaldo);
    r.respaldo = respaldo.archivo;
  } catch (const std::exception& e) {
    // The message ends by saying nothing changed, once.
    std::string motivo = texto_error(e);
    if (motivo.ends_with(" No se modificó nada.")) motivo.resize(motivo.size() - std::strlen(" No se modificó nada."));
    r.mensaje = "Error al guardar el respaldo previo: " + motivo +
                " No se inició el nuevo ciclo escolar; no se modificó ningún dato.";
    return r;
  }

  std::string ciclo_anterior;
  try {
    bd::Conexion db = store_.conectar();
    // Taken for writing at once: a second run waits here and then sees the
    // new cycle as the current one, so nobody is moved twice.
    bd::Transaccion tx(db);
    db.anunciar(bd::Tarea::cambio_ciclo);
    // Read again because the earlier check used another connection and the backup took time in
    // between; the current cycle may have changed meanwhile.
    const std::optional<std::string> actual = leer_parametro_definido(db, "CICLO_ESCOLAR");
    if (auto problema = revisar_ciclo(solicitud.ciclo_nuevo, actual)) {
      r.tipo = problema->tipo;
      r.mensaje = problema->texto;
      // No row has been written yet, so leaving without a commit loses nothing.
      return r;
    }
    ciclo_anterior = actual.value_or("");

    // With no current cycle there are no students to move, and the run just stores the parameters
    // and the log entry.
    if (actual) {
      bd::Sentencia historia(db, kGuardarHistorial);
      bd::Sentencia mover(db, "UPDATE Estudiantes SET grupo = ?, ciclo_escolar = ? WHERE id_estudiante = ?");
      bd::Sentencia egresar(db, "UPDATE Estudiantes SET estatus = 'Egresado' WHERE id_estudiante = ?");
      for (const Estudiante& e : estudiantes_del_ciclo(db, *actual)) {
        const Destino destino = destino_de(e, solicitud.repiten);
        contar(r.hecho, e, destino);
        if (destino == Destino::SinGrupo) ++r.sin_mover;

        // Every student of the closed cycle gets a history row, including those who stay or have
        // an unrecognised group. It holds the old cycle, group and shift, taken from `e`, which
        // the updates below do not alter.
        historia.bind(1, static_cast<std::int64_t>(e.id_estudiante));
        historia.bind(2, *actual);
        historia.bind(3, e.grupo);
        historia.bind(4, e.turno);
        // `e.estatus` still has the status from before the change, so a graduate's new one is
        // written out here.
        historia.bind(5, destino == Destino::Egresado ? std::string("Egresado") : e.estatus);
        historia.exec();
        historia.reset();

        if (destino == Destino::Egresado) {
          // A graduate keeps the old cycle and group; only the status changes.
          egresar.bind(1, static_cast<std::int64_t>(e.id_estudiante));
          egresar.exec();
          egresar.reset();
        } else if (destino == Destino::Promovido || destino == Destino::Repite || destino == Destino::Preinscrito) {
          std::string grupo = e.grupo;
          // Turns "1A" into "2A". The result cannot pass 3rd grade, because destino_de gives
          // Promovido to no group starting with '3'. Repeaters and pre-enrolled students change
          // cycle with the same group, and their status is left alone.
          if (destino == Destino::Promovido) grupo[0] = static_cast<char>(grupo[0] + 1);
          mover.bind(1, grupo);
          mover.bind(2, solicitud.ciclo_nuevo);
          mover.bind(3, static_cast<std::int64_t>(e.id_estudiante));
          mover.exec();
          mover.reset();
        }
      }
    }

    // The new cycle and its dates are saved in the same transaction as the students, so the school
    // cannot end up in a cycle its students were not moved to.
    ParametrosOrdenados parametros{{"CICLO_ESCOLAR", solicitud.ciclo_nuevo}};
    for (auto& fecha : solicitud.fechas.como_parametros()) parametros.push_back(std::move(fecha));
    bd::Sentencia upsert(db, kGuardarParametro);
    for (const auto& [clave, valor] : parametros) {
      upsert.bind(1, clave);
      upsert.bind(2, valor);
      upsert.exec();
      upsert.reset();
    }

    // deshacer_disponible reads the two cycles back from the start of this text, "Ciclo X a Y: ",
    // so its wording must change together with kDetalle there.
    std::string detalle = "Ciclo " + (actual ? *actual : std::string("(sin ciclo)")) + " a " + solicitud.ciclo_nuevo +
                          ": " + texto_conteo(r.hecho) +
                          "; sin mover por grupo no reconocido: " + std::to_string(r.sin_mover) + ".";
    // Written before the commit, so that the entry exists only if the change does. Without a user
    // id there is no entry, and then neither the preview's start date nor the undo can find this
    // change.
    if (id_usuario) registrar_actividad(db, *id_usuario, "CAMBIO_CICLO", detalle);
    avanzar_generacion_de_datos(db, generacion_de_datos(db).numero);
    tx.commit();
  } catch (const std::exception& e) {
    // Drops the counts gathered so far, since they describe a change that was not committed, but
    // keeps the backup's name because that file was already made.
    r = ResultadoCambioCiclo{false, TipoAviso::error, "", {}, 0, r.respaldo};
    r.mensaje = "Error al iniciar el ciclo escolar: " + texto_error(e) + ". No se modificó ningún dato.";
    return r;
  }

  r.exito = true;
  r.tipo = TipoAviso::correcto;
  // A preview filled with just the counts serves to reuse its total().
  VistaPreviaCambioCiclo hecho;
  hecho.por_grado = r.hecho;
  const ConteoGrado t = hecho.total();
  r.mensaje = "Ciclo escolar " + solicitud.ciclo_nuevo +
              " iniciado exitosamente. Promovidos: " + std::to_string(t.promovidos) +
              "; egresados: " + std::to_string(t.egresados) + "; repiten: " + std::to_string(t.repiten) +
              "; preinscritos trasladados: " + std::to_string(t.preinscritos) + "; se quedan en " +
              (ciclo_anterior.empty() ? "el ciclo anterior" : ciclo_anterior) +
              " (Baja o Egresado): " + std::to_string(t.se_quedan) + ".";
  if (r.sin_mover > 0) {
    r.mensaje += " Sin mover por tener un grupo no reconocido: " + std::to_string(r.sin_mover) + ".";
  }
  return r;
}

// Answers whether the last change of cycle can still be undone, and with which backup. It gives
// none unless the latest logged change led to the cycle that is current now, no restore was logged
// after it and a matching backup is found.
std::optional<DeshacerCiclo> CambioCiclo::deshacer_disponible() const {
  bd::Conexion db = store_.conectar();
  const auto actual = leer_parametro_definido(db, "CICLO_ESCOLAR");
  if (!actual) return std::nullopt;
  // Ordered by id and not by date because the queries below take "after the change" to mean a
  // greater id_log.
  bd::Sentencia ultimo(db,
                           "SELECT id_log, fecha, detalle FROM LogActividad WHERE accion = 'CAMBIO_CICLO' "
                           "ORDER BY id_log DESC LIMIT 1");
  if (!ultimo.step()) return std::nullopt;
  const std::int64_t id_cambio = ultimo.column(0).int64();
  const std::string fecha_cambio = ultimo.column(1).text();
  // "Ciclo 2026-2027 a 2027-2028: ..."
  static const std::regex kDetalle("^Ciclo (.*) a ([0-9]{4}-[0-9]{4}): ");
  std::smatch partes;
  // Kept in a named variable because `partes` points into this text and is used again further
  // down.
  const std::string detalle = ultimo.column(2).text();
  // The second group is the cycle the change led to. If the current cycle was set to something
  // else afterwards, that entry no longer describes the present state.
  if (!std::regex_search(detalle, partes, kDetalle) || partes[2] != *actual) return std::nullopt;
  // A restore since then (an undo among them) leaves nothing to undo here.
  bd::Sentencia restaurado(db, "SELECT 1 FROM LogActividad WHERE accion = 'RESTAURACION' AND id_log > ? LIMIT 1");
  restaurado.bind(1, static_cast<std::int64_t>(id_cambio));
  if (restaurado.step()) return std::nullopt;

  const QDateTime cambio =
      QDateTime::fromString(QString::fromStdString(fecha_cambio), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!cambio.isValid()) return std::nullopt;
  std::optional<RespaldoDeSeguridad> respaldo;
  for (const RespaldoDeSeguridad& r : respaldos_de_seguridad(UbicacionDatos::for_store(store_).store)) {
    // Most recent first; the backup's name carries its minute.
    if (r.motivo != motivo_antes_del_ciclo(*actual) || r.fecha > cambio || r.fecha.secsTo(cambio) > 3600) continue;
    respaldo = r;
    break;
  }
  if (!respaldo) return std::nullopt;

  DeshacerCiclo d;
  d.respaldo = *respaldo;
  d.ciclo = *actual;
  d.ciclo_anterior = partes[1];
  // Cuts "yyyy-MM-dd HH:mm:ss" down to the minute.
  d.fecha_cambio = fecha_cambio.substr(0, 16);
  // Tallies the work logged since the change, which the earlier backup cannot contain.
  bd::Sentencia despues(db, "SELECT accion, detalle FROM LogActividad WHERE id_log > ?");
  despues.bind(1, static_cast<std::int64_t>(id_cambio));
  // The limit of 12 digits keeps the number within what std::stoll can convert.
  static const std::regex kCarga("^Carga de ([0-9]{1,12}) calificaciones");
  while (despues.step()) {
    const std::string accion = despues.column(0).text();
    if (accion == "INSCRIPCION") {
      ++d.inscripciones;
    } else if (accion == "EVALUACION_CARGA") {
      const std::string texto = despues.column(1).text();
      std::smatch n;
      // "Carga de 35 calificaciones" adds 35; a load entry with other wording adds nothing.
      if (std::regex_search(texto, n, kCarga)) d.calificaciones += std::stoll(n[1]);
    } else if (accion != "RESPALDO") {
      ++d.otros;  // a backup changes nothing
    }
  }
  return d;
}

}  // namespace tivoran
