// The student import from a workbook: header rules, per-row failures and
// blocks, a killed or cancelled import, the template read back, and files
// that are not workbooks. Fixture workbooks are written by the tests.
#include "documents/excel_export.h"
#include "modules/control_escolar.h"
#include "modules/lectura_libro.h"
#include "modules/reportes.h"
#include "support/crash.h"
#include "support/file_size_limit.h"
#include "support/import_fixture.h"
#include "support/test_store.h"

#include <gtest/gtest.h>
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
  // The fixture is written with libxlsxwriter directly and not with the program's own exporter, so
  // a test can put any content in any cell.
  lxw_workbook* libro = workbook_new(ruta.c_str());
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Hoja1");
  for (std::size_t r = 0; r < filas.size(); ++r) {
    for (std::size_t c = 0; c < filas[r].size(); ++c) {
      const std::string& v = filas[r][c];
      const auto fila = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      // Skipping the cell leaves it out of the sheet altogether, and a row made only of empty
      // texts leaves no cells at all. The check also has to come before v[0] is looked at.
      if (v.empty()) continue;
      if (v[0] == '#')
        worksheet_write_number(hoja, fila, col, std::stod(v.substr(1)), nullptr);
      else if (v[0] == '=')
        worksheet_write_formula_num(hoja, fila, col, v.c_str(), nullptr, 42);
      else
        worksheet_write_string(hoja, fila, col, v.c_str(), nullptr);
    }
  }
  // libxlsxwriter writes the file and frees the workbook in this call, so libro and hoja must not
  // be used afterwards. A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(workbook_close(libro), LXW_NO_ERROR);
}

// The exact header that the program's own template carries, used by the tests that are not about
// header matching.
const std::vector<std::string> kEncabezado = {"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"};

class Importacion : public testing::ImportFixture {
 protected:
  // Writes the rows to lista.xlsx in the test's folder and imports that file. Each call replaces
  // the previous book, while the students already stored stay, so a test that imports repeatedly
  // must clear them itself if it needs to.
  ResultadoImportacion importar(const std::vector<std::vector<std::string>>& filas) {
    const fs::path ruta = t.dir() / "lista.xlsx";
    escribir_libro(ruta, filas);
    return ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1);
  }
  std::int64_t alumnos() const { return t.scalar_int("SELECT COUNT(*) FROM Estudiantes"); }
  // Every name in the QR folder, hidden ones too.
  std::set<std::string> imagenes_qr() const {
    // With a server the images are rows of Imagenes, otherwise they are files under assets/qr.
    // Both branches reduce the entry to its bare file name, so the tests can compare the result
    // without knowing which store they run on.
    std::set<std::string> r;
    if (t.en_servidor()) {
      bd::Conexion db = t.store().conectar();
      bd::Sentencia q(db, "SELECT ruta FROM Imagenes WHERE ruta LIKE 'assets/qr/%'");
      while (q.step()) r.insert(fs::path(q.column(0).text()).filename().string());
      return r;
    }
    std::error_code ec;
    // The error_code forms are used because the folder may not exist, for example when nobody was
    // stored. That gives an empty set instead of an exception.
    for (fs::directory_iterator it(t.dir() / "assets" / "qr", ec), fin; !ec && it != fin; it.increment(ec)) {
      r.insert(it->path().filename().string());
    }
    return r;
  }
  // The names the stored students should have, built from the folio: F000000001 gives
  // F000000001_qr.png. When this set equals imagenes_qr() there is neither a missing image nor an
  // orphan one.
  std::set<std::string> imagenes_de_alumnos() const {
    bd::Conexion db = t.store().conectar();
    bd::Sentencia q(db, "SELECT folio FROM Estudiantes");
    std::set<std::string> r;
    while (q.step()) r.insert(q.column(0).text() + "_qr.png");
    return r;
  }
};

// Each case pairs a header with the summary it must give. Letter case, column order and extra
// columns do not matter, but "CURP " with a trailing blank is not accepted as CURP. When several
// columns are missing, the message names CURP first.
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
    // Every accepted case registers the same CURP, so without this the second one would be refused
    // as a duplicate.
    t.exec("DELETE FROM Estudiantes");
    // The values follow the header's own order.
    std::vector<std::string> fila;
    for (const std::string& h : c.encabezado) {
      // The fixture looks at the header in capitals, so "Curp" and "curp" get the same value and
      // "nombre alumno" is caught by its NOMBRE prefix. A header that matches nothing, such as
      // "OTRA" or "CURP " with its blank, gets the filler "x".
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
  // A book with a header and no rows is a valid import of nobody, not an error.
  const auto solo_encabezado = importar({kEncabezado});
  EXPECT_EQ(solo_encabezado.resumen, "Importación finalizada. Éxito: 0. Fallidos: 0.");
}

