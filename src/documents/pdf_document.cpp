#include "documents/pdf_document.h"

#include "core/text.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace tivoran {

namespace {

constexpr double kPuntosPorMm = 72.0 / 25.4;
constexpr double kGrosorLinea = 0.2;
constexpr std::size_t kLargoMaximoTexto = HPDF_LIMIT_MAX_STRING_LEN;

// libharu records the error in the document; we read it after each call
// (throwing from inside its C code would not unwind safely).
void anotar_error(HPDF_STATUS, HPDF_STATUS, void*) {}

struct Color {
  double r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// The fonts' bytes of a text; what they cannot show is the document's fault.
std::string winansi(std::string_view utf8) {
  try {
    return texto_winansi(utf8);
  } catch (const ErrorWinAnsi& e) {
    throw ErrorDocumento(e.what());
  }
}

}  // namespace


struct DocumentoPdf::Impl {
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
    HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(c.r), static_cast<HPDF_REAL>(c.g), static_cast<HPDF_REAL>(c.b));
    color_pagina = c;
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

DocumentoPdf::DocumentoPdf() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(anotar_error, nullptr);
  if (!impl_->doc) throw std::runtime_error("No se pudo crear el documento PDF (memoria insuficiente).");
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
  impl_->verificar();
  set_font("Arial", "", 10);
}

DocumentoPdf::~DocumentoPdf() {
  if (impl_->doc) HPDF_Free(impl_->doc);
}

void DocumentoPdf::add_page() {
  Impl& d = *impl_;
  d.page = HPDF_AddPage(d.doc);
  d.verificar();
  HPDF_Page_SetWidth(d.page, static_cast<HPDF_REAL>(Impl::px(kAnchoPagina)));
  HPDF_Page_SetHeight(d.page, static_cast<HPDF_REAL>(Impl::px(kAltoPagina)));
  HPDF_Page_SetLineWidth(d.page, static_cast<HPDF_REAL>(Impl::px(kGrosorLinea)));
  HPDF_Page_SetRGBStroke(d.page, 0, 0, 0);
  d.verificar();
  d.fuente_pagina = nullptr;
  d.color_pagina.reset();
  ++d.paginas;
  x_ = kMargen;
  y_ = kMargen;
}

void DocumentoPdf::asegurar_pagina() {
  if (impl_->page) return;
  // Drawing before the first page keeps the position set for it.
  const double x = x_, y = y_;
  add_page();
  x_ = x;
  y_ = y;
}

int DocumentoPdf::page_count() const { return impl_->paginas; }

