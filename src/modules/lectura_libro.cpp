#include "modules/importacion.h"

#include "core/numbers.h"
#include "core/text.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <orcus/spreadsheet/sheet.hpp>
#include <orcus/spreadsheet/styles.hpp>
#include <ixion/cell.hpp>
#include <ixion/formula_result.hpp>
#include <ixion/model_context.hpp>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>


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
    std::uint64_t descomprimido = u32(b, pos + 24);
    if (descomprimido == 0xFFFFFFFFu) throw ErrorLecturaLibro(kNoEsLibro);
    // The reader trusts the member's own (local) header as well: both are
    // checked, and the larger counts.
    const std::size_t local = u32(b, pos + 42);
    if (local + 30 > b.size() || u32(b, local) != 0x04034b50) throw ErrorLecturaLibro(kNoEsLibro);
    const std::uint64_t comprimido_local = u32(b, local + 18);
    const std::uint64_t descomprimido_local = u32(b, local + 22);
    if (comprimido_local > b.size() || u32(b, pos + 20) > b.size()) throw ErrorLecturaLibro(kNoEsLibro);
    descomprimido = std::max(descomprimido, descomprimido_local);
    // Deflate cannot expand data more than about 1,032 times: a member that
    // claims more is damaged, and the reader would allocate the claim.
    const std::uint64_t comprimido = std::max<std::uint64_t>(u32(b, pos + 20), comprimido_local);
    if (descomprimido > comprimido * 1100 + 4096) throw ErrorLecturaLibro(kNoEsLibro);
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

// --- Inline strings ---
// Some programs (Python's openpyxl among them) store texts in the sheet
// itself (t="inlineStr") instead of the shared string table, and the
// spreadsheet reader ignores them. They are read here from the sheet's XML.

std::string_view atributo(std::string_view elemento, std::string_view nombre) {
  std::size_t pos = 0;
  while ((pos = elemento.find(nombre, pos)) != std::string_view::npos) {
    const bool inicio = pos > 0 && (elemento[pos - 1] == ' ' || elemento[pos - 1] == ':' || elemento[pos - 1] == '\n' ||
                                    elemento[pos - 1] == '\t');
    const std::size_t igual = pos + nombre.size();
    if (inicio && igual + 1 < elemento.size() && elemento[igual] == '=' &&
        (elemento[igual + 1] == '"' || elemento[igual + 1] == '\'')) {
      const char comilla = elemento[igual + 1];
      const std::size_t fin = elemento.find(comilla, igual + 2);
      if (fin == std::string_view::npos) return {};
      return elemento.substr(igual + 2, fin - igual - 2);
    }
    pos = igual;
  }
  return {};
}

std::string sin_entidades(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '&') {
      salida += texto[i];
      continue;
    }
    const std::size_t fin = texto.find(';', i);
    if (fin == std::string_view::npos || fin - i > 10) {
      salida += texto[i];
      continue;
    }
    const std::string_view entidad = texto.substr(i + 1, fin - i - 1);
    char32_t punto = 0;
    if (entidad == "amp") punto = '&';
    else if (entidad == "lt") punto = '<';
    else if (entidad == "gt") punto = '>';
    else if (entidad == "quot") punto = '"';
    else if (entidad == "apos") punto = '\'';
    else if (entidad.size() > 1 && entidad[0] == '#') {
      const bool hex = entidad[1] == 'x' || entidad[1] == 'X';
      const std::string_view digitos = entidad.substr(hex ? 2 : 1);
      std::uint32_t valor = 0;
      std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor, hex ? 16 : 10);
      punto = valor;
    }
    if (punto == 0) {
      salida += texto[i];
      continue;
    }
    salida += to_utf8(QString::fromUcs4(&punto, 1));
    i = fin;
  }
  return salida;
}

// "B12" -> row 11, column 1.
bool posicion_de(std::string_view ref, std::size_t& fila, std::size_t& columna) {
  std::size_t i = 0;
  columna = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') columna = columna * 26 + static_cast<std::size_t>(ref[i++] - 'A' + 1);
  if (i == 0 || i == ref.size() || columna > 16384) return false;
  fila = 0;
  const auto r = std::from_chars(ref.data() + i, ref.data() + ref.size(), fila);
  if (r.ec != std::errc() || r.ptr != ref.data() + ref.size() || fila == 0) return false;
  --fila;
  --columna;
  return true;
}

std::string entrada_zip(const orcus::zip_archive& zip, std::string_view nombre) {
  std::vector<unsigned char> buffer;
  if (!zip.read_file_entry(nombre, buffer)) return {};
  return std::string(buffer.begin(), buffer.end());
}

// The spreadsheet reader stops the whole process on some malformed XML (an
// assertion inside it), so every XML part is checked to be well formed
// first, by a reader that reports errors instead.
void revisar_partes_xml(const orcus::zip_archive& zip) {
  for (std::size_t i = 0; i < zip.get_file_entry_count(); ++i) {
    const std::string_view nombre = zip.get_file_entry_name(i);
    const bool xml = nombre.size() > 4 && (nombre.substr(nombre.size() - 4) == ".xml" || nombre.substr(nombre.size() - 5) == ".rels");
    if (!xml) continue;
    std::vector<unsigned char> contenido;
    if (!zip.read_file_entry(nombre, contenido)) throw ErrorLecturaLibro(kNoEsLibro);
    // The zip reader ends the buffer with a terminating zero.
    while (!contenido.empty() && contenido.back() == 0) contenido.pop_back();
    QXmlStreamReader lector(QByteArray::fromRawData(reinterpret_cast<const char*>(contenido.data()),
                                                    static_cast<qsizetype>(contenido.size())));
    while (!lector.atEnd()) lector.readNext();
    if (lector.hasError()) throw ErrorLecturaLibro(kNoEsLibro);
  }
}

