/*
 * Builds two Excel workbooks, the import template and a group's academic list, and puts each in
 * place in one piece. Both go through escribir_libro, which prepares the folder, opens a Libro on
 * a temporary path, runs the caller's filling function and closes the book before the atomic
 * writer takes over. The cell helpers hand the library's status to Libro::revisar, so a refused
 * cell throws ErrorLibro and ends the export instead of leaving a gap in the workbook.
 */
#include "documents/excel_export.h"

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/paths.h"

#include <xlsxwriter.h>

#include <QString>

#include <functional>

namespace tivoran {
namespace fs = std::filesystem;

namespace {

// Owns a libxlsxwriter workbook and turns its error codes into Spanish
// messages. Texts always go in as text cells: a name beginning with "="
// must never become a live formula in the office's spreadsheet program.
class Libro {
 public:
  explicit Libro(const fs::path& ruta) {
    lxw_workbook_options opciones{};
    // Cells are kept in memory until the close, so they can be written in any order.
    opciones.constant_memory = LXW_FALSE;
    opciones.use_zip64 = LXW_FALSE;
    libro_ = workbook_new_opt(ruta.c_str(), &opciones);
    if (!libro_) throw ErrorLibro("No se pudo crear el libro de Excel.");
  }
  ~Libro() {
    if (libro_) lxw_workbook_free(libro_);  // an error path: free without writing anything
  }
  Libro(const Libro&) = delete;
  Libro& operator=(const Libro&) = delete;

  // Sheets appear in the workbook in the order of these calls. The sheet belongs to the workbook
  // and must not be used after cerrar. The library answers null for a name it does not accept,
  // such as a repeated one.
  lxw_worksheet* hoja(const char* nombre) {
    lxw_worksheet* hoja = workbook_add_worksheet(libro_, nombre);
    if (!hoja) throw ErrorLibro(std::string("No se pudo crear la hoja ") + nombre + ".");
    return hoja;
  }
  // Each call makes a separate format, owned and freed by the workbook, so changing one does not
  // alter cells that use another.
  lxw_format* formato() { return workbook_add_format(libro_); }

  // The header style: bold, centred, top-aligned, a thin border on each side.
  lxw_format* encabezado() {
    lxw_format* f = formato();
    format_set_bold(f);
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    format_set_border(f, LXW_BORDER_THIN);
    return f;
  }

  void cerrar() {
    lxw_workbook* libro = libro_;
    // workbook_close frees the workbook even when it fails. The pointer is dropped first, or the
    // destructor would free it a second time when revisar throws.
    libro_ = nullptr;
    revisar(workbook_close(libro));
  }

  // Static, because the cell helpers below hold only a worksheet and still need to check the
  // library's answer.
  static void revisar(lxw_error error) {
    if (error != LXW_NO_ERROR) {
      throw ErrorLibro(std::string("Error al escribir el libro de Excel: ") + lxw_strerror(error));
    }
  }

