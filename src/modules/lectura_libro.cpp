// The workbook reader streams the package itself (libzip for the parts,
// QXmlStreamReader for their XML) instead of building a spreadsheet model:
// a model holds the whole workbook before it answers, so a sheet of a
// million rows could be refused only after it was all in memory, and a
// read could be neither followed nor stopped. Only what the import needs is
// read: the first sheet, its strings, and which cell formats show dates.
#include "modules/lectura_libro.h"

#include "core/atomic_file.h"
#include "core/text.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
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
    if (c == '"')
      entre_comillas = !entre_comillas;
    else if (!entre_comillas && c == '[')
      en_corchetes = true;
    else if (!entre_comillas && c == ']')
      en_corchetes = false;
    else if (!entre_comillas && !en_corchetes && (c == 'd' || c == 'D' || c == 'y' || c == 'Y'))
      return true;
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
    throw ErrorLecturaLibro(errno == ENOENT ? "el archivo no existe."
                                            : "no se pudo abrir el archivo (" + explicar_error_archivo(errno) + ").");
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

// --- Streaming the package's parts ---

// How much of the package has been inflated, told to the caller's progress
// function, which may stop the read.
class Avance {
 public:
  explicit Avance(const ProgresoLectura& progreso) : progreso_(progreso) {}
  void fijar_total(std::uint64_t total) { total_ = total; }
  void sumar(std::uint64_t bytes) {
    leidos_ += bytes;
    // The zip's directory was checked before; this holds even when a
    // member inflates to more than its header said.
    if (leidos_ > kMaximoLibroDescomprimido) {
      throw ErrorLecturaLibro("el libro descomprimido ocuparía más de " +
                              std::to_string(kMaximoLibroDescomprimido >> 20) +
                              " MB; divida la lista en varios archivos más pequeños.");
    }
    avisar();
  }
  void avisar() const {
    if (progreso_ && !progreso_(std::min(leidos_, total_), total_)) throw LecturaCancelada();
  }

 private:
  const ProgresoLectura& progreso_;
  std::uint64_t leidos_ = 0;
  std::uint64_t total_ = 0;
};

class Paquete {
 public:
  explicit Paquete(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* fuente = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (fuente) {
      zip_ = zip_open_from_source(fuente, ZIP_RDONLY, &error);
      if (!zip_) zip_source_free(fuente);
    }
    zip_error_fini(&error);
    if (!zip_) throw ErrorLecturaLibro(kNoEsLibro);
  }
  ~Paquete() { zip_discard(zip_); }
  Paquete(const Paquete&) = delete;
  Paquete& operator=(const Paquete&) = delete;

  // Part names compare without regard to letter case in a package.
  std::optional<zip_uint64_t> buscar(const std::string& nombre) const {
    if (nombre.empty()) return std::nullopt;
    zip_int64_t i = zip_name_locate(zip_, nombre.c_str(), 0);
    if (i < 0) i = zip_name_locate(zip_, nombre.c_str(), ZIP_FL_NOCASE);
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }
  std::uint64_t tamano(std::optional<zip_uint64_t> indice) const {
    zip_stat_t estado;
    if (!indice || zip_stat_index(zip_, *indice, 0, &estado) != 0 || !(estado.valid & ZIP_STAT_SIZE)) return 0;
    return estado.size;
  }
  zip_t* zip() const { return zip_; }

 private:
  zip_t* zip_ = nullptr;
};

// Text longer than this in one run (between two tags) is cut before the
// XML reader holds it: no cell keeps more than 32,767 characters, and even
// written as character references those take less. Markup this long
// (a tag with its attributes, a comment) is no spreadsheet's.
constexpr std::size_t kMaximoTramoTexto = 1u << 20;
constexpr std::size_t kMaximoMarca = 1u << 20;

