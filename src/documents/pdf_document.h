#pragma once
// PdfDocument: the page-layout layer every PDF document draws through:
// millimetres from the top-left corner, text cells and a current position,
// over libharu. It owns the PDF library's document and its fonts.
#include <QImage>

class QIODevice;

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran {

// A document that cannot be built as asked (text the fonts cannot show, an
// unknown font, no data to print). Its message is Spanish, for the user.
class ErrorDocumento : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Alineacion { Izquierda, Centro, Derecha };

// A photograph as the documents embed it: JPEG at 90 % quality, grey when
// the picture is grey, transparent parts on white. Touches no document, so
// it may run on any thread; raises ErrorDocumento when it cannot encode.
QByteArray jpeg_para_documento(const QImage& picture);

// Where the position goes after a cell.
enum class Despues {
  Derecha,         // to the cell's right edge, same line
  SiguienteLinea,  // to the left margin, below the cell
  Debajo,          // below the cell, same x
};

// US Letter pages with 10 mm margins, black lines 0.2 wide, black text, the
// built-in Helvetica faces (asked for as "Arial") with WinAnsi text. A cell
// that would reach below 264.4 starts a new page at y = 10, same x.
class PdfDocument {
 public:
  static constexpr double kAnchoPagina = 215.9;
  static constexpr double kAltoPagina = 279.4;
  static constexpr double kMargen = 10.0;
  static constexpr double kLimiteSalto = kAltoPagina - 15.0;  // 264.4
  static constexpr double kRelleno = 1.0;                     // text inset from a cell's side

  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void add_page();
  int page_count() const;

  // family "Arial" (or "Helvetica"); style "", "B", "I" or "BI"; size in points.
  void set_font(std::string_view family, std::string_view style, double size_pt);
  double font_size() const;
  void set_fill_color(int r, int g, int b);

  // One line of text (a "\n" stacks lines inside the same height); width 0
  // reaches the right margin. Text is neither wrapped nor clipped.
  void cell(double w, double h, std::string_view text = {}, bool border = false, Despues ln = Despues::Derecha,
            Alineacion align = Alineacion::Izquierda, bool fill = false);
  // Text wrapped at spaces (a word wider than the cell is split) onto lines
  // of height h; the position ends at the left margin below the last line.
  void multi_cell(double w, double h, std::string_view text, Alineacion align = Alineacion::Izquierda,
                  bool fill = false);
  void ln(double h);

  void line(double x1, double y1, double x2, double y2);
  void rect(double x, double y, double w, double h, bool fill = false);
  // The pixels of an already decoded image, stretched to w x h. Deflate
  // shrinks drawings such as a QR code to almost nothing but barely touches
  // a photograph: with `comprimir` false the image goes in as JPEG instead.
  void image(const QImage& picture, double x, double y, double w, double h, bool comprimir = true);
  // A photograph already encoded by jpeg_para_documento, stretched to w x h.
  void image_jpeg(const QByteArray& jpeg, double x, double y, double w, double h);

  double get_x() const { return x_; }
  double get_y() const { return y_; }
  void set_x(double x) { x_ = x; }
  void set_y(double y);  // also puts x back at the left margin
  void set_xy(double x, double y);

  // Width in millimetres of UTF-8 text in the current font.
  double string_width(std::string_view text) const;

  // Fitting text to a cell of width w in the current face; the text's room
  // is w less the inset on both sides.
  //
  // The lines multi_cell(w, ...) would print.
  std::vector<std::string> split_lines(std::string_view text, double w) const;
  // The largest size from `base` down to `floor`, in half points, at which
  // the text fits on one line; `floor` when none does.
  double fitting_size(std::string_view text, double w, double base, double floor) const;
  // The text as it is when it fits, else cut and ended with "…".
  std::string shorten(std::string_view text, double w) const;
  // At most `max_lines` lines; the last one cut with "…" when more were needed.
  std::vector<std::string> split_lines(std::string_view text, double w, std::size_t max_lines) const;

  // The finished document's bytes.
  std::string output();
  // Writes the finished document to `destino` as it is produced; raises
  // when the device refuses a write.
  void guardar(QIODevice& destino);
  // Writes it at `ruta` whole or not at all, through the atomic writer.
  void guardar(const std::filesystem::path& ruta);

 private:
  struct Impl;
  void asegurar_pagina();
  // Saves into the device; false when the device refused a write.
  bool escribir_en(QIODevice& destino);
  // A cell whose text is already WinAnsi bytes.
  void celda(double w, double h, const std::string& bytes, bool border, Despues ln, Alineacion align, bool fill);
  std::vector<std::string> partir(const std::string& bytes, double disponible) const;
  std::string recortar(const std::string& bytes, double disponible) const;

  std::unique_ptr<Impl> impl_;
  double x_ = kMargen;
  double y_ = kMargen;
};

}  // namespace tivoran
