#include "documents/pdf_generator.h"

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/imagenes.h"
#include "core/photo_source.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <vector>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

constexpr int kGrisClaro = 220;
constexpr int kGrisMedio = 180;
constexpr int kLadoMaximoFoto = 300;  // pixels: about 300 dpi over the card's 25 mm
constexpr double kFotoLado = 25;      // the photo's square frame, in mm

// Texts that do not fit shrink in half points down to a floor, and only
// then wrap or are cut. No text is set below kTamanoMinimo.
constexpr double kTamanoMinimo = 6;
constexpr double kPisoEscuela = 7;
constexpr double kPisoNombre = 7;
constexpr double kPisoDato = 7;  // CCT, shift, group, folio

// Report card: lines of a header row that wraps, and the row for n lines.
constexpr double kLineaEncabezado = 4;
double alto_fila(std::size_t lineas) { return kLineaEncabezado * static_cast<double>(lineas) + 1; }

// Credential: the QR image, the room kept free before it, the name's lines.
constexpr double kQrX = 72, kQrY = 41, kQrLado = 20;
constexpr double kAntesDelQr = 1;  // texts beside the QR end this far before its image
constexpr std::size_t kLineasNombre = 3;

std::string unir(const std::vector<std::string>& lineas) {
  std::string r;
  for (const auto& l : lineas) r += (r.empty() ? "" : "\n") + l;
  return r;
}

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
  // Data never leave their cell: a long value shrinks a little, then is cut.
  auto valor = [&](double w, const std::string& t, Despues ln) {
    pdf.set_font("Arial", "", 8);
    pdf.set_font("Arial", "", pdf.fitting_size(t, w, 8, kPisoDato));
    pdf.cell(w, 5, pdf.shorten(t, w), true, ln);
  };

  pdf.set_font("Arial", "B", 8);
  titulo(90, "NOMBRE DE LA ESCUELA:", Despues::Derecha);
  titulo(90, "NOMBRE DEL ALUMNO(A):", Despues::SiguienteLinea);

  // The school and the student may each take more than one line; the row
  // grows to the taller of the two.
  pdf.set_font("Arial", "", 8);
  const double tamano_escuela = pdf.fitting_size(info.Escuela, 90, 8, kPisoEscuela);
  pdf.set_font("Arial", "", tamano_escuela);
  const std::vector<std::string> escuela = pdf.split_lines(info.Escuela, 90, 2);
  const auto [tamano_alumno, alumno] = lineas_alumno(info.Nombre, info.CURP, 90);
  const double alto = alto_fila(std::max(escuela.size(), alumno.size()));
  // Each text keeps its line pitch and is centred in the row.
  auto en_fila = [&](const std::vector<std::string>& lineas, double tamano) {
    const double x = pdf.get_x(), y = pdf.get_y();
    pdf.cell(90, alto, "", true);
    pdf.set_xy(x, y + (alto - alto_fila(lineas.size())) / 2);
    pdf.set_font("Arial", "", tamano);
    pdf.cell(90, alto_fila(lineas.size()), unir(lineas));
    pdf.set_xy(x + 90, y);
  };
  en_fila(escuela, tamano_escuela);
  en_fila(alumno, tamano_alumno);
  pdf.set_y(pdf.get_y() + alto);

  pdf.set_font("Arial", "B", 8);
  titulo(30, "CCT:", Despues::Derecha);
  titulo(30, "TURNO:", Despues::Derecha);
  titulo(30, "GRUPO:", Despues::Derecha);
  titulo(90, "FOLIO:", Despues::SiguienteLinea);
  valor(30, info.CCT, Despues::Derecha);
  valor(30, info.Turno, Despues::Derecha);
  valor(30, info.Grupo, Despues::Derecha);
  valor(90, info.Folio, Despues::SiguienteLinea);
  pdf.ln(5);
}

