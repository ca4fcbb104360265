#include "documents/pdf_generator.h"

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/photo_source.h"
#include "core/text.h"

#include <hpdf.h>


#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

constexpr double kPuntosPorMm = 72.0 / 25.4;
constexpr double kGrosorLinea = 0.2;
constexpr std::size_t kLargoMaximoTexto = HPDF_LIMIT_MAX_STRING_LEN;

// libharu records the error in the document; we read it after each call
// (throwing from inside its C code would not unwind safely).
void anotar_error(HPDF_STATUS, HPDF_STATUS, void*) {}

std::string codigo_u(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

struct Color {
  double r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

}  // namespace

std::string texto_winansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t n = 1;
    char32_t cp = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        n = 2;
        cp = lead & 0x1F;
      } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        cp = lead & 0x0F;
      } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        cp = lead & 0x07;
      } else {
        n = 0;  // a continuation byte or 0xF8-0xFF cannot start a character
      }
      bool valido = n != 0 && i + n <= utf8.size();
      for (std::size_t k = 1; valido && k < n; ++k) {
        const auto c = static_cast<unsigned char>(utf8[i + k]);
        valido = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
      }
      const char32_t minimo = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (!valido || cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        throw ErrorDocumento("No se puede imprimir un texto del documento: no es UTF-8 válido.");
      }
    }
    // WinAnsi matches Latin-1 in 0x20-0x7E and 0xA0-0xFF; "\n" is left to the layout.
    if (cp == '\n' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
    } else {
      const std::string nombre = (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
                                     ? "el carácter de control " + codigo_u(cp)
                                     : "el carácter «" + std::string(utf8.substr(i, n)) + "» (" + codigo_u(cp) + ")";
      throw ErrorDocumento("No se puede imprimir «" + std::string(utf8) + "» en el PDF: " + nombre +
                           " no está en las fuentes del documento.");
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------- DocumentoPdf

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
        if (b < 0x7F || b >= 0xA0) it->second.anchos[b] = HPDF_Font_GetUnicodeWidth(it->second.handle, b);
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

double DocumentoPdf::string_width(std::string_view text) const { return impl_->ancho(texto_winansi(text)); }

void DocumentoPdf::ln(double h) {
  x_ = kMargen;
  y_ += h;
}

void DocumentoPdf::cell(double w, double h, std::string_view text, bool border, Despues ln, Alineacion align,
                        bool fill) {
  celda(w, h, texto_winansi(text), border, ln, align, fill);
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
  Impl& d = *impl_;
  std::string s = texto_winansi(text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (w == 0) w = kAnchoPagina - kMargen - x_;
  const double disponible = w - 2 * kRelleno;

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

  for (const std::string& linea : lineas) celda(w, h, linea, false, Despues::Debajo, align, fill);
  x_ = kMargen;
}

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

  // The mode is read when the image is loaded; everything else stays compressed.
  HPDF_SetCompressionMode(d.doc, comprimir ? HPDF_COMP_ALL : HPDF_COMP_ALL & ~HPDF_COMP_IMAGE);
  HPDF_Image imagen = HPDF_LoadRawImageFromMem(d.doc, buffer.data(), static_cast<HPDF_UINT>(pixels.width()),
                                               static_cast<HPDF_UINT>(pixels.height()),
                                               gris ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB, 8);
  HPDF_SetCompressionMode(d.doc, HPDF_COMP_ALL);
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

// ---------------------------------------------------------------- PDFGenerator

namespace {

constexpr int kGrisClaro = 220;
constexpr int kGrisMedio = 180;
constexpr int kLadoMaximoFoto = 300;  // pixels: about 300 dpi over the card's 25 mm

// The four formative fields, as stored and as titled in the table.
struct CampoTabla {
  const char* nombre;
  const char* titulo;
};
constexpr std::array<CampoTabla, 4> kCampos = {{
    {"LENGUAJES", "LENGUAJES"},
    {"SABERES Y PENSAMIENTO CIENTÍFICO", "SABERES Y PENSAMIENTO\nCIENTÍFICO"},
    {"ÉTICA, NATURALEZA Y SOCIEDADES", "ÉTICA, NATURALEZA Y\nSOCIEDADES"},
    {"DE LO HUMANO Y LO COMUNITARIO", "DE LO HUMANO Y\nLO COMUNITARIO"},
}};

std::string texto(const std::optional<double>& valor) { return valor ? texto_decimal(*valor) : std::string(); }

std::string texto_asistencia(const std::optional<double>& valor) { return valor ? texto_decimal(*valor) : "0"; }

std::string primer_caracter(const std::string& text) {
  if (text.empty()) return {};
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(0, n);
}

}  // namespace

PDFGenerator::PDFGenerator(std::optional<DatosBoleta> reporte_data, AbridorArchivos abridor)
    : data(std::move(reporte_data)), abridor_(std::move(abridor)) {
  pdf.add_page();
  pdf.set_font("Arial", "", 10);
}

const DatosBoleta& PDFGenerator::datos() const {
  if (!data) throw ErrorDocumento("No hay datos del estudiante para el documento.");
  return *data;
}

void PDFGenerator::_add_header() {
  const InfoGeneral& info = datos().INFO_GENERAL;
  const std::string ciclo = info.Ciclo_Escolar.value_or("N/D");

  pdf.set_font("Arial", "B", 12);
  pdf.cell(0, 5, "SECRETARÍA DE EDUCACIÓN PÚBLICA", false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.set_font("Arial", "", 10);
  pdf.cell(0, 5, "BOLETA DE EVALUACIÓN", false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.cell(0, 5, info.Grado + " DE EDUCACIÓN SECUNDARIA | CICLO ESCOLAR " + ciclo, false, Despues::SiguienteLinea,
           Alineacion::Centro);
  pdf.ln(5);

  pdf.set_fill_color(kGrisClaro, kGrisClaro, kGrisClaro);
  auto titulo = [&](double w, const char* t, Despues ln) { pdf.cell(w, 5, t, true, ln, Alineacion::Izquierda, true); };
  auto valor = [&](double w, const std::string& t, Despues ln) { pdf.cell(w, 5, t, true, ln); };

  pdf.set_font("Arial", "B", 8);
  titulo(90, "NOMBRE DE LA ESCUELA:", Despues::Derecha);
  titulo(90, "NOMBRE DEL ALUMNO(A):", Despues::SiguienteLinea);
  pdf.set_font("Arial", "", 8);
  valor(90, info.Escuela, Despues::Derecha);
  valor(90, info.Nombre + " (CURP: " + info.CURP + ")", Despues::SiguienteLinea);

  pdf.set_font("Arial", "B", 8);
  titulo(30, "CCT:", Despues::Derecha);
  titulo(30, "TURNO:", Despues::Derecha);
  titulo(30, "GRUPO:", Despues::Derecha);
  titulo(90, "FOLIO:", Despues::SiguienteLinea);
  pdf.set_font("Arial", "", 8);
  valor(30, info.CCT, Despues::Derecha);
  valor(30, info.Turno, Despues::Derecha);
  valor(30, info.Grupo, Despues::Derecha);
  valor(90, info.Folio, Despues::SiguienteLinea);
  pdf.ln(5);
}

void PDFGenerator::_add_evaluation_table() {
  const DatosBoleta& d = datos();
  constexpr double kAsignatura = 46, kBloque = 35, kPeriodo = 9, kFinal = 8, kAlto = 5;

  pdf.set_font("Arial", "B", 7);
  pdf.set_fill_color(kGrisMedio, kGrisMedio, kGrisMedio);
  pdf.cell(kAsignatura, kAlto, "CAMPOS FORMATIVOS", true, Despues::Derecha, Alineacion::Centro, true);
  for (std::size_t i = 0; i < kCampos.size(); ++i) {
    pdf.cell(kBloque, kAlto, kCampos[i].titulo, true, i + 1 == kCampos.size() ? Despues::SiguienteLinea : Despues::Derecha,
             Alineacion::Centro, true);
  }

  pdf.set_fill_color(kGrisClaro, kGrisClaro, kGrisClaro);
  pdf.cell(kAsignatura, kAlto, "ASIGNATURA", true, Despues::Derecha, Alineacion::Centro, true);
  for (std::size_t i = 0; i < kCampos.size(); ++i) {
    for (const char* p : {"P1", "P2", "P3"}) pdf.cell(kPeriodo, kAlto, p, true, Despues::Derecha, Alineacion::Centro, true);
    pdf.cell(kFinal, kAlto, "FINAL", true, Despues::Derecha, Alineacion::Centro, true);
  }
  pdf.ln(kAlto);

  pdf.set_font("Arial", "", 7);
  if (d.CALIFICACIONES) {
    for (const auto& [asignatura, c] : *d.CALIFICACIONES) {
      pdf.cell(kAsignatura, kAlto, asignatura, true);
      for (const CampoTabla& campo : kCampos) {
        if (c.campo && *c.campo == campo.nombre) {
          pdf.cell(kPeriodo, kAlto, texto(c.P1), true, Despues::Derecha, Alineacion::Centro);
          pdf.cell(kPeriodo, kAlto, texto(c.P2), true, Despues::Derecha, Alineacion::Centro);
          pdf.cell(kPeriodo, kAlto, texto(c.P3), true, Despues::Derecha, Alineacion::Centro);
          const bool con_final = c.FINAL && *c.FINAL > 0;
          pdf.cell(kFinal, kAlto, con_final ? texto(c.FINAL) : "", true, Despues::Derecha, Alineacion::Centro, true);
        } else {
          pdf.cell(kBloque, kAlto);
        }
      }
      pdf.ln(kAlto);
    }
  }

  pdf.set_font("Arial", "B", 8);
  pdf.cell(46, kAlto, "PROMEDIO FINAL DE GRADO", true, Despues::Derecha, Alineacion::Izquierda, true);
  pdf.cell(44, kAlto, texto_decimal(d.PROMEDIO_FINAL_GRADO), true, Despues::Derecha, Alineacion::Centro, true);
  pdf.cell(40, kAlto, "ASISTENCIAS (Días/Periodo)", true, Despues::Derecha, Alineacion::Centro, true);
  pdf.cell(10, kAlto, texto_asistencia(d.ASISTENCIAS.P1), true, Despues::Derecha, Alineacion::Centro);
  pdf.cell(10, kAlto, texto_asistencia(d.ASISTENCIAS.P2), true, Despues::Derecha, Alineacion::Centro);
  pdf.cell(10, kAlto, texto_asistencia(d.ASISTENCIAS.P3), true, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.ln(kAlto);

  // A full-width cell leaves x at the right margin, so the second one of each
  // pair has no width and its text ends against that margin.
  const std::string raya(34, '_');
  pdf.set_font("Arial", "I", 8);
  pdf.cell(0, kAlto, raya);
  pdf.cell(0, kAlto, raya, false, Despues::SiguienteLinea, Alineacion::Derecha);
  pdf.cell(0, kAlto, "NOMBRE Y FIRMA DE LA DIRECTORA O DEL DIRECTOR");
  pdf.cell(0, kAlto, "FIRMA DE LA MADRE, PADRE O TUTOR(A)", false, Despues::SiguienteLinea, Alineacion::Derecha);
}

void PDFGenerator::colocar_imagen(const std::optional<std::string>& ruta, double x, double y, double w, double h,
                                  const std::string& aviso, int lado_maximo, bool comprimir) {
  std::error_code ec;
  if (!ruta || !fs::exists(fs::path(*ruta), ec)) return;
  // Large photos are decoded small: the card prints them at 25 mm, and every
  // pixel more costs time to compress and room in the file. Whatever the
  // path leads to, only a bounded regular image file is read.
  std::string error;
  const QImage imagen = leer_imagen_acotada(fs::path(*ruta), lado_maximo, error);
  if (imagen.isNull()) {
    std::cout << aviso << *ruta << ": " << error << std::endl;
    return;
  }
  try {
    pdf.image(imagen, x, y, w, h, comprimir);
  } catch (const std::exception& e) {
    std::cout << aviso << *ruta << ": " << e.what() << std::endl;
  }
}

void PDFGenerator::generate_credential_layout() {
  const InfoGeneral& info = datos().INFO_GENERAL;

  pdf.rect(10, 10, 85, 54);
  pdf.set_xy(10, 12);
  pdf.set_font("Arial", "B", 9);
  pdf.cell(85, 4, info.Escuela, false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.line(15, 17, 90, 17);

  pdf.rect(13, 19, 25, 25);
  colocar_imagen(info.RUTA_FOTO, 13, 19, 25, 25, "Error al cargar imagen ", kLadoMaximoFoto, false);
  // The QR keeps every pixel: resampling would blur its modules.
  colocar_imagen(info.Ruta_QR, 72, 41, 20, 20, "Error al cargar QR ", 0, true);

  pdf.set_xy(40, 20);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(0, 4, "Nombre:", false, Despues::SiguienteLinea);
  pdf.set_x(40);
  pdf.set_font("Arial", "", 9);
  pdf.multi_cell(50, 4, info.Nombre);
  pdf.set_x(40);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(0, 4, "CURP:", false, Despues::SiguienteLinea);
  pdf.set_x(40);
  pdf.set_font("Arial", "", 9);
  pdf.cell(0, 4, info.CURP, false, Despues::SiguienteLinea);

  // The grade line keeps its place however long the name is.
  pdf.set_xy(40, 44);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(20, 4, "Grado/Grupo:");
  pdf.cell(20, 4, "Turno:", false, Despues::SiguienteLinea);
  pdf.set_x(40);
  pdf.set_font("Arial", "", 9);
  pdf.cell(20, 4, primer_caracter(info.Grado) + ". " + info.Grupo);
  pdf.cell(20, 4, info.Turno, false, Despues::SiguienteLinea);

  pdf.set_xy(13, 54);
  pdf.set_font("Arial", "I", 8);
  pdf.cell(60, 4, "Ciclo Escolar: " + info.Ciclo_Escolar.value_or("N/D"), false, Despues::SiguienteLinea,
           Alineacion::Centro);
  pdf.ln(10);
}

std::string PDFGenerator::generate_pdf(const std::string& filename, const std::string& report_type) {
  if (report_type == "boleta") {
    _add_header();
    _add_evaluation_table();
  } else if (report_type == "credencial") {
    generate_credential_layout();
  }
  const std::string bytes = pdf.output();

  const fs::path carpeta = fs::path("assets") / "reports";
  crear_carpeta_privada(carpeta);
  const fs::path ruta = carpeta / safe_file_component(filename);
  // Replaced whole or not at all: a full disk keeps the previous document.
  escribir_archivo_atomico(ruta, bytes);

  std::error_code ec;

  if (abridor_) {
    fs::path absoluta = fs::canonical(ruta, ec);
    if (ec) absoluta = fs::absolute(ruta);
    if (!abridor_(absoluta)) {
      std::cout << "No se pudo abrir el PDF automáticamente: el escritorio no pudo abrir " << absoluta.string()
                << std::endl;
    }
  }
  return ruta.string();
}

}  // namespace tivoran