TEST_F(Importacion, EachRowRegistersOrSaysWhyNot) {
  // This student goes straight into the table, without the import, so that row 4 below meets a
  // CURP that was there before the file was read.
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
  // Row numbers are those of the sheet: the header is row 1 and the first student row 2. The blank
  // row 8 yields no message but still counts in the numbering, so the last failure is row 10.
  const std::vector<std::string> esperado = {
      "Fila 3 (GOMA080512HDFRRNA1): Error: Ya existe un estudiante con la CURP GOMA080512HDFRRNA1.",
      "Fila 4 (PELJ090101HDFRRN05): Error: Ya existe un estudiante con la CURP PELJ090101HDFRRN05.",
      "Fila 5: Datos incompletos.",
      "Fila 6: Datos incompletos.",
      "Fila 7 (ROLU100303MDFRRS0): CURP incompleta (debe tener 18 caracteres).",
      "Fila 10: Contiene caracteres de control no válidos.",
  };
  EXPECT_EQ(r.errores, esperado);
  // Of the nine rows after the header, rows 2 and 9 register, six fail and the blank row 8 counts
  // as neither.
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 2. Fallidos: 6.");
  // Row 2 was given in lower case with blanks and a tab around the name. It is stored with the
  // CURP in capitals, the name trimmed and the birth date taken from the CURP's digits, where
  // 080512 gives 2008-05-12.
  EXPECT_EQ(t.scalar_text(
                "SELECT curp || '|' || nombre_completo || '|' || fecha_nacimiento FROM Estudiantes WHERE grupo = '1A'"),
            "GOMA080512HDFRRNA1|Ana Gómez|2008-05-12");
  // A formula gives its saved result; texts outside the forms' lists are kept as given.
  EXPECT_EQ(
      t.scalar_text(
          "SELECT nombre_completo || '|' || grupo || '|' || turno FROM Estudiantes WHERE curp = 'ROLU100303MDFRRS09'"),
      "42|Grupo libre|Nocturno");
  // One log entry for each registered row. The student inserted by hand wrote none, and the failed
  // rows must not leave any.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'INSCRIPCION'"), 2);
}

// The two stores differ in what a failing insert can do to the open transaction, so the test has
// one path for each and different expectations. In both, the summary, the table, the log and the
// images must agree with one another.
TEST_F(Importacion, AFailingRowUndoesOnlyItselfAndALostBlockIsReported) {
  // Rejects student B on either store. The text given here comes back inside the row's error
  // message.
  t.fallar_al_insertar("Estudiantes", "fila rechazada", "NEW.curp = 'BBBB080512HDFRRNA1'");
  if (t.en_servidor()) {
    // A server never ends the transaction for a failed row: the row's
    // savepoint takes it back and the rest of the block is kept.
    t.fallar_al_insertar("Estudiantes", "disco lleno", "NEW.curp = 'DDDD080512HDFRRNA1'");
    const auto r = importar({kEncabezado,
                             {"AAAA080512HDFRRNA1", "A", "1A", "Matutino"},
                             {"BBBB080512HDFRRNA1", "B", "1A", "Matutino"},
                             {"CCCC080512HDFRRNA1", "C", "1A", "Matutino"},
                             {"DDDD080512HDFRRNA1", "D", "1A", "Matutino"},
                             {"EEEE080512HDFRRNA1", "E", "1A", "Matutino"}});
    // Only B and D are reported. A and C, inserted before the failure of D, stay registered, and E
    // follows normally.
    EXPECT_EQ(r.errores, (std::vector<std::string>{
                             "Fila 3 (BBBB080512HDFRRNA1): Error al registrar estudiante: fila rechazada",
                             "Fila 5 (DDDD080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                         }));
    EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 3. Fallidos: 2.");
    EXPECT_EQ(t.joined("SELECT nombre_completo FROM Estudiantes ORDER BY nombre_completo"), "A,C,E");
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 3);
    // The images of the two rejected rows must be gone as well, leaving the three of A, C and E.
    EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());
    EXPECT_EQ(imagenes_qr().size(), 3u);
    return;
  }
  // A full disk makes the file end the whole transaction: the block is lost.
  t.exec(
      "CREATE TRIGGER falla_bloque BEFORE INSERT ON Estudiantes WHEN NEW.curp = 'DDDD080512HDFRRNA1' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disco lleno'); END");
  // A and C go in and B is rejected on its own. The failure of D then rolls back the whole
  // transaction and takes A and C with it. E comes after that and is stored, so it is the only
  // survivor of the five.
  const auto r = importar({kEncabezado,
                           {"AAAA080512HDFRRNA1", "A", "1A", "Matutino"},
                           {"BBBB080512HDFRRNA1", "B", "1A", "Matutino"},
                           {"CCCC080512HDFRRNA1", "C", "1A", "Matutino"},
                           {"DDDD080512HDFRRNA1", "D", "1A", "Matutino"},
                           {"EEEE080512HDFRRNA1", "E", "1A", "Matutino"}});
  // A and C had gone in without error and turn into failures only when D ends the transaction.
  // They are reported with the cause of the loss, "disco lleno", while B keeps its own reason, and
  // the list is still in row order.
  EXPECT_EQ(r.errores, (std::vector<std::string>{
                           "Fila 2 (AAAA080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                           "Fila 3 (BBBB080512HDFRRNA1): Error al registrar estudiante: fila rechazada",
                           "Fila 4 (CCCC080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                           "Fila 5 (DDDD080512HDFRRNA1): Error al registrar estudiante: disco lleno",
                       }));
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 1. Fallidos: 4.");
  // What the summary counts is what the store holds, with its log entries.
  EXPECT_EQ(t.joined("SELECT nombre_completo FROM Estudiantes"), "E");
  // The log entries of A and C are lost together with their students, which leaves the one for E.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);
  // Only the stored student keeps a QR image.
  EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());
  EXPECT_EQ(imagenes_qr().size(), 1u);
}

