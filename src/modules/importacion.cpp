#include "modules/importacion.h"

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "modules/control_escolar.h"

#include <QString>

#include <sqlite3.h>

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
                                                          const ProgresoImportacion& progreso) const {
  std::vector<FilaHoja> filas;
  try {
    filas = leer_primera_hoja(fs::path(file_path));
  } catch (const std::exception& e) {
    return {"Error fatal al leer el archivo Excel: " + std::string(e.what()), {}, {}};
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
      return {std::string("Error: El archivo Excel debe contener la columna '") + requeridas[i] + "'.", {}, {}};
    }
    columna[i] = static_cast<std::size_t>(it - encabezados.begin());
  }

  // Rows are stored in blocks: one transaction a block, a savepoint a row,
  // so a failing row still undoes only itself while the import pays for one
  // durable commit a block instead of one a row. The QR images of a block
  // are made durable just before the commit that records them.
  std::vector<std::pair<std::size_t, std::string>> fallas;  // by row number
  std::size_t exitos = 0;
  std::optional<std::size_t> cancelada_en;
  const auto fallar = [&](std::size_t fila, std::string texto) { fallas.emplace_back(fila, std::move(texto)); };

  std::optional<SQLite::Database> db;
  std::optional<ContextoRegistro> contexto;
  try {
    db.emplace(_get_db_connection());
    contexto = contexto_registro(*db);
  } catch (const std::exception& e) {
    return {"Error DB al importar: " + texto_error(e), {}, {}};
  }

  struct Pendiente {
    std::size_t fila;
    std::string curp;
  };
  std::vector<Pendiente> bloque;
  const auto en_transaccion = [&] { return sqlite3_get_autocommit(db->getHandle()) == 0; };
  const auto perder_bloque = [&](const std::string& motivo) {
    for (const Pendiente& p : bloque) fallar(p.fila, "Fila " + std::to_string(p.fila) + " (" + p.curp + "): " + motivo);
    bloque.clear();
  };
  const auto confirmar_bloque = [&] {
    if (!en_transaccion()) return;
    try {
      sincronizar_carpeta(carpeta_qr());
      db->exec("COMMIT");
      exitos += bloque.size();
      bloque.clear();
    } catch (const std::exception& e) {
      if (en_transaccion()) {
        try {
          db->exec("ROLLBACK");
        } catch (const std::exception&) {
        }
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
    if (!contexto) {
      fallar(numero, "Fila " + n + " (" + curp + "): Error de Configuración: CCT/Ciclo Escolar no encontrado.");
      continue;
    }
    try {
      if (!en_transaccion()) db->exec("BEGIN IMMEDIATE");
      db->exec("SAVEPOINT fila");
      std::variant<std::int64_t, std::string> respuesta;
      try {
        respuesta = registrar_en(*db, *contexto, curp, valores[1], datos.fecha_nacimiento.value_or(""), valores[2],
                                 valores[3], id_usuario_admin, false);
      } catch (const std::exception& e) {
        respuesta = "Error al registrar estudiante: " + texto_error(e);
      }
      if (std::holds_alternative<std::int64_t>(respuesta)) {
        db->exec("RELEASE fila");
        bloque.push_back({numero, curp});
      } else {
        if (en_transaccion()) {
          db->exec("ROLLBACK TO fila");
          db->exec("RELEASE fila");
        } else {
          // The store ended the whole transaction (a full disk does).
          perder_bloque(std::get<std::string>(respuesta));
        }
        fallar(numero, "Fila " + n + " (" + curp + "): " + std::get<std::string>(respuesta));
      }
      if (bloque.size() >= kFilasPorBloque) confirmar_bloque();
    } catch (const std::exception& e) {
      fallar(numero, "Fila " + n + ": Error inesperado - " + texto_error(e));
    }
  }
  confirmar_bloque();

  std::stable_sort(fallas.begin(), fallas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ResultadoImportacion resultado;
  resultado.cancelada_en = cancelada_en;
  for (auto& [fila, texto] : fallas) resultado.errores.push_back(std::move(texto));
  resultado.resumen = "Importación finalizada. Éxito: " + std::to_string(exitos) +
                      ". Fallidos: " + std::to_string(resultado.errores.size()) + ".";
  if (resultado.cancelada_en) {
    resultado.resumen += " Importación cancelada antes de la fila " + std::to_string(*resultado.cancelada_en) + ".";
  }
  return resultado;
}

}  // namespace tivoran