void DocumentoPdf::set_font(std::string_view family, std::string_view style, double size_pt) {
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

void DocumentoPdf::set_fill_color(int r, int g, int b) { impl_->relleno = {r / 255.0, g / 255.0, b / 255.0}; }

void DocumentoPdf::set_y(double y) {
  x_ = kMargen;
  y_ = y;
}

void DocumentoPdf::set_xy(double x, double y) {
  set_y(y);
  x_ = x;
}

double DocumentoPdf::string_width(std::string_view text) const { return impl_->ancho(winansi(text)); }

void DocumentoPdf::ln(double h) {
  x_ = kMargen;
  y_ += h;
}

void DocumentoPdf::cell(double w, double h, std::string_view text, bool border, Despues ln, Alineacion align,
                        bool fill) {
  celda(w, h, winansi(text), border, ln, align, fill);
}

void DocumentoPdf::celda(double w, double h, const std::string& bytes, bool border, Despues ln, Alineacion align,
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
    HPDF_Page_Rectangle(d.page, static_cast<HPDF_REAL>(Impl::px(x_)), static_cast<HPDF_REAL>(Impl::py(y_ + h)),
                        static_cast<HPDF_REAL>(Impl::px(w)), static_cast<HPDF_REAL>(Impl::px(h)));
    if (fill && border) {
      HPDF_Page_FillStroke(d.page);
    } else if (fill) {
      HPDF_Page_Fill(d.page);
    } else {
      HPDF_Page_Stroke(d.page);
    }
  }

  if (!bytes.empty()) {
    if (d.fuente_pagina != d.fuente->handle || d.tamano_pagina != d.tamano) {
      HPDF_Page_SetFontAndSize(d.page, d.fuente->handle, static_cast<HPDF_REAL>(d.tamano));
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
    HPDF_Page_BeginText(d.page);
    for (std::size_t i = 0; i < lineas.size(); ++i) {
      if (lineas[i].empty()) continue;
      double dx = kRelleno;
      if (align == Alineacion::Centro) dx = (w - d.ancho(lineas[i])) / 2;
      if (align == Alineacion::Derecha) dx = w - kRelleno - d.ancho(lineas[i]);
      const double base = y_ + banda * (static_cast<double>(i) + 0.5) + 0.3 * tamano_mm;
      const std::string linea(lineas[i]);
      HPDF_Page_TextOut(d.page, static_cast<HPDF_REAL>(Impl::px(x_ + dx)), static_cast<HPDF_REAL>(Impl::py(base)),
                        linea.c_str());
    }
    HPDF_Page_EndText(d.page);
  }
  d.verificar();

  switch (ln) {
    case Despues::Derecha:
      x_ += w;
      break;
    case Despues::SiguienteLinea:
      x_ = kMargen;
      y_ += h;
      break;
    case Despues::Debajo:
      y_ += h;
      break;
  }
}

void DocumentoPdf::multi_cell(double w, double h, std::string_view text, Alineacion align, bool fill) {
  if (w == 0) w = kAnchoPagina - kMargen - x_;
  for (const std::string& linea : partir(winansi(text), w - 2 * kRelleno)) {
    celda(w, h, linea, false, Despues::Debajo, align, fill);
  }
  x_ = kMargen;
}

std::vector<std::string> DocumentoPdf::partir(const std::string& bytes, double disponible) const {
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

std::string DocumentoPdf::recortar(const std::string& bytes, double disponible) const {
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

std::vector<std::string> DocumentoPdf::split_lines(std::string_view text, double w) const {
  std::vector<std::string> lineas;
  for (const std::string& l : partir(winansi(text), w - 2 * kRelleno)) lineas.push_back(texto_desde_winansi(l));
  return lineas;
}

std::vector<std::string> DocumentoPdf::split_lines(std::string_view text, double w, std::size_t max_lines) const {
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

double DocumentoPdf::fitting_size(std::string_view text, double w, double base, double floor) const {
  const double ancho = impl_->ancho(winansi(text));
  const double disponible = w - 2 * kRelleno;
  if (ancho <= 0) return base;
  // Widths grow in proportion to the size.
  for (double tamano = base; tamano > floor; tamano -= 0.5) {
    if (ancho * tamano / impl_->tamano <= disponible) return tamano;
  }
  return floor;
}

std::string DocumentoPdf::shorten(std::string_view text, double w) const {
  return texto_desde_winansi(recortar(winansi(text), w - 2 * kRelleno));
}

double DocumentoPdf::font_size() const { return impl_->tamano; }

void DocumentoPdf::line(double x1, double y1, double x2, double y2) {
  Impl& d = *impl_;
  asegurar_pagina();
  HPDF_Page_MoveTo(d.page, static_cast<HPDF_REAL>(Impl::px(x1)), static_cast<HPDF_REAL>(Impl::py(y1)));
  HPDF_Page_LineTo(d.page, static_cast<HPDF_REAL>(Impl::px(x2)), static_cast<HPDF_REAL>(Impl::py(y2)));
  HPDF_Page_Stroke(d.page);
  d.verificar();
}

void DocumentoPdf::rect(double x, double y, double w, double h, bool fill) {
  Impl& d = *impl_;
  asegurar_pagina();
  if (fill) d.color_relleno(d.relleno);
  HPDF_Page_Rectangle(d.page, static_cast<HPDF_REAL>(Impl::px(x)), static_cast<HPDF_REAL>(Impl::py(y + h)),
                      static_cast<HPDF_REAL>(Impl::px(w)), static_cast<HPDF_REAL>(Impl::px(h)));
  if (fill) {
    HPDF_Page_FillStroke(d.page);
  } else {
    HPDF_Page_Stroke(d.page);
  }
  d.verificar();
}

void DocumentoPdf::image(const QImage& picture, double x, double y, double w, double h, bool comprimir) {
  Impl& d = *impl_;
  if (picture.isNull()) throw ErrorDocumento("La imagen está vacía.");
  asegurar_pagina();

  // Transparent parts show the white page: composite before dropping alpha.
  QImage rgb;
  if (picture.hasAlphaChannel()) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    rgb = QImage(argb.size(), QImage::Format_RGB888);
    for (int row = 0; row < argb.height(); ++row) {
      const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(row));
      uchar* dst = rgb.scanLine(row);
      for (int col = 0; col < argb.width(); ++col) {
        const int a = qAlpha(src[col]);
        dst[3 * col] = static_cast<uchar>((qRed(src[col]) * a + 255 * (255 - a)) / 255);
        dst[3 * col + 1] = static_cast<uchar>((qGreen(src[col]) * a + 255 * (255 - a)) / 255);
        dst[3 * col + 2] = static_cast<uchar>((qBlue(src[col]) * a + 255 * (255 - a)) / 255);
      }
    }
  } else {
    rgb = picture.convertToFormat(QImage::Format_RGB888);
  }
  const bool gris = rgb.allGray();
  const QImage pixels = gris ? rgb.convertToFormat(QImage::Format_Grayscale8) : rgb;
  const int bytes_fila = pixels.width() * (gris ? 1 : 3);
  std::vector<HPDF_BYTE> buffer(static_cast<std::size_t>(bytes_fila) * static_cast<std::size_t>(pixels.height()));
  for (int row = 0; row < pixels.height(); ++row) {
    std::copy_n(pixels.constScanLine(row), bytes_fila, buffer.data() + static_cast<std::size_t>(row) * bytes_fila);
  }

  HPDF_Image imagen = nullptr;
  if (comprimir) {
    imagen = HPDF_LoadRawImageFromMem(d.doc, buffer.data(), static_cast<HPDF_UINT>(pixels.width()),
                                      static_cast<HPDF_UINT>(pixels.height()),
                                      gris ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB, 8);
  } else {
    // A photograph goes in as JPEG: deflate barely shrinks it and raw pixels
    // make a group's credentials hundreds of megabytes.
    QByteArray jpeg;
    QBuffer salida(&jpeg);
    salida.open(QIODevice::WriteOnly);
    QImageWriter escritor(&salida, "jpeg");
    escritor.setQuality(90);
    if (!escritor.write(pixels)) throw ErrorDocumento("No se pudo comprimir la foto para el PDF.");
    imagen = HPDF_LoadJpegImageFromMem(d.doc, reinterpret_cast<const HPDF_BYTE*>(jpeg.constData()),
                                       static_cast<HPDF_UINT>(jpeg.size()));
  }
  d.verificar();
  HPDF_Page_DrawImage(d.page, imagen, static_cast<HPDF_REAL>(Impl::px(x)), static_cast<HPDF_REAL>(Impl::py(y + h)),
                      static_cast<HPDF_REAL>(Impl::px(w)), static_cast<HPDF_REAL>(Impl::px(h)));
  d.verificar();
}

std::string DocumentoPdf::output() {
  Impl& d = *impl_;
  asegurar_pagina();
  HPDF_SaveToStream(d.doc);
  d.verificar();
  HPDF_UINT32 size = HPDF_GetStreamSize(d.doc);
  std::string bytes(size, '\0');
  const HPDF_STATUS leido = HPDF_ReadFromStream(d.doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  // Reading up to the end reports the end of the stream as an error.
  if (leido == HPDF_STREAM_EOF) HPDF_ResetError(d.doc);
  d.verificar();
  bytes.resize(size);
  return bytes;
}

}  // namespace tivoran
