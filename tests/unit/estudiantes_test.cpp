// The student registry: CURP decoding, ages, folios, registration and its
// initial status, listings, updates under the closing-date rule, and the
// QR image and photograph files.
#include "core/dates.h"
#include "modules/control_escolar.h"
#include "support/command.h"
#include "support/test_store.h"

#include <QImage>
#include <gtest/gtest.h>

#include <optional>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// Drives ControlEscolar with a date and random draws that the test decides, so that statuses,
// closing dates and folios can be foretold. Tables of cases check the functions for CURPs, ages
// and grade digits. The Registro tests write through the public calls, or place rows directly
// where many cycles and statuses are needed, and then read back the row, the log and the image.
// Some of them branch on en_servidor(), because an image is a file on one engine and a row on the
// other. The helper fecha() takes the parsed value without asking whether there is one, so it is
// for valid dates only.
Fecha fecha(const char* texto) { return parse_fecha(texto).value(); }

// 18 characters, born 2010-05-23, "H"; n keeps them apart.
std::string curp_numero(int n) {
  char texto[32];
  // Sixteen fixed characters and two digits make the 18. Only n from 0 to 99 give distinct CURPs;
  // 100 would repeat the one of 0.
  std::snprintf(texto, sizeof texto, "GOMA100523HDFRRN%02d", n % 100);
  return texto;
}

// What the QR image stored under `ruta` says, on either engine.
std::string decodificar_qr(const testing::TestStore& t, const std::string& ruta) {
  // An image that is not in the store gives an empty text, which then fails the caller's
  // comparison.
  const auto bytes = t.imagen(ruta);
  if (!bytes) return {};
  // The reader works on files, so the bytes are written out first, whichever engine they came
  // from.
  const fs::path png = t.dir() / "leido_qr.png";
  testing::write_file(png, *bytes);
  // Needs the zbarimg program. The raw option leaves the bare text, without the name of the code
  // type in front; the line break at its end is taken off below.
  const std::string comando = "zbarimg --raw -q '" + png.string() + "' 2>/dev/null";
  std::string texto = testing::run_command(comando);
  while (!texto.empty() && texto.back() == '\n') texto.pop_back();
  return texto;
}

// A fresh store, the process working in its folder (where "assets/..." are
// written), today under the test's control and an optional script of draws.
class Registro : public ::testing::Test {
 protected:
  // The folder is entered once the fixture is complete and left in TearDown, while t still exists.
  void SetUp() override { cwd.emplace(t.dir()); }
  void TearDown() override { cwd.reset(); }

  void parametro(const std::string& clave, const std::string& valor) {
    // Goes through the public call and checks its answer, so a setting that was not stored shows
    // up here and not as an odd result later. Dates are not screened on this way: a test below
    // stores 2027-02-30 and expects success.
    ASSERT_EQ(ce.actualizar_parametros({{clave, valor}}), "Configuración guardada exitosamente.");
  }

  std::int64_t registrar(const std::string& curp, const std::string& grupo = "1A",
                         const std::string& nombre = "Ana Gómez", std::optional<std::int64_t> usuario = {}) {
    const auto respuesta = ce.registrar_estudiante(curp, nombre, "2010-05-23", grupo, "Matutino", usuario);
    // The answer is a variant, either the new id or the text of a refusal. A refusal is recorded
    // as a failure with its text and 0 is returned, because ASSERT cannot be used in a function
    // that returns a value.
    if (const auto* mensaje = std::get_if<std::string>(&respuesta)) {
      ADD_FAILURE() << *mensaje;
      return 0;
    }
    return std::get<std::int64_t>(respuesta);
  }

  // A row placed directly, for listings that need many cycles and statuses.
  void insertar(const std::string& curp, const std::string& nombre, const std::string& grupo, const std::string& turno,
                const std::string& estatus, const std::string& ciclo = "2026-2027") {
    // Bypasses the registration, so there is no check of the CURP, no log entry and no image.
    bd::Conexion db = t.store().conectar();
    bd::Sentencia insert(db,
                             "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, "
                             "ciclo_escolar) VALUES (?, ?, ?, ?, ?, 'CCT', ?, ?)");
    int i = 1;
    // Bound in the order of the columns, counted from 1. The folio is made of the last ten
    // characters of the CURP, so students numbered apart by curp_numero also get distinct folios.
    for (const auto& valor : {curp.substr(8, 10), curp, nombre, grupo, turno, estatus, ciclo}) insert.bind(i++, valor);
    insert.exec();
  }

  std::string fila(std::int64_t id, const std::string& expresion) {
    // The expression is pasted into the query, so a caller can join several columns with || and
    // check them in one comparison.
    return t.scalar_text("SELECT " + expresion + " FROM Estudiantes WHERE id_estudiante = " + std::to_string(id));
  }

  std::vector<std::string> nombres(const std::vector<Estudiante>& lista) {
    std::vector<std::string> out;
    for (const auto& e : lista) out.push_back(e.nombre_completo);
    return out;
  }

  // Must stay ahead of ce, which is built from its store.
  TestStore t;
  std::optional<testing::WorkingDirectory> cwd;
  // The lambda handed to ce reads this member on every call, so a test changes the day by
  // assigning to it.
  Fecha hoy = fecha("2026-12-15");
  std::deque<std::size_t> guion;  // empty: the real generator
  ControlEscolar ce{t.store(), SeamsRegistro{[this] { return hoy; },
                                             [this](std::size_t n) -> std::size_t {
                                               // The indexes of a script mean something only for an
                                               // alphabet of 62 symbols, so another size is a
                                               // failure in itself.
                                               EXPECT_EQ(n, 62u);
                                               // A script that runs out does not fail; the
                                               // remaining draws come from std::rand. A test with a
                                               // script therefore has to list as many draws as it
                                               // needs.
                                               if (guion.empty()) return static_cast<std::size_t>(std::rand()) % n;
                                               const std::size_t k = guion.front();
                                               guion.pop_front();
                                               return k;
                                             }}};
};

