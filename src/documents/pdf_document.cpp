#include "documents/pdf_document.h"

#include "core/atomic_file.h"
#include "core/text.h"
#include "documents/libharu_internals.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace tivoran {

namespace {

constexpr double kPuntosPorMm = 72.0 / 25.4;
constexpr double kGrosorLinea = 0.2;
constexpr std::size_t kLargoMaximoTexto = HPDF_LIMIT_MAX_STRING_LEN;
// Pages per list of the page tree (see the constructor).
constexpr HPDF_UINT kPaginasPorLista = 1000;

// libharu records the error in the document; we read it after each call
// (throwing from inside its C code would not unwind safely).
void anotar_error(HPDF_STATUS, HPDF_STATUS, void*) {}

struct Color {
  double r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// A number as the page's operators take it: three decimals at most (a
// thousandth of a point), no trailing zeros.
void numero(std::string& out, double v) {
  char buffer[32];
  auto [fin, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  char* p = fin;
  while (p > buffer && p[-1] == '0') --p;
  if (p > buffer && p[-1] == '.') --p;
  if (p == buffer + 2 && buffer[0] == '-' && buffer[1] == '0') {
    out += '0';  // "-0"
    return;
  }
  out.append(buffer, p);
}

// Text bytes as a PDF literal string; what is not plain printable ASCII,
// and the string's own delimiters, go as octal escapes.
void literal(std::string& out, std::string_view bytes) {
  out += '(';
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  out += ')';
}

// The saved document goes straight to the file being written, in blocks:
// the library writes a token at a time. A refused write is also kept here:
// the library does not pass on every status.
struct Salida {
  QIODevice* dispositivo;
  bool fallo = false;
  std::string bloque;

  void vaciar() {
    if (!fallo && !bloque.empty()) {
      fallo = salida_corta(dispositivo->write(bloque.data(), static_cast<qint64>(bloque.size())));
    }
    bloque.clear();
  }
  bool salida_corta(qint64 escrito) const { return escrito != static_cast<qint64>(bloque.size()); }
};
constexpr std::size_t kBloqueSalida = 1 << 16;

HPDF_STATUS escribir_en_dispositivo(HPDF_Stream stream, const HPDF_BYTE* datos, HPDF_UINT largo) {
  auto* salida = static_cast<Salida*>(libharu::dato_de_escritor(stream));
  if (salida->fallo) return HPDF_FILE_IO_ERROR;
  salida->bloque.append(reinterpret_cast<const char*>(datos), largo);
  if (salida->bloque.size() >= kBloqueSalida) salida->vaciar();
  return salida->fallo ? HPDF_FILE_IO_ERROR : HPDF_OK;
}

// The fonts' bytes of a text; what they cannot show is the document's fault.
std::string winansi(std::string_view utf8) {
  try {
    return texto_winansi(utf8);
  } catch (const ErrorWinAnsi& e) {
    throw ErrorDocumento(e.what());
  }
}

}  // namespace

struct PdfDocument::Impl {
  struct Fuente {
    HPDF_Font handle = nullptr;
    std::array<int, 256> anchos{};  // per WinAnsi byte, in 1/1000 of the size
  };

  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  int paginas = 0;
  std::map<std::string, Fuente> fuentes;  // by base font name

  // What the document asks for.
  Fuente* fuente = nullptr;
  double tamano = 10;
  Color relleno;

  // The current page's operators, built here and handed to the library's
  // page stream in one piece (before anything the library draws itself,
  // and when the page is finished).
  std::string ops;

  // What the current page has been told, to skip repeated operators.
  HPDF_Font fuente_pagina = nullptr;
  double tamano_pagina = 0;
  std::optional<Color> color_pagina;

  void verificar() {
    if (HPDF_GetError(doc) == HPDF_OK) return;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Error interno al construir el PDF (libharu 0x%04X, detalle %u).",
                  static_cast<unsigned>(HPDF_GetError(doc)), static_cast<unsigned>(HPDF_GetErrorDetail(doc)));
    HPDF_ResetError(doc);
    throw std::runtime_error(buffer);
  }