// Passes a part's bytes on to the XML reader, cutting over-long runs of
// text where a character starts and outside a character reference, so what
// is left is still well formed. Only for ASCII-based encodings; a part in
// UTF-16 passes as it is.
class FiltroTexto {
 public:
  void pasar(const char* datos, std::size_t n, QByteArray& salida) {
    salida.clear();
    if (primero_) {
      primero_ = false;
      if (n >= 2 && ((datos[0] == '\xFF' && datos[1] == '\xFE') || (datos[0] == '\xFE' && datos[1] == '\xFF'))) {
        desactivado_ = true;
      }
    }
    if (desactivado_) {
      salida.append(datos, static_cast<qsizetype>(n));
      return;
    }
    std::size_t desde = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = datos[i];
      switch (estado_) {
        case Estado::Texto:
          if (c == '<') {
            if (cortando_) desde = i;
            cortando_ = false;
            estado_ = Estado::Marca;
            largo_ = 0;
            inicio_.clear();
            comilla_ = 0;
            break;
          }
          if (cortando_) break;
          ++largo_;
          if (largo_ > kMaximoTramoTexto && entidad_ == 0 && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            salida.append(datos + desde, static_cast<qsizetype>(i - desde));
            cortando_ = true;
            break;
          }
          if (c == '&')
            entidad_ = 1;
          else if (c == ';' || entidad_ > 12)
            entidad_ = 0;
          else if (entidad_ > 0)
            ++entidad_;
          break;
        case Estado::Marca:
          if (++largo_ > kMaximoMarca) throw ErrorLecturaLibro(kNoEsLibro);
          if (inicio_.size() < 8) {
            inicio_ += c;
            if (inicio_ == "!--")
              estado_ = Estado::Comentario;
            else if (inicio_ == "![CDATA[")
              estado_ = Estado::Cdata;
            else if (inicio_ == "?")
              estado_ = Estado::Instruccion;
            if (estado_ != Estado::Marca) {
              cierre_.clear();
              break;
            }
          }
          if (comilla_ == 0 && (c == '"' || c == '\''))
            comilla_ = c;
          else if (c == comilla_)
            comilla_ = 0;
          else if (comilla_ == 0 && c == '>')
            a_texto();
          break;
        case Estado::Comentario:
        case Estado::Cdata:
        case Estado::Instruccion: {
          if (++largo_ > kMaximoMarca) throw ErrorLecturaLibro(kNoEsLibro);
          const std::string_view fin = estado_ == Estado::Comentario ? "-->" : estado_ == Estado::Cdata ? "]]>" : "?>";
          cierre_ += c;
          if (cierre_.size() > fin.size()) cierre_.erase(0, 1);
          if (cierre_ == fin) a_texto();
          break;
        }
      }
    }
    if (!cortando_) salida.append(datos + desde, static_cast<qsizetype>(n - desde));
  }

 private:
  enum class Estado { Texto, Marca, Comentario, Cdata, Instruccion };
  void a_texto() {
    estado_ = Estado::Texto;
    largo_ = 0;
    entidad_ = 0;
  }
  Estado estado_ = Estado::Texto;
  std::size_t largo_ = 0;
  int entidad_ = 0;  // bytes since an '&' not yet closed by ';'
  bool cortando_ = false;
  bool primero_ = true;
  bool desactivado_ = false;
  char comilla_ = 0;
  std::string inicio_;
  std::string cierre_;
};

bool es(const QXmlStreamReader& xml, QLatin1StringView nombre) { return xml.name() == nombre; }

// One XML part of the package, read block by block as its tokens are asked for.
class ParteXml {
 public:
  ParteXml(const Paquete& paquete, zip_uint64_t indice, Avance& avance) : avance_(avance) {
    archivo_ = zip_fopen_index(paquete.zip(), indice, 0);
    if (!archivo_) throw ErrorLecturaLibro(kNoEsLibro);
    // The part's elements are compared by local name; prefixes vary by writer.
    xml_.setNamespaceProcessing(true);
  }
  ~ParteXml() { zip_fclose(archivo_); }
  ParteXml(const ParteXml&) = delete;
  ParteXml& operator=(const ParteXml&) = delete;

