// The PDF writer: the millimetre cell layer, the report card and the
// credential. Documents are read back with poppler (word boxes from
// `pdftotext -bbox`, pixels from `pdftoppm`) and checked against the layout.
#include "core/qr_image.h"
#include "documents/pdf_generator.h"
#include "support/console_capture.h"
#include "support/command.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <optional>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;

// --- Reading a written PDF back ---

struct Palabra {
  std::string texto;
  int pagina = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // millimetres from the top-left corner
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};

std::string sin_entidades(std::string s) {
  for (auto [entidad, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t i; (i = s.find(entidad)) != std::string::npos;) s.replace(i, std::string(entidad).size(), c);
  }
  return s;
}

class LectorPdf {
 public:
  explicit LectorPdf(const fs::path& pdf) {
    const std::string xml = testing::run_command("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
    const std::regex pagina("<page ");
    const std::regex palabra(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
    constexpr double mm = 25.4 / 72;
    int n = 0;
    std::istringstream lineas(xml);
    for (std::string linea; std::getline(lineas, linea);) {
      std::smatch m;
      if (std::regex_search(linea, pagina)) ++n;
      if (std::regex_search(linea, m, palabra)) {
        palabras_.push_back({sin_entidades(m[5]), n, std::stod(m[1]) * mm, std::stod(m[2]) * mm,
                             std::stod(m[3]) * mm, std::stod(m[4]) * mm});
      }
    }
    paginas_ = n;
    std::stable_sort(palabras_.begin(), palabras_.end(), [](const Palabra& a, const Palabra& b) {
      return std::tie(a.pagina, a.y0, a.x0) < std::tie(b.pagina, b.y0, b.x0);
    });
  }

  int paginas() const { return paginas_; }
  const std::vector<Palabra>& palabras() const { return palabras_; }

  std::vector<Palabra> todas(const std::string& texto) const {
    std::vector<Palabra> r;
    for (const auto& p : palabras_) {
      if (p.texto == texto) r.push_back(p);
    }
    return r;
  }
  // The one word with this text; a blank word when it is missing or repeated.
  Palabra una(const std::string& texto) const {
    const auto r = todas(texto);
    if (r.size() != 1) {
      ADD_FAILURE() << "\"" << texto << "\" aparece " << r.size() << " veces";
      return {};
    }
    return r.front();
  }
  // Words whose centre lies in the 5-high row starting at y (page 1 unless told).
  std::vector<std::string> fila(double y, int pagina = 1, double alto = 5) const {
    std::vector<std::string> r;
    for (const auto& p : palabras_) {
      if (p.pagina == pagina && p.cy() > y && p.cy() < y + alto) r.push_back(p.texto);
    }
    return r;
  }
  // Lines of text of a page, words joined by spaces.
  std::vector<std::string> lineas(int pagina = 1) const {
    std::vector<std::string> r;
    double y = -100;
    for (const auto& p : palabras_) {
      if (p.pagina != pagina) continue;
      if (std::abs(p.cy() - y) > 1.0) {
        r.emplace_back();
        y = p.cy();
      } else {
        r.back() += ' ';
      }
      r.back() += p.texto;
    }
    return r;
  }

 private:
  std::vector<Palabra> palabras_;
  int paginas_ = 0;
};

// Text in a cell of height h at top y: its box is centred on the cell's middle.
void en_fila(const Palabra& p, double y, double h = 5) {
  EXPECT_NEAR(p.cy(), y + h / 2, 0.5) << "\"" << p.texto << "\"";
}

// The first page rendered at `dpi` as "pagina.png" beside the document.
QImage renderizar(const fs::path& pdf, int dpi) {
  const std::string base = (pdf.parent_path() / "pagina").string();
  testing::run_command("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1" +
           " -singlefile -png '" + pdf.string() + "' '" + base + "'");
  return QImage(QString::fromStdString(base + ".png"));
}

QColor pixel_mm(const QImage& pagina, double x, double y, int dpi) {
  return pagina.pixelColor(static_cast<int>(x / 25.4 * dpi), static_cast<int>(y / 25.4 * dpi));
}

// Each test writes inside a folder of its own, its working directory.
class EnCarpeta : public ::testing::Test {
 protected:
  fs::path dir_ = testing::make_temp_dir();
  std::optional<testing::WorkingDirectory> cwd_;
  void SetUp() override { cwd_.emplace(dir_); }
  void TearDown() override {
    cwd_.reset();
    fs::remove_all(dir_);
  }

  fs::path guardar(DocumentoPdf& doc, const std::string& nombre = "capa.pdf") {
    std::ofstream(nombre, std::ios::binary) << doc.output();
    return dir_ / nombre;
  }
};

// --- The cell layer ---

using CapaPdf = EnCarpeta;

TEST_F(CapaPdf, AlignmentPlacesTextInsideTheCell) {
  struct Caso {
    Alineacion align;
    const char* texto;
  };
  const Caso casos[] = {{Alineacion::Izquierda, "izquierda"}, {Alineacion::Centro, "centro"}, {Alineacion::Derecha, "derecha"}};
  DocumentoPdf doc;
  doc.set_y(20);
  for (const Caso& c : casos) {
    doc.set_x(30);
    doc.cell(100, 5, c.texto, true, Despues::SiguienteLinea, c.align);
  }
  const LectorPdf pdf(guardar(doc));
  EXPECT_NEAR(pdf.una("izquierda").x0, 31.0, 0.05);
  EXPECT_NEAR(pdf.una("centro").cx(), 80.0, 0.05);
  EXPECT_NEAR(pdf.una("derecha").x1, 129.0, 0.05);
  en_fila(pdf.una("izquierda"), 20);
  en_fila(pdf.una("derecha"), 30);
}

TEST_F(CapaPdf, FullWidthCellReachesTheRightMarginAndMovesRight) {
  DocumentoPdf doc;
  doc.set_xy(50, 10);
  doc.cell(0, 5, "fin", false, Despues::Derecha, Alineacion::Derecha);
  EXPECT_DOUBLE_EQ(doc.get_x(), 205.9);
  EXPECT_DOUBLE_EQ(doc.get_y(), 10);
  EXPECT_NEAR(LectorPdf(guardar(doc)).una("fin").x1, 204.9, 0.05);
}

TEST_F(CapaPdf, MultiCellWrapsAtSpacesAndSplitsLongWords) {
  struct Caso {
    std::string texto;
    double ancho;
    std::vector<std::string> lineas;
  };
  const Caso casos[] = {
      {"uno dos tres cuatro cinco seis", 20, {"uno dos tres", "cuatro cinco", "seis"}},
      {"cabe todo", 50, {"cabe todo"}},
      {"primera\nsegunda", 80, {"primera", "segunda"}},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 25, {"AAAAAAAAAA", "AAAAAAAAAA", "AAAAAAAAAA", "A"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    DocumentoPdf doc;
    doc.set_font("Arial", "", 9);
    doc.set_xy(40, 20);
    doc.multi_cell(c.ancho, 4, c.texto);
    EXPECT_DOUBLE_EQ(doc.get_y(), 20 + 4.0 * static_cast<double>(c.lineas.size()));
    EXPECT_DOUBLE_EQ(doc.get_x(), 10);
    const LectorPdf pdf(guardar(doc));
    EXPECT_EQ(pdf.lineas(), c.lineas);
    for (const auto& p : pdf.palabras()) EXPECT_LE(p.x1, 40 + c.ancho - 1 + 0.01) << p.texto;
  }
}

TEST_F(CapaPdf, CellBelowTheBreakLineStartsANewPageAtTheSameX) {
  DocumentoPdf doc;
  for (int i = 0; i < 51; ++i) {
    doc.set_x(30);
    doc.cell(20, 5, "fila" + std::to_string(i), true, Despues::SiguienteLinea);
  }
  EXPECT_EQ(doc.page_count(), 2);
  doc.ln(100);  // a line break alone never breaks the page
  EXPECT_EQ(doc.page_count(), 2);
  const LectorPdf pdf(guardar(doc));
  const Palabra ultima_p1 = pdf.una("fila49");
  const Palabra primera_p2 = pdf.una("fila50");
  EXPECT_EQ(ultima_p1.pagina, 1);
  en_fila(ultima_p1, 255);  // 255 + 5 = 260 still fits above 264.4
  EXPECT_EQ(primera_p2.pagina, 2);
  en_fila(primera_p2, 10);
  EXPECT_NEAR(primera_p2.x0, 31, 0.05);
}

TEST_F(CapaPdf, EveryWinAnsiCharacterPrints) {
  // Latin-1 and what a word processor pastes: quotes, dashes, the ellipsis.
  const std::string texto = "ÁÉÍÓÚ Ü Ñ áéíóú ü ñ ¿¡ Çç ß ÿ «°» O’Brien “así” – — … € Œ ™";
  DocumentoPdf doc;
  doc.cell(0, 5, texto);
  EXPECT_EQ(LectorPdf(guardar(doc)).lineas(), std::vector<std::string>{texto});
}

TEST_F(CapaPdf, FittingShrinksThenCutsWithAnEllipsis) {
  DocumentoPdf doc;
  doc.set_font("Arial", "", 9);
  const std::string corto = "Ana Pérez";
  const std::string largo = "María Guadalupe Fernández de la Concepción";
  EXPECT_EQ(doc.fitting_size(corto, 50, 9, 7), 9);
  EXPECT_EQ(doc.shorten(corto, 50), corto);
  const double tamano = doc.fitting_size(largo, 60, 9, 6);
  EXPECT_LT(tamano, 9);
  doc.set_font("Arial", "", tamano);
  EXPECT_LE(doc.string_width(largo), 58);
  doc.set_font("Arial", "", tamano + 0.5);
  EXPECT_GT(doc.string_width(largo), 58);  // the largest size that fits

  doc.set_font("Arial", "", 9);
  const std::string cortado = doc.shorten(largo, 30);
  EXPECT_EQ(cortado.substr(cortado.size() - 3), "…");
  EXPECT_EQ(largo.rfind(cortado.substr(0, cortado.size() - 3), 0), 0u);
  EXPECT_LE(doc.string_width(cortado), 28);

  const auto lineas = doc.split_lines(largo + " " + largo, 30, 2);
  ASSERT_EQ(lineas.size(), 2u);
  EXPECT_EQ(lineas[0], doc.split_lines(largo, 30)[0]);
  EXPECT_EQ(lineas[1].substr(lineas[1].size() - 3), "…");
  EXPECT_LE(doc.string_width(lineas[1]), 28);
}

TEST_F(CapaPdf, TextTheFontsCannotShowIsRefusedByName) {
  struct Caso {
    std::string texto;
    std::string nombrado;
  };
  const Caso casos[] = {{"Ωmega", "«Ω» (U+03A9)"},
                        {"Łódź", "«Ł» (U+0141)"},
                        {"precio 5 ₽", "«₽» (U+20BD)"},
                        {"control \u0081 C1", "carácter de control U+0081"},
                        {"con\ttabulador", "carácter de control U+0009"},
                        {"roto \xC3", "UTF-8"}};
  for (const Caso& c : casos) {
    DocumentoPdf doc;
    try {
      doc.cell(0, 5, c.texto);
      ADD_FAILURE() << "aceptó " << c.texto;
    } catch (const ErrorDocumento& e) {
      EXPECT_NE(std::string(e.what()).find(c.nombrado), std::string::npos) << e.what();
    }
  }
}

// --- Documents ---

DatosBoleta boleta_base() {
  DatosBoleta d;
  InfoGeneral& i = d.INFO_GENERAL;
  i.Nombre = "María José Peña Ñúñez";
  i.CURP = "PENM120704MDFRRN05";
  i.Grado = "1er Grado";
  i.Grupo = "1A";
  i.Ciclo_Escolar = "2024-2025";
  i.Turno = "Matutino";
  i.Escuela = "Escuela Secundaria Técnica 12";
  i.CCT = "09DST0012K";
  i.Folio = "AB12CD34EF";
  return d;
}

CalificacionAsignatura asignatura(std::optional<std::string> campo, std::optional<double> p1, std::optional<double> p2,
                                  std::optional<double> p3, std::optional<double> final) {
  return {std::move(campo), p1, p2, p3, final};
}

class Documentos : public EnCarpeta {
 protected:
  std::vector<fs::path> abiertos_;
  AbridorArchivos abridor_ = [this](const fs::path& p) {
    abiertos_.push_back(p);
    return true;
  };

  fs::path escribir(DatosBoleta datos, const std::string& nombre, const std::string& tipo) {
    PDFGenerator gen(std::move(datos), abridor_);
    return dir_ / gen.generate_pdf(nombre, tipo);
  }
};

TEST_F(Documentos, ReportCardFollowsTheLayout) {
  DatosBoleta d = boleta_base();
  CalificacionesBoleta c;
  c["ESPAÑOL"] = asignatura("LENGUAJES", 7.0, std::nullopt, 8.0, 7.5);
  c["HISTORIA"] = asignatura("ÉTICA, NATURALEZA Y SOCIEDADES", 9.25, 9.0, 9.0, 9.1);
  c["CLUB"] = asignatura(std::nullopt, 10.0, std::nullopt, std::nullopt, 10.0);
  c["TECNOLOGÍA"] = asignatura("DE LO HUMANO Y LO COMUNITARIO", 6.0, std::nullopt, std::nullopt, std::nullopt);
  d.CALIFICACIONES = c;
  d.PROMEDIO_FINAL_GRADO = 8.3;
  d.ASISTENCIAS = {9.5, std::nullopt, std::nullopt};
  const LectorPdf pdf(escribir(d, "Boleta_PENM120704MDFRRN05.pdf", "boleta"));
  ASSERT_EQ(pdf.paginas(), 1);

  using V = std::vector<std::string>;
  // Header: three centred titles, then label and value rows.
  EXPECT_EQ(pdf.fila(10), (V{"SECRETARÍA", "DE", "EDUCACIÓN", "PÚBLICA"}));
  EXPECT_EQ(pdf.fila(15), (V{"BOLETA", "DE", "EVALUACIÓN"}));
  EXPECT_EQ(pdf.lineas()[2], "1er Grado DE EDUCACIÓN SECUNDARIA | CICLO ESCOLAR 2024-2025");
  en_fila(pdf.una("|"), 20);
  EXPECT_NEAR(pdf.una("BOLETA").x0 + (pdf.una("EVALUACIÓN").x1 - pdf.una("BOLETA").x0) / 2, 107.95, 0.05);
  EXPECT_EQ(pdf.fila(25), V{});
  EXPECT_EQ(pdf.fila(30), (V{"NOMBRE", "DE", "LA", "ESCUELA:", "NOMBRE", "DEL", "ALUMNO(A):"}));
  EXPECT_EQ(pdf.lineas()[4], "Escuela Secundaria Técnica 12 María José Peña Ñúñez (CURP: PENM120704MDFRRN05)");
  en_fila(pdf.una("Técnica"), 35);
  EXPECT_NEAR(pdf.una("María").x0, 101, 0.05);
  EXPECT_EQ(pdf.fila(40), (V{"CCT:", "TURNO:", "GRUPO:", "FOLIO:"}));
  EXPECT_EQ(pdf.fila(45), (V{"09DST0012K", "Matutino", "1A", "AB12CD34EF"}));
  for (auto [texto, x] : {std::pair{"CCT:", 11.0}, {"TURNO:", 41.0}, {"GRUPO:", 71.0}, {"FOLIO:", 101.0}}) {
    EXPECT_NEAR(pdf.una(texto).x0, x, 0.05) << texto;
  }
  EXPECT_EQ(pdf.fila(50), V{});

  // Table titles.
  en_fila(pdf.una("CAMPOS"), 55);
  EXPECT_NEAR(pdf.una("LENGUAJES").cx(), 56 + 17.5, 0.05);
  EXPECT_EQ(pdf.fila(60), (V{"ASIGNATURA", "P1", "P2", "P3", "FINAL", "P1", "P2", "P3", "FINAL", "P1", "P2", "P3",
                             "FINAL", "P1", "P2", "P3", "FINAL"}));
  for (const auto& p : pdf.todas("P2")) en_fila(p, 60);
  EXPECT_NEAR(pdf.todas("P2")[2].cx(), 126 + 13.5, 0.05);

  // Subject rows: the grades under the subject's own field block.
  EXPECT_EQ(pdf.fila(65), (V{"ESPAÑOL", "7.0", "8.0", "7.5"}));
  EXPECT_NEAR(pdf.una("7.0").cx(), 60.5, 0.05);  // P1 of the first block
  EXPECT_NEAR(pdf.una("8.0").cx(), 78.5, 0.05);  // P3: the P2 cell stays empty
  EXPECT_NEAR(pdf.una("7.5").cx(), 87.0, 0.05);
  EXPECT_EQ(pdf.fila(70), (V{"HISTORIA", "9.25", "9.0", "9.0", "9.1"}));
  EXPECT_NEAR(pdf.una("9.25").cx(), 130.5, 0.05);
  EXPECT_NEAR(pdf.una("9.1").cx(), 157.0, 0.05);
  EXPECT_EQ(pdf.fila(75), V{"CLUB"});  // no field: its name alone
  EXPECT_EQ(pdf.fila(80), (V{"TECNOLOGÍA", "6.0"}));
  EXPECT_NEAR(pdf.una("6.0").cx(), 165.5, 0.05);

  // Final row at 65 + 5n, signatures at 75 + 5n and 80 + 5n (n = 4).
  EXPECT_EQ(pdf.fila(85), (V{"PROMEDIO", "FINAL", "DE", "GRADO", "8.3", "ASISTENCIAS", "(Días/Periodo)", "9.5", "0", "0"}));
  EXPECT_NEAR(pdf.una("8.3").cx(), 78, 0.05);
  EXPECT_NEAR(pdf.una("9.5").cx(), 145, 0.05);
  EXPECT_NEAR(pdf.todas("0")[1].cx(), 165, 0.05);
  const auto rayas = pdf.todas(std::string(34, '_'));
  ASSERT_EQ(rayas.size(), 2u);
  en_fila(rayas[0], 95);
  EXPECT_NEAR(rayas[0].x0, 11, 0.05);
  EXPECT_NEAR(rayas[1].x1, 204.9, 0.05);
  EXPECT_EQ(pdf.lineas().back(), "NOMBRE Y FIRMA DE LA DIRECTORA O DEL DIRECTOR FIRMA DE LA MADRE, PADRE O TUTOR(A)");
  en_fila(pdf.una("TUTOR(A)"), 100);
  EXPECT_NEAR(pdf.una("TUTOR(A)").x1, 204.9, 0.05);
}

TEST_F(Documentos, ReportCardRendersWithItsFills) {
  DatosBoleta d = boleta_base();
  CalificacionesBoleta c;
  c["ESPAÑOL"] = asignatura("LENGUAJES", 7.0, 7.5, std::nullopt, 7.2);
  d.CALIFICACIONES = c;
  const fs::path archivo = escribir(d, "b.pdf", "boleta");
  const QImage pagina = renderizar(archivo, 150);
  ASSERT_FALSE(pagina.isNull());
  EXPECT_EQ(pagina.size(), QSize(1275, 1650));  // US Letter at 150 dpi
  auto gris = [&](double x, double y) { return pixel_mm(pagina, x, y, 150).red(); };
  EXPECT_NEAR(gris(10.8, 55.6), 180, 3);   // field titles: mid grey
  EXPECT_NEAR(gris(10.8, 60.6), 220, 3);   // column titles: light grey
  EXPECT_NEAR(gris(83.8, 65.6), 220, 3);   // a subject's final cell
  EXPECT_NEAR(gris(56.8, 65.6), 255, 3);   // its period cells are not filled
  EXPECT_NEAR(gris(10.05, 62.5), 0, 100);  // the table's left border
  EXPECT_NEAR(gris(12, 31), 220, 3);       // header labels
}

TEST_F(Documentos, FortyFiveSubjectsContinueOnASecondPage) {
  DatosBoleta d = boleta_base();
  CalificacionesBoleta c;
  char nombre[16];
  for (int i = 1; i <= 45; ++i) {
    std::snprintf(nombre, sizeof nombre, "MATERIA%02d", i);
    c[nombre] = asignatura("LENGUAJES", 8.0, std::nullopt, std::nullopt, 8.0);
  }
  d.CALIFICACIONES = c;
  const LectorPdf pdf(escribir(d, "b.pdf", "boleta"));
  ASSERT_EQ(pdf.paginas(), 2);
  en_fila(pdf.una("MATERIA39"), 255);
  EXPECT_EQ(pdf.una("MATERIA39").pagina, 1);
  const Palabra primera = pdf.una("MATERIA40");
  EXPECT_EQ(primera.pagina, 2);
  en_fila(primera, 10);
  EXPECT_EQ(pdf.todas("ASIGNATURA").size(), 1u);  // titles are not repeated
  en_fila(pdf.una("PROMEDIO"), 40);                  // after the last of six rows on page 2
  EXPECT_EQ(pdf.una("PROMEDIO").pagina, 2);
  en_fila(pdf.una("TUTOR(A)"), 55);
}

// --- Credential ---

class Credencial : public Documentos {
 protected:
  // A QR image of the payload, written as the registry writes it.
  std::string escribir_qr(const std::string& payload) {
    fs::create_directories("assets/qr");
    // One bit a pixel, as the registry writes it.
    render_qr(payload).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).save("assets/qr/AB12CD34EF_qr.png");
    return "assets/qr/AB12CD34EF_qr.png";
  }
};

// The size a word was set in, from the height of its box (Helvetica's
// ascent plus descent is 0.925 of the size).
double tamano_de(const Palabra& p) { return (p.y1 - p.y0) / 0.925 * 72 / 25.4; }

TEST_F(Credencial, TheNameTakesAtMostThreeLinesAndPushesTheCurpDown) {
  const std::string tres = "María Guadalupe Fernández de la Concepción Hernández Villaseñor";
  struct Caso {
    std::string nombre;
    int lineas;
    double tamano;
    std::string impreso;  // empty: the whole name
  };
  const Caso casos[] = {
      {"Ana Pérez", 1, 9, ""},
      {"María Guadalupe Fernández de la Concepción", 2, 9, ""},
      {tres, 3, 9, ""},
      // Four lines at 9: set smaller until three lines hold it.
      {tres + " Martínez de la Garza Sánchez", 3, 8.5, ""},
      // Too long even at 7: the third line is cut.
      {tres + " " + tres + " " + tres, 3, 7, "María Guadalupe Fernández de la Concepción Hernández Villaseñor María"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    DatosBoleta d = boleta_base();
    d.INFO_GENERAL.Nombre = c.nombre;
    const LectorPdf pdf(escribir(d, "Credencial.pdf", "credencial"));
    const double curp_y = 32 + 4.0 * (c.lineas - 1);
    en_fila(pdf.una("Nombre:"), 20, 4);
    en_fila(pdf.una("CURP:"), curp_y - 4, 4);
    en_fila(pdf.una("PENM120704MDFRRN05"), curp_y, 4);
    EXPECT_NEAR(pdf.una("PENM120704MDFRRN05").x0, 41, 0.05);
    std::string nombre;
    for (int i = 0; i < c.lineas; ++i) {
      for (const auto& w : pdf.fila(24 + 4.0 * i, 1, 4)) nombre += (nombre.empty() ? "" : " ") + w;
    }
    if (c.impreso.empty()) {
      EXPECT_EQ(nombre, c.nombre);
    } else {
      EXPECT_EQ(nombre.rfind(c.impreso, 0), 0u) << nombre;
      EXPECT_EQ(nombre.substr(nombre.size() - 3), "…") << nombre;
    }
    EXPECT_NEAR(tamano_de(pdf.todas("María").empty() ? pdf.una("Ana") : pdf.todas("María")[0]), c.tamano, 0.1);
    en_fila(pdf.una("Grado/Grupo:"), 44, 4);  // fixed, whatever the name's length
  }
}

TEST_F(Credencial, CardTextsAndPlaces) {
  DatosBoleta d = boleta_base();
  d.INFO_GENERAL.Grado = "2do Grado";
  d.INFO_GENERAL.Grupo = "2C";
  d.INFO_GENERAL.Turno = "Vespertino";
  const LectorPdf pdf(escribir(d, "Credencial.pdf", "credencial"));
  EXPECT_EQ(pdf.lineas(), (std::vector<std::string>{"Escuela Secundaria Técnica 12", "Nombre:", "María José Peña Ñúñez",
                                                    "CURP:", "PENM120704MDFRRN05", "Grado/Grupo: Turno:",
                                                    "2. 2C Vespertino", "Ciclo Escolar: 2024-2025"}));
  en_fila(pdf.una("Técnica"), 12, 4);
  EXPECT_NEAR(pdf.una("Escuela").x0 + (pdf.una("12").x1 - pdf.una("Escuela").x0) / 2, 52.5, 0.05);
  EXPECT_NEAR(pdf.una("Turno:").x0, 61, 0.05);
  en_fila(pdf.una("2C"), 48, 4);
  // Too long for the room before the QR at x = 61: it ends 1 before the QR.
  EXPECT_NEAR(pdf.una("Vespertino").x1, 71, 0.05);
  en_fila(pdf.una("2024-2025"), 54, 4);
  EXPECT_NEAR(pdf.una("Ciclo").x0 + (pdf.una("2024-2025").x1 - pdf.una("Ciclo").x0) / 2, 43, 0.05);
}

TEST_F(Credencial, QrDecodesAndThePhotoFillsItsSquare) {
  // The worst case for the reader: the longest shift and a three-line name crowd the code.
  DatosBoleta d = boleta_base();
  d.INFO_GENERAL.Nombre = "María Guadalupe Fernández de la Concepción Hernández Villaseñor";
  d.INFO_GENERAL.Turno = "Vespertino";
  d.INFO_GENERAL.Ruta_QR = escribir_qr("FOLIO:AB12CD34EF|CCT:09DST0012K");
  fs::create_directories("assets/fotos");
  QImage retrato(40, 80, QImage::Format_RGB32);  // portrait: stretched to the square all the same
  retrato.fill(QColor(200, 0, 0));
  ASSERT_TRUE(retrato.save("assets/fotos/AB12CD34EF_foto.jpg"));
  d.INFO_GENERAL.RUTA_FOTO = "assets/fotos/AB12CD34EF_foto.jpg";
  ConsoleCapture consola;
  const fs::path archivo = escribir(d, "Credencial.pdf", "credencial");
  EXPECT_EQ(consola.text(), "");

  const QImage pagina = renderizar(archivo, 150);
  ASSERT_FALSE(pagina.isNull());
  for (auto [x, y] : {std::pair{13.6, 19.6}, {37.4, 19.6}, {13.6, 43.4}, {37.4, 43.4}, {25.5, 31.5}}) {
    const QColor c = pixel_mm(pagina, x, y, 150);
    EXPECT_TRUE(c.red() > 150 && c.green() < 60) << x << "," << y << " " << c.name().toStdString();
  }
  const std::string qr = testing::run_command("zbarimg -q --raw '" + (archivo.parent_path() / "pagina.png").string() + "' 2>/dev/null");
  EXPECT_EQ(qr, "FOLIO:AB12CD34EF|CCT:09DST0012K\n");
}

TEST_F(Credencial, UnreadableImagesLeaveAConsoleLineAndTheCardIsWritten) {
  fs::create_directories("assets/fotos");
  fs::create_directories("assets/qr");
  // A PNG signature followed by garbage: the kind that brings libpng down.
  { std::ofstream("assets/fotos/F_foto.png", std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(200, 'x'); }
  { std::ofstream("assets/qr/F_qr.png", std::ios::binary) << "no es una imagen"; }
  struct Caso {
    std::optional<std::string> foto, qr;
    std::vector<std::string> avisos;
  };
  const Caso casos[] = {
      {"assets/fotos/F_foto.png", "assets/qr/F_qr.png",
       {"Error al cargar imagen assets/fotos/F_foto.png: ", "Error al cargar QR assets/qr/F_qr.png: "}},
      {std::nullopt, "assets/qr/no_existe.png", {}},
      {"assets/fotos/no_existe.jpg", std::nullopt, {}},
  };
  for (const Caso& c : casos) {
    DatosBoleta d = boleta_base();
    d.INFO_GENERAL.RUTA_FOTO = c.foto;
    d.INFO_GENERAL.Ruta_QR = c.qr;
    ConsoleCapture consola;
    const LectorPdf pdf(escribir(d, "Credencial.pdf", "credencial"));
    EXPECT_EQ(pdf.fila(32, 1, 4), std::vector<std::string>{"PENM120704MDFRRN05"});
    std::istringstream lineas(consola.text());
    std::vector<std::string> avisos;
    for (std::string l; std::getline(lineas, l);) avisos.push_back(l);
    ASSERT_EQ(avisos.size(), c.avisos.size()) << consola.text();
    for (std::size_t i = 0; i < avisos.size(); ++i) {
      EXPECT_EQ(avisos[i].substr(0, c.avisos[i].size()), c.avisos[i]);
      EXPECT_GT(avisos[i].size(), c.avisos[i].size());  // the reader's own reason follows
    }
  }
}

// --- Saving and opening ---

TEST_F(Documentos, SavesUnderReportsReplacesAndOpensTheAbsolutePath) {
  DatosBoleta d = boleta_base();
  d.CALIFICACIONES = CalificacionesBoleta{};
  PDFGenerator primero(d, abridor_);
  EXPECT_EQ(primero.generate_pdf("Boleta_PENM120704MDFRRN05.pdf", "boleta"),
            (fs::path("assets") / "reports" / "Boleta_PENM120704MDFRRN05.pdf").string());
  d.INFO_GENERAL.Nombre = "Otro Nombre";
  PDFGenerator segundo(d, abridor_);
  segundo.generate_pdf("Boleta_PENM120704MDFRRN05.pdf", "boleta");

  const fs::path archivo = dir_ / "assets/reports/Boleta_PENM120704MDFRRN05.pdf";
  EXPECT_EQ(abiertos_, (std::vector<fs::path>{fs::canonical(archivo), fs::canonical(archivo)}));
  EXPECT_EQ(LectorPdf(archivo).una("Otro").texto, "Otro");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "assets/reports"), fs::directory_iterator{}), 1);
}

TEST_F(Documentos, AFileNameFromStoredTextStaysInTheFolder) {
  const std::string ruta = PDFGenerator(boleta_base(), abridor_).generate_pdf("Credencial_../../fuera.pdf", "credencial");
  EXPECT_EQ(ruta, (fs::path("assets") / "reports" / "Credencial_.._.._fuera.pdf").string());
  EXPECT_TRUE(fs::exists(dir_ / ruta));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "fuera.pdf"));
}

