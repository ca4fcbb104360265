#pragma once
// Reportes: the data behind report cards, batch documents and group lists.
// Every operation reads the current school cycle from the store.
#include "core/opener.h"
#include "core/registros_documentos.h"
#include "core/store.h"
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"

#include <algorithm>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tivoran {

// The three periods of one subject and their final: the mean of the stored
// periods to one decimal, absent when none is stored.
NotasAsignatura notas_de_periodos(const std::map<int, std::optional<double>>& periodos);

// Digit to grade name: "1" -> "1er Grado", "2" -> "2do Grado", else "{d}er Grado".
std::string nombre_de_grado(const std::string& digito);

// The grade name of the student's group ("1A" -> "1er Grado"); a student
// without a group raises, since the grade cannot be told.
std::string grado_de_estudiante(const Estudiante& estudiante);

// The school's name as the documents print it ("N/D" without a row).
std::string nombre_escuela_para_documento(bd::Conexion& db);

// One student's report card record from what was read for it. The single
// report card and the batches build records only through this.
DatosBoleta armar_datos_boleta(const Estudiante& estudiante, const std::string& grado,
                               const std::vector<AsignaturaDeGrado>& curriculo,
                               const CalificacionesExistentes& existentes, const std::optional<std::string>& ciclo,
                               const std::string& escuela);

// What a batch gets for each selected student: the record, or the reason
// it cannot be built ("sin grupo").
using RegistroLote = std::variant<DatosBoleta, std::string>;

class Reportes {
 public:
  // Reads nothing yet: every operation reads the store it needs.
  explicit Reportes(Store store = Store::por_defecto());

  bd::Conexion _get_db_connection() const;

  // "N/D" for a key without a row; a null or empty value gives empty text.
  std::string _obtener_parametro(const std::string& clave) const;

  // The current cycle, read from the store at each call: every operation
  // of this class reads it again, so a cycle changed in the configuration
  // screen applies at once, as on the other screens.
  std::optional<std::string> ciclo_actual() const;

  // The report card record of the student, or no value when no student has
  // that id. A student without a group raises (the grade cannot be told);
  // store errors pass to the caller.
  std::optional<DatosBoleta> obtener_datos_boleta(std::int64_t id_estudiante) const;
  // The same record for a given cycle: the group and shift the student had
  // in it (HistorialCiclos for a cycle the student has left), that cycle's
  // grades and its text. Called with the current cycle it answers what the
  // call above answers; with no cycle, no grades and no cycle text.
  std::optional<DatosBoleta> obtener_datos_boleta(std::int64_t id_estudiante,
                                                  const std::optional<std::string>& ciclo) const;

  // The records of a batch: the active students of the current cycle that
  // match the filters, in id order, read with a few set-based queries on
  // one connection and built as obtener_datos_boleta builds them (without
  // `con_calificaciones` the grades are not read: a credential prints none).
  // `cada` is told (position, selected, id, record) and answers false to
  // stop. Answers the warning text when nothing can be selected.
  std::optional<std::string> recorrer_lote(
      const std::string& grado, const std::string& turno, const std::optional<std::string>& grupo_letra,
      bool con_calificaciones,
      const std::function<bool(std::size_t, std::size_t, std::int64_t, RegistroLote&&)>& cada) const;

  // The report cards ("boleta") or credentials ("credencial") of the active
  // students of the start-up cycle that match the filters, one document a
  // page, in one PDF under "assets/reports", opened with `abridor`. Answers
  // the warning or success text. A student whose document cannot be made
  // (no group, a character the fonts cannot print) is left out and named in
  // the answer; the others are written. Errors of the whole batch (the
  // store, the file) raise, and no file is written.
  // `avance` is told before each student (done, selected) and may answer
  // false to cancel: then no file is written and the warning says so. It
  // may run on a worker thread; the batch touches nothing of the window.
  std::string generar_reporte_por_grupo(const std::string& grado, const std::string& turno,
                                        const std::string& report_type = "boleta",
                                        const std::optional<std::string>& grupo_letra = std::nullopt,
                                        const AbridorArchivos& abridor = abridor_de_escritorio(),
                                        const std::function<bool(std::size_t, std::size_t)>& avance = {}) const;

  // The group's list of one subject (every status, by name), or the
  // warning / error text.
  std::variant<DatosListaAsignatura, std::string> generar_lista_grupo_academica_pdf(const std::string& grado,
                                                                                    const std::string& grupo_letra,
                                                                                    const std::string& turno,
                                                                                    std::int64_t id_asignatura) const;
  // Writes that list as "Lista_{grado}_{letra}_{asignatura}_{turno}.pdf" and
  // opens it; answers the success, warning or error text.
  std::string generar_lista_asignatura_pdf(const std::string& grado, const std::string& grupo_letra,
                                           const std::string& turno, std::int64_t id_asignatura,
                                           const AbridorArchivos& abridor = abridor_de_escritorio()) const;
  // Writes the group workbook of all subjects and opens it; answers the
  // success or warning text.
  std::string generar_lista_academica_excel(const std::string& grado, const std::string& grupo_letra,
                                            const std::string& turno,
                                            const AbridorArchivos& abridor = abridor_de_escritorio()) const;

  // The whole group's grades across its subjects, for the group workbook:
  // every student of the group, shift and start-up cycle, of any status,
  // by name. Finals and figures follow the per-subject list: a final is the
  // mean of the stored periods to one decimal; averages and pass counts take
  // only active students with a final, over the rounded finals. The summary
  // counts every (student, subject) final of the group. Answers the warning
  // text when the group has no student.
  std::variant<DatosListaAcademica, std::string> obtener_lista_academica(const std::string& grado,
                                                                         const std::string& grupo_letra,
                                                                         const std::string& turno) const;

 private:
  // The record read on `db`, for the cycle given.
  static std::optional<DatosBoleta> datos_boleta(bd::Conexion& db, std::int64_t id_estudiante,
                                                 const std::optional<std::string>& ciclo_vigente);

  Store store_;
  ControlEscolar control_escolar_;
  Evaluacion evaluacion_;
};

}  // namespace tivoran