TEST(DatosCurp, DecodesDateAndSexOrAnswersTheFirstError) {
  struct Caso {
    const char* curp;
    const char* fecha;
    const char* sexo;
    const char* error;
  };
  // 29 is read as 2029 and 30 as 1930, the two sides of the century cut, and a year that is not a
  // number gets 19 in front. The length is judged before the sex: the last case has both errors
  // and answers the first.
  const Caso casos[] = {
      {"GOMA100523HDFRRN09", "2010-05-23", "Hombre", nullptr},
      {"  goma100523mdfrrn09 \t", "2010-05-23", "Mujer", nullptr},  // blanks around, lower case
      {"GOÑA100523HDFRRN09", "2010-05-23", "Hombre", nullptr},      // counted in characters, not bytes
      {"GOMA290101HDFRRN09", "2029-01-01", "Hombre", nullptr},
      {"GOMA300101MDFRRN09", "1930-01-01", "Mujer", nullptr},
      {"GOMAAB1399HDFRRN09", "19AB-13-99", "Hombre", nullptr},  // not a date, still decoded
      {"GOMA100523HDFRRN0", nullptr, nullptr, "CURP incompleta (debe tener 18 caracteres)."},
      {"", nullptr, nullptr, "CURP incompleta (debe tener 18 caracteres)."},
      {"GOMA100523HDFRRN091", nullptr, nullptr, "CURP excede los 18 caracteres."},
      {"GOMA100523XDFRRN09", nullptr, nullptr, "Sexo (posición 11) inválido en CURP."},
      {"GOMA100523XDFRRN0", nullptr, nullptr, "CURP incompleta (debe tener 18 caracteres)."},
  };
  for (const Caso& c : casos) {
    const DatosCurp d = ControlEscolar::obtener_datos_curp(c.curp);
    // A nullptr in the table stands for an empty optional, so an error case also demands that date
    // and sex are unset, and a good one that there is no error.
    EXPECT_EQ(d.fecha_nacimiento, c.fecha ? std::optional<std::string>(c.fecha) : std::nullopt) << c.curp;
    EXPECT_EQ(d.sexo, c.sexo ? std::optional<std::string>(c.sexo) : std::nullopt) << c.curp;
    EXPECT_EQ(d.error, c.error ? std::optional<std::string>(c.error) : std::nullopt) << c.curp;
  }
}

TEST(CalcularEdad, WholeYearsOrNA) {
  const Fecha hoy = fecha("2026-12-15");
  // The birthday itself counts: born on 2010-12-15 gives 16, a day later still 15. A birth in the
  // future goes below zero: 2026 - 2027 is -1, and one less because 12-16 has not come, so -2.
  // Month and day may have one digit. A month of 257 would pass as January if it were cut to eight
  // bits, 257 - 256 = 1.
  const std::pair<const char*, const char*> casos[] = {
      {"2010-12-15", "16"},   {"2010-12-16", "15"},    {"2010-1-5", "16"},
      {"2012-02-29", "14"},   {"2027-12-16", "-2"},    {"2026-12-15", "0"},
      {"2010-02-30", "N/A"},  {"2010/12/15", "N/A"},   {"", "N/A"},
      {"2010-12", "N/A"},     {"2010-12-15-1", "N/A"}, {"2010-13-01", "N/A"},
      {"2010-257-01", "N/A"}, {"2010-12-1x", "N/A"},   {"-2010-12-15", "N/A"},
      {"0000-01-01", "N/A"},
  };
  for (const auto& [nacimiento, edad] : casos) EXPECT_EQ(calcular_edad(nacimiento, hoy), edad) << nacimiento;
}

TEST(DigitoDeGrado, TextBeforeErThenDo) {
  // The word Grado itself ends in "do", so cutting at the first "do" would give "1er Gra" here;
  // looking for "er" first avoids it.
  EXPECT_EQ(digito_de_grado("1er Grado"), "1");
  EXPECT_EQ(digito_de_grado("2do Grado"), "2");
  // Blanks on either side of the digit are dropped.
  EXPECT_EQ(digito_de_grado(" 3 er Grado"), "3");
  EXPECT_EQ(digito_de_grado(""), "");
}

TEST_F(Registro, FolioIsUpperCaseAlphanumericAndNeverOneAlreadyHeld) {
  const std::regex forma("[A-Z0-9]{10}");
  // Built without the test's seams, so the draws are its own. Only the form can be checked then,
  // not the value.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(ControlEscolar(t.store()).generar_folio(), forma));

  // "a" and "A" both give "A"; a folio a student holds is drawn again.
  guion.assign(10, 0);
  const std::int64_t primero = registrar(curp_numero(1));
  EXPECT_EQ(fila(primero, "folio"), "AAAAAAAAAA");
  // Twice ten draws of 26 spell AAAAAAAAAA again, the folio the first student holds, so both are
  // thrown away. The indexes 52 to 61 then give the ten digits.
  guion.assign(20, 26);
  for (std::size_t k = 52; k < 62; ++k) guion.push_back(k);
  const std::int64_t segundo = registrar(curp_numero(2));
  EXPECT_EQ(fila(segundo, "folio"), "0123456789");
  // All thirty scripted draws were used: two rejected folios and the accepted one.
  EXPECT_TRUE(guion.empty());
  EXPECT_TRUE(t.imagen("assets/qr/AAAAAAAAAA_qr.png"));
  EXPECT_TRUE(t.imagen("assets/qr/0123456789_qr.png"));
}

