// The grade capture screen: loading a group's grid, typing grades cell to
// cell, validation marks and the messages of every save outcome.
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "screens/evaluacion_frame.h"
#include "screens/theme.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/typing.h"
#include "support/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>
#include <chrono>
#include <thread>
#include <atomic>

using namespace tivoran;
using testing::FakeShell;
using testing::press_key;
using testing::press_keys;
using testing::TestStore;

class EvaluacionFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Evaluacion> evaluacion_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<EvaluacionFrame> frame_;

  void open() {
    frame_ = std::make_unique<EvaluacionFrame>(nullptr, *shell_, *evaluacion_, *registro_);
    frame_->resize(1100, 700);
    frame_->show();
    QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
    frame_->refresh();
  }

  QTableView* grid() { return tivoran::testing::find<QTableView>(frame_.get(), QStringLiteral("grade_grid")); }
  QLabel* status() { return tivoran::testing::find<QLabel>(frame_.get(), QStringLiteral("grades_status")); }
  QComboBox* selector(const char* name) { return tivoran::testing::find<QComboBox>(frame_.get(), QLatin1String(name)); }
  QString cell(int row, int column) { return grid()->model()->index(row, column).data().toString(); }
  bool red(int row, int column) {
    return grid()->model()->index(row, column).data(Qt::BackgroundRole).value<QColor>() == QColor(Qt::red);
  }
  QString header(int column) { return grid()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); }
  QString kind() { return status()->property("status_kind").toString(); }

  void choose(const char* name, const QString& text) {
    QComboBox* box = selector(name);
    box->setCurrentIndex(box->findText(text));
    emit box->activated(box->currentIndex());
  }

  // Types into a cell as a user would: the first key opens the editor, Tab
  // commits and moves on.
  void type_in(int row, int column, const QString& text) {
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(row, column));
    if (text.isEmpty()) {
      QTest::keyClick(grid(), Qt::Key_Delete);  // nothing to type: clear by editing
      QTest::keyClick(grid(), Qt::Key_F2);
      auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      QVERIFY(editor);
      editor->clear();
      QTest::keyClick(editor, Qt::Key_Tab);
      return;
    }
    QTest::keyClicks(grid(), text.left(1));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY2(editor, "typing should open the cell's editor");
    QTest::keyClicks(editor, text.mid(1));
    QTest::keyClick(editor, Qt::Key_Tab);
  }

  QStringList all_cells() {
    QStringList texts;
    for (int r = 0; r < grid()->model()->rowCount(); ++r) {
      for (int c = 0; c < grid()->model()->columnCount(); ++c) texts << cell(r, c);
    }
    return texts;
  }

  void click_cell(int row, int column) {
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid()->visualRect(grid()->model()->index(row, column)).center());
  }

  // The share of a cell's pixels, as drawn on screen, that are plainly red.
  double red_share(int row, int column) {
    const QRect rect = grid()->visualRect(grid()->model()->index(row, column));
    const QImage image = grid()->viewport()->grab(rect).toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() > 180 && pixel.green() < 90 && pixel.blue() < 90) ++red;
      }
    }
    return image.isNull() ? 0.0 : double(red) / (image.width() * image.height());
  }

  void save() {
    QTest::mouseClick(tivoran::testing::find<QPushButton>(frame_.get(), QStringLiteral("save_grades_button")),
                      Qt::LeftButton);
  }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    evaluacion_ = std::make_unique<Evaluacion>(store_->store());
    shell_ = std::make_unique<FakeShell>();
    store_->exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
        "ciclo_escolar) VALUES "
        "(1, 'F1', 'C1', 'Zoe Ruiz', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
        "(2, 'F2', 'C2', 'Ana Díaz', '1A', 'Vespertino', 'X', 'Inscrito', '2026-2027'),"
        "(3, 'F3', 'C3', 'Beto', '1A', 'Matutino', 'X', 'Preinscrito', '2026-2027'),"
        "(4, 'F4', 'C4', 'Ceci', '1A', 'Matutino', 'X', 'Baja', '2026-2027')");
    // Ana: ESPAÑOL (id 1, column 4) 7.25 and MATEMÁTICAS (id 4, column 7) 9.75 in period 1, 8 in period 2.
    store_->exec(
        "INSERT INTO Calificaciones VALUES (2, 1, 1, 7.25, '2026-2027'), (2, 4, 1, 9.75, '2026-2027'), "
        "(2, 4, 2, 8, '2026-2027'), (2, 2, 1, 6.5, '2025-2026')");
  }

  void cleanup() {
    frame_.reset();
    store_.reset();
  }

  void header_rule() {
    const QList<QPair<QString, QString>> cases = {
        {"ESPAÑOL", "ESPAÑOL"},
        {"EDUCACIÓN FÍSICA", "EDUCACIÓN\nFÍSICA"},
        {"FORMACIÓN CÍVICA Y ÉTICA", "FORMACIÓN\nCÍVICA Y ÉTICA"},
        {"PENSAMIENTO_CIENTÍFICO", "PENSAMIENTO_CIENT."},
        {"SABERES Y PENSAMIENTO CIENTÍFICO", "SABERES\nY PENSAMIENTO CIENTÍFICO"},
    };
    for (const auto& [name, expected] : cases) QCOMPARE(format_subject_name(name), expected);
  }

  void grid_loads_the_enrolled_students_with_rounded_grades() {
    open();
    QCOMPARE(selector("grade_selector")->currentText(), QStringLiteral("1er Grado"));
    QCOMPARE(grid()->model()->rowCount(), 2);  // "Preinscrito" and "Baja" have no row
    QCOMPARE(cell(0, 0), QStringLiteral("1"));
    QCOMPARE(cell(0, 1), QStringLiteral("Ana Díaz"));
    QCOMPARE(cell(1, 1), QStringLiteral("Zoe Ruiz"));
    QCOMPARE(header(0), QStringLiteral("#"));
    QCOMPARE(header(1), QStringLiteral("Estudiante"));
    QCOMPARE(header(2), QStringLiteral("ASISTENCIA"));
    QCOMPARE(header(3), QStringLiteral("ARTES"));
    QCOMPARE(header(4), QStringLiteral("ESPAÑOL"));
    QCOMPARE(header(7), QStringLiteral("MATEMÁTICAS"));
    QCOMPARE(header(8), QStringLiteral("FORMACIÓN\nCÍVICA Y ÉTICA"));
    QCOMPARE(cell(0, 4), QStringLiteral("7.2"));
    QCOMPARE(cell(0, 7), QStringLiteral("9.8"));
    QCOMPARE(cell(0, 5), QString());  // INGLÉS: her grade of another cycle does not show
    QCOMPARE(grid()->columnWidth(0), 30);
    QCOMPARE(grid()->columnWidth(3), 50);  // ARTES fits in the usual width
    QVERIFY(grid()->columnWidth(1) >= 250);
    QCOMPARE(status()->text(), QStringLiteral("Cargados 2 estudiantes. Calificaciones de 5.0 a 10.0."));
    QCOMPARE(kind(), QStringLiteral("info"));

    choose("period_selector", QStringLiteral("2"));
    QCOMPARE(cell(0, 7), QStringLiteral("8.0"));
    QCOMPARE(cell(0, 4), QString());
    // The roster does not depend on the shift.
    choose("shift_selector", QStringLiteral("Vespertino"));
    QCOMPARE(grid()->model()->rowCount(), 2);
  }

  void a_group_without_students_says_so() {
    open();
    choose("grade_selector", QStringLiteral("2do Grado"));
    choose("group_selector", QStringLiteral("K"));
    auto* empty = tivoran::testing::find<QLabel>(frame_.get(), QStringLiteral("empty_grid_label"));
    QCOMPARE(empty->text(), QStringLiteral("No hay estudiantes inscritos en 2K o no hay asignaturas definidas."));
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->property("status_kind").toString(), QStringLiteral("warning"));
    QVERIFY(status()->text().isEmpty());
    save();
    QCOMPARE(status()->text(), QStringLiteral("Advertencia: No se encontraron calificaciones válidas para guardar."));
  }

  void typed_cells_are_validated_and_saved() {
    open();
    // Row 1 is Zoe: ASISTENCIA .. in columns 2.. ; values across her row.
    const QStringList typed = {"5", "10", " 8.5 ", "4.9", "10.1", "8,5", "abc", "1e1"};
    for (int i = 0; i < typed.size(); ++i) type_in(1, 2 + i, typed[i]);
    QCOMPARE(cell(1, 4), QStringLiteral(" 8.5 "));
    save();
    QCOMPARE(status()->text(), QStringLiteral("Guardado exitoso: 6 calificaciones. (4 errores de formato/rango)."));
    QCOMPARE(kind(), QStringLiteral("success"));
    // The reload shows what is stored, and the refused texts stay in their
    // cells, red, so the four errors can be found.
    QCOMPARE(cell(1, 2), QStringLiteral("5.0"));
    QCOMPARE(cell(1, 3), QStringLiteral("10.0"));
    QCOMPARE(cell(1, 4), QStringLiteral("8.5"));
    QCOMPARE(cell(1, 9), QStringLiteral("10.0"));
    const QStringList refused = {"4.9", "10.1", "8,5", "abc"};
    for (int i = 0; i < refused.size(); ++i) {
      QCOMPARE(cell(1, 5 + i), refused[i]);
      QVERIFY(red(1, 5 + i));
    }
    QVERIFY(!red(1, 4) && !red(1, 9));
    // Mending a cell takes its mark away at once; a reload (agreed to) drops the rest.
    type_in(1, 5, QStringLiteral("4.5"));
    QVERIFY(!red(1, 5));
    shell_->fake_dialogs.next_answer = true;
    choose("period_selector", QStringLiteral("1"));
    QCOMPARE(cell(1, 6), QString());
    QVERIFY(!red(1, 6));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE id_estudiante = 1"), 4);
    QCOMPARE(store_->scalar_text("SELECT detalle FROM LogActividad"),
             std::string("Carga de 6 calificaciones en Periodo 1, Ciclo 2026-2027"));
  }

  void invalid_cells_turn_red_when_nothing_is_valid() {
    open();
    // Clear Ana's two stored cells and type only wrong values.
    type_in(0, 4, QStringLiteral("nan"));
    type_in(0, 7, QStringLiteral("inf"));
    type_in(1, 3, QStringLiteral("9.5.1"));
    save();
    QCOMPARE(status()->text(), QStringLiteral("Advertencia: No se encontraron calificaciones válidas para guardar."));
    QCOMPARE(kind(), QStringLiteral("warning"));
    QVERIFY(red(0, 4) && red(0, 7) && red(1, 3));
    QVERIFY(!red(1, 4));
    // A corrected cell loses its mark at the next save.
    type_in(1, 3, QStringLiteral("9.5"));
    save();
    QCOMPARE(status()->text(), QStringLiteral("Guardado exitoso: 1 calificaciones. (2 errores de formato/rango)."));
    QCOMPARE(
        store_->scalar_text("SELECT calificacion FROM Calificaciones WHERE id_estudiante = 2 AND id_asignatura = 1"),
        std::string("7.25"));
  }

  void saving_an_untouched_grid_keeps_stored_grades() {
    open();
    save();
    QCOMPARE(status()->text(), QStringLiteral("Guardado exitoso: 2 calificaciones. (0 errores de formato/rango)."));
    QCOMPARE(
        store_->scalar_text(
            "SELECT calificacion FROM Calificaciones WHERE id_estudiante = 2 AND id_asignatura = 1 AND periodo = 1"),
        std::string("7.25"));
    QCOMPARE(
        store_->scalar_text(
            "SELECT calificacion FROM Calificaciones WHERE id_estudiante = 2 AND id_asignatura = 4 AND periodo = 1"),
        std::string("9.75"));
    // The same text typed again still means the stored grade; another text is a new grade.
    type_in(0, 4, QStringLiteral("7.2"));
    save();
    QCOMPARE(
        store_->scalar_text(
            "SELECT calificacion FROM Calificaciones WHERE id_estudiante = 2 AND id_asignatura = 1 AND periodo = 1"),
        std::string("7.25"));
    type_in(0, 4, QStringLiteral("7.20"));
    save();
    QCOMPARE(
        store_->scalar_text(
            "SELECT calificacion FROM Calificaciones WHERE id_estudiante = 2 AND id_asignatura = 1 AND periodo = 1"),
        std::string("7.2"));
  }

  // Another desk saves the same group while this grid is open: a cell both
  // changed is named with both values and the user chooses; a cell only the
  // other desk changed keeps its value; the rest is saved as always.
  void a_value_another_desk_saved_is_never_overwritten_unasked() {
    open();
    Evaluacion other_desk(store_->store());
    QCOMPARE(other_desk.cargar_calificaciones({{2, 1, 1, 9.0}, {2, 4, 1, 6.0}}),
             std::string("Carga de 2 calificaciones realizada exitosamente."));
    type_in(0, 4, QStringLiteral("5.5"));  // Ana, ESPAÑOL: 7.25 here, 9.0 there
    type_in(1, 4, QStringLiteral("7"));    // Zoe, ESPAÑOL: nobody else's
    shell_->fake_dialogs.next_answer = false;
    save();
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);
    QCOMPARE(shell_->fake_dialogs.shown[0],
             QStringLiteral("question|Calificaciones cambiadas por otro usuario|Calificación cambiada por otro usuario: "
                            "Ana Díaz (ESPAÑOL, periodo 1): usted escribió 5.5; el otro usuario guardó 9.0.\n\n"
                            "¿Guardar sus valores en lugar de los del otro usuario? Con «No» quedan los valores que "
                            "guardó el otro usuario."));
    const auto stored = [&](int student, int subject) {
      return std::stod(store_->scalar_text("SELECT calificacion FROM Calificaciones WHERE id_estudiante = " +
                                 std::to_string(student) + " AND id_asignatura = " + std::to_string(subject) +
                                 " AND periodo = 1 AND ciclo_escolar = '2026-2027'"));
    };
    QCOMPARE(stored(2, 1), 9.0);
    QCOMPARE(stored(2, 4), 6.0);  // untouched here: the other desk's value stays
    QCOMPARE(stored(1, 1), 7.0);
    QCOMPARE(status()->text(),
             QStringLiteral("Guardado exitoso: 1 calificaciones. (0 errores de formato/rango). Calificación cambiada "
                            "por otro usuario: 1; quedaron los valores del otro usuario. 1 sin cambios aquí ya tenían "
                            "un valor nuevo de otro usuario, que se conservó."));
    QCOMPARE(kind(), QStringLiteral("success"));
    // The grid now shows what is stored.
    QCOMPARE(cell(0, 4), QStringLiteral("9.0"));
    QCOMPARE(cell(0, 7), QStringLiteral("6.0"));

    // Again, and this time the user keeps the value typed here.
    QCOMPARE(other_desk.cargar_calificaciones({{2, 1, 1, 8.0}}),
             std::string("Carga de 1 calificaciones realizada exitosamente."));
    type_in(0, 4, QStringLiteral("5.5"));
    shell_->fake_dialogs.shown.clear();
    shell_->fake_dialogs.next_answer = true;
    save();
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);
    QVERIFY(shell_->fake_dialogs.shown[0].contains(QStringLiteral("usted escribió 5.5; el otro usuario guardó 8.0.")));
    QCOMPARE(stored(2, 1), 5.5);
    QCOMPARE(cell(0, 4), QStringLiteral("5.5"));
    QVERIFY(status()->text().endsWith(QStringLiteral("Calificación cambiada por otro usuario: 1; se guardaron sus valores.")));
  }

  void arrow_keys_move_between_cells() {
    open();
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(0, 2));
    QTest::keyClicks(grid(), QStringLiteral("9"));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Down);  // commits and goes to the next student
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 2));
    QCOMPARE(cell(0, 2), QStringLiteral("9"));
    QTest::keyClick(grid(), Qt::Key_Right);
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 3));
    QTest::keyClicks(grid(), QStringLiteral("8"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 4));
    QCOMPARE(cell(1, 3), QStringLiteral("8"));
  }

  void a_store_error_keeps_the_typed_grid() {
    open();
    store_->fallar_al_insertar("Calificaciones", "disco lleno");
    type_in(1, 6, QStringLiteral("9"));
    type_in(1, 7, QStringLiteral("x"));
    save();
    QCOMPARE(status()->text(),
             QStringLiteral("Error DB: Error SQL al cargar calificaciones: disco lleno | Errores de formato/rango: 1"));
    QCOMPARE(kind(), QStringLiteral("error"));
    QCOMPARE(cell(1, 6), QStringLiteral("9"));
    QVERIFY(red(1, 7));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE id_estudiante = 1"), 0);
  }

  // The server goes away in the middle of a save (its session is ended while
  // the save waits its turn): the screen says so in Spanish, keeps what was
  // typed, nothing is half-written, and the next save reconnects.
  void a_server_lost_during_a_save_keeps_the_typed_grid() {
    if (!store_->en_servidor()) QSKIP("a server's session is what is cut");
    open();
    type_in(1, 6, QStringLiteral("9"));
    type_in(1, 7, QStringLiteral("8.5"));
    bd::Conexion turno = store_->store().conectar();
    std::optional<bd::Transaccion> ocupado;
    ocupado.emplace(turno, bd::escritura);  // holds the writer's turn
    const std::int64_t dueno = turno.entero("SELECT pg_backend_pid()");
    std::atomic<bool> cortada{false};
    std::thread corte([&, conexion = store_->store().conexion()] {
      bd::Conexion vigia = bd::Conexion::servidor(conexion);
      for (int i = 0; i < 2000 && !cortada; ++i) {
        bd::Sentencia espera(vigia,
                             "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid <> ? "
                             "AND application_name LIKE 'tivoran|%'");
        espera.bind(1, dueno);
        if (espera.step()) {
          bd::Sentencia fin(vigia, "SELECT pg_terminate_backend(?)");
          fin.bind(1, espera.column(0).int64());
          fin.step();
          cortada = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    save();
    corte.join();
    QVERIFY(cortada);
    QCOMPARE(kind(), QStringLiteral("error"));
    QVERIFY2(status()->text().startsWith(QStringLiteral("Error DB: Error SQL al cargar calificaciones: ")),
             qPrintable(status()->text()));
    for (const char* ingles : {"terminating", "connection", "server closed"}) {
      QVERIFY2(!status()->text().contains(QLatin1String(ingles)), qPrintable(status()->text()));
    }
    QCOMPARE(cell(1, 6), QStringLiteral("9"));
    QCOMPARE(cell(1, 7), QStringLiteral("8.5"));
    ocupado.reset();
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE id_estudiante = 1"), 0);
    // The next save opens a new session and stores the grid.
    save();
    QCOMPARE(kind(), QStringLiteral("success"));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Calificaciones WHERE id_estudiante = 1"), 2);
  }

  // Keys as a spreadsheet takes them: Enter goes down the subject, Tab and
  // Shift+Tab through the grade cells only, wrapping between students.
  void enter_and_tab_move_like_a_spreadsheet() {
    open();
    grid()->setFocus();
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(0, 2));  // ready to type at once
    for (const char* key : {"8", "9", "7"}) {
      QTest::keyClicks(QApplication::focusWidget(), QLatin1String(key));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QCOMPARE(cell(0, 2), QStringLiteral("8"));
    QCOMPARE(cell(1, 2), QStringLiteral("9"));
    QCOMPARE(cell(0, 3), QStringLiteral("7"));  // after the last student, the next subject
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 3));
    // Enter with no cell open moves down as well.
    grid()->setCurrentIndex(grid()->model()->index(0, 5));
    QTest::keyClick(grid(), Qt::Key_Enter);
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 5));

    const int last = grid()->model()->columnCount() - 1;
    struct Step {
      int row, column;
      Qt::Key key;
      int to_row, to_column;
    };
    const Step steps[] = {
        {0, last, Qt::Key_Tab, 1, 2},      // past the last subject: the next student's first
        {1, 2, Qt::Key_Backtab, 0, last},  // and back
        {0, 2, Qt::Key_Backtab, 0, 2},     // nothing before the first cell
        {1, last, Qt::Key_Tab, 1, last},   // nothing after the last one
        {1, 2, Qt::Key_Left, 1, 2},        // the name is never the current cell
        {0, 4, Qt::Key_Home, 0, 2},
    };
    for (const Step& step : steps) {
      grid()->setCurrentIndex(grid()->model()->index(step.row, step.column));
      QTest::keyClick(grid(), step.key, step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      QCOMPARE(grid()->currentIndex(), grid()->model()->index(step.to_row, step.to_column));
      QVERIFY(grid()->hasFocus());
    }
    // Tab from inside a cell being typed in commits it and goes on.
    grid()->setCurrentIndex(grid()->model()->index(0, last));
    QTest::keyClicks(grid(), QStringLiteral("6"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(cell(0, last), QStringLiteral("6"));
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 2));

    // A click on a student's name puts the cursor on that student's first grade.
    auto* frozen = tivoran::testing::find<QTableView>(frame_.get(), QStringLiteral("grade_grid_frozen"));
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, Qt::NoModifier,
                      frozen->visualRect(frozen->model()->index(1, 1)).center());
    QCOMPARE(grid()->currentIndex(), grid()->model()->index(1, 2));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(cell(1, 2), QStringLiteral("5"));
  }

  void names_stay_in_sight_while_subjects_scroll() {
    open();
    frame_->resize(700, 500);
    QApplication::processEvents();
    auto* frozen = tivoran::testing::find<QTableView>(frame_.get(), QStringLiteral("grade_grid_frozen"));
    QVERIFY(frozen->isVisible());
    QVERIFY(grid()->horizontalScrollBar()->maximum() > 0);
    const int last = grid()->model()->columnCount() - 1;
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(1, last));
    QVERIFY(grid()->horizontalScrollBar()->value() > 0);
    // The frozen view still shows both students' numbers and names, over the left edge.
    QCOMPARE(frozen->geometry().left(), grid()->frameWidth());
    QCOMPARE(frozen->width(), grid()->columnWidth(0) + grid()->columnWidth(1));
    for (int column = 2; column <= last; ++column) QVERIFY(frozen->isColumnHidden(column));
    QVERIFY(frozen->viewport()->rect().contains(frozen->visualRect(frozen->model()->index(1, 1))));
    // The row typed in is marked on its number and name; no other row is.
    QCOMPARE(grid()->model()->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), theme::kNavActive);
    QVERIFY(!grid()->model()->index(0, 1).data(Qt::BackgroundRole).isValid());
    // Coming back to the first subject brings it out from under the names.
    QTest::keyClick(grid(), Qt::Key_Home);
    QVERIFY(grid()->visualRect(grid()->currentIndex()).left() >= frozen->width());
  }

  // Typed grades are lost only when the user says so.
  void unsaved_grades_are_kept_unless_discarded() {
    open();
    QVERIFY(frame_->may_leave());  // nothing typed: no question
    QVERIFY(shell_->fake_dialogs.shown.isEmpty());
    type_in(1, 2, QStringLiteral("9"));

    const QString question =
        QStringLiteral("question|Calificaciones sin guardar|Hay calificaciones sin guardar. ¿Descartarlas?");
    for (const char* name : {"grade_selector", "group_selector", "shift_selector", "period_selector"}) {
      shell_->fake_dialogs.shown.clear();
      shell_->fake_dialogs.next_answer = false;
      QComboBox* box = selector(name);
      const QString before = box->currentText();
      choose(name, box->itemText(box->count() - 1));
      QCOMPARE(shell_->fake_dialogs.shown, QStringList{question});
      QCOMPARE(box->currentText(), before);
      QCOMPARE(cell(1, 2), QStringLiteral("9"));
    }
    QVERIFY(!frame_->may_leave());
    // Even a value still being typed counts.
    shell_->fake_dialogs.shown.clear();
    grid()->setCurrentIndex(grid()->model()->index(0, 3));
    QTest::keyClicks(grid(), QStringLiteral("7"));
    QVERIFY(!frame_->may_leave());
    QCOMPARE(cell(0, 3), QStringLiteral("7"));

    shell_->fake_dialogs.next_answer = true;
    choose("period_selector", QStringLiteral("2"));
    QCOMPARE(selector("period_selector")->currentText(), QStringLiteral("2"));
    QCOMPARE(cell(1, 2), QString());
    QCOMPARE(cell(0, 7), QStringLiteral("8.0"));

    // Saved grades are not a reason to ask; refused texts still on screen are.
    shell_->fake_dialogs.shown.clear();
    type_in(1, 2, QStringLiteral("9"));
    save();
    QVERIFY(frame_->may_leave());
    QVERIFY(shell_->fake_dialogs.shown.isEmpty());
    type_in(1, 3, QStringLiteral("x"));
    save();
    shell_->fake_dialogs.next_answer = false;
    QVERIFY(!frame_->may_leave());
    QCOMPARE(shell_->fake_dialogs.shown, QStringList{question});
  }

  // However soon the keys follow a click, they go into the clicked cell:
  // also when it was the current cell already, and no other student's cell
  // changes on the way.
  void keys_right_after_a_click_go_into_the_clicked_cell() {
    // Beto and Carla join the group; ARTES (column 3) and ESPAÑOL (column 4)
    // hold grades that begin with the digits typed below.
    store_->exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
        "ciclo_escolar) VALUES "
        "(5, 'F5', 'C5', 'Beto Luna', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027'),"
        "(6, 'F6', 'C6', 'Carla Mora', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    store_->exec(
        "INSERT INTO Calificaciones VALUES (5, 3, 1, 9.1, '2026-2027'), (1, 3, 1, 9.3, '2026-2027'), "
        "(6, 1, 1, 7, '2026-2027'), (5, 1, 1, 10, '2026-2027')");
    open();
    QCOMPARE(cell(1, 1), QStringLiteral("Beto Luna"));
    QCOMPARE(cell(3, 1), QStringLiteral("Zoe Ruiz"));
    grid()->setFocus();

    struct Case {
      int row, column;
      bool current_before;  // the cell was the current one when clicked
      QString typed;
    };
    const Case cases[] = {
        {0, 3, true, "9.5"},   // empty, and Beto's 9.1 below begins with the same digit
        {2, 4, true, "7.5"},   // replaces Carla's 7.0
        {1, 7, true, "10"},    // a grade of two digits
        {3, 4, false, "8"},    // a cell that was not the current one
        {3, 3, false, "9.9"},  // Zoe's own 9.3
    };
    for (const Case& c : cases) {
      const QModelIndex target = grid()->model()->index(c.row, c.column);
      if (c.current_before) grid()->setCurrentIndex(target);
      QStringList expected = all_cells();
      expected[c.row * grid()->model()->columnCount() + c.column] = c.typed;
      click_cell(c.row, c.column);
      press_keys(frame_.get(), c.typed);  // at once, no pause after the click
      QCOMPARE(grid()->currentIndex(), target);
      press_key(frame_.get(), Qt::Key_Return);
      QCOMPARE(all_cells(), expected);
    }

    // No key sends the cursor looking for a student or a grade, in the grid
    // nor in the names laid over it.
    auto* frozen = tivoran::testing::find<QTableView>(frame_.get(), QStringLiteral("grade_grid_frozen"));
    const QModelIndex here = grid()->model()->index(0, 5);
    grid()->setCurrentIndex(here);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(grid()), static_cast<QAbstractItemView*>(frozen)}) {
      for (const char* text : {"Z", "Carla", "9", "1"}) {
        view->keyboardSearch(QLatin1String(text));
        QCOMPARE(grid()->currentIndex(), here);
      }
    }
  }

  // A refused grade stays red while it is the current cell, and the current
  // cell still shows as current.
  void a_refused_grade_stays_red_when_selected() {
    open();
    type_in(1, 3, QStringLiteral("x"));
    type_in(1, 4, QStringLiteral("4"));
    save();
    QVERIFY(red(1, 3) && red(1, 4));
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(1, 3));
    QVERIFY(grid()->selectionModel()->isSelected(grid()->model()->index(1, 3)));
    const QImage selected = grid()->viewport()->grab(grid()->visualRect(grid()->currentIndex())).toImage();
    QVERIFY2(red_share(1, 3) > 0.5, qPrintable(QString::number(red_share(1, 3))));
    QVERIFY(red_share(1, 4) > 0.5);   // beside it, not selected
    QVERIFY(red_share(0, 3) < 0.05);  // a cell that was not refused shows no red

    grid()->setCurrentIndex(grid()->model()->index(0, 3));
    QVERIFY(red_share(0, 3) < 0.05);  // selected and valid: the usual selection
    QVERIFY(red_share(1, 3) > 0.5);
    const QImage unselected = grid()->viewport()->grab(grid()->visualRect(grid()->model()->index(1, 3))).toImage();
    QVERIFY2(selected != unselected, "the current refused cell must look current");
  }
};

QTEST_MAIN(EvaluacionFrameTest)
#include "evaluacion_frame_test.moc"
