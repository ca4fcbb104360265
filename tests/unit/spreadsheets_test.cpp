// Workbooks in and out: the student import (header rules, per-row failures,
// bad files), the import template and the group workbook, read back from
// the written files. Fixture workbooks are written by the tests themselves.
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

// A fixture workbook: rows of texts; "#n" writes the number n, "=..." a
// formula whose saved result is 42, "" leaves the cell empty.
void escribir_libro(const fs::path& ruta, const std::vector<std::vector<std::string>>& filas) {
  // Vector indexes are the sheet's zero-based positions, so filas[0] becomes Excel row 1 and,
  // under a header, the first student stands on row 2, which is how the "Fila n" messages count.
  lxw_workbook* libro = workbook_new(ruta.c_str());
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Hoja1");
  for (std::size_t r = 0; r < filas.size(); ++r) {
    for (std::size_t c = 0; c < filas[r].size(); ++c) {
      const std::string& v = filas[r][c];
      const auto fila = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      if (v.empty()) continue;
      // The first character picks the cell type: "#3" becomes the number 3 through stod("3"),
      // which throws if the rest is no number. A plain text beginning with "#" or "=" therefore
      // cannot be written with this helper.
      if (v[0] == '#')
        worksheet_write_number(hoja, fila, col, std::stod(v.substr(1)), nullptr);
      else if (v[0] == '=')
        worksheet_write_formula_num(hoja, fila, col, v.c_str(), nullptr, 42);
      else
        worksheet_write_string(hoja, fila, col, v.c_str(), nullptr);
    }
  }
  // Closing is what writes the workbook and frees it, so no reader may open the path earlier. A
  // fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on.
  ASSERT_EQ(workbook_close(libro), LXW_NO_ERROR);
}

// Bytes are read unchanged in binary mode, so two results compare as whole files. A file that
// cannot be opened gives an empty string.
std::string leer_todo(const fs::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<std::string> kEncabezado = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};

// Each test gets a fresh store and works inside that store's folder, because the QR images and the
// template are written to paths relative to the working directory. The helpers then look for them
// under t.dir().
class Importacion : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd.emplace(t.dir());
    // The cycle set here is the one the group record test below relies on: its students of
    // '2026-2027' are listed and the one of '2025-2026' is not.
    t.exec(
        "INSERT OR REPLACE INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027'), "
        "('CCT_INSTITUCION', '09DST0012K')");
  }
  void TearDown() override { cwd.reset(); }

  // Writes the rows to the same lista.xlsx on every call, replacing the last one, and imports it
  // as user 1. The store is not emptied, so students of an earlier call still count as duplicates.
  ResultadoImportacion importar(const std::vector<std::vector<std::string>>& filas) {
    const fs::path ruta = t.dir() / "lista.xlsx";
    escribir_libro(ruta, filas);
    return ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1);
  }
  std::int64_t alumnos() const { return t.scalar_int("SELECT COUNT(*) FROM Estudiantes"); }
  // Every name in the QR folder, hidden ones too.
  std::set<std::string> imagenes_qr() const {
    std::set<std::string> r;
    std::error_code ec;
    // The error_code forms keep a missing folder from throwing: ec is set, the loop does not run
    // and the set is empty, which is the right answer when no image has been written yet.
    for (fs::directory_iterator it(t.dir() / "assets" / "qr", ec), fin; !ec && it != fin; it.increment(ec)) {
      r.insert(it->path().filename().string());
    }
    return r;
  }
  // Names the images that ought to exist, one per stored student: folio F000000001 gives
  // F000000001_qr.png. The query runs on a connection of its own, so it sees only what was
  // committed. Comparing this set with imagenes_qr() finds both orphan and missing images.
  std::set<std::string> imagenes_de_alumnos() const {
    SQLite::Database db(t.db_path().string());
    SQLite::Statement q(db, "SELECT folio FROM Estudiantes");
    std::set<std::string> r;
    while (q.executeStep()) r.insert(q.getColumn(0).getString() + "_qr.png");
    return r;
  }

  // Declared before cwd so that it is destroyed after it: the store's folder must outlast the stay
  // in it.
  TestStore t;
  std::optional<testing::WorkingDirectory> cwd;
};

