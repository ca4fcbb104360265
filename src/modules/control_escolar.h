#pragma once
// ControlEscolar: the student registry (CURP decoding, folios, registration,
// lookups, listings, updates under the closing-date rule, the student's QR
// image and photograph) and the institutional parameters (reading them, and
// saving them with their activity-log entry).
#include "core/aviso.h"
#include "core/dates.h"
#include "core/store.h"
#include "modules/lectura_libro.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tivoran {

// Keys of the institutional set, in the order of the configuration form.
inline const std::vector<std::string> kClavesInstitucionales = {
    "NOMBRE_INSTITUCION",          "CCT_INSTITUCION",          "DIRECTOR_NOMBRE",          "CICLO_ESCOLAR",
    "FECHA_INICIO_PREINSCRIPCION", "FECHA_FIN_PREINSCRIPCION", "FECHA_INICIO_INSCRIPCION", "FECHA_CIERRE_MOVIMIENTOS"};

// Parameters to save, in the order in which they are written and logged.
using ParametrosOrdenados = std::vector<std::pair<std::string, std::string>>;

inline const std::vector<std::string> kEstatus = {"Preinscrito", "Inscrito", "Baja", "Egresado"};
inline const std::vector<std::string> kTurnos = {"Matutino", "Vespertino"};
// A CURP whose positions 5 to 10 are not a calendar date gives no birth
// date to register with; the form and the import say so in these words.
inline constexpr const char* kErrorFechaCurp = "Error: Ingrese una CURP válida para obtener la fecha de nacimiento.";
// The longest full name the forms take, in characters.
inline constexpr int kMaximoCaracteresNombre = 120;

// A group code the screens offer: grade digit 1 to 3 and a letter A to K.
// Only these are moved by a new cycle; an imported free text would be guessed at.
bool es_grupo_conocido(const std::string& grupo);
bool es_turno_conocido(const std::string& turno);
// The fixed value a text means when it differs from one only by letter
// case or blanks ("1a", " matutino"); none for any other text. Every filter
// compares exactly, so such a text stored as it came would hide the student.
std::optional<std::string> grupo_reconocido(const std::string& texto);
std::optional<std::string> turno_reconocido(const std::string& texto);

// One row of Estudiantes. Text columns that hold null read as empty text,
// except the photo path, which stays absent until a photo is loaded.
struct Estudiante {
  std::int64_t id_estudiante = 0;
  std::string folio;
  std::string curp;
  std::string nombre_completo;
  std::string fecha_nacimiento;
  std::string grupo;
  std::string turno;
  std::string cct;
  std::string estatus;
  std::string ciclo_escolar;
  std::string ruta_foto_qr;
  std::optional<std::string> ruta_foto;
};

// The columns of a full read of a student, and the reading of one row of
// them (columns are told apart by name, so a query may select fewer).
inline constexpr const char* kColumnasEstudiante =
    "id_estudiante, folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus, ciclo_escolar, "
    "ruta_foto_qr, ruta_foto";
Estudiante leer_estudiante(bd::Sentencia& query);

// Appends the listing's filters to a query whose WHERE clause is open, with
// their values: grade and letter name one group code, a grade alone its
// first digit, a letter alone the rest of the code; empty means any.
void agregar_filtros_listado(std::string& sql, std::vector<std::string>& valores, const std::string& grado,
                             const std::string& grupo_letra, const std::string& turno);

// The fields an update names; an absent field is left as it is.
struct CambiosEstudiante {
  std::optional<std::string> curp;
  std::optional<std::string> nombre_completo;
  std::optional<std::string> grupo;
  std::optional<std::string> turno;
  std::optional<std::string> estatus;
  std::optional<std::string> ruta_foto;

  bool vacio() const { return !curp && !nombre_completo && !grupo && !turno && !estatus && !ruta_foto; }
};

// What a CURP tells: a birth date and a sex, or an error, never both.
struct DatosCurp {
  std::optional<std::string> fecha_nacimiento;
  std::optional<std::string> sexo;  // "Hombre" or "Mujer"
  std::optional<std::string> error;
};

