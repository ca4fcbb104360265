// The student operations of ControlEscolar: CURP decoding, folios,
// registration, lookups and listings, updates under the closing-date rule,
// and the student's QR image and photograph.
#include "modules/control_escolar.h"
#include "modules/historial_ciclos.h"

#include "core/atomic_file.h"
#include "core/imagenes.h"
#include "core/errors.h"
#include "core/parametros.h"
#include "core/paths.h"
#include "core/photo_source.h"
#include "core/qr_image.h"
#include "core/text.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImageWriter>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

// Compared against counts of characters, not bytes, in both registration and updates.
constexpr std::size_t kLargoCurp = 18;

const std::string kErrorLargoCurp = "Error de Validación: La CURP debe tener exactamente 18 caracteres.";

// A CURP typed by hand may carry Ñ or an accent, so it is measured and
// indexed by characters, not bytes.
std::u32string caracteres(const std::string& texto) { return to_qstring(texto).toStdU32String(); }
std::string utf8(const std::u32string& texto) { return to_utf8(QString::fromStdU32String(texto)); }
// Decoding and updates both go through this form, so stray spaces at the ends or lower case never
// change the length check or the positions read from the CURP.
std::u32string normalizar_curp(const std::string& curp) {
  return to_qstring(curp).trimmed().toUpper().toStdU32String();
}

// Returns an index from 0 to n - 1, so n must be at least 1. The remainder lets an injected source
// return any number: 65 with n = 62 becomes 3.
std::size_t sortear(const std::function<std::size_t(std::size_t)>& aleatorio, std::size_t n) {
  if (aleatorio) return aleatorio(n) % n;
  // Static, so the generator is seeded once and keeps its sequence across calls.
  static std::mt19937 generador{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generador);
}