// Case and column order do not matter, a heading such as "nombre alumno" serves for the name, and
// extra columns are ignored. A trailing space does matter: "CURP " is not taken for "CURP". With
// several columns absent, the message names CURP first.
TEST_F(Importacion, HeadersAreMatchedAsTheOfficeWritesThem) {
  struct Case {
    std::vector<std::string> encabezado;
    std::string resumen;
  };
  const Case cases[] = {
      {{"Curp", "Nombre", "Grupo", "Turno"}, "Importación finalizada. Éxito: 1. Fallidos: 0."},
      {{"turno", "nombre alumno", "curp", "grupo", "OTRA"}, "Importación finalizada. Éxito: 1. Fallidos: 0."},
      {{"CURP ", "NOMBRE_COMPLETO", "GRUPO", "TURNO"}, "Error: El archivo Excel debe contener la columna 'CURP'."},
      {{"CURP", "NOMBRE_COMPLETO", "GRUPO"}, "Error: El archivo Excel debe contener la columna 'TURNO'."},
      {{"NOMBRE_COMPLETO", "GRUPO"}, "Error: El archivo Excel debe contener la columna 'CURP'."},
      {{"", "", "", ""}, "Error: El archivo Excel debe contener la columna 'CURP'."},
  };
  for (const Case& c : cases) {
    // The accepted cases all use the same CURP, so without this the second one would fail as a
    // duplicate.
    t.exec("DELETE FROM Estudiantes");
    // The values follow the header's own order.
    std::vector<std::string> fila;
    for (const std::string& h : c.encabezado) {
      // Upper-casing lets one chain of tests serve every spelling. The header turno, nombre
      // alumno, curp, grupo, OTRA gives the row Matutino, Ana Gómez, GOMA080512HDFRRNA1, 1A, x.
      // "CURP " gets "x" too, which does no harm since that header is refused before its rows
      // count.
      const std::string n = QString::fromStdString(h).toUpper().toStdString();
      fila.push_back(n == "CURP"                 ? "GOMA080512HDFRRNA1"
                     : n.rfind("NOMBRE", 0) == 0 ? "Ana Gómez"
                     : n == "GRUPO"              ? "1A"
                     : n == "TURNO"              ? "Matutino"
                                                 : "x");
    }
    const auto r = importar({c.encabezado, fila});
    EXPECT_EQ(r.resumen, c.resumen) << c.encabezado.front();
    EXPECT_TRUE(r.errores.empty());
  }
  // A header without rows is a valid, empty import and not an error.
  const auto solo_encabezado = importar({kEncabezado});
  EXPECT_EQ(solo_encabezado.resumen, "Importación finalizada. Éxito: 0. Fallidos: 0.");
}

TEST_F(Importacion, EachRowRegistersOrSaysWhyNot) {
  // Inserted directly, not through the module, so it gives row 4 its duplicate without adding an
  // INSCRIPCION entry to the log counted at the end.
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
      "VALUES ('F000000001', 'PELJ090101HDFRRN05', 'Ya Inscrito', '2B', 'Matutino', 'X', 'Inscrito', '2026-2027')");
  const auto r = importar({
      kEncabezado,
      {"goma080512hdfrrna1", "  Ana Gómez\t", "1A", "Matutino"},       // 2: lower case, stored upper
      {"GOMA080512HDFRRNA1", "Ana Otra", "1B", "Matutino"},            // 3: same CURP again
      {"PELJ090101HDFRRN05", "Juan", "1A", "Matutino"},                // 4: already in the store
      {"ROLU100303MDFRRS09", "", "1A", "Matutino"},                    // 5: empty name
      {"ROLU100303MDFRRS09", "   ", "1A", "Matutino"},                 // 6: name of blanks
      {"ROLU100303MDFRRS0", "Luisa", "1A", "Matutino"},                // 7: 17 characters
      {"", "", "", ""},                                                // 8: blank line, skipped
      {"ROLU100303MDFRRS09", "=NOMBRE()", "Grupo libre", "Nocturno"},  // 9: formula, free texts
      {"HEMA110707MDFRRR01", "Ma\tria", "#3", "Vespertino"},           // 10: control character
  });
  const std::vector<std::string> esperado = {
      "Fila 3 (GOMA080512HDFRRNA1): Error: Ya existe un estudiante con la CURP GOMA080512HDFRRNA1.",
      "Fila 4 (PELJ090101HDFRRN05): Error: Ya existe un estudiante con la CURP PELJ090101HDFRRN05.",
      "Fila 5: Datos incompletos.",
      "Fila 6: Datos incompletos.",
      "Fila 7 (ROLU100303MDFRRS0): CURP incompleta (debe tener 18 caracteres).",
      "Fila 10: Contiene caracteres de control no válidos.",
  };
  EXPECT_EQ(r.errores, esperado);
  // Nine rows follow the header: 2 are stored, 6 fail, and the blank row 8 counts as neither,
  // though it still takes up a row number, so the last failure is row 10.
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 2. Fallidos: 6.");
  // Only row 2 was stored in 1A, so the query gives one student. The blanks and the tab around the
  // name are trimmed, whereas the tab inside row 10's name is refused. The birth date comes from
  // the CURP's digits: 080512 gives 2008-05-12.
  EXPECT_EQ(t.scalar_text(
                "SELECT curp || '|' || nombre_completo || '|' || fecha_nacimiento FROM Estudiantes WHERE grupo = '1A'"),
            "GOMA080512HDFRRNA1|Ana Gómez|2008-05-12");
  // A formula gives its saved result; texts outside the forms' lists are kept as given.
  EXPECT_EQ(
      t.scalar_text(
          "SELECT nombre_completo || '|' || grupo || '|' || turno FROM Estudiantes WHERE curp = 'ROLU100303MDFRRS09'"),
      "42|Grupo libre|Nocturno");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'INSCRIPCION'"), 2);
}

