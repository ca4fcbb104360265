/*
 * Recognises group and shift texts, and reads and saves the institutional parameters. Recognition
 * strips blanks and letter case, then accepts only the fixed values. Each parameter call opens its
 * own connection from the store. Reads let store errors reach the caller, while saving runs in one
 * transaction and turns exceptions into the message it answers.
 */
#include "modules/control_escolar.h"

#include "core/errors.h"
#include "core/parametros.h"
#include "core/text.h"

#include <QString>

#include <algorithm>

namespace tivoran {

namespace {

// The text with every blank taken out and its letters in capitals.
QString sin_blancos_en_mayusculas(const std::string& texto) {
  QString limpio;
  for (const QChar c : to_qstring(texto)) {
    if (!c.isSpace()) limpio += c;
  }
  return limpio.toUpper();
}

}  // namespace

bool es_grupo_conocido(const std::string& grupo) {
  // The size test comes first, so both indexes exist. "3K" passes; "1a", "4A" and "1L" do not.
  return grupo.size() == 2 && grupo[0] >= '1' && grupo[0] <= '3' && grupo[1] >= 'A' && grupo[1] <= 'K';
}

bool es_turno_conocido(const std::string& turno) {
  return std::find(kTurnos.begin(), kTurnos.end(), turno) != kTurnos.end();
}

std::optional<std::string> grupo_reconocido(const std::string& texto) {
  // Inner blanks go too, so " 1 a" becomes "1A".
  const std::string grupo = to_utf8(sin_blancos_en_mayusculas(texto));
  if (es_grupo_conocido(grupo)) return grupo;
  return std::nullopt;
}

std::optional<std::string> turno_reconocido(const std::string& texto) {
  const QString limpio = sin_blancos_en_mayusculas(texto);
  for (const std::string& turno : kTurnos) {
    // Both sides are in capitals here, but the answer is the spelling in kTurnos: "MATUTINO" gives
    // "Matutino".
    if (limpio == to_qstring(turno).toUpper()) return turno;
  }
  return std::nullopt;
}

ControlEscolar::ControlEscolar(Store store, SeamsRegistro seams) : store_(std::move(store)), seams_(std::move(seams)) {}

bd::Conexion ControlEscolar::_get_db_connection() const { return store_.conectar(); }

std::optional<std::string> ControlEscolar::_obtener_parametro(const std::string& clave) const {
  bd::Conexion db = _get_db_connection();
  return leer_parametro_definido(db, clave);
}

std::optional<Fecha> ControlEscolar::_obtener_parametro_fecha(const std::string& clave) const {
  const auto texto = _obtener_parametro(clave);
  // A parameter that is not set and one that does not parse give the same empty answer.
  if (!texto) return std::nullopt;
  return parse_fecha(*texto);
}

std::optional<std::string> ControlEscolar::obtener_ciclo_escolar_actual() const {
  return _obtener_parametro("CICLO_ESCOLAR");
}

std::map<std::string, std::string> ControlEscolar::obtener_parametros_institucionales() const {
  bd::Conexion db = _get_db_connection();
  std::string sql = "SELECT nombre, valor FROM Parametros WHERE nombre IN (";
  // Builds one placeholder per key, "?, ?, ...", so the query follows the length of the key list.
  for (std::size_t i = 0; i < kClavesInstitucionales.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  bd::Sentencia query(db, sql);
  int index = 1;
  for (const auto& clave : kClavesInstitucionales) query.bind(index++, clave);
  std::map<std::string, std::string> parametros;
  while (query.step()) {
    parametros[query.column("nombre").text()] = query.column("valor").text();
  }
  return parametros;
}

std::string ControlEscolar::actualizar_parametros(const ParametrosOrdenados& parametros,
                                                  std::optional<std::int64_t> id_usuario) const {
  try {
    bd::Conexion db = _get_db_connection();
    bd::Transaccion tx(db);
    // Checked before the first write, so a refusal returns with no parameter touched.
    if (auto no = rechazo_si_no_es_administrador(db, id_usuario)) return "Error al guardar configuración: " + *no;
    bd::Sentencia upsert(db, kGuardarParametro);
    std::string claves;
    for (const auto& [clave, valor] : parametros) {
      upsert.bind(1, clave);
      upsert.bind(2, valor);
      upsert.exec();
      // The one prepared statement serves every pair and is reset before the next values are
      // bound.
      upsert.reset();
      // Gathers the keys alone for the log entry, as in "CCT_INSTITUCION, CICLO_ESCOLAR"; the
      // values are not logged.
      claves += (claves.empty() ? "" : ", ") + clave;
    }
    if (id_usuario) {
      registrar_actividad(db, *id_usuario, "CONFIGURACION", "Actualización de parámetros: " + claves);
    }
    // Committing after the log entry keeps the parameters and their entry together.
    tx.commit();
    return "Configuración guardada exitosamente.";
  } catch (const std::exception& e) {
    return "Error al guardar configuración: " + texto_error(e);
  }
}

}  // namespace tivoran
