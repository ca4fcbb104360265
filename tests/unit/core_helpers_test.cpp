// Small shared helpers: dates, decimal figures, resource paths, file names.
#include "core/dates.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/qr_image.h"
#include "support/test_store.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace tivoran {
namespace {

namespace fs = std::filesystem;

TEST(Fecha, ParsesOnlyRealDatesInTheStoredFormat) {
  struct Case {
    const char* text;
    const char* expected;
  };  // expected "" = no date
  // Month and day may have one or two digits and come out padded, so 2025-8-1 gives 2025-08-01.
  // Three digits, a sign, a two-digit year or a space at either end are refused. The day must
  // exist: 29 February passes in 2024 and fails in 2023.
  const Case cases[] = {
      {"2025-08-01", "2025-08-01"},
      {"2025-8-1", "2025-08-01"},
      {"2024-02-29", "2024-02-29"},
      {"2025-02-30", ""},
      {"2023-02-29", ""},
      {"01/08/2025", ""},
      {"", ""},
      {" 2025-08-01", ""},
      {"2025-08-01 ", ""},
      {"25-08-01", ""},
      {"2025-008-01", ""},
      {"2025-13-01", ""},
      {"2025-00-10", ""},
      {"2025-+8-01", ""},
      {"20250-08-01", ""},
  };
  for (const Case& c : cases) {
    const auto fecha = parse_fecha(c.text);
    EXPECT_EQ(fecha ? format_fecha(*fecha) : std::string(), c.expected) << '"' << c.text << '"';
  }
}

TEST(Numeros, RoundByTheExactDoubleAndWriteTheShortestText) {
  // 7.25 is exact in binary, so it lies truly halfway between 7.2 and 7.3 and the even last digit
  // wins. By the same rule 9.75 gives 9.8 and 8.125 gives 8.12.
  EXPECT_EQ(texto_decimal(redondear(7.25, 1)), "7.2");  // exact tie goes to even
  EXPECT_EQ(texto_decimal(redondear(9.75, 1)), "9.8");
  EXPECT_EQ(texto_decimal(redondear(8.125, 2)), "8.12");
  EXPECT_EQ(texto_decimal(redondear(100.0 / 3.0, 2)), "33.33");
  // The sum is really 0.30000000000000004; rounding brings it back to the double whose shortest
  // text is 0.3.
  EXPECT_EQ(texto_decimal(redondear(0.1 + 0.2, 2)), "0.3");
  // A whole number keeps one decimal, so it never prints as a bare 8.
  EXPECT_EQ(texto_decimal(8.0), "8.0");
  EXPECT_EQ(texto_decimal(7.25), "7.25");
  EXPECT_EQ(texto_decimal(0.0), "0.0");
  EXPECT_EQ(texto_decimal(100.0), "100.0");
}

TEST(ResourcePath, InstalledLayoutUsesTheDataFolderOtherwiseTheWorkingDirectory) {
  const fs::path prefix = testing::make_temp_dir();
  fs::create_directories(prefix / "bin");
  const fs::path cwd = testing::make_temp_dir();
  // Not installed yet: the working directory.
  EXPECT_EQ(resource_base_for(prefix / "bin" / "tivoran", cwd), cwd);
  fs::create_directories(prefix / "share" / "tivoran");
  // The same executable path now gives another answer: the folder is looked for on each call, not
  // remembered from the first.
  EXPECT_EQ(resource_base_for(prefix / "bin" / "tivoran", cwd), prefix / "share" / "tivoran");
  // A build tree has no share/tivoran beside its bin folder.
  EXPECT_EQ(resource_base_for(cwd / "build" / "bin" / "tivoran", cwd), cwd);
  // With no known executable path the working directory is used.
  EXPECT_EQ(resource_base_for(fs::path{}, cwd), cwd);
  fs::remove_all(prefix);
  fs::remove_all(cwd);
}

TEST(DataFolder, AClonesIsItsWorkingDirectoryAnInstalledOneTheConfiguredOrTheUsers) {
  const fs::path cwd = "/home/ana/tivoran", user = "/home/ana/.local/share/Tivoran";
  struct Caso {
    bool instalado;
    std::optional<fs::path> configurada;
    fs::path esperada;
  };
  // The configured folder counts only for an installed program and only if absolute. It is tidied
  // without touching the disk's contents: "/datos/./escuela" loses its dot, while a final slash
  // stays.
  const Caso casos[] = {
      {false, std::nullopt, cwd},
      {false, fs::path("/datos/escuela"), cwd},  // a developer's clone keeps its data
      {true, std::nullopt, user},
      {true, fs::path("/datos/escuela/"), "/datos/escuela/"},
      {true, fs::path("/datos/./escuela"), "/datos/escuela"},
      {true, fs::path("escuela"), user},  // relative: would depend on where the program starts
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(data_folder_for(c.instalado, c.configurada, user, cwd), c.esperada)
        << c.instalado << " " << c.configurada.value_or("-");
  }
  // Only an executable beside share/tivoran is installed.
  const fs::path prefix = testing::make_temp_dir();
  fs::create_directories(prefix / "bin");
  EXPECT_FALSE(installed_layout(prefix / "bin" / "tivoran"));
  fs::create_directories(prefix / "share" / "tivoran");
  EXPECT_TRUE(installed_layout(prefix / "bin" / "tivoran"));
  // Here share/tivoran does exist under the prefix, but the executable is not in a folder called
  // bin, so it is not installed.
  EXPECT_FALSE(installed_layout(prefix / "build" / "tivoran"));
  fs::remove_all(prefix);
}

TEST(SafeFileComponent, KeepsOrdinaryNamesAndNeverLeavesTheFolder) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each forbidden character turns into one underscore, so separators cannot lead to another
  // folder: "../../etc/passwd" becomes a single name. Names made only of dots get an underscore in
  // front, an empty one becomes "_", and accented letters stay.
  const Case cases[] = {
      {"GOMA100101HDFRRN09", "GOMA100101HDFRRN09"},
      {"MATEMÁTICAS", "MATEMÁTICAS"},
      {"2026-2027", "2026-2027"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "_.."},
      {".", "_."},
      {"", "_"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"tab\there", "tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_component(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tivoran

namespace tivoran {
namespace {

TEST(Numeros, FixedDecimalsAndTypedNumbers) {
  EXPECT_EQ(texto_fijo(8.0, 1), "8.0");
  EXPECT_EQ(texto_fijo(7.25, 1), "7.2");
  EXPECT_EQ(texto_fijo(9.75, 1), "9.8");
  // Another exact tie: 9.25 goes down to the even 9.2, where 9.75 above goes up to the even 9.8.
  EXPECT_EQ(texto_fijo(9.25, 1), "9.2");

  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The whole text must be one finite number with a decimal point. One leading sign and an
  // exponent are accepted; a decimal comma, spaces, hexadecimal and full-width digits are not.
  // 1e999 overflows a double and is refused instead of becoming infinite.
  const Case cases[] = {
      {"8", 8.0},  {"8.5", 8.5},  {"9.75", 9.75}, {"+7", 7.0},   {"-1e1", -10.0}, {"1e1", 10.0},
      {".5", 0.5}, {"8.", 8.0},   {"8,5", {}},    {"8.5.1", {}}, {"abc", {}},     {"nan", {}},
      {"inf", {}}, {"-inf", {}},  {"", {}},       {" 8", {}},    {"8 ", {}},      {"++8", {}},
      {"+-8", {}}, {"1e999", {}}, {"0x10", {}},   {"８", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(leer_decimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tivoran

namespace tivoran {
namespace {

// The one-bit QR image is the eight-bit one, pixel for pixel.
TEST(QrImage, OneBitImageIsTheGreyImagePixelForPixel) {
  struct Caso {
    std::string texto;
    int modulo, margen;
  };
  const std::vector<Caso> casos = {
      {"FOLIO:AB12CD34EF|CCT:09DST0012K", 10, 4},
      {"FOLIO:ZZZZZZZZZZ|CCT:00DES0000Z", 3, 0},
      {std::string(120, 'x'), 1, 2},
      {"Ñandú", 7, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    const QImage gris = render_qr(c.texto, c.modulo, c.margen);
    const QImage mono = render_qr_mono(c.texto, c.modulo, c.margen);
    ASSERT_FALSE(gris.isNull());
    ASSERT_EQ(mono.format(), QImage::Format_Mono);
    // Equal sizes are required before the loops, since they take their bounds from the grey image
    // and read both at the same coordinates.
    ASSERT_EQ(mono.size(), gris.size());
    for (int y = 0; y < gris.height(); ++y) {
      for (int x = 0; x < gris.width(); ++x) {
        // pixel() gives a colour value whatever the image format, which makes one-bit and
        // eight-bit images directly comparable. ASSERT stops at the first difference instead of
        // reporting thousands.
        ASSERT_EQ(mono.pixel(x, y), gris.pixel(x, y)) << x << "," << y;
      }
    }
  }
  // A module size of zero cannot be drawn and yields a null image.
  EXPECT_TRUE(render_qr_mono("x", 0, 4).isNull());
}

}  // namespace
}  // namespace tivoran

namespace tivoran {
namespace {

// The store's failures an office meets read in Spanish, whatever SQLite says.
TEST(TextoError, StoreFailuresReadInSpanish) {
  const std::filesystem::path dir = testing::make_temp_dir();
  // Begins with SQLite's real 16-byte signature and continues with 5000 meaningless bytes. The
  // closing zero byte is added separately because a string built from a literal stops before it.
  std::ofstream(dir / "danada.db", std::ios::binary)
      << std::string("SQLite format 3") + std::string(1, '\0') + std::string(5000, '\x7f');
  std::ofstream(dir / "texto.db") << "una hoja de cálculo, no una base de datos";
  struct Caso {
    const char* archivo;
    int flags;
    const char* texto;
  };
  // Read-only without the create flag, so the missing file makes the opening fail instead of
  // producing an empty database.
  const Caso casos[] = {
      {"danada.db", SQLite::OPEN_READONLY, "el archivo de datos está dañado"},
      {"texto.db", SQLite::OPEN_READONLY, "el archivo de datos está dañado"},
      {"no_existe.db", SQLite::OPEN_READONLY, "no se puede abrir la base de datos (no se encontró o no hay permiso)"},
  };
  for (const Caso& c : casos) {
    try {
      SQLite::Database db((dir / c.archivo).string(), c.flags);
      // SQLite may open a file without reading its contents, so damage only shows once a query
      // runs.
      db.exec("SELECT COUNT(*) FROM sqlite_master");
      ADD_FAILURE() << c.archivo;
    } catch (const SQLite::Exception& e) {
      EXPECT_EQ(texto_error(e), c.texto) << c.archivo << ": " << e.what();
    }
  }
  // Errors that do not come from the store keep their own text.
  EXPECT_EQ(texto_error(std::runtime_error("otro motivo")), "otro motivo");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tivoran