TEST_F(Importacion, AFailingRowUndoesOnlyItselfAndALostBlockIsReported) {
  // ABORT undoes only the failing INSERT and leaves the transaction open, so the rows stored
  // before it in the block survive this error.
  t.exec(
      "CREATE TRIGGER falla_fila BEFORE INSERT ON Estudiantes WHEN NEW.curp = 'BBBB080512HDFRRNA1' "
      "BEGIN SELECT RAISE(ABORT, 'fila rechazada'); END");
  // ROLLBACK ends the whole transaction, so the rows already inserted in the same block are lost
  // with the failing one. This stands for a failure that strikes after earlier rows had seemed to
  // succeed.
  t.exec(
      "CREATE TRIGGER falla_bloque BEFORE INSERT ON Estudiantes WHEN NEW.curp = 'DDDD080512HDFRRNA1' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disco lleno'); END");
  const auto r = importar({kEncabezado,
                           {"AAAA080512HDFRRNA1", "A", "1A", "Matutino"},
                           {"BBBB080512HDFRRNA1", "B", "1A", "Matutino"},
                           {"CCCC080512HDFRRNA1", "C", "1A", "Matutino"},
                           {"DDDD080512HDFRRNA1", "D", "1A", "Matutino"},
                           {"EEEE080512HDFRRNA1", "E", "1A", "Matutino"}});
  // A and C were inserted without trouble but went down with D's rollback, so they are reported
  // with D's reason. B keeps its own, and the list stays in row order even though A's failure is
  // known only after B's. E comes after the rollback and is stored.
  EXPECT_EQ(r.errores, (std::vector<std::string>{
                           "Fila 2 (AAAA080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                           "Fila 3 (BBBB080512HDFRRNA1): Error al registrar estudiante: fila rechazada",
                           "Fila 4 (CCCC080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                           "Fila 5 (DDDD080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                       }));
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 1. Fallidos: 4.");
  // What the summary counts is what the store holds, with its log entries.
  EXPECT_EQ(t.scalar_text("SELECT group_concat(nombre_completo) FROM Estudiantes"), "E");
  // The log entries of A and C were rolled back with their students, so only E's remains.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);
  // Only the stored student keeps a QR image.
  EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());
  EXPECT_EQ(imagenes_qr().size(), 1u);
}

