#pragma once
// Backups of a whole installation (the store, the students' photos and their
// QR images) in one zip file, their verification, and restoring one.
//
// A backup holds "tivoran-respaldo.json" (what it is and every member with
// its size), "database/tivoran.db" (an online copy of the store) and the
// files of "assets/fotos/" and "assets/qr/". It is written through the
// atomic writer and read back before it is reported as done.
//
// A restore replaces the store and both folders by renames beside them,
// recorded first in a journal next to the store; completar_restauracion_pendiente
// finishes or undoes an interrupted one, so a crash at any moment leaves
// either the old data whole or the new data whole.
#include "core/atomic_file.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivoran {

class Store;

// A backup or restore that could not be done. The Spanish message says why
// and that nothing was changed (or what was).
class ErrorRespaldo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an installation keeps its data.
struct UbicacionDatos {
  std::filesystem::path store;
  std::filesystem::path fotos;
  std::filesystem::path qr;
  // A school kept on a server: its connection string. The rows and images
  // are the server's; `store` only says where this desk keeps its backups
  // and working copies (beside the data folder's database file), and
  // `fotos` and `qr` where a restore unpacks images on their way there.
  std::string servidor;

  // The given store with "assets/fotos" and "assets/qr" of the working
  // directory, where the program writes them.
  static UbicacionDatos for_store(const std::filesystem::path& store);
  // The same for a store of either engine.
  static UbicacionDatos for_store(const Store& store);
  bool en_servidor() const { return !servidor.empty(); }
};

// What a backup may hold at most, so that a crafted file (a zip bomb) cannot
// fill the disk or the memory before it is refused.
struct LimitesRespaldo {
  std::uint64_t max_miembros = 250'000;
  std::uint64_t max_bytes_store = 8ull << 30;
  std::uint64_t max_bytes_archivo = 64ull << 20;  // a photo or QR image
  std::uint64_t max_bytes_total = 16ull << 30;
  // Members above this size may not have shrunk more than max_proporcion times.
  std::uint64_t min_bytes_proporcion = 16ull << 20;
  std::uint64_t max_proporcion = 200;
};

struct OpcionesRespaldo {
  OpcionesEscritura escritura;  // every file written goes through this writer
  LimitesRespaldo limites;
  // What is being done: a stage and, when known, how far along (hecho of total).
  std::function<void(const std::string& etapa, std::uint64_t hecho, std::uint64_t total)> avance;
  // Asked now and then; true stops the work and discards what was written.
  std::function<bool()> cancelado;
  // Called before each step of a restore's replacement (journal, renames,
  // cleanup) or of a backup (copy, archive, write, check, name), numbered
  // from 1: a test may end the process there to act out a crash.
  std::function<void(int paso)> antes_de_paso;
  // The account named in the activity log; none for the setup program.
  // Only an active administrator may back up or restore by hand.
  std::optional<std::int64_t> id_usuario;
  // The daily backup the program takes itself, whoever logged in.
  bool automatico = false;
  // A backup taken as part of a restore is named in the restore's entry instead.
  bool anotar_en_bitacora = true;
  // When the backup is taken, for its name and its manifest.
  QDateTime ahora = QDateTime::currentDateTime();
  // Where a backup makes its working copy; empty: beside the store. An
  // import works in the data folder, never in the folder it reads.
  std::filesystem::path carpeta_de_trabajo;
};

// What a verified backup holds, read from the store inside it.
struct ContenidoRespaldo {
  std::string fecha;  // "2026-11-30 09:30", when it was taken
  std::string escuela;
  std::string ciclo;
  std::int64_t estudiantes = 0;
  int formato = 0;  // of the store inside
  std::size_t fotos = 0;
  std::size_t imagenes_qr = 0;
};

struct ResultadoRespaldo {
  std::filesystem::path archivo;
  std::uintmax_t bytes = 0;
  ContenidoRespaldo contenido;
  std::vector<std::string> avisos;  // e.g. the log entry could not be written
};

