/*
 * Stores and reads images either as files or as rows of the server's Imagenes table, keyed by the
 * same path. Writing and walking follow the engine of the connection they are given. Reading takes
 * no connection: it follows the process-wide origin set by usar_imagenes_de and, for a server,
 * uses a connection kept by the calling thread.
 */
#include "core/imagenes.h"

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/photo_source.h"
#include "core/store.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace tivoran {

namespace {

// Guards origen_servidor, which one thread may set while others read images.
std::mutex origen_mutex;
std::string origen_servidor;  // empty: files of the data folder

// Each thread keeps its own connection to the server: a batch of documents
// reads thousands of images from its worker threads, and one connection
// each saves a handshake per image.
struct ConexionDeHilo {
  std::string conexion;
  std::optional<bd::Conexion> db;
};
thread_local ConexionDeHilo conexion_de_hilo;

bd::Conexion& conexion_para(const std::string& conexion) {
  ConexionDeHilo& propia = conexion_de_hilo;
  if (!propia.db || propia.conexion != conexion) {
    // Dropped before connecting, so if the new connection fails the slot stays empty and the next
    // call tries again, instead of holding a connection to the former server.
    propia.db.reset();
    propia.db.emplace(bd::Conexion::servidor(conexion));
    propia.conexion = conexion;
  }
  return *propia.db;
}

}  // namespace

void guardar_imagen(bd::Conexion& db, const std::string& ruta, const std::string& bytes, bool sincronizar) {
  if (db.motor() == bd::Motor::archivo) {
    const fs::path destino(ruta);
    if (destino.has_parent_path()) crear_carpeta_privada(destino.parent_path());
    OpcionesEscritura opciones;
    opciones.sincronizar = sincronizar;
    escribir_archivo_atomico(destino, bytes, opciones);
    return;
  }
  // Saving under a path already present replaces its bytes, as writing the file again would.
  bd::Sentencia guardar(db,
                        "INSERT INTO Imagenes (ruta, datos) VALUES (?, ?) "
                        "ON CONFLICT (ruta) DO UPDATE SET datos = excluded.datos");
  guardar.bind(1, ruta);
  guardar.bind_bytes(2, bytes);
  guardar.exec();
}

void usar_imagenes_de(const Store& store) {
  std::lock_guard<std::mutex> lock(origen_mutex);
  origen_servidor = store.motor() == bd::Motor::servidor ? store.conexion() : std::string();
}

std::optional<std::string> leer_imagen(const std::string& ruta) {
  // Copied under the lock and used after it is released, so a slow query in one thread does not
  // hold up the others.
  std::string servidor;
  {
    std::lock_guard<std::mutex> lock(origen_mutex);
    servidor = origen_servidor;
  }
  if (servidor.empty()) {
    std::error_code ec;
    if (!fs::exists(fs::path(ruta), ec)) return std::nullopt;
    return leer_archivo_acotado(fs::path(ruta));
  }
  try {
    bd::Conexion& db = conexion_para(servidor);
    bd::Sentencia leer(db, "SELECT datos, octet_length(datos) FROM Imagenes WHERE ruta = ?");
    leer.bind(1, ruta);
    if (!leer.step()) return std::nullopt;
    if (leer.column(1).int64() > kMaximoBytesImagen) {
      throw std::runtime_error("No se pudo leer " + ruta + ": la imagen es demasiado grande.");
    }
    return leer.column(0).blob();
  } catch (const bd::Error& e) {
    // A connection the server dropped is made again on the next read.
    if (e.tipo() == bd::Error::Tipo::sin_conexion) conexion_de_hilo.db.reset();
    throw std::runtime_error("No se pudo leer " + ruta + ": " + e.what());
  }
}

void guardar_imagenes_de_carpetas(bd::Conexion& db, const fs::path& fotos, const fs::path& qr, std::int64_t maximo,
                                  const std::function<void(const std::string& ruta, const std::string& bytes)>& cada) {
  for (const auto& [carpeta, prefijo] : {std::pair{fotos, "assets/fotos/"}, std::pair{qr, "assets/qr/"}}) {
    std::error_code ec;
    // A failed open or increment sets ec and ends the loop, so the cause is looked at once, below.
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      std::error_code tipo;
      const std::string nombre = it->path().filename().string();
      // The link test is needed by itself, because is_regular_file follows a link to its target.
      if (it->is_symlink(tipo) || !it->is_regular_file(tipo) || nombre.empty() || nombre.front() == '.') continue;
      const std::string ruta = prefijo + nombre;
      const std::string bytes = leer_archivo_acotado(it->path(), maximo);
      guardar_imagen(db, ruta, bytes);
      if (cada) cada(ruta, bytes);
    }
    // A missing folder counts as empty; another error, such as a denied permission, stops the
    // whole operation.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw std::runtime_error("No se pudo leer la carpeta " + carpeta.string() + ": " +
                               explicar_error_archivo(ec.value()));
    }
  }
}

// Each page starts after the last path seen instead of at an offset, so earlier rows are not
// walked again. With 130 images the pages hold 64, 64 and 2, and the short one ends the walk; with
// 128, a third, empty page does. On a file store it returns without calling cada.
void recorrer_imagenes(bd::Conexion& db,
                       const std::function<bool(const std::string& ruta, const std::string& bytes)>& cada) {
  if (db.motor() != bd::Motor::servidor) return;
  // Page by page in path order: a school's photos together may not fit in memory.
  std::string desde;
  bool primera = true;
  for (;;) {
    // The first page has no lower bound, so primera, not an empty desde, tells the two queries
    // apart.
    bd::Sentencia pagina(db, primera ? "SELECT ruta, datos FROM Imagenes ORDER BY ruta LIMIT 64"
                                     : "SELECT ruta, datos FROM Imagenes WHERE ruta > ? ORDER BY ruta LIMIT 64");
    if (!primera) pagina.bind(1, desde);
    primera = false;
    int filas = 0;
    while (pagina.step()) {
      ++filas;
      desde = pagina.column(0).text();
      if (!cada(desde, pagina.column(1).blob())) return;
    }
    // 64 must match the LIMIT in both queries: a smaller limit there would end the walk after the
    // first page.
    if (filas < 64) return;
  }
}

}  // namespace tivoran
