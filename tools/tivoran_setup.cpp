// tivoran-setup: prepares the store before the first start, brings an older
// store to this program's format, and recovers an administrator's access.
// It never alters an existing store beyond that.
//
//   tivoran-setup                          create database/tivoran.db in the data folder
//   tivoran-setup --upgrade [--quiet]      upgrade it, keeping a copy first
//   tivoran-setup --upgrade --server CONEXION  upgrade the store on a PostgreSQL server
//   tivoran-setup --recover-admin USUARIO  create or reactivate that administrator
//   tivoran-setup --recover-admin USUARIO --server CONEXION  the same on a PostgreSQL server
//   tivoran-setup --backup ARCHIVO         back up the store, photos and QR images
//   tivoran-setup --restore ARCHIVO        replace them by a backup's (program closed)
//   tivoran-setup --import-folder CARPETA  bring a school kept elsewhere (database/ and
//                                          assets/ of a source tree) into the data folder
//   tivoran-setup --server CONEXION        prepare the store on an empty PostgreSQL database
//   tivoran-setup --migrate-to CONEXION    copy the school of the data folder onto an empty one
//   tivoran-setup --version                print the version
//
// The password comes from TIVORAN_ADMIN_PASSWORD; without it a strong one is
// drawn and printed once.
#include "core/atomic_file.h"
#include "core/dates.h"
#include "core/instance_lock.h"
#include "core/migracion.h"
#include "core/passwords.h"
#include "core/paths.h"
#include "core/respaldo.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "core/version.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

enum class Modo { crear, actualizar, actualizar_en_silencio, recuperar, respaldar, restaurar, importar };

std::optional<std::string> password_from_environment() {
  const char* value = std::getenv("TIVORAN_ADMIN_PASSWORD");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<Modo> modo_de(int argc, char** argv) {
  const auto arg = [&](int i) { return std::string(argv[i]); };
  if (argc == 1) return Modo::crear;
  if (argc == 2 && arg(1) == "--upgrade") return Modo::actualizar;
  if (argc == 3 && arg(1) == "--upgrade" && arg(2) == "--quiet") return Modo::actualizar_en_silencio;
  if (argc == 3 && arg(1) == "--recover-admin") return Modo::recuperar;
  if (argc == 3 && arg(1) == "--backup") return Modo::respaldar;
  if (argc == 3 && arg(1) == "--restore") return Modo::restaurar;
  if (argc == 3 && arg(1) == "--import-folder") return Modo::importar;
  return std::nullopt;
}

int usage() {
  std::cerr
      << "Uso: tivoran-setup [--upgrade [--quiet] | --upgrade --server CONEXION |\n"
         "                     --recover-admin USUARIO [--server CONEXION] |\n"
         "                     --backup ARCHIVO | --restore ARCHIVO | --import-folder CARPETA | --server CONEXION |\n"
         "                     --migrate-to CONEXION | --version]\n"
         "  sin opciones      crea la base de datos\n"
         "  --upgrade         la actualiza al formato de este programa (guarda antes una copia);\n"
         "                    con --quiet no dice nada cuando no hay nada que actualizar; con --server\n"
         "                    CONEXION actualiza la del servidor, en una sola transacción (una vez, desde\n"
         "                    cualquier equipo; los demás esperan a que termine)\n"
         "  --recover-admin   crea o reactiva esa cuenta de administrador; con --server CONEXION, la de\n"
         "                    la escuela en el servidor, desde cualquier equipo\n"
         "  --backup          guarda un respaldo (base de datos, fotos e imágenes QR) en ARCHIVO;\n"
         "                    puede hacerse con el programa abierto\n"
         "  --restore         reemplaza los datos por los del respaldo ARCHIVO, después de verificarlo\n"
         "                    y de guardar los datos actuales en database/respaldos; el programa debe estar cerrado\n"
         "  --import-folder   copia a la carpeta de datos la escuela de CARPETA (sus carpetas database y\n"
         "                    assets), verificada; CARPETA no se modifica\n"
         "  --server          prepara la base de datos en un servidor PostgreSQL vacío (CONEXION: una\n"
         "                    dirección postgresql://usuario@servidor/base, sin contraseña: esta va en\n"
         "                    ~/.pgpass)\n"
         "  --migrate-to      copia la escuela de la carpeta de datos (base de datos, fotos e imágenes QR) a\n"
         "                    un servidor PostgreSQL vacío y comprueba que quedó igual; el archivo no se modifica\n"
         "  --version         muestra la versión\n"
         "La contraseña se toma de TIVORAN_ADMIN_PASSWORD; si no está definida se genera una.\n";
  return 2;
}

// Steps that replace what the open program holds wait until it is closed.
int rechazar_con_programa_abierto(const tivoran::InstanceLock& candado, const char* opcion) {
  if (candado.de_otro_proceso()) {
    std::cerr << "Error: Tivoran está abierto con esta base de datos. Ciérrelo y vuelva a ejecutar tivoran-setup "
              << opcion << ". No se modificó nada.\n";
  } else {
    std::cerr << "Error: no se pudo crear el archivo de bloqueo junto a la base de datos (revise los permisos de la "
                 "carpeta database). No se modificó nada.\n";
  }
  return 1;
}

}  // namespace