TEST_F(Registro, InitialStatusFollowsTheEnrolmentDates) {
  struct Caso {
    const char* p;
    const char* f;
    const char* i;
    const char* hoy;
    const char* estatus;
  };
  const Caso casos[] = {
      {"", "", "", "2027-03-01", "Preinscrito"},
      {"2027-02-01", "2027-02-28", "2027-01-01", "2027-02-01", "Preinscrito"},  // window wins over I
      {"2027-02-01", "2027-02-28", "2027-01-01", "2027-02-28", "Preinscrito"},
      {"2027-02-01", "2027-02-28", "2027-01-01", "2027-03-01", "Inscrito"},
      {"2027-02-01", "2027-02-28", "2027-01-01", "2026-12-31", "Preinscrito"},
      {"2027-02-01", "2027-02-28", "", "2027-03-01", "Preinscrito"},
      {"2027-02-01", "2027-02-28", "2027-02-30", "2027-03-01", "Preinscrito"},  // malformed I: not set
      {"01/02/2027", "2027-02-28", "2027-01-01", "2027-02-10", "Inscrito"},     // malformed P: no window
      {"", "", "2027-8-1", "2027-08-01", "Inscrito"},
  };
  // The students of earlier cases stay in the store, so each case needs a CURP of its own.
  int n = 0;
  for (const Caso& c : casos) {
    parametro("FECHA_INICIO_PREINSCRIPCION", c.p);
    parametro("FECHA_FIN_PREINSCRIPCION", c.f);
    parametro("FECHA_INICIO_INSCRIPCION", c.i);
    hoy = fecha(c.hoy);
    const std::int64_t id = registrar(curp_numero(n++));
    EXPECT_EQ(fila(id, "estatus"), c.estatus) << c.p << " " << c.f << " " << c.i << " " << c.hoy;
  }
}

TEST_F(Registro, StoresTheRowAndTheImageAndLogsOnlyWithAUser) {
  // An apostrophe, accents and over five thousand characters: the name must come back unchanged,
  // which a text pasted into the SQL or a buffer of fixed size would not allow.
  const std::string nombre = "María José O'Brien Ñúñez " + std::string(5000, 'x');
  const std::int64_t id = registrar(curp_numero(1), "1A", nombre, 1);
  const auto e = ce.obtener_estudiante_por_id(id).value();
  EXPECT_TRUE(std::regex_match(e.folio, std::regex("[A-Z0-9]{10}")));
  EXPECT_EQ(e.curp, curp_numero(1));
  EXPECT_EQ(e.nombre_completo, nombre);
  EXPECT_EQ(e.fecha_nacimiento, "2010-05-23");
  // The key and the cycle are not arguments of the registration; they come from the store's
  // settings.
  EXPECT_EQ(e.grupo + "|" + e.turno + "|" + e.cct + "|" + e.estatus + "|" + e.ciclo_escolar,
            "1A|Matutino|00DES0000Z|Preinscrito|2026-2027");
  EXPECT_EQ(e.ruta_foto_qr, "assets/qr/" + e.folio + "_qr.png");
  EXPECT_FALSE(e.ruta_foto.has_value());
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
            "1|INSCRIPCION|Estudiante ID: " + std::to_string(id) + ", Folio: " + e.folio +
                ", Estatus Inicial: Preinscrito, Ciclo: 2026-2027");

  // The image is readable, 330 px square for a 10-character key, and says folio and key.
  const std::string png = t.imagen(e.ruta_foto_qr).value_or("");
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(png)).size(), QSize(330, 330));
  EXPECT_EQ(decodificar_qr(t, e.ruta_foto_qr), "FOLIO:" + e.folio + "|CCT:00DES0000Z");

  // No user is given, so the log keeps the single entry of the first registration.
  registrar("GOÑA100523HDFRRN09");  // 18 characters, 19 bytes
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);
  EXPECT_EQ(ce.obtener_estudiante_por_id(999), std::nullopt);
}

TEST_F(Registro, ARegistrationWaitsItsTurnBehindAnotherWriter) {
  // Another program is writing: it holds the store's write lock for a
  // moment. A registration that started as a reader could not wait for it
  // and was refused at once; one that asks for the lock first waits.
  bd::Conexion otro = t.store().conectar();
  // Takes the write lock at once. The UPDATE then sets a value to itself, so there is something to
  // confirm while the settings stay as they were.
  otro.comenzar(bd::escritura);
  otro.exec("UPDATE Parametros SET valor = valor WHERE nombre = 'CICLO_ESCOLAR'");
  std::mutex m;
  std::condition_variable cv;
  bool terminada = false;
  std::variant<std::int64_t, std::string> respuesta;
  std::thread registro([&] {
    // Runs before m is taken. Holding m while waiting for the store would keep the main thread
    // from leaving its wait, and it is the main thread that lets the store go.
    auto r = ce.registrar_estudiante(curp_numero(1), "Ana", "2010-05-23", "1A", "Matutino");
    std::lock_guard<std::mutex> lock(m);
    respuesta = std::move(r);
    terminada = true;
    cv.notify_one();
  });
  {
    // The other writer lets go after a moment, or as soon as the
    // registration has answered (which only a refusal does).
    std::unique_lock<std::mutex> lock(m);
    // A registration that waits cannot finish while otro holds the lock, so a good run spends the
    // whole 400 ms here. The condition is also looked at before sleeping, so an answer given
    // earlier is not missed.
    cv.wait_for(lock, std::chrono::milliseconds(400), [&] { return terminada; });
  }
  // Must come before the join: the thread is waiting for this lock, and joining first would hold
  // both up.
  otro.confirmar();
  registro.join();
  // No lock is needed any more, because the thread that wrote the answer has ended.
  ASSERT_TRUE(std::holds_alternative<std::int64_t>(respuesta)) << std::get<std::string>(respuesta);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 1);
}