struct CeldaEnLinea {
  std::size_t fila;
  std::size_t columna;
  std::string texto;
};

std::vector<CeldaEnLinea> cadenas_en_linea(std::string_view bytes) {
  std::vector<CeldaEnLinea> celdas;
  orcus::zip_archive_stream_blob blob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  orcus::zip_archive zip(&blob);
  zip.load();
  revisar_partes_xml(zip);
  // The first sheet of the workbook and the part that holds it.
  const std::string libro = entrada_zip(zip, "xl/workbook.xml");
  const std::size_t hoja = libro.find("<sheet ");
  if (hoja == std::string::npos) return celdas;
  const std::string_view elemento_hoja = std::string_view(libro).substr(hoja, libro.find('>', hoja) - hoja);
  const std::string id(atributo(elemento_hoja, "id"));
  const std::string relaciones = entrada_zip(zip, "xl/_rels/workbook.xml.rels");
  std::string destino;
  for (std::size_t pos = relaciones.find("<Relationship"); pos != std::string::npos;
       pos = relaciones.find("<Relationship", pos + 1)) {
    const std::string_view rel = std::string_view(relaciones).substr(pos, relaciones.find('>', pos) - pos);
    if (atributo(rel, "Id") == id) destino = std::string(atributo(rel, "Target"));
  }
  if (destino.empty()) return celdas;
  const std::string parte = destino[0] == '/' ? destino.substr(1) : "xl/" + destino;
  const std::string xml = entrada_zip(zip, parte);
  for (std::size_t pos = xml.find("<c "); pos != std::string::npos; pos = xml.find("<c ", pos + 1)) {
    const std::size_t cierre = xml.find('>', pos);
    if (cierre == std::string::npos) break;
    const std::string_view etiqueta = std::string_view(xml).substr(pos, cierre - pos);
    if (atributo(etiqueta, "t") != "inlineStr" || etiqueta.back() == '/') continue;
    std::size_t fila = 0, columna = 0;
    if (!posicion_de(atributo(etiqueta, "r"), fila, columna)) continue;
    const std::size_t fin = xml.find("</c>", cierre);
    const std::string_view cuerpo = std::string_view(xml).substr(cierre + 1, fin == std::string::npos ? std::string::npos : fin - cierre - 1);
    std::string texto;
    // Every run of text, skipping phonetic guides (<rPh>).
    for (std::size_t t = cuerpo.find("<t"); t != std::string_view::npos; t = cuerpo.find("<t", t + 1)) {
      if (t + 2 < cuerpo.size() && cuerpo[t + 2] != '>' && cuerpo[t + 2] != ' ') continue;
      const std::size_t rph = cuerpo.rfind("<rPh", t);
      if (rph != std::string_view::npos && cuerpo.find("</rPh>", rph) > t) continue;
      const std::size_t abre = cuerpo.find('>', t);
      if (abre == std::string_view::npos || cuerpo[abre - 1] == '/') continue;
      const std::size_t cierra = cuerpo.find("</t>", abre);
      if (cierra == std::string_view::npos) break;
      texto += sin_entidades(cuerpo.substr(abre + 1, cierra - abre - 1));
    }
    celdas.push_back({fila, columna, std::move(texto)});
  }
  return celdas;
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
  // No orcus_xlsx::detect here: on some damaged workbooks it ends the
  // process (an exception through a noexcept frame). The zip check above
  // and the reader's own errors below refuse what is not a workbook.
  std::vector<CeldaEnLinea> en_linea;
  try {
    en_linea = cadenas_en_linea(bytes);
  } catch (const ErrorLecturaLibro&) {
    throw;
  } catch (const std::exception&) {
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
  if (!rango.valid() && en_linea.empty()) return filas;
  std::size_t primera_fila = rango.valid() ? static_cast<std::size_t>(std::max(0, rango.first.row)) : SIZE_MAX;
  std::size_t ultima_fila = rango.valid() ? static_cast<std::size_t>(std::max(0, rango.last.row)) : 0;
  std::size_t ultima_columna = rango.valid() ? static_cast<std::size_t>(std::max(0, rango.last.column)) : 0;
  for (const CeldaEnLinea& c : en_linea) {
    primera_fila = std::min(primera_fila, c.fila);
    ultima_fila = std::max(ultima_fila, c.fila);
    ultima_columna = std::max(ultima_columna, c.columna);
  }
  if (ultima_fila - primera_fila + 1 > kMaximoFilasLibro) {
    throw ErrorLecturaLibro("la hoja tiene más de " + std::to_string(kMaximoFilasLibro) +
                            " filas; divida la lista en varios archivos.");
  }
  const std::size_t columnas = std::min(ultima_columna + 1, kMaximoColumnasLibro);
  // The rows are held as texts: a sheet whose used range is mostly empty
  // cells far apart must not take gigabytes.
  if ((ultima_fila - primera_fila + 1) * columnas > kMaximoCeldasLibro) {
    throw ErrorLecturaLibro("la hoja abarca demasiadas celdas; copie solo la lista de alumnos a un libro nuevo.");
  }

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
  for (CeldaEnLinea& c : en_linea) {
    if (c.columna < columnas) filas[c.fila - primera_fila][c.columna] = std::move(c.texto);
  }
  return filas;
}

std::vector<FilaHoja> leer_primera_hoja(const fs::path& archivo) { return leer_primera_hoja_de_bytes(leer_bytes(archivo)); }

}  // namespace tivoran