  QXmlStreamReader::TokenType siguiente() {
    for (;;) {
      const QXmlStreamReader::TokenType token = xml_.readNext();
      if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError && !fin_) {
        alimentar();
        continue;
      }
      // A package part carries no document type; refusing it leaves no
      // entity to expand.
      if (xml_.hasError() || token == QXmlStreamReader::DTD) throw ErrorLecturaLibro(kNoEsLibro);
      return token;
    }
  }
  QXmlStreamReader& xml() { return xml_; }

  // What of an element's text a cell shows: all of it (a value, <v>), or
  // only its runs (<t>) without phonetic guides (<rPh>), as in a string
  // item (<si>, <is>).
  enum class Texto { todo, de_cadena };

  // The text up to the end of the element just started, cut one character
  // (UTF-16 unit) past the cell limit.
  QString texto_del_elemento(Texto cual) {
    constexpr auto kCabe = static_cast<qsizetype>(kMaximoCaracteresCelda + 1);
    QString texto;
    int profundidad = 1;
    int en_fonetica = 0;
    int en_t = 0;
    const auto cuenta = [&](int paso) {
      if (es(xml_, QLatin1String("rPh")))
        en_fonetica += paso;
      else if (es(xml_, QLatin1String("t")))
        en_t += paso;
    };
    while (profundidad > 0) {
      switch (siguiente()) {
        case QXmlStreamReader::StartElement:
          ++profundidad;
          cuenta(1);
          break;
        case QXmlStreamReader::EndElement:
          --profundidad;
          cuenta(-1);
          break;
        case QXmlStreamReader::Characters:
          if (cual == Texto::todo || (en_t > 0 && en_fonetica == 0)) {
            const QStringView parte = xml_.text();
            const qsizetype cabe = kCabe - texto.size();
            if (cabe > 0) texto.append(parte.first(std::min(cabe, parte.size())));
          }
          break;
        case QXmlStreamReader::EndDocument: throw ErrorLecturaLibro(kNoEsLibro);
        default: break;
      }
    }
    return texto;
  }

 private:
  void alimentar() {
    const zip_int64_t n = zip_fread(archivo_, bloque_, sizeof bloque_);
    // A damaged member (bad deflate data, wrong checksum) fails here.
    if (n < 0) throw ErrorLecturaLibro(kNoEsLibro);
    if (n == 0) {
      fin_ = true;
      return;
    }
    avance_.sumar(static_cast<std::uint64_t>(n));
    filtro_.pasar(bloque_, static_cast<std::size_t>(n), salida_);
    xml_.addData(salida_);
  }

  Avance& avance_;
  zip_file_t* archivo_ = nullptr;
  QXmlStreamReader xml_;
  FiltroTexto filtro_;
  QByteArray salida_;
  char bloque_[64 * 1024];
  bool fin_ = false;
};

QStringView atributo(const QXmlStreamReader& xml, QLatin1StringView nombre) {
  for (const QXmlStreamAttribute& a : xml.attributes()) {
    if (a.name() == nombre && a.namespaceUri().isEmpty()) return a.value();
  }
  return {};
}

// The relationship id of a workbook's <sheet>: "id" in the relationships
// namespace, whatever its prefix (and the namespace of strict files too).
QStringView atributo_id_relacion(const QXmlStreamReader& xml) {
  for (const QXmlStreamAttribute& a : xml.attributes()) {
    if (a.name() == QLatin1String("id") && a.namespaceUri().endsWith(QLatin1String("/relationships"))) return a.value();
  }
  return {};
}

// --- Relationships between parts ---

struct Relacion {
  std::string id;
  std::string tipo;
  std::string destino;  // part name, resolved
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" (the package) -> "_rels/.rels".
std::string parte_de_relaciones(const std::string& parte) {
  const std::size_t barra = parte.rfind('/');
  const std::string carpeta = barra == std::string::npos ? "" : parte.substr(0, barra + 1);
  const std::string nombre = barra == std::string::npos ? parte : parte.substr(barra + 1);
  return carpeta + "_rels/" + nombre + ".rels";
}

std::string sin_porcentajes(const std::string& texto) {
  std::string salida;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    unsigned valor = 0;
    if (texto[i] == '%' && i + 2 < texto.size() &&
        std::from_chars(texto.data() + i + 1, texto.data() + i + 3, valor, 16).ptr == texto.data() + i + 3) {
      salida += static_cast<char>(valor);
      i += 2;
    } else {
      salida += texto[i];
    }
  }
  return salida;
}