  Fuente& cargar(const std::string& nombre) {
    auto [it, nueva] = fuentes.try_emplace(nombre);
    if (nueva) {
      it->second.handle = HPDF_GetFont(doc, nombre.c_str(), "WinAnsiEncoding");
      verificar();
      for (int b = 0x20; b < 0x100; ++b) {
        if (const char32_t cp = unicode_de_winansi(static_cast<unsigned char>(b)); cp != 0 && b != 0x7F) {
          it->second.anchos[b] = HPDF_Font_GetUnicodeWidth(it->second.handle, static_cast<HPDF_UNICODE>(cp));
        }
      }
      verificar();
    }
    return it->second;
  }

  void color_relleno(const Color& c) {
    if (color_pagina == c) return;
    numero(ops, c.r);
    ops += ' ';
    numero(ops, c.g);
    ops += ' ';
    numero(ops, c.b);
    ops += " rg\n";
    color_pagina = c;
  }

  void entregar() {
    if (ops.empty() || !page) return;
    libharu::anadir_a_pagina(page, ops);
    ops.clear();
    verificar();
  }

  void terminar_pagina() {
    if (!page) return;
    entregar();
    libharu::comprimir_pagina_ya(page);
  }

  // x y w h re, in millimetres from the top-left corner of the page.
  void rectangulo(double x, double y, double w, double h) {
    numero(ops, px(x));
    ops += ' ';
    numero(ops, py(y + h));
    ops += ' ';
    numero(ops, px(w));
    ops += ' ';
    numero(ops, px(h));
    ops += " re\n";
  }

  // Width in millimetres of WinAnsi bytes in the current font.
  double ancho(std::string_view bytes) const {
    long unidades = 0;
    for (char c : bytes) unidades += fuente->anchos[static_cast<unsigned char>(c)];
    return unidades * tamano / 1000.0 / kPuntosPorMm;
  }

  static double px(double mm) { return mm * kPuntosPorMm; }
  static double py(double mm) { return (kAltoPagina - mm) * kPuntosPorMm; }
};

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(anotar_error, nullptr);
  if (!impl_->doc) throw std::runtime_error("No se pudo crear el documento PDF (memoria insuficiente).");
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
  // A page list holds at most 32,767 entries in the library: the pages go
  // into a tree of lists of this many, so a batch of any size is written.
  HPDF_SetPagesConfiguration(impl_->doc, kPaginasPorLista);
  impl_->verificar();
  set_font("Arial", "", 10);
}

PdfDocument::~PdfDocument() {
  if (impl_->doc) HPDF_Free(impl_->doc);
}

void PdfDocument::add_page() {
  Impl& d = *impl_;
  d.terminar_pagina();
  d.page = HPDF_AddPage(d.doc);
  d.verificar();
  HPDF_Page_SetWidth(d.page, static_cast<HPDF_REAL>(Impl::px(kAnchoPagina)));
  HPDF_Page_SetHeight(d.page, static_cast<HPDF_REAL>(Impl::px(kAltoPagina)));
  d.verificar();
  numero(d.ops, Impl::px(kGrosorLinea));
  d.ops += " w\n0 0 0 RG\n";
  d.fuente_pagina = nullptr;
  d.color_pagina.reset();
  ++d.paginas;
  x_ = kMargen;
  y_ = kMargen;
}

void PdfDocument::asegurar_pagina() {
  if (impl_->page) return;
  // Drawing before the first page keeps the position set for it.
  const double x = x_, y = y_;
  add_page();
  x_ = x;
  y_ = y;
}

int PdfDocument::page_count() const { return impl_->paginas; }

void PdfDocument::set_font(std::string_view family, std::string_view style, double size_pt) {
  std::string familia;
  for (char c : family) familia.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (familia != "arial" && familia != "helvetica") {
    throw ErrorDocumento("Fuente no disponible para el PDF: " + std::string(family) + ".");
  }
  const bool negrita = style.find('B') != std::string_view::npos;
  const bool cursiva = style.find('I') != std::string_view::npos;
  if (style.find_first_not_of("BI") != std::string_view::npos) {
    throw ErrorDocumento("Estilo de fuente no disponible para el PDF: " + std::string(style) + ".");
  }
  const char* nombre = negrita && cursiva ? "Helvetica-BoldOblique"
                       : negrita          ? "Helvetica-Bold"
                       : cursiva          ? "Helvetica-Oblique"
                                          : "Helvetica";
  impl_->fuente = &impl_->cargar(nombre);
  impl_->tamano = size_pt;
}