// An import killed after any row, before or after a block is stored, leaves
// only whole blocks; the next start keeps exactly their students' images.
TEST_F(Importacion, AKilledImportLeavesWholeBlocksAndNoOrphanImage) {
  std::vector<std::vector<std::string>> filas = {kEncabezado};
  // Two full blocks and a partial third, so that a cut can fall inside a block, on its edge and in
  // the unfinished tail.
  const std::size_t total = 2 * kFilasPorBloque + 20;
  for (std::size_t i = 0; i < total; ++i) {
    char curp[32];
    // The prefix has 15 characters and the index adds three, which makes the 18 a CURP must have.
    // That holds while total stays at 1,000 or less; a four-digit index would make the row fail
    // for its length.
    std::snprintf(curp, sizeof curp, "GOMA080512HDFRR%03zu", i);
    filas.push_back({curp, "Alumno " + std::to_string(i), "1A", "Matutino"});
  }
  const fs::path ruta = t.dir() / "lista.xlsx";
  escribir_libro(ruta, filas);
  for (const std::size_t corte :
       {std::size_t{1}, kFilasPorBloque - 1, kFilasPorBloque, kFilasPorBloque + 7, 2 * kFilasPorBloque, total - 1}) {
    SCOPED_TRACE("muerto tras la fila " + std::to_string(corte));
    // Students and images of the previous cut are cleared, otherwise their CURPs would turn this
    // import's rows into duplicates.
    t.exec("DELETE FROM Estudiantes");
    fs::remove_all(t.dir() / "assets" / "qr");
    // The import runs in a child process so that it can die halfway while the parent lives on to
    // inspect the files it left.
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      // _exit skips destructors and exit handlers, so an open transaction gets no orderly end, as
      // in a real kill. Status 0 means that the cut was reached; the 3 below means that the import
      // ended without reaching it, and the parent's check then fails.
      ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1, [&](std::size_t hechas, std::size_t) {
        if (hechas == corte) ::_exit(0);
        return true;
      });
      ::_exit(3);
    }
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    ASSERT_TRUE(WIFEXITED(estado));
    ASSERT_EQ(WEXITSTATUS(estado), 0);
    {
      // Started from another installation's folder, the program leaves its images alone.
      const fs::path ajena = t.dir() / "otra" / "assets" / "qr" / "AJENO00001_qr.png";
      fs::create_directories(ajena.parent_path());
      std::ofstream(ajena) << "imagen de otra escuela";
      // The working directory changes only within this block. The cleanup after it must run from
      // the store's own folder, or it would not find the images to remove.
      testing::WorkingDirectory otra(t.dir() / "otra");
      EXPECT_EQ(ControlEscolar(t.store()).quitar_imagenes_qr_huerfanas(), 0u);
      EXPECT_TRUE(fs::exists(ajena));
    }
    ControlEscolar(t.store()).quitar_imagenes_qr_huerfanas();
    // Integer division rounds down to whole blocks: if a block had 50 rows, a cut at 57 would
    // leave 50 students and one at 49 none. A cut exactly at 50 expects all 50, so a block must be
    // stored before its last row is reported as done.
    EXPECT_EQ(alumnos(), static_cast<std::int64_t>(corte / kFilasPorBloque * kFilasPorBloque));
    EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());
    for (const std::string& nombre : imagenes_qr()) {
      // A matching name is not enough: an image cut short by the kill would exist and yet fail to
      // load.
      ASSERT_FALSE(QImage(QString::fromStdString((t.dir() / "assets" / "qr" / nombre).string())).isNull()) << nombre;
    }
  }
}

TEST_F(Importacion, CancellingKeepsTheRowsDoneAndSaysWhere) {
  std::vector<std::vector<std::string>> filas = {kEncabezado};
  for (const char* curp : {"AAAA080512HDFRRNA1", "BBBB080512HDFRRNA1", "CCCC080512HDFRRNA1"}) {
    filas.push_back({curp, "X", "1A", "Matutino"});
  }
  const fs::path ruta = t.dir() / "lista.xlsx";
  escribir_libro(ruta, filas);
  std::vector<std::size_t> avisos;
  const auto r =
      ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1, [&](std::size_t hechas, std::size_t total) {
        // Packs both arguments into one number: 3, 13 and 23 mean 0, 1 and 2 rows done out of 3.
        // The callback is thus asked before each row, the first included, and its answer at 2
        // stops the third.
        avisos.push_back(hechas * 10 + total);
        return hechas < 2;
      });
  EXPECT_EQ(avisos, (std::vector<std::size_t>{3, 13, 23}));
  // This is the sheet row where work would have resumed: the header is row 1, the two stored
  // students are rows 2 and 3, and row 4 was not processed.
  EXPECT_EQ(r.cancelada_en, std::optional<std::size_t>(4));
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 2. Fallidos: 0. Importación cancelada en la fila 4.");
  EXPECT_EQ(alumnos(), 2);
}

// The template's sample CURPs have 24 characters on purpose for this result: a template sent back
// with its examples still in it registers nobody.
TEST_F(Importacion, TheTemplateImportsBackAsTwoFailures) {
  const fs::path plantilla = ExcelExport().generar_plantilla_estudiantes();
  const auto r = ControlEscolar(t.store()).importar_desde_excel(plantilla.string(), 1);
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 0. Fallidos: 2.");
  EXPECT_EQ(r.errores, (std::vector<std::string>{"Fila 2 (CURPCOMPLETADELALUMNO18C): CURP excede los 18 caracteres.",
                                                 "Fila 3 (CURPCOMPLETADELALUMNO18D): CURP excede los 18 caracteres."}));
}

