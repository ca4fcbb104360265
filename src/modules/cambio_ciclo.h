#pragma once
// CambioCiclo: closing the current school cycle and opening the next one.
// It tells beforehand what will happen to every student of the current
// cycle, then does it all in one transaction after a backup: 1st and 2nd
// graders move up a grade, 3rd graders graduate, repeaters and preinscribed
// students carry over in their grade, and where each student was in the
// closed cycle is kept in HistorialCiclos. This is the only operation that
// changes a student's cycle.
#include "core/aviso.h"
#include "core/respaldo.h"
#include "core/store.h"
#include "modules/control_escolar.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tivoran {

// "2026-2027" gives "2027-2028"; none when the text is not such a cycle.
std::optional<std::string> ciclo_siguiente(const std::string& ciclo);

// The four dates of the new cycle, as typed; empty text means not set.
struct FechasCiclo {
  std::string inicio_preinscripcion;
  std::string fin_preinscripcion;
  std::string inicio_inscripcion;
  std::string cierre_movimientos;

  // Keyed as the parameters, in the order of the configuration form.
  ParametrosOrdenados como_parametros() const;
};

struct SolicitudCambioCiclo {
  std::string ciclo_nuevo;
  FechasCiclo fechas;
  std::set<std::int64_t> repiten;  // "Inscrito" students who stay in their grade
};

// What happens to the students of one grade.
struct ConteoGrado {
  std::int64_t promovidos = 0;    // "Inscrito" of 1st and 2nd grade, to the next grade
  std::int64_t egresados = 0;     // "Inscrito" of 3rd grade become "Egresado"
  std::int64_t repiten = 0;       // marked as repeating: same grade, new cycle
  std::int64_t preinscritos = 0;  // carried over as "Preinscrito", same grade
  std::int64_t se_quedan = 0;     // "Baja" and "Egresado" stay in the closed cycle

  bool operator==(const ConteoGrado&) const = default;
};

// A cycle younger than this, or one without grades, is probably not over:
// starting the next one asks for the new cycle to be typed.
inline constexpr int kDiasCicloReciente = 180;

struct VistaPreviaCambioCiclo {
  std::optional<std::string> ciclo_actual;
  // When the current cycle began ("2026-08-20", the last new cycle this
  // program started; none for a school never promoted), and its grades.
  std::optional<std::string> inicio_ciclo;
  std::int64_t calificaciones = 0;
  // The cycle began less than kDiasCicloReciente days ago or holds no grades.
  bool pide_confirmacion_escrita = false;
  std::array<ConteoGrado, 3> por_grado{};  // 1st, 2nd, 3rd grade
  // Active students whose group is not a known code, or whose shift is not
  // one of the fixed two: not moved.
  std::vector<Estudiante> sin_grupo_reconocido;
  // "Inscrito" students of known groups, by group and name: those the office
  // may mark as repeating.
  std::vector<Estudiante> inscritos;
  std::set<std::int64_t> repiten;  // the marks the counts were made with

  ConteoGrado total() const;
  // The counts with other students marked as repeating, without reading
  // the store again: what the dialog shows as the office ticks.
  std::array<ConteoGrado, 3> con_repetidores(const std::set<std::int64_t>& marcados) const;
};

// The three grades' counts added up.
ConteoGrado sumar(const std::array<ConteoGrado, 3>& por_grado);

struct ResultadoCambioCiclo {
  bool exito = false;
  TipoAviso tipo = TipoAviso::error;   // a refusal that changed nothing is a warning
  std::string mensaje;                 // Spanish, as the screen shows it
  std::array<ConteoGrado, 3> hecho{};  // what was done, per grade
  std::int64_t sin_mover = 0;          // active students left behind for their group
  std::optional<std::filesystem::path> respaldo;
};

// The way back from the last new cycle: the safety backup taken just
// before it, and what restoring it would lose, counted from the activity log.
struct DeshacerCiclo {
  RespaldoDeSeguridad respaldo;
  std::string ciclo;                // the cycle it undoes: the current one
  std::string ciclo_anterior;       // the cycle the data goes back to
  std::string fecha_cambio;         // when the new cycle was started, "2027-08-20 09:30"
  std::int64_t inscripciones = 0;   // students registered since
  std::int64_t calificaciones = 0;  // grades saved since
  std::int64_t otros = 0;           // other logged changes since (settings, accounts)
};

// Takes the backup that comes before the change; raises ErrorRespaldo.
using RespaldoPrevio = std::function<ResultadoRespaldo(const OpcionesRespaldo&)>;

class CambioCiclo {
 public:
  // Without a backup function, an automatic backup of the installation
  // whose store this is.
  explicit CambioCiclo(Store store = Store::por_defecto(), RespaldoPrevio respaldar = {},
                       std::function<Fecha()> hoy = {});

  // The request the dialog starts from: the next cycle and the current
  // dates one year later (empty where a date is not set).
  SolicitudCambioCiclo proponer() const;

  // The first reason the new cycle or the dates cannot be used, as the
  // message the screen shows; none when they can.
  std::optional<Aviso> revisar(const SolicitudCambioCiclo& solicitud) const;

  // What confirming would do with these students marked as repeating.
  // Store errors raise.
  VistaPreviaCambioCiclo obtener_vista_previa(const std::set<std::int64_t>& repiten = {}) const;

  // Checks the request, takes the backup, then in one transaction moves the
  // students, keeps the closed cycle in the history, sets CICLO_ESCOLAR and
  // the four dates and, with an acting user, writes the "CAMBIO_CICLO" entry.
  // On any failure nothing of the store changes; the message says why.
  ResultadoCambioCiclo generar_cambio_ciclo(const SolicitudCambioCiclo& solicitud,
                                            std::optional<std::int64_t> id_usuario = std::nullopt,
                                            OpcionesRespaldo opciones_respaldo = {}) const;

  // The undo of the last new cycle, when there is one to offer: the current
  // cycle was started by this program, nothing was restored since, and the
  // safety backup taken just before it (within the hour) is in its folder.
  // Store errors raise.
  std::optional<DeshacerCiclo> deshacer_disponible() const;

 private:
  Store store_;
  RespaldoPrevio respaldar_;
  std::function<Fecha()> hoy_;
};

}  // namespace tivoran
