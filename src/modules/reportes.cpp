/*
 * Builds the data printed on a student's grade report. Both public readers open one connection and
 * hand it to a shared routine, which finds the student, settles the group and shift for the
 * requested cycle, derives the grade from the group, and loads that grade's subjects and the
 * student's marks. A separate function then does the arithmetic on what was loaded, without
 * touching the database. Texts for documents go through one helper, so that a missing parameter
 * prints the same way wherever it is used.
 */
#include "modules/reportes.h"

#include "core/numbers.h"
#include "core/parametros.h"
#include "modules/historial_ciclos.h"
#include "modules/reglas_escolares.h"

#include <map>

namespace tivoran {

namespace {

// The first character of UTF-8 text, whole even when it takes several bytes.
std::string primer_caracter(const std::string& text) {
  if (text.empty()) return {};
  // Starting at 1 keeps the first byte whatever it is; the loop then takes in the continuation
  // bytes, those of the form 10xxxxxx.
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(0, n);
}

// A document prints "N/D" for a key without a row and empty text for a null.
std::string texto_para_documento(const LecturaParametro& lectura) {
  return lectura.hay_fila ? lectura.valor.value_or("") : "N/D";
}

std::optional<std::string> no_vacio(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

// The result is printed and is also the key used to look up the grade's subjects, so changing its
// wording changes which curriculum is found.
std::string nombre_de_grado(const std::string& digito) {
  if (digito == "1") return "1er Grado";
  if (digito == "2") return "2do Grado";
  return digito + "er Grado";
}

Reportes::Reportes(Store store) : store_(store), control_escolar_(store), evaluacion_(store) {}

std::optional<std::string> Reportes::ciclo_actual() const {
  bd::Conexion db = _get_db_connection();
  return leer_parametro_definido(db, "CICLO_ESCOLAR");
}

bd::Conexion Reportes::_get_db_connection() const { return store_.conectar(); }

std::string Reportes::_obtener_parametro(const std::string& clave) const {
  bd::Conexion db = _get_db_connection();
  return texto_para_documento(leer_parametro(db, clave));
}

std::string grado_de_estudiante(const Estudiante& estudiante) {
  // Without this check an empty group would give an empty digit and a grade reading just "er
  // Grado".
  if (estudiante.grupo.empty()) {
    throw std::runtime_error("El estudiante ID " + std::to_string(estudiante.id_estudiante) +
                             " no tiene grupo; no se puede saber su grado.");
  }
  // Only the first character counts: a group "2B" gives "2" and so "2do Grado".
  return nombre_de_grado(primer_caracter(estudiante.grupo));
}

std::string nombre_escuela_para_documento(bd::Conexion& db) {
  return texto_para_documento(leer_parametro(db, "NOMBRE_INSTITUCION"));
}

std::optional<DatosBoleta> Reportes::obtener_datos_boleta(std::int64_t id_estudiante) const {
  // One connection for every read of the record, the cycle included.
  bd::Conexion db = _get_db_connection();
  return datos_boleta(db, id_estudiante, leer_parametro_definido(db, "CICLO_ESCOLAR"));
}

std::optional<DatosBoleta> Reportes::obtener_datos_boleta(std::int64_t id_estudiante,
                                                          const std::optional<std::string>& ciclo_vigente) const {
  bd::Conexion db = _get_db_connection();
  return datos_boleta(db, id_estudiante, ciclo_vigente);
}

std::optional<DatosBoleta> Reportes::datos_boleta(bd::Conexion& db, std::int64_t id_estudiante,
                                                  const std::optional<std::string>& ciclo_vigente) {
  std::optional<Estudiante> estudiante = ControlEscolar::obtener_estudiante_por_id(db, id_estudiante);
  // An unknown student is an empty result, while a student without a group makes the grade lookup
  // below throw.
  if (!estudiante) return std::nullopt;
  // A cycle the student has left prints the group of that year.
  if (ciclo_vigente && *ciclo_vigente != estudiante->ciclo_escolar) {
    // This must come before the grade is derived, since the grade follows the group. If the
    // history holds nothing for that cycle, the present group and shift stay.
    if (const auto antes = HistorialCiclos::ubicacion_en_ciclo(db, id_estudiante, *ciclo_vigente)) {
      estudiante->grupo = antes->grupo;
      estudiante->turno = antes->turno;
    }
  }
  const std::string grado = grado_de_estudiante(*estudiante);
  const std::vector<AsignaturaDeGrado> curriculo = Evaluacion::obtener_asignaturas_por_grado(db, grado);
  // No grade row can match a missing cycle.
  const CalificacionesExistentes existentes =
      ciclo_vigente ? Evaluacion::obtener_calificaciones_existentes(db, id_estudiante, *ciclo_vigente)
                    : CalificacionesExistentes{};
  return armar_datos_boleta(*estudiante, grado, curriculo, existentes, ciclo_vigente,
                            nombre_escuela_para_documento(db));
}

DatosBoleta armar_datos_boleta(const Estudiante& estudiante, const std::string& grado,
                               const std::vector<AsignaturaDeGrado>& curriculo,
                               const CalificacionesExistentes& existentes, const std::optional<std::string>& ciclo,
                               const std::string& escuela) {
  DatosBoleta datos;
  CalificacionesBoleta asignaturas;
  struct Suma {
    double total = 0.0;
    int cuenta = 0;
  };
  MapaOrdenado<std::optional<std::string>, Suma> por_campo;
  Suma general;
  bool alguna_calificacion = false;

  for (const AsignaturaDeGrado& asignatura : curriculo) {
    // Stays null when the subject has no marks; otherwise it points into existentes, which is not
    // changed here.
    const std::map<int, std::optional<double>>* periodos = nullptr;
    if (auto it = existentes.find(asignatura.id_asignatura); it != existentes.end()) periodos = &it->second;
    auto valor = [&](int periodo) -> std::optional<double> {
      if (!periodos) return std::nullopt;
      auto it = periodos->find(periodo);
      return it == periodos->end() ? std::nullopt : it->second;
    };

    if (asignatura.es_asistencia == 1) {
      // Attendance leaves the loop here, so it enters neither the averages nor the list of
      // subjects.
      datos.ASISTENCIAS = {valor(1), valor(2), valor(3)};  // the last attendance subject wins
      continue;
    }

    CalificacionAsignatura entrada{asignatura.campo_formativo, valor(1), valor(2), valor(3), std::nullopt};
    const std::optional<double> con_periodos = promedio_de_periodos(entrada.P1, entrada.P2, entrada.P3);
    const double promedio = con_periodos.value_or(0.0);
    if (con_periodos) alguna_calificacion = true;
    // Periods that are all 0 count as graded, yet leave FINAL empty and stay out of both averages.
    if (promedio > 0) {
      entrada.FINAL = calificacion_final(promedio);
      // Averages go on from the unrounded subject average, not the printed one.
      Suma& campo = por_campo[asignatura.campo_formativo];
      // For subjects averaging 8.333, 8.333 and 9, the field gets 25.667 / 3 = 8.6; the printed
      // 8.3, 8.3 and 9 would give 8.5.
      campo.total += promedio;
      ++campo.cuenta;
      general.total += promedio;
      ++general.cuenta;
    }
    asignaturas[asignatura.asignatura] = std::move(entrada);
  }

  for (const auto& [campo, suma] : por_campo) {
    if (suma.cuenta > 0) datos.PROMEDIOS_CAMPOS[campo] = redondear(suma.total / suma.cuenta, 1);
  }
  // Each subject weighs the same, whatever its field: three 9s in one field and a 5 in another
  // give 32 / 4 = 8.0, not the 7.0 of averaging the fields.
  datos.PROMEDIO_FINAL_GRADO = general.cuenta > 0 ? redondear(general.total / general.cuenta, 1) : 0.0;
  // One period mark in any subject brings in the whole list, ungraded subjects included.
  if (alguna_calificacion) datos.CALIFICACIONES = std::move(asignaturas);

  InfoGeneral& info = datos.INFO_GENERAL;
  info.Nombre = estudiante.nombre_completo;
  info.CURP = estudiante.curp;
  info.Grado = grado;
  info.Grupo = estudiante.grupo;
  info.Ciclo_Escolar = ciclo;
  info.Turno = estudiante.turno;
  info.Escuela = escuela;
  info.CCT = estudiante.cct;
  info.Folio = estudiante.folio;
  info.Ruta_QR = no_vacio(estudiante.ruta_foto_qr);
  info.RUTA_FOTO = estudiante.ruta_foto ? no_vacio(*estudiante.ruta_foto) : std::nullopt;
  return datos;
}

}  // namespace tivoran
