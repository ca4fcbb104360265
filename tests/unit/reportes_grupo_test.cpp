// Documents of whole groups: the batch of report cards or credentials (the
// selection, the counts, the pages read back from the PDF, students left
// out) and the per-subject group list (its figures and its layout).
#include "core/qr_image.h"
#include "modules/reportes.h"
#include "support/command.h"
#include "support/console_capture.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TestStore;

// Fixture for tests that write real PDFs and read them back. Each test has its own TestStore,
// fills it through alumno and nota, calls Reportes directly or through batch, and then inspects
// the written file with pdfinfo, pdftotext or pdfimages.
class GrupoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected answers and the paths opened later are relative (assets/reports/...), so the
    // process has to stand in the store's directory before a report is generated.
    cwd.emplace(t.dir());
    // Students of another cycle are left out of the reports, so this value has to agree with the
    // 2026-2027 that alumno uses by default and nota writes.
    t.exec("INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027')" + std::string(testing::kReemplazar));
  }
  // Drops the working directory object while the store t, whose directory it was given, still
  // exists.
  void TearDown() override { cwd.reset(); }

  // The folio and the CURP are derived from the id (5 gives F5 and CURP5), so distinct ids keep
  // them distinct. The group joins the grade digit and the letter, as in "1A", and is empty for a
  // student without a group.
  void alumno(int id, const std::string& nombre, const std::string& grupo, const std::string& turno,
              const std::string& estatus, const std::string& ciclo = "2026-2027") {
    t.exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
        "ciclo_escolar) VALUES (" +
        std::to_string(id) + ", 'F" + std::to_string(id) + "', 'CURP" + std::to_string(id) + "', '" + nombre + "', '" +
        grupo + "', '" + turno + "', '09DST0012K', '" + estatus + "', '" + ciclo + "')");
  }
  // The grade goes to 2026-2027 whatever cycle the student has. std::to_string writes six
  // decimals, so 7.2 enters the statement as 7.200000.
  void nota(int id, int asignatura, int periodo, double valor) {
    t.exec("INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES (" +
           std::to_string(id) + ", " + std::to_string(asignatura) + ", " + std::to_string(periodo) + ", " +
           std::to_string(valor) + ", '2026-2027')");
  }
  std::string batch(const std::string& grado, const std::string& turno, const std::string& tipo,
                    std::optional<std::string> letra = std::nullopt) {
    return Reportes(t.store()).generar_reporte_por_grupo(grado, turno, tipo, letra, {});
  }
  // Takes the count from the "Pages:" line of pdfinfo. A missing or unreadable PDF gives no such
  // line and the result is -1, so the comparison in the test fails with a value instead of an
  // exception.
  static int paginas(const fs::path& pdf) {
    std::smatch m;
    // The path is quoted because report names contain spaces, as in "1er Grado".
    const std::string info = run_command("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
  }
  // Text of page n alone, counted from 1, since -f and -l name the same page. With -layout, texts
  // that stand side by side stay on one line; the lone dash sends the text to standard output.
  static std::string pagina(const fs::path& pdf, int n) {
    return run_command("pdftotext -layout -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + pdf.string() +
                       "' - 2>/dev/null");
  }

  TestStore t;
  std::optional<testing::WorkingDirectory> cwd;
};