struct ResultadoRestauracion {
  ContenidoRespaldo contenido;
  std::optional<std::filesystem::path> respaldo_previo;  // the data as it was before
  bool actualizado = false;                              // an older format brought forward
  std::vector<std::string> avisos;
};

// "Respaldo_Tivoran_2026-11-30_0930.zip"
std::string nombre_respaldo(const QDateTime& cuando);

// Takes a backup of the installation into `destino`, written whole or not at
// all, readable by its owner only, then verified. Raises ErrorRespaldo.
ResultadoRespaldo crear_respaldo(const UbicacionDatos& datos, const std::filesystem::path& destino,
                                 const OpcionesRespaldo& opciones = {});

// Checks a backup without changing anything: the zip, its members, and the
// store inside (PRAGMA quick_check, or integrity_check when `completa`), its
// tables and its format. Raises ErrorRespaldo naming the problem.
ContenidoRespaldo verificar_respaldo(const std::filesystem::path& archivo, const std::filesystem::path& store,
                                     bool completa, const OpcionesRespaldo& opciones = {});

// A backup checked in full (PRAGMA integrity_check) and unpacked beside the
// data it will replace, brought to the current format when older. Nothing
// of the installation has changed yet; dropping it removes the copies.
class RestauracionPreparada {
 public:
  ~RestauracionPreparada();
  RestauracionPreparada(const RestauracionPreparada&) = delete;
  RestauracionPreparada& operator=(const RestauracionPreparada&) = delete;
  const ContenidoRespaldo& contenido() const { return contenido_; }

 private:
  RestauracionPreparada(UbicacionDatos datos, std::filesystem::path archivo);
  friend std::unique_ptr<RestauracionPreparada> preparar_restauracion(const UbicacionDatos&,
                                                                      const std::filesystem::path&,
                                                                      const OpcionesRespaldo&);
  friend ResultadoRestauracion aplicar_restauracion(RestauracionPreparada&, const OpcionesRespaldo&);

  UbicacionDatos datos_;
  std::filesystem::path archivo_;
  ContenidoRespaldo contenido_;
  bool actualizado_ = false;
  bool aplicada_ = false;
};

// First half of a restore: raises ErrorRespaldo, with nothing changed, for a
// backup that cannot be restored.
std::unique_ptr<RestauracionPreparada> preparar_restauracion(const UbicacionDatos& datos,
                                                             const std::filesystem::path& archivo,
                                                             const OpcionesRespaldo& opciones = {});

// Second half: keeps the current data as an automatic backup, then replaces
// it by the prepared data. The caller must hold the instance lock. Raises
// ErrorRespaldo with the data unchanged.
ResultadoRestauracion aplicar_restauracion(RestauracionPreparada& preparada, const OpcionesRespaldo& opciones = {});

// Both halves at once.
ResultadoRestauracion restaurar_respaldo(const UbicacionDatos& datos, const std::filesystem::path& archivo,
                                         const OpcionesRespaldo& opciones = {});

// Brings a school kept in `origen` (the database/ and assets/ folders of a
// source tree) into `datos`, which must hold no store yet: through a
// verified backup of the folder, written beside the data and removed after,
// so the same checks as any restore apply. `origen` is only read. The
// caller must hold the instance lock. Raises ErrorRespaldo.
ResultadoRestauracion importar_carpeta(const std::filesystem::path& origen, const UbicacionDatos& datos,
                                       const OpcionesRespaldo& opciones = {});

// Finishes (or, when it cannot, undoes) a restore that was interrupted, and
// removes what an interrupted one left beside the data. Must run before
// anything opens the store. Answers what was done, for the console; raises
// ErrorRespaldo when the data could be neither finished nor put back.
std::vector<std::string> completar_restauracion_pendiente(const UbicacionDatos& datos);