 private:
  lxw_workbook* libro_ = nullptr;
};

void texto(lxw_worksheet* hoja, int fila, int columna, const std::string& valor, lxw_format* formato = nullptr) {
  // The library refuses a text over 32,767 bytes; a longer one is cut there
  // (at a character boundary) rather than losing the whole workbook.
  constexpr std::size_t kMaximo = 32767;
  std::string recortado = valor;
  if (recortado.size() > kMaximo) {
    // recortado[corte] is the first byte to be dropped. While it is a continuation byte the cut
    // moves back, so a two-byte "é" at positions 32766 and 32767 is dropped whole: the cut goes
    // from 32767 to 32766.
    std::size_t corte = kMaximo;
    while (corte > 0 && (static_cast<unsigned char>(recortado[corte]) & 0xC0) == 0x80) --corte;
    recortado.resize(corte);
  }
  Libro::revisar(worksheet_write_string(hoja, static_cast<lxw_row_t>(fila), static_cast<lxw_col_t>(columna),
                                        recortado.c_str(), formato));
}

void numero(lxw_worksheet* hoja, int fila, int columna, double valor) {
  Libro::revisar(
      worksheet_write_number(hoja, static_cast<lxw_row_t>(fila), static_cast<lxw_col_t>(columna), valor, nullptr));
}

void vacia(lxw_worksheet* hoja, int fila, int columna) {
  // An empty text cell, as the list prints a grade that is not there.
  Libro::revisar(
      worksheet_write_string(hoja, static_cast<lxw_row_t>(fila), static_cast<lxw_col_t>(columna), "", nullptr));
}

// Goes through QString because upper-casing byte by byte would miss accented letters: "Español"
// must give "ESPAÑOL".
std::string mayusculas(const std::string& texto) { return QString::fromStdString(texto).toUpper().toStdString(); }

// Writes the workbook through the atomic writer: the library writes a
// temporary name in the target's folder, which is then synced and renamed.
fs::path escribir_libro(const fs::path& destino, const std::function<void(Libro&)>& llenar) {
  // Must come first: the temporary file is created in this same folder.
  crear_carpeta_privada(destino.parent_path());
  escribir_archivo_atomico_por_ruta(destino, [&](const fs::path& temporal) {
    Libro libro(temporal);
    llenar(libro);
    // The library writes the file only at this call, so it has to happen before the function
    // returns and the temporary is renamed. If llenar throws, this is skipped, the destructor
    // frees the book, and the exception goes on to the caller.
    libro.cerrar();
  });
  return destino;
}

}  // namespace

ExcelExport::ExcelExport() : carpeta_reportes_(tivoran::carpeta_reportes()) {
  try {
    // escribir_libro makes this same call again, and there the error does reach the caller.
    crear_carpeta_privada(carpeta_reportes_);
  } catch (const ErrorEscritura&) {
    // Reported when a workbook is written there.
  }
}

fs::path ExcelExport::generar_plantilla_estudiantes() const {
  // A relative path, resolved against the working directory at the time of the call.
  const fs::path destino = fs::path("assets") / "templates" / "Plantilla_Importacion_Estudiantes.xlsx";
  return escribir_libro(destino, [](Libro& libro) {
    lxw_worksheet* hoja = libro.hoja("Estudiantes");
    lxw_format* fila_gris = libro.formato();
    format_set_bold(fila_gris);
    format_set_bg_color(fila_gris, 0xD9D9D9);
    format_set_border(fila_gris, LXW_BORDER_THIN);
    // A row format applies to cells without a format of their own. The four headings below bring
    // theirs, which takes precedence in those cells.
    Libro::revisar(worksheet_set_row(hoja, 0, LXW_DEF_ROW_HEIGHT, fila_gris));
    lxw_format* encabezado = libro.encabezado();
    const char* const columnas[] = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};
    for (int c = 0; c < 4; ++c) texto(hoja, 0, c, columnas[c], encabezado);
    const char* const filas[2][4] = {
        {"CURPCOMPLETADELALUMNO18C", "Juan Pérez López", "1A", "Matutino"},
        {"CURPCOMPLETADELALUMNO18D", "María García Hernández", "2C", "Vespertino"},
    };
    for (int f = 0; f < 2; ++f) {
      // Row 0 holds the headings, so the examples go to rows 1 and 2.
      for (int c = 0; c < 4; ++c) texto(hoja, f + 1, c, filas[f][c]);
    }
    const double anchos[] = {25, 30, 10, 15};
    for (int c = 0; c < 4; ++c) {
      // First and last column are the same, so each column gets its own width, measured in
      // characters.
      Libro::revisar(
          worksheet_set_column(hoja, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), anchos[c], nullptr));
    }

    lxw_worksheet* instrucciones = libro.hoja("Instrucciones");
    lxw_format* titulo = libro.formato();
    format_set_bold(titulo);
    format_set_font_size(titulo, 14);
    texto(instrucciones, 0, 0, "INSTRUCCIONES DE IMPORTACIÓN", titulo);
    const char* const lineas[] = {
        "1. No cambie el nombre ni el orden de las columnas del encabezado.",
        "2. CURP debe contener exactamente 18 caracteres.",
        "3. GRUPO debe ser Grado + Letra (Ej: 1A, 2C, 3B).",
        "4. TURNO solo acepta: Matutino o Vespertino.",
    };
    // The offset of 2 leaves an empty row under the title: the lines fall on rows 3 to 6 as the
    // spreadsheet numbers them.
    for (int i = 0; i < 4; ++i) texto(instrucciones, i + 2, 0, lineas[i]);
  });
}