void PdfDocument::set_fill_color(int r, int g, int b) { impl_->relleno = {r / 255.0, g / 255.0, b / 255.0}; }

void PdfDocument::set_y(double y) {
  x_ = kMargen;
  y_ = y;
}

void PdfDocument::set_xy(double x, double y) {
  set_y(y);
  x_ = x;
}

double PdfDocument::string_width(std::string_view text) const { return impl_->ancho(winansi(text)); }

void PdfDocument::ln(double h) {
  x_ = kMargen;
  y_ += h;
}

void PdfDocument::cell(double w, double h, std::string_view text, bool border, Despues ln, Alineacion align,
                       bool fill) {
  celda(w, h, winansi(text), border, ln, align, fill);
}

void PdfDocument::celda(double w, double h, const std::string& bytes, bool border, Despues ln, Alineacion align,
                        bool fill) {
  Impl& d = *impl_;
  // The PDF library refuses longer strings with an internal error code;
  // say what is wrong instead.
  for (std::size_t inicio = 0, fin = 0; inicio <= bytes.size(); inicio = fin + 1) {
    fin = std::min(bytes.find('\n', inicio), bytes.size());
    if (fin - inicio > kLargoMaximoTexto) {
      throw ErrorDocumento("Un texto del documento es demasiado largo para el PDF (" + std::to_string(fin - inicio) +
                           " caracteres en una línea; el máximo es " + std::to_string(kLargoMaximoTexto) + ").");
    }
  }
  asegurar_pagina();
  if (y_ + h > kLimiteSalto) {
    const double x = x_;
    add_page();
    x_ = x;
  }
  if (w == 0) w = kAnchoPagina - kMargen - x_;

  if (fill || border) {
    if (fill) d.color_relleno(d.relleno);
    d.rectangulo(x_, y_, w, h);
    d.ops += fill && border ? "B\n" : fill ? "f\n" : "S\n";
  }

  if (!bytes.empty()) {
    if (d.fuente_pagina != d.fuente->handle || d.tamano_pagina != d.tamano) {
      const char* nombre = HPDF_Page_GetLocalFontName(d.page, d.fuente->handle);
      d.verificar();
      if (!nombre) throw std::runtime_error("Error interno al construir el PDF (fuente sin nombre en la página).");
      d.ops += '/';
      d.ops += nombre;
      d.ops += ' ';
      numero(d.ops, d.tamano);
      d.ops += " Tf\n";
      d.fuente_pagina = d.fuente->handle;
      d.tamano_pagina = d.tamano;
    }
    d.color_relleno(Color{});  // text is black
    std::vector<std::string_view> lineas;
    for (std::size_t inicio = 0;;) {
      const std::size_t fin = bytes.find('\n', inicio);
      lineas.push_back(std::string_view(bytes).substr(inicio, fin == std::string::npos ? fin : fin - inicio));
      if (fin == std::string::npos) break;
      inicio = fin + 1;
    }
    // Several lines share the cell's height evenly, each centred in its band.
    const double banda = h / static_cast<double>(lineas.size());
    const double tamano_mm = d.tamano / kPuntosPorMm;
    for (std::size_t i = 0; i < lineas.size(); ++i) {
      if (lineas[i].empty()) continue;
      double dx = kRelleno;
      if (align == Alineacion::Centro) dx = (w - d.ancho(lineas[i])) / 2;
      if (align == Alineacion::Derecha) dx = w - kRelleno - d.ancho(lineas[i]);
      const double base = y_ + banda * (static_cast<double>(i) + 0.5) + 0.3 * tamano_mm;
      d.ops += "BT ";
      numero(d.ops, Impl::px(x_ + dx));
      d.ops += ' ';
      numero(d.ops, Impl::py(base));
      d.ops += " Td ";
      literal(d.ops, lineas[i]);
      d.ops += " Tj ET\n";
    }
  }
  d.verificar();

  switch (ln) {
    case Despues::Derecha: x_ += w; break;
    case Despues::SiguienteLinea:
      x_ = kMargen;
      y_ += h;
      break;
    case Despues::Debajo: y_ += h; break;
  }
}