// Removes what backups and checks that were killed left: their temporary
// copy of the store beside it, and the hidden file they were writing at
// their destination. Those still at work (in this or another process) are
// left alone, so it may run at any time. Answers the paths removed.
std::vector<std::string> limpiar_restos_de_respaldos(const UbicacionDatos& datos);

// What a restore replaced is renamed into a bin beside it; emptying the bin
// may take long (thousands of photos) and can run on a worker thread.
// restaurar_respaldo empties it itself.
std::vector<std::filesystem::path> papelera_de(const UbicacionDatos& datos);
void vaciar_papelera(const UbicacionDatos& datos, const std::function<bool()>& cancelado = {});

// The automatic backups: a folder beside the store, the most recent kept.
inline constexpr int kRespaldosConservados = 14;
std::filesystem::path carpeta_respaldos(const std::filesystem::path& store);
// The backups in the folder, most recent first.
std::vector<std::filesystem::path> respaldos_en(const std::filesystem::path& carpeta);
// When a backup of the folder was taken, as its name says.
std::optional<QDateTime> fecha_de_respaldo(const std::filesystem::path& archivo);
// The backups whose names carry a date more than a day after `ahora` (the
// clock ran ahead for a while): never rotated away, shown to the administrator.
std::vector<std::filesystem::path> respaldos_del_futuro(const std::filesystem::path& carpeta, const QDateTime& ahora);
// The Respaldo tab's line naming those backups; empty when there are none.
std::string aviso_respaldos_del_futuro(const std::filesystem::path& carpeta, const QDateTime& ahora);
// Whether the folder holds a backup taken on that day.
bool hay_respaldo_del_dia(const std::filesystem::path& carpeta, const QDate& dia);
// Whether this desk takes the day's automatic backup. A file's is taken once
// a day into its own folder. A school on a server takes one a day whatever
// the desks: the first desk to ask records the day on the server (in one
// transaction, so two desks asking at once get one yes) and takes it into
// its own folder; the others are told no.
bool tomar_respaldo_del_dia(const UbicacionDatos& datos, const QDate& dia);
// Gives the day back after a backup that failed: the next login tries again.
void devolver_respaldo_del_dia(const UbicacionDatos& datos, const QDate& dia);
// Safety backups, taken before a step that replaces or moves the school's
// data (a new school year, a restore): kept apart from the daily ones in
// "seguridad" inside the backups folder, and never removed automatically,
// since one of them is the way back from a wrong step.
std::filesystem::path carpeta_respaldos_seguridad(const std::filesystem::path& store);
// "antes de restaurar"
inline constexpr const char* kMotivoAntesDeRestaurar = "antes de restaurar";
// "antes del ciclo 2027-2028"
std::string motivo_antes_del_ciclo(const std::string& ciclo_nuevo);
ResultadoRespaldo crear_respaldo_de_seguridad(const UbicacionDatos& datos, const std::string& motivo,
                                              const OpcionesRespaldo& opciones = {});
struct RespaldoDeSeguridad {
  std::filesystem::path archivo;
  std::string motivo;  // as given when it was taken
  QDateTime fecha;
};
// Most recent first.
std::vector<RespaldoDeSeguridad> respaldos_de_seguridad(const std::filesystem::path& store);
// The Respaldo tab's lines about them; empty when there are none.
std::string aviso_respaldos_de_seguridad(const std::filesystem::path& store);
// What the Respaldo tab adds under the daily backups' line: those dated
// ahead and the safety backups, one line each; empty when neither.
std::string avisos_de_respaldos(const std::filesystem::path& store, const QDateTime& ahora);

// Takes a backup into the folder and removes the oldest beyond `conservar`
// (the new one counted, backups dated in the future neither counted nor removed).
ResultadoRespaldo crear_respaldo_automatico(const UbicacionDatos& datos, const OpcionesRespaldo& opciones = {},
                                            int conservar = kRespaldosConservados);

}  // namespace tivoran