// An import killed after any row, before or after a block is stored, leaves
// only whole blocks; the next start keeps exactly their students' images.
TEST_F(Importacion, AKilledImportLeavesWholeBlocksAndNoOrphanImage) {
  std::vector<std::vector<std::string>> filas = {kEncabezado};
  // Two full blocks and a remainder of 20 rows, so the cuts below can fall in a first, a second
  // and an unfinished third block.
  const std::size_t total = 2 * kFilasPorBloque + 20;
  for (std::size_t i = 0; i < total; ++i) {
    char curp[32];
    // The 15 fixed characters and three digits make the 18 of a CURP, for example
    // GOMA080512HDFRR007. From 1000 rows on the number would need a fourth digit and the CURP
    // would be too long.
    std::snprintf(curp, sizeof curp, "GOMA080512HDFRR%03zu", i);
    filas.push_back({curp, "Alumno " + std::to_string(i), "1A", "Matutino"});
  }
  const fs::path ruta = t.dir() / "lista.xlsx";
  escribir_libro(ruta, filas);
  // The cuts sit around the block limits: after the first row, one row before a block is full,
  // exactly on it, 7 rows into the second block, at the end of the second block and one row before
  // the end of the book.
  for (const std::size_t corte :
       {std::size_t{1}, kFilasPorBloque - 1, kFilasPorBloque, kFilasPorBloque + 7, 2 * kFilasPorBloque, total - 1}) {
    SCOPED_TRACE("muerto tras la fila " + std::to_string(corte));
    // Every cut starts from an empty store and an empty image folder. Students left by the
    // previous cut would be met again by this import, and their images would blur the comparison.
    t.exec("DELETE FROM Estudiantes");
    fs::remove_all(t.dir() / "assets" / "qr");
    if (t.en_servidor()) t.exec("DELETE FROM Imagenes");
    // The outcome must be a kill at the requested place. An import that ran to its end, or died
    // elsewhere, would make the counts below meaningless.
    ASSERT_EQ(testing::run_until_killed([&] {
                ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1, [&](std::size_t hechas, std::size_t) {
                  // The first argument is the number of rows done, so the process dies inside the
                  // progress call in which that number reaches the cut.
                  if (hechas == corte) testing::kill_here();
                  return true;
                });
              }),
              testing::CrashOutcome::killed_where_asked);
    // Only image files depend on the folder the program is started from; on a server the images
    // are in the database.
    if (!t.en_servidor()) {
      // Started from another installation's folder, the program leaves its images alone.
      const fs::path ajena = t.dir() / "otra" / "assets" / "qr" / "AJENO00001_qr.png";
      fs::create_directories(ajena.parent_path());
      std::ofstream(ajena) << "imagen de otra escuela";
      // The other folder is the working directory only within this block. The clean-up after it
      // runs from the test's own folder again.
      testing::WorkingDirectory otra(t.dir() / "otra");
      // The return value is the number of images removed. The foreign image belongs to no student
      // in this store and must still survive.
      EXPECT_EQ(ControlEscolar(t.store()).quitar_imagenes_qr_huerfanas(), 0u);
      EXPECT_TRUE(fs::exists(ajena));
    }
    ControlEscolar(t.store()).quitar_imagenes_qr_huerfanas();
    // The integer division rounds down to whole blocks: a cut at kFilasPorBloque - 1 leaves
    // nobody, and one at kFilasPorBloque + 7 leaves one block. A cut at exactly kFilasPorBloque
    // leaves that block, so it must be stored before the progress call reports its last row.
    EXPECT_EQ(alumnos(), static_cast<std::int64_t>(corte / kFilasPorBloque * kFilasPorBloque));
    EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());
    for (const std::string& nombre : imagenes_qr()) {
      const std::string png = t.imagen("assets/qr/" + nombre).value_or("");
      // Being present is not enough: the image must also decode, so a half-written file fails
      // here. A missing image becomes an empty text, which gives a null image too.
      ASSERT_FALSE(QImage::fromData(QByteArray::fromStdString(png)).isNull()) << nombre;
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
        // Packs both arguments into one number: 0 done of 3 gives 3, 1 of 3 gives 13 and 2 of 3
        // gives 23.
        avisos.push_back(hechas * 10 + total);
        return hechas < 2;
      });
  // The progress function is asked before each row. At 23 it returns false, so the third student
  // is never tried and no 33 follows.
  EXPECT_EQ(avisos, (std::vector<std::size_t>{3, 13, 23}));
  // The number is the sheet row where the import stopped: the header, two students done, and row 4
  // next.
  EXPECT_EQ(r.cancelada_en, std::optional<std::size_t>(4));
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 2. Fallidos: 0. Importación cancelada en la fila 4.");
  // The two rows done before the cancellation are stored even though their block was not full.
  EXPECT_EQ(alumnos(), 2);
}