TEST_F(Registro, RefusalsWriteNeitherRowNorImage) {
  // Another cycle and a student who graduated: the CURP is still taken, since it is unique over
  // the whole registry and not per cycle.
  insertar(curp_numero(7), "Antes", "2B", "Matutino", "Egresado", "2020-2021");
  struct Caso {
    std::string curp;
    std::string cct;
    std::string ciclo;
    std::string mensaje;
  };
  const std::string largo = "Error de Validación: La CURP debe tener exactamente 18 caracteres.";
  const std::string config = "Error de Configuración: CCT/Ciclo Escolar no encontrado.";
  const Caso casos[] = {
      {"GOMA100523HDFRRN0", "00DES0000Z", "2026-2027", largo},
      {" " + curp_numero(1), "00DES0000Z", "2026-2027", largo},  // measured as passed
      {curp_numero(1), "", "2026-2027", config},
      {curp_numero(1), "00DES0000Z", "", config},
      {curp_numero(7), "00DES0000Z", "2026-2027", "Error: Ya existe un estudiante con la CURP " + curp_numero(7) + "."},
  };
  for (const Caso& c : casos) {
    // Both settings are written again for each case, as the cases before may have emptied one of
    // them.
    parametro("CCT_INSTITUCION", c.cct);
    parametro("CICLO_ESCOLAR", c.ciclo);
    // A user is given, so a log entry would be written if a refused registration got that far; the
    // counts below show none.
    const auto respuesta = ce.registrar_estudiante(c.curp, "Ana", "2010-05-23", "1A", "Matutino", 1);
    EXPECT_EQ(std::get<std::string>(respuesta), c.mensaje) << c.curp;
  }
  // The one student left is the row placed at the start.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 1);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);
  EXPECT_EQ(t.imagenes_en("assets/qr"), 0u);
}

TEST_F(Registro, AFailedLogEntryOrImageLeavesNoStudent) {
  // Makes the insert of the log entry fail, which happens only when a user is given. The student's
  // row has to go with it.
  t.fallar_al_insertar("LogActividad", "x");
  auto respuesta = std::get<std::string>(ce.registrar_estudiante(curp_numero(1), "Ana", "", "1A", "Matutino", 1));
  EXPECT_EQ(respuesta, "Error al registrar estudiante: x");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 0);
  EXPECT_EQ(t.imagenes_en("assets/qr"), 0u);  // nor the image of the folio it drew

  // The image cannot be written: a regular file where the image folder
  // belongs, or the server refusing the image's row.
  t.quitar_fallas();
  std::string esperada = "Error al registrar estudiante: x";
  if (t.en_servidor()) {
    t.fallar_al_insertar("Imagenes", "x");
  } else {
    // On the engine with files, a regular file takes the name of the folder, so the folder cannot
    // be created. How the message ends is up to the system, hence only its beginning is expected.
    fs::remove_all("assets");
    fs::create_directory("assets");
    testing::write_file("assets/qr", "no soy una carpeta");
    esperada = "Error al registrar estudiante: No se pudo crear la carpeta assets/qr: ";
  }
  // No user this time, so the log plays no part and the failure comes from the image alone.
  respuesta = std::get<std::string>(ce.registrar_estudiante(curp_numero(1), "Ana", "", "1A", "Matutino"));
  // Searching backwards from position 0 gives 0 just when the answer begins with the expected
  // text.
  EXPECT_EQ(respuesta.rfind(esperada, 0), 0u) << respuesta;
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 0);
}

