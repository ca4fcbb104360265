#include "modules/lectura_libro.h"

#include "core/atomic_file.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "modules/control_escolar.h"

#include <QString>


#include <algorithm>

namespace tivoran {
namespace fs = std::filesystem;

namespace {

// Blanks of any kind (tabs, no-break spaces) around the text go.
std::string recortar(const std::string& texto) { return to_utf8(to_qstring(texto).trimmed()); }

bool tiene_control(const std::string& texto) {
  return std::any_of(texto.begin(), texto.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string encabezado_normalizado(const std::string& texto) {
  QString nombre = to_qstring(texto).toUpper();
  nombre.replace(QLatin1Char(' '), QLatin1Char('_'));
  std::string resultado = to_utf8(nombre);
  if (resultado == "NOMBRE_ALUMNO" || resultado == "NOMBRE") resultado = "NOMBRE_COMPLETO";
  return resultado;
}

}  // namespace

ResultadoImportacion ControlEscolar::importar_desde_excel(const std::string& file_path,
                                                          std::optional<std::int64_t> id_usuario_admin,
                                                          const ProgresoImportacion& progreso,
                                                          const ProgresoLecturaImportacion& lectura) const {
  const auto fallida = [](std::string resumen) {
    ResultadoImportacion r;
    r.resumen = std::move(resumen);
    r.tipo = TipoAviso::error;
    return r;
  };
  std::vector<FilaHoja> filas;
  try {
    filas = leer_primera_hoja(fs::path(file_path), lectura);
  } catch (const LecturaCancelada&) {
    ResultadoImportacion cancelada;
    cancelada.resumen = "Importación cancelada mientras se leía el archivo; no se registró ningún alumno.";
    cancelada.cancelada_al_leer = true;
    cancelada.tipo = TipoAviso::advertencia;
    return cancelada;
  } catch (const std::exception& e) {
    return fallida("Error fatal al leer el archivo Excel: " + texto_error(e));
  }

  std::vector<std::string> encabezados;
  if (!filas.empty()) {
    for (const Celda& celda : filas.front()) encabezados.push_back(celda ? encabezado_normalizado(*celda) : "");
  }
  std::size_t columna[4] = {};
  const char* const requeridas[] = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};
  for (int i = 0; i < 4; ++i) {
    const auto it = std::find(encabezados.begin(), encabezados.end(), requeridas[i]);
    if (it == encabezados.end()) {
      return fallida(std::string("Error: El archivo Excel debe contener la columna '") + requeridas[i] + "'.");
    }
    columna[i] = static_cast<std::size_t>(it - encabezados.begin());
  }

  // Rows are stored in blocks: one transaction a block, a savepoint a row,
  // so a failing row still undoes only itself while the import pays for one
  // durable commit a block instead of one a row. The QR images of a block
  // are made durable just before the commit that records them.
  std::vector<std::pair<std::size_t, std::string>> fallas;  // by row number
  std::vector<std::pair<std::size_t, std::string>> avisos;  // by row number
  std::size_t exitos = 0;
  std::size_t ya_registrados = 0;  // the same student, already stored: a file imported again
  std::optional<std::size_t> cancelada_en;
  const auto fallar = [&](std::size_t fila, std::string texto) { fallas.emplace_back(fila, std::move(texto)); };

  std::optional<bd::Conexion> db;
  std::optional<ContextoRegistro> contexto;
  try {
    db.emplace(_get_db_connection());
    contexto = contexto_registro(*db);
  } catch (const std::exception& e) {
    return fallida("Error DB al importar: " + texto_error(e));
  }

  struct Pendiente {
    std::size_t fila;
    std::string curp;
    std::vector<std::string> avisos;  // kept only once the block is committed
  };
  std::vector<Pendiente> bloque;
  const auto en_transaccion = [&] { return db->en_transaccion(); };
  const auto perder_bloque = [&](const std::string& motivo) {
    for (const Pendiente& p : bloque) fallar(p.fila, "Fila " + std::to_string(p.fila) + " (" + p.curp + "): " + motivo);
    bloque.clear();
  };
  const auto confirmar_bloque = [&] {
    if (!en_transaccion()) {
      // The store ended the transaction on its own (a server that went
      // away): its rows were never stored, and must not go unreported.
      if (!bloque.empty()) perder_bloque("Error al registrar estudiante: la base de datos no guardó este bloque");
      return;
    }
    try {
      if (db->motor() == bd::Motor::archivo) sincronizar_carpeta(carpeta_qr());
      db->confirmar();
      exitos += bloque.size();
      for (Pendiente& p : bloque) {
        for (std::string& aviso : p.avisos) avisos.emplace_back(p.fila, std::move(aviso));
      }
      bloque.clear();
    } catch (const std::exception& e) {
      if (en_transaccion()) {
        db->deshacer();
      }
      perder_bloque("Error al registrar estudiante: " + texto_error(e));
    }
  };

  const std::size_t total = filas.size() - 1;
  for (std::size_t i = 1; i < filas.size(); ++i) {
    if (progreso && !progreso(i - 1, total)) {
      cancelada_en = i + 1;
      break;
    }
    const FilaHoja& fila = filas[i];
    // A row with nothing at all in it is a blank line, not a student.
    if (std::none_of(fila.begin(), fila.end(), [](const Celda& c) { return c && !recortar(*c).empty(); })) continue;
    const std::size_t numero = i + 1;
    const std::string n = std::to_string(numero);
    std::string valores[4];
    bool incompleta = false;
    for (int k = 0; k < 4; ++k) {
      const Celda& celda = fila[columna[k]];
      valores[k] = celda ? recortar(*celda) : std::string();
      if (valores[k].empty()) incompleta = true;
    }
    if (incompleta) {
      fallar(numero, "Fila " + n + ": Datos incompletos.");
      continue;
    }
    // The spreadsheet programs themselves hold no longer cell; the reader
    // keeps one character more to tell.
    const auto larga = std::find_if(std::begin(valores), std::end(valores),
                                    [](const std::string& v) { return caracteres_celda(v) > kMaximoCaracteresCelda; });
    if (larga != std::end(valores)) {
      fallar(numero, "Fila " + n + ": La celda de " + requeridas[larga - std::begin(valores)] + " tiene más de " +
                         std::to_string(kMaximoCaracteresCelda) + " caracteres.");
      continue;
    }
    if (std::any_of(std::begin(valores), std::end(valores), tiene_control)) {
      fallar(numero, "Fila " + n + ": Contiene caracteres de control no válidos.");
      continue;
    }
    // As the form does: a CURP typed in lower case is the same CURP.
    const std::string curp = to_utf8(to_qstring(valores[0]).toUpper());
    const DatosCurp datos = obtener_datos_curp(curp);
    if (datos.error) {
      fallar(numero, "Fila " + n + " (" + curp + "): " + *datos.error);
      continue;
    }
    // The form's safeguards: a birth date that is a calendar date, and a
    // name no longer than its field takes.
    if (!parse_fecha(datos.fecha_nacimiento.value_or(""))) {
      fallar(numero, "Fila " + n + " (" + curp + "): " + kErrorFechaCurp);
      continue;
    }
    if (caracteres_celda(valores[1]) > static_cast<std::size_t>(kMaximoCaracteresNombre)) {
      fallar(numero, "Fila " + n + " (" + curp + "): El nombre tiene más de " +
                         std::to_string(kMaximoCaracteresNombre) + " caracteres.");
      continue;
    }
    std::vector<std::string> avisos_fila;
    if (const auto grupo = grupo_reconocido(valores[2])) {
      valores[2] = *grupo;
    } else {
      avisos_fila.push_back("Fila " + n + " (" + curp + "): el grupo \"" + valores[2] +
                            "\" no es uno de los grupos 1A a 3K; se guardó como está y el alumno no aparecerá al "
                            "filtrar por grupo.");
    }
    if (const auto turno = turno_reconocido(valores[3])) {
      valores[3] = *turno;
    } else {
      avisos_fila.push_back("Fila " + n + " (" + curp + "): el turno \"" + valores[3] +
                            "\" no es Matutino ni Vespertino; se guardó como está y el alumno no aparecerá al "
                            "filtrar por turno.");
    }
    if (!contexto) {
      fallar(numero, "Fila " + n + " (" + curp + "): Error de Configuración: CCT/Ciclo Escolar no encontrado.");
      continue;
    }
    try {
      if (!en_transaccion()) db->comenzar(bd::escritura);
      // A file imported a second time (after a crash, say) finds its
      // students stored with the same data: one count in the summary, not a
      // failure line each. A CURP stored under other data keeps its line,
      // and so does one registered earlier in this very import, whose block
      // is not stored yet.
      const bool en_bloque =
          std::any_of(bloque.begin(), bloque.end(), [&](const Pendiente& p) { return p.curp == curp; });
      if (!en_bloque) {
        bd::Sentencia igual(*db,
                                "SELECT 1 FROM Estudiantes WHERE curp = ? AND nombre_completo = ? AND grupo = ? AND "
                                "turno = ? LIMIT 1");
        igual.bind(1, curp);
        igual.bind(2, valores[1]);
        igual.bind(3, valores[2]);
        igual.bind(4, valores[3]);
        if (igual.step()) {
          ++ya_registrados;
          continue;
        }
      }
      db->punto("fila");
      std::variant<std::int64_t, std::string> respuesta;
      try {
        respuesta = registrar_en(*db, *contexto, curp, valores[1], datos.fecha_nacimiento.value_or(""), valores[2],
                                 valores[3], id_usuario_admin, false);
      } catch (const std::exception& e) {
        respuesta = "Error al registrar estudiante: " + texto_error(e);
      }
      if (std::holds_alternative<std::int64_t>(respuesta)) {
        db->liberar("fila");
        bloque.push_back({numero, curp, std::move(avisos_fila)});
      } else {
        if (en_transaccion()) {
          db->volver_a("fila");
          db->liberar("fila");
        } else {
          // The store ended the whole transaction (a full disk does).
          perder_bloque(std::get<std::string>(respuesta));
        }
        fallar(numero, "Fila " + n + " (" + curp + "): " + std::get<std::string>(respuesta));
      }
      if (bloque.size() >= kFilasPorBloque) confirmar_bloque();
    } catch (const std::exception& e) {
      // A store that ended the transaction (a lost server) took the
      // block's rows with it: each is listed, none silently dropped.
      if (!en_transaccion()) perder_bloque("Error al registrar estudiante: " + texto_error(e));
      fallar(numero, "Fila " + n + ": Error inesperado - " + texto_error(e));
    }
  }
  confirmar_bloque();
  // A block the store refused leaves images of students it does not hold.
  if (!fallas.empty()) {
    try {
      quitar_imagenes_qr_huerfanas();
    } catch (const std::exception&) {
      // Swept again at the next start.
    }
  }

  const auto por_fila = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(fallas.begin(), fallas.end(), por_fila);
  std::stable_sort(avisos.begin(), avisos.end(), por_fila);
  ResultadoImportacion resultado;
  resultado.cancelada_en = cancelada_en;
  for (auto& [fila, texto] : fallas) resultado.errores.push_back(std::move(texto));
  for (auto& [fila, texto] : avisos) resultado.advertencias.push_back(std::move(texto));
  resultado.resumen = "Importación finalizada. Éxito: " + std::to_string(exitos) +
                      ". Fallidos: " + std::to_string(resultado.errores.size()) + ".";
  if (ya_registrados > 0) {
    resultado.resumen +=
        " Ya estaban registrados con la misma CURP, nombre, grupo y turno: " + std::to_string(ya_registrados) + ".";
  }
  if (resultado.cancelada_en) {
    resultado.resumen += " Importación cancelada en la fila " + std::to_string(*resultado.cancelada_en) + ".";
  }
  return resultado;
}

}  // namespace tivoran