// The server goes away in the middle of an import (its session is ended
// after the first block was stored): the stored block stays whole, the rest
// is listed as failed in Spanish, and importing the book again stores it.
TEST_F(Importacion, AServerLostMidImportKeepsWholeBlocksAndTheNextImportFinishes) {
  if (!t.en_servidor()) GTEST_SKIP() << "a server's session is what is cut";
  // One full block and 50 rows of a second one, which are the rows that will fail.
  constexpr std::size_t kFilas = kFilasPorBloque + 50;
  std::vector<std::vector<std::string>> filas = {kEncabezado};
  for (std::size_t i = 0; i < kFilas; ++i) {
    char curp[32];
    // Fourteen fixed characters and four digits make 18, so up to 10,000 rows keep a valid length.
    std::snprintf(curp, sizeof curp, "GOMA100523HDFR%04zu", i);
    filas.push_back({curp, "Alumno " + std::to_string(i), "1A", "Matutino"});
  }
  const fs::path ruta = t.dir() / "lista.xlsx";
  escribir_libro(ruta, filas);
  // Makes the cut happen once, and lets the test confirm afterwards that it did.
  bool cortada = false;
  const auto r = ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1, [&](std::size_t hechas, std::size_t) {
    // Twenty rows into the second block the first block is already stored, and the transaction of
    // the second is open with rows that are not committed yet.
    if (hechas == kFilasPorBloque + 20 && !cortada) {
      // The cut is made over a second connection, since the one used by the import is the one to
      // be ended.
      bd::Conexion vigia = bd::Conexion::servidor(t.store().conexion());
      // While the progress function runs, the import's session waits between two statements of an
      // open transaction, which PostgreSQL shows as "idle in transaction". The last condition
      // keeps the query from ending its own session. A returned row means that a matching session
      // was found.
      bd::Sentencia fin(vigia,
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name LIKE 'tivoran|%' "
                        "AND state = 'idle in transaction' AND pid <> pg_backend_pid()");
      cortada = fin.step();
    }
    return true;
  });
  // Without a session cut, the import would simply succeed and the checks below would say nothing
  // about a lost server.
  ASSERT_TRUE(cortada);
  EXPECT_EQ(alumnos(), static_cast<std::int64_t>(kFilasPorBloque));
  // All 50 rows of the second block fail: the 20 already inserted, which are lost with the
  // transaction, and the 30 that come after the cut.
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: " + std::to_string(kFilasPorBloque) + ". Fallidos: 50.");
  ASSERT_EQ(r.errores.size(), 50u);
  for (const std::string& e : r.errores) {
    EXPECT_NE(e.find("no hay conexión con el servidor"), std::string::npos) << e;
    // PostgreSQL's own English message, which speaks of terminating the connection, must not reach
    // the user.
    EXPECT_EQ(e.find("terminating"), std::string::npos) << e;
  }
  // Log entries are committed or lost together with their block, so their number equals the number
  // of students stored.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), static_cast<std::int64_t>(kFilasPorBloque));
  EXPECT_EQ(imagenes_qr(), imagenes_de_alumnos());

  // The second run meets the students of the first block with identical data. It counts them as
  // already registered, not as failures, and stores the 50 that are missing.
  const auto otra = ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1);
  EXPECT_EQ(otra.resumen, "Importación finalizada. Éxito: 50. Fallidos: 0. Ya estaban registrados con la misma CURP, "
                          "nombre, grupo y turno: " + std::to_string(kFilasPorBloque) + ".");
  EXPECT_EQ(alumnos(), static_cast<std::int64_t>(kFilas));
}

