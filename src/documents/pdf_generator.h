#pragma once
// PDFGenerator: writes the school's PDF documents (report card, credential)
// from a report card record, saves them under "assets/reports" and hands
// them to the desktop's viewer. It draws through the layout layer of
// documents/pdf_document.h.
#include "core/opener.h"
#include "core/registros_documentos.h"
#include "documents/pdf_document.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tivoran {

// An image made ready for a document away from it: a photograph cut to its
// frame and encoded, or a drawing's pixels; or why there is none to place.
struct ImagenLista {
  std::optional<std::string> ruta;  // absent: no file to place, nothing to say
  QImage pixeles;
  QByteArray jpeg;
  std::string error;
};
struct ImagenesCredencial {
  ImagenLista foto;
  ImagenLista qr;
};

class PDFGenerator {
 public:
  // Reads and readies a credential's photo and QR image. It touches no
  // document, so a batch runs it on other threads while pages are drawn.
  static ImagenesCredencial preparar_imagenes_credencial(const InfoGeneral& info);

  // `abridor` shows the written file; an empty one leaves it unopened.
  explicit PDFGenerator(std::optional<DatosBoleta> reporte_data = std::nullopt,
                        AbridorArchivos abridor = abridor_de_escritorio());

  void _add_header();
  void _add_evaluation_table();
  // With `listas`, the images readied for this record; without, they are
  // read here.
  void generate_credential_layout(const ImagenesCredencial* listas = nullptr);
  // Draws `lista` (a group's list of one subject) from the top of the page.
  void _add_lista_asignatura_table();

  // Draws by kind ("boleta", "credencial", "lista_asignatura"; other kinds draw nothing), writes
  // "assets/reports/{filename}" (created on demand, replaced whole or not at
  // all), opens it and answers that relative path. The file name is kept
  // inside the folder whatever text it was built from.
  std::string generate_pdf(const std::string& filename = "reporte.pdf", const std::string& report_type = "boleta");

  std::optional<DatosBoleta> data;
  std::optional<DatosListaAsignatura> lista;
  PdfDocument pdf;

 private:
  const DatosBoleta& datos() const;
  // The report card's "{Nombre} (CURP: …)" in a cell of width w: its size
  // and lines.
  std::pair<double, std::vector<std::string>> lineas_alumno(const std::string& nombre, const std::string& curp,
                                                            double w);
  enum class Encuadre {
    Estirar,   // the whole image, stretched to the box (a square QR); compressed
    Recortar,  // cut to the box's proportion from the centre (a photo); stored as JPEG
  };
  // Reads the image file if it exists, decoded at most `lado_maximo` pixels
  // on its bounded side (0: as it is), and readies it for a w x h box.
  static ImagenLista preparar_imagen(const std::optional<std::string>& ruta, double w, double h, int lado_maximo,
                                     Encuadre encuadre);
  // Places a readied image; one that could not be read or placed only
  // leaves a console line starting with `aviso`.
  void colocar_imagen(const ImagenLista& imagen, double x, double y, double w, double h, const std::string& aviso);

  AbridorArchivos abridor_;
};

}  // namespace tivoran
