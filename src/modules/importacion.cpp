#include "modules/importacion.h"

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/numbers.h"
#include "core/text.h"
#include "modules/control_escolar.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <orcus/spreadsheet/sheet.hpp>
#include <orcus/spreadsheet/styles.hpp>
#include <ixion/cell.hpp>
#include <ixion/formula_result.hpp>
#include <ixion/model_context.hpp>

#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tivoran {
namespace fs = std::filesystem;

namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

const char* const kNoEsLibro =
    "el archivo no es un libro de Excel (.xlsx) o está dañado. Ábralo en su programa de hojas de cálculo y "
    "guárdelo de nuevo como \"Libro de Excel (.xlsx)\".";

// Checks the zip's own directory before the reader inflates anything: a
// few kilobytes that claim to unpack into gigabytes are refused here.
void revisar_zip(std::string_view b) {
  constexpr std::size_t kFinDirectorio = 22;
  if (b.size() < kFinDirectorio) throw ErrorLecturaLibro(kNoEsLibro);
  const std::size_t desde = b.size() > 65557 ? b.size() - 65557 : 0;
  std::size_t fin = std::string_view::npos;
  for (std::size_t i = b.size() - kFinDirectorio + 1; i-- > desde;) {
    if (u32(b, i) == 0x06054b50) {
      fin = i;
      break;
    }
  }
  if (fin == std::string_view::npos) throw ErrorLecturaLibro(kNoEsLibro);
  const std::size_t entradas = u16(b, fin + 10);
  std::size_t pos = u32(b, fin + 16);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entradas; ++i) {
    if (pos + 46 > b.size() || u32(b, pos) != 0x02014b50) throw ErrorLecturaLibro(kNoEsLibro);
    const std::uint32_t descomprimido = u32(b, pos + 24);
    if (descomprimido == 0xFFFFFFFFu) throw ErrorLecturaLibro(kNoEsLibro);
    total += descomprimido;
    if (total > kMaximoLibroDescomprimido) {
      throw ErrorLecturaLibro("el libro descomprimido ocuparía más de " +
                              std::to_string(kMaximoLibroDescomprimido >> 20) +
                              " MB; divida la lista en varios archivos más pequeños.");
    }
    pos += 46 + u16(b, pos + 28) + u16(b, pos + 30) + u16(b, pos + 32);
  }
}

// Built-in number formats of Excel that show dates (14-22, 45-47).
bool es_formato_fecha(std::size_t id, std::string_view codigo) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
  bool entre_comillas = false;
  bool en_corchetes = false;
  for (const char c : codigo) {
    if (c == '"') entre_comillas = !entre_comillas;
    else if (!entre_comillas && c == '[') en_corchetes = true;
    else if (!entre_comillas && c == ']') en_corchetes = false;
    else if (!entre_comillas && !en_corchetes && (c == 'd' || c == 'D' || c == 'y' || c == 'Y')) return true;
  }
  return false;
}

// Excel's day number (1900 system) as YYYY-MM-DD.
std::string texto_fecha_serial(double serial) {
  using namespace std::chrono;
  const sys_days dia = sys_days(year(1899) / December / 30) + days(static_cast<long>(std::floor(serial)));
  const year_month_day f(dia);
  char texto[16];
  std::snprintf(texto, sizeof texto, "%04d-%02u-%02u", static_cast<int>(f.year()), static_cast<unsigned>(f.month()),
                static_cast<unsigned>(f.day()));
  return texto;
}