// The CURPs of the template's sample rows have 24 characters, so a user who leaves them in the
// book gets two failures and not two invented students.
TEST_F(Importacion, TheTemplateImportsBackAsTwoFailures) {
  const fs::path plantilla = ExcelExport().generar_plantilla_estudiantes();
  const auto r = ControlEscolar(t.store()).importar_desde_excel(plantilla.string(), 1);
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 0. Fallidos: 2.");
  EXPECT_EQ(r.errores, (std::vector<std::string>{"Fila 2 (CURPCOMPLETADELALUMNO18C): CURP excede los 18 caracteres.",
                                                 "Fila 3 (CURPCOMPLETADELALUMNO18D): CURP excede los 18 caracteres."}));
}

TEST_F(Importacion, FilesThatAreNotWorkbooksAreRefusedWhole) {
  const fs::path dir = t.dir();
  // Comma-separated text under the .xlsx name; the extension alone must not be enough. The next
  // line creates a file of zero bytes.
  std::ofstream(dir / "texto.xlsx") << "CURP,NOMBRE\nGOMA080512HDFRRNA1,Ana\n";
  std::ofstream(dir / "vacio.xlsx");
  // A zip whose member claims to inflate 400 KB into 420 MB (possible for
  // deflate): refused before anything is inflated.
  const std::string comprimido("\x00\x40\x06\x00", 4);     // 409,600
  // Zip sizes are little-endian: 00 00 40 1A is 0x1A400000, or 440,401,920. The length of 4 is
  // passed explicitly because a text built from a plain literal would end at its first zero byte.
  const std::string descomprimido("\x00\x00\x40\x1A", 4);  // 440,401,920
  // The local header: signature, 14 bytes left at zero, the two sizes and two zero lengths for the
  // name and the extra field. That makes 30 bytes, followed by 409,600 bytes of data.
  std::string bomba = std::string("PK\x03\x04", 4) + std::string(14, '\0') + comprimido + descomprimido +
                      std::string(4, '\0') + std::string(409600, '\0');
  // The central directory entry repeats the two sizes and is 4 + 16 + 4 + 4 + 18 = 46 bytes long.
  bomba += std::string("PK\x01\x02", 4) + std::string(16, '\0') + comprimido + descomprimido + std::string(18, '\0');
  // The end record announces one entry, a directory of 0x2E = 46 bytes and its offset 0x0006401E =
  // 409,630, which is the 30-byte header plus the data. If a part above changes its length, these
  // values must change with it.
  bomba += std::string("PK\x05\x06", 4) + std::string(6, '\0') + std::string("\x01\x00", 2) +
           std::string("\x2E\x00\x00\x00", 4) + std::string("\x1E\x40\x06\x00", 4) + std::string(2, '\0');
  std::ofstream(dir / "bomba.xlsx", std::ios::binary) << bomba;
  // A directory may carry the .xlsx name too, and must be refused before anything tries to read it
  // as a file.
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
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // summary begins with this prefix.
    EXPECT_EQ(r.resumen.rfind("Error fatal al leer el archivo Excel: ", 0), 0u) << r.resumen;
    EXPECT_NE(r.resumen.find(c.contiene), std::string::npos) << r.resumen;
    // A file refused as a whole is explained in the summary alone; the list of errors is for rows.
    EXPECT_TRUE(r.errores.empty());
  }
  EXPECT_EQ(alumnos(), 0);
}

}  // namespace
}  // namespace tivoran