void PdfDocument::multi_cell(double w, double h, std::string_view text, Alineacion align, bool fill) {
  if (w == 0) w = kAnchoPagina - kMargen - x_;
  for (const std::string& linea : partir(winansi(text), w - 2 * kRelleno)) {
    celda(w, h, linea, false, Despues::Debajo, align, fill);
  }
  x_ = kMargen;
}

std::vector<std::string> PdfDocument::partir(const std::string& bytes, double disponible) const {
  const Impl& d = *impl_;
  std::string s = bytes;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> lineas;
  std::size_t i = 0, inicio = 0;
  std::optional<std::size_t> espacio;
  double ancho = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      lineas.push_back(s.substr(inicio, i - inicio));
      inicio = ++i;
      espacio.reset();
      ancho = 0;
      continue;
    }
    if (c == ' ') espacio = i;
    ancho += d.ancho(std::string_view(&s[i], 1));
    if (ancho > disponible) {
      if (!espacio) {
        if (i == inicio) ++i;  // at least one character per line
        lineas.push_back(s.substr(inicio, i - inicio));
      } else {
        lineas.push_back(s.substr(inicio, *espacio - inicio));
        i = *espacio + 1;
      }
      inicio = i;
      espacio.reset();
      ancho = 0;
    } else {
      ++i;
    }
  }
  lineas.push_back(s.substr(inicio));
  return lineas;
}

std::string PdfDocument::recortar(const std::string& bytes, double disponible) const {
  const Impl& d = *impl_;
  if (d.ancho(bytes) <= disponible) return bytes;
  const std::string puntos = "\x85";  // "…" in WinAnsi
  const double resto = disponible - d.ancho(puntos);
  std::size_t n = 0;
  for (double ancho = 0; n < bytes.size(); ++n) {
    ancho += d.ancho(std::string_view(&bytes[n], 1));
    if (ancho > resto) break;
  }
  std::string corto = bytes.substr(0, n);
  while (!corto.empty() && corto.back() == ' ') corto.pop_back();
  return corto + puntos;
}

std::vector<std::string> PdfDocument::split_lines(std::string_view text, double w) const {
  std::vector<std::string> lineas;
  for (const std::string& l : partir(winansi(text), w - 2 * kRelleno)) lineas.push_back(texto_desde_winansi(l));
  return lineas;
}

std::vector<std::string> PdfDocument::split_lines(std::string_view text, double w, std::size_t max_lines) const {
  const double disponible = w - 2 * kRelleno;
  const std::string bytes = winansi(text);
  std::vector<std::string> lineas = partir(bytes, disponible);
  if (max_lines > 0 && lineas.size() > max_lines) {
    // The last line takes the rest of the text, cut where it stops fitting.
    std::size_t inicio = 0;
    for (std::size_t i = 0; i + 1 < max_lines; ++i) {
      inicio = bytes.find(lineas[i], inicio) + lineas[i].size();
    }
    std::string resto = bytes.substr(inicio);
    while (!resto.empty() && (resto.front() == ' ' || resto.front() == '\n')) resto.erase(0, 1);
    for (char& c : resto) {
      if (c == '\n') c = ' ';
    }
    lineas.resize(max_lines);
    lineas.back() = recortar(resto, disponible);
  }
  for (std::string& l : lineas) l = texto_desde_winansi(l);
  return lineas;
}

double PdfDocument::fitting_size(std::string_view text, double w, double base, double floor) const {
  const double ancho = impl_->ancho(winansi(text));
  const double disponible = w - 2 * kRelleno;
  if (ancho <= 0) return base;
  // Widths grow in proportion to the size.
  for (double tamano = base; tamano > floor; tamano -= 0.5) {
    if (ancho * tamano / impl_->tamano <= disponible) return tamano;
  }
  return floor;
}

std::string PdfDocument::shorten(std::string_view text, double w) const {
  return texto_desde_winansi(recortar(winansi(text), w - 2 * kRelleno));
}

double PdfDocument::font_size() const { return impl_->tamano; }

