// The workbooks the program writes (the import template and the group
// workbook), read back from the written files with orcus.
#include "documents/excel_export.h"
#include "modules/control_escolar.h"
#include "modules/lectura_libro.h"
#include "modules/reportes.h"
#include "support/file_size_limit.h"
#include "support/test_store.h"

#include <gtest/gtest.h>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <orcus/spreadsheet/sheet.hpp>
#include <orcus/spreadsheet/styles.hpp>
#include <ixion/model_context.hpp>
#include <xlsxwriter.h>

#include <QImage>
#include <QString>

#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// --- Workbooks written ---

class Libros : public ::testing::Test {
 protected:
  // The exporters return relative paths such as assets/templates/..., so each test runs with the
  // fresh temporary folder as its working directory, and the files it writes and reads back stay
  // inside it.
  void SetUp() override { cwd.emplace(dir); }
  void TearDown() override {
    // The working directory object is dropped first, while the folder it refers to still exists;
    // only then is the folder removed with everything the test wrote. Keep this order.
    cwd.reset();
    fs::remove_all(dir);
  }
  fs::path dir = testing::make_temp_dir();
  // Held as an optional so that SetUp can create it and TearDown can end it before the folder
  // goes, instead of waiting for the fixture's own destruction.
  std::optional<testing::WorkingDirectory> cwd;
};

// Reads the same file in two ways: orcus gives the sheet names, the column widths and the second
// sheet, while leer_primera_hoja gives the rows of the first sheet as the import would see them.
TEST_F(Libros, TemplateHasItsSheetsTextsAndWidths) {
  const fs::path ruta = ExcelExport().generar_plantilla_estudiantes();
  EXPECT_EQ(ruta, fs::path("assets/templates/Plantilla_Importacion_Estudiantes.xlsx"));
  // The document is sized to the full xlsx grid of 1,048,576 rows by 16,384 columns.
  orcus::spreadsheet::document doc({1048576, 16384});
  orcus::spreadsheet::import_factory factory(doc);
  orcus::orcus_xlsx app(&factory);
  app.read_file(ruta.string());
  ASSERT_EQ(doc.get_sheet_count(), 2u);
  EXPECT_EQ(doc.get_sheet_name(0), "Estudiantes");
  EXPECT_EQ(doc.get_sheet_name(1), "Instrucciones");
  const auto filas = leer_primera_hoja(ruta);
  // Stops the test here if the count is wrong, because the lines below index filas[1] and filas[2]
  // directly.
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(filas[0], (FilaHoja{"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"}));
  EXPECT_EQ(filas[1][0], "CURPCOMPLETADELALUMNO18C");
  EXPECT_EQ(filas[2][2], "2C");
  EXPECT_EQ(filas[2][3], "Vespertino");
  const auto* hoja = doc.get_sheet(0);
  // The reader gives widths in its own unit; what the program sets shows in
  // their proportions (Excel stores 25 characters as 25.71).
  const double anchos[] = {25, 30, 10, 15};
  // Column 0 serves as the divisor, which cancels the reader's unit. For column 1 the expected
  // ratio is (30 + 0.71) / 25.71, about 1.194; for column 2 it is 10.71 / 25.71, about 0.417.
  const double primero = hoja->get_col_width(0, nullptr, nullptr);
  for (int c = 1; c < 4; ++c) {
    EXPECT_NEAR(hoja->get_col_width(c, nullptr, nullptr) / primero, (anchos[c] + 0.71) / 25.71, 0.005) << c;
  }
  const auto& cxt = doc.get_model_context();
  // abs_address_t takes sheet, row and column, all counted from zero, so this reads column A of
  // the second sheet; texto(2) is its third row.
  const auto texto = [&](int fila) { return std::string(cxt.get_string_value(ixion::abs_address_t(1, fila, 0))); };
  EXPECT_EQ(texto(0), "INSTRUCCIONES DE IMPORTACIÓN");
  EXPECT_EQ(texto(2), "1. No cambie el nombre ni el orden de las columnas del encabezado.");
  EXPECT_EQ(texto(5), "4. TURNO solo acepta: Matutino o Vespertino.");
  EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::others_all, fs::perms::none);
}

// The smallest group that reaches the cases checked below: a name that looks like a formula, a
// missing partial grade, a student with no grades at all, and a third subject whose last field is
// 1 where the others have 0.
DatosListaAcademica lista_de_ejemplo() {
  DatosListaAcademica d;
  d.INFO_GRUPO = InfoGrupoAcademico{"2024/2025", "1er Grado", "1A", "Matutino", 3, 1, 2};
  d.ESTRUCTURA_ASIGNATURAS = {{1, "Español", 0}, {2, "Inglés", 0}, {14, "ASISTENCIA", 1}};
  d.LISTA_ALUMNOS = {
      {"1A", "=HYPERLINK(\"http://x\")", "Inscrito", {{1, {8.0, 9.0, std::nullopt, 8.5}}}},
      {"1A", "Beto", "Baja", {}},
  };
  d.METRICAS_RESUMEN = MetricasResumenGrupo{8.5, 0, 1, 85.7};
  d.METRICAS_ASIGNATURA = {{"Español", {8.5, 0, 1, 1, 100.0}}};
  return d;
}

