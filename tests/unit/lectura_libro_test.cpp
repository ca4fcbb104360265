// The workbook reader and the import against workbooks it did not write:
// books saved by real spreadsheet programs (fixtures/libros, with the
// script that made them), packages laid out in the ways the format allows,
// and hostile sheets that must be refused early or cut, never stored.
#include "modules/control_escolar.h"
#include "modules/lectura_libro.h"
#include "support/import_fixture.h"
#include "support/test_store.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <QString>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// Derived from the path of this source file, so the fixtures are found whatever the working
// directory of the test is. The two parent_path calls go up from tests/unit to tests.
const fs::path kLibros = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "libros";

// Splits at every comma and knows nothing of quotes, and an empty field at the end of a line is
// dropped. The fixture's values must therefore contain no commas.
std::vector<std::vector<std::string>> leer_csv(const fs::path& ruta) {
  std::ifstream in(ruta);
  std::vector<std::vector<std::string>> filas;
  for (std::string linea; std::getline(in, linea);) {
    std::vector<std::string> campos;
    std::stringstream partes(linea);
    for (std::string campo; std::getline(partes, campo, ',');) campos.push_back(campo);
    filas.push_back(campos);
  }
  return filas;
}

// A package from its parts, deflated as the spreadsheet programs do.
void escribir_paquete(const fs::path& ruta, const std::vector<std::pair<std::string, std::string>>& partes) {
  int error = 0;
  // ZIP_TRUNCATE discards a file that already exists under this name, so no part of an earlier
  // package can remain in the new one.
  zip_t* zip = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [nombre, contenido] : partes) {
    // With a last argument of 0, libzip neither copies nor frees the buffer. The contents have to
    // stay alive until zip_close, which holds here because partes belongs to the caller for the
    // whole call.
    zip_source_t* fuente = zip_source_buffer(zip, contenido.data(), contenido.size(), 0);
    ASSERT_GE(zip_file_add(zip, nombre.c_str(), fuente, ZIP_FL_OVERWRITE), 0);
  }
  // libzip compresses and writes the parts at this point, so most write errors show up here and
  // not while the parts are being added.
  ASSERT_EQ(zip_close(zip), 0);
}

// These five constants and the two functions after them make up a minimal package. The content
// types name the workbook, one sheet and the shared strings by their absolute paths, so those
// parts must be written under exactly these names.
const std::string kTipos =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>)";
// The entry point of the package: a reader follows this relationship to find xl/workbook.xml.
const std::string kRaiz =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// The sheet's r:id is looked up in the workbook's own relationships below. It has nothing to do
// with the rId1 of the package root, which uses the same text.
const std::string kLibro =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Alumnos" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// Targets are relative to the xl folder, so worksheets/sheet1.xml means xl/worksheets/sheet1.xml.
const std::string kRelacionesLibro =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

// The declared dimension is A1:D2 whatever rows are passed in. A reader that trusted it would
// misjudge the larger sheets built below.
std::string hoja(const std::string& filas) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         R"(<dimension ref="A1:D2"/><sheetData>)" +
         filas + "</sheetData></worksheet>";
}

// A cell with t="s" refers to a text by its position in this list, counted from zero. The texts go
// in unescaped, so callers pass them ready for XML.
std::string cadenas(const std::vector<std::string>& textos) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (const std::string& t : textos) xml += "<si><t>" + t + "</t></si>";
  return xml + "</sst>";
}

// A cell that carries its own text and needs no entry in the shared table. The text is not escaped
// here either, which lets a caller write references such as &amp; on purpose.
std::string en_linea(const std::string& ref, const std::string& texto) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + texto + "</t></is></c>";
}

// A sheet of the four columns whose rows are written inline; the shared
// table holds only the header.
void escribir_lista(const fs::path& ruta, const std::vector<std::vector<std::string>>& filas) {
  // The values 0 to 3 are positions in the shared table written at the end of this function, so
  // the order of the four names there decides which column is which.
  std::string xml = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                    R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)";
  for (std::size_t i = 0; i < filas.size(); ++i) {
    // Row 1 is the header, so the first student, at index 0, becomes row 2 and gets the cells A2,
    // B2, C2 and D2.
    const std::string r = std::to_string(i + 2);
    xml += "<row r=\"" + r + "\">";
    for (std::size_t c = 0; c < filas[i].size(); ++c)
      xml += en_linea(std::string(1, static_cast<char>('A' + c)) + r, filas[i][c]);
    xml += "</row>";
  }
  escribir_paquete(ruta, {{"[Content_Types].xml", kTipos},
                          {"_rels/.rels", kRaiz},
                          {"xl/workbook.xml", kLibro},
                          {"xl/_rels/workbook.xml.rels", kRelacionesLibro},
                          {"xl/sharedStrings.xml", cadenas({"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"})},
                          {"xl/worksheets/sheet1.xml", hoja(xml)}});
}

