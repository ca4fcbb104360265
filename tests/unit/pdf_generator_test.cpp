// The PDF writer: the millimetre cell layer, the report card and the
// credential. Documents are read back with poppler (word boxes from
// `pdftotext -bbox`, pixels from `pdftoppm`) and checked against the layout.
#include "core/photo_source.h"
#include "core/qr_image.h"
#include "documents/pdf_generator.h"
#include "support/console_capture.h"
#include "support/command.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
  // Pages count from 1; 0 is left for the blank word that una returns when its search fails.
  int pagina = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // millimetres from the top-left corner
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};

std::string sin_entidades(std::string s) {
  // The ampersand comes last on purpose. The text "&lt;" is stored as "&amp;lt;"; undoing "&amp;"
  // first would leave "&lt;" for the next step, which would wrongly turn it into "<".
  for (auto [entidad, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t i; (i = s.find(entidad)) != std::string::npos;) s.replace(i, std::string(entidad).size(), c);
  }
  return s;
}

// Runs pdftotext once in the constructor and keeps the words in reading order; all the queries
// work on that list. The tool's errors are discarded, so a document it cannot read shows up as
// zero pages and no words, not as an exception.
class LectorPdf {
 public:
  explicit LectorPdf(const fs::path& pdf) {
    const std::string xml = testing::run_command("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
    const std::regex pagina("<page ");
    const std::regex palabra(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
    // PDF measures in points of 1/72 inch, so a Letter page 612 points wide is 612 × 25.4 / 72 =
    // 215.9 mm.
    constexpr double mm = 25.4 / 72;
    int n = 0;
    std::istringstream lineas(xml);
    for (std::string linea; std::getline(lineas, linea);) {
      std::smatch m;
      // The page tag comes before its words in the output, so the running count is the page of the
      // words that follow.
      if (std::regex_search(linea, pagina)) ++n;
      if (std::regex_search(linea, m, palabra)) {
        palabras_.push_back({sin_entidades(m[5]), n, std::stod(m[1]) * mm, std::stod(m[2]) * mm, std::stod(m[3]) * mm,
                             std::stod(m[4]) * mm});
      }
    }
    paginas_ = n;
    // fila, lineas and todas all depend on this order. Words of one row come out left to right
    // when their tops are equal, which holds for one font size; words of different sizes on a row
    // are ordered by their tops first.
    std::stable_sort(palabras_.begin(), palabras_.end(), [](const Palabra& a, const Palabra& b) {
      return std::tie(a.pagina, a.y0, a.x0) < std::tie(b.pagina, b.y0, b.x0);
    });
  }

  int paginas() const { return paginas_; }
  const std::vector<Palabra>& palabras() const { return palabras_; }

  // The result keeps reading order, so callers may index it: the third "P2" is the one in the
  // third block of the report card.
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
      // This failure does not stop the test. The caller goes on with a blank word at (0, 0) on
      // page 0, so further failures after this message usually have the same cause.
      ADD_FAILURE() << "\"" << texto << "\" aparece " << r.size() << " veces";
      return {};
    }
    return r.front();
  }
  // Words whose centre lies in the 5-high row starting at y (page 1 unless told).
  std::vector<std::string> fila(double y, int pagina = 1, double alto = 5) const {
    std::vector<std::string> r;
    for (const auto& p : palabras_) {
      // The centre decides, not the whole box, so text whose box is taller than its row still
      // belongs to one row. For y = 20 and height 5 the centre must lie strictly between 20 and
      // 25.
      if (p.pagina == pagina && p.cy() > y && p.cy() < y + alto) r.push_back(p.texto);
    }
    return r;
  }
  // Lines of text of a page, words joined by spaces.
  std::vector<std::string> lineas(int pagina = 1) const {
    std::vector<std::string> r;
    // A start value far above the page makes the first word open a line, so r.back() is not
    // reached while the list is empty.
    double y = -100;
    for (const auto& p : palabras_) {
      if (p.pagina != pagina) continue;
      // Each word is compared with the first word of its line, not with the previous word, so
      // small offsets cannot add up along a row.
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
  // With -singlefile the tool adds just ".png" to this base, with no page number. Later calls in
  // the same folder overwrite the picture, and the QR checks read that same file, so they must run
  // after the rendering they mean to check.
  const std::string base = (pdf.parent_path() / "pagina").string();
  testing::run_command("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1" + " -singlefile -png '" + pdf.string() +
                       "' '" + base + "'");
  return QImage(QString::fromStdString(base + ".png"));
}

QColor pixel_mm(const QImage& pagina, double x, double y, int dpi) {
  // The cast drops the fraction: 13.6 mm at 150 dpi is 80.3, so column 80. The dpi must be the one
  // the page was rendered with.
  return pagina.pixelColor(static_cast<int>(x / 25.4 * dpi), static_cast<int>(y / 25.4 * dpi));
}

// --- What a written page draws, from its content streams ---

struct Caja {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // millimetres from the top-left corner
};

// Rectangles (cell borders and fills, frames), straight lines and placed
// images of a one-page document, as the PDF's drawing operators say.
struct DibujoPdf {
  std::vector<Caja> rectangulos, lineas, imagenes;
};

std::string inflar(const std::string& comprimido) {
  // qUncompress wants the expected size in front; it grows the buffer when short.
  const quint32 esperado = static_cast<quint32>(std::min<std::size_t>(comprimido.size() * 50 + 65536, 16 << 20));
  QByteArray datos;
  // The size goes in as four bytes, highest first. For 1000 compressed bytes the guess is 115536,
  // hex 0001C350, so 00 01 C3 50 is written.
  for (int desplazamiento : {24, 16, 8, 0}) datos.append(static_cast<char>((esperado >> desplazamiento) & 0xFF));
  datos.append(comprimido.data(), static_cast<qsizetype>(comprimido.size()));
  const QByteArray plano = qUncompress(datos);
  return std::string(plano.constData(), static_cast<std::size_t>(plano.size()));
}

// Walks the file from stream to stream, inflates those that are not images and reads them token by
// token: numbers pile up until an operator uses them. Rectangles and lines are taken as page
// coordinates with no transformation applied, so the result holds for pages that draw them outside
// any changed matrix.
DibujoPdf leer_dibujo(const fs::path& archivo) {
  std::ifstream in(archivo, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr double mm = 25.4 / 72;
  constexpr double alto = PdfDocument::kAltoPagina;
  // PDF measures from the bottom-left corner and allows negative sizes; the result is measured
  // from the top and has its corners in order. On a page 279.4 high, y = 720 with h = 36 points
  // gives a top of 279.4 − 266.7 = 12.7 and a bottom of 25.4.
  auto caja = [&](double x, double y, double w, double h) {
    return Caja{std::min(x, x + w) * mm, alto - std::max(y, y + h) * mm, std::max(x, x + w) * mm,
                alto - std::min(y, y + h) * mm};
  };
  DibujoPdf dibujo;
  for (std::size_t pos = 0; (pos = pdf.find("stream", pos)) != std::string::npos;) {
    // The search word also occurs inside "endstream"; the three letters before it tell the end of
    // a stream from the start of one.
    if (pos >= 3 && pdf.compare(pos - 3, 3, "end") == 0) {
      pos += 6;
      continue;
    }
    std::size_t inicio = pos + 6;
    // One line ending separates the keyword from the data, either CR LF or LF. No more than that
    // is skipped, because the data itself may begin with such bytes.
    if (pdf[inicio] == '\r') ++inicio;
    if (pdf[inicio] == '\n') ++inicio;
    const std::size_t fin = pdf.find("endstream", inicio);
    // Searching backwards finds the object that owns this stream, and its dictionary names the
    // type and the filter. The leading blank keeps "endobj" from matching.
    const std::size_t obj = pdf.rfind(" obj", pos);
    const std::string cabecera = pdf.substr(obj, pos - obj);
    std::string contenido = pdf.substr(inicio, fin - inicio);
    // The position moves past "endstream" before the image check below, whose continue would
    // otherwise find the same stream again.
    pos = fin + 9;
    if (cabecera.find("/Image") != std::string::npos) continue;
    if (cabecera.find("/FlateDecode") != std::string::npos) contenido = inflar(contenido);

    std::vector<double> numeros;
    std::array<double, 6> matriz{};
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < contenido.size();) {
      const char c = contenido[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(') {  // a text string: skip it, escapes included
        // Strings may hold balanced brackets and escaped ones, so the depth is counted and the
        // character after a backslash is passed over. Without this, printed text such as "10 20 m"
        // would be taken for drawing operators.
        int nivel = 0;
        for (; i < contenido.size(); ++i) {
          if (contenido[i] == '\\') {
            ++i;
          } else if (contenido[i] == '(') {
            ++nivel;
          } else if (contenido[i] == ')' && --nivel == 0) {
            ++i;
            break;
          }
        }
      } else {
        std::size_t j = i;
        while (j < contenido.size() && !std::isspace(static_cast<unsigned char>(contenido[j])) && contenido[j] != '(')
          ++j;
        const std::string token = contenido.substr(i, j - i);
        i = j;
        if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.') {
          numeros.push_back(std::stod(token));
          continue;
        }
        const std::size_t n = numeros.size();
        // Operands come before their operator in PDF, so the last four numbers are x, y, width and
        // height.
        if (token == "re" && n >= 4) {
          dibujo.rectangulos.push_back(caja(numeros[n - 4], numeros[n - 3], numeros[n - 2], numeros[n - 1]));
        } else if (token == "m" && n >= 2) {
          mx = numeros[n - 2];
          // "m" draws nothing by itself; the point is kept because the "l" that follows gives just
          // the other end of the line.
          my = numeros[n - 1];
        } else if (token == "l" && n >= 2) {
          dibujo.lineas.push_back(caja(mx, my, numeros[n - 2] - mx, numeros[n - 1] - my));
        } else if (token == "cm" && n >= 6) {
          // The matrix is a b c d e f. An image is drawn as a unit square, so for an upright one a
          // and d are its width and height and e and f its lower left corner. The "Do" branch
          // reads them in those places.
          std::copy(numeros.end() - 6, numeros.end(), matriz.begin());
        } else if (token == "Do") {
          dibujo.imagenes.push_back(caja(matriz[4], matriz[5], matriz[0], matriz[3]));
        }
        // An operator consumes its operands. Clearing here, also for operators that are ignored,
        // keeps leftover numbers from reaching the next one.
        numeros.clear();
      }
    }
  }
  return dibujo;
}

Caja caja_de(const Palabra& p) { return {p.x0, p.y0, p.x1, p.y1}; }

// Boxes that share more than a hair (text boxes touch at most).
bool se_cruzan(const Caja& a, const Caja& b, double holgura = 0.02) {
  // The overlap must exceed the slack in both directions. Boxes spanning 10 to 20 and 19.99 to 30
  // share 0.01 in x, which counts as touching.
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > holgura && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > holgura;
}
// The slack works in favour of a: it may stick out of b by up to 0.02 mm on each side and still
// count as inside.
bool dentro(const Caja& a, const Caja& b, double holgura = 0.02) {
  return a.x0 >= b.x0 - holgura && a.x1 <= b.x1 + holgura && a.y0 >= b.y0 - holgura && a.y1 <= b.y1 + holgura;
}
std::string describir(const Caja& c) {
  std::ostringstream o;
  o << "(" << c.x0 << ", " << c.y0 << ")-(" << c.x1 << ", " << c.y1 << ")";
  return o.str();
}

// Each test writes inside a folder of its own, its working directory.
class EnCarpeta : public ::testing::Test {
 protected:
  fs::path dir_ = testing::make_temp_dir();
  // Held as an optional so that TearDown can end it at a chosen moment, earlier than the fixture's
  // own destruction.
  std::optional<testing::WorkingDirectory> cwd_;
  void SetUp() override { cwd_.emplace(dir_); }
  void TearDown() override {
    // The old working directory comes back first, so that the folder is no longer the current one
    // when it is deleted.
    cwd_.reset();
    fs::remove_all(dir_);
  }

  fs::path guardar(PdfDocument& doc, const std::string& nombre = "capa.pdf") {
    // The relative name lands in dir_ because SetUp made it the working directory. The stream is a
    // temporary that closes at the end of this statement, so the file is complete when the path is
    // returned.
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
  const Caso casos[] = {
      {Alineacion::Izquierda, "izquierda"}, {Alineacion::Centro, "centro"}, {Alineacion::Derecha, "derecha"}};
  PdfDocument doc;
  doc.set_y(20);
  for (const Caso& c : casos) {
    doc.set_x(30);
    doc.cell(100, 5, c.texto, true, Despues::SiguienteLinea, c.align);
  }
  const LectorPdf pdf(guardar(doc));
  // A cell keeps 1 mm free at each side. Over x = 30 to 130 that puts left-aligned text at 31,
  // centred text around 80 and the end of right-aligned text at 129.
  EXPECT_NEAR(pdf.una("izquierda").x0, 31.0, 0.05);
  EXPECT_NEAR(pdf.una("centro").cx(), 80.0, 0.05);
  EXPECT_NEAR(pdf.una("derecha").x1, 129.0, 0.05);
  en_fila(pdf.una("izquierda"), 20);
  en_fila(pdf.una("derecha"), 30);
}

TEST_F(CapaPdf, FullWidthCellReachesTheRightMarginAndMovesRight) {
  PdfDocument doc;
  doc.set_xy(50, 10);
  doc.cell(0, 5, "fin", false, Despues::Derecha, Alineacion::Derecha);
  // Width 0 means up to the right margin, 215.9 − 10 = 205.9, and the position stays there. The
  // text ends 1 mm earlier, at 204.9.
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
  // The usable width is the cell less 1 mm per side. In the last case 23 mm are left; an "A" at 9
  // points is about 2.12 mm wide, so ten fit (21.2) and eleven do not (23.3), and 31 letters break
  // into 10, 10, 10 and 1.
  const Caso casos[] = {
      {"uno dos tres cuatro cinco seis", 20, {"uno dos tres", "cuatro cinco", "seis"}},
      {"cabe todo", 50, {"cabe todo"}},
      {"primera\nsegunda", 80, {"primera", "segunda"}},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 25, {"AAAAAAAAAA", "AAAAAAAAAA", "AAAAAAAAAA", "A"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    PdfDocument doc;
    doc.set_font("Arial", "", 9);
    doc.set_xy(40, 20);
    doc.multi_cell(c.ancho, 4, c.texto);
    // Each line adds the given height of 4, so three lines end at 20 + 12 = 32. The x position
    // returns to the left margin and not to the 40 where the block began.
    EXPECT_DOUBLE_EQ(doc.get_y(), 20 + 4.0 * static_cast<double>(c.lineas.size()));
    EXPECT_DOUBLE_EQ(doc.get_x(), 10);
    const LectorPdf pdf(guardar(doc));
    EXPECT_EQ(pdf.lineas(), c.lineas);
    for (const auto& p : pdf.palabras()) EXPECT_LE(p.x1, 40 + c.ancho - 1 + 0.01) << p.texto;
  }
}

TEST_F(CapaPdf, CellBelowTheBreakLineStartsANewPageAtTheSameX) {
  PdfDocument doc;
  // Row i starts at 10 + 5i. Row 49 ends at 260 and still fits, while row 50 would end at 265,
  // past 264.4, and so opens the second page at y = 10.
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

// Accepts `cupo` bytes, then refuses every write, as a full disk does.
class DispositivoLleno : public QIODevice {
 public:
  // A QIODevice rejects writes until it is open, so the constructor opens it; the test can then
  // pass the device straight to guardar.
  explicit DispositivoLleno(qint64 cupo) : cupo_(cupo) { open(QIODevice::WriteOnly); }
  QByteArray recibido;

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 len) override {
    // A block that does not fit whole is refused whole: nothing is stored and -1 reports the
    // error. The bytes already received are what counts against the quota.
    if (recibido.size() + len > cupo_) return -1;
    recibido.append(data, len);
    return len;
  }

 private:
  qint64 cupo_;
};

TEST_F(CapaPdf, ARefusedWriteFailsTheSaveAndTheDocumentCanBeSavedAgain) {
  PdfDocument doc;
  for (int i = 0; i < 120; ++i) doc.cell(20, 5, "fila" + std::to_string(i), true, Despues::SiguienteLinea);
  DispositivoLleno lleno(600);
  EXPECT_THROW(doc.guardar(lleno), std::runtime_error);
  // The failed save leaves the document as it was: a second one is whole.
  const LectorPdf pdf(guardar(doc));
  EXPECT_EQ(pdf.una("fila0").pagina, 1);
  // A page holds 50 rows of 5, so rows 0 to 49, 50 to 99 and 100 to 119 fill three pages. Finding
  // the last row on page 3 shows that the failed save lost and doubled nothing.
  EXPECT_EQ(pdf.una("fila119").pagina, 3);
}

// The layer appends each page's operators to the library's page stream,
// deflates finished pages and images itself and saves through its own
// writer, all by reaching into libharu's records: a library whose records
// moved shows here as a document that does not read back.
TEST_F(CapaPdf, WhatTheLayerWritesIntoTheLibraryReadsBack) {
  PdfDocument doc;
  QImage gris(40, 40, QImage::Format_Grayscale8);  // not black and white, so deflated rather than fax-coded
  gris.fill(QColor(100, 100, 100));
  doc.image(gris, 100, 100, 20, 20);
  for (int i = 0; i < 120; ++i) doc.cell(20, 5, "linea" + std::to_string(i), true, Despues::SiguienteLinea);
  doc.guardar(dir_ / "capa.pdf");

  const LectorPdf pdf(dir_ / "capa.pdf");
  EXPECT_EQ(pdf.paginas(), 3);
  EXPECT_EQ(pdf.una("linea0").pagina, 1);
  EXPECT_EQ(pdf.una("linea119").pagina, 3);
  // (110, 110) is the middle of the 20 mm image placed at (100, 100). The grey must come back
  // through both the compression and the placing, give or take 3 levels.
  EXPECT_NEAR(pixel_mm(renderizar(dir_ / "capa.pdf", 100), 110, 110, 100).red(), 100, 3);

  // Every stream in the file is deflated and says so: nothing is left raw.
  const std::string bytes = testing::read_file(dir_ / "capa.pdf");
  const auto contar = [&bytes](const std::string& que) {
    std::size_t n = 0;
    for (auto p = bytes.find(que); p != std::string::npos; p = bytes.find(que, p + 1)) ++n;
    return n;
  };
  EXPECT_GE(contar("endstream"), 4u);  // three pages and the image
  // The test relies on each stream naming its filter once, so equal counts mean that no stream
  // went out uncompressed. The next check backs this up: page text must not be found in clear
  // among the bytes.
  EXPECT_EQ(contar("/FlateDecode"), contar("endstream"));
  EXPECT_EQ(contar("linea0"), 0u);
}

// A page list of the library holds at most 32,767 entries: a batch past
// that is written whole, its pages in order.
TEST_F(CapaPdf, ABatchOfMoreThan32767PagesIsWrittenWhole) {
  // Three pages more than a single list can hold, so the document has to spread them over several
  // lists.
  constexpr int kPaginas = 32'770;
  {
    // The inner block destroys the document before the tools run, so its memory is not held while
    // they read the large file.
    PdfDocument doc;
    for (int i = 1; i <= kPaginas; ++i) {
      doc.add_page();
      doc.cell(40, 5, "pagina" + std::to_string(i));
    }
    doc.guardar(dir_ / "lote.pdf");
  }
  const std::string ruta = (dir_ / "lote.pdf").string();
  const std::string info = testing::run_command("pdfinfo '" + ruta + "' 2>&1");
  const std::size_t paginas = info.find("Pages:");
  // Fatal on purpose: without "Pages:" the substr below would work from a meaningless position.
  // The tool's errors are merged into info, so the message shows why.
  ASSERT_NE(paginas, std::string::npos) << info;
  EXPECT_EQ(std::stoi(info.substr(paginas + 6)), kPaginas) << info;
  // Both sides of the 32,767 limit and the last page are among the samples; a page written out of
  // order would show another number than its own.
  for (const int p : {1, 1000, 1001, 32'767, 32'768, kPaginas}) {
    const std::string texto = testing::run_command("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) +
                                                   " '" + ruta + "' - 2>&1");
    // pdftotext ends a page with a form feed, so the text is cut at the first line break or form
    // feed before comparing.
    EXPECT_EQ(texto.substr(0, texto.find_first_of("\n\f")), "pagina" + std::to_string(p));
  }
}

TEST_F(CapaPdf, EveryWinAnsiCharacterPrints) {
  // Latin-1 and what a word processor pastes: quotes, dashes, the ellipsis.
  const std::string texto = "ÁÉÍÓÚ Ü Ñ áéíóú ü ñ ¿¡ Çç ß ÿ «°» O’Brien “así” – — … € Œ ™";
  PdfDocument doc;
  doc.cell(0, 5, texto);
  // lineas joins words with one blank, so the sample must use single blanks for this comparison of
  // the whole line to hold.
  EXPECT_EQ(LectorPdf(guardar(doc)).lineas(), std::vector<std::string>{texto});
}

TEST_F(CapaPdf, FittingShrinksThenCutsWithAnEllipsis) {
  PdfDocument doc;
  doc.set_font("Arial", "", 9);
  const std::string corto = "Ana Pérez";
  const std::string largo = "María Guadalupe Fernández de la Concepción";
  EXPECT_EQ(doc.fitting_size(corto, 50, 9, 7), 9);
  EXPECT_EQ(doc.shorten(corto, 50), corto);
  // The first numbers are the cell width, the wanted size and the smallest allowed one. The usable
  // width is 60 − 2 = 58, which the two checks below approach from both sides: this size fits and
  // half a point more does not.
  const double tamano = doc.fitting_size(largo, 60, 9, 6);
  EXPECT_LT(tamano, 9);
  doc.set_font("Arial", "", tamano);
  EXPECT_LE(doc.string_width(largo), 58);
  doc.set_font("Arial", "", tamano + 0.5);
  EXPECT_GT(doc.string_width(largo), 58);  // the largest size that fits

  doc.set_font("Arial", "", 9);
  const std::string cortado = doc.shorten(largo, 30);
  // The ellipsis takes three bytes in UTF-8, hence the 3. What stands before it must be an
  // unchanged beginning of the original name.
  EXPECT_EQ(cortado.substr(cortado.size() - 3), "…");
  EXPECT_EQ(largo.rfind(cortado.substr(0, cortado.size() - 3), 0), 0u);
  EXPECT_LE(doc.string_width(cortado), 28);

  // The last argument caps the number of lines. The first line must break as it would without a
  // cap; the rest of the text is cut in the last line, which gets the ellipsis.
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
  // Three characters outside the font's encoding, two control characters and one broken sequence:
  // \xC3 announces a second byte that does not follow. The message must name the character and its
  // code, so that a user can find it in the data.
  const Caso casos[] = {{"Ωmega", "«Ω» (U+03A9)"},
                        {"Łódź", "«Ł» (U+0141)"},
                        {"precio 5 ₽", "«₽» (U+20BD)"},
                        {"control \u0081 C1", "carácter de control U+0081"},
                        {"con\ttabulador", "carácter de control U+0009"},
                        {"roto \xC3", "UTF-8"}};
  for (const Caso& c : casos) {
    PdfDocument doc;
    try {
      doc.cell(0, 5, c.texto);
      // Reached only when cell accepts the text. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "aceptó " << c.texto;
    } catch (const ErrorDocumento& e) {
      EXPECT_NE(std::string(e.what()).find(c.nombrado), std::string::npos) << e.what();
    }
  }
}

// --- Documents ---

DatosBoleta boleta_base() {
  // A complete student with neither photo, QR path nor grades. Tests add what they look at, so a
  // console line or an image in a result comes from what the test itself set.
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

// A grade of nullopt leaves its cell empty. A campo of nullopt means the subject belongs to no
// block, and then its name is printed without grades.
CalificacionAsignatura asignatura(std::optional<std::string> campo, std::optional<double> p1, std::optional<double> p2,
                                  std::optional<double> p3, std::optional<double> final) {
  return {std::move(campo), p1, p2, p3, final};
}

class Documentos : public EnCarpeta {
 protected:
  std::vector<fs::path> abiertos_;
  // Takes the place of the desktop viewer: it records the path and reports success, so no window
  // opens and tests can check what would have been shown.
  AbridorArchivos abridor_ = [this](const fs::path& p) {
    abiertos_.push_back(p);
    return true;
  };

  fs::path escribir(DatosBoleta datos, const std::string& nombre, const std::string& tipo) {
    PDFGenerator gen(std::move(datos), abridor_);
    // generate_pdf answers with a path relative to the working directory; putting dir_ in front
    // gives one that does not depend on it.
    return dir_ / gen.generate_pdf(nombre, tipo);
  }
};

TEST_F(Documentos, ReportCardFollowsTheLayout) {
  DatosBoleta d = boleta_base();
  CalificacionesBoleta c;
  // The rows are expected in the order of these insertions, not by name: CLUB would come first in
  // the alphabet but is printed third.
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
  // The title is three words, so its centre is taken from the left edge of the first to the right
  // edge of the last. Half the page width is 107.95.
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
  // Four blocks 35 wide start at x = 56, 91, 126 and 161. Each holds three period cells of 9 and a
  // final cell of 8, so the centres lie 4.5, 13.5, 22.5 and 31 from the block's start.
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
  // A grade keeps its second decimal when it has one (9.25), and a whole number still shows one
  // decimal (9.0).
  EXPECT_EQ(pdf.fila(70), (V{"HISTORIA", "9.25", "9.0", "9.0", "9.1"}));
  EXPECT_NEAR(pdf.una("9.25").cx(), 130.5, 0.05);
  EXPECT_NEAR(pdf.una("9.1").cx(), 157.0, 0.05);
  EXPECT_EQ(pdf.fila(75), V{"CLUB"});  // no field: its name alone
  EXPECT_EQ(pdf.fila(80), (V{"TECNOLOGÍA", "6.0"}));
  EXPECT_NEAR(pdf.una("6.0").cx(), 165.5, 0.05);

  // Final row at 65 + 5n, signatures at 75 + 5n and 80 + 5n (n = 4).
  EXPECT_EQ(pdf.fila(85),
            (V{"PROMEDIO", "FINAL", "DE", "GRADO", "8.3", "ASISTENCIAS", "(Días/Periodo)", "9.5", "0", "0"}));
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
  // The fills are greys, so the red channel alone gives the level. The sample points lie under 1
  // mm from a cell's top-left corner, clear of both its border and its text.
  auto gris = [&](double x, double y) { return pixel_mm(pagina, x, y, 150).red(); };
  EXPECT_NEAR(gris(10.8, 55.6), 180, 3);   // field titles: mid grey
  EXPECT_NEAR(gris(10.8, 60.6), 220, 3);   // column titles: light grey
  EXPECT_NEAR(gris(83.8, 65.6), 220, 3);   // a subject's final cell
  EXPECT_NEAR(gris(56.8, 65.6), 255, 3);   // its period cells are not filled
  // The border is thinner than a pixel at this resolution and comes out blended with its
  // surroundings, hence the wide tolerance.
  EXPECT_NEAR(gris(10.05, 62.5), 0, 100);  // the table's left border
  EXPECT_NEAR(gris(12, 31), 220, 3);       // header labels
}

TEST_F(Documentos, FortyFiveSubjectsContinueOnASecondPage) {
  DatosBoleta d = boleta_base();
  CalificacionesBoleta c;
  char nombre[16];
  // Subject i is printed at 65 + 5(i − 1): number 39 sits at 255 and fits, number 40 would end at
  // 265 and moves over. Six rows remain for page 2, from 10 to 35, which puts the final row at 40
  // and the signatures at 55.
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
  en_fila(pdf.una("PROMEDIO"), 40);               // after the last of six rows on page 2
  EXPECT_EQ(pdf.una("PROMEDIO").pagina, 2);
  en_fila(pdf.una("TUTOR(A)"), 55);
}

// --- Credential ---

class Credencial : public Documentos {
 protected:
  // A QR image of the payload, written as the registry writes it.
  std::string escribir_qr(const std::string& payload) {
    // The folder and the returned path are relative to the test's own working directory, where the
    // generator will resolve them too.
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
  // All the names are checked against the same grid: lines of 4 from y = 24, at 9 points while
  // three lines suffice. After that the size falls, and the text is cut only when the smallest
  // size is still too large.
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
    // The CURP value stands at 32 under one line, 36 under two and 40 under three. At 40 it ends
    // at 44, exactly where the fixed Grado/Grupo row begins, so a fourth name line would collide
    // with that row.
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
      // For the cut name a known beginning and the closing ellipsis are checked, not the exact
      // place of the cut.
      EXPECT_EQ(nombre.rfind(c.impreso, 0), 0u) << nombre;
      EXPECT_EQ(nombre.substr(nombre.size() - 3), "…") << nombre;
    }
    // Any word of the name shows its size; each name holds either "María" or "Ana". At 9 points
    // the box is 9 × 0.925 × 25.4 / 72 = 2.94 mm high, which tamano_de turns back into 9.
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
  // "2do Grado" and "2C" are shortened to "2. 2C" on the card. The labels Grado/Grupo and Turno
  // share one row, and so do their values, so lineas joins each pair.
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
  QImage retrato(40, 80, QImage::Format_RGB32);  // portrait: cut to the square
  retrato.fill(QColor(200, 0, 0));
  ASSERT_TRUE(retrato.save("assets/fotos/AB12CD34EF_foto.jpg"));
  d.INFO_GENERAL.RUTA_FOTO = "assets/fotos/AB12CD34EF_foto.jpg";
  ConsoleCapture consola;
  const fs::path archivo = escribir(d, "Credencial.pdf", "credencial");
  EXPECT_EQ(consola.text(), "");

  const QImage pagina = renderizar(archivo, 150);
  ASSERT_FALSE(pagina.isNull());
  // The frame runs from (13, 19) to (38, 44). Points 0.6 mm inside each corner, and the centre,
  // must be red, so a portrait shrunk to fit with empty sides would fail. The colour test is loose
  // because JPEG shifts colours a little.
  for (auto [x, y] : {std::pair{13.6, 19.6}, {37.4, 19.6}, {13.6, 43.4}, {37.4, 43.4}, {25.5, 31.5}}) {
    const QColor c = pixel_mm(pagina, x, y, 150);
    EXPECT_TRUE(c.red() > 150 && c.green() < 60) << x << "," << y << " " << c.name().toStdString();
  }
  const std::string qr =
      testing::run_command("zbarimg -q --raw '" + (archivo.parent_path() / "pagina.png").string() + "' 2>/dev/null");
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
  // A file that exists but cannot be read leaves a line naming its path, while a path that leads
  // nowhere stays silent. In both situations the texts must keep their places.
  const Caso casos[] = {
      {"assets/fotos/F_foto.png",
       "assets/qr/F_qr.png",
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
    // Fatal on purpose, because the loop below indexes the expected list with the positions of the
    // actual one.
    ASSERT_EQ(avisos.size(), c.avisos.size()) << consola.text();
    for (std::size_t i = 0; i < avisos.size(); ++i) {
      EXPECT_EQ(avisos[i].substr(0, c.avisos[i].size()), c.avisos[i]);
      EXPECT_GT(avisos[i].size(), c.avisos[i].size());  // the reader's own reason follows
    }
  }
}

// --- Hard cases: nothing collides, nothing leaves its cell ---

// Photographs drawn so that a stretched, a sideways or an uncut print shows
// another colour at the points that are looked at.
enum class Foto { Ninguna, Cuadrada, Retrato, GiradaPorExif };

QImage bandas(int w, int h, const std::function<QColor(int x, int y)>& color) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, color(x, y));
  }
  return img;
}

// Each pair of these colours differs by more than 70 in at least two channels, so parecido cannot
// confuse them.
const QColor kRojo(220, 0, 0), kVerde(0, 170, 0), kAzul(0, 0, 220);

std::string jpeg(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPG", 95);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// An EXIF block right after the start marker whose only tag is the
// orientation (6: turn 90° clockwise to show), as a phone stores a portrait.
std::string con_orientacion_6(const std::string& jpeg) {
  // The length is given explicitly because the block contains zero bytes, at which a plain literal
  // would end. The segment's own count is 0x22 = 34, plus the two marker bytes, which makes 36.
  // The literal is split before "Exif" because "E" is a hexadecimal digit and would be drawn into
  // \x22.
  const std::string exif(
      "\xFF\xE1\x00\x22"
      "Exif\x00\x00"
      "MM\x00\x2A\x00\x00\x00\x08"
      "\x00\x01"
      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
      "\x00\x00\x00\x00",
      36);
  // A JPEG opens with a two-byte start marker, and the new segment has to come directly after it.
  return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

struct Muestra {
  // Page millimetres as pixel_mm takes them, not pixels of the photo.
  double x, y;
  QColor color;
};

// Writes the photo and answers where to look in the frame (13, 19, 25 x 25).
std::vector<Muestra> escribir_foto(Foto foto, const std::string& ruta) {
  std::string bytes;
  std::vector<Muestra> muestras;
  switch (foto) {
    case Foto::Ninguna: return {};
    case Foto::Cuadrada:  // printed whole: its green top quarter shows
      // 15 of 60 rows are green, so in print the green reaches from y = 19 to 25.25; the samples
      // at 21 and 42 lie on either side of that edge.
      bytes = jpeg(bandas(60, 60, [](int, int y) { return y < 15 ? kVerde : kRojo; }));
      muestras = {{15, 21, kVerde}, {36, 21, kVerde}, {15, 42, kRojo}, {36, 42, kRojo}};
      break;
    case Foto::Retrato:  // 3:4, cut to the middle: the green ends are cut away
      // The middle square of 60 × 80 keeps rows 10 to 69, which are exactly the red ones. Green at
      // a sample point means that the picture was squeezed or cut from an end.
      bytes = jpeg(bandas(60, 80, [](int, int y) { return y < 10 || y >= 70 ? kVerde : kRojo; }));
      muestras = {{15, 21, kRojo}, {36, 21, kRojo}, {15, 42, kRojo}, {36, 42, kRojo}};
      break;
    case Foto::GiradaPorExif:  // stored lying: its left half is the top once upright
      // Turned upright, the picture is 60 × 80 with red above blue. The cut takes 10 rows from
      // each end, which leaves the colour change at mid-frame, y = 31.5. If the orientation were
      // ignored, red and blue would stand side by side and the samples would fail.
      bytes = con_orientacion_6(jpeg(bandas(80, 60, [](int x, int) { return x < 40 ? kRojo : kAzul; })));
      muestras = {{15, 21, kRojo}, {36, 21, kRojo}, {15, 42, kAzul}, {36, 42, kAzul}};
      break;
  }
  std::ofstream(ruta, std::ios::binary) << bytes;
  return muestras;
}

bool parecido(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 70 && std::abs(a.green() - b.green()) < 70 && std::abs(a.blue() - b.blue()) < 70;
}

// The words inside a box, joined in reading order.
std::string texto_en(const LectorPdf& pdf, const Caja& caja) {
  std::string r;
  for (const auto& p : pdf.palabras()) {
    if (dentro(caja_de(p), caja)) r += (r.empty() ? "" : " ") + p.texto;
  }
  return r;
}

// What any page must keep: every word on the page inside the margins, no
// two words on each other, no word across a border or a rule, none on an
// image (the QR's quiet zone is part of its image).
void revisar_pagina(const LectorPdf& pdf, const DibujoPdf& dibujo) {
  const Caja pagina{PdfDocument::kMargen, PdfDocument::kMargen, PdfDocument::kAnchoPagina - PdfDocument::kMargen,
                    PdfDocument::kAltoPagina - PdfDocument::kMargen};
  const auto& palabras = pdf.palabras();
  for (std::size_t i = 0; i < palabras.size(); ++i) {
    const Palabra& p = palabras[i];
    const Caja c = caja_de(p);
    EXPECT_TRUE(dentro(c, pagina)) << "\"" << p.texto << "\" fuera de la página " << describir(c);
    EXPECT_GT(p.x1 - p.x0, 0.3) << "\"" << p.texto << "\" sin ancho";
    // No word may be set below 6 points; 0.05 allows for the rounding of the box heights the size
    // is worked out from.
    EXPECT_GE(tamano_de(p), 6 - 0.05) << "\"" << p.texto << "\"";
    // Starting at i + 1 compares each pair once and keeps a word from being compared with itself.
    for (std::size_t j = i + 1; j < palabras.size(); ++j) {
      EXPECT_FALSE(se_cruzan(c, caja_de(palabras[j]))) << "\"" << p.texto << "\" " << describir(c) << " sobre \""
                                                       << palabras[j].texto << "\" " << describir(caja_de(palabras[j]));
    }
    for (const Caja& r : dibujo.rectangulos) {
      // For each rectangle a word lies wholly inside or wholly outside. Nested frames and fills
      // therefore pass, and just a word cut by an edge fails.
      EXPECT_TRUE(dentro(c, r) || !se_cruzan(c, r))
          << "\"" << p.texto << "\" " << describir(c) << " sale de su celda " << describir(r);
    }
    for (const Caja& l : dibujo.lineas) {
      const bool cruza_x = std::min(c.x1, l.x1) > std::max(c.x0, l.x0);
      // A horizontal line has no height, so a strict overlap test would not see it inside a word;
      // the 0.01 on each side gives it a little.
      const bool cruza_y = std::min(c.y1, l.y1 + 0.01) > std::max(c.y0, l.y0 - 0.01);
      EXPECT_FALSE(cruza_x && cruza_y) << "\"" << p.texto << "\" sobre la línea " << describir(l);
    }
    for (const Caja& img : dibujo.imagenes) {
      EXPECT_FALSE(se_cruzan(c, img, 0)) << "\"" << p.texto << "\" " << describir(c) << " sobre la imagen "
                                         << describir(img);
    }
  }
}

const std::string kNombreTresLineas = "María Guadalupe Fernández de la Concepción Hernández Villaseñor";
// Built from the constant above when the program starts. This works because constants of one
// source file are initialised from top to bottom, so their order must stay.
const std::string kNombreCuatroLineas = kNombreTresLineas + " Martínez de la Garza Sánchez";
const std::string kEscuela85 = "Escuela Secundaria General Número 12 “Profesor José María Morelos y Pavón” del Estado";
// The 27 characters of WinAnsi's 0x80-0x9F, one word each.
const std::string kWinAnsi80a9F = "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ";

class CasosDificiles : public Credencial {};

TEST_F(CasosDificiles, BothDocumentsStayClearAndInsideTheirCells) {
  struct Caso {
    const char* titulo;
    std::string nombre, escuela, turno;
    Foto foto;
  };
  const Caso casos[] = {
      {"nombre de cuatro líneas", kNombreCuatroLineas, "Escuela Secundaria Técnica 12", "Matutino", Foto::Retrato},
      {"escuela de 85 caracteres", "Ana Pérez", kEscuela85, "Matutino", Foto::Cuadrada},
      // The shift and a three-line name's CURP both crowd the QR.
      {"vespertino", kNombreTresLineas, "Escuela Secundaria Técnica 12", "Vespertino", Foto::GiradaPorExif},
      {"apóstrofo tipográfico", "Sean O’Brien “el Güero” Peña–Ruiz…", "Escuela Secundaria Técnica 12", "Vespertino",
       Foto::Ninguna},
      {"WinAnsi 0x80-0x9F", kWinAnsi80a9F, kEscuela85, "Vespertino", Foto::Retrato},
  };
  const std::string payload = "FOLIO:AB12CD34EF|CCT:09DST0012K";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.titulo);
    DatosBoleta d = boleta_base();
    InfoGeneral& info = d.INFO_GENERAL;
    info.Nombre = c.nombre;
    info.Escuela = c.escuela;
    info.Turno = c.turno;
    info.Ruta_QR = escribir_qr(payload);
    fs::create_directories("assets/fotos");
    // The folder has to exist first, since the photo is written with a plain ofstream, which
    // creates no folders.
    const auto muestras = escribir_foto(c.foto, "assets/fotos/AB12CD34EF_foto.jpg");
    // All the cases share one folder, so a photo from an earlier case may still lie there. Leaving
    // the path unset is what makes a card without a photo.
    if (c.foto != Foto::Ninguna) info.RUTA_FOTO = "assets/fotos/AB12CD34EF_foto.jpg";
    CalificacionesBoleta calificaciones;
    calificaciones["ESPAÑOL"] = asignatura("LENGUAJES", 7.0, 8.0, 9.0, 8.0);
    // A subject name far longer than the narrow first column, so the general checks also cover how
    // it is made to fit.
    calificaciones["FORMACIÓN CÍVICA Y ÉTICA EN EL AULA Y LA COMUNIDAD"] =
        asignatura("ÉTICA, NATURALEZA Y SOCIEDADES", 9.0, 9.5, 10.0, 9.5);
    d.CALIFICACIONES = calificaciones;

    ConsoleCapture consola;
    const fs::path credencial = escribir(d, "Credencial.pdf", "credencial");
    const fs::path boleta = escribir(d, "Boleta.pdf", "boleta");
    EXPECT_EQ(consola.text(), "");

    for (const fs::path& archivo : {credencial, boleta}) {
      SCOPED_TRACE(archivo.filename().string());
      const LectorPdf pdf(archivo);
      ASSERT_EQ(pdf.paginas(), 1);
      const DibujoPdf dibujo = leer_dibujo(archivo);
      // Without this check a page whose drawing could not be read would pass revisar_pagina, as
      // there would be no cells or lines to compare with.
      ASSERT_FALSE(dibujo.rectangulos.empty());
      revisar_pagina(pdf, dibujo);
      if (c.nombre == kWinAnsi80a9F) {
        std::istringstream caracteres(kWinAnsi80a9F);
        // The sample separates its characters with blanks, so each one is read back as a word of
        // its own and must appear exactly once in each document.
        for (std::string ch; caracteres >> ch;) EXPECT_EQ(pdf.todas(ch).size(), 1u) << ch;
      }
    }

    // Credential: the school above the rule and whole, the CURP whole, the
    // QR readable at 100 dpi, the photo upright and cut to its frame.
    const LectorPdf cred(credencial);
    EXPECT_EQ(texto_en(cred, Caja{10, 10, 95, 17}), c.escuela);
    EXPECT_EQ(cred.todas("PENM120704MDFRRN05").size(), 1u);
    EXPECT_LE(cred.una(c.turno).x1, 72 - 0.5);
    // The name's lines, between "Nombre:" and "CURP:", stay in their 50-wide cell at x = 40.
    for (const Palabra& p : cred.palabras()) {
      if (p.y0 > cred.una("Nombre:").y1 && p.y1 < cred.una("CURP:").y0) {
        // The cell spans x = 40 to 90 less 1 mm per side, and y = 24 to 36 is the room for three
        // lines of 4.
        EXPECT_TRUE(dentro(caja_de(p), Caja{41, 24, 89, 36})) << p.texto << " " << describir(caja_de(p));
      }
    }
    // At 100 dpi, coarser than the 150 of the other QR test, each module of the code gets fewer
    // pixels, which makes it harder to read.
    const QImage pagina = renderizar(credencial, 100);
    ASSERT_FALSE(pagina.isNull());
    const std::string qr = testing::run_command("zbarimg -q --raw '" +
                                                (credencial.parent_path() / "pagina.png").string() + "' 2>/dev/null");
    EXPECT_EQ(qr, payload + "\n");
    for (const Muestra& m : muestras) {
      const QColor visto = pixel_mm(pagina, m.x, m.y, 100);
      EXPECT_TRUE(parecido(visto, m.color))
          << m.x << "," << m.y << " " << visto.name().toStdString() << " en vez de " << m.color.name().toStdString();
    }

    // Report card: the whole school and the whole student line in their cells.
    const LectorPdf bol(boleta);
    const auto celda_de = [&](const std::string& palabra) {
      const Palabra p = bol.una(palabra);
      // The search keeps the smallest rectangle around the word, because frames may enclose cells.
      // The start box is larger than the page: if no cell holds the word, it is returned as it is,
      // and the text comparison fails on the rest of the page's words.
      Caja menor{0, 0, 1000, 1000};
      for (const Caja& r : leer_dibujo(boleta).rectangulos) {
        if (dentro(caja_de(p), r) && (r.x1 - r.x0) * (r.y1 - r.y0) < (menor.x1 - menor.x0) * (menor.y1 - menor.y0)) {
          menor = r;
        }
      }
      return menor;
    };
    EXPECT_EQ(texto_en(bol, celda_de("(CURP:")), c.nombre + " (CURP: PENM120704MDFRRN05)");
    // celda_de looks its word up with una, so the word must occur once on the page. The first word
    // of the school works because the printed labels are in capitals.
    const std::string primera_de_escuela = c.escuela.substr(0, c.escuela.find(' '));
    EXPECT_EQ(texto_en(bol, celda_de(primera_de_escuela)), c.escuela);
  }
}

// --- Damaged photographs ---

std::string jpeg_progresivo(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // QImage::save has no switch for progressive output, so the writer is used directly.
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  writer.write(img);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

TEST(JpegIncompleto, ACutFileIsToldFromAWholeOne) {
  const QImage img = bandas(64, 48, [](int x, int y) { return QColor(x * 4, y * 5, (x * y) % 256); });
  const std::string base = jpeg(img);
  const std::string progresivo = jpeg_progresivo(img);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  struct Caso {
    const char* titulo;
    std::string bytes;
    bool incompleto;
  };
  // Dropping the last two bytes removes just the end marker. Data after the marker does no harm,
  // and a PNG is not reported because the question applies to JPEG alone. The progressive file is
  // cut at three quarters, where earlier passes already give a full but coarse picture.
  const Caso casos[] = {
      {"entero", base, false},
      {"con datos tras la marca final", base + "datos de la cámara", false},
      {"progresivo entero", progresivo, false},
      {"sin la marca final", base.substr(0, base.size() - 2), true},
      {"cortado a la mitad", base.substr(0, base.size() / 2), true},
      {"progresivo cortado en un barrido posterior", progresivo.substr(0, progresivo.size() * 3 / 4), true},
      {"solo la cabecera", base.substr(0, 20), true},
      {"un PNG", std::string(png.constData(), static_cast<std::size_t>(png.size())), false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(jpeg_incompleto(c.bytes).has_value(), c.incompleto) << c.titulo;
  }
}

TEST_F(Credencial, ATruncatedJpegIsAnUnreadablePhotoAndTheFrameStaysEmpty) {
  fs::create_directories("assets/fotos");
  // Cut inside the picture's data: the decoder still makes a whole image of it.
  const std::string entera = jpeg(bandas(240, 320, [](int x, int y) { return QColor(x, y % 256, (x * y) % 256); }));
  { std::ofstream("assets/fotos/F_foto.jpg", std::ios::binary) << entera.substr(0, entera.size() * 3 / 4); }
  DatosBoleta d = boleta_base();
  d.INFO_GENERAL.RUTA_FOTO = "assets/fotos/F_foto.jpg";
  ConsoleCapture consola;
  const fs::path archivo = escribir(d, "Credencial.pdf", "credencial");
  EXPECT_EQ(consola.text(),
            "Error al cargar imagen assets/fotos/F_foto.jpg: el archivo JPEG está incompleto (se cortó antes de su "
            "marca final).\n");
  // No image may be placed at all, neither the partial photo nor a substitute. Nothing else could
  // add one here, since the base data has no QR path; the white pixel at the frame's centre
  // confirms it on the rendered page.
  EXPECT_TRUE(leer_dibujo(archivo).imagenes.empty());
  const QImage pagina = renderizar(archivo, 100);
  EXPECT_EQ(pixel_mm(pagina, 25.5, 31.5, 100), QColor(Qt::white));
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
  // canonical needs the files to exist, so the comparison comes after both were written. The
  // viewer must receive the absolute path although generate_pdf returns a relative one.
  EXPECT_EQ(abiertos_, (std::vector<fs::path>{fs::canonical(archivo), fs::canonical(archivo)}));
  EXPECT_EQ(LectorPdf(archivo).una("Otro").texto, "Otro");
  // A single entry means that the second document replaced the first and that no working file
  // stayed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "assets/reports"), fs::directory_iterator{}), 1);
}

TEST_F(Documentos, AFileNameFromStoredTextStaysInTheFolder) {
  const std::string ruta =
      PDFGenerator(boleta_base(), abridor_).generate_pdf("Credencial_../../fuera.pdf", "credencial");
  // Each "/" in the name becomes "_" while the dots stay, so what looked like a path is a single
  // file name inside the folder.
  EXPECT_EQ(ruta, (fs::path("assets") / "reports" / "Credencial_.._.._fuera.pdf").string());
  EXPECT_TRUE(fs::exists(dir_ / ruta));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "fuera.pdf"));
}

TEST_F(Documentos, AFailedDocumentLeavesThePreviousFileWhole) {
  DatosBoleta d = boleta_base();
  d.CALIFICACIONES = CalificacionesBoleta{};
  const fs::path archivo = escribir(d, "Boleta_X.pdf", "boleta");
  const auto tamano = fs::file_size(archivo);
  // The fonts cannot show "Ω", so the second document fails while it is being built. The file from
  // the first run must keep its size, no partial file may remain, and the viewer must not be
  // called again.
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
  // Removing the blocking file lets the second half create the folder normally, so what it shows
  // comes from the viewer alone.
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