// The outside world the registry depends on, replaceable in tests.
// The outcome of an import: the summary text and one line per failed row.
struct ResultadoImportacion {
  std::string resumen;
  std::vector<std::string> errores;
  // Rows registered with a value the office should look at (a shift or
  // group outside the fixed lists), one line each, in row order.
  std::vector<std::string> advertencias;
  std::optional<std::size_t> cancelada_en;  // the first row not handled, when cancelled
  bool cancelada_al_leer = false;           // stopped while the file was read: nothing registered
  // An error: the file could not be used at all; a warning: cancelled while read.
  TipoAviso tipo = TipoAviso::correcto;
};

// Told before each data row (rows handled so far, data rows in all);
// answering false stops the import there.
using ProgresoImportacion = std::function<bool(std::size_t hechas, std::size_t total)>;
// Told while the workbook is read; answering false stops the import before any row.
using ProgresoLecturaImportacion = ProgresoLectura;

// Rows stored with one durable commit; a crash loses at most the block in
// progress, and the duplicate check makes a second run register the rest.
inline constexpr std::size_t kFilasPorBloque = 250;

struct SeamsRegistro {
  std::function<Fecha()> hoy = hoy_local;
  // A uniform random index in [0, n); folios are identifiers, not secrets.
  std::function<std::size_t(std::size_t n)> aleatorio;  // empty: a seeded std::mt19937
};

// Part of a listing, and how many students match in all.
struct ListaEstudiantes {
  std::vector<Estudiante> estudiantes;
  std::int64_t total = 0;
};

class ControlEscolar {
 public:
  explicit ControlEscolar(Store store = Store::por_defecto(), SeamsRegistro seams = {});

  bd::Conexion _get_db_connection() const;

  // The parameter's text, unchanged; no value when it has no row or is empty.
  std::optional<std::string> _obtener_parametro(const std::string& clave) const;
  // The parameter read as a date; no value when not set or not a valid date.
  std::optional<Fecha> _obtener_parametro_fecha(const std::string& clave) const;

  std::optional<std::string> obtener_ciclo_escolar_actual() const;

  // The stored values of the eight institutional keys, as stored (empty text
  // included); a key without a row is absent.
  std::map<std::string, std::string> obtener_parametros_institucionales() const;

  // Saves every entry (insert or replace) and, with an acting user, the
  // "CONFIGURACION" entry in the same transaction. Answers the message text.
  std::string actualizar_parametros(const ParametrosOrdenados& parametros,
                                    std::optional<std::int64_t> id_usuario = std::nullopt) const;

  // --- Student registry ---

  // Today's date, as every rule of the registry sees it.
  Fecha hoy() const;

  static DatosCurp obtener_datos_curp(const std::string& curp);
  // 10 characters A-Z and 0-9, drawn again while a student already holds it
  // (the folio names the student's QR and photo files).
  std::string generar_folio() const;
  std::vector<std::string> obtener_grados_disponibles() const;
  // The group letter parts used by students of the grade, any cycle or
  // status, sorted by character code.
  std::vector<std::string> obtener_grupos_por_grado(const std::string& grado) const;

  // The new id, or the message text of the failure.
  // Registers every row of the workbook's first sheet through
  // registrar_estudiante; a failing row is listed and undoes nothing.
  ResultadoImportacion importar_desde_excel(const std::string& file_path,
                                            std::optional<std::int64_t> id_usuario_admin = std::nullopt,
                                            const ProgresoImportacion& progreso = {},
                                            const ProgresoLecturaImportacion& lectura = {}) const;

  std::variant<std::int64_t, std::string> registrar_estudiante(
      const std::string& curp, const std::string& nombre_completo, const std::string& fecha_nacimiento,
      const std::string& grupo, const std::string& turno,
      std::optional<std::int64_t> id_usuario_registro = std::nullopt) const;