TEST_F(Libros, GroupWorkbookReadsBack) {
  const fs::path ruta = ExcelExport().exportar_lista_grupo(lista_de_ejemplo());
  // The cycle's "/" cannot make a path.
  EXPECT_EQ(ruta, fs::path("assets/reports/Lista_Academica_1A_Matutino_2024_2025.xlsx"));
  const auto filas = leer_primera_hoja(ruta);
  ASSERT_EQ(filas.size(), 3u);
  // Four fixed columns, then three partials and a final for each of the two graded subjects, with
  // the subject names in capitals, accents included.
  const FilaHoja encabezado = {"#",          "GRUPO",      "NOMBRE COMPLETO", "ESTATUS",
                               "ESPAÑOL P1", "ESPAÑOL P2", "ESPAÑOL P3",      "ESPAÑOL FINAL",
                               "INGLÉS P1",  "INGLÉS P2",  "INGLÉS P3",       "INGLÉS FINAL"};
  EXPECT_EQ(filas[0], encabezado);  // 4 + 8 columns; attendance has none
  // The name is a text, not a live formula.
  // Empty text cells read back as empty.
  EXPECT_EQ(filas[1], (FilaHoja{"1", "1A", "=HYPERLINK(\"http://x\")", "Inscrito", "8", "9", std::nullopt, "8.5",
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(filas[2][0], "2");
  // Beto has no grades, so his first partial must be an empty cell and not a zero.
  EXPECT_EQ(filas[2][4], std::nullopt);

  orcus::spreadsheet::document doc({1048576, 16384});
  orcus::spreadsheet::import_factory factory(doc);
  orcus::orcus_xlsx app(&factory);
  app.read_file(ruta.string());
  ASSERT_EQ(doc.get_sheet_count(), 3u);
  EXPECT_EQ(doc.get_sheet_name(1), "Resumen Grupo");
  EXPECT_EQ(doc.get_sheet_name(2), "Desempeño Asignatura");
  const auto& cxt = doc.get_model_context();
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 0, 1)), "2024/2025");
  // The total of 3 is stored as a number, while the percentages below are texts with one decimal
  // and their sign: 85.7 becomes "85.7%" and 100.0 becomes "100.0%".
  EXPECT_EQ(cxt.get_numeric_value(ixion::abs_address_t(1, 5, 1)), 3.0);
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 12, 0)), "% Aprobación General");
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 12, 1)), "85.7%");
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(2, 0, 5)), "% APROBACIÓN");
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(2, 1, 5)), "100.0%");
}

TEST_F(Libros, GroupWorkbookRefusalsAndFailuresLeaveThePreviousFile) {
  ExcelExport exportador;
  const fs::path ruta = exportador.exportar_lista_grupo(lista_de_ejemplo());
  // The whole file is kept as bytes, so the comparison at the end notices even a partial rewrite.
  const std::string antes = testing::read_file(ruta);

  DatosListaAcademica sin_info = lista_de_ejemplo();
  // The group information and the summary metrics are optional fields. Without either one the
  // export must refuse with ErrorLibro.
  sin_info.INFO_GRUPO.reset();
  EXPECT_THROW(exportador.exportar_lista_grupo(sin_info), ErrorLibro);
  DatosListaAcademica sin_metricas = lista_de_ejemplo();
  sin_metricas.METRICAS_RESUMEN.reset();
  EXPECT_THROW(exportador.exportar_lista_grupo(sin_metricas), ErrorLibro);

  // A full disk: the write fails, the previous workbook stays whole and no
  // temporary file is left behind.
  DatosListaAcademica grande = lista_de_ejemplo();
  // The extra 3000 students push the workbook well past the 8192 bytes allowed below, so the write
  // has to fail.
  for (int i = 0; i < 3000; ++i) grande.LISTA_ALUMNOS.push_back({"1A", "Alumno " + std::to_string(i), "Inscrito", {}});
  {
    // The limit object lives only in this block, so the checks that follow run after it has been
    // destroyed.
    testing::LimiteDeTamano disco_lleno(8192);
    EXPECT_ANY_THROW(exportador.exportar_lista_grupo(grande));
  }
  EXPECT_EQ(testing::read_file(ruta), antes);
  // Every export in this test has the same group, shift and cycle and so the same target path. Any
  // other name in the folder would be a leftover of the failed write.
  for (const auto& e : fs::directory_iterator(ruta.parent_path())) {
    EXPECT_EQ(e.path().filename(), ruta.filename());
  }
}

}  // namespace
}  // namespace tivoran
