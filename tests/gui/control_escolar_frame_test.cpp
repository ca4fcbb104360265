// The student control screen driven as the school office uses it: typing a
// CURP, registering, filtering, double-clicking a row, editing and the status
// buttons, on a store of its own with a fixed "today".
#include "modules/control_escolar.h"
#include "modules/reportes.h"
#include "screens/control_escolar_frame.h"
#include "screens/record_table.h"
#include "screens/status_line.h"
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
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace tivoran;
using testing::FakeShell;
using testing::press_key;
using testing::press_keys;
using testing::TestStore;
using testing::type_text;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The age shown for a CURP and the closing-date rule are both judged against this day. The tests
// place the closing date around it: 2026-12-14 is already past, 2026-12-15 is the boundary itself
// and 2026-12-31 still lies ahead.
const Fecha kHoy{year{2026}, month{12}, day{15}};

}  // namespace

// A test seeds the store through SQL, calls open(), acts on widgets found by object name, then
// checks both what the screen says and what the store holds. The object names are therefore part
// of the contract: renaming a widget in the frame breaks the lookups here.
class ControlEscolarFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  // registro_ and reportes_ work on the store inside store_, and frame_ is built from shell_,
  // registro_ and reportes_, so init() has to create them in that order before open() can run.
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Reportes> reportes_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolarFrame> frame_;
  // Built on the store's own directory. The QR test writes to the relative path assets/qr and
  // counts on it meaning a place that belongs to this test.
  std::unique_ptr<testing::WorkingDirectory> cwd_;

  // Kept apart from init() so that a test can first put its students and parameters in the store.
  // Rows added after this call appear only once something makes the list load again. The pointer
  // returned stays owned by frame_.
  ControlEscolarFrame* open() {
    frame_ = std::make_unique<ControlEscolarFrame>(nullptr, *shell_, *registro_, *reportes_);
    frame_->resize(1100, 700);
    // The window has to be shown: isVisible() is false for the children of a hidden window, and
    // the focus, click and column width checks need a real layout.
    frame_->show();
    frame_->refresh();
    return frame_.get();
  }

  // Finds an object under the frame by its object name. T need not be a widget, since the search
  // timer is fetched this way too.
  template <typename T>
  T* find(const char* name) {
    return tivoran::testing::find<T>(frame_.get(), QLatin1String(name));
  }
  QLineEdit* line(const char* name) { return find<QLineEdit>(name); }
  QComboBox* combo(const char* name) { return find<QComboBox>(name); }
  QLabel* label(const char* name) { return find<QLabel>(name); }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  RecordTableView* table() { return find<RecordTableView>("student_table"); }
  // The page now on top of the stack: its name is register_form or edit_form, which is how the
  // tests tell whether a student is being edited.
  QWidget* current_form() { return find<QStackedWidget>("form_area")->currentWidget(); }

  // Picks an entry by its text as a user would. A missing entry fails the test, but QVERIFY2
  // returns from this helper only, so the caller goes on to its next line.
  void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // Qt emits textActivated only for a choice made by the user, not for setCurrentIndex(), so it
    // is sent by hand. It goes out even when the entry was already the current one, and a test
    // uses that to make the list load again.
    emit box->textActivated(text);
  }

  // Reads one column from the model, top to bottom, so rows scrolled out of view count too. The
  // tests rely on these positions: 0 ID, 2 CURP, 3 name, 4 group, 5 shift, 6 status.
  QStringList column(int col) {
    QStringList values;
    auto* model = table()->records();
    for (int r = 0; r < model->rowCount(); ++r) values << model->index(r, col).data().toString();
    return values;
  }

  void double_click_row(int row) {
    // A row scrolled out of sight has no point that can be clicked, so it is brought into view
    // before its rectangle is taken.
    table()->scrollTo(table()->records()->index(row, 0));
    // visualRect() answers in viewport coordinates, which is why the clicks go to viewport() and
    // not to the table itself. Column 3, the name, gives the place to click.
    const QRect rect = table()->visualRect(table()->records()->index(row, 3));
    // A real double click: the first click, then the second that Qt reports as the double click.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }

  // A student straight into the store: the screen must show what is on record.
  void seed(const char* curp, const char* nombre, const char* grupo, const char* turno, const char* estatus,
            const char* ciclo = "2026-2027") {
    // In a fresh store the IDs follow the order of seeding, so the first student is ID 1. The
    // folio is "F" plus the CURP, which keeps it distinct, and the birth date is 2012-01-01
    // whatever the CURP says, so a date on screen that matches the CURP cannot have come from this
    // column.
    store_->exec(
        std::string("INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, "
                    "estatus, ciclo_escolar, ruta_foto_qr) VALUES ('F") +
        curp + "', '" + curp + "', '" + nombre + "', '2012-01-01', '" + grupo + "', '" + turno + "', '00DES0000Z', '" +
        estatus + "', '" + ciclo + "', '')");
  }

  // The kind is read from a property on the label, apart from its text, so a right message shown
  // as the wrong kind still fails. A label without the property gives an empty string.
  QString status_kind(const char* name) { return label(name)->property("status_kind").toString(); }

  // Needed before a test looks at the keyboard focus or the Alt shortcuts, since Qt gives both
  // only to the active window. Call it after open().
  void activate() {
    frame_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
  }

  // The field that has the focus, by name; an editable list's own line
  // counts as the list.
  static QString focused() {
    QWidget* widget = QApplication::focusWidget();
    if (widget && widget->objectName().isEmpty() && qobject_cast<QComboBox*>(widget->parentWidget())) {
      widget = widget->parentWidget();
    }
    // An empty name means that nothing has the focus, or that the widget holding it has no name.
    return widget ? widget->objectName() : QString();
  }

  // Presses Tab (or Shift+Tab) as many times, and names where the focus went each time.
  QStringList tab_from(QWidget* first, int presses, bool back = false) {
    // The starting field is the first name in the list, so the result holds one name more than the
    // presses: 6 presses give 7 names.
    first->setFocus();
    QStringList names{focused()};
    for (int i = 0; i < presses; ++i) {
      // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift still held, so going
      // back needs both the other key and the modifier.
      press_key(frame_.get(), back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      names << focused();
    }
    return names;
  }

 private slots:
  // QtTest runs this before each test function. The new store is what lets the tests expect ID 1
  // for their first student and count rows from zero.
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    SeamsRegistro seams;
    // Only the clock is replaced; the other members of seams keep their defaults. Without this the
    // expected ages and the closing-date outcomes would change with the day the tests run.
    seams.hoy = [] { return kHoy; };
    registro_ = std::make_unique<ControlEscolar>(store_->store(), seams);
    reportes_ = std::make_unique<Reportes>(store_->store());
    shell_ = std::make_unique<FakeShell>();
  }

  // Runs after each test, also after a failed one. The frame goes first because it works on the
  // other objects, and the working directory is released before the store whose directory it uses.
  void cleanup() {
    frame_.reset();
    cwd_.reset();
    store_.reset();
  }

  // Walks the CURP through 17, 18 and 19 characters. type_text() adds to what the field already
  // holds, so the steps build on each other and their order matters.
  void curp_auto_fill_while_typing() {
    open();
    QLineEdit* curp = line("reg_curp");
    type_text(curp, QStringLiteral("goma100315hdfrrn0"));  // 17 characters, lower case
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Advertencia: CURP incompleta (debe tener 18 caracteres)."));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("warning"));
    QVERIFY(line("reg_fecha_nacimiento")->text().isEmpty());

    type_text(curp, QStringLiteral("9"));
    QCOMPARE(curp->text(), QStringLiteral("goma100315hdfrrn09"));  // the field keeps what was typed
    // The digits 100315 after the four letters become 2010-03-15, and the H that follows them
    // becomes Hombre. On 2026-12-15 that birthday has passed, so the age is 2026 - 2010 = 16.
    QCOMPARE(line("reg_fecha_nacimiento")->text(), QStringLiteral("2010-03-15"));
    QCOMPARE(line("reg_sexo")->text(), QStringLiteral("Hombre"));
    QCOMPARE(line("reg_edad")->text(), QStringLiteral("16"));
    // The warning about 17 characters has to go once the CURP is whole, or it would contradict the
    // fields just filled.
    QVERIFY(label("reg_status")->text().isEmpty());
    QVERIFY(line("reg_fecha_nacimiento")->isReadOnly() && line("reg_sexo")->isReadOnly() &&
            line("reg_edad")->isReadOnly());

    type_text(curp, QStringLiteral("X"));
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Advertencia: CURP excede los 18 caracteres."));
    // One character too many empties the three derived fields again, so no data of the earlier,
    // valid CURP stays beside a CURP that no longer matches it.
    QVERIFY(line("reg_fecha_nacimiento")->text().isEmpty());
    QVERIFY(line("reg_sexo")->text().isEmpty());
    QVERIFY(line("reg_edad")->text().isEmpty());

    // Positions that are not a date still fill the birth date; the age cannot be told.
    curp->clear();
    type_text(curp, QStringLiteral("GOMA1013XXMDFRRN09"));
    // The date is cut from the CURP by position: 10, 13 and XX give 2010-13-XX with no look at the
    // calendar. The age does need a real date, hence N/A, while the M still gives Mujer.
    QCOMPARE(line("reg_fecha_nacimiento")->text(), QStringLiteral("2010-13-XX"));
    QCOMPARE(line("reg_sexo")->text(), QStringLiteral("Mujer"));
    QCOMPARE(line("reg_edad")->text(), QStringLiteral("N/A"));
  }

  void registration_success_resets_group_and_shift() {
    open();
    // Blanks at both ends and lower case on purpose: 20 characters are typed, and the list below
    // must show the 18 of the CURP, trimmed and in capitals.
    type_text(line("reg_curp"), QStringLiteral(" pemj120704mdfrrn05 "));
    // The accents and the apostrophe must come back from the store unchanged, as the name column
    // checks further down.
    type_text(line("reg_nombre_completo"), QStringLiteral("María José Peña O'Connor"));
    // Group and shift are set to values other than the defaults; otherwise their return to 1A and
    // Matutino after registering would prove nothing.
    choose(combo("reg_grupo"), QStringLiteral("2C"));
    choose(combo("reg_turno"), QStringLiteral("Vespertino"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);

    QCOMPARE(label("reg_status")->text(), QStringLiteral("¡Registro exitoso! ID: 1 | Estatus: Preinscrito"));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("success"));
    // The three fields that the CURP fills must be emptied with it, so the next student does not
    // start with the last one's birth date, sex and age.
    for (const char* name : {"reg_curp", "reg_nombre_completo", "reg_fecha_nacimiento", "reg_sexo", "reg_edad"}) {
      QVERIFY2(line(name)->text().isEmpty(), name);
    }
    QCOMPARE(combo("reg_grupo")->currentText(), QStringLiteral("1A"));
    QCOMPARE(combo("reg_turno")->currentText(), QStringLiteral("Matutino"));
    // Comparing the whole column also proves that the list was loaded again after registering and
    // holds exactly one row.
    QCOMPARE(column(2), QStringList{QStringLiteral("PEMJ120704MDFRRN05")});
    QCOMPARE(column(3), QStringList{QStringLiteral("María José Peña O'Connor")});
    QCOMPARE(column(4), QStringList{QStringLiteral("2C")});
    QCOMPARE(column(5), QStringList{QStringLiteral("Vespertino")});
    // Only the first 16 characters are compared, the length of "Estudiante ID: 1"; what the log
    // adds after them is left open.
    QCOMPARE(store_->scalar_text("SELECT detalle FROM LogActividad WHERE accion = 'INSCRIPCION'").substr(0, 16),
             std::string("Estudiante ID: 1"));
  }

  // One student of the 2020-2021 cycle is on record from the start, so the count must still be 1
  // after each refusal. The refusals build on the same form, which is why what it keeps from one
  // step serves the next.
  void registration_refusals_keep_the_form() {
    seed("PEMJ120704MDFRRN05", "Otra", "1A", "Matutino", "Baja", "2020-2021");
    open();
    // Nothing may be sent without a name.
    type_text(line("reg_curp"), QStringLiteral("PEMJ120704MDFRRN05"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    // The CURP typed is already taken, yet the message speaks of the missing fields: the check for
    // empty fields comes before the one for duplicates.
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Error: Rellena CURP, Nombre, Grupo y Turno."));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("error"));

    // A CURP held by a student of an earlier cycle.
    type_text(line("reg_nombre_completo"), QStringLiteral("Ana"));
    // A group other than the default 1A, so that finding 3K after the refusal shows the form was
    // kept and not reset.
    choose(combo("reg_grupo"), QStringLiteral("3K"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    // A CURP must be unique across cycles, though the list does not show the earlier cycle. The
    // message therefore has to name the student's status and cycle and tell the user how to reach
    // that record.
    QCOMPARE(
        label("reg_status")->text(),
        QStringLiteral("Error: Ya existe un estudiante con la CURP PEMJ120704MDFRRN05, dado de baja en el ciclo "
                       "2020-2021. Para inscribirlo de nuevo, elija el ciclo 2020-2021 en el filtro «Ciclo:», haga "
                       "doble clic en el alumno y use «Reinscribir en el ciclo actual»."));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("error"));
    QCOMPARE(line("reg_nombre_completo")->text(), QStringLiteral("Ana"));
    QCOMPARE(combo("reg_grupo")->currentText(), QStringLiteral("3K"));
    QCOMPARE(line("reg_fecha_nacimiento")->text(), QStringLiteral("2012-07-04"));

    // A CURP that did not decode leaves no birth date to register.
    line("reg_curp")->clear();
    // This CURP has its 18 characters, but an X where H or M is expected, so the birth date stays
    // empty. The name "Ana" is still in the form, which lets the check for required fields pass
    // and this later one speak.
    type_text(line("reg_curp"), QStringLiteral("PEMJ120704XDFRRN05"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    QCOMPARE(label("reg_status")->text(),
             QStringLiteral("Error: Ingrese una CURP válida para obtener la fecha de nacimiento."));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 1);

    // Nor does one whose birth date is not in the calendar (a 13th month):
    // the field shows what the CURP says, the registry stores no such date.
    line("reg_curp")->clear();
    type_text(line("reg_curp"), QStringLiteral("PEMJ121304MDFRRN05"));
    // The 13 goes into the field as it stands, so this field is not empty as in the step before.
    // The refusal below must come from checking the date against the calendar, not merely from
    // finding it blank.
    QCOMPARE(line("reg_fecha_nacimiento")->text(), QStringLiteral("2012-13-04"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    QCOMPARE(label("reg_status")->text(),
             QStringLiteral("Error: Ingrese una CURP válida para obtener la fecha de nacimiento."));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("error"));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 1);
  }

  void a_qr_image_that_cannot_be_written_registers_nothing() {
    // The QR folder cannot be created, or the server refuses the image's row.
    if (store_->en_servidor()) {
      store_->fallar_al_insertar("Imagenes", "sin espacio para la imagen");
    } else {
      fs::create_directories("assets");
      // A plain file takes the name the folder needs, so the folder cannot be created. The
      // temporary stream closes at the end of the statement, which leaves the file in place before
      // the screen opens.
      std::ofstream("assets/qr") << "no es carpeta";
    }
    open();
    type_text(line("reg_curp"), QStringLiteral("PEMJ120704MDFRRN05"));
    type_text(line("reg_nombre_completo"), QStringLiteral("Ana"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    // Only the start of the message is fixed; the rest is the cause, which differs between the two
    // kinds of store.
    QVERIFY2(label("reg_status")->text().startsWith(QStringLiteral("Error al registrar estudiante: ")),
             qPrintable(label("reg_status")->text()));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("error"));
    QCOMPARE(line("reg_nombre_completo")->text(), QStringLiteral("Ana"));
    // The student and the QR image stand or fall together: a failed image must leave no student
    // row behind.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 0);
  }

  // The numbers follow from i = 0 to 30: the 15 odd ones are in 1B and the 16 even ones in 2A,
  // while the 11 multiples of 3 have the afternoon shift. Of the odd ones, 3, 9, 15, 21 and 27 are
  // multiples of 3, which gives the 5 rows expected later.
  void filters_and_the_thirty_row_limit() {
    for (int i = 0; i < 31; ++i) {
      const std::string curp = "AAAA" + std::to_string(100000 + i) + "HDFRRN0";
      seed(curp.c_str(), ("Alumno " + std::to_string(i)).c_str(), i % 2 ? "1B" : "2A",
           i % 3 ? "Matutino" : "Vespertino", "Inscrito");
    }
    // Not listed, as it belongs to another cycle, but it is the only student in 1F, so the letter
    // F in the group filter can come from nowhere else.
    seed("BBBB100101HDFRRN01", "De otro ciclo", "1F", "Matutino", "Egresado", "2019-2020");
    open();
    // The current cycle holds 31 students, one more than the list shows.
    QCOMPARE(table()->records()->rowCount(), 30);
    QCOMPARE(column(0).first(), QStringLiteral("1"));  // order of registration

    choose(combo("filter_grado"), QStringLiteral("1er Grado"));
    QStringList groups;
    for (int i = 0; i < combo("filter_grupo")->count(); ++i) groups << combo("filter_grupo")->itemText(i);
    // The letters depend on the grade chosen: the A of 2A is missing here because the filter is on
    // first grade.
    QCOMPARE(groups, (QStringList{"TODOS", "B", "F"}));  // letters of earlier cycles too
    QCOMPARE(table()->records()->rowCount(), 15);
    choose(combo("filter_grupo"), QStringLiteral("B"));
    choose(combo("filter_turno"), QStringLiteral("Vespertino"));
    QCOMPARE(column(4), QStringList(5, QStringLiteral("1B")));
    QCOMPARE(column(5), QStringList(5, QStringLiteral("Vespertino")));
    QCOMPARE(table()->records()->rowCount(), 5);

    // Choosing a grade puts the group back to TODOS.
    choose(combo("filter_grado"), QStringLiteral("3er Grado"));
    QCOMPARE(combo("filter_grupo")->currentText(), QStringLiteral("TODOS"));
    QCOMPARE(combo("filter_grupo")->count(), 1);
    QCOMPARE(table()->records()->rowCount(), 0);
    QVERIFY(table()->empty_label()->isVisible());
    QCOMPARE(table()->empty_label()->text(),
             QStringLiteral("No se encontraron estudiantes con los filtros seleccionados."));
    choose(combo("filter_grado"), QStringLiteral("TODOS"));
    // Without a grade there are no letters to offer. The shift filter is still on Vespertino,
    // which matches 11 students, so the notice for an empty list has to disappear.
    QCOMPARE(combo("filter_grupo")->count(), 1);
    QVERIFY(!table()->empty_label()->isVisible());
  }

  void double_click_opens_the_edit_form_and_back_drops_changes() {
    seed("GOMA100315HDFRRN09", "Guadalupe Ortiz Martínez Álvarez", "2B", "Vespertino", "Inscrito");
    open();
    double_click_row(0);
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));
    // The ID is held as an optional value: it is read here while a student is being edited, and
    // after the back button it must be empty.
    QCOMPARE(*frame_->selected_student_id(), 1);
    QCOMPARE(line("edit_id_estudiante")->text(), QStringLiteral("1"));
    QVERIFY(line("edit_id_estudiante")->isReadOnly());
    QCOMPARE(line("edit_curp")->text(), QStringLiteral("GOMA100315HDFRRN09"));
    // The stored birth date is 2012-01-01, so 2010-03-15 shows that the edit form takes the date
    // from the CURP.
    QCOMPARE(line("edit_fecha_nacimiento")->text(), QStringLiteral("2010-03-15"));
    QCOMPARE(line("edit_sexo")->text(), QStringLiteral("Hombre"));
    QCOMPARE(combo("edit_grupo")->currentText(), QStringLiteral("2B"));
    QCOMPARE(combo("edit_turno")->currentText(), QStringLiteral("Vespertino"));
    QCOMPARE(combo("edit_estatus")->currentText(), QStringLiteral("Inscrito"));
    // The name is cut to 20 characters before the dots: "Guadalupe Ortiz Mart" is 9 + 1 + 5 + 1 +
    // 4.
    QCOMPARE(label("edit_status")->text(), QStringLiteral("Editando ID: 1 - Guadalupe Ortiz Mart..."));
    QCOMPARE(status_kind("edit_status"), QStringLiteral("info"));

    line("edit_nombre_completo")->setText(QStringLiteral("Cambio sin guardar"));
    QTest::mouseClick(button("back_button"), Qt::LeftButton);
    QCOMPARE(current_form()->objectName(), QStringLiteral("register_form"));
    // Going back also ends the selection, so the action buttons no longer have a student to work
    // on.
    QVERIFY(!frame_->selected_student_id());
    double_click_row(0);
    // Opening the same row again must load the record, not the text left in the field by the
    // abandoned edit.
    QCOMPARE(line("edit_nombre_completo")->text(), QStringLiteral("Guadalupe Ortiz Martínez Álvarez"));

    // Typing a broken CURP in the edit form warns in its own words.
    type_text(line("edit_curp"), QStringLiteral("Z"));
    QCOMPARE(label("edit_status")->text(), QStringLiteral("Advertencia de CURP: CURP excede los 18 caracteres."));
  }

  // Saving leaves the edit form open on the same student, so the four saves follow each other
  // without selecting the row again. Only the first one may reach the store.
  void save_edit_outcomes() {
    seed("GOMA100315HDFRRN09", "Guadalupe", "2B", "Vespertino", "Inscrito");
    seed("PEMJ120704MDFRRN05", "Otra", "1A", "Matutino", "Inscrito");
    open();
    double_click_row(0);
    line("edit_nombre_completo")->setText(QStringLiteral("Guadalupe Ortiz"));
    choose(combo("edit_grupo"), QStringLiteral("3A"));
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    QCOMPARE(label("edit_status")->text(), QStringLiteral("Cambios guardados para ID 1."));
    QCOMPARE(status_kind("edit_status"), QStringLiteral("success"));
    // The new values appear in the list without any filter being touched, so saving has to load it
    // again.
    QCOMPARE(column(3).first(), QStringLiteral("Guadalupe Ortiz"));
    QCOMPARE(column(4).first(), QStringLiteral("3A"));
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));

    // 17 characters, put in with setText() instead of typed. Saving must check the length itself
    // and not count on the warning shown while typing.
    line("edit_curp")->setText(QStringLiteral("PEMJ120704MDFRRN0"));
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    QCOMPARE(label("edit_status")->text(),
             QStringLiteral("Error de Validación: La CURP debe tener exactamente 18 caracteres."));
    QCOMPARE(status_kind("edit_status"), QStringLiteral("error"));
    line("edit_curp")->setText(QStringLiteral("pemj120704mdfrrn05"));
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    // The other student's CURP was entered in lower case, so it has to be put in capitals before
    // it is compared. The first save kept the student's own CURP and was accepted: a record does
    // not clash with itself.
    QCOMPARE(label("edit_status")->text(), QStringLiteral("Error: La CURP PEMJ120704MDFRRN05 ya está "
                                                          "registrada en otro estudiante."));
    line("edit_nombre_completo")->clear();
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    // The CURP in the field still belongs to the other student, but the check for empty fields
    // comes first and decides the message.
    QCOMPARE(label("edit_status")->text(), QStringLiteral("Error: Todos los campos editables son obligatorios."));
    QCOMPARE(store_->scalar_text("SELECT curp FROM Estudiantes WHERE id_estudiante = 1"),
             std::string("GOMA100315HDFRRN09"));
  }

  void after_the_closing_date_the_rule_refuses() {
    // The closing date is one day before the fixed today, the smallest step that makes the rule
    // apply.
    store_->exec("UPDATE Parametros SET valor = '2026-12-14' WHERE nombre = 'FECHA_CIERRE_MOVIMIENTOS'");
    seed("GOMA100315HDFRRN09", "Guadalupe", "2B", "Vespertino", "Inscrito");
    seed("PEMJ120704MDFRRN05", "Pre", "1A", "Matutino", "Preinscrito");
    open();
    double_click_row(0);
    line("edit_nombre_completo")->setText(QStringLiteral("Nombre corregido"));
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    // Only the name was changed, yet the save is refused: the rule looks at the student's status,
    // Inscrito, not at which field differs. It is shown as a warning, while invalid input is shown
    // as an error.
    QCOMPARE(
        label("edit_status")->text(),
        QStringLiteral("Advertencia: Altas/Inscripciones (no de Preinscrito) no permitidas después del 2026-12-14."));
    QCOMPARE(status_kind("edit_status"), QStringLiteral("warning"));
    QCOMPARE(store_->scalar_text("SELECT nombre_completo FROM Estudiantes WHERE id_estudiante = 1"),
             std::string("Guadalupe"));

    shell_->fake_dialogs.next_answer = true;  // the drop is confirmed; the rule still refuses it
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);
    QCOMPARE(label("edit_status")->text(),
             QStringLiteral("Advertencia: Bajas después del 2026-12-14 requieren autorización especial."));
    // A refused drop stays on the edit form, because the message was written there and would be
    // out of sight on the other page.
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));
    QCOMPARE(store_->scalar_text("SELECT estatus FROM Estudiantes WHERE id_estudiante = 1"), std::string("Inscrito"));

    // Enrolling a pre-registered student is still allowed, and ends the edit.
    double_click_row(1);
    QTest::mouseClick(button("enroll_button"), Qt::LeftButton);
    QCOMPARE(current_form()->objectName(), QStringLiteral("register_form"));
    QVERIFY(!frame_->selected_student_id());
    // The second student goes from Preinscrito to Inscrito on the same day on which the first
    // could not even be saved. Pre-registered students are the exception that the warning above
    // mentions.
    QCOMPARE(column(6), (QStringList{"Inscrito", "Inscrito"}));
  }

  void status_buttons_before_the_closing_date() {
    // The closing date equals today: the rule starts the day after it, so movements on the day
    // itself must pass.
    store_->exec("UPDATE Parametros SET valor = '2026-12-15' WHERE nombre = 'FECHA_CIERRE_MOVIMIENTOS'");
    seed("GOMA100315HDFRRN09", "Guadalupe", "2B", "Vespertino", "Inscrito");
    open();
    // Nothing selected: the message goes where the user can read it.
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);
    // Without a selection the registration form is the page on screen, so the message has to go to
    // its line; the one in the edit form would not be seen.
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Error: Selecciona un estudiante para cambiar el estatus."));
    QTest::mouseClick(button("modify_button"), Qt::LeftButton);
    QCOMPARE(label("reg_status")->text(),
             QStringLiteral("Error: Selecciona un estudiante de la lista (doble clic) primero."));

    double_click_row(0);
    line("edit_nombre_completo")->setText(QStringLiteral("Sin guardar"));
    // Asked first, naming the student; "No" changes nothing.
    shell_->fake_dialogs.next_answer = false;
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);
    // The fake shell records each dialog as kind, title and text joined with bars. The question
    // names Guadalupe as on record, not the unsaved "Sin guardar" in the field.
    QCOMPARE(shell_->fake_dialogs.shown.last(),
             QStringLiteral("question|Dar de Baja|¿Dar de baja a Guadalupe (ID 1)?"));
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));
    QCOMPARE(store_->scalar_text("SELECT estatus FROM Estudiantes WHERE id_estudiante = 1"), std::string("Inscrito"));
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);  // on the closing date itself: allowed
    QCOMPARE(current_form()->objectName(), QStringLiteral("register_form"));
    // The edit form is hidden now, and its line is emptied so that no old message waits there for
    // the next student.
    QVERIFY(label("edit_status")->text().isEmpty());
    // The line on screen says it was done.
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Guadalupe (ID 1) quedó con estatus Baja."));
    QCOMPARE(status_kind("reg_status"), QStringLiteral("success"));
    QCOMPARE(column(6), QStringList{QStringLiteral("Baja")});
    // The drop must not save the rest of the form: the name typed before it was never confirmed
    // with the save button.
    QCOMPARE(column(3), QStringList{QStringLiteral("Guadalupe")});  // only the status changed
  }

  // The highlight is a background colour that the model gives for the row, apart from the view's
  // own selection. A row without one gives an invalid colour, which is not equal to kNavActive.
  bool highlighted(int row) {
    return table()->records()->index(row, 0).data(Qt::BackgroundRole).value<QColor>() == theme::kNavActive;
  }

  // The highlighted row, the edit form and every action name the same
  // student: the one double-clicked, never one merely clicked.
  void the_highlighted_row_is_the_selected_student() {
    store_->exec("UPDATE Parametros SET valor = '2026-12-31' WHERE nombre = 'FECHA_CIERRE_MOVIMIENTOS'");
    seed("GOMA100315HDFRRN09", "Alicia Gómez", "2B", "Vespertino", "Inscrito");
    seed("PEMJ120704MDFRRN05", "Beto Pérez", "1A", "Matutino", "Inscrito");
    seed("LOPD110101HDFRRN01", "Diana López", "1A", "Matutino", "Inscrito");
    open();
    QCOMPARE(label("selected_label")->text(),
             QStringLiteral("Ningún estudiante seleccionado (doble clic en la lista)."));
    QVERIFY(!highlighted(0) && !highlighted(1) && !highlighted(2));

    double_click_row(0);
    QVERIFY(highlighted(0));
    const QRect d = table()->visualRect(table()->records()->index(2, 3));
    // A single click on another row while the first is being edited. If it changed the selection,
    // the drop button further down would act on the wrong student.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, d.center());
    QCOMPARE(table()->currentIndex().row(), 2);  // the focus moved ...
    QVERIFY(highlighted(0) && !highlighted(2));  // ... the selection did not
    // The view marks no selected rows of its own, so the coloured row cannot be mistaken for a
    // second one.
    QVERIFY(table()->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(line("edit_nombre_completo")->text(), QStringLiteral("Alicia Gómez"));
    QCOMPARE(label("selected_label")->text(), QStringLiteral("Estudiante seleccionado: Alicia Gómez (ID 1)"));
    // The highlight survives a refresh of the list.
    choose(combo("filter_turno"), QStringLiteral("TODOS"));
    QVERIFY(highlighted(0));

    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);
    QCOMPARE(shell_->fake_dialogs.shown.last(),
             QStringLiteral("question|Dar de Baja|¿Dar de baja a Alicia Gómez (ID 1)?"));
    QCOMPARE(store_->scalar_text("SELECT estatus FROM Estudiantes WHERE id_estudiante = 1"), std::string("Baja"));
    // Student 3 is the one in the row last clicked. The drop must have followed the selection,
    // student 1, and not the row with the focus.
    QCOMPARE(store_->scalar_text("SELECT estatus FROM Estudiantes WHERE id_estudiante = 3"), std::string("Inscrito"));
    // Done with her: nothing is selected and nothing highlighted.
    QVERIFY(!highlighted(0) && !highlighted(2));

    // Enter on the row with the focus selects it, as a double click does.
    table()->setFocus();
    // Moves only the focus to the row; nothing is selected until Enter is pressed. The dropped
    // student is still listed, so row 2 is still Diana, ID 3.
    table()->setCurrentIndex(table()->records()->index(2, 0));
    QTest::keyClick(table(), Qt::Key_Return);
    QCOMPARE(*frame_->selected_student_id(), 3);
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));
    QVERIFY(highlighted(2));
    QCOMPARE(label("selected_label")->text(), QStringLiteral("Estudiante seleccionado: Diana López (ID 3)"));

    QTest::mouseClick(button("back_button"), Qt::LeftButton);
    for (int row = 0; row < 3; ++row) QVERIFY(!highlighted(row));
    QCOMPARE(label("selected_label")->text(),
             QStringLiteral("Ningún estudiante seleccionado (doble clic en la lista)."));
  }

  // The line on screen always speaks of the last action.
  void status_lines_never_go_stale() {
    store_->exec("UPDATE Parametros SET valor = '2026-12-31' WHERE nombre = 'FECHA_CIERRE_MOVIMIENTOS'");
    seed("GOMA100315HDFRRN09", "Alicia", "2B", "Vespertino", "Inscrito");
    open();
    QTest::mouseClick(button("drop_button"), Qt::LeftButton);
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Error: Selecciona un estudiante para cambiar el estatus."));
    double_click_row(0);
    // Opening a student clears the line of the form being left, so the error does not show up
    // again when the user comes back.
    QVERIFY(label("reg_status")->text().isEmpty());
    QTest::mouseClick(button("enroll_button"), Qt::LeftButton);  // succeeds, back to registration
    QCOMPARE(current_form()->objectName(), QStringLiteral("register_form"));
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Alicia (ID 1) quedó con estatus Inscrito."));
    QVERIFY(label("edit_status")->text().isEmpty());

    type_text(line("reg_curp"), QStringLiteral("PEMJ120704MDFRRN05"));
    type_text(line("reg_nombre_completo"), QStringLiteral("Beto"));
    QTest::mouseClick(button("register_button"), Qt::LeftButton);
    // The typing put CURP warnings on this same line before, so the success message has to replace
    // them.
    QVERIFY(label("reg_status")->text().startsWith(QStringLiteral("¡Registro exitoso!")));
    // Any later action replaces it: a filter, a search, an action without selection.
    const QList<std::function<void()>> actions = {
        [&] { choose(combo("filter_turno"), QStringLiteral("Matutino")); },
        [&] { type_text(line("search_box"), QStringLiteral("b")); },
        [&] { QTest::mouseClick(button("modify_button"), Qt::LeftButton); },
    };
    // The green line is written afresh before each action, so each one has to remove it by itself
    // and cannot profit from the one before.
    for (const auto& action : actions) {
      set_status(label("reg_status"), QStringLiteral("¡Registro exitoso! ID: 2 | Estatus: Inscrito"),
                 StatusKind::Success);
      action();
      QVERIFY(!label("reg_status")->text().startsWith(QStringLiteral("¡Registro exitoso!")));
    }
    // The last action in the list was the modify button, so its message is the one that must
    // remain.
    QCOMPARE(label("reg_status")->text(),
             QStringLiteral("Error: Selecciona un estudiante de la lista (doble clic) primero."));
    // Edit messages go too: a new selection speaks only of itself.
    double_click_row(0);
    // Only the Matutino filter's row is listed, the student just registered. The result of this
    // save is put on the edit line so that selecting the row again has something to replace.
    QTest::mouseClick(button("save_button"), Qt::LeftButton);
    double_click_row(0);
    QVERIFY(label("edit_status")->text().startsWith(QStringLiteral("Editando ID:")));
  }

  // The two students to be found are seeded last, as IDs 34 and 35, beyond the 30 rows shown. The
  // search can find them only by asking the store, not by going through the rows on screen.
  void search_by_name_or_curp_with_the_filters() {
    for (int i = 0; i < 33; ++i) {
      const std::string curp = "AAAA" + std::to_string(100000 + i) + "HDFRRN0";
      seed(curp.c_str(), ("Alumno " + std::to_string(i)).c_str(), "1B", "Matutino", "Inscrito");
    }
    seed("NUNM100101MDFRRN01", "MARÍA NÚÑEZ ÁLVAREZ", "2A", "Matutino", "Inscrito");
    seed("NUNJ100101HDFRRN02", "José Núñez", "2A", "Vespertino", "Inscrito");
    open();
    QCOMPARE(line("search_box")->placeholderText(), QStringLiteral("Buscar por nombre o CURP"));
    QCOMPARE(table()->records()->rowCount(), 30);
    QVERIFY(label("count_label")->isVisible());
    // 33 plus 2 students make 35 in all. The label has to give the full number, or the user would
    // take the 30 rows for the whole list.
    QCOMPARE(label("count_label")->text(), QStringLiteral("Mostrando 30 de 35; use los filtros o la búsqueda"));

    struct Caso {
      QString busqueda, turno;
      QStringList nombres;
    };
    // "alvarez" and "nunez" must match names with capitals, accents and ñ; "nunj10" matches only
    // the start of a CURP. The third case adds the shift, which leaves one of the two that "nunez"
    // finds.
    const QList<Caso> casos = {
        {"alvarez", "TODOS", {"MARÍA NÚÑEZ ÁLVAREZ"}},
        {"nunez", "TODOS", {"MARÍA NÚÑEZ ÁLVAREZ", "José Núñez"}},
        {"nunez", "Vespertino", {"José Núñez"}},
        {"nunj10", "TODOS", {"José Núñez"}},
        {"nadie", "TODOS", {}},
    };
    for (const Caso& caso : casos) {
      choose(combo("filter_turno"), caso.turno);
      line("search_box")->clear();
      type_text(line("search_box"), caso.busqueda);
      // Enter lists at once, so the test need not wait for the pause that follows the typing.
      QTest::keyClick(line("search_box"), Qt::Key_Return);
      QCOMPARE(column(3), caso.nombres);
      // When all the matches fit in the list there is nothing left out to tell of, and the label
      // is hidden.
      QVERIFY(!label("count_label")->isVisible());
    }
    // The last case, "nadie", finds nobody and leaves the list empty, which is what this check
    // relies on.
    QVERIFY(table()->empty_label()->isVisible());
    line("search_box")->clear();
    choose(combo("filter_turno"), QStringLiteral("TODOS"));
    QCOMPARE(table()->records()->rowCount(), 30);
  }

  void keyboard_and_screen_reader_in_the_registration_form() {
    open();
    frame_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
    // Each field is announced by its label's name, and the label leads to it.
    const QList<QPair<QString, const char*>> fields = {{"CURP:", "reg_curp"},
                                                       {"Nombre Completo:", "reg_nombre_completo"},
                                                       {"Fecha Nacimiento:", "reg_fecha_nacimiento"},
                                                       {"Grado/Grupo:", "reg_grupo"}};
    for (const auto& [text, name] : fields) {
      QLabel* caption = nullptr;
      for (auto* l : find<QWidget>("register_form")->findChildren<QLabel*>()) {
        // A label's text carries an & before its shortcut letter, so it is taken out before
        // comparing.
        if (QString(l->text()).remove(QLatin1Char('&')) == text) caption = l;
      }
      QVERIFY2(caption, qPrintable(text));
      // The buddy is the field that receives the focus when the label's Alt letter is pressed;
      // without it the shortcuts tested below would lead nowhere.
      QCOMPARE(caption->buddy(), find<QWidget>(name));
      // chopped(1) takes off the colon: "CURP:" on the label is announced as "CURP".
      QCOMPARE(find<QWidget>(name)->accessibleName(), text.chopped(1));
    }
    QCOMPARE(table()->accessibleName(), QStringLiteral("Listado de matrícula"));
    // The labels' letters lead to their fields.
    QTest::keyClick(frame_.get(), Qt::Key_N, Qt::AltModifier);
    QVERIFY(line("reg_nombre_completo")->hasFocus());
    QTest::keyClick(frame_.get(), Qt::Key_C, Qt::AltModifier);
    QVERIFY(line("reg_curp")->hasFocus());

    // A name of blanks is no name; a very long one stops at 120 characters.
    line("reg_curp")->setFocus();
    type_text(line("reg_curp"), QStringLiteral("PEMJ120704MDFRRN05"));
    type_text(line("reg_nombre_completo"), QStringLiteral("   "));
    QTest::keyClick(line("reg_nombre_completo"), Qt::Key_Return);
    // Three blanks pass a plain test for an empty field, so the name has to be trimmed before it
    // is checked. Enter in the name field takes the same path as the register button.
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Error: Rellena CURP, Nombre, Grupo y Turno."));
    line("reg_nombre_completo")->clear();
    type_text(line("reg_nombre_completo"), QString(130, QLatin1Char('a')));
    // 130 letters are typed and the last 10 are refused by the field itself, before anything is
    // sent.
    QCOMPARE(line("reg_nombre_completo")->text().size(), 120);
    // Enter registers, and the cursor waits in the CURP field for the next student.
    line("reg_nombre_completo")->setText(QStringLiteral("Beto Pérez"));
    QTest::keyClick(line("reg_nombre_completo"), Qt::Key_Return);
    QCOMPARE(label("reg_status")->text(), QStringLiteral("¡Registro exitoso! ID: 1 | Estatus: Preinscrito"));
    QVERIFY(line("reg_curp")->hasFocus());
  }

  // At the default window size the CURP, group and status are whole, the
  // name keeps room for a usual full name, and every action text is whole.
  void the_table_and_actions_read_whole_at_the_default_size() {
    seed("GOMA100315HDFRRN09", "Guadalupe Ortiz Martínez Álvarez", "2B", "Vespertino", "Preinscrito");
    store_->exec("UPDATE Estudiantes SET folio = 'MWXY8Q2Z7K'");  // a folio's real length
    open();
    // Replaces the size set in open(): 930 by 690 is what remains for this screen when the side
    // bar takes 170 and another 10 go in height.
    frame_->resize(1100 - 170, 700 - 10);  // the content area beside the side bar
    // The new size reaches the layout through events, so they are processed before any width is
    // measured.
    QApplication::processEvents();
    QFont bold = table()->horizontalHeader()->font();
    // The captions are measured in bold, which is wider than the plain font; measuring in plain
    // could pass a caption that is cut on screen.
    bold.setBold(true);
    // CURP, group and status. Inside this loop column is the number of the column and hides the
    // helper of the same name.
    for (int column : {2, 4, 6}) {
      const QString text = table()->records()->index(0, column).data().toString();
      const QString header = table()->records()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
      QVERIFY2(table()->columnWidth(column) > table()->fontMetrics().horizontalAdvance(text), qPrintable(text));
      QVERIFY2(table()->columnWidth(column) > QFontMetrics(bold).horizontalAdvance(header), qPrintable(header));
      // Being wide enough is not all: the column must also end within the viewport, or it could be
      // read only by scrolling sideways.
      QVERIFY2(table()->visualRect(table()->records()->index(0, column)).right() <= table()->viewport()->width(),
               qPrintable(QStringLiteral("%1 > %2")
                              .arg(table()->visualRect(table()->records()->index(0, column)).right())
                              .arg(table()->viewport()->width())));
    }
    // The name column has a minimum of 170 pixels and no check of its text, so a long name may
    // still be cut.
    QVERIFY(table()->columnWidth(3) >= 170);
    for (const char* name : {"modify_button", "drop_button", "enroll_button", "report_card_button"}) {
      QPushButton* b = button(name);
      // The 8 pixels leave room for the button's edges around its text. The next check sees that
      // the button does not run past the right side of its parent.
      QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 8, name);
      QVERIFY2(b->isVisible() && b->geometry().right() <= b->parentWidget()->width(), name);
    }
  }

  // The list follows the search box after a pause in the typing, or at once
  // on Enter: the keys never wait for the store.
  void search_waits_for_a_pause_in_the_typing() {
    seed("NUNM100101MDFRRN01", "MARÍA NÚÑEZ ÁLVAREZ", "2A", "Matutino", "Inscrito");
    seed("NUNJ100101HDFRRN02", "José Núñez", "2A", "Vespertino", "Inscrito");
    seed("GOMA100315HDFRRN09", "Beto Gómez", "1B", "Matutino", "Inscrito");
    open();
    auto* pause = find<QTimer>("search_timer");
    // Single shot, so a pause leads to one search and the timer does not go on asking the store.
    QVERIFY(pause->isSingleShot());
    const QStringList everyone = {"MARÍA NÚÑEZ ÁLVAREZ", "José Núñez", "Beto Gómez"};
    QCOMPARE(column(3), everyone);

    type_text(line("search_box"), QStringLiteral("nun"));
    QVERIFY(pause->isActive());
    QCOMPARE(column(3), everyone);                         // nothing asked while the keys come
    // Sends the timer's signal directly, so the test neither waits for the real interval nor
    // depends on its length.
    QVERIFY(QMetaObject::invokeMethod(pause, "timeout"));  // the pause
    QCOMPARE(column(3), (QStringList{"MARÍA NÚÑEZ ÁLVAREZ", "José Núñez"}));
    // A signal sent by hand does not stop a QTimer, so the screen itself must have stopped it when
    // it listed.
    QVERIFY(!pause->isActive());

    type_text(line("search_box"), QStringLiteral("j"));
    QVERIFY(pause->isActive());
    QTest::keyClick(line("search_box"), Qt::Key_Return);
    // The box now holds "nunj". Both names contain "nun", but only José's CURP starts with NUNJ,
    // so he alone remains.
    QCOMPARE(column(3), QStringList{"José Núñez"});
    QVERIFY(!pause->isActive());

    // A filter chosen while a search waits lists by both at once, and
    // nothing is left to come later.
    QTest::keyClick(line("search_box"), Qt::Key_Backspace);
    QVERIFY(pause->isActive());
    choose(combo("filter_turno"), QStringLiteral("Matutino"));
    // Backspace left "nun", which matches María and José; the Matutino filter then takes out José.
    // Both conditions applied at once, without the pause.
    QCOMPARE(column(3), QStringList{"MARÍA NÚÑEZ ÁLVAREZ"});
    QVERIFY(!pause->isActive());

    // The box's clear button is typing too.
    auto* clear = line("search_box")->findChild<QToolButton*>();
    QVERIFY(clear);
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(line("search_box")->text().isEmpty());
    QVERIFY(pause->isActive());
    QVERIFY(QMetaObject::invokeMethod(pause, "timeout"));
    // The box is empty but the shift filter still stands, so José, of the afternoon shift, is
    // missing.
    QCOMPARE(column(3), (QStringList{"MARÍA NÚÑEZ ÁLVAREZ", "Beto Gómez"}));
  }

  // Enter registers from any field of the form, and the green line stays:
  // neither the key's release nor a later key in the emptied CURP field
  // takes its place.
  void enter_registers_from_any_field_and_the_success_line_stays() {
    open();
    activate();
    // A label that is never shown: set_status() gives it the success style, and the screen's own
    // line is compared with it below. The test thus needs no copy of the colours.
    QLabel green;
    set_status(&green, QStringLiteral("x"), StatusKind::Success);
    // Each pair is the field that holds the focus when Enter is pressed and the CURP to register.
    // The CURPs differ because a repeated one would be refused.
    const QList<QPair<const char*, QString>> cases = {
        {"reg_nombre_completo", "PEMJ120704MDFRRN05"},
        {"reg_turno", "GOMA100315HDFRRN09"},
        {"reg_grupo", "LOPD110101HDFRRN01"},
        {"reg_curp", "NUNM100101MDFRRN01"},
    };
    int id = 0;
    for (const auto& [field, curp] : cases) {
      line("reg_curp")->setFocus();
      press_keys(frame_.get(), curp);
      line("reg_nombre_completo")->setFocus();
      type_text(line("reg_nombre_completo"), QStringLiteral("Ana Pérez"));
      find<QWidget>(field)->setFocus();
      press_key(frame_.get(), Qt::Key_Return);
      ++id;
      // One student is registered per round in a fresh store, so the IDs run from 1 to 4 with the
      // counter.
      QCOMPARE(label("reg_status")->text(), QStringLiteral("¡Registro exitoso! ID: %1 | Estatus: Preinscrito").arg(id));
      QCOMPARE(status_kind("reg_status"), QStringLiteral("success"));
      QCOMPARE(label("reg_status")->styleSheet(), green.styleSheet());
      QVERIFY(line("reg_curp")->hasFocus());
      QVERIFY(line("reg_curp")->text().isEmpty());
      // None of these keys puts text in the empty CURP field. If the check ran on the key and not
      // on a change of the text, it would replace the success message with something else.
      for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Left, Qt::Key_Backspace, Qt::Key_Delete}) {
        press_key(frame_.get(), key);
        QCOMPARE(status_kind("reg_status"), QStringLiteral("success"));
      }
    }
    // Four rounds, four rows: no press of Enter registered a student twice, not even with the
    // focus in a list.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 4);
    // The next student's CURP is checked again as it is typed.
    press_keys(frame_.get(), QStringLiteral("PEMJ"));
    QCOMPARE(label("reg_status")->text(), QStringLiteral("Advertencia: CURP incompleta (debe tener 18 caracteres)."));
  }

  // Tab and Shift+Tab go through the fields one can type in; the ones the
  // CURP fills and the ID are never in the way.
  void tab_skips_the_read_only_fields() {
    seed("GOMA100315HDFRRN09", "Guadalupe", "2B", "Vespertino", "Inscrito");
    open();
    activate();
    // After the name, the focus goes straight to the group: birth date, sex and age are passed
    // over, though they are fields of the same form.
    QCOMPARE(tab_from(line("reg_curp"), 6), (QStringList{"reg_curp", "reg_nombre_completo", "reg_grupo", "reg_turno",
                                                         "register_button", "import_button", "template_button"}));
    QCOMPARE(tab_from(combo("reg_grupo"), 2, true), (QStringList{"reg_grupo", "reg_nombre_completo", "reg_curp"}));

    double_click_row(0);
    QCOMPARE(current_form()->objectName(), QStringLiteral("edit_form"));
    // The same holds in the edit form, where 8 presses lead from the CURP through the editable
    // fields to its buttons.
    QCOMPARE(tab_from(line("edit_curp"), 8),
             (QStringList{"edit_curp", "edit_nombre_completo", "edit_grupo", "edit_turno", "edit_estatus",
                          "photo_button", "credential_button", "save_button", "back_button"}));
    QCOMPARE(tab_from(combo("edit_grupo"), 2, true), (QStringList{"edit_grupo", "edit_nombre_completo", "edit_curp"}));
    // Whatever comes before the CURP, it is not the ID.
    QVERIFY(!tab_from(line("edit_curp"), 1, true).contains(QStringLiteral("edit_id_estudiante")));
    // Uses the focus where the Shift+Tab just above left it. The cast gives null when that is not
    // a line edit, which is fine too; a line edit must be one that can be written in.
    auto* before = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(!before || !before->isReadOnly());
    // Still there to be read, copied and reached by a click.
    for (const char* name : {"edit_id_estudiante", "edit_fecha_nacimiento", "edit_sexo", "edit_edad"}) {
      // The focus policy must keep its click part. Taking the focus away altogether would also
      // pass the Tab checks, but the user could no longer select the ID to copy it.
      QVERIFY2(line(name)->isReadOnly() && (line(name)->focusPolicy() & Qt::ClickFocus), name);
    }
  }
};

QTEST_MAIN(ControlEscolarFrameTest)
#include "control_escolar_frame_test.moc"