TEST_F(GrupoTest, SelectionRulesAndAnswers) {
  // The ids go in out of order, 5 before 2, so the page order checked below cannot come from the
  // order of insertion.
  alumno(5, "Eva", "1A", "Matutino", "Preinscrito");
  alumno(2, "Beto", "1A", "Matutino", "Inscrito");
  alumno(3, "Ciro", "1B", "Vespertino", "Inscrito");
  alumno(4, "Dora", "1A", "Matutino", "Baja");
  alumno(6, "Fer", "2A", "Matutino", "Inscrito");
  alumno(7, "Gil", "1A", "Matutino", "Egresado");
  alumno(8, "Hugo", "1A", "Matutino", "Inscrito", "2025-2026");
  // Eva (5) gets no grade, so she counts for credentials and not for report cards. Dora (4) does
  // get one, so it is her status that keeps her out.
  for (int id : {2, 3, 4, 6}) nota(id, 1, 1, 8);

  struct Case {
    const char* grado;
    const char* turno;
    const char* tipo;
    std::optional<std::string> letra;
    std::string respuesta;
  };
  const Case cases[] = {
      {"TODOS", "TODOS", "boleta", std::string("B"), "Advertencia: Debe seleccionar un Grado para filtrar por Grupo."},
      {"3er Grado", "TODOS", "boleta", std::nullopt,
       "Advertencia: No se encontraron estudiantes que coincidan con los filtros."},
      {"1er Grado", "Matutino", "boleta", std::string("A"),
       "Éxito: Se generaron 1 boletas en assets/reports/Reporte_boleta_1er Grado_A_Matutino.pdf"},
      {"1er Grado", "TODOS", "credencial", std::string("TODOS"),
       "Éxito: Se generaron 3 credencials en assets/reports/Reporte_credencial_1er Grado_TODOS_TODOS.pdf"},
      {"TODOS", "TODOS", "boleta", std::nullopt,
       "Éxito: Se generaron 3 boletas en assets/reports/Reporte_boleta_TODOS_Todos_TODOS.pdf"},
      {"2do Grado", "Vespertino", "boleta", std::nullopt,
       "Advertencia: No se encontraron estudiantes que coincidan con los filtros."},
  };
  for (const Case& c : cases) EXPECT_EQ(batch(c.grado, c.turno, c.tipo, c.letra), c.respuesta) << c.grado << c.tipo;

  // One credential a page, in ascending id order whatever the status: 2, 3, 5.
  const fs::path credenciales = "assets/reports/Reporte_credencial_1er Grado_TODOS_TODOS.pdf";
  // Fatal on failure, because the checks below read pages 1 to 3 one by one.
  ASSERT_EQ(paginas(credenciales), 3);
  EXPECT_NE(pagina(credenciales, 1).find("Beto"), std::string::npos);
  EXPECT_NE(pagina(credenciales, 2).find("Ciro"), std::string::npos);
  EXPECT_NE(pagina(credenciales, 3).find("Eva"), std::string::npos);
  // Without a page range pdftotext returns the whole document, so a name absent here is absent
  // from the three pages.
  const std::string todas = run_command("pdftotext '" + credenciales.string() + "' - 2>/dev/null");
  // Each one is out for a different reason: Dora is Baja, Gil is Egresado, Hugo belongs to
  // 2025-2026 and Fer is in the second grade.
  for (const char* fuera : {"Dora", "Gil", "Hugo", "Fer"}) EXPECT_EQ(todas.find(fuera), std::string::npos) << fuera;

  // A group with no grades: the third warning for report cards only.
  alumno(9, "Iris", "3C", "Matutino", "Inscrito");
  // Iris does match the filters, so the answer is not the one about finding no students: it comes
  // when none of those found has a grade to print.
  EXPECT_EQ(batch("3er Grado", "Matutino", "boleta", std::string("C")),
            "Advertencia: No se encontraron datos válidos o calificaciones para generar reportes.");
  EXPECT_EQ(batch("3er Grado", "Matutino", "credencial", std::string("C")),
            "Éxito: Se generaron 1 credencials en assets/reports/Reporte_credencial_3er Grado_C_Matutino.pdf");
}

// Every field of a record, so that two records compare as text.
std::string describir(const DatosBoleta& d) {
  // An absent value prints as "-" and so cannot pass for a 0. Present values compare to six
  // decimals, which is what std::to_string writes.
  auto n = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("-"); };
  const InfoGeneral& i = d.INFO_GENERAL;
  std::string s = i.Nombre + "|" + i.CURP + "|" + i.Grado + "|" + i.Grupo + "|" + i.Ciclo_Escolar.value_or("-") + "|" +
                  i.Turno + "|" + i.Escuela + "|" + i.CCT + "|" + i.Folio + "|" + i.Ruta_QR.value_or("-") + "|" +
                  i.RUTA_FOTO.value_or("-") + "\n";
  if (d.CALIFICACIONES) {
    for (const auto& [asignatura, c] : *d.CALIFICACIONES) {
      s += asignatura + ":" + c.campo.value_or("-") + ":" + n(c.P1) + ":" + n(c.P2) + ":" + n(c.P3) + ":" + n(c.FINAL) +
           "\n";
    }
  }
  for (const auto& [campo, promedio] : d.PROMEDIOS_CAMPOS)
    s += campo.value_or("-") + "=" + std::to_string(promedio) + ";";
  return s + "\nA " + n(d.ASISTENCIAS.P1) + n(d.ASISTENCIAS.P2) + n(d.ASISTENCIAS.P3) + " F " +
         std::to_string(d.PROMEDIO_FINAL_GRADO);
}