// A target as a part name: absolute ("/xl/worksheets/sheet1.xml") from the
// package's root, relative from the folder of the part that names it.
std::string resolver_destino(const std::string& origen, const std::string& destino) {
  std::string ruta;
  if (!destino.empty() && destino[0] == '/') {
    ruta = destino;
  } else {
    const std::size_t barra = origen.rfind('/');
    ruta = (barra == std::string::npos ? std::string() : origen.substr(0, barra + 1)) + destino;
  }
  std::vector<std::string> partes;
  std::size_t desde = 0;
  while (desde <= ruta.size()) {
    std::size_t hasta = ruta.find('/', desde);
    if (hasta == std::string::npos) hasta = ruta.size();
    const std::string parte = ruta.substr(desde, hasta - desde);
    if (parte == "..") {
      if (!partes.empty()) partes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    desde = hasta + 1;
  }
  std::string nombre;
  for (const std::string& p : partes) nombre += (nombre.empty() ? "" : "/") + p;
  return sin_porcentajes(nombre);
}

std::vector<Relacion> leer_relaciones(const Paquete& paquete, const std::string& origen, Avance& avance) {
  std::vector<Relacion> relaciones;
  const auto indice = paquete.buscar(parte_de_relaciones(origen));
  if (!indice) return relaciones;
  ParteXml parte(paquete, *indice, avance);
  for (auto token = parte.siguiente(); token != QXmlStreamReader::EndDocument; token = parte.siguiente()) {
    if (token != QXmlStreamReader::StartElement || !es(parte.xml(), QLatin1String("Relationship"))) continue;
    if (atributo(parte.xml(), QLatin1String("TargetMode")) == QLatin1String("External")) continue;
    relaciones.push_back(
        {atributo(parte.xml(), QLatin1String("Id")).toString().toStdString(),
         atributo(parte.xml(), QLatin1String("Type")).toString().toStdString(),
         resolver_destino(origen, atributo(parte.xml(), QLatin1String("Target")).toString().toStdString())});
    if (relaciones.size() > 100000) throw ErrorLecturaLibro(kNoEsLibro);
  }
  return relaciones;
}

bool termina_en(const std::string& texto, std::string_view final) {
  return texto.size() >= final.size() && texto.compare(texto.size() - final.size(), final.size(), final) == 0;
}

const Relacion* por_tipo(const std::vector<Relacion>& relaciones, std::string_view final) {
  for (const Relacion& r : relaciones) {
    if (termina_en(r.tipo, final)) return &r;
  }
  return nullptr;
}

// --- The workbook's parts ---

struct Libro {
  std::string hoja;  // part name of the first sheet
  bool fecha_1904 = false;
};

Libro leer_libro(const Paquete& paquete, const std::string& parte_libro, Avance& avance) {
  const auto indice = paquete.buscar(parte_libro);
  if (!indice) throw ErrorLecturaLibro(kNoEsLibro);
  Libro libro;
  std::string id;
  {
    ParteXml parte(paquete, *indice, avance);
    for (auto token = parte.siguiente(); token != QXmlStreamReader::EndDocument; token = parte.siguiente()) {
      if (token != QXmlStreamReader::StartElement) continue;
      if (es(parte.xml(), QLatin1String("workbookPr"))) {
        const QStringView valor = atributo(parte.xml(), QLatin1String("date1904"));
        libro.fecha_1904 = valor == QLatin1String("1") || valor == QLatin1String("true");
      } else if (es(parte.xml(), QLatin1String("sheet"))) {
        // The first in the workbook's own order is the first tab.
        id = atributo_id_relacion(parte.xml()).toString().toStdString();
        break;
      }
    }
  }
  if (id.empty()) throw ErrorLecturaLibro("el libro no tiene hojas.");
  for (const Relacion& r : leer_relaciones(paquete, parte_libro, avance)) {
    if (r.id == id) libro.hoja = r.destino;
  }
  if (libro.hoja.empty()) throw ErrorLecturaLibro(kNoEsLibro);
  return libro;
}

// Which cell formats (by index) show a number as a date.
std::vector<bool> leer_formatos_fecha(const Paquete& paquete, std::optional<zip_uint64_t> indice, Avance& avance) {
  std::vector<bool> fechas;
  if (!indice) return fechas;
  std::map<std::size_t, std::string> codigos;
  std::vector<std::size_t> formato_de_celda;
  ParteXml parte(paquete, *indice, avance);
  bool en_celdas = false;
  const auto numero = [&](QLatin1StringView nombre) {
    std::size_t valor = 0;
    const std::string texto = atributo(parte.xml(), nombre).toString().toStdString();
    std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return valor;
  };
  for (auto token = parte.siguiente(); token != QXmlStreamReader::EndDocument; token = parte.siguiente()) {
    if (token == QXmlStreamReader::StartElement) {
      if (es(parte.xml(), QLatin1String("numFmt"))) {
        codigos[numero(QLatin1String("numFmtId"))] =
            atributo(parte.xml(), QLatin1String("formatCode")).toString().toStdString();
        if (codigos.size() > 100000) throw ErrorLecturaLibro(kNoEsLibro);
      } else if (es(parte.xml(), QLatin1String("cellXfs"))) {
        en_celdas = true;
      } else if (en_celdas && es(parte.xml(), QLatin1String("xf"))) {
        formato_de_celda.push_back(numero(QLatin1String("numFmtId")));
        if (formato_de_celda.size() > 1000000) throw ErrorLecturaLibro(kNoEsLibro);
      }
    } else if (token == QXmlStreamReader::EndElement && es(parte.xml(), QLatin1String("cellXfs"))) {
      en_celdas = false;
    }
  }
  for (const std::size_t id : formato_de_celda) {
    const auto codigo = codigos.find(id);
    fechas.push_back(es_formato_fecha(id, codigo == codigos.end() ? std::string_view() : codigo->second));
  }
  return fechas;
}

const char* const kDemasiadoTexto =
    "la hoja contiene demasiado texto; copie solo la lista de alumnos a un libro nuevo.";

std::vector<std::string> leer_cadenas(const Paquete& paquete, std::optional<zip_uint64_t> indice, Avance& avance) {
  std::vector<std::string> cadenas;
  if (!indice) return cadenas;
  std::size_t bytes = 0;
  ParteXml parte(paquete, *indice, avance);
  for (auto token = parte.siguiente(); token != QXmlStreamReader::EndDocument; token = parte.siguiente()) {
    if (token != QXmlStreamReader::StartElement || !es(parte.xml(), QLatin1String("si"))) continue;
    cadenas.push_back(to_utf8(parte.texto_del_elemento(ParteXml::Texto::de_cadena)));
    bytes += cadenas.back().size() + sizeof(std::string);
    if (bytes > kMaximoTextoHoja) throw ErrorLecturaLibro(kDemasiadoTexto);
  }
  return cadenas;
}

// "B12" -> row 11, column 1; letters in either case.
bool posicion_de(QStringView ref, std::size_t& fila, std::size_t& columna) {
  qsizetype i = 0;
  columna = 0;
  while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128) {
    columna = columna * 26 + static_cast<std::size_t>(ref[i].toUpper().unicode() - 'A' + 1);
    if (columna > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  bool ok = false;
  const qulonglong numero = ref.sliced(i).toULongLong(&ok);
  if (!ok || numero == 0 || numero > 1048576) return false;
  fila = static_cast<std::size_t>(numero - 1);
  --columna;
  return true;
}

std::optional<std::size_t> numero_de(QStringView texto) {
  bool ok = false;
  const qulonglong valor = texto.toULongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<std::size_t>(valor);
}

// The rows of the sheet as they are read, checked against the limits at
// every value, so a sheet too large is refused as soon as it shows.
class Filas {
 public:
  void poner(std::size_t fila, std::size_t columna, std::string texto) {
    if (columna >= kMaximoColumnasLibro) return;
    if (filas_.empty()) {
      primera_ = ultima_ = fila;
    } else {
      primera_ = std::min(primera_, fila);
      ultima_ = std::max(ultima_, fila);
    }
    if (ultima_ - primera_ + 1 > kMaximoFilasLibro) {
      throw ErrorLecturaLibro("la hoja tiene más de " + std::to_string(kMaximoFilasLibro) +
                              " filas; divida la lista en varios archivos.");
    }
    columnas_ = std::max(columnas_, columna + 1);
    // The rows are held as texts: a sheet whose used range is mostly empty
    // cells far apart must not take gigabytes.
    if ((ultima_ - primera_ + 1) * columnas_ > kMaximoCeldasLibro) {
      throw ErrorLecturaLibro("la hoja abarca demasiadas celdas; copie solo la lista de alumnos a un libro nuevo.");
    }
    bytes_ += texto.size() + sizeof(Celda);
    if (bytes_ > kMaximoTextoHoja) throw ErrorLecturaLibro(kDemasiadoTexto);
    FilaHoja& f = filas_[fila];
    if (f.size() <= columna) f.resize(columna + 1);
    f[columna] = std::move(texto);
  }

  std::vector<FilaHoja> tomar() {
    std::vector<FilaHoja> salida;
    if (filas_.empty()) return salida;
    salida.resize(ultima_ - primera_ + 1);
    for (auto& [numero, fila] : filas_) {
      fila.resize(columnas_);
      salida[numero - primera_] = std::move(fila);
    }
    for (FilaHoja& fila : salida) fila.resize(columnas_);
    return salida;
  }

 private:
  std::map<std::size_t, FilaHoja> filas_;
  std::size_t primera_ = 0;
  std::size_t ultima_ = 0;
  std::size_t columnas_ = 0;
  std::size_t bytes_ = 0;
};

// A cell's value as the spreadsheet program shows it.
std::string texto_de_celda(QStringView tipo, const QString& valor, std::optional<std::size_t> estilo,
                           const std::vector<bool>& formatos_fecha, bool fecha_1904) {
  if (tipo == QLatin1String("b")) {
    return valor.trimmed() == QLatin1String("1") || valor.trimmed() == QLatin1String("true") ? "VERDADERO" : "FALSO";
  }
  if (tipo == QLatin1String("d")) {
    // An ISO 8601 date and time: the date part.
    return to_utf8(valor.trimmed().section(QLatin1Char('T'), 0, 0));
  }
  if (!tipo.isEmpty() && tipo != QLatin1String("n")) return to_utf8(valor);  // "str", "e"
  const std::string texto = to_utf8(valor.trimmed());
  double numero = 0;
  const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
  if (r.ec != std::errc() || r.ptr != texto.data() + texto.size() || !std::isfinite(numero)) return texto;
  const bool fecha = estilo && *estilo < formatos_fecha.size() && formatos_fecha[*estilo];
  // Day numbers a calendar holds: up to 9999-12-31.
  if (fecha && numero >= 0 && numero < 2958466) return texto_fecha_serial(numero + (fecha_1904 ? 1462 : 0));
  return texto_numero_celda(numero);
}

void leer_hoja(const Paquete& paquete, zip_uint64_t indice, const std::vector<std::string>& cadenas,
               const std::vector<bool>& formatos_fecha, bool fecha_1904, Avance& avance, Filas& filas) {
  ParteXml parte(paquete, indice, avance);
  QXmlStreamReader& xml = parte.xml();
  std::size_t fila = 0;
  std::size_t siguiente_columna = 0;
  bool hubo_fila = false;
  for (auto token = parte.siguiente(); token != QXmlStreamReader::EndDocument; token = parte.siguiente()) {
    if (token != QXmlStreamReader::StartElement) continue;
    if (es(xml, QLatin1String("row"))) {
      // Rows and cells may leave out their position: the next one then.
      if (const auto r = numero_de(atributo(xml, QLatin1String("r"))); r && *r >= 1 && *r <= 1048576) {
        fila = *r - 1;
      } else if (hubo_fila) {
        ++fila;
      }
      hubo_fila = true;
      siguiente_columna = 0;
      continue;
    }
    if (!es(xml, QLatin1String("c"))) continue;
    std::size_t f = fila;
    std::size_t c = siguiente_columna;
    const QStringView ref = atributo(xml, QLatin1String("r"));
    if (!ref.isEmpty() && !posicion_de(ref, f, c)) throw ErrorLecturaLibro(kNoEsLibro);
    siguiente_columna = c + 1;
    const QString tipo = atributo(xml, QLatin1String("t")).toString();
    const std::optional<std::size_t> estilo = numero_de(atributo(xml, QLatin1String("s")));
    std::optional<QString> valor;
    int profundidad = 1;
    while (profundidad > 0) {
      const auto t = parte.siguiente();
      if (t == QXmlStreamReader::EndElement) {
        --profundidad;
      } else if (t == QXmlStreamReader::EndDocument) {
        throw ErrorLecturaLibro(kNoEsLibro);
      } else if (t == QXmlStreamReader::StartElement) {
        if (profundidad == 1 && es(xml, QLatin1String("v"))) {
          valor = parte.texto_del_elemento(ParteXml::Texto::todo);
        } else if (profundidad == 1 && es(xml, QLatin1String("is"))) {
          valor = parte.texto_del_elemento(ParteXml::Texto::de_cadena);
        } else {
          ++profundidad;  // a formula, an extension: not the value
        }
      }
    }
    if (!valor) continue;  // a formatted cell without a value, or a formula never calculated
    std::string texto;
    if (tipo == QLatin1String("s")) {
      const auto i = numero_de(valor->trimmed());
      if (!i || *i >= cadenas.size()) throw ErrorLecturaLibro(kNoEsLibro);
      texto = cadenas[*i];
    } else if (tipo == QLatin1String("inlineStr")) {
      texto = to_utf8(*valor);
    } else {
      texto = texto_de_celda(tipo, *valor, estilo, formatos_fecha, fecha_1904);
    }
    if (texto.empty()) continue;  // an empty text shows as an empty cell
    filas.poner(f, c, std::move(texto));
  }
}

}  // namespace

std::size_t caracteres_celda(const std::string& texto) { return static_cast<std::size_t>(to_qstring(texto).size()); }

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

std::vector<FilaHoja> leer_primera_hoja_de_bytes(std::string_view bytes, const ProgresoLectura& progreso) {
  revisar_zip(bytes);
  Avance avance(progreso);
  avance.avisar();
  Paquete paquete(bytes);
  // The package says where its workbook is; most name it xl/workbook.xml.
  std::string parte_libro = "xl/workbook.xml";
  const std::vector<Relacion> del_paquete = leer_relaciones(paquete, "", avance);
  if (const Relacion* r = por_tipo(del_paquete, "/officeDocument")) parte_libro = r->destino;
  const Libro libro = leer_libro(paquete, parte_libro, avance);
  const std::vector<Relacion> relaciones = leer_relaciones(paquete, parte_libro, avance);
  const Relacion* cadenas_rel = por_tipo(relaciones, "/sharedStrings");
  const Relacion* estilos_rel = por_tipo(relaciones, "/styles");
  const auto indice_cadenas = cadenas_rel ? paquete.buscar(cadenas_rel->destino) : std::nullopt;
  const auto indice_estilos = estilos_rel ? paquete.buscar(estilos_rel->destino) : std::nullopt;
  const auto indice_hoja = paquete.buscar(libro.hoja);
  if (!indice_hoja) throw ErrorLecturaLibro(kNoEsLibro);
  avance.fijar_total(paquete.tamano(indice_cadenas) + paquete.tamano(indice_estilos) + paquete.tamano(indice_hoja));

  const std::vector<bool> formatos_fecha = leer_formatos_fecha(paquete, indice_estilos, avance);
  const std::vector<std::string> cadenas = leer_cadenas(paquete, indice_cadenas, avance);
  Filas filas;
  leer_hoja(paquete, *indice_hoja, cadenas, formatos_fecha, libro.fecha_1904, avance, filas);
  return filas.tomar();
}

std::vector<FilaHoja> leer_primera_hoja(const fs::path& archivo, const ProgresoLectura& progreso) {
  return leer_primera_hoja_de_bytes(leer_bytes(archivo), progreso);
}

}  // namespace tivoran