TEST_F(Importacion, FilesThatAreNotWorkbooksAreRefusedWhole) {
  const fs::path dir = t.dir();
  std::ofstream(dir / "texto.xlsx") << "CURP,NOMBRE\nGOMA080512HDFRRNA1,Ana\n";
  std::ofstream(dir / "vacio.xlsx");
  // A zip whose member claims to inflate 400 KB into 420 MB (possible for
  // deflate): refused before anything is inflated.
  const std::string comprimido("\x00\x40\x06\x00", 4);     // 409,600
  // The sizes are little-endian and begin with a zero byte, so the length 4 must be given; without
  // it the string would end at that byte and come out empty.
  const std::string descomprimido("\x00\x00\x40\x1A", 4);  // 440,401,920
  // The local header takes 30 bytes (4 + 14 + 4 + 4 + 4) and 409,600 bytes of data follow. The
  // zeros need not be valid deflate data, since the refusal rests on the declared sizes alone.
  std::string bomba = std::string("PK\x03\x04", 4) + std::string(14, '\0') + comprimido + descomprimido +
                      std::string(4, '\0') + std::string(409600, '\0');
  bomba += std::string("PK\x01\x02", 4) + std::string(16, '\0') + comprimido + descomprimido + std::string(18, '\0');
  // The end record points back to the directory entry: its size is 0x2E, the 46 bytes appended
  // above, and its offset is 0x0006401E = 409,630, that is 30 + 409,600. If a header or the data
  // changes length, these two must change with it or the file is no longer a consistent zip.
  bomba += std::string("PK\x05\x06", 4) + std::string(6, '\0') + std::string("\x01\x00", 2) +
           std::string("\x2E\x00\x00\x00", 4) + std::string("\x1E\x40\x06\x00", 4) + std::string(2, '\0');
  std::ofstream(dir / "bomba.xlsx", std::ios::binary) << bomba;
  fs::create_directory(dir / "carpeta.xlsx");
  struct Case {
    const char* archivo;
    const char* contiene;
  };
  const Case cases[] = {
      {"texto.xlsx", "no es un libro de Excel (.xlsx)"},
      {"vacio.xlsx", "no es un libro de Excel (.xlsx)"},
      {"bomba.xlsx", "más de 400 MB"},
      {"no_existe.xlsx", "el archivo no existe."},
      {"carpeta.xlsx", "no es un archivo normal."},
  };
  for (const Case& c : cases) {
    const auto r = ControlEscolar(t.store()).importar_desde_excel((dir / c.archivo).string(), 1);
    // rfind with position 0 finds the text only at the very start, so this is a "begins with"
    // test. A file refused whole reports in the summary alone and leaves the row errors empty.
    EXPECT_EQ(r.resumen.rfind("Error fatal al leer el archivo Excel: ", 0), 0u) << r.resumen;
    EXPECT_NE(r.resumen.find(c.contiene), std::string::npos) << r.resumen;
    EXPECT_TRUE(r.errores.empty());
  }
  EXPECT_EQ(alumnos(), 0);
}

TEST(LecturaLibro, CellsReadAsAPersonSeesThem) {
  const fs::path dir = testing::make_temp_dir();
  lxw_workbook* libro = workbook_new((dir / "celdas.xlsx").c_str());
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Datos");
  lxw_format* fecha = workbook_add_format(libro);
  format_set_num_format(fecha, "dd/mm/yyyy");
  worksheet_write_number(hoja, 0, 0, 12, nullptr);
  worksheet_write_number(hoja, 0, 1, 8.5, nullptr);
  // The cell holds the plain number 45000; its date format alone makes it read as a date, and in
  // ISO order whatever order the format shows. The 12 above has no format and stays "12".
  worksheet_write_number(hoja, 0, 2, 45000, fecha);  // 2023-03-15
  // Written as a string, so it must come back as it is and not be taken for a formula, unlike the
  // real formula below, which gives its saved result.
  worksheet_write_string(hoja, 0, 3, "=texto", nullptr);
  worksheet_write_boolean(hoja, 0, 4, 1, nullptr);
  worksheet_write_formula_num(hoja, 0, 5, "=1+1", nullptr, 2);
  // A second sheet, left empty, shows that only the first one is read.
  workbook_add_worksheet(libro, "Segunda");
  ASSERT_EQ(workbook_close(libro), LXW_NO_ERROR);
  const auto filas = leer_primera_hoja(dir / "celdas.xlsx");
  ASSERT_EQ(filas.size(), 1u);
  const std::vector<std::optional<std::string>> esperado = {"12", "8.5", "2023-03-15", "=texto", "VERDADERO", "2"};
  EXPECT_EQ(filas[0], esperado);
  fs::remove_all(dir);
}

