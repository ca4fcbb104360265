// The reports screen driven through its selectors and button, with the
// dialogs and the document opener answered by seams.
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "modules/reportes.h"
#include "screens/reportes_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>

using namespace tivoran;
using testing::FakeShell;
using testing::TestStore;
namespace fs = std::filesystem;

// Each test works on a fresh store with one enrolled student and one grade. The helpers act as the
// user would: choose sets a selector, generate presses the button, and the outcome is read from
// the log box, the recorded dialogs and the opened documents. Selector choices carry over from one
// run to the next within a test.
class ReportesFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Evaluacion> evaluacion_;
  std::unique_ptr<Reportes> reportes_;
  std::unique_ptr<ReportesFrame> frame_;

  QComboBox* combo(const char* name) { return tivoran::testing::find<QComboBox>(frame_.get(), QLatin1String(name)); }
  // A text missing from the list gives index -1, which fails the test before the box is changed.
  void choose(const char* name, const QString& text) {
    QComboBox* box = combo(name);
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // Qt emits textActivated only for a choice made by the user, not for setCurrentIndex, so it is
    // emitted by hand to run the handlers that depend on it.
    emit box->textActivated(text);
  }
  QString log() {
    return tivoran::testing::find<QPlainTextEdit>(frame_.get(), QStringLiteral("report_log"))->toPlainText();
  }
  // Clears the recorded dialogs so that each check sees this run alone. The opened list is not
  // cleared and keeps growing through a test.
  void generate() {
    shell_->fake_dialogs.shown.clear();
    QTest::mouseClick(tivoran::testing::find<QPushButton>(frame_.get(), QStringLiteral("generate_report_button")),
                      Qt::LeftButton);
  }

 private slots:
  // The store is filled before the modules and the frame are built on it, and the frame comes last
  // because it takes all the others.
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    store_->exec("INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027')" +
                 std::string(tivoran::testing::kReemplazar));
    // The student's year equals CICLO_ESCOLAR, and grupo "1A" with turno "Matutino" is what the
    // selectors 1er Grado, A and Matutino must lead to.
    store_->exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
        "ciclo_escolar) VALUES (1, 'F1', 'C1', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    // No column names are given, so the values depend on the column order of Calificaciones.
    store_->exec("INSERT INTO Calificaciones VALUES (1, 1, 1, 8.5, '2026-2027')");
    shell_ = std::make_unique<FakeShell>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    evaluacion_ = std::make_unique<Evaluacion>(store_->store());
    reportes_ = std::make_unique<Reportes>(store_->store());
    frame_ = std::make_unique<ReportesFrame>(nullptr, *shell_, *reportes_, *registro_, *evaluacion_);
    frame_->resize(900, 600);
    frame_->show();
  }
  // The frame goes first, then the working directory, and last the store whose directory it was
  // given.
  void cleanup() {
    frame_.reset();
    cwd_.reset();
    store_.reset();
  }

  void selectors_and_the_subject_list() {
    QCOMPARE(combo("report_grado")->currentText(), QStringLiteral("TODOS"));
    QCOMPARE(combo("report_grado")->count(), 4);
    QCOMPARE(combo("report_grupo")->count(), 12);
    QCOMPARE(combo("report_tipo")->currentText(), QStringLiteral("Boleta de Evaluación (PDF)"));
    QCOMPARE(combo("report_asignatura")->currentText(), QStringLiteral("Seleccione un Grado"));
    QVERIFY(!combo("report_asignatura")->isEnabled());
    QCOMPARE(log(), QStringLiteral("Listo para generar reportes..."));

    choose("report_grado", QStringLiteral("1er Grado"));
    QVERIFY(combo("report_asignatura")->isEnabled());
    // A lower bound only, so subjects can be added or removed without touching this test.
    QVERIFY(combo("report_asignatura")->count() > 5);
    QCOMPARE(combo("report_asignatura")->currentIndex(), 0);
    // The map is keyed by the text shown in the selector. ASISTENCIA is kept out, so it cannot be
    // picked as a subject.
    QVERIFY(frame_->asignaturas_map.count(QStringLiteral("ESPAÑOL")));
    QVERIFY(!frame_->asignaturas_map.count(QStringLiteral("ASISTENCIA")));
    choose("report_grado", QStringLiteral("TODOS"));
    QCOMPARE(combo("report_asignatura")->currentText(), QStringLiteral("Seleccione un Grado"));
    QVERIFY(!combo("report_asignatura")->isEnabled());
    QVERIFY(frame_->asignaturas_map.empty());
  }

  // One long sequence on a single frame: each step starts from the selectors left by the one
  // before, so steps cannot be reordered freely.
  void outcomes_in_the_log_and_the_dialogs() {
    // A letter without a grade: the warning, in the log and a warning box.
    choose("report_grupo", QStringLiteral("C"));
    generate();
    // The "s" after "(PDF)" belongs to the expected text: the selected type is inserted whole and
    // the plural letter follows it.
    QCOMPARE(log(),
             QStringLiteral("Iniciando generación de Boleta de Evaluación (PDF)s para Grado: TODOS, Grupo: C, "
                            "Turno: TODOS...\n\n[FINALIZADO] Advertencia: Debe seleccionar un Grado para filtrar "
                            "por Grupo.\n"));
    QCOMPARE(shell_->fake_dialogs.shown,
             QStringList{"warning|Advertencia/Error|Advertencia: Debe seleccionar un Grado para filtrar por Grupo."});

    // The batch: an information box, and the document handed to the viewer.
    choose("report_grupo", QStringLiteral("TODOS"));
    generate();
    QCOMPARE(shell_->fake_dialogs.shown, QStringList{"info|Reporte Generado|Éxito: Se generaron 1 boletas en "
                                                     "assets/reports/Reporte_boleta_TODOS_TODOS_TODOS.pdf"});
    // The count also covers the run before, which ended in a warning and opened nothing.
    QCOMPARE(shell_->opened.size(), 1u);
    QVERIFY(log().startsWith(QStringLiteral("Iniciando generación de Boleta")));  // each run clears the log

    // The subject list needs a specific grade, group and shift.
    choose("report_tipo", QStringLiteral("Lista por Asignatura (PDF)"));
    generate();
    QVERIFY(
        log().contains(QStringLiteral("[FINALIZADO] Advertencia: Para la Lista por Asignatura, debe seleccionar un "
                                      "Grado, Grupo y Turno específicos.")));
    // The grade has to be chosen before the subject, because choosing it is what fills the subject
    // list.
    choose("report_grado", QStringLiteral("1er Grado"));
    choose("report_grupo", QStringLiteral("A"));
    choose("report_turno", QStringLiteral("Matutino"));
    choose("report_asignatura", QStringLiteral("ESPAÑOL"));
    generate();
    // This name uses the selector texts as they are, "1er Grado" and "A"; the workbook below joins
    // them into "1A" and adds the school year.
    QCOMPARE(shell_->fake_dialogs.shown, QStringList{"info|Reporte Generado|Éxito: Lista Académica generada en "
                                                     "assets/reports/Lista_1er Grado_A_ESPAÑOL_Matutino.pdf"});

    // The group workbook, opened like the documents.
    choose("report_tipo", QStringLiteral("Lista Académica (Excel)"));
    generate();
    QCOMPARE(shell_->fake_dialogs.shown, QStringList{"info|Reporte Generado|Éxito: Lista Académica (Excel) generada en "
                                                     "assets/reports/Lista_Academica_1A_Matutino_2026-2027.xlsx"});
    // Takes the last entry because earlier documents are still in the list, and compares only the
    // file name, not the folder.
    QCOMPARE(shell_->opened.back().filename(), fs::path("Lista_Academica_1A_Matutino_2026-2027.xlsx"));

    // A type typed by hand that does not exist.
    combo("report_tipo")->setEditText(QStringLiteral("Otra cosa"));
    generate();
    QCOMPARE(shell_->fake_dialogs.shown,
             QStringList{"warning|Advertencia/Error|Error: Tipo de reporte no reconocido."});
  }

  // The store is taken away only after init has built the frame, so the failure arises while
  // generating, not while the screen is being built.
  void a_store_failure_is_critical_and_named() {
    store_->quitar_store();
    generate();
    // The detail after the prefix is left open; on a mismatch the whole log is printed.
    QVERIFY2(log().contains(QStringLiteral("ERROR CRÍTICO: Fallo al generar el reporte. Detalle: ")),
             qPrintable(log()));
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);
    // The same message must also reach the user in a box of kind "error", not the "warning" used
    // for bad selections.
    QVERIFY(shell_->fake_dialogs.shown.at(0).startsWith(
        QStringLiteral("error|Error de Reporte|ERROR CRÍTICO: Fallo al generar el reporte. Detalle: ")));
    // The selectors are untouched, so this is the name a successful batch would have used; a
    // failed run must not leave a file there.
    QVERIFY(!fs::exists("assets/reports/Reporte_boleta_TODOS_TODOS_TODOS.pdf"));
  }
};

// Supplies main with a QApplication; the .moc include below brings in the meta-object code for the
// class declared in this .cpp.
QTEST_MAIN(ReportesFrameTest)
#include "reportes_frame_test.moc"
