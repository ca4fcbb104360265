// Every screen action that touches the store, with the store taken away or
// locked by another program after the screen was built: the program keeps
// running, the screen says what happened in its own words, and what the
// user typed is still there.
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "modules/evaluacion.h"
#include "modules/reportes.h"
#include "screens/control_escolar_frame.h"
#include "screens/dashboard_frame.h"
#include "screens/evaluacion_frame.h"
#include "screens/record_table.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/typing.h"
#include "support/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>

using namespace tivoran;
using testing::FakeShell;
using testing::TestStore;
namespace fs = std::filesystem;

// Puts real screens on top of a store and checks what they show once that store cannot be reached.
// The test runner calls init() before a slot and cleanup() after it, so a slot starts from a new
// store with the same two students and new modules built on it. A slot builds its frame and
// refreshes it while the store still answers, then removes or locks the store and works the
// widgets by object name. The outcome is read from label texts, the status_kind property, the grid
// model and what the fake shell recorded.
class StoreUnavailableTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Reportes> reportes_;
  std::unique_ptr<Evaluacion> evaluacion_;
  std::unique_ptr<Estadistica> estadistica_;

  // The file is moved away: every connection fails at once to open.
  void take_store_away() { store_->quitar_store(); }

  template <typename T>
  static T* find(QWidget* root, const char* name) {
    // The qualified name is needed, since a bare find here would name this member itself.
    return tivoran::testing::find<T>(root, QLatin1String(name));
  }
  // A label without the property yields an empty string, so comparing with "error" fails instead
  // of passing by accident.
  static QString kind(QLabel* label) { return label->property("status_kind").toString(); }

  static void double_click_row(RecordTableView* table, int row) {
    // visualRect answers in viewport coordinates, which is why both clicks go to the viewport and
    // not to the table.
    const QRect rect = table->visualRect(table->records()->index(row, 3));
    // An item view takes a double click only on the item that was last pressed, so a plain click
    // on the same spot comes first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }

  // Types into a grade cell and commits it with Tab.
  static void type_grade(QTableView* grid, int row, int column, const QString& text) {
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(row, column));
    // The first character goes to the grid and opens the cell editor; the rest goes to the editor
    // itself. "8.5" is sent as "8" and then ".5", while a single digit such as "9" leaves nothing
    // for the second step.
    QTest::keyClicks(grid, text.left(1));
    // The editor is reached through keyboard focus, so this helper needs the window to be active.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QTest::keyClicks(editor, text.mid(1));
    QTest::keyClick(editor, Qt::Key_Tab);
  }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    store_->exec(
        "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027'), "
        "('CCT_INSTITUCION', '09DST0012K')" +
        std::string(tivoran::testing::kReemplazar));
    // The slots count on exactly these two rows: they expect a row count of 2 and address rows 0
    // and 1. Both students share a group, and their cycle matches the CICLO_ESCOLAR value above.
    store_->exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
        "cct, estatus, ciclo_escolar, ruta_foto_qr) VALUES "
        "(1, 'F1', 'GOMA100523HDFRRN01', 'Ana Gómez', '2010-05-23', '1A', 'Matutino', 'X', 'Inscrito', "
        "'2026-2027', ''),"
        "(2, 'F2', 'GOMA100523HDFRRN02', 'Beto Ruiz', '2010-05-23', '1A', 'Matutino', 'X', 'Inscrito', "
        "'2026-2027', '')");
    shell_ = std::make_unique<FakeShell>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    reportes_ = std::make_unique<Reportes>(store_->store());
    evaluacion_ = std::make_unique<Evaluacion>(store_->store());
    estadistica_ = std::make_unique<Estadistica>(store_->store());
  }
  void cleanup() {
    // cwd_ was built from the store's directory, so it is released before the store.
    cwd_.reset();
    store_.reset();
  }

  void student_screen_actions_report_and_keep_the_form() {
    ControlEscolarFrame frame(nullptr, *shell_, *registro_, *reportes_);
    frame.resize(1100, 700);
    frame.show();
    frame.refresh();
    auto* table = find<RecordTableView>(&frame, "student_table");
    QCOMPARE(table->records()->rowCount(), 2);
    auto* reg_status = find<QLabel>(&frame, "reg_status");
    auto* edit_status = find<QLabel>(&frame, "edit_status");
    const QString unavailable = QString::fromStdString(store_->texto_sin_store());

    // Selected while the store was there; then it goes away.
    double_click_row(table, 0);
    // Makes sure the edit form is open before the store goes, as the steps that follow press its
    // buttons.
    QCOMPARE(find<QStackedWidget>(&frame, "form_area")->currentWidget(), find<QWidget>(&frame, "edit_form"));
    take_store_away();

    find<QLineEdit>(&frame, "edit_nombre_completo")->setText(QStringLiteral("Ana María Gómez"));
    QTest::mouseClick(find<QPushButton>(&frame, "save_button"), Qt::LeftButton);
    QVERIFY2(edit_status->text().startsWith(QStringLiteral("Error al actualizar estudiante: ")),
             qPrintable(edit_status->text()));
    QVERIFY(edit_status->text().contains(unavailable));
    QCOMPARE(kind(edit_status), QStringLiteral("error"));
    // A failed save must neither reload the student nor clear the field, or the user's correction
    // would be lost.
    QCOMPARE(find<QLineEdit>(&frame, "edit_nombre_completo")->text(), QStringLiteral("Ana María Gómez"));

    shell_->fake_dialogs.next_answer = true;  // the drop is confirmed; the store is what fails
    QTest::mouseClick(find<QPushButton>(&frame, "drop_button"), Qt::LeftButton);
    QVERIFY2(edit_status->text().startsWith(QStringLiteral("Error al actualizar estudiante: ")),
             qPrintable(edit_status->text()));

    shell_->fake_dialogs.next_file = QStringLiteral("foto.png");
    QTest::mouseClick(find<QPushButton>(&frame, "photo_button"), Qt::LeftButton);
    QVERIFY2(edit_status->text().startsWith(QStringLiteral("Error al subir la foto: ")),
             qPrintable(edit_status->text()));

    // Drops what earlier steps recorded, so the count of 2 below covers just the report card and
    // the credential, in click order.
    shell_->fake_dialogs.shown.clear();
    QTest::mouseClick(find<QPushButton>(&frame, "report_card_button"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(&frame, "credential_button"), Qt::LeftButton);
    QCOMPARE(shell_->fake_dialogs.shown.size(), 2);
    QVERIFY(shell_->fake_dialogs.shown[0].startsWith(
        QStringLiteral("error|Error Fatal al Generar PDF|Ocurrió un error: ")));
    QVERIFY(shell_->fake_dialogs.shown[1].startsWith(
        QStringLiteral("error|Error Fatal al Generar PDF|Ocurrió un error al generar la credencial: ")));
    // After a failed PDF nothing may be handed to the shell to open.
    QVERIFY(shell_->opened.empty());

    // Back on the registration form: a double click that cannot read the
    // student says so on the line in sight and selects nobody.
    QTest::mouseClick(find<QPushButton>(&frame, "back_button"), Qt::LeftButton);
    double_click_row(table, 1);
    QCOMPARE(find<QStackedWidget>(&frame, "form_area")->currentWidget(), find<QWidget>(&frame, "register_form"));
    QVERIFY2(reg_status->text().startsWith(QStringLiteral("Error al leer el estudiante: ")),
             qPrintable(reg_status->text()));

    // This CURP ends in 03, unlike the stored 01 and 02, so a duplicate cannot be the cause of the
    // refusal.
    testing::type_text(find<QLineEdit>(&frame, "reg_curp"), QStringLiteral("GOMA100523HDFRRN03"));
    testing::type_text(find<QLineEdit>(&frame, "reg_nombre_completo"), QStringLiteral("Carla Núñez"));
    QTest::mouseClick(find<QPushButton>(&frame, "register_button"), Qt::LeftButton);
    QVERIFY2(reg_status->text().startsWith(QStringLiteral("Error al registrar estudiante: ")),
             qPrintable(reg_status->text()));
    QVERIFY(reg_status->text().contains(unavailable));
    QCOMPARE(kind(reg_status), QStringLiteral("error"));
    QCOMPARE(find<QLineEdit>(&frame, "reg_curp")->text(), QStringLiteral("GOMA100523HDFRRN03"));
    QCOMPARE(find<QLineEdit>(&frame, "reg_nombre_completo")->text(), QStringLiteral("Carla Núñez"));

    auto* grade = find<QComboBox>(&frame, "filter_grado");
    grade->setCurrentIndex(1);
    // Qt sends textActivated only when a user picks an entry, not on setCurrentIndex, so the
    // signal is emitted by hand.
    emit grade->textActivated(grade->currentText());
    QVERIFY2(reg_status->text().startsWith(QStringLiteral("Error al cargar estudiantes: ")),
             qPrintable(reg_status->text()));
  }

  void grade_save_with_the_store_locked_keeps_the_typed_grid() {
    EvaluacionFrame frame(nullptr, *shell_, *evaluacion_, *registro_);
    frame.resize(1100, 700);
    frame.show();
    // Without an active window the cell editor would not get the focus that type_grade() looks
    // for.
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    frame.refresh();
    auto* grid = find<QTableView>(&frame, "grade_grid");
    QCOMPARE(grid->model()->rowCount(), 2);
    type_grade(grid, 0, 2, QStringLiteral("8.5"));
    type_grade(grid, 1, 2, QStringLiteral("11"));

    // Another program holds the store for longer than the busy wait.
    {
      // The connection lives until the end of this block. The click is handled before mouseClick
      // returns, so the whole save attempt meets the lock.
      bd::Conexion other = store_->ocupar();
      QTest::mouseClick(find<QPushButton>(&frame, "save_grades_button"), Qt::LeftButton);
    }

    auto* status = find<QLabel>(&frame, "grades_status");
    QVERIFY2(status->text().startsWith(QStringLiteral("Error DB: Error SQL al cargar calificaciones: ")),
             qPrintable(status->text()));
    QVERIFY2(status->text().contains(QStringLiteral("en uso por otro programa")), qPrintable(status->text()));
    // Both problems share one line: 8.5 is valid and runs into the lock, while 11 is out of range
    // and is counted as the single format error.
    QVERIFY(status->text().endsWith(QStringLiteral(" | Errores de formato/rango: 1")));
    QCOMPARE(kind(status), QStringLiteral("error"));
    QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("8.5"));
    QCOMPARE(grid->model()->index(1, 2).data().toString(), QStringLiteral("11"));
    QCOMPARE(grid->model()->index(1, 2).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    // Read after the lock is released; zero rows shows that the failed save left nothing behind.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Calificaciones"), std::int64_t{0});

    // Once the other program lets go, the same grid saves.
    QTest::mouseClick(find<QPushButton>(&frame, "save_grades_button"), Qt::LeftButton);
    // One grade is saved, not two: 8.5 goes in and 11 is still out of range.
    QVERIFY2(status->text().startsWith(QStringLiteral("Guardado exitoso: 1 calificaciones.")),
             qPrintable(status->text()));

    // Store gone: a reload and a save both answer in red, the program goes on.
    type_grade(grid, 0, 3, QStringLiteral("9"));
    take_store_away();
    QTest::mouseClick(find<QPushButton>(&frame, "save_grades_button"), Qt::LeftButton);
    QVERIFY2(status->text().startsWith(QStringLiteral("Error DB: ")), qPrintable(status->text()));
    QCOMPARE(grid->model()->index(0, 3).data().toString(), QStringLiteral("9"));
    auto* period = find<QComboBox>(&frame, "period_selector");
    shell_->fake_dialogs.next_answer = true;  // the typed grades are given up for the reload
    period->setCurrentIndex(1);
    // setCurrentIndex alone does not send activated, so the user's choice is acted out here.
    emit period->activated(1);
    QVERIFY2(status->text().startsWith(QStringLiteral("Error al cargar la tabla: ")), qPrintable(status->text()));
  }

  void dashboard_filters_report_in_place_of_the_chart() {
    DashboardFrame frame(nullptr, *shell_, *estadistica_, *registro_);
    frame.resize(1100, 700);
    frame.show();
    frame.refresh();
    take_store_away();
    auto* period = find<QComboBox>(&frame, "period_selector");
    period->setCurrentIndex(1);
    emit period->textActivated(period->currentText());
    bool shown = false;
    // The message is looked for in every label under the frame, at any depth, and one match is
    // enough.
    for (auto* label : frame.findChildren<QLabel*>()) {
      shown = shown || label->text().startsWith(QStringLiteral("Error al cargar los indicadores: "));
    }
    QVERIFY(shown);
  }
};

// Supplies main() with the QApplication that widgets need. The Q_OBJECT class is declared in this
// .cpp, so its moc output has to be included after it.
QTEST_MAIN(StoreUnavailableTest)
#include "store_unavailable_test.moc"
