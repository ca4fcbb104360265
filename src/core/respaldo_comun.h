#pragma once
// Shared by the backup files only (respaldo_*.cpp, respaldos_guardados.cpp):
// not part of what the rest of the program calls.
#include "core/respaldo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tivoran::respaldo_interno {

inline const std::string kNoEsRespaldo = "El archivo no es un respaldo de Tivoran";
inline const std::string kSinCambios = " No se modificó nada.";
inline constexpr std::size_t kBloque = 1 << 20;
inline constexpr const char* kPrefijoPapelera = ".tivoran-papelera-";

// A message built in layers (a writer's reason, the step that failed, what
// it means for the data) says each thing once: the closing "No se modificó
// nada." only at the end, and no sentence ends with two periods.
std::string una_vez(std::string mensaje);
// Raises ErrorRespaldo with the message said once (una_vez).
[[noreturn]] void fallar(const std::string& mensaje);

// Refuses (ErrorRespaldo) an acting user who is not an active administrator,
// read from the store as it is now. A store that cannot be read cannot say,
// and its restore must not be barred: the login checked the role then.
void exigir_administrador(const UbicacionDatos& datos, const OpcionesRespaldo& o);

void avanzar(const OpcionesRespaldo& o, const std::string& etapa, std::uint64_t hecho = 0, std::uint64_t total = 0);
// Raises "Operación cancelada." when the caller asked to stop.
void revisar_cancelacion(const OpcionesRespaldo& o);

std::filesystem::path con_sufijo(const std::filesystem::path& ruta, const char* sufijo);
// Removes a file or folder; what cannot be removed stays.
void quitar(const std::filesystem::path& ruta);
// Makes renames and new names in the folder survive a power cut. Best effort.
void sincronizar_carpeta_de(const std::filesystem::path& archivo);
// Flushes the whole file system that holds the path.
void sincronizar_sistema(const std::filesystem::path& ruta);
// Removing thousands of photos can take long on some disks: what is no
// longer needed is first renamed out of the way (at once) and removed later.
void a_papelera(const std::filesystem::path& ruta);
// Whether anything is at the path, a broken link included.
bool existe(const std::filesystem::path& ruta);

// A private folder that removes itself and everything in it. Its holder
// keeps a lock on it for its whole life: a folder whose lock can be taken
// belongs to a backup or a check that was killed, and is only debris. A
// backup also records in it the hidden file it is writing elsewhere, so
// that the next run removes that too.
class CarpetaTemporal {
 public:
  explicit CarpetaTemporal(const std::filesystem::path& junto_a);
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }
  // What tells this folder's files apart from another's.
  std::string marca() const;

  // Records, before it is created, a hidden file this holder writes outside the folder.
  void anotar_pendiente(const std::filesystem::path& archivo) const;

 private:
  std::filesystem::path ruta_;
  int fd_ = -1;
};

// Writes the operation's entry in the activity log; a failure becomes a
// notice in `avisos`, never a failed operation.
void registrar(const UbicacionDatos& datos, const OpcionesRespaldo& o, const char* accion,
               const std::string& detalle, std::vector<std::string>& avisos);

// The hidden name a backup for `destino` is written under until it reads back whole.
std::filesystem::path nombre_sin_verificar(const std::filesystem::path& destino, const CarpetaTemporal& temporal);

// Reads the backup whole: every member (CRC checked) and the store, which is
// left at `extracted_store`; photos and QR images go to the two folders when given.
// When `extracted_store` already holds the store (a backup just written from
// it), the member is compared with it instead of unpacked again.
ContenidoRespaldo examinar(const std::filesystem::path& archivo, const std::filesystem::path& extracted_store,
                           bool completa, const OpcionesRespaldo& o, const std::filesystem::path* fotos = nullptr,
                           const std::filesystem::path* qr = nullptr, bool comparar = false);

}  // namespace tivoran::respaldo_interno