// The first administrator of a new store; a drawn password is shown this once.
void informar_administrador(const tivoran::PrimerAdministrador& admin) {
  std::cout << "Usuario administrador: " << admin.username << "\n";
  if (admin.password_generada) {
    std::cout << "Contraseña (se muestra solo esta vez; cámbiela después de entrar): " << admin.password << "\n";
  } else {
    std::cout << "Contraseña: la indicada en TIVORAN_ADMIN_PASSWORD.\n";
  }
}

// A school's store on a PostgreSQL server; nothing local is touched.
int preparar_servidor(const std::string& conexion) {
  try {
    const auto admin =
        tivoran::create_server_store(conexion, password_from_environment(), tivoran::hoy_local());
    std::cout << "Base de datos preparada en el servidor: " << conexion << "\n";
    informar_administrador(admin);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}

// A server's store brought to this program's format; nothing local is touched.
int actualizar_servidor(const std::string& conexion) {
  try {
    if (auto problema = tivoran::bd::Conexion::revisar_conexion(conexion)) throw tivoran::SetupError(*problema);
    const tivoran::Store store = tivoran::Store::servidor(conexion);
    const auto hecho = tivoran::upgrade_store(store);
    if (hecho.actualizada()) {
      std::cout << "Base de datos del " << tivoran::descripcion_store(store) << " actualizada "
                << hecho.descripcion() << ".\n";
    } else {
      std::cout << "La base de datos del " << tivoran::descripcion_store(store) << " ya está en el formato "
                << hecho.formato_nuevo << "; no hay nada que actualizar.\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}

// An administrator's access to a school on a server, from any desk.
int recuperar_en_servidor(const std::string& usuario, const std::string& conexion) {
  try {
    if (auto problema = tivoran::bd::Conexion::revisar_conexion(conexion)) throw tivoran::SetupError(*problema);
    const auto env_password = password_from_environment();
    const std::string password = env_password.value_or(tivoran::generate_password());
    const bool created = tivoran::recuperar_administrador(tivoran::Store::servidor(conexion), usuario, password);
    std::cout << (created ? "Administrador creado: " : "Administrador reactivado: ") << usuario << "\n";
    if (!env_password) std::cout << "Contraseña (se muestra solo esta vez): " << password << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}

// The school of this data folder copied onto a server; the file stays as it was.
int migrar(const std::string& conexion) {
  try {
    tivoran::enter_data_folder();
    const auto db_path = std::filesystem::absolute(std::filesystem::path("database") / "tivoran.db");
    const auto datos = tivoran::UbicacionDatos::for_store(db_path);
    const auto r = tivoran::migrar_a_servidor(datos.store, datos.fotos, datos.qr, conexion);
    std::cout << "Escuela copiada al servidor: " << r.estudiantes << " estudiantes, " << r.calificaciones
              << " calificaciones, " << r.fotos << " fotos y " << r.imagenes_qr
              << " imágenes QR. Se comprobó que el servidor guarda lo mismo que el archivo " << db_path.string()
              << ", que no se modificó.\n"
              << "Para trabajar en el servidor, escriba en la configuración de cada equipo "
                 "(~/.config/Tivoran/tivoran.ini) la línea: servidor="
              << conexion << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "tivoran-setup " << tivoran::kVersion << "\n";
    return 0;
  }
  // A desk that waits for this run is told it is this program.
  tivoran::bd::fijar_usuario_del_equipo("tivoran-setup");
  if (argc == 3 && std::string(argv[1]) == "--server") return preparar_servidor(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--migrate-to") return migrar(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--upgrade" && std::string(argv[2]) == "--server") {
    return actualizar_servidor(argv[3]);
  }
  if (argc == 5 && std::string(argv[1]) == "--recover-admin" && std::string(argv[3]) == "--server") {
    return recuperar_en_servidor(argv[2], argv[4]);
  }
  const auto modo = modo_de(argc, argv);
  if (!modo) return usage();
  // A file named on the command line is where the user typed it, not in the data folder.
  const std::filesystem::path inicio = std::filesystem::current_path();
  const auto archivo_dado = [&] { return (inicio / argv[2]).lexically_normal(); };
  try {
    tivoran::enter_data_folder();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << ". No se modificó nada.\n";
    return 1;
  }
  const auto db_path = std::filesystem::absolute(std::filesystem::path("database") / "tivoran.db");
  const auto env_password = password_from_environment();
  const auto datos = tivoran::UbicacionDatos::for_store(db_path);
  // While the program runs it owns the data: only an online backup may go ahead.
  tivoran::InstanceLock candado(db_path);
  if (*modo == Modo::restaurar || *modo == Modo::importar) {
    // A restore or import onto a machine without a store yet needs the folder for the lock.
    try {
      tivoran::crear_carpeta_privada(db_path.parent_path());
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << "\n";
      return 1;
    }
  }
  const bool programa_cerrado = candado.tomar();
  try {
    if (programa_cerrado) {
      for (const auto& linea : tivoran::completar_restauracion_pendiente(datos)) std::cout << linea << "\n";
    } else {
      // Backups killed half-way; those still at work are left alone.
      for (const auto& resto : tivoran::limpiar_restos_de_respaldos(datos)) {
        std::cout << "Se eliminaron restos de un respaldo interrumpido: " << resto << "\n";
      }
    }
    // A run killed half-way leaves its temporary store behind.
    for (const auto& restos : tivoran::limpiar_temporales(db_path)) {
      std::cout << "Se eliminó un archivo temporal de una preparación interrumpida: " << restos.string() << "\n";
    }
    switch (*modo) {
      case Modo::crear: {
        const auto admin = tivoran::create_store(db_path, env_password, tivoran::hoy_local());
        std::cout << "Base de datos creada: " << db_path.string() << "\n";
        informar_administrador(admin);
        return 0;
      }
      case Modo::actualizar:
      case Modo::actualizar_en_silencio: {
        const auto hecho = tivoran::upgrade_store(db_path);
        if (hecho.actualizada()) {
          std::cout << "Base de datos actualizada " << hecho.descripcion() << ": " << db_path.string() << "\n"
                    << "Copia del archivo anterior: " << hecho.respaldo->string() << "\n";
        } else if (*modo == Modo::actualizar) {
          std::cout << "La base de datos ya está en el formato " << hecho.formato_nuevo
                    << "; no hay nada que actualizar.\n";
        }
        for (const std::string& aviso : tivoran::make_store_private(db_path)) std::cout << aviso << "\n";
        return 0;
      }
      case Modo::respaldar: {
        tivoran::OpcionesRespaldo opciones;
        const auto hecho = tivoran::crear_respaldo(datos, archivo_dado(), opciones);
        std::cout << "Respaldo guardado y verificado: " << hecho.archivo.string() << " (" << hecho.bytes << " bytes; "
                  << hecho.contenido.estudiantes << " estudiantes, " << hecho.contenido.fotos << " fotos, "
                  << hecho.contenido.imagenes_qr << " imágenes QR)\n";
        for (const auto& aviso : hecho.avisos) std::cout << "Advertencia: " << aviso << "\n";
        return 0;
      }
      case Modo::restaurar: {
        if (!programa_cerrado) return rechazar_con_programa_abierto(candado, "--restore");
        tivoran::OpcionesRespaldo opciones;
        std::string etapa;
        opciones.avance = [&](const std::string& actual, std::uint64_t, std::uint64_t) {
          if (actual != etapa) std::cout << (etapa = actual) << "...\n" << std::flush;
        };
        const auto hecho = tivoran::restaurar_respaldo(datos, archivo_dado(), opciones);
        const auto& c = hecho.contenido;
        std::cout << "Respaldo restaurado: " << argv[2] << " (del " << c.fecha << "; " << c.escuela << ", ciclo "
                  << c.ciclo << ", " << c.estudiantes << " estudiantes)\n";
        if (hecho.actualizado) std::cout << "Los datos del respaldo se actualizaron al formato de este programa.\n";
        if (hecho.respaldo_previo) {
          std::cout << "Los datos anteriores se guardaron en " << hecho.respaldo_previo->string() << "\n";
        }
        for (const auto& aviso : hecho.avisos) std::cout << "Advertencia: " << aviso << "\n";
        return 0;
      }
      case Modo::importar: {
        if (!programa_cerrado) return rechazar_con_programa_abierto(candado, "--import-folder");
        const std::filesystem::path origen = archivo_dado();
        tivoran::OpcionesRespaldo opciones;
        std::string etapa;
        opciones.avance = [&](const std::string& actual, std::uint64_t, std::uint64_t) {
          if (actual != etapa) std::cout << (etapa = actual) << "...\n" << std::flush;
        };
        const auto hecho = tivoran::importar_carpeta(origen, datos, opciones);
        const auto& c = hecho.contenido;
        std::cout << "Escuela importada desde " << origen.string() << ": " << c.escuela << ", ciclo " << c.ciclo
                  << ", " << c.estudiantes << " estudiantes, " << c.fotos << " fotos, " << c.imagenes_qr
                  << " imágenes QR. La carpeta original no se modificó.\n";
        if (hecho.actualizado) std::cout << "Los datos se actualizaron al formato de este programa.\n";
        for (const auto& aviso : hecho.avisos) std::cout << "Advertencia: " << aviso << "\n";
        return 0;
      }
      case Modo::recuperar: {
        // The program keeps its sessions' accounts in memory: changed under
        // it, an account would go on as it was until the next login.
        if (!programa_cerrado) return rechazar_con_programa_abierto(candado, "--recover-admin");
        const std::string password = env_password.value_or(tivoran::generate_password());
        const bool created = tivoran::recuperar_administrador(db_path, argv[2], password);
        std::cout << (created ? "Administrador creado: " : "Administrador reactivado: ") << argv[2] << "\n";
        if (!env_password) {
          std::cout << "Contraseña (se muestra solo esta vez): " << password << "\n";
        }
        return 0;
      }
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