void PdfDocument::line(double x1, double y1, double x2, double y2) {
  Impl& d = *impl_;
  asegurar_pagina();
  numero(d.ops, Impl::px(x1));
  d.ops += ' ';
  numero(d.ops, Impl::py(y1));
  d.ops += " m ";
  numero(d.ops, Impl::px(x2));
  d.ops += ' ';
  numero(d.ops, Impl::py(y2));
  d.ops += " l S\n";
}

void PdfDocument::rect(double x, double y, double w, double h, bool fill) {
  Impl& d = *impl_;
  asegurar_pagina();
  if (fill) d.color_relleno(d.relleno);
  d.rectangulo(x, y, w, h);
  d.ops += fill ? "B\n" : "S\n";
}

namespace {

// The picture's pixels without alpha: transparent parts show the white page.
QImage sin_transparencia(const QImage& picture) {
  if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_RGB888);
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  QImage rgb(argb.size(), QImage::Format_RGB888);
  for (int fila = 0; fila < argb.height(); ++fila) {
    const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(fila));
    uchar* dst = rgb.scanLine(fila);
    for (int col = 0; col < argb.width(); ++col) {
      const int a = qAlpha(src[col]);
      dst[3 * col] = static_cast<uchar>((qRed(src[col]) * a + 255 * (255 - a)) / 255);
      dst[3 * col + 1] = static_cast<uchar>((qGreen(src[col]) * a + 255 * (255 - a)) / 255);
      dst[3 * col + 2] = static_cast<uchar>((qBlue(src[col]) * a + 255 * (255 - a)) / 255);
    }
  }
  return rgb;
}

}  // namespace

QByteArray jpeg_para_documento(const QImage& picture) {
  if (picture.isNull()) throw ErrorDocumento("La imagen está vacía.");
  // Opaque pixels go to the encoder as they are, without a copy to 24 bits.
  const QImage rgb = picture.hasAlphaChannel()                  ? sin_transparencia(picture)
                     : picture.format() == QImage::Format_RGB32 ? picture
                                                                : picture.convertToFormat(QImage::Format_RGB32);
  const QImage pixels = rgb.allGray() ? rgb.convertToFormat(QImage::Format_Grayscale8) : rgb;
  // A photograph goes in as JPEG: deflate barely shrinks it and raw pixels
  // make a group's credentials hundreds of megabytes.
  QByteArray jpeg;
  QBuffer salida(&jpeg);
  salida.open(QIODevice::WriteOnly);
  QImageWriter escritor(&salida, "jpeg");
  escritor.setQuality(90);
  if (!escritor.write(pixels)) throw ErrorDocumento("No se pudo comprimir la foto para el PDF.");
  return jpeg;
}

void PdfDocument::image_jpeg(const QByteArray& jpeg, double x, double y, double w, double h) {
  Impl& d = *impl_;
  asegurar_pagina();
  HPDF_Image imagen = HPDF_LoadJpegImageFromMem(d.doc, reinterpret_cast<const HPDF_BYTE*>(jpeg.constData()),
                                                static_cast<HPDF_UINT>(jpeg.size()));
  d.verificar();
  d.entregar();
  HPDF_Page_DrawImage(d.page, imagen, static_cast<HPDF_REAL>(Impl::px(x)), static_cast<HPDF_REAL>(Impl::py(y + h)),
                      static_cast<HPDF_REAL>(Impl::px(w)), static_cast<HPDF_REAL>(Impl::px(h)));
  d.verificar();
}