using LibrosReales = testing::ImportFixture;

// Imports the same eight students from every book and compares the stored rows with the CSV file
// the books correspond to. It uses the real import, so reading, recognising the header and storing
// are checked together.
TEST_F(LibrosReales, EveryWritersBookImportsExactlyTheRowsItWasGiven) {
  const auto esperado = leer_csv(kLibros / "alumnos.csv");
  ASSERT_EQ(esperado.size(), 9u);
  std::string filas_esperadas;
  // Index 0 is the header of the CSV. The shift is dereferenced without a check, so every line of
  // the fixture must hold one that turno_reconocido knows.
  for (std::size_t i = 1; i < esperado.size(); ++i) {
    const auto& e = esperado[i];
    // The sheets write the shifts in capitals; the store keeps the fixed value.
    filas_esperadas += e[0] + "|" + e[1] + "|" + e[2] + "|" + *turno_reconocido(e[3]) + "\n";
  }
  for (const char* archivo :
       {"libreoffice.xlsx", "gnumeric.xlsx", "xlsxwriter.xlsx", "xlsxwriter_constant_memory.xlsx", "openpyxl.xlsx",
        "partes_absolutas.xlsx", "texto_enriquecido.xlsx", "hoja_renombrada.xlsx", "mezcla_cadenas.xlsx"}) {
    SCOPED_TRACE(archivo);
    // The students of the previous book have the same CURPs, and leaving them would turn this
    // import into "already registered" rows.
    t.exec("DELETE FROM LogActividad; DELETE FROM Estudiantes");
    const auto r = ControlEscolar(t.store()).importar_desde_excel((kLibros / archivo).string(), 1);
    EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 8. Fallidos: 0.");
    // The streamed message is evaluated only when the expectation fails, which is when the list
    // has a first element.
    EXPECT_TRUE(r.errores.empty()) << r.errores.front();
    EXPECT_TRUE(r.advertencias.empty());
    // Ordering by id compares the rows in the order in which they were stored, so a reader that
    // mixed up rows would be noticed. The final char(10) matches the line break after the last
    // expected row.
    EXPECT_EQ(t.scalar_text("SELECT group_concat(curp || '|' || nombre_completo || '|' || grupo || '|' || turno, "
                            "char(10)) || char(10) FROM (SELECT * FROM Estudiantes ORDER BY id_estudiante)"),
              filas_esperadas);
  }
}

// Checks two columns that the import does not use. Whole numbers come without decimals and dates
// as year-month-day, and the result must be the same for the five programs that saved the books.
TEST_F(LibrosReales, NumbersAndDatesReadAsTheProgramShowsThem) {
  const std::vector<std::pair<std::string, std::string>> esperado = {
      {"8.5", "2013-05-22"},  {"9.25", "2012-11-30"}, {"7", "2011-02-28"}, {"10", "2011-07-09"},
      {"6.75", "2010-12-01"}, {"9.5", "2010-04-17"},  {"8", "2013-09-03"}, {"7.5", "2012-01-15"}};
  for (const char* archivo :
       {"libreoffice.xlsx", "gnumeric.xlsx", "xlsxwriter.xlsx", "xlsxwriter_constant_memory.xlsx", "openpyxl.xlsx"}) {
    SCOPED_TRACE(archivo);
    const auto filas = leer_primera_hoja(kLibros / archivo);
    ASSERT_EQ(filas.size(), 9u);
    // The header must reach column six before positions 4 and 5 are read.
    ASSERT_GE(filas[0].size(), 6u);
    EXPECT_EQ(filas[0][4], "NOTA");
    EXPECT_EQ(filas[0][5], "FECHA");
    for (std::size_t i = 0; i < esperado.size(); ++i) {
      // Row 0 is the header, so the first expected pair belongs to row 1.
      EXPECT_EQ(filas[i + 1][4], esperado[i].first) << i;
      EXPECT_EQ(filas[i + 1][5], esperado[i].second) << i;
    }
  }
}

// --- Hostile and unusual sheets ---