// --- Workbooks written ---

class Libros : public ::testing::Test {
 protected:
  // The exporter writes to and returns paths relative to the working directory, so each test moves
  // into a folder of its own before exporting.
  void SetUp() override { cwd.emplace(dir); }
  void TearDown() override {
    // The folder is left before it is deleted, so that the process does not stay in a directory
    // that no longer exists.
    cwd.reset();
    fs::remove_all(dir);
  }
  fs::path dir = testing::make_temp_dir();
  std::optional<testing::WorkingDirectory> cwd;
};

TEST_F(Libros, TemplateHasItsSheetsTextsAndWidths) {
  const fs::path ruta = ExcelExport().generar_plantilla_estudiantes();
  EXPECT_EQ(ruta, fs::path("assets/templates/Plantilla_Importacion_Estudiantes.xlsx"));
  // The size is an Excel sheet's limit in rows and columns. This second reader is needed because
  // leer_primera_hoja gives only the first sheet's cells, with no sheet names or widths.
  orcus::spreadsheet::document doc({1048576, 16384});
  orcus::spreadsheet::import_factory factory(doc);
  orcus::orcus_xlsx app(&factory);
  app.read_file(ruta.string());
  ASSERT_EQ(doc.get_sheet_count(), 2u);
  EXPECT_EQ(doc.get_sheet_name(0), "Estudiantes");
  EXPECT_EQ(doc.get_sheet_name(1), "Instrucciones");
  const auto filas = leer_primera_hoja(ruta);
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(filas[0], (FilaHoja{"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"}));
  EXPECT_EQ(filas[1][0], "CURPCOMPLETADELALUMNO18C");
  EXPECT_EQ(filas[2][2], "2C");
  EXPECT_EQ(filas[2][3], "Vespertino");
  const auto* hoja = doc.get_sheet(0);
  // The reader gives widths in its own unit; what the program sets shows in
  // their proportions (Excel stores 25 characters as 25.71).
  const double anchos[] = {25, 30, 10, 15};
  const double primero = hoja->get_col_width(0, nullptr, nullptr);
  for (int c = 1; c < 4; ++c) {
    // Each width is compared with the first column's, so the reader's unit cancels out. For the
    // second column the expected ratio is (30 + 0.71) / 25.71, about 1.194.
    EXPECT_NEAR(hoja->get_col_width(c, nullptr, nullptr) / primero, (anchos[c] + 0.71) / 25.71, 0.005) << c;
  }
  const auto& cxt = doc.get_model_context();
  // Addresses are sheet, row, column, all from zero: sheet 1 is Instrucciones, and texto(2) reads
  // its cell A3.
  const auto texto = [&](int fila) { return std::string(cxt.get_string_value(ixion::abs_address_t(1, fila, 0))); };
  EXPECT_EQ(texto(0), "INSTRUCCIONES DE IMPORTACIÓN");
  EXPECT_EQ(texto(2), "1. No cambie el nombre ni el orden de las columnas del encabezado.");
  EXPECT_EQ(texto(5), "4. TURNO solo acepta: Matutino o Vespertino.");
  // Only the permissions of other users are checked: they must have none at all on the file.
  EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::others_all, fs::perms::none);
}