std::pair<double, std::vector<std::string>> PDFGenerator::lineas_alumno(const std::string& nombre,
                                                                        const std::string& curp, double w) {
  // The CURP is never split: it ends the last line of the name, or takes a
  // line of its own.
  const std::string cola = "(CURP: " + curp + ")";
  // Text the fonts cannot show is refused naming the whole line, as printed.
  pdf.string_width(nombre + " " + cola);
  auto con_cola = [&](std::vector<std::string> lineas) {
    if (pdf.string_width(lineas.back() + " " + cola) <= w - 2 * PdfDocument::kRelleno) {
      lineas.back() += " " + cola;
    } else {
      lineas.push_back(pdf.shorten(cola, w));
    }
    return lineas;
  };
  // Wrapped at the row's size first; a name that would take more than three
  // lines is set smaller, and at the floor it is cut after two.
  for (double tamano = 8; tamano >= kPisoNombre; tamano -= 0.5) {
    pdf.set_font("Arial", "", tamano);
    auto lineas = con_cola(pdf.split_lines(nombre, w));
    if (lineas.size() <= 3) return {tamano, lineas};
  }
  pdf.set_font("Arial", "", kPisoNombre);
  return {kPisoNombre, con_cola(pdf.split_lines(nombre, w, 2))};
}