TEST_F(Registro, ListingFiltersByCycleGradeLetterAndShift) {
  insertar(curp_numero(1), "a1A-M", "1A", "Matutino", "Inscrito");
  insertar(curp_numero(2), "b1B-V", "1B", "Vespertino", "Baja");
  insertar(curp_numero(3), "c2A-M", "2A", "Matutino", "Egresado");
  insertar(curp_numero(4), "d1A-V", "1A", "Vespertino", "Preinscrito");
  insertar(curp_numero(5), "e1A-M-viejo", "1A", "Matutino", "Inscrito", "2025-2026");
  insertar(curp_numero(6), "f21A-M", "21A", "Matutino", "Inscrito");
  struct Caso {
    const char* grado;
    const char* letra;
    const char* turno;
    std::vector<std::string> nombres;
  };
  // The grade is the first character of the group and the letter is all that follows. So 21A is
  // listed under second grade, is not found with the letter A, and is found with 1A. The student
  // of 2025-2026 does not appear as long as a cycle is set.
  const Caso casos[] = {
      {"", "", "", {"a1A-M", "b1B-V", "c2A-M", "d1A-V", "f21A-M"}},
      {"1er Grado", "", "", {"a1A-M", "b1B-V", "d1A-V"}},
      {"2do Grado", "", "", {"c2A-M", "f21A-M"}},
      {"1er Grado", "A", "", {"a1A-M", "d1A-V"}},
      {"", "A", "", {"a1A-M", "c2A-M", "d1A-V"}},
      {"", "1A", "", {"f21A-M"}},
      {"", "", "Vespertino", {"b1B-V", "d1A-V"}},
      {"1er Grado", "A", "Matutino", {"a1A-M"}},
      {"3er Grado", "", "", {}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(nombres(ce.obtener_lista_estudiantes(c.grado, c.letra, c.turno)), c.nombres)
        << c.grado << "|" << c.letra << "|" << c.turno;
  }
  const auto primero = ce.obtener_lista_estudiantes().front();
  // The folio is the tail of the CURP because insertar makes it so.
  EXPECT_EQ(primero.folio + "|" + primero.curp + "|" + primero.estatus + "|" + primero.ciclo_escolar,
            curp_numero(1).substr(8) + "|" + curp_numero(1) + "|Inscrito|2026-2027");

  // Without a current cycle every cycle is listed.
  t.exec("DELETE FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");
  // The two are a1A-M and the student of 2025-2026 in the same group and shift.
  EXPECT_EQ(ce.obtener_lista_estudiantes("1er Grado", "A", "Matutino").size(), 2u);
}

TEST_F(Registro, ListingKeepsTheFirstRegisteredUpToTheLimit) {
  // One row more than the default limit of 30. Names go down from n100 to n70 while ids go up, so
  // a list sorted by name would end its thirty with n98, id 3, and not with id 30.
  for (int i = 0; i < 31; ++i) insertar(curp_numero(i), "n" + std::to_string(100 - i), "1A", "Matutino", "Inscrito");
  const auto lista = ce.obtener_lista_estudiantes();
  ASSERT_EQ(lista.size(), 30u);
  EXPECT_EQ(lista.front().id_estudiante, 1);
  EXPECT_EQ(lista.back().id_estudiante, 30);
  EXPECT_EQ(ce.obtener_lista_estudiantes("", "", "", 5).size(), 5u);
}

TEST_F(Registro, SearchFindsNamesAndCurpsWhateverTheCaseAndAccents) {
  insertar(curp_numero(1), "JOSÉ ÁLVAREZ NÚÑEZ", "1A", "Matutino", "Inscrito");
  insertar(curp_numero(2), "María Núñez", "2B", "Vespertino", "Inscrito");
  insertar(curp_numero(3), "Ana Alvarado", "1A", "Vespertino", "Baja");
  // Matches "nunez" by name but belongs to another cycle, so it must not turn up below.
  insertar(curp_numero(4), "Núñez de otro ciclo", "1A", "Matutino", "Inscrito", "2025-2026");
  struct Caso {
    std::string grado, turno, busqueda;
    std::vector<std::string> nombres;
  };
  // Case and accents are ignored on both sides, blanks around and between words do not matter, and
  // part of a word is enough: "alva" finds Álvarez and Alvarado. "rrn03" is found in the CURP. An
  // empty search lets everyone of the cycle through, the drop-out included, and grade and shift
  // still narrow the result.
  const std::vector<Caso> casos = {
      {"", "", "alvarez", {"JOSÉ ÁLVAREZ NÚÑEZ"}},
      {"", "", "nunez", {"JOSÉ ÁLVAREZ NÚÑEZ", "María Núñez"}},
      {"", "", "NÚÑEZ", {"JOSÉ ÁLVAREZ NÚÑEZ", "María Núñez"}},
      {"", "", "  maria   nunez ", {"María Núñez"}},
      {"", "", "alva", {"JOSÉ ÁLVAREZ NÚÑEZ", "Ana Alvarado"}},
      {"", "", "rrn03", {"Ana Alvarado"}},
      {"", "", "", {"JOSÉ ÁLVAREZ NÚÑEZ", "María Núñez", "Ana Alvarado"}},
      {"1er Grado", "", "nunez", {"JOSÉ ÁLVAREZ NÚÑEZ"}},
      {"", "Vespertino", "a", {"María Núñez", "Ana Alvarado"}},
      {"", "", "zzz", {}},
  };
  for (const Caso& c : casos) {
    const ListaEstudiantes lista = ce.buscar_estudiantes(c.grado, "", c.turno, c.busqueda);
    EXPECT_EQ(nombres(lista.estudiantes), c.nombres) << c.busqueda;
    // These results are below the limit, so the total equals the length of the list.
    EXPECT_EQ(lista.total, static_cast<std::int64_t>(c.nombres.size())) << c.busqueda;
  }
}

TEST_F(Registro, SearchCountsEveryMatchBeyondTheLimit) {
  for (int i = 0; i < 35; ++i) insertar(curp_numero(i), "Pérez " + std::to_string(i), "1A", "Matutino", "Inscrito");
  insertar(curp_numero(40), "Otro", "1A", "Matutino", "Inscrito");
  // The list stops at 30 while the total counts all 35 that match; the student called Otro is in
  // neither.
  const ListaEstudiantes lista = ce.buscar_estudiantes("", "", "", "perez");
  EXPECT_EQ(lista.estudiantes.size(), 30u);
  EXPECT_EQ(lista.total, 35);
  EXPECT_EQ(lista.estudiantes.front().nombre_completo, "Pérez 0");
  // An empty search matches all 35 + 1 = 36, and the limit given does not lower the total.
  EXPECT_EQ(ce.buscar_estudiantes("", "", "", "", 30).total, 36);
}

TEST_F(Registro, RosterHasTheGroupsEnrolledStudentsOfTheCycleByName) {
  insertar(curp_numero(1), "Zoe", "1A", "Matutino", "Inscrito");
  insertar(curp_numero(2), "Beto", "1A", "Matutino", "Preinscrito");
  insertar(curp_numero(3), "Ana", "1A", "Vespertino", "Inscrito");
  insertar(curp_numero(4), "Carla", "1A", "Matutino", "Inscrito", "2025-2026");
  insertar(curp_numero(5), "Dora", "1B", "Matutino", "Inscrito");
  // Beto is only pre-enrolled, Carla belongs to another cycle and Dora to another group. The shift
  // does not matter here. Ana was entered third and comes first, so the order is by name and not
  // by id.
  const auto lista = ce.obtener_estudiantes_por_grupo("1A");
  EXPECT_EQ(nombres(lista), (std::vector<std::string>{"Ana", "Zoe"}));
  EXPECT_EQ(lista.front().id_estudiante, 3);
  EXPECT_EQ(lista.front().curp, curp_numero(3));

  // Without a cycle the roster is empty, unlike obtener_lista_estudiantes, which then lists every
  // cycle.
  parametro("CICLO_ESCOLAR", "");
  EXPECT_TRUE(ce.obtener_estudiantes_por_grupo("1A").empty());
}

TEST_F(Registro, GroupLettersOfAGradeComeFromEveryCycleAndStatus) {
  insertar(curp_numero(1), "", "1B", "Matutino", "Inscrito");
  insertar(curp_numero(2), "", "1A", "Matutino", "Inscrito");
  insertar(curp_numero(3), "", "1C", "Vespertino", "Baja", "2019-2020");
  insertar(curp_numero(4), "", "1B", "Vespertino", "Inscrito");
  insertar(curp_numero(5), "", "1", "Matutino", "Inscrito");  // no letter part
  insertar(curp_numero(6), "", "2D", "Matutino", "Inscrito");
  // 1B occurs twice and is given once, in order of the letter and not of registration. The group
  // "1" adds no empty entry.
  EXPECT_EQ(ce.obtener_grupos_por_grado("1er Grado"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(ce.obtener_grupos_por_grado("3er Grado").empty());
  // The three grades are given although no student here is in third.
  EXPECT_EQ(ce.obtener_grados_disponibles(), (std::vector<std::string>{"1er Grado", "2do Grado", "3er Grado"}));
}

TEST_F(Registro, UpdateRevalidatesTheCurpAndRewritesTheImage) {
  const std::int64_t id = registrar(curp_numero(1));
  const std::int64_t otro = registrar(curp_numero(2));
  const std::string folio = fila(id, "folio");
  const std::string ok = "Estudiante ID " + std::to_string(id) + " actualizado exitosamente.";
  // The name stays unset unless one is given, so most of the changes below ask for a CURP alone.
  const auto cambio_curp = [](std::string curp, std::optional<std::string> nombre = {}) {
    CambiosEstudiante c;
    c.curp = std::move(curp);
    c.nombre_completo = std::move(nombre);
    return c;
  };

  // A new name travels with the CURP that is taken, so the check after these refusals can show
  // that no part of the change was stored.
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp(curp_numero(2), "Otro")),
            "Error: La CURP " + curp_numero(2) + " ya está registrada en otro estudiante.");
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp("gomA100523HDFRRN2")),
            "Error de Validación: La CURP debe tener exactamente 18 caracteres.");
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp("GOMA100523XDFRRN01")),
            "Error de CURP: Sexo (posición 11) inválido en CURP.");
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp("GOMA101323HDFRRN01")),  // a 13th month
            "Error: Ingrese una CURP válida para obtener la fecha de nacimiento.");
  EXPECT_EQ(ce.actualizar_estudiante(id, CambiosEstudiante{}), "No se proporcionaron datos para actualizar.");
  // The CURP is a valid and free one, so only the unknown id can be the reason.
  EXPECT_EQ(ce.actualizar_estudiante(999, cambio_curp(curp_numero(3))), "Error: Estudiante ID 999 no encontrado.");
  EXPECT_EQ(fila(id, "curp || '|' || nombre_completo"), curp_numero(1) + "|Ana Gómez");

  // Its own CURP, typed loosely, passes; the image carries the key of now, the row keeps its own.
  parametro("CCT_INSTITUCION", "15EES0001N");
  // The image is removed first, so the one decoded below must have been written by the update.
  t.quitar_imagen("assets/qr/" + folio + "_qr.png");
  // Spoils the stored date, so that 1930-01-01 can only come from the new CURP.
  t.exec("UPDATE Estudiantes SET fecha_nacimiento = 'x' WHERE id_estudiante = " + std::to_string(id));
  // The blanks are dropped and the letters raised before the CURP is stored, whereas a new
  // registration measures the text as it comes.
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp("  goma300101mdfrrn01 ")), ok);
  EXPECT_EQ(fila(id, "curp || '|' || fecha_nacimiento || '|' || cct || '|' || ruta_foto_qr"),
            "GOMA300101MDFRRN01|1930-01-01|00DES0000Z|assets/qr/" + folio + "_qr.png");
  EXPECT_EQ(decodificar_qr(t, "assets/qr/" + folio + "_qr.png"), "FOLIO:" + folio + "|CCT:15EES0001N");

  // No key configured: the student's own key goes into the image.
  parametro("CCT_INSTITUCION", "");
  EXPECT_EQ(ce.actualizar_estudiante(id, cambio_curp("GOMA300101MDFRRN01")), ok);
  EXPECT_EQ(decodificar_qr(t, "assets/qr/" + folio + "_qr.png"), "FOLIO:" + folio + "|CCT:00DES0000Z");

  // An image that cannot be written is answered and nothing is stored.
  if (t.en_servidor()) {
    t.fallar_al_insertar("Imagenes", "x");
  } else {
    fs::remove_all("assets/qr");
    // An empty regular file takes the place of the folder, so the new image cannot be written.
    testing::write_file("assets/qr", "");
  }
  const std::string respuesta = ce.actualizar_estudiante(otro, cambio_curp(curp_numero(9), "Nuevo"));
  EXPECT_EQ(respuesta.rfind("Error al actualizar estudiante: ", 0), 0u) << respuesta;
  EXPECT_EQ(fila(otro, "curp || '|' || nombre_completo"), curp_numero(2) + "|Ana Gómez");
}

