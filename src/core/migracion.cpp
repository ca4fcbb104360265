/*
 * Copies a school from its file into an empty server database. Both ends are checked before a
 * transaction opens on each; then the schema, the rows and the images go over in that order. The
 * two sides are compared while the server's transaction is still open, so a mismatch throws before
 * tx.commit() is reached. Failures inside the try block reach the caller as SetupError.
 */
#include "core/migracion.h"

#include "core/copia_escuela.h"
#include "core/errors.h"
#include "core/imagenes.h"
#include "core/photo_source.h"
#include "core/store.h"
#include "core/store_setup.h"

#include <QCryptographicHash>

#include <map>

namespace fs = std::filesystem;

namespace tivoran {

namespace {

// Lower-case hex, the form PostgreSQL's md5() answers with, so both sides compare as plain text.
std::string md5(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

constexpr const char* kNoSeModifico = " El servidor no se modificó y el archivo tampoco.";

}  // namespace

ResultadoMigracion migrar_a_servidor(const fs::path& store, const fs::path& fotos, const fs::path& qr,
                                     const std::string& conexion) {
  if (auto problema = bd::Conexion::revisar_conexion(conexion)) throw SetupError(*problema);
  if (auto problema = check_store(store)) {
    throw SetupError("La escuela del archivo " + store.string() + " no se puede llevar al servidor: " + *problema);
  }
  ResultadoMigracion r;
  try {
    // One snapshot of the file, even with the program open meanwhile.
    bd::Conexion origen = bd::Conexion::archivo(store, true);
    bd::Transaccion lectura(origen, bd::lectura);
    bd::Conexion destino = Store::servidor(conexion).conectar();
    bd::Transaccion tx(destino);
    // Has to run before the next line, which creates the tables.
    exigir_servidor_vacio(destino);
    crear_esquema_vacio(destino);
    copiar_filas(origen, destino);
    ajustar_contadores(destino);

    // The images the program wrote: one file name under each folder.
    std::map<std::string, std::string> huellas;
    guardar_imagenes_de_carpetas(destino, fotos, qr, kMaximoBytesImagen,
                                 [&](const std::string& ruta, const std::string& bytes) {
                                   // Keyed by path, with the hash of the bytes handed to this
                                   // callback, so the later check needs no second read of the
                                   // folders.
                                   huellas[ruta] = md5(bytes);
                                   (ruta.starts_with("assets/fotos/") ? r.fotos : r.imagenes_qr) += 1;
                                 });

    // Checked before the commit: what the server holds is what the file holds.
    r.filas = contar_filas(origen);
    // Counts come first: the fingerprints are computed only when the counts agree.
    if (contar_filas(destino) != r.filas || huella_de_filas(destino) != huella_de_filas(origen)) {
      throw SetupError("La copia en el servidor no resultó igual al archivo; se descartó." + std::string(kNoSeModifico));
    }
    std::map<std::string, std::string> en_servidor;
    bd::Sentencia imagenes(destino, "SELECT ruta, md5(datos) FROM Imagenes");
    while (imagenes.step()) en_servidor[imagenes.column(0).text()] = imagenes.column(1).text();
    // Map equality covers paths and hashes, so a missing, an extra or an altered image each fails
    // here.
    if (en_servidor != huellas) {
      throw SetupError("Las imágenes copiadas al servidor no resultaron iguales a las del equipo; se descartó la "
                       "copia." + std::string(kNoSeModifico));
    }
    r.estudiantes = origen.entero("SELECT COUNT(*) FROM Estudiantes");
    r.calificaciones = origen.entero("SELECT COUNT(*) FROM Calificaciones");
    tx.commit();
    lectura.commit();
  } catch (const SetupError&) {
    // Already worded for the user, so it skips the general prefix added below.
    throw;
  } catch (const std::exception& e) {
    throw SetupError("No se pudo llevar la escuela al servidor: " + texto_error(e) + "." + kNoSeModifico);
  }
  return r;
}

}  // namespace tivoran
