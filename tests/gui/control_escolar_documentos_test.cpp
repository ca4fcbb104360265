// The student screen's document actions: the report card, the photo upload
// and the credential, driven through the dialog and desktop-opener seams.
#include "modules/control_escolar.h"
#include "modules/reportes.h"
#include "screens/control_escolar_frame.h"
#include "support/fake_shell.h"
#include "support/command.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>

using namespace tivoran;
using testing::FakeShell;
using testing::TestStore;
namespace fs = std::filesystem;

namespace {

// Dialogs are recorded as kind, title and message joined by bars, so one string checks all three.
// Two situations must give this same warning: a student without grades, and a selected student
// whose row has since been deleted.
const QString kSinDatos = QStringLiteral(
    "warning|Reporte Incompleto|No se encontraron datos académicos para este estudiante en el ciclo actual. "
    "Asegúrate de que tenga calificaciones cargadas.");

}  // namespace

// Each private slot test runs between init() and cleanup() on its own store, seeds one student,
// then opens the screen and drives it. Outcomes are read from three places: the dialogs the fake
// shell recorded, the paths handed to its opener, and the screen's status label. The dialog and
// opener records accumulate through a test, so later counts include earlier steps.
class ControlEscolarDocumentosTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Reportes> reportes_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolarFrame> frame_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;

  // Call this after seeding, since refresh() runs here once. The button and label helpers look
  // inside frame_, so they need it to have run first. The fixed window size gives the layout a
  // stable width to compare against.
  ControlEscolarFrame* open() {
    frame_ = std::make_unique<ControlEscolarFrame>(nullptr, *shell_, *registro_, *reportes_);
    frame_->resize(1100, 700);
    frame_->show();
    frame_->refresh();
    return frame_.get();
  }

  QPushButton* button(const char* name) {
    return tivoran::testing::find<QPushButton>(frame_.get(), QLatin1String(name));
  }
  QLabel* edit_status() { return tivoran::testing::find<QLabel>(frame_.get(), QStringLiteral("edit_status")); }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

  // A student of the current cycle with the QR image the registry writes.
  std::int64_t seed(const std::string& curp, const std::string& nombre) {
    // The folio is F plus the first nine characters of the CURP: GOMA100315HDFRRN09 gives
    // FGOMA10031. Two students whose CURPs share those nine characters would get the same folio.
    const std::string folio = "F" + curp.substr(0, 9);
    const std::string qr = registro_->generar_qr_expediente(folio);
    // Selecting from Parametros copies the store's current cycle into the row instead of fixing
    // one here. If that parameter were absent, the SELECT would yield no row and nothing would be
    // inserted. The arguments are pasted into the SQL as they are, so they must not contain a
    // single quote.
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus, "
        "ciclo_escolar, ruta_foto_qr) SELECT '" +
        folio + "', '" + curp + "', '" + nombre +
        "', '2012-01-01', '2C', 'Vespertino', '00DES0000Z', 'Inscrito', valor, '" + qr +
        "' FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");
    return store_->scalar_int("SELECT MAX(id_estudiante) FROM Estudiantes");
  }

  // One grade in one period is enough for a report card. It takes its cycle from the same
  // parameter as seed(), so student and grade agree.
  void grade(std::int64_t id) {
    store_->exec(
        "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) "
        "SELECT " +
        std::to_string(id) + ", 1, 1, 9.0, valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'");
  }

  // Only the store directory is made canonical, because fs::canonical fails on a path that does
  // not exist and tests also ask about files that were never written. Resolving links matters
  // because the result is compared with the opened paths for exact equality.
  fs::path report(const std::string& name) { return fs::canonical(store_->dir()) / "assets" / "reports" / name; }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    // Relative names used by the tests, such as foto.png, resolve inside the store's directory.
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    reportes_ = std::make_unique<Reportes>(store_->store());
    shell_ = std::make_unique<FakeShell>();
  }

  // Qt Test calls this after each test, failed ones included. The frame goes first because it was
  // built on the other objects; the working directory goes before the store whose directory it was
  // given.
  void cleanup() {
    frame_.reset();
    cwd_.reset();
    store_.reset();
  }

  void report_card_follows_the_selection() {
    const auto id = seed("GOMA100315HDFRRN09", "Guadalupe Ortiz Núñez");
    grade(id);
    open();
    click("report_card_button");
    QCOMPARE(shell_->fake_dialogs.shown,
             QStringList{"error|Error de Reporte|Debes seleccionar un estudiante de la lista para generar su boleta."});

    frame_->select_student(id);
    // Measured before any status text appears, as the baseline for the width check after the long
    // messages.
    const int form_width = tivoran::testing::find<QWidget>(frame_.get(), QStringLiteral("form_area"))->width();
    click("report_card_button");
    click("report_card_button");  // a second time replaces the file
    const fs::path boleta = report("Boleta_GOMA100315HDFRRN09.pdf");
    QCOMPARE(shell_->opened, (std::vector<fs::path>{boleta, boleta}));
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);  // the opened document is the only answer
    // Two clicks must leave exactly one entry in the folder, so neither a numbered copy nor a
    // leftover working file is allowed.
    QCOMPARE(std::distance(fs::directory_iterator(boleta.parent_path()), fs::directory_iterator{}), 1);
    // The screen names the file it wrote, opened or not.
    QCOMPARE(edit_status()->text(), QStringLiteral("PDF guardado en assets/reports/Boleta_GOMA100315HDFRRN09.pdf"));
    QCOMPARE(edit_status()->property("status_kind").toString(), QStringLiteral("success"));
    // From here on opening a document fails. The PDF must still be written, and only the status
    // changes, from success to a warning that names the file.
    shell_->opener = [](const fs::path&) { return false; };
    click("report_card_button");
    QCOMPARE(edit_status()->text(), QStringLiteral("PDF guardado en assets/reports/Boleta_GOMA100315HDFRRN09.pdf "
                                                   "(no se pudo abrir el visor de PDF)."));
    QCOMPARE(edit_status()->property("status_kind").toString(), QStringLiteral("warning"));
    click("credential_button");
    QCOMPARE(edit_status()->text(), QStringLiteral("PDF guardado en assets/reports/Credencial_GOMA100315HDFRRN09.pdf "
                                                   "(no se pudo abrir el visor de PDF)."));
    QVERIFY(fs::exists(report("Credencial_GOMA100315HDFRRN09.pdf")));
    // A long line wraps in the form; the student table keeps its width.
    QCOMPARE(tivoran::testing::find<QWidget>(frame_.get(), QStringLiteral("form_area"))->width(), form_width);
    // The trailing dash makes pdftotext write to standard output, which is captured as the string
    // searched below.
    const std::string texto = testing::run_command("pdftotext '" + boleta.string() + "' -");
    QVERIFY(texto.find("Guadalupe Ortiz Núñez (CURP: GOMA100315HDFRRN09)") != std::string::npos);
    // The student was seeded in group 2C, which the card prints as the second grade.
    QVERIFY(texto.find("2do Grado DE EDUCACIÓN SECUNDARIA") != std::string::npos);

    // Going back drops the selection, so the next click must raise the selection error again,
    // taking the dialog count from one to two.
    click("back_button");
    click("report_card_button");
    QCOMPARE(shell_->fake_dialogs.shown.size(), 2);
    QVERIFY(shell_->fake_dialogs.shown.last().startsWith(QStringLiteral("error|Error de Reporte|")));
  }

  void a_student_without_grades_still_gets_a_credential() {
    const auto id = seed("PEMJ120704MDFRRN05", "María José Peña");
    open();
    frame_->generate_credential_event();
    QCOMPARE(
        shell_->fake_dialogs.shown,
        QStringList{"error|Error de Reporte|Debes seleccionar un estudiante de la lista para generar su credencial."});

    frame_->select_student(id);
    click("report_card_button");
    QCOMPARE(shell_->fake_dialogs.shown.last(), kSinDatos);
    QVERIFY(shell_->opened.empty());
    // The credential does not depend on grades: it opens for the same student just refused a
    // report card, and adds no dialog to the two already recorded.
    click("credential_button");
    QCOMPARE(shell_->opened, std::vector<fs::path>{report("Credencial_PEMJ120704MDFRRN05.pdf")});
    QCOMPARE(shell_->fake_dialogs.shown.size(), 2);
  }

  void photo_upload_then_credential_shows_it() {
    const auto id = seed("PEMJ120704MDFRRN05", "María José Peña");
    open();
    frame_->upload_photo_event();
    QCOMPARE(shell_->fake_dialogs.shown,
             QStringList{
                 "warning|Selección Requerida|Por favor, selecciona un estudiante de la lista primero (doble clic)."});

    frame_->select_student(id);
    const QString before = edit_status()->text();
    // No next_file has been set yet, so the dialog returns no choice and the status text must stay
    // as it was.
    click("photo_button");  // cancelled
    QCOMPARE(shell_->fake_dialogs.shown.last(),
             QStringLiteral("open_file|Seleccionar Fotografía|Archivos de Imagen (*.jpg *.jpeg *.png)"));
    QCOMPARE(edit_status()->text(), before);

    // The picture is deliberately not square: 60 by 80 must come out as 60 by 60 on the card,
    // which shows that it was cropped.
    QImage foto(60, 80, QImage::Format_RGB32);
    foto.fill(Qt::red);
    QVERIFY(foto.save(QStringLiteral("foto.bmp")) && foto.save(QStringLiteral("foto.png")));
    shell_->fake_dialogs.next_file = QStringLiteral("foto.bmp");
    click("photo_button");
    QCOMPARE(edit_status()->text(), QStringLiteral("Error: Formato de archivo no soportado (solo JPG o PNG)."));
    QCOMPARE(edit_status()->property("status_kind").toString(), QStringLiteral("error"));

    shell_->fake_dialogs.next_file = QStringLiteral("foto.png");
    click("photo_button");
    QCOMPARE(edit_status()->text(), QStringLiteral("Foto subida y ruta actualizada exitosamente."));
    QCOMPARE(edit_status()->property("status_kind").toString(), QStringLiteral("success"));

    click("credential_button");
    QCOMPARE(shell_->opened.size(), std::size_t{1});
    // Both images on the card: the new photo (colour, cut to its square
    // frame) and the QR (grey).
    const std::string imagenes = testing::run_command("pdfimages -list '" + shell_->opened[0].string() + "'");
    // The runs of spaces are the column padding of the pdfimages listing, so they are part of the
    // match. The listing is passed as the failure message to show what was found.
    QVERIFY2(imagenes.find("60    60  rgb") != std::string::npos, imagenes.c_str());
    QVERIFY2(imagenes.find("330   330  gray") != std::string::npos, imagenes.c_str());
  }

  void writer_failures_end_in_the_fatal_error_box() {
    const auto id = seed("PEMJ120704MDFRRN05", "Ωmega Ruiz");  // a letter the PDF fonts lack
    grade(id);
    open();
    frame_->select_student(id);
    click("report_card_button");
    click("credential_button");
    // Shared end of both messages. The quoted text before it differs because the report card
    // prints name and CURP as one piece, while the credential prints the name alone.
    const QString falta = QStringLiteral("» en el PDF: el carácter «Ω» (U+03A9) no está en las fuentes del documento.");
    QCOMPARE(shell_->fake_dialogs.shown,
             (QStringList{"error|Error Fatal al Generar PDF|Ocurrió un error: No se puede imprimir «Ωmega Ruiz (CURP: "
                          "PEMJ120704MDFRRN05)" +
                              falta,
                          "error|Error Fatal al Generar PDF|Ocurrió un error al generar la credencial: No se puede "
                          "imprimir «Ωmega Ruiz" +
                              falta}));
    QVERIFY(shell_->opened.empty());
    // A missing folder and an empty one are both accepted; what must not remain is a partly
    // written PDF.
    QVERIFY(!fs::exists(report("Boleta_PEMJ120704MDFRRN05.pdf").parent_path()) ||
            fs::is_empty(report("Boleta_PEMJ120704MDFRRN05.pdf").parent_path()));

    // The selected student is gone from the store.
    store_->exec("DELETE FROM Estudiantes");
    // The screen still holds the deleted student's selection, so both actions run against a row
    // that no longer exists. The credential has its own error, while the report card falls back to
    // the no-data warning; mid(2) skips the two font errors above.
    click("credential_button");
    click("report_card_button");
    QCOMPARE(shell_->fake_dialogs.shown.mid(2),
             (QStringList{"error|Error|No se pudieron obtener los datos del estudiante.", kSinDatos}));
  }
};

// Supplies a main() that creates the application object the widgets need and runs the slots. The
// moc file is included below because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_MAIN(ControlEscolarDocumentosTest)
#include "control_escolar_documentos_test.moc"
