#include "apoyo_bench.h"

#include "support/test_store.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace tivoran::bench {

namespace fs = std::filesystem;

namespace {

// Plain storage: read at exit and from the cleaning thread, after every
// destructor of the process may have run.
char carpeta_propia[4096];
pid_t dueno = 0;
int tubo_senales[2] = {-1, -1};
std::atomic<bool> limpiando{false};  // lock-free: read by signal handlers

void borrar_carpeta() {
  if (::getpid() != dueno || carpeta_propia[0] == '\0') return;
  std::error_code ec;
  fs::remove_all(carpeta_propia, ec);
}

// The schemas TestStore makes on a server carry the process id in their names.
void quitar_esquemas() {
  if (!testing::pruebas_en_servidor()) return;
  try {
    const char* base = std::getenv("TIVORAN_PRUEBAS_SERVIDOR");
    bd::Conexion db = bd::Conexion::servidor(base ? base : "");
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> esquemas;
    bd::Sentencia lista(db, "SELECT nspname FROM pg_namespace WHERE nspname LIKE ? OR nspname = ?");
    lista.bind(1, "tivoran\\_prueba\\_" + pid + "\\_%");
    lista.bind(2, "tivoran_plantilla_" + pid);
    while (lista.step()) esquemas.push_back(lista.column(0).text());
    for (const std::string& esquema : esquemas) {
      try {
        db.exec("DROP SCHEMA IF EXISTS " + esquema + " CASCADE");
      } catch (const std::exception&) {
        // Still held by the work that was stopped; a throwaway server takes it along.
      }
    }
  } catch (const std::exception&) {
    // No server to clean.
  }
}

// The handler only wakes the cleaning thread, which may do what a handler
// may not (remove folders, speak to the server).
extern "C" void al_recibir_senal(int senal) {
  if (::getpid() != dueno || limpiando) {
    // A forked child has no cleaning thread, and a cleaning that fails
    // cannot clean: either ends as it would have.
    std::signal(senal, SIG_DFL);
    std::raise(senal);
    return;
  }
  const auto s = static_cast<unsigned char>(senal);
  if (::write(tubo_senales[1], &s, 1) < 0) ::_exit(128 + senal);
  // After a fault the thread that caused it must not go on.
  if (senal != SIGINT && senal != SIGTERM && senal != SIGHUP) {
    for (;;) ::pause();
  }
}

void limpiar_tras_senal() {
  unsigned char senal = 0;
  while (::read(tubo_senales[0], &senal, 1) < 0) {
  }
  limpiando = true;
  std::fprintf(stderr, "\n%s: se borran los datos de prueba.\n", strsignal(senal));
  borrar_carpeta();
  quitar_esquemas();
  ::_exit(128 + senal);
}

}  // namespace

void limpiar_al_terminar() {
  if (dueno != 0) return;
  dueno = ::getpid();
  std::string patron = (fs::temp_directory_path() / "tivoran-bench-XXXXXX").string();
  if (!::mkdtemp(patron.data()) || patron.size() >= sizeof carpeta_propia) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::strcpy(carpeta_propia, patron.c_str());
  // Read by fs::temp_directory_path() and by Qt.
  ::setenv("TMPDIR", carpeta_propia, 1);
  // Registered before any store is made, so it runs after their destructors.
  std::atexit(borrar_carpeta);
  std::set_terminate([] {
    // Work stopped by a signal fails once its store is gone: the cleaning
    // thread ends the process.
    if (limpiando) {
      for (;;) ::pause();
    }
    if (const std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::fprintf(stderr, "Excepción no atendida: %s\n", x.what());
      } catch (...) {
      }
    }
    borrar_carpeta();
    std::abort();
  });
  if (::pipe(tubo_senales) != 0) return;
  std::thread(limpiar_tras_senal).detach();
  struct sigaction accion {};
  accion.sa_handler = al_recibir_senal;
  sigemptyset(&accion.sa_mask);
  for (int senal : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    ::sigaction(senal, &accion, nullptr);
  }
}

const char* nombre_motor(const Store& store) {
  return store.motor() == bd::Motor::servidor ? "servidor" : "archivo";
}

std::vector<std::string> argumentos(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--servidor" && i + 1 < argc) {
      args.push_back(std::string("--servidor=") + argv[++i]);
    } else {
      args.emplace_back(argv[i]);
    }
  }
  return args;
}

bool es_store(const std::string& argumento) {
  return !argumento.empty() && (argumento[0] != '-' || argumento.rfind("--servidor=", 0) == 0);
}

Store store_de(const std::string& argumento) {
  if (argumento.rfind("--servidor=", 0) == 0) return Store::servidor(argumento.substr(11));
  return Store(argumento);
}

InsercionPorTandas::InsercionPorTandas(bd::Conexion& db, std::string tabla, std::vector<std::string> columnas,
                                       std::size_t filas_por_sentencia)
    : db_(db), tabla_(std::move(tabla)), columnas_(std::move(columnas)), filas_por_sentencia_(filas_por_sentencia) {
  pendientes_.reserve(filas_por_sentencia_ * columnas_.size());
}

void InsercionPorTandas::agregar(std::vector<Valor> fila) {
  for (Valor& v : fila) pendientes_.push_back(std::move(v));
  if (pendientes_.size() < filas_por_sentencia_ * columnas_.size()) return;
  if (!llena_) llena_.emplace(db_, sentencia(filas_por_sentencia_));
  escribir(*llena_);
}

void InsercionPorTandas::terminar() {
  if (pendientes_.empty()) return;
  bd::Sentencia resto(db_, sentencia(pendientes_.size() / columnas_.size()));
  escribir(resto);
}