  std::optional<Estudiante> obtener_estudiante_por_id(std::int64_t id_estudiante) const;
  static std::optional<Estudiante> obtener_estudiante_por_id(bd::Conexion& db, std::int64_t id_estudiante);
  // "Inscrito" students of the group in the current cycle, by name (only
  // id_estudiante, nombre_completo and curp are filled).
  std::vector<Estudiante> obtener_estudiantes_por_grupo(const std::string& grupo) const;
  // Students of the current cycle (every cycle when none is set), in the
  // order they were registered, at most `limite`. Empty filters filter nothing.
  std::vector<Estudiante> obtener_lista_estudiantes(const std::string& grado = {}, const std::string& grupo_letra = {},
                                                    const std::string& turno = {}, int limite = 30) const;
  // The same listing narrowed by a search text found in the full name or the
  // CURP, letter case and accents aside ("nunez" finds "Núñez"), together
  // with how many students match in all. An empty search narrows nothing.
  ListaEstudiantes buscar_estudiantes(const std::string& grado, const std::string& grupo_letra,
                                      const std::string& turno, const std::string& busqueda, int limite = 30) const;
  // A text as the search compares it: accents dropped, letters folded to lower case.
  static std::string texto_de_busqueda(const std::string& texto);

  std::string actualizar_estudiante(std::int64_t id_estudiante, const CambiosEstudiante& cambios) const;
  std::string cambiar_estatus(std::int64_t id_estudiante, const std::string& nuevo_estatus) const;

  // Enrols again, in the current cycle, a student who left ("Baja") in an
  // earlier one, keeping id, folio and grades: where the student was in the
  // old cycle goes to the history first, the status follows the
  // registration's rule for today, and after the closing date "Inscrito"
  // is refused as "Dar de Alta" is. Answers the message the screen shows
  // ("Error: ..." or "Advertencia: ..." when nothing changed).
  std::string reinscribir_en_ciclo_actual(std::int64_t id_estudiante, const std::string& grupo,
                                          const std::string& turno,
                                          std::optional<std::int64_t> id_usuario = std::nullopt) const;

  // --- Student file assets ---

  // Writes "assets/qr/{folio}_qr.png" for the current school key and answers
  // that path. When the key is not set, `cct_respaldo` (the key stored with
  // the student) goes into the payload instead. File-system failures raise.
  std::string generar_qr_expediente(const std::string& folio, const std::string& cct_respaldo = {}) const;
  std::string subir_foto_estudiante(std::optional<std::int64_t> id_estudiante,
                                    const std::string& foto_path_origen) const;

  // Removes the QR images of folios no student holds: those of a
  // registration or import that failed or was killed after the image was
  // written. The store's write lock is held while the folder is read, so no
  // registration of this program is half-way. Only when the store is the
  // working folder's own ("database/" beside "assets/"), whose images are
  // surely its own. Answers how many went.
  std::size_t quitar_imagenes_qr_huerfanas() const;

  const Store& store() const { return store_; }

 private:
  // The update on a connection the caller holds; store errors are answered
  // as "Error al actualizar estudiante: ...".
  std::string actualizar_estudiante(bd::Conexion& db, std::int64_t id_estudiante,
                                    const CambiosEstudiante& cambios) const;
  // Writes the QR image of the folio with the given school key in its
  // payload. Unsynced, the caller syncs the QR folder before it commits.
  static std::string escribir_qr(bd::Conexion& db, const std::string& folio, const std::string& cct,
                                 bool sincronizar = true);

  // What every registration of one operation shares: the school key, the
  // cycle and the initial status of today.
  struct ContextoRegistro {
    std::string cct;
    std::string ciclo;
    std::string estatus;
  };
  // None when the school key or the cycle is not set.
  std::optional<ContextoRegistro> contexto_registro(bd::Conexion& db) const;
  // The duplicate check, folio, QR image, insert and log entry of one
  // student, inside the caller's transaction; the CURP has its 18 characters.
  std::variant<std::int64_t, std::string> registrar_en(bd::Conexion& db, const ContextoRegistro& contexto,
                                                       const std::string& curp, const std::string& nombre_completo,
                                                       const std::string& fecha_nacimiento, const std::string& grupo,
                                                       const std::string& turno,
                                                       std::optional<std::int64_t> id_usuario_registro,
                                                       bool sincronizar_qr) const;

  Store store_;
  SeamsRegistro seams_;
};

// Grade digit of a grade name: the text before "er", then before "do",
// trimmed ("1er Grado" gives "1", "2do Grado" gives "2").
std::string digito_de_grado(const std::string& grado);

}  // namespace tivoran