// A small record with the awkward cases: a name that looks like a formula, a missing third period,
// a subject without grades, attendance marked by its last field, and a student with no grades.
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
  const FilaHoja encabezado = {"#",          "GRUPO",      "NOMBRE COMPLETO", "ESTATUS",
                               "ESPAÑOL P1", "ESPAÑOL P2", "ESPAÑOL P3",      "ESPAÑOL FINAL",
                               "INGLÉS P1",  "INGLÉS P2",  "INGLÉS P3",       "INGLÉS FINAL"};
  // Subject names are upper-cased with their accents, so "Inglés" becomes "INGLÉS", and each
  // subject takes four columns: three periods and the final.
  EXPECT_EQ(filas[0], encabezado);  // 4 + 8 columns; attendance has none
  // The name is a text, not a live formula.
  // Empty text cells read back as empty.
  EXPECT_EQ(filas[1], (FilaHoja{"1", "1A", "=HYPERLINK(\"http://x\")", "Inscrito", "8", "9", std::nullopt, "8.5",
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(filas[2][0], "2");
  // Beto has no entry for any subject, yet his row is written and its grade cells are empty, not
  // zero.
  EXPECT_EQ(filas[2][4], std::nullopt);

  orcus::spreadsheet::document doc({1048576, 16384});
  orcus::spreadsheet::import_factory factory(doc);
  orcus::orcus_xlsx app(&factory);
  app.read_file(ruta.string());
  ASSERT_EQ(doc.get_sheet_count(), 3u);
  EXPECT_EQ(doc.get_sheet_name(1), "Resumen Grupo");
  EXPECT_EQ(doc.get_sheet_name(2), "Desempeño Asignatura");
  const auto& cxt = doc.get_model_context();
  // The cycle keeps its "/" inside the sheet; it is replaced only in the file name.
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 0, 1)), "2024/2025");
  EXPECT_EQ(cxt.get_numeric_value(ixion::abs_address_t(1, 5, 1)), 3.0);
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 12, 0)), "% Aprobación General");
  // Percentages are written as text with one decimal and the sign, while the count checked above
  // is a true number.
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(1, 12, 1)), "85.7%");
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(2, 0, 5)), "% APROBACIÓN");
  EXPECT_EQ(cxt.get_string_value(ixion::abs_address_t(2, 1, 5)), "100.0%");
}

TEST_F(Libros, GroupWorkbookRefusalsAndFailuresLeaveThePreviousFile) {
  ExcelExport exportador;
  const fs::path ruta = exportador.exportar_lista_grupo(lista_de_ejemplo());
  const std::string antes = leer_todo(ruta);

  DatosListaAcademica sin_info = lista_de_ejemplo();
  // The general data and the group summary are optional in the record but required for the
  // workbook: with either one absent the exporter throws ErrorLibro.
  sin_info.INFO_GRUPO.reset();
  EXPECT_THROW(exportador.exportar_lista_grupo(sin_info), ErrorLibro);
  DatosListaAcademica sin_metricas = lista_de_ejemplo();
  sin_metricas.METRICAS_RESUMEN.reset();
  EXPECT_THROW(exportador.exportar_lista_grupo(sin_metricas), ErrorLibro);

  // A full disk: the write fails, the previous workbook stays whole and no
  // temporary file is left behind.
  DatosListaAcademica grande = lista_de_ejemplo();
  // The extra students make the workbook far larger than the limit below; the two of the sample
  // alone might fit and the write would then succeed.
  for (int i = 0; i < 3000; ++i) grande.LISTA_ALUMNOS.push_back({"1A", "Alumno " + std::to_string(i), "Inscrito", {}});
  {
    // The limit lasts only for this block, so the comparison and the folder listing that follow
    // run without it.
    testing::LimiteDeTamano disco_lleno(8192);
    EXPECT_ANY_THROW(exportador.exportar_lista_grupo(grande));
  }
  EXPECT_EQ(leer_todo(ruta), antes);
  // The folder held one workbook before the failure, so any other name in it is something the
  // failed export left.
  for (const auto& e : fs::directory_iterator(ruta.parent_path())) {
    EXPECT_EQ(e.path().filename(), ruta.filename());
  }
}