std::string InsercionPorTandas::sentencia(std::size_t filas) const {
  std::string lista, fila = "(";
  for (std::size_t c = 0; c < columnas_.size(); ++c) {
    lista += (c ? ", " : "") + columnas_[c];
    fila += c ? ", ?" : "?";
  }
  fila += ")";
  std::string sql = "INSERT INTO " + tabla_ + " (" + lista + ") VALUES ";
  for (std::size_t f = 0; f < filas; ++f) sql += (f ? ", " : "") + fila;
  return sql;
}

void InsercionPorTandas::escribir(bd::Sentencia& s) {
  for (std::size_t k = 0; k < pendientes_.size(); ++k) {
    const int i = static_cast<int>(k + 1);
    if (const auto* n = std::get_if<std::int64_t>(&pendientes_[k])) {
      s.bind_entero(i, *n);
    } else if (const auto* t = std::get_if<std::string>(&pendientes_[k])) {
      s.bind(i, *t);
    } else {
      s.bind_null(i);
    }
  }
  s.exec();
  s.reset();
  pendientes_.clear();
}

AlumnoEscuela alumno_escuela(int k, int activos_por_grupo) {
  static const std::array<const char*, 20> nombres = {
      "María José", "José Luis",  "Ana Sofía",   "Juan Pablo", "Valeria",  "Santiago", "Ximena",
      "Diego",      "Camila",     "Emiliano",    "Regina",     "Sebastián", "Renata",  "Matías",
      "Fernanda",   "Leonardo",   "Guadalupe",   "Ángel",      "Itzel",    "Iñaki"};
  static const std::array<const char*, 25> apellidos = {
      "Hernández", "García",  "Martínez", "López",   "González", "Pérez",   "Rodríguez", "Sánchez", "Ramírez",
      "Cruz",      "Flores",  "Gómez",    "Morales", "Vázquez",  "Jiménez", "Reyes",     "Díaz",    "Torres",
      "Gutiérrez", "Ruiz",    "Mendoza",  "Aguilar", "Ortiz",    "Castillo", "Núñez"};
  const int grado = 1 + k % 3;
  const int posicion = k / 18;  // within its grade and letter
  char texto[32];
  AlumnoEscuela a;
  std::snprintf(texto, sizeof texto, "E%09d", k);
  a.folio = texto;
  // Birth date in positions 5 to 10, sex in 11, as a CURP has them; month,
  // day and the last two digits tell apart every k below 33,600, and the
  // letter after the state each block of 33,600 above it.
  std::snprintf(texto, sizeof texto, "ESCU%02d%02d%02d%cDF%cRN%02d", 14 - grado, 1 + k % 12, 1 + k / 12 % 28,
                k % 2 ? 'M' : 'H', static_cast<char>('R' + k / 33'600 % 8), k / 336 % 100);
  a.curp = texto;
  a.nombre = std::string(nombres[static_cast<std::size_t>(k % 20)]) + " " +
             apellidos[static_cast<std::size_t>(k / 20 % 25)] + " " + apellidos[static_cast<std::size_t>(k / 500 % 25)];
  std::snprintf(texto, sizeof texto, "20%02d-%02d-%02d", 14 - grado, 1 + k % 12, 1 + k / 12 % 28);
  a.fecha_nacimiento = texto;
  a.grupo = std::to_string(grado) + static_cast<char>('A' + k / 3 % 6);
  a.turno = posicion % 2 ? "Vespertino" : "Matutino";
  a.estatus = posicion >= activos_por_grupo ? "Baja" : posicion % 5 == 4 ? "Preinscrito" : "Inscrito";
  return a;
}

void llenar_escuela(const Store& store, int estudiantes, int activos_por_grupo) {
  bd::Conexion db = store.conectar();
  bd::Transaccion tx(db);
  const std::string ciclo = db.texto("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'").value_or("");
  const std::string cct = db.texto("SELECT valor FROM Parametros WHERE nombre = 'CCT_INSTITUCION'").value_or("");
  InsercionPorTandas alumnos(db, "Estudiantes",
                             {"folio", "curp", "nombre_completo", "fecha_nacimiento", "grupo", "turno", "cct",
                              "estatus", "ciclo_escolar", "ruta_foto_qr"});
  for (int k = 0; k < estudiantes; ++k) {
    AlumnoEscuela a = alumno_escuela(k, activos_por_grupo);
    std::string qr = "assets/qr/" + a.folio + "_qr.png";
    alumnos.agregar({std::move(a.folio), std::move(a.curp), std::move(a.nombre), std::move(a.fecha_nacimiento),
                     std::move(a.grupo), std::move(a.turno), cct, std::move(a.estatus), ciclo, std::move(qr)});
  }
  alumnos.terminar();
  // Written by the engine itself: one statement instead of 680,000 rows sent.
  db.exec(
      "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar)"
      " SELECT e.id_estudiante, ag.id_asignatura, p.n,"
      "  5.0 + ((e.id_estudiante * 7 + ag.id_asignatura * 13 + p.n * 3) % 51) / 10.0, e.ciclo_escolar"
      " FROM Estudiantes e"
      " JOIN AsignaturaGrado ag ON ag.id_grado = CAST(substr(e.grupo, 1, 1) AS INTEGER)"
      " CROSS JOIN (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3) p");
  tx.commit();
  preparar_para_medir(db);
}

void preparar_para_medir(bd::Conexion& db) {
  // What a school's server has done on its own by the time anyone reads
  // (autovacuum runs after a bulk insert): statistics, and the visibility
  // map that lets the covering indexes answer without visiting the tables.
  if (db.motor() == bd::Motor::servidor) db.exec("VACUUM ANALYZE");
}

}  // namespace tivoran::bench