TEST(LecturaLibro, ManyRunsInOneCellAreJoinedAndCutAtTheCellLimit) {
  const fs::path dir = testing::make_temp_dir();
  // 200,000 runs of one letter each: linear to read, kept to the limit plus one.
  std::string si = "<si>";
  // Each run adds one letter, so the joined text would have 200,000 characters, about six times
  // the 32,767 a cell may hold.
  for (int i = 0; i < 200000; ++i) si += "<r><t>x</t></r>";
  si += "<rPh sb=\"0\" eb=\"1\"><t>fonetica</t></rPh></si>";
  std::string sst = cadenas({"CURP"});
  // The closing tag of the table has 6 characters, so the new entry goes in just before it. After
  // "CURP" at position 0 it becomes position 1, which cell A2 refers to.
  sst.insert(sst.size() - 6, si);
  escribir_paquete(
      dir / "tramos.xlsx",
      {{"[Content_Types].xml", kTipos},
       {"_rels/.rels", kRaiz},
       {"xl/workbook.xml", kLibro},
       {"xl/_rels/workbook.xml.rels", kRelacionesLibro},
       {"xl/sharedStrings.xml", sst},
       {"xl/worksheets/sheet1.xml",
        hoja(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c></row>)")}});
  const auto filas = leer_primera_hoja(dir / "tramos.xlsx");
  ASSERT_EQ(filas.size(), 2u);
  // Keeping one character beyond the limit is what lets the import tell a text that was cut from
  // one that just fits.
  EXPECT_EQ(filas[1][0], std::string(kMaximoCaracteresCelda + 1, 'x'));

  // One text of 3.6 MB, accents and references throughout: cut before the
  // XML reader holds it, where a character starts, still well formed.
  std::string enorme;
  // Each repetition is seven bytes in the file but two characters once read, so a cut that counted
  // bytes, or that fell inside a reference, would give another result.
  for (int i = 0; i < 600000; ++i) enorme += "é&amp;";
  escribir_lista(dir / "enorme.xlsx", {{"GOMA080512HDFRRNA1", enorme, "1A", "Matutino"}});
  const auto cortada = leer_primera_hoja(dir / "enorme.xlsx");
  ASSERT_EQ(cortada.size(), 2u);
  std::string esperado;
  // With a limit of 32,767 this makes 16,384 pairs, or 32,768 characters: again the limit plus
  // one.
  for (std::size_t i = 0; i < (kMaximoCaracteresCelda + 1) / 2; ++i) esperado += "é&";
  EXPECT_EQ(cortada[1][1], esperado);
  // The cell after the cut one must read normally, which shows that the cut affects one text and
  // not the rest of the row.
  EXPECT_EQ(cortada[1][2], "1A");
  fs::remove_all(dir);
}

// Both sheets break a limit while declaring a dimension of A1:D2. The test also follows the
// progress of the reading, to make sure that the refusal comes early and not at the end.
TEST(LecturaLibro, OversizedSheetsAreRefusedAsSoonAsTheyShowWhateverTheyDeclare) {
  const fs::path dir = testing::make_temp_dir();
  struct Case {
    const char* nombre;
    std::size_t filas;
    const char* celda;  // written in every row
    const char* mensaje;
  };
  // The first case goes past the row limit with one cell in each row. The second stays below it,
  // but its only cell in each row is in column GR, the 200th, so 20,000 rows span 4,000,000
  // positions.
  const Case cases[] = {
      {"filas", 300000, "<c t=\"inlineStr\"><is><t>x</t></is></c>", "la hoja tiene más de 100000 filas"},
      {"celdas", 20000, "<c r=\"GR1\"><v>1</v></c>", "la hoja abarca demasiadas celdas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nombre);
    std::string filas;
    for (std::size_t i = 0; i < c.filas; ++i) {
      // Rows without positions: the reader counts them itself. The sheet's
      // dimension says two rows.
      std::string celda = c.celda;
      // Gives each row its own reference, from GR1 in the first to GR20000 in the last. The cell
      // of the first case has no reference and is left as it is.
      if (const auto at = celda.find("GR1"); at != std::string::npos)
        celda.replace(at, 3, "GR" + std::to_string(i + 1));
      filas += "<row>" + celda + "</row>";
    }
    const fs::path ruta = dir / (std::string(c.nombre) + ".xlsx");
    // This package has no shared strings part, although the content types and relationships name
    // one. The cells do not need it, and the refusal must still be about the size of the sheet.
    escribir_paquete(ruta, {{"[Content_Types].xml", kTipos},
                            {"_rels/.rels", kRaiz},
                            {"xl/workbook.xml", kLibro},
                            {"xl/_rels/workbook.xml.rels", kRelacionesLibro},
                            {"xl/worksheets/sheet1.xml", hoja(filas)}});
    // Each progress call overwrites both values, so after the exception they hold the last
    // position reached and the total.
    std::uint64_t leidos = 0, total = 0;
    try {
      leer_primera_hoja(ruta, [&](std::uint64_t l, std::uint64_t t) {
        leidos = l;
        total = t;
        return true;
      });
      // Reached only if the reader accepted the sheet, which is a failure of the test.
      ADD_FAILURE() << "read";
    } catch (const ErrorLecturaLibro& e) {
      EXPECT_NE(std::string(e.what()).find(c.mensaje), std::string::npos) << e.what();
    }
    // Refused part way through the sheet, not after reading all of it.
    EXPECT_GT(total, 0u);
    // The row limit is met after about 100,000 of 300,000 rows, a third of the way. Two thirds
    // leaves room for input that is read ahead in pieces.
    EXPECT_LT(leidos, total * 2 / 3);
  }
  fs::remove_all(dir);
}

// Each package is a valid zip with one thing wrong in its XML, and the user must get the general
// workbook message whatever the detail was.
TEST(LecturaLibro, DamagedPackagesAreRefusedWithTheWorkbookMessage) {
  const fs::path dir = testing::make_temp_dir();
  // A correct sheet, so that in the entity case the fault lies in the shared strings alone.
  const std::string bien = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";
  struct Case {
    const char* nombre;
    std::string hoja;
    std::string cadenas;
  };
  // In order: a cell that asks for text 7 of a table with one entry, a cell element that is never
  // closed, a table that declares its own entity in a DOCTYPE, and a reference with the digit
  // before the letter.
  const Case cases[] = {
      {"indice_fuera", R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)", cadenas({"CURP"})},
      {"xml_roto", R"(<row r="1"><c r="A1" t="s"><v>0</v></row>)", cadenas({"CURP"})},
      {"entidades", bien,
       R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">]><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&a;</t></si></sst>)"},
      {"referencia_mala", R"(<row r="1"><c r="1A" t="s"><v>0</v></c></row>)", cadenas({"CURP"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nombre);
    const fs::path ruta = dir / (std::string(c.nombre) + ".xlsx");
    escribir_paquete(ruta, {{"[Content_Types].xml", kTipos},
                            {"_rels/.rels", kRaiz},
                            {"xl/workbook.xml", kLibro},
                            {"xl/_rels/workbook.xml.rels", kRelacionesLibro},
                            {"xl/sharedStrings.xml", c.cadenas},
                            {"xl/worksheets/sheet1.xml", hoja(c.hoja)}});
    // Only ErrorLecturaLibro is caught. An exception of any other type leaves the test body and is
    // reported by the framework as a failure.
    try {
      leer_primera_hoja(ruta);
      ADD_FAILURE() << "read";
    } catch (const ErrorLecturaLibro& e) {
      EXPECT_NE(std::string(e.what()).find("no es un libro de Excel (.xlsx) o está dañado"), std::string::npos);
    }
  }
  fs::remove_all(dir);
}

// The inputs that once crashed, hung or exhausted memory in the fuzzer now
// end in rows or in the workbook message, within the suite's time.
TEST(LecturaLibro, InputsTheFuzzerOnceBrokeItWithEndCleanly) {
  // Three steps up from this file, through tests/unit and tests, lead to the project's root, where
  // fuzz/corregidos holds one input in each file.
  const fs::path corregidos = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corregidos";
  int casos = 0;
  for (const auto& entrada : fs::directory_iterator(corregidos)) {
    SCOPED_TRACE(entrada.path().filename().string());
    std::ifstream in(entrada.path(), std::ios::binary);
    // The bytes are taken exactly as they are on disk; the binary mode and the buffer iterator
    // neither translate nor skip any of them.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The rows themselves are not checked. Returning normally and throwing ErrorLecturaLibro both
    // count as a clean end, while a crash or another exception fails the test.
    try {
      leer_primera_hoja_de_bytes(bytes);
    } catch (const ErrorLecturaLibro&) {
    }
    ++casos;
  }
  // Without a minimum, an empty folder would let the test pass with nothing read.
  EXPECT_GE(casos, 5);
}

// --- The import's own safeguards ---

class ImportacionSegura : public LibrosReales {
 protected:
  // Like the helper of the other import tests, but the book is written as raw XML, so texts beyond
  // the limits can be used. The empty braces leave out the progress by rows; lectura is the
  // progress of reading the file.
  ResultadoImportacion importar(const std::vector<std::vector<std::string>>& filas,
                                const ProgresoLecturaImportacion& lectura = {}) {
    const fs::path ruta = t.dir() / "lista.xlsx";
    escribir_lista(ruta, filas);
    return ControlEscolar(t.store()).importar_desde_excel(ruta.string(), 1, {}, lectura);
  }
};

TEST_F(ImportacionSegura, RowsTheFormWouldRefuseFailWithItsWords) {
  // Five characters above the limit. The reader cuts it to the limit plus one, which is still
  // enough for the import to refuse the row.
  const std::string largo(kMaximoCaracteresCelda + 5, 'A');
  std::string nombre_120, nombre_121;
  // The name limit counts characters and not bytes: 120 accented letters take 240 bytes and must
  // fit, while one more plain letter must not.
  for (int i = 0; i < 120; ++i) nombre_120 += "é";  // 240 bytes, 120 characters
  nombre_121 = nombre_120 + "a";
  const auto r = importar({
      {"GOMA081312HDFRRNA1", "Mes trece", "1A", "Matutino"},           // 2: month 13
      {"GOMA080230HDFRRNA1", "Treinta de febrero", "1A", "Matutino"},  // 3
      {"GOMA080512HDFRRNA1", largo, "1A", "Matutino"},                 // 4: longer than any cell
      {"GOMA080512HDFRRNA2", nombre_121, "1A", "Matutino"},            // 5: one character too many
      {"GOMA080512HDFRRNA3", nombre_120, "1A", "Matutino"},            // 6: fits
  });
  // The digits after the four letters are read as year, month and day, so 081312 has month 13 and
  // 080230 is the 30th of February. The row with the oversized cell is reported by its number and
  // column, without the CURP.
  EXPECT_EQ(r.errores,
            (std::vector<std::string>{
                "Fila 2 (GOMA081312HDFRRNA1): Error: Ingrese una CURP válida para obtener la fecha de nacimiento.",
                "Fila 3 (GOMA080230HDFRRNA1): Error: Ingrese una CURP válida para obtener la fecha de nacimiento.",
                "Fila 4: La celda de NOMBRE_COMPLETO tiene más de 32767 caracteres.",
                "Fila 5 (GOMA080512HDFRRNA2): El nombre tiene más de 120 caracteres.",
            }));
  // Only the name of exactly 120 characters gets through, so the limit itself is allowed.
  EXPECT_EQ(t.scalar_text("SELECT group_concat(curp) FROM Estudiantes"), "GOMA080512HDFRRNA3");
}

// Values that differ from a fixed one only in letter case or blanks are stored as the fixed value:
// "1a" becomes 1A and " 2 B " becomes 2B. Any other value is kept as written, with a warning.
TEST_F(ImportacionSegura, GroupsAndShiftsThatMeanAFixedValueAreStoredAsIt) {
  const auto r = importar({
      {"AAAA080512HDFRRNA1", "A", "1a", "matutino"},
      {"BBBB080512HDFRRNA1", "B", " 2 B ", " VESPERTINO"},
      {"CCCC080512HDFRRNA1", "C", "4A", "Nocturno"},
  });
  EXPECT_TRUE(r.errores.empty());
  // The third row has an unknown group and an unknown shift and still counts as a success;
  // warnings do not add to the failures.
  EXPECT_EQ(r.resumen, "Importación finalizada. Éxito: 3. Fallidos: 0.");
  EXPECT_EQ(
      t.scalar_text("SELECT group_concat(grupo || '/' || turno, ' ') FROM (SELECT * FROM Estudiantes ORDER BY curp)"),
      "1A/Matutino 2B/Vespertino 4A/Nocturno");
  // One row can give several warnings. Here row 4 gives two, the group first and then the shift.
  EXPECT_EQ(
      r.advertencias,
      (std::vector<std::string>{
          "Fila 4 (CCCC080512HDFRRNA1): el grupo \"4A\" no es uno de los grupos 1A a 3K; se guardó como está y el "
          "alumno no aparecerá al filtrar por grupo.",
          "Fila 4 (CCCC080512HDFRRNA1): el turno \"Nocturno\" no es Matutino ni Vespertino; se guardó como está y el "
          "alumno no aparecerá al filtrar por turno."}));
}

// A repeated import must separate students who are already there with the same data, which are
// only counted, from a known CURP with different data, which is an error of its row.
TEST_F(ImportacionSegura, ImportingTheSameFileAgainSaysSoInOneLine) {
  const std::vector<std::vector<std::string>> filas = {
      {"AAAA080512HDFRRNA1", "Ana", "1A", "Matutino"},
      {"BBBB080512HDFRRNA1", "Beto", "1b", "matutino"},  // stored as 1B, Matutino: still the same student
      {"CCCC080512HDFRRNA1", "Carla", "2A", "Vespertino"},
  };
  EXPECT_EQ(importar(filas).resumen, "Importación finalizada. Éxito: 3. Fallidos: 0.");
  std::vector<std::vector<std::string>> otra_vez = filas;
  otra_vez.push_back({"CCCC080512HDFRRNA1", "Carla", "2A", "Vespertino"});  // twice in the file too
  otra_vez.push_back({"DDDD080512HDFRRNA1", "Dora", "3A", "Matutino"});     // new
  otra_vez[0][1] = "Ana María";                                             // same CURP, other name
  // The five rows are: row 2 with another name, which fails; rows 3 and 4 unchanged; row 5, which
  // repeats row 4 and is counted like it; and row 6, which is new. That gives 1 success, 1 failure
  // and 3 already registered.
  const auto r = importar(otra_vez);
  EXPECT_EQ(r.resumen,
            "Importación finalizada. Éxito: 1. Fallidos: 1. Ya estaban registrados con la misma CURP, "
            "nombre, grupo y turno: 3.");
  EXPECT_EQ(r.errores, (std::vector<std::string>{"Fila 2 (AAAA080512HDFRRNA1): Error: Ya existe un estudiante con la "
                                                 "CURP AAAA080512HDFRRNA1."}));
  // Three students from the first import and Dora from the second; the repeated row has added
  // nobody.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 4);
}

TEST_F(ImportacionSegura, CancellingWhileTheFileIsReadRegistersNobody) {
  int avisos = 0;
  // The reading progress can arrive with a total of 0 before the size is known. Those calls return
  // true and let the reading go on; the first one with a real total stops it.
  const auto r = importar({{"AAAA080512HDFRRNA1", "A", "1A", "Matutino"}}, [&](std::uint64_t, std::uint64_t total) {
    ++avisos;
    return total == 0;  // stops once the sheet's size is known
  });
  // More than one call means that the reading passed at least one notice before it was stopped, so
  // the cancellation falls during the reading and not at its first call.
  EXPECT_GT(avisos, 1);
  EXPECT_TRUE(r.cancelada_al_leer);
  EXPECT_EQ(r.resumen, "Importación cancelada mientras se leía el archivo; no se registró ningún alumno.");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 0);
}

// One row with a cell of each kind, to fix the text that each one turns into.
TEST(LecturaLibro, CellsReadAsAPersonSeesThem) {
  const fs::path dir = testing::make_temp_dir();
  lxw_workbook* libro = workbook_new((dir / "celdas.xlsx").c_str());
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Datos");
  lxw_format* fecha = workbook_add_format(libro);
  // The date is formatted as day/month/year on purpose: the reader must recognise it as a date and
  // still return it as year-month-day.
  format_set_num_format(fecha, "dd/mm/yyyy");
  worksheet_write_number(hoja, 0, 0, 12, nullptr);
  worksheet_write_number(hoja, 0, 1, 8.5, nullptr);
  worksheet_write_number(hoja, 0, 2, 45000, fecha);  // 2023-03-15
  // Written as a string, so the equals sign is part of the text and nothing is calculated.
  worksheet_write_string(hoja, 0, 3, "=texto", nullptr);
  // A true value reads as VERDADERO, the word that Excel shows in Spanish.
  worksheet_write_boolean(hoja, 0, 4, 1, nullptr);
  // The file stores the formula together with the result 2 given here. The reader returns that
  // saved result and not the formula's text.
  worksheet_write_formula_num(hoja, 0, 5, "=1+1", nullptr, 2);
  // A second, empty sheet, which must not add rows to the result or replace those of the first.
  workbook_add_worksheet(libro, "Segunda");
  ASSERT_EQ(workbook_close(libro), LXW_NO_ERROR);
  const auto filas = leer_primera_hoja(dir / "celdas.xlsx");
  ASSERT_EQ(filas.size(), 1u);
  const std::vector<std::optional<std::string>> esperado = {"12", "8.5", "2023-03-15", "=texto", "VERDADERO", "2"};
  EXPECT_EQ(filas[0], esperado);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tivoran