void PdfDocument::image(const QImage& picture, double x, double y, double w, double h, bool comprimir) {
  Impl& d = *impl_;
  if (picture.isNull()) throw ErrorDocumento("La imagen está vacía.");
  if (!comprimir) {
    image_jpeg(jpeg_para_documento(picture), x, y, w, h);
    return;
  }
  asegurar_pagina();
  const QImage rgb = sin_transparencia(picture);
  const bool gris = rgb.allGray();
  const QImage pixels = gris ? rgb.convertToFormat(QImage::Format_Grayscale8) : rgb;
  // Black and white only (a QR code): one bit a pixel, rows padded to a
  // byte, which the library cannot lay out itself. The same picture in an
  // eighth of the bytes to deflate.
  const int ancho = pixels.width(), alto = pixels.height();
  bool bilevel = gris;
  for (int fila = 0; bilevel && fila < alto; ++fila) {
    const uchar* p = pixels.constScanLine(fila);
    bilevel = std::all_of(p, p + ancho, [](uchar v) { return v == 0 || v == 255; });
  }
  HPDF_Image imagen = nullptr;
  if (bilevel) {
    const std::size_t bytes_fila = (static_cast<std::size_t>(ancho) + 7) / 8;
    std::vector<HPDF_BYTE> bits(bytes_fila * static_cast<std::size_t>(alto), 0);
    for (int fila = 0; fila < alto; ++fila) {
      const uchar* p = pixels.constScanLine(fila);
      HPDF_BYTE* dst = bits.data() + static_cast<std::size_t>(fila) * bytes_fila;
      for (int col = 0; col < ancho; ++col) {
        if (p[col]) dst[col / 8] |= static_cast<HPDF_BYTE>(0x80 >> (col % 8));
      }
    }
    imagen = HPDF_LoadRawImageFromMem(d.doc, bits.data(), static_cast<HPDF_UINT>(pixels.width()),
                                      static_cast<HPDF_UINT>(pixels.height()), HPDF_CS_DEVICE_GRAY, 1);
    d.verificar();
  } else {
    const int bytes_fila = pixels.width() * (gris ? 1 : 3);
    std::vector<HPDF_BYTE> buffer(static_cast<std::size_t>(bytes_fila) * static_cast<std::size_t>(pixels.height()));
    for (int fila = 0; fila < pixels.height(); ++fila) {
      std::copy_n(pixels.constScanLine(fila), bytes_fila, buffer.data() + static_cast<std::size_t>(fila) * bytes_fila);
    }
    imagen = HPDF_LoadRawImageFromMem(d.doc, buffer.data(), static_cast<HPDF_UINT>(pixels.width()),
                                      static_cast<HPDF_UINT>(pixels.height()),
                                      gris ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB, 8);
  }
  d.verificar();
  // A drawing in its final size: its pixels are deflated now, not held
  // raw until the document is saved.
  libharu::comprimir_ya(imagen);
  d.entregar();
  HPDF_Page_DrawImage(d.page, imagen, static_cast<HPDF_REAL>(Impl::px(x)), static_cast<HPDF_REAL>(Impl::py(y + h)),
                      static_cast<HPDF_REAL>(Impl::px(w)), static_cast<HPDF_REAL>(Impl::px(h)));
  d.verificar();
}

bool PdfDocument::escribir_en(QIODevice& destino) {
  Impl& d = *impl_;
  asegurar_pagina();
  d.terminar_pagina();
  // The library saves into its own memory stream; a writer stream in its
  // place sends the document to the device as it is written, so the whole
  // file is never held in memory as well.
  Salida salida{&destino, false, {}};
  salida.bloque.reserve(kBloqueSalida);
  const HPDF_STATUS estado = libharu::guardar_con_escritor(d.doc, escribir_en_dispositivo, &salida);
  if (estado == HPDF_OK) salida.vaciar();
  if (salida.fallo) {
    HPDF_ResetError(d.doc);
    return false;
  }
  if (estado != HPDF_OK || HPDF_GetError(d.doc) != HPDF_OK) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Error interno al guardar el PDF (libharu 0x%04X).",
                  static_cast<unsigned>(estado != HPDF_OK ? estado : HPDF_GetError(d.doc)));
    HPDF_ResetError(d.doc);
    throw std::runtime_error(buffer);
  }
  return true;
}

void PdfDocument::guardar(QIODevice& destino) {
  if (!escribir_en(destino)) {
    throw std::runtime_error("No se pudo escribir el PDF completo: " + destino.errorString().toStdString());
  }
}

std::string PdfDocument::output() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  guardar(buffer);
  return bytes.toStdString();
}

void PdfDocument::guardar(const std::filesystem::path& ruta) {
  // A write the file refused is reported by the writer itself, with its cause.
  escribir_archivo_atomico(ruta, [this](QIODevice& destino) { escribir_en(destino); });
}

}  // namespace tivoran