TEST_F(Registro, StatusChangesAfterTheClosingDateFollowTheRule) {
  const std::int64_t id = registrar(curp_numero(1));
  // Stored with a one-digit day, yet the messages below say 2026-12-01, so the date is read and
  // written out again and not echoed.
  parametro("FECHA_CIERRE_MOVIMIENTOS", "2026-12-1");
  const std::string ok = "Estudiante ID " + std::to_string(id) + " actualizado exitosamente.";
  const std::string alta = "Advertencia: Altas/Inscripciones (no de Preinscrito) no permitidas después del 2026-12-01.";
  const std::string baja = "Advertencia: Bajas después del 2026-12-01 requieren autorización especial.";
  // Rows: stored status; columns: requested status in kEstatus order.
  const std::map<std::string, std::vector<std::string>> despues = {
      {"Preinscrito", {ok, ok, baja, ok}},
      {"Inscrito", {ok, alta, baja, ok}},
      {"Baja", {ok, alta, baja, ok}},
      {"Egresado", {ok, alta, baja, ok}},
  };
  for (const char* dia : {"2026-11-30", "2026-12-01", "2026-12-02"}) {
    hoy = fecha(dia);
    // The closing day itself is still open; the rule starts the day after.
    const bool regla = std::string(dia) == "2026-12-02";
    for (const auto& [guardado, respuestas] : despues) {
      for (std::size_t k = 0; k < kEstatus.size(); ++k) {
        // Puts the status back before each request, since the one before may have changed it.
        // There is one student in the store, so no condition is needed.
        t.exec("UPDATE Estudiantes SET estatus = '" + guardado + "'");
        const std::string esperado = regla ? respuestas[k] : ok;
        EXPECT_EQ(ce.cambiar_estatus(id, kEstatus[k]), esperado) << dia << " " << guardado << " -> " << kEstatus[k];
        // A refusal has to leave the stored status, not just answer a warning.
        EXPECT_EQ(fila(id, "estatus"), esperado == ok ? kEstatus[k] : guardado);
      }
    }
  }

  // A refused edit stores none of its other fields, nor rewrites the image.
  t.exec("UPDATE Estudiantes SET estatus = 'Inscrito'");
  const std::string qr = fila(id, "ruta_foto_qr");
  // Taken away beforehand, so that its absence after the refusal proves the image was not written.
  t.quitar_imagen(qr);
  CambiosEstudiante edicion;
  edicion.curp = curp_numero(5);
  edicion.nombre_completo = "Otro Nombre";
  // The same status as the stored one, refused because the loop above left the day at 2026-12-02.
  edicion.estatus = "Inscrito";
  EXPECT_EQ(ce.actualizar_estudiante(id, edicion), alta);
  EXPECT_EQ(fila(id, "curp || '|' || nombre_completo"), curp_numero(1) + "|Ana Gómez");
  EXPECT_FALSE(t.imagen(qr));
  // The unknown id is answered ahead of the closing rule, which would refuse Baja on this day.
  EXPECT_EQ(ce.cambiar_estatus(999, "Baja"), "Error: Estudiante ID 999 no encontrado.");
  // The text has to match one of the statuses to the letter: lower case or a blank at the end is
  // enough to refuse it.
  for (const char* invalido : {"inscrito", "", "Activo", "Baja "}) {
    EXPECT_EQ(ce.cambiar_estatus(id, invalido), "Estatus inválido.");
  }
}