fs::path ExcelExport::exportar_lista_grupo(const DatosListaAcademica& datos) const {
  // Both checks come before the two records are dereferenced below.
  if (!datos.INFO_GRUPO) throw ErrorLibro("Faltan los datos del grupo (INFO_GRUPO); no se escribió el libro.");
  if (!datos.METRICAS_RESUMEN) {
    throw ErrorLibro("Faltan las métricas del grupo (METRICAS_RESUMEN); no se escribió el libro.");
  }
  const InfoGrupoAcademico& info = *datos.INFO_GRUPO;
  const MetricasResumenGrupo& resumen = *datos.METRICAS_RESUMEN;
  // These point into datos, which stays alive long enough because escribir_libro runs the filling
  // function before it returns.
  std::vector<const AsignaturaEstructura*> asignaturas;
  for (const auto& a : datos.ESTRUCTURA_ASIGNATURAS) {
    // Filtered once, so that headings and grades walk the same list in the same order. Filtering
    // in only one of the two places would shift grades under the wrong subject.
    if (a.es_asistencia == 0) asignaturas.push_back(&a);
  }
  // Each piece becomes one safe file-name component: a cycle typed as
  // "2024/2025" must not turn into a path.
  const std::string nombre = "Lista_Academica_" + safe_file_component(info.GRUPO) + "_" +
                             safe_file_component(info.TURNO) + "_" + safe_file_component(info.CICLO_ESCOLAR) + ".xlsx";
  return escribir_libro(carpeta_reportes_ / nombre, [&](Libro& libro) {
    lxw_format* encabezado = libro.encabezado();

    lxw_worksheet* lista = libro.hoja("Lista Detallada");
    // Four fixed columns, then four for each subject: subject k, counted from 0, starts at column
    // 4 + 4k. With two subjects there are 12 headings and the second one's P1 is in column 8.
    std::vector<std::string> columnas = {"#", "GRUPO", "NOMBRE COMPLETO", "ESTATUS"};
    for (const auto* a : asignaturas) {
      const std::string n = mayusculas(a->asignatura);
      for (const char* sufijo : {" P1", " P2", " P3", " FINAL"}) columnas.push_back(n + sufijo);
    }
    for (std::size_t c = 0; c < columnas.size(); ++c) texto(lista, 0, static_cast<int>(c), columnas[c], encabezado);
    int fila = 1;
    for (const auto& alumno : datos.LISTA_ALUMNOS) {
      // fila is both the sheet row and the student's running number. It starts at 1 because the
      // headings take row 0.
      numero(lista, fila, 0, fila);
      texto(lista, fila, 1, alumno.GRUPO);
      texto(lista, fila, 2, alumno.NOMBRE);
      texto(lista, fila, 3, alumno.ESTATUS);
      int columna = 4;
      for (const auto* a : asignaturas) {
        const auto it = alumno.NOTAS.find(a->id_asignatura);
        // columna advances even on the continue, so a student without grades in one subject still
        // has the next subject's grades under the right headings. The order of p must match the
        // suffixes of the headings.
        for (int p = 0; p < 4; ++p, ++columna) {
          if (it == alumno.NOTAS.end()) {
            vacia(lista, fila, columna);
            continue;
          }
          const std::optional<double>& v = p == 0   ? it->second.P1
                                           : p == 1 ? it->second.P2
                                           : p == 2 ? it->second.P3
                                                    : it->second.FINAL;
          // A grade missing from an existing record writes nothing, so it cannot be mistaken for a
          // zero.
          if (v) numero(lista, fila, columna, *v);
        }
      }
      ++fila;
    }

    lxw_worksheet* hoja_resumen = libro.hoja("Resumen Grupo");
    // A null etiqueta stands for a blank row. Otherwise the value is given as text or as a number,
    // which decides the kind of cell in the second column.
    struct Fila {
      const char* etiqueta;
      std::optional<std::string> texto_valor;
      std::optional<double> numero_valor;
    };
    const Fila filas[] = {
        {"Ciclo Escolar", info.CICLO_ESCOLAR, {}},
        {"Grado", info.GRADO_NOMBRE, {}},
        {"Grupo", info.GRUPO, {}},
        {"Turno", info.TURNO, {}},
        {nullptr, {}, {}},
        {"Existencias Totales", {}, static_cast<double>(info.EXISTENCIAS)},
        {"Bajas (Periodo)", {}, static_cast<double>(info.BAJAS)},
        {"Matrícula Activa", {}, static_cast<double>(info.ALTAS)},
        {nullptr, {}, {}},
        {"Promedio General Grupo", {}, resumen.PROMEDIO_GRUPO_GENERAL},
        {"Total Reprobados", {}, static_cast<double>(resumen.TOTAL_REPROBADOS)},
        {"Total Aprobados", {}, static_cast<double>(resumen.TOTAL_APROBADOS)},
        {"% Aprobación General", texto_decimal(resumen.PORCENTAJE_APROBACION_GENERAL) + "%", {}},
    };
    // The index is also the sheet row, so the null entries at 4 and 8 separate the blocks. The
    // limit must be kept equal to the number of entries in filas.
    for (int r = 0; r < 13; ++r) {
      if (!filas[r].etiqueta) continue;
      texto(hoja_resumen, r, 0, filas[r].etiqueta);
      if (filas[r].texto_valor) texto(hoja_resumen, r, 1, *filas[r].texto_valor);
      if (filas[r].numero_valor) numero(hoja_resumen, r, 1, *filas[r].numero_valor);
    }

    lxw_worksheet* desempeno = libro.hoja("Desempeño Asignatura");
    // The sheet is added even without metrics and then stays empty, without headings, so the
    // workbook keeps its three sheets.
    if (!datos.METRICAS_ASIGNATURA.empty()) {
      const char* const titulos[] = {"ASIGNATURA", "PROMEDIO",          "REPROBADOS",
                                     "APROBADOS",  "TOTAL CALIFICADOS", "% APROBACIÓN"};
      for (int c = 0; c < 6; ++c) texto(desempeno, 0, c, titulos[c], encabezado);
      int r = 1;
      // Rows follow the container's own order, and the es_asistencia filter of the detailed list
      // is not applied here.
      for (const auto& [asignatura, m] : datos.METRICAS_ASIGNATURA) {
        texto(desempeno, r, 0, asignatura);
        numero(desempeno, r, 1, m.PROMEDIO_GRUPO);
        numero(desempeno, r, 2, static_cast<double>(m.REPROBADOS));
        numero(desempeno, r, 3, static_cast<double>(m.APROBADOS));
        numero(desempeno, r, 4, static_cast<double>(m.TOTAL_CALIFICADOS));
        // The percentage is a text cell because of its "%" sign, so spreadsheet formulas do not
        // treat it as a plain number like the columns before it.
        texto(desempeno, r, 5, texto_decimal(m.PORCENTAJE_APROBACION) + "%");
        ++r;
      }
    }
  });
}

}  // namespace tivoran