TEST_F(Documentos, AFailedDocumentLeavesThePreviousFileWhole) {
  DatosBoleta d = boleta_base();
  d.CALIFICACIONES = CalificacionesBoleta{};
  const fs::path archivo = escribir(d, "Boleta_X.pdf", "boleta");
  const auto tamano = fs::file_size(archivo);
  d.INFO_GENERAL.Nombre = "Ωmega";
  PDFGenerator gen(d, abridor_);
  EXPECT_THROW(gen.generate_pdf("Boleta_X.pdf", "boleta"), ErrorDocumento);
  EXPECT_EQ(fs::file_size(archivo), tamano);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "assets/reports"), fs::directory_iterator{}), 1);
  EXPECT_EQ(abiertos_.size(), 1u);
}

TEST_F(Documentos, FolderAndViewerFailures) {
  fs::create_directories("assets");
  { std::ofstream("assets/reports") << "no es carpeta"; }
  try {
    PDFGenerator(boleta_base(), abridor_).generate_pdf("c.pdf", "credencial");
    ADD_FAILURE() << "escribió sin carpeta";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo crear la carpeta assets/reports: ", 0), 0u) << e.what();
  }
  fs::remove("assets/reports");

  // A desktop that refuses: the file stays written, a console line says so.
  ConsoleCapture consola;
  const std::string ruta =
      PDFGenerator(boleta_base(), [](const fs::path&) { return false; }).generate_pdf("c.pdf", "credencial");
  EXPECT_TRUE(fs::exists(ruta));
  EXPECT_EQ(consola.text().rfind("No se pudo abrir el PDF automáticamente: ", 0), 0u) << consola.text();
}

}  // namespace
}  // namespace tivoran
