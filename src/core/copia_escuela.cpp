/*
 * Carries a school's rows from one store to another and gives two ways to compare them, row counts
 * and a fingerprint. One table list drives the copy, the counts and the fingerprint, which build
 * their SQL from its names, columns and reading order. The schema must be created first; then each
 * table is read from the origin, its values held as Dato, and written to the destination in
 * batches. No transaction is opened or committed here, so undoing a copy that fails halfway is
 * left to the caller.
 */
#include "core/copia_escuela.h"

#include "core/parametros.h"
#include "core/store.h"

#include <sodium.h>

#include <charconv>
#include <optional>

namespace tivoran {

extern const char* const kSchemaSql;
extern const char* const kSchemaPostgresqlSql;

namespace {

// Rows per insert: a server answers each statement over the network, so
// many rows go in one; well below both engines' limit on bound values.
constexpr std::size_t kFilasPorInsercion = 100;

// A value lifted out of its statement, because the reader steps on before the batch is written.
// Only the member that tipo names carries the value; the others keep their defaults.
struct Dato {
  bd::TipoValor tipo = bd::TipoValor::nulo;
  std::int64_t entero = 0;
  double real = 0;
  std::string texto;
};

Dato leer(const bd::Valor& v) {
  Dato d;
  d.tipo = v.tipo();
  switch (d.tipo) {
    case bd::TipoValor::nulo: break;
    case bd::TipoValor::entero: d.entero = v.int64(); break;
    case bd::TipoValor::real: d.real = v.real(); break;
    case bd::TipoValor::texto: d.texto = v.text(); break;
  }
  return d;
}

// Binds by the kind that was read, so the integer 5 is not sent as the text "5" or as a real.
// Positions count from 1.
void enlazar(bd::Sentencia& s, int i, const Dato& d) {
  switch (d.tipo) {
    case bd::TipoValor::nulo: s.bind_null(i); break;
    case bd::TipoValor::entero: s.bind(i, d.entero); break;
    case bd::TipoValor::real: s.bind(i, d.real); break;
    case bd::TipoValor::texto: s.bind(i, d.texto); break;
  }
}

std::string lista(const TablaEscuela& t) {
  std::string texto;
  for (const char* c : t.columnas) texto += (texto.empty() ? "" : ", ") + std::string(c);
  return texto;
}

// For Grados and two rows this gives INSERT INTO Grados (id_grado, nombre_grado) VALUES (?, ?),
// (?, ?). Values are bound row by row, in column order. The callers pass at least one row, since
// VALUES with nothing after it is not valid SQL.
std::string insercion(const TablaEscuela& t, std::size_t filas) {
  std::string fila = "(";
  for (std::size_t c = 0; c < t.columnas.size(); ++c) fila += c == 0 ? "?" : ", ?";
  fila += ")";
  std::string sql = "INSERT INTO " + std::string(t.nombre) + " (" + lista(t) + ") VALUES ";
  for (std::size_t f = 0; f < filas; ++f) sql += (f == 0 ? "" : ", ") + fila;
  return sql;
}

void copiar_tabla(const TablaEscuela& t, bd::Conexion& origen, bd::Conexion& destino) {
  bd::Sentencia lectura(origen, "SELECT " + lista(t) + " FROM " + t.nombre + " ORDER BY " + t.orden);
  const std::size_t n = t.columnas.size();
  std::vector<Dato> pendientes;
  pendientes.reserve(kFilasPorInsercion * n);
  // Prepared at the first full batch and then reused; a table with fewer than 100 rows never needs
  // it.
  std::optional<bd::Sentencia> llena;
  const auto escribir = [&](bd::Sentencia& s) {
    for (std::size_t k = 0; k < pendientes.size(); ++k) enlazar(s, static_cast<int>(k + 1), pendientes[k]);
    s.exec();
    s.reset();
    pendientes.clear();
  };
  while (lectura.step()) {
    for (std::size_t c = 0; c < n; ++c) pendientes.push_back(leer(lectura.column(static_cast<int>(c))));
    // The queue grows by whole rows, so it meets this size exactly: 600 values for the six columns
    // of Usuarios. A table of 250 rows becomes two inserts of 100 and, after the loop, one of 50.
    if (pendientes.size() == kFilasPorInsercion * n) {
      if (!llena) llena.emplace(destino, insercion(t, kFilasPorInsercion));
      escribir(*llena);
    }
  }
  if (!pendientes.empty()) {
    bd::Sentencia resto(destino, insercion(t, pendientes.size() / n));
    escribir(resto);
  }
}

void agregar(crypto_generichash_state& estado, std::string_view bytes) {
  crypto_generichash_update(&estado, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

const std::vector<TablaEscuela>& tablas_escuela() {
  // Tables whose ids others carry come first, such as Estudiantes before Calificaciones, so a
  // copied row finds its parent already there. Order and columns also feed the fingerprint:
  // changing either changes the result for the same data.
  static const std::vector<TablaEscuela> tablas = {
      {"Parametros", {"nombre", "valor"}, "nombre"},
      {"Usuarios", {"id_usuario", "nombre", "rol", "username", "password_hash", "activo"}, "id_usuario"},
      {"LogActividad", {"id_log", "id_usuario", "accion", "detalle", "fecha"}, "id_log"},
      {"Grados", {"id_grado", "nombre_grado"}, "id_grado"},
      {"CamposFormativos", {"id_campo", "nombre"}, "id_campo"},
      {"Asignaturas", {"id_asignatura", "nombre", "id_campo", "es_asistencia"}, "id_asignatura"},
      {"AsignaturaGrado", {"id_asignatura", "id_grado"}, "id_asignatura, id_grado"},
      {"Estudiantes",
       {"id_estudiante", "folio", "curp", "nombre_completo", "fecha_nacimiento", "grupo", "turno", "cct", "estatus",
        "ciclo_escolar", "ruta_foto_qr", "ruta_foto"},
       "id_estudiante"},
      {"Calificaciones",
       {"id_estudiante", "id_asignatura", "periodo", "calificacion", "ciclo_escolar"},
       "id_estudiante, ciclo_escolar, periodo, id_asignatura"},
      {"HistorialCiclos",
       {"id_estudiante", "ciclo_escolar", "grupo", "turno", "estatus"},
       "id_estudiante, ciclo_escolar"},
  };
  return tablas;
}

void crear_esquema_vacio(bd::Conexion& db) {
  if (db.motor() == bd::Motor::servidor) {
    db.exec(kSchemaPostgresqlSql);
    db.exec("INSERT INTO FormatoAlmacen (formato) VALUES (" + std::to_string(kStoreFormat) + ")");
  } else {
    db.exec(kSchemaSql);
    db.exec("PRAGMA user_version = " + std::to_string(kStoreFormat));
  }
}

std::vector<std::int64_t> contar_filas(bd::Conexion& db) {
  std::vector<std::int64_t> filas;
  for (const TablaEscuela& t : tablas_escuela()) {
    filas.push_back(db.entero("SELECT COUNT(*) FROM " + std::string(t.nombre)));
  }
  return filas;
}

void copiar_filas(bd::Conexion& origen, bd::Conexion& destino) {
  for (const TablaEscuela& t : tablas_escuela()) copiar_tabla(t, origen, destino);
}

// Each value is hashed as a kind letter, its content and a bar: null gives "n|", 12 gives "i12|"
// and "ab" gives "t2:ab|". The length before a text keeps a bar inside it from passing for the end
// of the value.
std::string huella_de_filas(bd::Conexion& db) {
  crypto_generichash_state estado;
  crypto_generichash_init(&estado, nullptr, 0, crypto_generichash_BYTES);
  for (const TablaEscuela& t : tablas_escuela()) {
    agregar(estado, std::string("\ntabla ") + t.nombre + "\n");
    // The program's own bookkeeping among the parameters (which day's backup
    // was taken, which restore or new cycle came last) is no part of the school.
    const std::string solo_escuela = std::string(t.nombre) == "Parametros"
                                         ? std::string(" WHERE nombre NOT IN ('") + kParametroGeneracionDatos +
                                               "', '" + kParametroDiaRespaldo + "')"
                                         : std::string();
    bd::Sentencia lectura(db, "SELECT " + lista(t) + " FROM " + t.nombre + solo_escuela + " ORDER BY " + t.orden);
    while (lectura.step()) {
      for (std::size_t c = 0; c < t.columnas.size(); ++c) {
        const Dato d = leer(lectura.column(static_cast<int>(c)));
        std::string pieza;
        switch (d.tipo) {
          case bd::TipoValor::nulo: pieza = "n"; break;
          case bd::TipoValor::entero: pieza = "i" + std::to_string(d.entero); break;
          case bd::TipoValor::real: {
            char texto[32];
            // Writes the shortest digits that read back as the same double, whatever the locale:
            // 8.5 gives "r8.5".
            const auto [fin, ec] = std::to_chars(texto, texto + sizeof texto, d.real);
            pieza = "r" + std::string(texto, ec == std::errc() ? fin : texto);
            break;
          }
          case bd::TipoValor::texto: pieza = "t" + std::to_string(d.texto.size()) + ":" + d.texto; break;
        }
        agregar(estado, pieza + "|");
      }
      agregar(estado, "\n");
    }
  }
  unsigned char salida[crypto_generichash_BYTES];
  crypto_generichash_final(&estado, salida, sizeof salida);
  // sodium_bin2hex also writes a closing zero, so the buffer has one extra byte, dropped below.
  std::string hex(sizeof salida * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), salida, sizeof salida);
  hex.pop_back();
  return hex;
}

}  // namespace tivoran