// A student who left in an earlier year comes back with the same record:
// the form's CURP check points to the way, the old year goes to the
// history, and the new place follows the registration's rules.
TEST_F(Registro, AStudentWhoLeftInAnEarlierCycleIsEnrolledAgainKeepingTheRecord) {
  parametro("CICLO_ESCOLAR", "2026-2027");
  parametro("FECHA_INICIO_INSCRIPCION", "2026-08-01");
  parametro("FECHA_CIERRE_MOVIMIENTOS", "2027-03-15");
  // Three kinds of student: a drop-out of an earlier cycle, who may come back, a graduate, and a
  // drop-out of the current cycle.
  insertar(curp_numero(1), "Ana Gómez", "2B", "Vespertino", "Baja", "2025-2026");
  insertar(curp_numero(2), "Beto Ruiz", "3A", "Matutino", "Egresado", "2025-2026");
  insertar(curp_numero(3), "Carla Díaz", "1A", "Matutino", "Baja");
  const auto id_de = [&](int n) {
    return t.scalar_int("SELECT id_estudiante FROM Estudiantes WHERE curp = '" + curp_numero(n) + "'");
  };
  const std::int64_t ana = id_de(1);
  // A grade of the old cycle, to see at the end that re-enrolment keeps it.
  t.exec("INSERT INTO Calificaciones VALUES (" + std::to_string(ana) + ", 1, 1, 8.5, '2025-2026')");
  // All students in one text plus the number of history rows, so a single comparison shows that a
  // refusal changed neither table.
  const auto estado = [&] {
    return t.joined("SELECT id_estudiante || folio || grupo || turno || estatus || ciclo_escolar FROM Estudiantes "
                    "ORDER BY id_estudiante") +
           ";" + std::to_string(t.scalar_int("SELECT COUNT(*) FROM HistorialCiclos"));
  };

  // A graduate's CURP gets the plain refusal in an earlier test; for a drop-out of an earlier
  // cycle the answer goes on with the cycle and the steps to take.
  const auto nueva = ce.registrar_estudiante(curp_numero(1), "Ana Gómez", "2010-05-23", "2A", "Matutino");
  EXPECT_EQ(
      std::get<std::string>(nueva),
      "Error: Ya existe un estudiante con la CURP " + curp_numero(1) +
          ", dado de baja en el ciclo 2025-2026. Para inscribirlo de nuevo, elija el ciclo 2025-2026 en el filtro "
          "«Ciclo:», haga doble clic en el alumno y use «Reinscribir en el ciclo actual».");

  const std::string antes = estado();
  struct Rechazo {
    std::int64_t id;
    std::string grupo, dia, mensaje;
  };
  // Each case breaks a single rule: a group that does not exist, a day after the closing date
  // 2027-03-15, a graduate, a student already in the current cycle, and an unknown id.
  const Rechazo rechazos[] = {
      {ana, "4Z", "2026-12-15", "Error: Elija el grupo (1A a 3K) y el turno del alumno en el ciclo actual."},
      {ana, "2A", "2027-04-01",
       "Advertencia: Altas/Inscripciones (no de Preinscrito) no permitidas después del 2027-03-15."},
      {id_de(2), "3A", "2026-12-15",
       "Error: Beto Ruiz (ID " + std::to_string(id_de(2)) +
           ") tiene estatus Egresado en el ciclo 2025-2026; solo un alumno dado de baja puede reinscribirse."},
      {id_de(3), "1A", "2026-12-15",
       "Error: Carla Díaz (ID " + std::to_string(id_de(3)) +
           ") ya está en el ciclo actual 2026-2027; para volver a inscribirlo use «Dar de Alta (Inscrito)»."},
      {999, "1A", "2026-12-15", "Error: Estudiante ID 999 no encontrado."},
  };
  for (const Rechazo& r : rechazos) {
    hoy = fecha(r.dia.c_str());
    EXPECT_EQ(ce.reinscribir_en_ciclo_actual(r.id, r.grupo, "Matutino", 1), r.mensaje);
    EXPECT_EQ(estado(), antes);
  }

  hoy = fecha("2026-12-15");
  const std::string folio = fila(ana, "folio");
  // The day is past the start of enrolment, 2026-08-01, so the status is Inscrito. The folio read
  // just before must still be there afterwards.
  EXPECT_EQ(ce.reinscribir_en_ciclo_actual(ana, "2A", "Matutino", 1),
            "Ana Gómez (ID " + std::to_string(ana) +
                ") quedó reinscrito en el ciclo 2026-2027, grupo 2A Matutino, con estatus Inscrito.");
  EXPECT_EQ(fila(ana, "folio || '|' || grupo || '|' || turno || '|' || estatus || '|' || ciclo_escolar"),
            folio + "|2A|Matutino|Inscrito|2026-2027");
  // The history holds the place as it was before the change: the old group, shift, status and
  // cycle.
  EXPECT_EQ(
      t.scalar_text("SELECT grupo || turno || estatus || ciclo_escolar FROM HistorialCiclos WHERE id_estudiante = " +
                    std::to_string(ana)),
      "2BVespertinoBaja2025-2026");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE id_estudiante = " + std::to_string(ana)), 1);
  EXPECT_EQ(t.scalar_text("SELECT detalle FROM LogActividad WHERE accion = 'REINSCRIPCION'"),
            "Estudiante ID: " + std::to_string(ana) + ", Folio: " + folio +
                ", Ciclo: 2025-2026 a 2026-2027, Grupo: 2A, Estatus: Inscrito");
  // Within the pre-enrolment window the student comes back as "Preinscrito", as a new one would.
  t.exec("UPDATE Estudiantes SET estatus = 'Baja', ciclo_escolar = '2025-2026' WHERE id_estudiante = " +
         std::to_string(ana));
  parametro("FECHA_INICIO_PREINSCRIPCION", "2026-12-01");
  parametro("FECHA_FIN_PREINSCRIPCION", "2026-12-31");
  // 2026-12-15 lies between 12-01 and 12-31, and the window wins over the start of enrolment,
  // which is also past.
  EXPECT_NE(ce.reinscribir_en_ciclo_actual(ana, "2A", "Matutino").find("con estatus Preinscrito."), std::string::npos);
}