std::string leer_bytes(const fs::path& archivo) {
  const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw ErrorLecturaLibro(errno == ENOENT ? "el archivo no existe." : "no se pudo abrir el archivo (" +
                                                                            std::string(std::strerror(errno)) + ").");
  }
  struct stat estado {};
  std::string bytes;
  try {
    if (::fstat(fd, &estado) != 0 || !S_ISREG(estado.st_mode)) throw ErrorLecturaLibro("no es un archivo normal.");
    if (static_cast<std::uint64_t>(estado.st_size) > kMaximoArchivoLibro) {
      throw ErrorLecturaLibro("el archivo pesa más de " + std::to_string(kMaximoArchivoLibro >> 20) +
                              " MB; divida la lista en varios archivos más pequeños.");
    }
    bytes.resize(static_cast<std::size_t>(estado.st_size));
    std::size_t leido = 0;
    while (leido < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + leido, bytes.size() - leido);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ErrorLecturaLibro("no se pudo leer el archivo completo.");
      leido += static_cast<std::size_t>(n);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string texto_numero_celda(double valor) {
  if (!std::isfinite(valor)) return {};
  if (valor == std::floor(valor) && std::fabs(valor) < 1e15) {
    char texto[32];
    const auto r = std::to_chars(texto, texto + sizeof texto, static_cast<long long>(valor));
    return std::string(texto, r.ptr);
  }
  char texto[64];
  const auto r = std::to_chars(texto, texto + sizeof texto, valor);
  return std::string(texto, r.ptr);
}

std::vector<FilaHoja> leer_primera_hoja_de_bytes(std::string_view bytes) {
  namespace ss = orcus::spreadsheet;
  revisar_zip(bytes);
  if (!orcus::orcus_xlsx::detect(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    throw ErrorLecturaLibro(kNoEsLibro);
  }
  ss::document doc({1048576, 16384});
  ss::import_factory factory(doc);
  try {
    orcus::orcus_xlsx app(&factory);
    app.read_stream(bytes);
  } catch (const std::exception& e) {
    const std::string detalle = e.what();
    throw ErrorLecturaLibro(std::string(kNoEsLibro) + (detalle.empty() ? "" : " (" + detalle + ")"));
  }
  if (doc.get_sheet_count() == 0) throw ErrorLecturaLibro("el libro no tiene hojas.");
  const ss::sheet* hoja = doc.get_sheet(0);
  if (!hoja) throw ErrorLecturaLibro("el libro no tiene hojas.");

  const ixion::abs_range_t rango = hoja->get_data_range();
  std::vector<FilaHoja> filas;
  if (!rango.valid()) return filas;
  const std::size_t primera_fila = static_cast<std::size_t>(std::max(0, rango.first.row));
  const std::size_t ultima_fila = static_cast<std::size_t>(std::max(0, rango.last.row));
  const std::size_t ultima_columna = static_cast<std::size_t>(std::max(0, rango.last.column));
  if (ultima_fila - primera_fila + 1 > kMaximoFilasLibro) {
    throw ErrorLecturaLibro("la hoja tiene más de " + std::to_string(kMaximoFilasLibro) +
                            " filas; divida la lista en varios archivos.");
  }
  const std::size_t columnas = std::min(ultima_columna + 1, kMaximoColumnasLibro);

  const ixion::model_context& cxt = doc.get_model_context();
  const ss::styles& estilos = doc.get_styles();
  const ixion::sheet_t indice = hoja->get_index();
  for (std::size_t r = primera_fila; r <= ultima_fila; ++r) {
    FilaHoja fila(columnas);
    for (std::size_t c = 0; c < columnas; ++c) {
      const ixion::abs_address_t dir(indice, static_cast<ixion::row_t>(r), static_cast<ixion::col_t>(c));
      Celda& celda = fila[c];
      switch (cxt.get_celltype(dir)) {
        case ixion::celltype_t::string:
          celda = std::string(cxt.get_string_value(dir));
          break;
        case ixion::celltype_t::numeric: {
          const double valor = cxt.get_numeric_value(dir);
          bool fecha = false;
          if (const ss::cell_format_t* cf = estilos.get_cell_format(hoja->get_cell_format(static_cast<ss::row_t>(r),
                                                                                         static_cast<ss::col_t>(c)))) {
            // The cell format names the workbook's format id; the store
            // lists only the workbook's own (custom) formats by that id.
            std::string_view codigo;
            for (std::size_t k = 0; k < estilos.get_number_format_count(); ++k) {
              const ss::number_format_t* nf = estilos.get_number_format(k);
              if (nf && nf->identifier == cf->number_format) codigo = nf->format_string;
            }
            fecha = es_formato_fecha(cf->number_format, codigo);
          }
          celda = fecha ? texto_fecha_serial(valor) : texto_numero_celda(valor);
          break;
        }
        case ixion::celltype_t::boolean:
          celda = cxt.get_numeric_value(dir) != 0.0 ? "VERDADERO" : "FALSO";
          break;
        case ixion::celltype_t::formula: {
          // The value the spreadsheet program saved with the formula.
          const ixion::formula_cell* formula = cxt.get_formula_cell(dir);
          if (!formula) break;
          try {
            const ixion::formula_result resultado =
                formula->get_result_cache(ixion::formula_result_wait_policy_t::throw_exception);
            if (resultado.get_type() == ixion::formula_result::result_type::string) {
              celda = resultado.get_string();
            } else if (resultado.get_type() == ixion::formula_result::result_type::value) {
              celda = texto_numero_celda(resultado.get_value());
            }
          } catch (const std::exception&) {
            // No saved result: the cell reads as empty.
          }
          break;
        }
        default:
          break;
      }
    }
    filas.push_back(std::move(fila));
  }
  return filas;
}

std::vector<FilaHoja> leer_primera_hoja(const fs::path& archivo) { return leer_primera_hoja_de_bytes(leer_bytes(archivo)); }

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