void PDFGenerator::_add_evaluation_table() {
  const DatosBoleta& d = datos();
  constexpr double kAsignatura = 46, kBloque = 35, kPeriodo = 9, kFinal = 8, kAlto = 5;

  pdf.set_font("Arial", "B", 7);
  pdf.set_fill_color(kGrisMedio, kGrisMedio, kGrisMedio);
  pdf.cell(kAsignatura, kAlto, "CAMPOS FORMATIVOS", true, Despues::Derecha, Alineacion::Centro, true);
  for (std::size_t i = 0; i < kCampos.size(); ++i) {
    pdf.cell(kBloque, kAlto, kCampos[i].titulo, true,
             i + 1 == kCampos.size() ? Despues::SiguienteLinea : Despues::Derecha, Alineacion::Centro, true);
  }

  pdf.set_fill_color(kGrisClaro, kGrisClaro, kGrisClaro);
  pdf.cell(kAsignatura, kAlto, "ASIGNATURA", true, Despues::Derecha, Alineacion::Centro, true);
  for (std::size_t i = 0; i < kCampos.size(); ++i) {
    for (const char* p : {"P1", "P2", "P3"})
      pdf.cell(kPeriodo, kAlto, p, true, Despues::Derecha, Alineacion::Centro, true);
    pdf.cell(kFinal, kAlto, "FINAL", true, Despues::Derecha, Alineacion::Centro, true);
  }
  pdf.ln(kAlto);

  pdf.set_font("Arial", "", 7);
  if (d.CALIFICACIONES) {
    for (const auto& [asignatura, c] : *d.CALIFICACIONES) {
      pdf.set_font("Arial", "", pdf.fitting_size(asignatura, kAsignatura, 7, kTamanoMinimo));
      pdf.cell(kAsignatura, kAlto, pdf.shorten(asignatura, kAsignatura), true);
      pdf.set_font("Arial", "", 7);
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

ImagenLista PDFGenerator::preparar_imagen(const std::optional<std::string>& ruta, double w, double h, int lado_maximo,
                                          Encuadre encuadre) {
  ImagenLista lista;
  if (!ruta) return lista;
  // Large photos are decoded small: the card prints them at 25 mm, and every
  // pixel more costs time to compress and room in the file. Whatever the
  // path leads to, only a bounded regular image file is read (or the
  // server's copy, when the school is kept there).
  std::optional<std::string> bytes;
  try {
    bytes = leer_imagen(*ruta);
  } catch (const std::exception& e) {
    lista.ruta = ruta;
    lista.error = e.what();
    return lista;
  }
  if (!bytes) return lista;
  lista.ruta = ruta;
  const bool recortar = encuadre == Encuadre::Recortar;
  QImage imagen =
      decodificar_imagen_acotada(*bytes, lado_maximo, lista.error, recortar ? Acotar::LadoMenor : Acotar::LadoMayor);
  bytes.reset();
  if (imagen.isNull()) return lista;
  if (!recortar) {
    lista.pixeles = std::move(imagen);
    return lista;
  }
  // Stretching a portrait to a square frame widens the face; an ID photo is
  // cut to its frame instead.
  try {
    lista.jpeg = jpeg_para_documento(recortar_al_centro(imagen, w, h));
  } catch (const std::exception& e) {
    lista.error = e.what();
  }
  return lista;
}

ImagenesCredencial PDFGenerator::preparar_imagenes_credencial(const InfoGeneral& info) {
  return {preparar_imagen(info.RUTA_FOTO, kFotoLado, kFotoLado, kLadoMaximoFoto, Encuadre::Recortar),
          // The QR keeps every pixel: resampling would blur its modules.
          preparar_imagen(info.Ruta_QR, kQrLado, kQrLado, 0, Encuadre::Estirar)};
}

void PDFGenerator::colocar_imagen(const ImagenLista& imagen, double x, double y, double w, double h,
                                  const std::string& aviso) {
  if (!imagen.ruta) return;
  try {
    if (!imagen.error.empty()) throw std::runtime_error(imagen.error);
    if (!imagen.jpeg.isEmpty()) {
      pdf.image_jpeg(imagen.jpeg, x, y, w, h);
    } else {
      pdf.image(imagen.pixeles, x, y, w, h, true);
    }
  } catch (const std::exception& e) {
    std::cout << aviso << *imagen.ruta << ": " << e.what() << std::endl;
  }
}

void PDFGenerator::generate_credential_layout(const ImagenesCredencial* listas) {
  const InfoGeneral& info = datos().INFO_GENERAL;
  std::optional<ImagenesCredencial> propias;
  if (!listas) listas = &propias.emplace(preparar_imagenes_credencial(info));

  // A text on a row beside the QR ends before the QR's image, so its quiet
  // zone stays white for the reader.
  auto fin_de_fila = [](double y, double h, double fin) {
    return (y + h > kQrY && y < kQrY + kQrLado) ? std::min(fin, kQrX - kAntesDelQr + PdfDocument::kRelleno) : fin;
  };
  // One line of data in a cell [x, fin): smaller down to `piso`, then cut.
  auto dato = [&](double x, double y, double fin, const std::string& texto, const char* estilo, double tamano,
                  double piso, Alineacion align = Alineacion::Izquierda) {
    const double w = fin_de_fila(y, 4, fin) - x;
    pdf.set_font("Arial", estilo, tamano);
    pdf.set_font("Arial", estilo, pdf.fitting_size(texto, w, tamano, piso));
    pdf.set_xy(x, y);
    pdf.cell(w, 4, pdf.shorten(texto, w), false, Despues::Derecha, align);
  };

  pdf.rect(10, 10, 85, 54);

  // The school's name: one line, smaller down to its floor; beyond that two
  // lines at the floor, in the band between the card's edge and the rule.
  pdf.set_font("Arial", "B", 9);
  pdf.set_font("Arial", "B", pdf.fitting_size(info.Escuela, 85, 9, kPisoEscuela));
  const std::vector<std::string> escuela = pdf.split_lines(info.Escuela, 85, 2);
  if (escuela.size() == 1) {
    pdf.set_xy(10, 12);
    pdf.cell(85, 4, escuela.front(), false, Despues::SiguienteLinea, Alineacion::Centro);
  } else {
    pdf.set_xy(10, 11);
    pdf.cell(85, 6, unir(escuela), false, Despues::SiguienteLinea, Alineacion::Centro);
  }
  pdf.line(15, 17, 90, 17);

  pdf.rect(13, 19, kFotoLado, kFotoLado);
  colocar_imagen(listas->foto, 13, 19, kFotoLado, kFotoLado, "Error al cargar imagen ");
  colocar_imagen(listas->qr, kQrX, kQrY, kQrLado, kQrLado, "Error al cargar QR ");

  pdf.set_xy(40, 20);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(0, 4, "Nombre:", false, Despues::SiguienteLinea);

  // The grade line below never moves, so the name has three lines: a longer
  // one is set smaller, and cut only when even the floor is not enough.
  double tamano = 9;
  pdf.set_font("Arial", "", tamano);
  std::vector<std::string> nombre = pdf.split_lines(info.Nombre, 50);
  while (nombre.size() > kLineasNombre && tamano > kPisoNombre) {
    tamano -= 0.5;
    pdf.set_font("Arial", "", tamano);
    nombre = pdf.split_lines(info.Nombre, 50);
  }
  if (nombre.size() > kLineasNombre) nombre = pdf.split_lines(info.Nombre, 50, kLineasNombre);
  for (const std::string& linea : nombre) {
    pdf.set_x(40);
    pdf.cell(50, 4, linea, false, Despues::Debajo);
  }

  pdf.set_x(40);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(0, 4, "CURP:", false, Despues::SiguienteLinea);
  // After a three-line name the CURP stands beside the QR.
  dato(40, pdf.get_y(), 95, info.CURP, "", 9, kTamanoMinimo);

  // The grade line keeps its place however long the name is.
  pdf.set_xy(40, 44);
  pdf.set_font("Arial", "B", 8);
  pdf.cell(20, 4, "Grado/Grupo:");
  pdf.cell(kQrX - 60, 4, "Turno:", false, Despues::SiguienteLinea);
  dato(40, 48, 50, primer_caracter(info.Grado) + ". " + info.Grupo, "", 9, kPisoDato);
  // Neither shift fits between x = 61 and the QR at this size: a shift that
  // does not fit there ends against the QR instead.
  pdf.set_font("Arial", "", 9);
  if (pdf.string_width(info.Turno) <= kQrX - kAntesDelQr - 61) {
    dato(60, 48, 80, info.Turno, "", 9, kPisoDato);
  } else {
    dato(50, 48, 80, info.Turno, "", 9, kPisoDato, Alineacion::Derecha);
  }

  // Centred under the photo and the text, and clear of the QR on its right.
  const std::string ciclo = "Ciclo Escolar: " + info.Ciclo_Escolar.value_or("N/D");
  const double centro = 13 + 60.0 / 2;
  const double ancho_ciclo = 2 * (kQrX - kAntesDelQr - centro) + 2 * PdfDocument::kRelleno;
  pdf.set_font("Arial", "I", 8);
  pdf.set_font("Arial", "I", pdf.fitting_size(ciclo, ancho_ciclo, 8, kTamanoMinimo));
  pdf.set_xy(13, 54);
  pdf.cell(60, 4, pdf.shorten(ciclo, ancho_ciclo), false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.ln(10);
}

void PDFGenerator::_add_lista_asignatura_table() {
  if (!lista) throw ErrorDocumento("No hay datos de la lista para dibujar.");
  const DatosListaAsignatura& d = *lista;
  const auto numero = [](const std::optional<double>& v) { return v ? texto_decimal(*v) : std::string(); };
  pdf.set_fill_color(220, 220, 220);
  pdf.set_xy(10, 10);
  pdf.set_font("Arial", "B", 12);
  pdf.cell(0, 5, "REPORTE DE APROVECHAMIENTO POR ASIGNATURA", false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.set_font("Arial", "", 10);
  pdf.cell(0, 5, "Ciclo Escolar: " + d.INFO_GRUPO.CICLO_ESCOLAR, false, Despues::SiguienteLinea, Alineacion::Centro);
  pdf.ln(5);
  pdf.set_font("Arial", "B", 10);
  pdf.cell(40, 5, "Grado y Grupo:", true, Despues::Derecha, Alineacion::Izquierda, true);
  pdf.set_font("Arial", "", 10);
  pdf.cell(55, 5, pdf.shorten(d.INFO_GRUPO.GRADO_NOMBRE + " - " + d.INFO_GRUPO.GRUPO, 55), true);
  pdf.set_font("Arial", "B", 10);
  pdf.cell(40, 5, "Asignatura:", true, Despues::Derecha, Alineacion::Izquierda, true);
  pdf.set_font("Arial", "", 10);
  const double resto = PdfDocument::kAnchoPagina - PdfDocument::kMargen - pdf.get_x();
  pdf.cell(0, 5, pdf.shorten(d.INFO_GRUPO.ASIGNATURA, resto), true, Despues::SiguienteLinea);
  pdf.set_font("Arial", "B", 10);
  pdf.cell(40, 5, "Turno:", true, Despues::Derecha, Alineacion::Izquierda, true);
  pdf.set_font("Arial", "", 10);
  pdf.cell(55, 5, d.INFO_GRUPO.TURNO, true, Despues::SiguienteLinea);
  pdf.ln(5);

  const std::pair<double, const char*> columnas[] = {
      {10, "#"}, {80, "NOMBRE DEL ALUMNO"}, {15, "P1"}, {15, "P2"}, {15, "P3"}, {20, "FINAL"}, {30, "ESTATUS"}};
  pdf.set_font("Arial", "B", 9);
  for (const auto& [w, titulo] : columnas) pdf.cell(w, 5, titulo, true, Despues::Derecha, Alineacion::Centro, true);
  pdf.ln(5);
  pdf.set_font("Arial", "", 8);
  int n = 1;
  for (const AlumnoListaAsignatura& a : d.LISTA_ALUMNOS) {
    pdf.cell(10, 5, std::to_string(n++), true, Despues::Derecha, Alineacion::Centro);
    pdf.cell(80, 5, pdf.shorten(a.NOMBRE, 80), true);
    pdf.cell(15, 5, numero(a.P1), true, Despues::Derecha, Alineacion::Centro);
    pdf.cell(15, 5, numero(a.P2), true, Despues::Derecha, Alineacion::Centro);
    pdf.cell(15, 5, numero(a.P3), true, Despues::Derecha, Alineacion::Centro);
    pdf.cell(20, 5, numero(a.FINAL), true, Despues::Derecha, Alineacion::Centro);
    pdf.cell(30, 5, a.ESTATUS, true, Despues::SiguienteLinea, Alineacion::Centro);
  }
  pdf.ln(10);
  pdf.set_font("Arial", "B", 10);
  pdf.cell(0, 5, "RESUMEN ESTADÍSTICO DEL GRUPO (Solo de esta Asignatura)", false, Despues::SiguienteLinea);
  const MetricasListaAsignatura& m = d.METRICAS_GRUPO;
  const std::tuple<const char*, std::string, bool> resumen[] = {
      {"Existencias Totales (Grupo):", std::to_string(m.EXISTENCIAS), false},
      {"Bajas (Grupo):", std::to_string(m.BAJAS), false},
      {"Matrícula Activa (Grupo):", std::to_string(m.ALTAS), false},
      {"Promedio del Grupo:", texto_decimal(m.PROMEDIO_GRUPO), true},
      {"Total Reprobados:", std::to_string(m.REPROBADOS), false},
      {"Total Aprobados:", std::to_string(m.APROBADOS), false},
      {"% Aprobación (Asignatura):", texto_decimal(m.PORCENTAJE_APROBACION) + "%", true},
  };
  for (const auto& [etiqueta, valor, negrita] : resumen) {
    pdf.set_font("Arial", negrita ? "B" : "", 9);
    pdf.cell(50, 5, etiqueta);
    pdf.cell(20, 5, valor, false, Despues::SiguienteLinea, Alineacion::Derecha);
  }
}

std::string PDFGenerator::generate_pdf(const std::string& filename, const std::string& report_type) {
  if (report_type == "boleta") {
    _add_header();
    _add_evaluation_table();
  } else if (report_type == "credencial") {
    generate_credential_layout();
  } else if (report_type == "lista_asignatura") {
    _add_lista_asignatura_table();
  }
  const fs::path carpeta = carpeta_reportes();
  crear_carpeta_privada(carpeta);
  const fs::path ruta = carpeta / safe_file_component(filename);
  // Replaced whole or not at all: a full disk keeps the previous document.
  pdf.guardar(ruta);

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