TEST_F(Registro, PhotoUploadCopiesJpgOrPngAndKeepsThePathOnFailure) {
  const std::int64_t id = registrar(curp_numero(1));
  const std::string folio = fila(id, "folio");
  const std::string ok = "Estudiante ID " + std::to_string(id) + " actualizado exitosamente.";
  const std::string formato = "Error: Formato de archivo no soportado (solo JPG o PNG).";
  fs::create_directory("origen");
  // A folder with an accepted extension: it passes the check of the format and fails only when its
  // content is to be copied.
  fs::create_directory("origen/carpeta.png");
  // The last name begins with its only dot, so to the filesystem library it is all name and has no
  // extension.
  for (const char* nombre : {"foto.bmp", "foto.gif", "foto", ".png"})
    testing::write_file(fs::path("origen") / nombre, "x");
  // The length is given because of the zero byte, at which the literal would otherwise end: 4
  // bytes and the 7 letters of "primera" make 11.
  const std::string jpg = std::string("\xFF\xD8\xFF\x00primera", 11);
  testing::write_file("origen/Foto Niña.JPG", jpg);

  struct Caso {
    std::optional<std::int64_t> id;
    std::string origen;
    std::string mensaje;
  };
  const std::vector<Caso> fallas = {
      {std::nullopt, "origen/Foto Niña.JPG", "Error: ID de estudiante o ruta de foto no válidos."},
      {id, "", "Error: ID de estudiante o ruta de foto no válidos."},
      {999, "origen/Foto Niña.JPG", "Error: Estudiante no encontrado."},
      {id, "origen/foto.bmp", formato},
      {id, "origen/foto.gif", formato},
      {id, "origen/foto", formato},
      {id, "origen/.png", formato},
      {id, "origen/no_existe.png", "Error: Archivo de foto no encontrado en la ruta de origen."},
      {id, "origen/carpeta.png", "Error al subir la foto: "},  // prefix only: the OS says the rest
  };
  // Used twice, before a photograph exists and after one is stored; in both states a failure must
  // leave the path as it was.
  const auto comprobar_fallas = [&](const std::optional<std::string>& ruta) {
    for (const Caso& c : fallas) {
      const std::string respuesta = ce.subir_foto_estudiante(c.id, c.origen);
      // Takes as much of the answer as the expected text is long, so one table also serves the
      // case whose ending comes from the system.
      EXPECT_EQ(respuesta.substr(0, c.mensaje.size()), c.mensaje) << c.origen;
      EXPECT_EQ(ce.obtener_estudiante_por_id(id)->ruta_foto, ruta) << c.origen;
    }
  };
  comprobar_fallas(std::nullopt);
  // The file's folder is created before the extension is looked at.
  EXPECT_TRUE(t.en_servidor() || fs::is_directory("assets/fotos"));

  // The copy is named after the folio and keeps the extension as the source writes it, capitals
  // included.
  const std::string destino = "assets/fotos/" + folio + "_foto.JPG";
  EXPECT_EQ(ce.subir_foto_estudiante(id, "origen/Foto Niña.JPG"), ok);
  EXPECT_EQ(ce.obtener_estudiante_por_id(id)->ruta_foto, destino);
  EXPECT_EQ(t.imagen(destino), jpg);
  comprobar_fallas(destino);

  // The same extension again replaces the copy; the stored copy itself may be re-uploaded.
  testing::write_file("origen/Foto Niña.JPG", "segunda");
  EXPECT_EQ(ce.subir_foto_estudiante(id, "origen/Foto Niña.JPG"), ok);
  if (!t.en_servidor()) {
    // Source and destination are the same file here. A copy that emptied the destination before
    // reading would lose the picture; the content checked next must still be "segunda".
    EXPECT_EQ(ce.subir_foto_estudiante(id, destino), ok);
  }
  EXPECT_EQ(t.imagen(destino), "segunda");
  EXPECT_EQ(ce.obtener_estudiante_por_id(id)->ruta_foto, destino);

  testing::write_file("origen/foto.png", "png");
  // An absolute source is accepted too, while the path stored remains a relative one.
  EXPECT_EQ(ce.subir_foto_estudiante(id, fs::absolute("origen/foto.png").string()), ok);
  EXPECT_EQ(ce.obtener_estudiante_por_id(id)->ruta_foto, "assets/fotos/" + folio + "_foto.png");
  EXPECT_TRUE(t.imagen(destino));  // the earlier copy stays
  // The two are the .JPG and the .png copies; neither the replaced upload nor the failed ones left
  // a file behind.
  EXPECT_EQ(t.imagenes_en("assets/fotos"), 2u);  // no leftovers
}

}  // namespace
}  // namespace tivoran