// Draws until no student holds the folio: two students sharing one would
// overwrite each other's QR and photo files.
std::string folio_libre(bd::Conexion& db, const std::function<std::size_t(std::size_t)>& aleatorio) {
  // Lower case drawn too, then upper-cased: letters come out twice as often as digits.
  constexpr std::string_view kAlfabeto = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Compiled once outside the loop and reused for each candidate folio.
  bd::Sentencia tomado(db, "SELECT 1 FROM Estudiantes WHERE folio = ? LIMIT 1");
  // There is no limit on attempts: an injected source that kept repeating a folio already taken
  // would never leave this loop.
  for (;;) {
    std::string folio(10, ' ');
    for (char& c : folio) {
      // The alphabet has 62 entries. Index 0 gives 'a' and index 26 gives 'A', and both end as
      // "A", while index 52 is the only way to get "0".
      c = kAlfabeto[sortear(aleatorio, kAlfabeto.size())];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    tomado.bind(1, folio);
    const bool existe = tomado.step();
    // The statement must be reset before the next pass can bind another folio to it.
    tomado.reset();
    if (!existe) return folio;
  }
}

// An unset parameter and a text that is not a date both come back as nullopt, so the rules built
// on this treat a malformed date as no date.
std::optional<Fecha> parametro_fecha(bd::Conexion& db, const std::string& clave) {
  const auto texto = leer_parametro_definido(db, clave);
  return texto ? parse_fecha(*texto) : std::nullopt;
}

// Both ends of the pre-registration period count as inside it, and that period wins if it overlaps
// the start of registration. With a period of 1 to 28 February and registration from 1 August, 28
// February gives Preinscrito, 1 March falls through to Preinscrito and 1 August gives Inscrito.
std::string estatus_inicial(const std::optional<Fecha>& inicio_pre, const std::optional<Fecha>& fin_pre,
                            const std::optional<Fecha>& inicio_ins, const Fecha& hoy) {
  if (inicio_pre && fin_pre && *inicio_pre <= hoy && hoy <= *fin_pre) return "Preinscrito";
  if (inicio_ins && hoy >= *inicio_ins) return "Inscrito";
  // Reached before registration opens, between the two periods, or when the dates are not set.
  return "Preinscrito";
}

// The warning that refuses a status change after the closing date, if any.
std::optional<std::string> regla_de_cierre(bd::Conexion& db, const Fecha& hoy, const std::string& actual,
                                           const std::string& nuevo) {
  const auto cierre = parametro_fecha(db, "FECHA_CIERRE_MOVIMIENTOS");
  // The closing date itself is still open; the rule starts the day after. Without a closing date
  // nothing is refused.
  if (!cierre || hoy <= *cierre) return std::nullopt;
  // Must come before the general test for Inscrito below, which would otherwise refuse
  // pre-registered students too.
  if (actual == "Preinscrito" && nuevo == "Inscrito") return std::nullopt;
  if (nuevo == "Inscrito") {
    return "Advertencia: Altas/Inscripciones (no de Preinscrito) no permitidas después del " + format_fecha(*cierre) +
           ".";
  }
  if (nuevo == "Baja") {
    return "Advertencia: Bajas después del " + format_fecha(*cierre) + " requieren autorización especial.";
  }
  // A change to a status other than Inscrito or Baja is not limited by the closing date.
  return std::nullopt;
}

// The image is encoded in memory first: the encoder writes a small PNG in
// a dozen pieces, each of which would be a system call on the file.
std::string codificar_png(const QImage& imagen, const std::string& ruta) {
  // Declared outside the block so that it outlives the buffer and the writer, which are both gone
  // before the bytes are copied out.
  QByteArray png;
  {
    QBuffer memoria(&png);
    memoria.open(QIODevice::WriteOnly);
    QImageWriter writer(&memoria, "png");
    // The path serves only the error message here; nothing is written to it by this function.
    if (!writer.write(imagen)) {
      throw ErrorEscritura("No se pudo guardar " + ruta + ": " + to_utf8(writer.errorString()));
    }
  }
  // The size is passed explicitly because PNG data contains zero bytes, which would end a string
  // built from the pointer alone.
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// Expects the extension with its dot, as std::filesystem returns it. Only ASCII letters are
// folded, so ".JPG" passes and an empty extension does not.
bool extension_de_foto(std::string extension) {
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

}  // namespace

// Fills the record by column name, so queries with different column lists and orders can share it.
// A field whose column was not selected keeps its default value. The query must be standing on a
// row, that is, after a step() that returned true.
Estudiante leer_estudiante(bd::Sentencia& query) {
  // Pairs each text column with the member that receives it. A new text column needs an entry
  // here, or it is silently ignored when read.
  static const std::pair<std::string_view, std::string Estudiante::*> kTextos[] = {
      {"folio", &Estudiante::folio},
      {"curp", &Estudiante::curp},
      {"nombre_completo", &Estudiante::nombre_completo},
      {"fecha_nacimiento", &Estudiante::fecha_nacimiento},
      {"grupo", &Estudiante::grupo},
      {"turno", &Estudiante::turno},
      {"cct", &Estudiante::cct},
      {"estatus", &Estudiante::estatus},
      {"ciclo_escolar", &Estudiante::ciclo_escolar},
      {"ruta_foto_qr", &Estudiante::ruta_foto_qr},
  };
  Estudiante e;
  for (int i = 0; i < query.column_count(); ++i) {
    const bd::Valor columna = query.column(i);
    const std::string nombre = query.column_name(i);
    if (nombre == "id_estudiante") {
      e.id_estudiante = columna.int64();
    } else if (nombre == "ruta_foto") {
      // A null photo path leaves the member at its default instead of storing an empty text.
      if (!columna.is_null()) e.ruta_foto = columna.text();
    } else {
      for (const auto& [campo, miembro] : kTextos) {
        if (campo == nombre) e.*miembro = columna.text();
      }
    }
  }
  return e;
}

// Each condition starts with AND, so the SQL passed in must already have a WHERE clause. Values
// are appended in the order of their placeholders, which lets the caller bind the whole vector by
// position. An empty argument adds no condition.
void agregar_filtros_listado(std::string& sql, std::vector<std::string>& valores, const std::string& grado,
                             const std::string& grupo_letra, const std::string& turno) {
  const std::string digito = grado.empty() ? std::string() : digito_de_grado(grado);
  if (!grado.empty() && !grupo_letra.empty()) {
    sql += " AND grupo = ?";
    // The stored group is the grade digit followed by the letter: "1er" and "A" look for "1A".
    valores.push_back(digito + grupo_letra);
  } else if (!grado.empty()) {
    // The prefix length is taken from the value itself, so the same digit fills two placeholders
    // and is pushed twice below.
    sql += " AND substr(grupo, 1, length(?)) = ?";
    valores.push_back(digito);
    valores.push_back(digito);
  } else if (!grupo_letra.empty()) {
    // Compares everything after the first character, so "A" finds 1A, 2A and 3A.
    sql += " AND substr(grupo, 2) = ?";
    valores.push_back(grupo_letra);
  }
  if (!turno.empty()) {
    sql += " AND turno = ?";
    valores.push_back(turno);
  }
}

// The date rules of this class read the day through here, so a date injected in seams_ governs the
// closing date and the initial status alike.
Fecha ControlEscolar::hoy() const { return seams_.hoy ? seams_.hoy() : hoy_local(); }

// On success the date and sex are set and the error is empty; on failure only the error is set.
// Callers must check the error before reading the other two.
DatosCurp ControlEscolar::obtener_datos_curp(const std::string& curp) {
  const std::u32string c = normalizar_curp(curp);
  // The length is settled first because the fixed positions read below would be out of range on a
  // shorter text.
  if (c.size() < kLargoCurp) return {std::nullopt, std::nullopt, "CURP incompleta (debe tener 18 caracteres)."};
  if (c.size() > kLargoCurp) return {std::nullopt, std::nullopt, "CURP excede los 18 caracteres."};
  std::string sexo;
  // Index 10 is the eleventh character, the one the error message below counts as position 11.
  if (c[10] == U'H') {
    sexo = "Hombre";
  } else if (c[10] == U'M') {
    sexo = "Mujer";
  } else {
    return {std::nullopt, std::nullopt, "Sexo (posición 11) inválido en CURP."};
  }
  // Taken as the characters stand: a CURP with a typo still shows what it says.
  const std::string siglo = (c[4] == U'0' || c[4] == U'1' || c[4] == U'2') ? "20" : "19";
  // Year, month and day are the character pairs at indexes 4, 6 and 8. "050312" starts with 0 and
  // gives 2005-03-12, while "981130" gives 1998-11-30. Nothing checks the calendar: "991340" gives
  // 1999-13-40, so a caller that stores the date has to parse it first.
  const std::string fecha = siglo + utf8(c.substr(4, 2)) + "-" + utf8(c.substr(6, 2)) + "-" + utf8(c.substr(8, 2));
  return {fecha, sexo, std::nullopt};
}

// The folio is free at the moment of the query but is not reserved. Registration does not take one
// from here; it draws its own inside its transaction.
std::string ControlEscolar::generar_folio() const {
  bd::Conexion db = _get_db_connection();
  return folio_libre(db, seams_.aleatorio);
}

std::vector<std::string> ControlEscolar::obtener_grados_disponibles() const {
  bd::Conexion db = _get_db_connection();
  // Ordered by id rather than by name, so the list follows the order of the table's keys.
  bd::Sentencia query(db, "SELECT nombre_grado FROM Grados ORDER BY id_grado");
  std::vector<std::string> grados;
  while (query.step()) grados.push_back(query.column("nombre_grado").text());
  return grados;
}

// Lists the letters found among the students of every cycle, not only the current one.
std::vector<std::string> ControlEscolar::obtener_grupos_por_grado(const std::string& grado) const {
  const std::string digito = digito_de_grado(grado);
  bd::Conexion db = _get_db_connection();
  // "Begins with the digit" as a range, so that an index on grupo can serve it.
  std::string sql = "SELECT DISTINCT substr(grupo, 2) AS letra FROM Estudiantes";
  // A grade that yields no digit drops the condition, and the letters of all grades are returned.
  if (!digito.empty()) sql += " WHERE grupo >= ? AND grupo < ?";
  bd::Sentencia query(db, sql);
  if (!digito.empty()) {
    std::string siguiente = digito;
    // The upper bound is the digit with its last character raised by one: for "1" the range is
    // from "1" up to but not including "2", which takes in 1A and 1K but not 2A.
    siguiente.back() = static_cast<char>(siguiente.back() + 1);
    query.bind(1, digito);
    query.bind(2, siguiente);
  }
  std::vector<std::string> letras;
  while (query.step()) {
    const bd::Valor letra = query.column("letra");
    // A null group, or one with nothing after its first character, has no letter to offer.
    if (!letra.is_null() && letra.bytes() > 0) letras.push_back(letra.text());
  }
  std::sort(letras.begin(), letras.end());
  return letras;
}

// Gathers what a registration needs from the settings: the CCT, the cycle and the initial status
// for today. Without a CCT or a cycle there is no context, and the callers answer with a
// configuration error.
std::optional<ControlEscolar::ContextoRegistro> ControlEscolar::contexto_registro(bd::Conexion& db) const {
  const Fecha fecha_hoy = hoy();
  // The five settings in one query: a registration is a few milliseconds,
  // and a statement compiled per setting was a good part of them. As with
  // every parameter read, a null or empty value is not set.
  static const char* const kClaves[] = {"CCT_INSTITUCION", "CICLO_ESCOLAR", "FECHA_INICIO_PREINSCRIPCION",
                                        "FECHA_FIN_PREINSCRIPCION", "FECHA_INICIO_INSCRIPCION"};
  // Shares its indexes with kClaves: 0 is the CCT, 1 the cycle and 2 to 4 the dates. Reordering
  // the keys means changing the indexes used below, and adding one also means another placeholder
  // in the query.
  std::optional<std::string> valores[std::size(kClaves)];
  bd::Sentencia query(db, "SELECT nombre, valor FROM Parametros WHERE nombre IN (?, ?, ?, ?, ?)");
  for (std::size_t i = 0; i < std::size(kClaves); ++i) query.bind(static_cast<int>(i + 1), kClaves[i]);
  while (query.step()) {
    const bd::Valor valor = query.column(1);
    // Skipped values stay nullopt, which makes an empty setting the same as a missing row.
    if (valor.is_null() || valor.bytes() == 0) continue;
    const std::string nombre = query.column(0).text();
    for (std::size_t i = 0; i < std::size(kClaves); ++i) {
      if (nombre == kClaves[i]) valores[i] = valor.text();
    }
  }
  if (!valores[0] || !valores[1]) return std::nullopt;
  // Missing and unreadable dates both become nullopt, and estatus_inicial then ignores the period
  // they belong to.
  const auto fecha = [&](std::size_t i) { return valores[i] ? parse_fecha(*valores[i]) : std::nullopt; };
  // Only entries 0 and 1 are moved from; the dates are read from the other entries, so the order
  // of evaluation does not matter.
  return ContextoRegistro{std::move(*valores[0]), std::move(*valores[1]),
                          estatus_inicial(fecha(2), fecha(3), fecha(4), fecha_hoy)};
}

// Registers one student inside a transaction that the caller has opened and must commit. An id
// means the row was inserted; a text is a refusal decided before anything was written. Other
// failures are thrown, after the QR image has been removed.
std::variant<std::int64_t, std::string> ControlEscolar::registrar_en(
    bd::Conexion& db, const ContextoRegistro& contexto, const std::string& curp, const std::string& nombre_completo,
    const std::string& fecha_nacimiento, const std::string& grupo, const std::string& turno,
    std::optional<std::int64_t> id_usuario_registro, bool sincronizar_qr) const {
  {
    // The block releases this read statement before the folio is drawn and the row inserted.
    bd::Sentencia repetida(db, "SELECT estatus, ciclo_escolar FROM Estudiantes WHERE curp = ? LIMIT 1");
    repetida.bind(1, curp);
    if (repetida.step()) {
      const std::string estatus = repetida.column(0).text();
      const std::string ciclo = repetida.column(1).text();
      // Someone who left in an earlier year comes back with the same record.
      if (estatus == "Baja" && ciclo != contexto.ciclo) {
        // Only a Baja from a different cycle gets this longer message, which leads the user to
        // re-enrolment; a Baja in the current cycle gets the plain one below.
        return "Error: Ya existe un estudiante con la CURP " + curp + ", dado de baja en el ciclo " + ciclo +
               ". Para inscribirlo de nuevo, elija el ciclo " + ciclo +
               " en el filtro «Ciclo:», haga doble clic en el alumno y use «Reinscribir en el ciclo actual».";
      }
      return "Error: Ya existe un estudiante con la CURP " + curp + ".";
    }
  }
  // The caller's write lock is what keeps this folio free between the draw and the insert.
  const std::string folio = folio_libre(db, seams_.aleatorio);
  // Before the insert: a student whose QR image could not be written is not registered.
  const std::string ruta_qr = escribir_qr(db, folio, contexto.cct, sincronizar_qr);

  try {
    bd::Sentencia insert(db,
                             "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
                             "cct, estatus, ciclo_escolar, ruta_foto_qr, ruta_foto) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL) RETURNING id_estudiante");
    int i = 1;
    // The order must match the column list above, since the values are bound by position. The
    // photo is the one column written as NULL.
    for (const std::string* valor : {&folio, &curp, &nombre_completo, &fecha_nacimiento, &grupo, &turno, &contexto.cct,
                                     &contexto.estatus, &contexto.ciclo, &ruta_qr}) {
      insert.bind(i++, *valor);
    }
    insert.step();
    // The id comes from the RETURNING row, so it is read after the step that produces it and
    // before the statement is run to its end.
    const std::int64_t id = insert.column(0).int64();
    insert.exec();
    if (id_usuario_registro) {
      // Logged in the same transaction: if the log entry fails, the exception keeps the
      // registration from being committed.
      registrar_actividad(db, *id_usuario_registro, "INSCRIPCION",
                          "Estudiante ID: " + std::to_string(id) + ", Folio: " + folio +
                              ", Estatus Inicial: " + contexto.estatus + ", Ciclo: " + contexto.ciclo);
    }
    return id;
  } catch (...) {
    // The folio was free, so the image is this attempt's alone.
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot replace the
    // exception being passed on.
    fs::remove(ruta_qr, ec);
    throw;
  }
}

std::variant<std::int64_t, std::string> ControlEscolar::registrar_estudiante(
    const std::string& curp, const std::string& nombre_completo, const std::string& fecha_nacimiento,
    const std::string& grupo, const std::string& turno, std::optional<std::int64_t> id_usuario_registro) const {
  // Measured in characters: a CURP with one Ñ takes 19 bytes in UTF-8 and still counts as 18. It
  // is checked before a connection is opened.
  if (caracteres(curp).size() != kLargoCurp) return kErrorLargoCurp;
  try {
    bd::Conexion db = _get_db_connection();
    // The write lock first: a registration reads before it writes, and a
    // transaction that began as a reader cannot wait for another writer
    // (SQLite answers "busy" at once instead of waiting its turn).
    bd::Transaccion tx(db);
    const auto contexto = contexto_registro(db);
    if (!contexto) return std::string("Error de Configuración: CCT/Ciclo Escolar no encontrado.");
    auto respuesta =
        registrar_en(db, *contexto, curp, nombre_completo, fecha_nacimiento, grupo, turno, id_usuario_registro, true);
    // A refusal comes back as text and leaves without a commit.
    if (std::holds_alternative<std::int64_t>(respuesta)) tx.commit();
    return respuesta;
  } catch (const std::exception& e) {
    return "Error al registrar estudiante: " + texto_error(e);
  }
}

std::optional<Estudiante> ControlEscolar::obtener_estudiante_por_id(std::int64_t id_estudiante) const {
  bd::Conexion db = _get_db_connection();
  return obtener_estudiante_por_id(db, id_estudiante);
}

// Works on the caller's connection, so it can run inside a transaction that is already open and
// see its changes.
std::optional<Estudiante> ControlEscolar::obtener_estudiante_por_id(bd::Conexion& db, std::int64_t id_estudiante) {
  bd::Sentencia query(db,
                          std::string("SELECT ") + kColumnasEstudiante + " FROM Estudiantes WHERE id_estudiante = ?");
  query.bind(1, static_cast<std::int64_t>(id_estudiante));
  if (!query.step()) return std::nullopt;
  return leer_estudiante(query);
}

// Only three columns are selected, so the records returned carry the id, name and CURP and leave
// the other fields at their defaults.
std::vector<Estudiante> ControlEscolar::obtener_estudiantes_por_grupo(const std::string& grupo) const {
  bd::Conexion db = _get_db_connection();
  const auto ciclo = leer_parametro_definido(db, "CICLO_ESCOLAR");
  // Without a current cycle this list is empty, unlike the general listing, which then covers
  // every cycle.
  if (!ciclo) return {};
  bd::Sentencia query(db,
                          "SELECT id_estudiante, nombre_completo, curp FROM Estudiantes "
                          "WHERE grupo = ? AND ciclo_escolar = ? AND estatus = ? ORDER BY nombre_completo");
  query.bind(1, grupo);
  query.bind(2, *ciclo);
  query.bind(3, "Inscrito");
  std::vector<Estudiante> estudiantes;
  while (query.step()) estudiantes.push_back(leer_estudiante(query));
  return estudiantes;
}

namespace {

// The listing's query: students of the current cycle (every cycle when none
// is set) under the three filters, in the order they were registered.
bd::Sentencia consulta_lista(bd::Conexion& db, const std::string& grado, const std::string& grupo_letra,
                                 const std::string& turno, const std::string& final) {
  const auto ciclo = leer_parametro_definido(db, "CICLO_ESCOLAR");
  // The condition 1 = 1 is always true and is there so that each filter can be added with a
  // leading AND.
  std::string sql =
      "SELECT id_estudiante, folio, curp, nombre_completo, grupo, turno, estatus, ciclo_escolar, ruta_foto_qr, "
      "ruta_foto FROM Estudiantes WHERE 1 = 1";
  std::vector<std::string> valores;
  if (ciclo) {
    sql += " AND ciclo_escolar = ?";
    valores.push_back(*ciclo);
  }
  agregar_filtros_listado(sql, valores, grado, grupo_letra, turno);
  // Whatever final adds goes after the ordering, so its placeholder is numbered after those of the
  // filters.
  sql += " ORDER BY id_estudiante" + final;
  bd::Sentencia query(db, sql);
  int i = 1;
  // Binds only the filter values. A placeholder inside final is left for the caller, and the
  // connection must outlive the statement returned.
  for (const auto& valor : valores) query.bind(i++, valor);
  return query;
}

}  // namespace

std::vector<Estudiante> ControlEscolar::obtener_lista_estudiantes(const std::string& grado,
                                                                  const std::string& grupo_letra,
                                                                  const std::string& turno, int limite) const {
  bd::Conexion db = _get_db_connection();
  bd::Sentencia query = consulta_lista(db, grado, grupo_letra, turno, " LIMIT ?");
  // The limit is the last placeholder, so its index is the parameter count whatever filters are
  // active: 4 with a cycle, a group and a shift, or 1 with none of them.
  query.bind(query.parameter_count(), limite);
  std::vector<Estudiante> estudiantes;
  while (query.step()) estudiantes.push_back(leer_estudiante(query));
  return estudiantes;
}

// Folds a text for comparison by removing accents and case, so "Núñez" becomes "nunez". It only
// works when the searched text and the stored text both pass through it.
std::string ControlEscolar::texto_de_busqueda(const std::string& texto) {
  // Decomposed, an accented letter is its base letter and a mark: "Ñ" is "N" and a tilde.
  const QString descompuesto = to_qstring(texto).normalized(QString::NormalizationForm_KD);
  QString plegado;
  plegado.reserve(descompuesto.size());
  for (const QChar c : descompuesto) {
    // Dropping the non-spacing marks leaves the base letters, so a search typed without accents
    // finds names written with them.
    if (c.category() != QChar::Mark_NonSpacing) plegado.append(c);
  }
  return to_utf8(plegado.toCaseFolded());
}

// Returns the first matches up to the limit, together with the total number of matches. The
// searched text is also stripped of repeated spaces, so two spaces between names match one.
ListaEstudiantes ControlEscolar::buscar_estudiantes(const std::string& grado, const std::string& grupo_letra,
                                                    const std::string& turno, const std::string& busqueda,
                                                    int limite) const {
  // SQLite's LIKE folds only ASCII letters, so the search is matched here,
  // on the rows the filters leave; a school's roll is a few thousand rows.
  const std::string buscado = texto_de_busqueda(to_utf8(to_qstring(busqueda).simplified()));
  bd::Conexion db = _get_db_connection();
  // No LIMIT in the query: the total needs every row, and a limit in SQL would cut rows before the
  // search had seen them.
  bd::Sentencia query = consulta_lista(db, grado, grupo_letra, turno, "");
  ListaEstudiantes lista;
  while (query.step()) {
    if (!buscado.empty()) {
      const std::string nombre = texto_de_busqueda(query.column("nombre_completo").text());
      const std::string curp = texto_de_busqueda(query.column("curp").text());
      // A match anywhere in the name or the CURP is enough; the row is skipped only when both
      // miss.
      if (nombre.find(buscado) == std::string::npos && curp.find(buscado) == std::string::npos) continue;
    }
    ++lista.total;
    // The total keeps growing after the list is full: 30 matches with a limit of 20 give a total
    // of 30 and 20 records.
    if (static_cast<std::int64_t>(lista.estudiantes.size()) < limite)
      lista.estudiantes.push_back(leer_estudiante(query));
  }
  return lista;
}

std::string ControlEscolar::actualizar_estudiante(std::int64_t id_estudiante, const CambiosEstudiante& cambios) const {
  // Answered before a connection is opened.
  if (cambios.vacio()) return "No se proporcionaron datos para actualizar.";
  try {
    bd::Conexion db = _get_db_connection();
    return actualizar_estudiante(db, id_estudiante, cambios);
  } catch (const std::exception& e) {
    return "Error al actualizar estudiante: " + texto_error(e);
  }
}

// Checks every requested change first and then writes them in one UPDATE. Each refusal returns its
// message before the QR image or the row is touched. It does its own error handling, so callers
// that already hold a connection get a text in all these cases.
std::string ControlEscolar::actualizar_estudiante(bd::Conexion& db, std::int64_t id_estudiante,
                                                  const CambiosEstudiante& cambios) const {
  if (cambios.vacio()) return "No se proporcionaron datos para actualizar.";
  const Fecha fecha_hoy = hoy();
  const std::string id_texto = std::to_string(id_estudiante);
  try {
    std::string folio, cct, estatus_actual;
    {
      bd::Sentencia actual(db, "SELECT folio, cct, estatus FROM Estudiantes WHERE id_estudiante = ?");
      actual.bind(1, static_cast<std::int64_t>(id_estudiante));
      if (!actual.step()) return "Error: Estudiante ID " + id_texto + " no encontrado.";
      // The folio and the CCT are kept for redrawing the QR image, and the current status for the
      // closing-date rule.
      folio = actual.column("folio").text();
      cct = actual.column("cct").text();
      estatus_actual = actual.column("estatus").text();
    }

    // Column names are fixed here; only the values are bound.
    std::vector<std::pair<const char*, std::string>> columnas;
    if (cambios.curp) {
      const std::u32string normalizada = normalizar_curp(*cambios.curp);
      const std::string curp = utf8(normalizada);
      if (normalizada.size() != kLargoCurp) return kErrorLargoCurp;
      {
        // The student's own row is excluded, so saving a CURP that has not changed is not taken
        // for a duplicate.
        bd::Sentencia otra(db, "SELECT 1 FROM Estudiantes WHERE curp = ? AND id_estudiante <> ? LIMIT 1");
        otra.bind(1, curp);
        otra.bind(2, static_cast<std::int64_t>(id_estudiante));
        if (otra.step()) return "Error: La CURP " + curp + " ya está registrada en otro estudiante.";
      }
      const DatosCurp datos = obtener_datos_curp(curp);
      if (datos.error) return "Error de CURP: " + *datos.error;
      // As at registration: no birth date that is not in the calendar.
      if (!parse_fecha(*datos.fecha_nacimiento)) return kErrorFechaCurp;
      columnas.emplace_back("curp", curp);
      // The birth date is rewritten along with the CURP it was decoded from, so the two stay in
      // agreement.
      columnas.emplace_back("fecha_nacimiento", *datos.fecha_nacimiento);
    }
    if (cambios.nombre_completo) columnas.emplace_back("nombre_completo", *cambios.nombre_completo);
    if (cambios.grupo) columnas.emplace_back("grupo", *cambios.grupo);
    if (cambios.turno) columnas.emplace_back("turno", *cambios.turno);
    if (cambios.estatus) {
      if (auto aviso = regla_de_cierre(db, fecha_hoy, estatus_actual, *cambios.estatus)) return *aviso;
      columnas.emplace_back("estatus", *cambios.estatus);
    }
    if (cambios.ruta_foto) columnas.emplace_back("ruta_foto", *cambios.ruta_foto);
    // Only once every check has passed, so a refused update leaves the image alone.
    if (cambios.curp)
      columnas.emplace_back("ruta_foto_qr",
                            escribir_qr(db, folio, leer_parametro_definido(db, "CCT_INSTITUCION").value_or(cct)));

    std::string sql = "UPDATE Estudiantes SET ";
    // Joins the assignments with commas: a CURP change starts as "curp = ?, fecha_nacimiento = ?".
    // The separator is left out before the first one.
    for (std::size_t k = 0; k < columnas.size(); ++k) sql += std::string(k ? ", " : "") + columnas[k].first + " = ?";
    sql += " WHERE id_estudiante = ?";
    bd::Transaccion tx(db);
    bd::Sentencia update(db, sql);
    int i = 1;
    for (const auto& columna : columnas) update.bind(i++, columna.second);
    // After the loop, i is one past the last column, which is the placeholder of the WHERE clause.
    update.bind(i, static_cast<std::int64_t>(id_estudiante));
    update.exec();
    tx.commit();
    return "Estudiante ID " + id_texto + " actualizado exitosamente.";
  } catch (const std::exception& e) {
    return "Error al actualizar estudiante: " + texto_error(e);
  }
}

// Brings a student who left in another cycle into the current one under the same record: id,
// folio, CURP and QR path stay, while group, shift, status and cycle change. The old values are
// first saved to the history. Every early return leaves the transaction uncommitted.
std::string ControlEscolar::reinscribir_en_ciclo_actual(std::int64_t id_estudiante, const std::string& grupo,
                                                        const std::string& turno,
                                                        std::optional<std::int64_t> id_usuario) const {
  const std::string id_texto = std::to_string(id_estudiante);
  if (!es_grupo_conocido(grupo) || !es_turno_conocido(turno)) {
    return "Error: Elija el grupo (1A a 3K) y el turno del alumno en el ciclo actual.";
  }
  try {
    bd::Conexion db = _get_db_connection();
    // Opened before the first read, so the status and cycle checked below are still the ones in
    // the row when it is updated.
    bd::Transaccion tx(db);
    bd::Sentencia actual(db,
                             "SELECT folio, nombre_completo, grupo, turno, estatus, ciclo_escolar FROM Estudiantes "
                             "WHERE id_estudiante = ?");
    actual.bind(1, static_cast<std::int64_t>(id_estudiante));
    if (!actual.step()) return "Error: Estudiante ID " + id_texto + " no encontrado.";
    const std::string folio = actual.column("folio").text();
    const std::string nombre = actual.column("nombre_completo").text();
    const std::string estatus = actual.column("estatus").text();
    const std::string ciclo_anterior = actual.column("ciclo_escolar").text();
    const auto contexto = contexto_registro(db);
    if (!contexto) return "Error de Configuración: CCT/Ciclo Escolar no encontrado.";
    // Within the same cycle there is no earlier year to save, and the ordinary status change does
    // the job.
    if (ciclo_anterior == contexto->ciclo) {
      return "Error: " + nombre + " (ID " + id_texto + ") ya está en el ciclo actual " + contexto->ciclo +
             "; para volver a inscribirlo use «Dar de Alta (Inscrito)».";
    }
    if (estatus != "Baja") {
      return "Error: " + nombre + " (ID " + id_texto + ") tiene estatus " + estatus + " en el ciclo " + ciclo_anterior +
             "; solo un alumno dado de baja puede reinscribirse.";
    }
    // After the closing date a new status of Inscrito is refused, since the student comes from
    // Baja; a new status of Preinscrito passes.
    if (auto aviso = regla_de_cierre(db, hoy(), estatus, contexto->estatus)) return *aviso;

    // Has to run before the UPDATE, which overwrites the group, shift, status and cycle being
    // saved.
    bd::Sentencia historia(db, kGuardarHistorial);
    historia.bind(1, static_cast<std::int64_t>(id_estudiante));
    historia.bind(2, ciclo_anterior);
    // Read from the row on which the first query still stands, so that statement must not be reset
    // or stepped before this point.
    historia.bind(3, actual.column("grupo").text());
    historia.bind(4, actual.column("turno").text());
    historia.bind(5, estatus);
    historia.exec();
    bd::Sentencia mover(db,
                            "UPDATE Estudiantes SET grupo = ?, turno = ?, estatus = ?, ciclo_escolar = ? "
                            "WHERE id_estudiante = ?");
    mover.bind(1, grupo);
    mover.bind(2, turno);
    mover.bind(3, contexto->estatus);
    mover.bind(4, contexto->ciclo);
    mover.bind(5, static_cast<std::int64_t>(id_estudiante));
    mover.exec();
    if (id_usuario) {
      registrar_actividad(db, *id_usuario, "REINSCRIPCION",
                          "Estudiante ID: " + id_texto + ", Folio: " + folio + ", Ciclo: " + ciclo_anterior + " a " +
                              contexto->ciclo + ", Grupo: " + grupo + ", Estatus: " + contexto->estatus);
    }
    // The history entry, the moved record and the log entry take effect together or not at all.
    tx.commit();
    return nombre + " (ID " + id_texto + ") quedó reinscrito en el ciclo " + contexto->ciclo + ", grupo " + grupo +
           " " + turno + ", con estatus " + contexto->estatus + ".";
  } catch (const std::exception& e) {
    return "Error al reinscribir: " + texto_error(e);
  }
}

std::string ControlEscolar::cambiar_estatus(std::int64_t id_estudiante, const std::string& nuevo_estatus) const {
  // The status is checked here against the known list; actualizar_estudiante does not check it.
  if (std::find(kEstatus.begin(), kEstatus.end(), nuevo_estatus) == kEstatus.end()) return "Estatus inválido.";
  CambiosEstudiante cambios;
  cambios.estatus = nuevo_estatus;
  // Going through the update applies the closing-date rule to this change as well.
  return actualizar_estudiante(id_estudiante, cambios);
}

std::string ControlEscolar::generar_qr_expediente(const std::string& folio, const std::string& cct_respaldo) const {
  bd::Conexion db = _get_db_connection();
  // The configured CCT comes first and the one passed in is used only when none is set; updates
  // choose in the same way.
  return escribir_qr(db, folio, leer_parametro_definido(db, "CCT_INSTITUCION").value_or(cct_respaldo));
}

// Removes QR images that no student refers to and returns how many went. With the server engine
// they are rows of a table; otherwise they are files in a folder, and more care is needed to be
// sure whose they are.
std::size_t ControlEscolar::quitar_imagenes_qr_huerfanas() const {
  if (store_.motor() == bd::Motor::servidor) {
    // The images and the students are in the same store: a registration
    // still at work at another desk has not made its image visible yet.
    bd::Conexion db = _get_db_connection();
    bd::Sentencia quitar(db,
                         "DELETE FROM Imagenes WHERE ruta LIKE 'assets/qr/%' AND NOT EXISTS "
                         "(SELECT 1 FROM Estudiantes e WHERE e.ruta_foto_qr = Imagenes.ruta)");
    return static_cast<std::size_t>(quitar.exec());
  }
  // The image folder is the working folder's; only when the store is that
  // folder's own too are the images surely this store's. A program started
  // elsewhere (an installed one run from another installation's folder)
  // leaves the folder alone.
  std::error_code ec;
  // Two steps up from the store file is the folder it belongs to: a store at
  // /escuela/datos/base.db gives /escuela. Links are resolved on both sides so that two spellings
  // of one folder compare equal.
  const fs::path datos = fs::weakly_canonical(fs::absolute(store_.ruta(), ec).parent_path().parent_path(), ec);
  // Any failure in resolving the paths counts as a different folder, and nothing is removed.
  if (ec || datos != fs::weakly_canonical(fs::current_path(ec), ec)) return 0;
  bd::Conexion db = _get_db_connection();
  // A registration writes its image before its row is committed. Taking the write lock first means
  // no registration is halfway, so a new image is not mistaken for an orphan.
  bd::Transaccion tx(db);
  std::set<std::string> propias;
  bd::Sentencia consulta(db, "SELECT folio, ruta_foto_qr FROM Estudiantes");
  while (consulta.step()) {
    // Both the name derived from the folio and the name in the stored path are kept, so an image
    // is spared if either one points to it.
    propias.insert(safe_file_component(consulta.column(0).text() + "_qr.png"));
    propias.insert(fs::path(consulta.column(1).text()).filename().string());
  }
  std::size_t quitadas = 0;
  ec.clear();
  // A missing folder or an error while advancing sets ec and ends the loop; the count so far is
  // still returned.
  for (fs::directory_iterator it(carpeta_qr(), ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    std::error_code tipo;
    // Links are tested first because is_regular_file follows them and would accept a link to a
    // file.
    if (it->is_symlink(tipo) || !it->is_regular_file(tipo)) continue;
    // An image, or the writer's hidden temporary file of one ("._qr.png.tmp-").
    const bool imagen = nombre.ends_with("_qr.png") && nombre.front() != '.';
    const bool temporal = nombre.front() == '.' && nombre.find("_qr.png.tmp-") != std::string::npos;
    // A temporary file is removed without looking at the owners, while a finished image goes only
    // if no student claims its name.
    if ((imagen && !propias.count(nombre)) || temporal) {
      std::error_code borrar;
      // Counts only files really removed; one that cannot be deleted is skipped and does not stop
      // the sweep.
      if (fs::remove(it->path(), borrar)) ++quitadas;
    }
  }
  tx.commit();
  return quitadas;
}

// Draws the QR image for a folio and CCT, stores it and returns the path that goes into
// ruta_foto_qr. Failures are thrown, which lets registration and updates stop before they write
// the row.
std::string ControlEscolar::escribir_qr(bd::Conexion& db, const std::string& folio, const std::string& cct,
                                       bool sincronizar) {
  // Black and white only: one bit a pixel encodes the same picture many
  // times faster than eight.
  const QImage imagen = render_qr_mono("FOLIO:" + folio + "|CCT:" + cct);
  if (imagen.isNull()) throw std::runtime_error("No se pudo generar el código QR del folio " + folio + ".");
  // The name depends only on the folio, so drawing the image again for the same student replaces
  // the earlier one.
  const std::string ruta = (carpeta_qr() / safe_file_component(folio + "_qr.png")).string();
  // Whole or not at all: a full disk or a link at the file's name never
  // leaves a broken image in place of the previous one.
  guardar_imagen(db, ruta, codificar_png(imagen, ruta), sincronizar);
  return ruta;
}

// Checks and stores the photograph first and then records its path through the ordinary update,
// whose message is the one returned on success.
std::string ControlEscolar::subir_foto_estudiante(std::optional<std::int64_t> id_estudiante,
                                                  const std::string& foto_path_origen) const {
  if (!id_estudiante || foto_path_origen.empty()) return "Error: ID de estudiante o ruta de foto no válidos.";
  try {
    bd::Conexion db = _get_db_connection();
    const auto estudiante = obtener_estudiante_por_id(db, *id_estudiante);
    if (!estudiante) return "Error: Estudiante no encontrado.";
    // Only the file engine needs a folder to exist before the photo is stored.
    if (db.motor() == bd::Motor::archivo) crear_carpeta_privada(carpeta_fotos());
    // A name such as ".png" has no extension and is refused.
    const std::string extension = fs::path(foto_path_origen).extension().string();
    if (!extension_de_foto(extension)) return "Error: Formato de archivo no soportado (solo JPG o PNG).";
    std::error_code ec;
    const bool existe = fs::exists(fs::path(foto_path_origen), ec);
    // Being unable to look at the path is reported with its cause, separately from a file that
    // simply is not there.
    if (ec) throw std::runtime_error("No se pudo leer " + foto_path_origen + ": " + explicar_error_archivo(ec.value()));
    if (!existe) return "Error: Archivo de foto no encontrado en la ruta de origen.";

    // Only a regular file of bounded size is copied, and a picture too big
    // to ever print is refused now rather than freezing every credential.
    const std::string contenido = leer_archivo_acotado(foto_path_origen);
    // The check works on the bytes already read, so the picture judged is exactly the one stored
    // below.
    if (auto exceso = exceso_de_pixeles(contenido)) throw std::runtime_error(*exceso);
    const std::string destino =
        (carpeta_fotos() / safe_file_component(estudiante->folio + "_foto" + extension)).string();
    // Stored before the row is updated, so the row never names a photo whose storing failed.
    guardar_imagen(db, destino, contenido);
    CambiosEstudiante cambios;
    cambios.ruta_foto = destino;
    return actualizar_estudiante(db, *id_estudiante, cambios);
  } catch (const std::exception& e) {
    return "Error al subir la foto: " + texto_error(e);
  }
}

// Takes what comes before "er" or "do" and trims the blanks: "1er" gives "1", "2do" gives "2", and
// a plain "3" stays "3". The group filters compare this digit with the start of the stored group.
std::string digito_de_grado(const std::string& grado) {
  // When the suffix is absent, find returns npos and substr keeps the whole text, so both cuts can
  // be applied without testing which one fits.
  std::string digito = grado.substr(0, grado.find("er"));
  digito = digito.substr(0, digito.find("do"));
  constexpr const char* kBlancos = " \t\r\n\f\v";
  const auto inicio = digito.find_first_not_of(kBlancos);
  // An empty or blank text, or one that begins with the suffix, gives an empty digit, which
  // obtener_grupos_por_grado takes as all grades.
  if (inicio == std::string::npos) return {};
  return digito.substr(inicio, digito.find_last_not_of(kBlancos) - inicio + 1);
}

}  // namespace tivoran