TEST_F(GrupoTest, BatchRecordsEqualTheSingleReportCardRecords) {
  // Every grade and shift, both active statuses, photos and none, grades in
  // other cycles and of subjects outside the grade's curriculum, an empty
  // grade, attendance, a student without any grade and one without a group.
  const char* grupos[] = {"1A", "2B", "3C", "1B", "2A", "3A"};
  std::string notas;
  for (int id = 1; id <= 12; ++id) {
    alumno(id, "Alumno " + std::to_string(id), grupos[id % 6], id % 2 ? "Matutino" : "Vespertino",
           id % 3 ? "Inscrito" : "Preinscrito");
    for (int asignatura = 1; asignatura <= 14; ++asignatura) {
      for (int periodo = 1; periodo <= 3; ++periodo) {
        // Leaves scattered gaps. For student 1 and subject 1 the sum is 10 + periodo, so period 2
        // is missing; a subject lacks at most one of its three periods. Student 5 is the one
        // without any grade.
        if ((id * 7 + asignatura * 3 + periodo) % 4 == 0 || id == 5) continue;
        // Grades run from 5.0 to 9.9 in tenths: student 1, subject 1, period 1 gives 5.0 + 2 /
        // 10.0 = 5.2.
        notas += std::string(notas.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + std::to_string(asignatura) +
                 ", " + std::to_string(periodo) + ", " +
                 std::to_string(5.0 + ((id + asignatura * periodo) % 50) / 10.0) + ", '2026-2027')";
      }
    }
  }
  t.exec("INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES " +
         notas);
  // Student 3 is the one with image paths. The records carry paths as text, so no image file has
  // to exist here.
  t.exec(
      "UPDATE Estudiantes SET ruta_foto = 'assets/fotos/3.jpg', ruta_foto_qr = 'assets/qr/3.png' WHERE id_estudiante = "
      "3");
  // These rows stay in the table with no value, a different case from the missing rows above; both
  // routes have to read it the same way.
  t.exec("UPDATE Calificaciones SET calificacion = NULL WHERE id_estudiante = 4 AND id_asignatura = 2");
  // Student 6 has no current grade for subject 1 in period 3 (42 + 3 + 3 = 48, a multiple of 4),
  // nor for subject 5 in period 3 (60). A grade leaking in from 2025-2026 would fill those gaps
  // and show up as a difference. Subject 7 in period 2 has a grade in both cycles.
  t.exec(
      "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) "
      "VALUES (6, 1, 3, 9.9, '2025-2026'), (6, 5, 3, 9.1, '2025-2026'), (6, 7, 2, 9.1, '2025-2026')");
  alumno(13, "Sin Grupo", "", "Matutino", "Inscrito");
  alumno(14, "Baja", "1A", "Matutino", "Baja");

  // Both routes run on this one object: the callback asks for the single record of a student while
  // the walk over the batch is still under way.
  const Reportes reportes(t.store());
  std::vector<std::int64_t> vistos;
  const auto aviso = reportes.recorrer_lote(
      "TODOS", "TODOS", std::nullopt, true, [&](std::size_t k, std::size_t total, std::int64_t id, RegistroLote&& r) {
        // k counts from 0, so it equals the number of students already seen.
        EXPECT_EQ(k, vistos.size());
        // The total is the same on each call and includes student 13, who has no group; student
        // 14, with status Baja, is not in it.
        EXPECT_EQ(total, 13u);
        vistos.push_back(id);
        // The same missing group is told in two ways: the walk hands over the reason as text and
        // goes on, while the single call throws.
        if (id == 13) {
          EXPECT_EQ(std::get<std::string>(r), "sin grupo");
          EXPECT_THROW(reportes.obtener_datos_boleta(id), std::runtime_error);
        } else {
          // Student 5 comes through here too: having no grades does not stop the walk from
          // delivering a record.
          EXPECT_EQ(describir(std::get<DatosBoleta>(r)), describir(*reportes.obtener_datos_boleta(id))) << id;
        }
        return true;
      });
  // A selection that finds students gives no warning text back.
  EXPECT_FALSE(aviso);
  EXPECT_EQ(vistos, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(GrupoTest, CredentialsWhoseImagesAreReadiedAheadKeepTheirOrderAndTheirImages) {
  // More students than one group of images readied ahead, and not a multiple of it.
  const int n = 75;
  for (int id = 1; id <= n; ++id) {
    char nombre[16];
    // Padded to three digits so that no name is the beginning of another; "Alumno1" would also be
    // found inside "Alumno10".
    std::snprintf(nombre, sizeof nombre, "Alumno%03d", id);
    alumno(id, nombre, "2B", "Matutino", "Inscrito");
  }
  // Encodes an image in memory and returns the bytes of the file. The buffer writes into bytes,
  // which is declared first and so outlives it.
  const auto codificar = [](const QImage& imagen, const char* formato) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(imagen.save(&buffer, formato));
    return bytes.toStdString();
  };
  t.poner_imagen("qr.png", codificar(render_qr("FOLIO:X|CCT:Y").convertToFormat(QImage::Format_Mono), "PNG"));
  QImage foto(120, 160, QImage::Format_RGB32);
  foto.fill(qRgb(90, 120, 200));
  t.poner_imagen("foto.jpg", codificar(foto, "JPG"));
  // Odd ids from 1 to 75 are 38 students, each with a QR code and a photo. The even ones have no
  // image paths, apart from student 40 below.
  t.exec("UPDATE Estudiantes SET ruta_foto_qr = 'qr.png', ruta_foto = 'foto.jpg' WHERE id_estudiante % 2 = 1");
  // Student 40 is even, so this adds to the 38 instead of replacing one. The QR file does not
  // exist, and the photo exists but is not an image.
  t.exec("UPDATE Estudiantes SET ruta_foto_qr = 'falta.png', ruta_foto = 'roto.jpg' WHERE id_estudiante = 40");
  t.poner_imagen("roto.jpg", "no es una imagen");

  // Has to be in place before the batch runs, since the message about the broken photo is printed
  // during it.
  testing::ConsoleCapture consola;
  EXPECT_EQ(batch("2do Grado", "Matutino", "credencial", std::string("B")),
            "Éxito: Se generaron 75 credencials en assets/reports/Reporte_credencial_2do Grado_B_Matutino.pdf");
  const fs::path pdf = "assets/reports/Reporte_credencial_2do Grado_B_Matutino.pdf";
  ASSERT_EQ(paginas(pdf), n);
  // Page k holds student k: the names come out of the text in id order.
  const std::string texto = run_command("pdftotext '" + pdf.string() + "' - 2>/dev/null");
  // Each search starts where the previous name was found, so a name that stands earlier in the
  // text than its predecessor is not found and the test stops.
  std::size_t desde = 0;
  for (int id = 1; id <= n; ++id) {
    char nombre[16];
    std::snprintf(nombre, sizeof nombre, "Alumno%03d", id);
    const std::size_t en = texto.find(nombre, desde);
    ASSERT_NE(en, std::string::npos) << nombre;
    desde = en;
  }
  // Every odd student's two images are in the file; the broken photo is
  // named on the console and its card is still written.
  const std::string imagenes = run_command("pdfimages -list '" + pdf.string() + "' 2>/dev/null | tail -n +3 | wc -l");
  // Two images for each of the 38 odd students, 76 in total; student 40 adds none.
  EXPECT_EQ(std::stoi(imagenes), 2 * 38);
  EXPECT_NE(consola.text().find("Error al cargar imagen roto.jpg"), std::string::npos) << consola.text();
}

TEST_F(GrupoTest, ACancelledBatchWritesNoFileAndKeepsThePreviousOne) {
  for (int id = 1; id <= 4; ++id) alumno(id, "Alumno " + std::to_string(id), "1A", "Matutino", "Inscrito");
  const Reportes reportes(t.store());
  reportes.generar_reporte_por_grupo("TODOS", "TODOS", "credencial", std::nullopt, {});
  const fs::path pdf = "assets/reports/Reporte_credencial_TODOS_Todos_TODOS.pdf";
  // The file of the first run has to be there with its four pages, or the last check would prove
  // nothing.
  ASSERT_EQ(paginas(pdf), 4);
  // A fifth student makes the two runs differ: had the second one replaced the file, its page
  // count would no longer come from the first.
  alumno(5, "Quinto", "1A", "Matutino", "Inscrito");
  std::vector<std::size_t> vistos;
  const std::string r = reportes.generar_reporte_por_grupo("TODOS", "TODOS", "credencial", std::nullopt, {},
                                                           [&](std::size_t hechos, std::size_t total) {
                                                             // Packs both numbers into one, which works while the
                                                             // total stays below 10.
                                                             vistos.push_back(hechos * 10 + total);
                                                             // Returning false asks for the cancellation, here
                                                             // once two students are done.
                                                             return hechos < 2;
                                                           });
  EXPECT_EQ(r, "Advertencia: Generación cancelada; no se escribió ningún archivo.");
  // Totals of 5 with 0, 1 and 2 students done: progress is reported once before the first student,
  // and nothing more follows the false answer.
  EXPECT_EQ(vistos, (std::vector<std::size_t>{5, 15, 25}));
  EXPECT_EQ(paginas(pdf), 4);  // the previous batch, whole
}

TEST_F(GrupoTest, StudentsThatCannotBePrintedAreLeftOutAndNamed) {
  alumno(1, "Ana", "1A", "Matutino", "Inscrito");
  // The name starts with a letter outside Latin-1, and this student is expected among those left
  // out.
  alumno(2, "Łukasz", "1A", "Matutino", "Inscrito");
  alumno(3, "Sin Grupo", "", "Matutino", "Inscrito");
  alumno(4, "Beto", "1A", "Matutino", "Inscrito");
  const std::string r = batch("TODOS", "Matutino", "credencial");
  // rfind from position 0 that yields 0 means "starts with". The text stops at the open
  // parenthesis, so the reason given for student 2 is left free.
  EXPECT_EQ(r.rfind("Éxito: Se generaron 2 credencials en assets/reports/Reporte_credencial_TODOS_Todos_Matutino.pdf "
                    "2 estudiantes omitidos: ID 2 (",
                    0),
            0u)
      << r;
  // The closing full stop shows that student 3 ends the list of those left out.
  EXPECT_NE(r.find("ID 3 (sin grupo)."), std::string::npos) << r;
  EXPECT_EQ(paginas("assets/reports/Reporte_credencial_TODOS_Todos_Matutino.pdf"), 2);
}

TEST_F(GrupoTest, SubjectListFiguresAndLayout) {
  // ESPAÑOL (1): 7.2, 8.5 and none among the active; Baja and Egresado listed, not counted.
  alumno(1, "Ana", "1A", "Matutino", "Inscrito");
  alumno(2, "Beto", "1A", "Matutino", "Preinscrito");
  alumno(3, "Ciro", "1A", "Matutino", "Inscrito");
  alumno(4, "Dora", "1A", "Matutino", "Baja");
  alumno(5, "Eva", "1A", "Matutino", "Egresado");
  alumno(6, "Fer", "1A", "Vespertino", "Inscrito");
  nota(1, 1, 1, 7.2);
  // Beto's two periods average 8.5, so the group average is (7.2 + 8.5) / 2 = 7.85.
  nota(2, 1, 1, 8);
  nota(2, 1, 2, 9);
  // Dora's 3 and Eva's 10 would show if they counted: one student failed and an average of 7.175.
  nota(4, 1, 1, 3);
  nota(5, 1, 1, 10);
  const Reportes reportes(t.store());
  auto r = reportes.generar_lista_grupo_academica_pdf("1er Grado", "A", "Matutino", 1);
  ASSERT_TRUE(std::holds_alternative<DatosListaAsignatura>(r));
  const auto& d = std::get<DatosListaAsignatura>(r);
  EXPECT_EQ(d.INFO_GRUPO.ASIGNATURA, "ESPAÑOL");
  EXPECT_EQ(d.LISTA_ALUMNOS.size(), 5u);
  const auto& m = d.METRICAS_GRUPO;
  // Five listed, one Baja, three active (Inscrito or Preinscrito). Ciro has no grade and is
  // neither passed nor failed, which is why two passed students make 100 % and not 66.7 %.
  EXPECT_EQ(std::vector<std::int64_t>({m.EXISTENCIAS, m.BAJAS, m.ALTAS, m.APROBADOS, m.REPROBADOS}),
            std::vector<std::int64_t>({5, 1, 3, 2, 0}));
  EXPECT_EQ(m.PROMEDIO_GRUPO, 7.85);
  EXPECT_EQ(m.PORCENTAJE_APROBACION, 100.0);

  // 6.0 passes and 5.9 fails; six of seven give 85.7 %.
  struct Caso {
    std::vector<double> finales;
    std::int64_t aprobados;
    double porcentaje;
  };
  // In the second case 6 / 7 is 85.714..., kept to one decimal. With no grades at all the
  // percentage is 0.0, not the result of a division by zero.
  const Caso casos[] = {{{6.0, 5.9}, 1, 50.0}, {{6, 7, 8, 9, 10, 6, 5}, 6, 85.7}, {{}, 0, 0.0}};
  for (const Caso& c : casos) {
    // A store for each case lets the ids start again at 1 and keeps the students of one case out
    // of the next.
    TestStore otra;
    otra.exec("INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027')" + std::string(testing::kReemplazar));
    for (std::size_t k = 0; k < c.finales.size(); ++k) {
      const std::string id = std::to_string(k + 1);
      otra.exec(
          "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
          "ciclo_escolar) VALUES (" +
          id + ", 'F" + id + "', 'C" + id + "', 'N" + id + "', '2B', 'Vespertino', 'X', 'Inscrito', '2026-2027')");
      // There is no column list, so the values follow the order of the table: student, subject,
      // period, grade, cycle.
      otra.exec("INSERT INTO Calificaciones VALUES (" + id + ", 4, 1, " + std::to_string(c.finales[k]) +
                ", '2026-2027')");
    }
    // Without this ungraded student the group would be empty, the answer would be a warning text
    // and the std::get below would throw.
    if (c.finales.empty()) {
      otra.exec(
          "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
          "ciclo_escolar) VALUES (1, 'F1', 'C1', 'N1', '2B', 'Vespertino', 'X', 'Inscrito', '2026-2027')");
    }
    const auto lista = std::get<DatosListaAsignatura>(
        Reportes(otra.store()).generar_lista_grupo_academica_pdf("2do Grado", "B", "Vespertino", 4));
    EXPECT_EQ(lista.METRICAS_GRUPO.APROBADOS, c.aprobados);
    EXPECT_EQ(lista.METRICAS_GRUPO.PORCENTAJE_APROBACION, c.porcentaje);
  }

  // Problems come back as text in the same variant: an unknown subject is an error, a group
  // without students a warning.
  EXPECT_EQ(std::get<std::string>(reportes.generar_lista_grupo_academica_pdf("1er Grado", "A", "Matutino", 999)),
            "Error: Asignatura no encontrada.");
  EXPECT_EQ(std::get<std::string>(reportes.generar_lista_grupo_academica_pdf("1er Grado", "K", "Matutino", 1)),
            "Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");

  // The written list: the shift in the name, the texts and figures where the layout puts them.
  const std::string answer = reportes.generar_lista_asignatura_pdf("1er Grado", "A", "Matutino", 1, {});
  EXPECT_EQ(answer, "Éxito: Lista Académica generada en assets/reports/Lista_1er Grado_A_ESPAÑOL_Matutino.pdf");
  const std::string texto = pagina("assets/reports/Lista_1er Grado_A_ESPAÑOL_Matutino.pdf", 1);
  for (const char* esperado : {"REPORTE DE APROVECHAMIENTO POR ASIGNATURA", "Ciclo Escolar: 2026-2027",
                               "1er Grado - 1A", "ESPAÑOL", "NOMBRE DEL ALUMNO", "Promedio del Grupo:", "7.85",
                               "100.0%", "RESUMEN ESTADÍSTICO DEL GRUPO (Solo de esta Asignatura)"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
  }
  // With five students the summary title stands at y = 55 + 25 = 80 mm.
  const std::string cajas =
      run_command("pdftotext -bbox-layout 'assets/reports/Lista_1er Grado_A_ESPAÑOL_Matutino.pdf' - 2>/dev/null");
  std::smatch m2;
  ASSERT_TRUE(std::regex_search(cajas, m2, std::regex("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>RESUMEN<")));
  // Millimetres become points with 72 / 25.4: 10 mm is 28.3 points, and 80 mm is 226.8 in the next
  // check.
  EXPECT_NEAR(std::stod(m2[1]), 10 * 72 / 25.4 + 1, 3);  // x = 10 mm (+ the cell's inset)
  // The margin of 6 points is about 2 mm. A row takes 5 mm (25 mm for five students), so a list
  // one row too long or too short falls outside it.
  EXPECT_NEAR(std::stod(m2[2]), 80 * 72 / 25.4, 6);      // y = 80 mm
}

TEST(ListaAcademica, GroupRecordFollowsThePerSubjectListRules) {
  TestStore t;
  t.exec("INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027')" + std::string(testing::kReemplazar));
  // Beto has a lower id than Ana, so order by id and order by name differ. Fer is in the other
  // shift and Gil in another cycle; neither belongs to the list.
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
  // Reads the record for the whole group and writes no file, so this test needs no working
  // directory of its own.
  const auto respuesta = reportes.obtener_lista_academica("1er Grado", "A", "Matutino");
  ASSERT_TRUE(std::holds_alternative<DatosListaAcademica>(respuesta));
  const auto& d = std::get<DatosListaAcademica>(respuesta);
  const auto& info = *d.INFO_GRUPO;
  EXPECT_EQ(info.GRUPO + "|" + info.GRADO_NOMBRE + "|" + info.CICLO_ESCOLAR, "1A|1er Grado|2026-2027");
  // Five listed, Dora as the one Baja, and Beto, Ana and Carla as active. Eva, Egresado, is in
  // neither of the last two counts.
  EXPECT_EQ(std::vector<std::int64_t>({info.EXISTENCIAS, info.BAJAS, info.ALTAS}),
            std::vector<std::int64_t>({5, 1, 3}));
  std::vector<std::string> nombres;
  for (const auto& a : d.LISTA_ALUMNOS) nombres.push_back(a.NOMBRE);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Ana", "Beto", "Carla", "Dora", "Eva"}));
  // Position 1 is Beto, the second by name, and the grades are looked up by subject id: (8 + 9) /
  // 2 = 8.5.
  EXPECT_EQ(d.LISTA_ALUMNOS[1].NOTAS.at(1).FINAL, 8.5);
  EXPECT_EQ(d.LISTA_ALUMNOS[3].NOTAS.at(1).FINAL, 10.0);  // listed with the grade, not counted
  const auto it = std::find_if(d.METRICAS_ASIGNATURA.begin(), d.METRICAS_ASIGNATURA.end(),
                               [](const auto& m) { return m.first == "ESPAÑOL"; });
  // Fatal on failure, since the next line dereferences the iterator.
  ASSERT_NE(it, d.METRICAS_ASIGNATURA.end());
  const MetricasAsignaturaGrupo& espanol = it->second;
  EXPECT_EQ(espanol.PROMEDIO_GRUPO, 7.85);
  EXPECT_EQ(espanol.APROBADOS, 2);
  EXPECT_EQ(espanol.REPROBADOS, 0);
  EXPECT_EQ(espanol.PORCENTAJE_APROBACION, 100.0);
  const auto& r = *d.METRICAS_RESUMEN;  // 7.2, 8.5, 5.9 and 6.0
  // (7.2 + 8.5 + 5.9 + 6.0) / 4 = 27.6 / 4 = 6.9. Three of the four reach 6.0, hence 75 %; Dora's
  // 10 and Eva's 5 stay out.
  EXPECT_EQ(r.PROMEDIO_GRUPO_GENERAL, 6.9);
  EXPECT_EQ(r.TOTAL_APROBADOS, 3);
  EXPECT_EQ(r.TOTAL_REPROBADOS, 1);
  EXPECT_EQ(r.PORCENTAJE_APROBACION_GENERAL, 75.0);
  // Attendance keeps its place in the structure of subjects but must have no entry among the
  // subject figures.
  for (const auto& a : d.ESTRUCTURA_ASIGNATURAS) {
    if (a.es_asistencia) {
      for (const auto& [m, _] : d.METRICAS_ASIGNATURA) EXPECT_NE(m, a.asignatura);
    }
  }
  EXPECT_EQ(std::get<std::string>(reportes.obtener_lista_academica("1er Grado", "B", "Matutino")),
            "Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
}

}  // namespace
}  // namespace tivoran