TEST_F(Importacion, GroupRecordFollowsThePerSubjectListRules) {
  // Fer differs only in shift and Gil only in cycle, so each shows one filter at work. Beto has
  // the lower id but comes after Ana by name, which tells the two orders apart.
  t.exec(
      "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
      "ciclo_escolar) VALUES "
      "(1, 'F1', 'C1', 'Beto', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
      "(2, 'F2', 'C2', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
      "(3, 'F3', 'C3', 'Carla', '1A', 'Matutino', 'X', 'Preinscrito', '2026-2027'),"
      "(4, 'F4', 'C4', 'Dora', '1A', 'Matutino', 'X', 'Baja', '2026-2027'),"
      "(5, 'F5', 'C5', 'Eva', '1A', 'Matutino', 'X', 'Egresado', '2026-2027'),"
      "(6, 'F6', 'C6', 'Fer', '1A', 'Vespertino', 'X', 'Inscrito', '2026-2027'),"
      "(7, 'F7', 'C7', 'Gil', '1A', 'Matutino', 'X', 'Inscrito', '2025-2026')");
  t.exec(
      "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES "
      "(2, 1, 1, 7.2, '2026-2027'), (1, 1, 1, 8, '2026-2027'), (1, 1, 2, 9, '2026-2027'),"
      "(4, 1, 1, 10, '2026-2027'), (5, 1, 1, 5, '2026-2027'), (7, 1, 1, 10, '2025-2026'),"
      "(2, 4, 1, 5.9, '2026-2027'), (1, 4, 1, 6.0, '2026-2027')");
  const Reportes reportes(t.store());
  // Grade and letter are given apart and joined as the stored group: "1er Grado" and "A" look for
  // "1A".
  const auto respuesta = reportes.obtener_lista_academica("1er Grado", "A", "Matutino");
  ASSERT_TRUE(std::holds_alternative<DatosListaAcademica>(respuesta));
  const auto& d = std::get<DatosListaAcademica>(respuesta);
  const auto& info = *d.INFO_GRUPO;
  // Dereferenced without a check, which relies on a successful answer carrying its general data.
  EXPECT_EQ(info.GRUPO + "|" + info.GRADO_NOMBRE + "|" + info.CICLO_ESCOLAR, "1A|1er Grado|2026-2027");
  // Five students are listed and Dora is the one "Baja". The 3 fits Ana, Beto and Carla, which
  // leaves Eva, "Egresado", in the total only.
  EXPECT_EQ(std::vector<std::int64_t>({info.EXISTENCIAS, info.BAJAS, info.ALTAS}),
            std::vector<std::int64_t>({5, 1, 3}));
  std::vector<std::string> nombres;
  for (const auto& a : d.LISTA_ALUMNOS) nombres.push_back(a.NOMBRE);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Ana", "Beto", "Carla", "Dora", "Eva"}));
  EXPECT_EQ(d.LISTA_ALUMNOS[1].NOTAS.at(1).FINAL, 8.5);
  EXPECT_EQ(d.LISTA_ALUMNOS[3].NOTAS.at(1).FINAL, 10.0);  // listed with the grade, not counted
  const auto it = std::find_if(d.METRICAS_ASIGNATURA.begin(), d.METRICAS_ASIGNATURA.end(),
                               [](const auto& m) { return m.first == "ESPAÑOL"; });
  ASSERT_NE(it, d.METRICAS_ASIGNATURA.end());
  const MetricasAsignaturaGrupo& espanol = it->second;
  // The mean is taken over finals, not single grades: Ana's 7.2 and Beto's 8.5 give 7.85. Dora's
  // 10 and Eva's 5 stay out, and so Eva adds no failure.
  EXPECT_EQ(espanol.PROMEDIO_GRUPO, 7.85);
  EXPECT_EQ(espanol.APROBADOS, 2);
  EXPECT_EQ(espanol.REPROBADOS, 0);
  EXPECT_EQ(espanol.PORCENTAJE_APROBACION, 100.0);
  const auto& r = *d.METRICAS_RESUMEN;  // 7.2, 8.5, 5.9 and 6.0
  // The summary counts finals per subject, not students: (7.2 + 8.5 + 5.9 + 6.0) / 4 = 6.9. A 6.0
  // passes and a 5.9 does not, hence 3 of 4, or 75%.
  EXPECT_EQ(r.PROMEDIO_GRUPO_GENERAL, 6.9);
  EXPECT_EQ(r.TOTAL_APROBADOS, 3);
  EXPECT_EQ(r.TOTAL_REPROBADOS, 1);
  EXPECT_EQ(r.PORCENTAJE_APROBACION_GENERAL, 75.0);
  // Attendance is part of the subject structure but must have no metrics of its own, as it is not
  // a graded subject.
  for (const auto& a : d.ESTRUCTURA_ASIGNATURAS) {
    if (a.es_asistencia) {
      for (const auto& [m, _] : d.METRICAS_ASIGNATURA) EXPECT_NE(m, a.asignatura);
    }
  }
  // An empty group answers with the text alternative of the variant; std::get throws, and the test
  // fails, if data came back instead.
  EXPECT_EQ(std::get<std::string>(reportes.obtener_lista_academica("1er Grado", "B", "Matutino")),
            "Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
}

}  // namespace
}  // namespace tivoran
