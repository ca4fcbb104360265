// The new school cycle as the office drives it: the configuration screen's
// action with its dialog (proposal, preview, repeaters, refusals, a backup
// that fails), then the student screen's cycle filter and a past year's
// report card.
#include "modules/control_escolar.h"
#include "modules/reportes.h"
#include "screens/config_frame.h"
#include "screens/control_escolar_frame.h"
#include "screens/record_table.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

using namespace tivoran;
using testing::FakeShell;
using testing::find;
using testing::kind;
using testing::TestStore;
namespace fs = std::filesystem;

namespace {

// The preview table, one line per row: "promoted egress repeat pre stay".
QStringList preview(QDialog& dialog) {
  // The lines are first, second and third grade, then the totals. Each cell must have an item,
  // because the pointer from item() is used directly.
  auto* table = find<QTableWidget>(&dialog, QStringLiteral("new_cycle_preview"));
  QStringList rows;
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
    rows << cells.join(QLatin1Char(' '));
  }
  return rows;
}

// Ticks the first student whose line contains the given text. "Alumno 1" would also match "Alumno
// 10", which cannot happen while the tests keep to ids of one digit.
void check_repeater(QDialog& dialog, const QString& name_part) {
  auto* list = find<QListWidget>(&dialog, QStringLiteral("repeaters_list"));
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text().contains(name_part)) {
      // Ticking changes the counts in the dialog at once, so preview() called right after this
      // already shows the student as repeating.
      list->item(i)->setCheckState(Qt::Checked);
      return;
    }
  }
  // Ends the whole test program: a missing student means the fixture is wrong, and going on would
  // only give confusing results.
  qFatal("no repeater %s", qPrintable(name_part));
}

// Binary mode keeps line endings from being translated, since the result is compared byte by byte.
// A file that cannot be opened gives an empty string, so callers check first that it exists.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Each test starts from the same six students in cycle 2026-2027. Clicking a button runs the whole
// action, dialog included, before the click returns, so the fake's answers must be set beforehand
// and the results can be read immediately afterwards.
class CambioCicloFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  // Report cards are looked for under the relative path assets/reports, so the working directory
  // is the store's own folder during a test.
  std::unique_ptr<testing::WorkingDirectory> cwd_;
  // Holds the scripted dialogs: on_dialog plays the office worker, next_answer replies to a
  // question and next_choice picks from a list.
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Reportes> reportes_;

  // The refresh reads the parameters, so what init stored, such as the closing date, is already in
  // the form.
  std::unique_ptr<ConfigFrame> config() {
    auto frame = std::make_unique<ConfigFrame>(nullptr, *shell_, *registro_);
    frame->resize(1100, 700);
    frame->show();
    frame->refresh();
    return frame;
  }

  // Name, CURP and folio are derived from the id, so a test can look for "Alumno 2" or for the
  // card of CURP1XXXXXXXXXXXX. The direct INSERT skips the module's checks, which lets one test
  // store a group such as "1 a", and it writes no log entry.
  void seed(int id, const std::string& grupo, const std::string& estatus) {
    const std::string n = std::to_string(id);
    store_->exec(
        "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
        "cct, estatus, ciclo_escolar, ruta_foto_qr) VALUES (" +
        n + ", 'FOLIO0000" + n + "', 'CURP" + n + "XXXXXXXXXXXX', 'Alumno " + n + "', '2012-01-01', '" + grupo +
        "', 'Matutino', '00DES0000Z', '" + estatus + "', '2026-2027', '')");
  }

  // Describes in one string what a refused or failed change must leave alone: students, number of
  // history rows, parameters and log entries. RESPALDO entries are not counted, so a logged backup
  // does not by itself make two dumps differ.
  std::string dump() const {
    return store_->joined("SELECT id_estudiante || grupo || estatus || ciclo_escolar FROM Estudiantes "
                          "ORDER BY id_estudiante") +
           ";" + store_->scalar_text("SELECT COUNT(*) FROM HistorialCiclos") + ";" +
           store_->joined("SELECT nombre || '=' || valor FROM Parametros ORDER BY nombre") + ";" +
           store_->scalar_text("SELECT COUNT(*) FROM LogActividad WHERE accion <> 'RESPALDO'");
  }

  // Answers the dialog: `play` fills it, then Confirm is clicked.
  void answer_dialog(std::function<void(QDialog&)> play) {
    // The handler stays in place after this call returns, so play is copied into it. Whatever play
    // captures by reference must live until the last dialog has closed.
    shell_->fake_dialogs.on_dialog = [play](QDialog& dialog) {
      // show() returns at once, unlike exec(), so the steps below run in order without a nested
      // event loop.
      dialog.show();
      play(dialog);
      QTest::mouseClick(find<QPushButton>(&dialog, QStringLiteral("confirm_new_cycle")), Qt::LeftButton);
      // A refused Confirm leaves the result at its initial Rejected, so the caller gets false
      // although nobody cancelled.
      return dialog.result() == QDialog::Accepted;
    };
  }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    shell_ = std::make_unique<FakeShell>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    reportes_ = std::make_unique<Reportes>(store_->store());
    // The six cover each outcome: 1, 2 and 3 can move up a grade, 4 is in third and leaves, 5 is
    // only preinscribed, and 6 has left and stays in the old year.
    seed(1, "1A", "Inscrito");
    seed(2, "1B", "Inscrito");
    seed(3, "2C", "Inscrito");
    seed(4, "3A", "Inscrito");
    seed(5, "1A", "Preinscrito");
    seed(6, "2A", "Baja");
    // With grades in the cycle, Confirm is enabled from the start. Without them the dialog demands
    // a typed confirmation and answer_dialog's click would do nothing.
    store_->exec("INSERT INTO Calificaciones VALUES (1, 1, 1, 8.0, '2026-2027'), (1, 4, 2, 9.5, '2026-2027')");
    // Gives the dialog a closing date to carry forward: it proposes 2028-03-15, the same day one
    // year later.
    store_->exec(std::string("INSERT INTO Parametros VALUES ('FECHA_CIERRE_MOVIMIENTOS', '2027-03-15')") + testing::kReemplazar);
  }
  // Released in the reverse of the order in init. The working directory lies inside the store's
  // folder, so it is left before the store goes.
  void cleanup() {
    reportes_.reset();
    registro_.reset();
    shell_.reset();
    cwd_.reset();
    store_.reset();
  }

  void the_action_shows_what_will_happen_and_does_it() {
    auto frame = config();
    QStringList shown_preview;
    answer_dialog([&](QDialog& dialog) {
      // A failed QCOMPARE in here returns only from the lambda. The failure is recorded, but
      // Confirm is still clicked and the test goes on.
      QCOMPARE(find<QLineEdit>(&dialog, QStringLiteral("new_cycle"))->text(), QStringLiteral("2027-2028"));
      QCOMPARE(find<QLineEdit>(&dialog, QStringLiteral("new_FECHA_CIERRE_MOVIMIENTOS"))->text(),
               QStringLiteral("2028-03-15"));
      // First grade has students 1 and 2 promoted and 5 preinscribed, giving "2 0 0 1 0". Second
      // has 3 promoted and 6 staying, third has 4 leaving, and the last line adds up the columns.
      QCOMPARE(preview(dialog), (QStringList{"2 0 0 1 0", "1 0 0 0 1", "0 1 0 0 0", "3 1 0 1 1"}));
      check_repeater(dialog, QStringLiteral("Alumno 2"));
      // Copied out because the dialog exists only while the handler runs.
      shown_preview = preview(dialog);
    });
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);

    // Marking a repeater moved one student from promoted to repeating.
    QCOMPARE(shown_preview, (QStringList{"1 0 1 1 0", "1 0 0 0 1", "0 1 0 0 0", "2 1 1 1 1"}));
    auto* status = find<QLabel>(frame.get(), QStringLiteral("config_status"));
    QCOMPARE(kind(status), QStringLiteral("success"));
    QCOMPARE(status->text(),
             QStringLiteral("Ciclo escolar 2027-2028 iniciado exitosamente. Promovidos: 2; egresados: 1; repiten: 1; "
                            "preinscritos trasladados: 1; se quedan en 2026-2027 (Baja o Egresado): 1."));
    // The question repeats the counts after the repeater was ticked, 2 promoted and not 3, so the
    // answer is given on the final numbers.
    QVERIFY(shell_->fake_dialogs.shown.contains(QStringLiteral(
        "question|Iniciar nuevo ciclo escolar|Se iniciará el ciclo escolar 2027-2028: 2 alumnos pasan al "
        "siguiente grado, 1 egresan, 1 repiten y 1 preinscritos pasan al nuevo ciclo. Antes se guardará "
        "un respaldo de seguridad, con el que se puede deshacer el cambio desde la pestaña Respaldo. "
        "¿Continuar?")));
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("config_CICLO_ESCOLAR"))->text(), QStringLiteral("2027-2028"));
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("config_FECHA_CIERRE_MOVIMIENTOS"))->text(),
             QStringLiteral("2028-03-15"));
    // Student 2 repeats and keeps 1B but moves to the new cycle. Student 4 becomes Egresado and,
    // like 6, keeps the old one. Student 5 changes cycle without changing group.
    QCOMPARE(store_->joined("SELECT grupo || estatus || ciclo_escolar FROM Estudiantes ORDER BY id_estudiante"),
             std::string("2AInscrito2027-2028,1BInscrito2027-2028,3CInscrito2027-2028,3AEgresado2026-2027,"
                         "1APreinscrito2027-2028,2ABaja2026-2027"));
    // One promotion leaves one backup in the safety folder.
    QCOMPARE(respaldos_en(carpeta_respaldos_seguridad(store_->db_path())).size(), 1u);
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'CAMBIO_CICLO' AND id_usuario = 1"),
             1);
  }

  // Each row fills the cycle and the closing date. The last column matters because asking for the
  // current cycle is a warning, while the others are errors.
  void bad_requests_keep_the_dialog_open_data() {
    QTest::addColumn<QString>("cycle");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty") << ""
                           << ""
                           << "Error: Escriba el nuevo ciclo escolar (AAAA-AAAA, por ejemplo 2027-2028)."
                           << "error";
    // The shape AAAA-AAAA is right, but 2029 does not follow 2027.
    QTest::newRow("not consecutive")
        << "2027-2029"
        << ""
        << "Error: El ciclo escolar «2027-2029» no es válido: debe tener la forma AAAA-AAAA "
           "con dos años consecutivos (por ejemplo 2027-2028)."
        << "error";
    QTest::newRow("the current one")
        << "2026-2027"
        << ""
        << "Advertencia: «2026-2027» ya es el ciclo escolar actual; no se movió a ningún estudiante."
        << "warning";
    // The cycle is valid here, so the refusal can only come from the date.
    QTest::newRow("bad date") << "2027-2028"
                              << "31/07/2028"
                              << "Error: «Cierre de Altas/Bajas» no es una fecha válida (AAAA-MM-DD)."
                              << "error";
  }
  void bad_requests_keep_the_dialog_open() {
    QFETCH(QString, cycle);
    QFETCH(QString, closing);
    QFETCH(QString, message);
    // This local hides the helper of the same name, which is why the calls below are written
    // ::kind.
    QFETCH(QString, kind);
    auto frame = config();
    const std::string before = dump();
    bool still_open = false;
    answer_dialog([&](QDialog& dialog) {
      find<QLineEdit>(&dialog, QStringLiteral("new_cycle"))->setText(cycle);
      find<QLineEdit>(&dialog, QStringLiteral("new_FECHA_CIERRE_MOVIMIENTOS"))->setText(closing);
    });
    // Wraps the handler just installed. The wrapper runs after Confirm has been clicked but before
    // the dialog is gone, the only moment when its message can be read.
    auto play = shell_->fake_dialogs.on_dialog;
    shell_->fake_dialogs.on_dialog = [&](QDialog& dialog) {
      const bool accepted = play(dialog);
      auto* status = find<QLabel>(&dialog, QStringLiteral("new_cycle_status"));
      // All conditions are gathered in one flag that starts false, so the test also fails if the
      // dialog never opened.
      still_open = !accepted && dialog.isVisible() && status->text() == message && ::kind(status) == kind;
      return accepted;
    };
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QVERIFY(still_open);
    // The handler gave up on the dialog, so the screen behind it reports a warning and not a
    // success.
    QCOMPARE(::kind(find<QLabel>(frame.get(), QStringLiteral("config_status"))), QStringLiteral("warning"));
    QCOMPARE(dump(), before);
    // Requests are checked before the backup is taken, so a refused one leaves no file behind.
    QVERIFY(respaldos_en(carpeta_respaldos(store_->db_path())).empty());
  }

  // "No" at the last question loses nothing typed: the dialog opens again
  // with the same cycle, dates and repeaters.
  void answering_no_keeps_the_repeaters_ticked() {
    auto frame = config();
    answer_dialog([&](QDialog& dialog) {
      // Different from the proposed 2028-03-15, so the second dialog can show whether it kept the
      // typed date or proposed its own again.
      find<QLineEdit>(&dialog, QStringLiteral("new_FECHA_CIERRE_MOVIMIENTOS"))->setText(QStringLiteral("2028-03-31"));
      check_repeater(dialog, QStringLiteral("Alumno 2"));
      check_repeater(dialog, QStringLiteral("Alumno 4"));
    });
    // Confirm succeeds in the dialog; it is the question after it that gets "No".
    shell_->fake_dialogs.next_answer = false;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2026-2027"));

    QStringList ticked;
    QStringList counts;
    QString closing;
    // The second handler only reads the dialog and returns false, so nothing is confirmed this
    // time.
    shell_->fake_dialogs.on_dialog = [&](QDialog& dialog) {
      auto* list = find<QListWidget>(&dialog, QStringLiteral("repeaters_list"));
      for (int i = 0; i < list->count(); ++i) {
        // The text has parts separated by " · ", and section from index 2 keeps the third part
        // onwards, for example "Alumno 2 (CURP2XXXXXXXXXXXX)".
        if (list->item(i)->checkState() == Qt::Checked)
          ticked << list->item(i)->text().section(QStringLiteral(" · "), 2);
      }
      counts = preview(dialog);
      closing = find<QLineEdit>(&dialog, QStringLiteral("new_FECHA_CIERRE_MOVIMIENTOS"))->text();
      return false;
    };
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QCOMPARE(ticked, (QStringList{"Alumno 2 (CURP2XXXXXXXXXXXX)", "Alumno 4 (CURP4XXXXXXXXXXXX)"}));
    // Student 2 repeats first grade and student 4 repeats third instead of leaving, so the totals
    // are 2 promoted, 0 leaving, 2 repeating, 1 preinscribed and 1 staying.
    QCOMPARE(counts, (QStringList{"1 0 1 1 0", "1 0 0 0 1", "0 0 1 0 0", "2 0 2 1 1"}));
    QCOMPARE(closing, QStringLiteral("2028-03-31"));
  }

  // A cycle without grades (or begun less than 180 days ago) is probably not
  // over: Confirm waits until the new cycle is typed again.
  void a_cycle_without_grades_asks_for_the_new_cycle_to_be_typed() {
    store_->exec("DELETE FROM Calificaciones");
    auto frame = config();
    QString history;
    // Collects four observations in order: Confirm before typing, the dialog's result after a
    // useless click, Confirm after a wrong cycle, and Confirm after the right one. They must read
    // 0, 0, 0, 1.
    QStringList enabled;
    answer_dialog([&](QDialog& dialog) {
      history = find<QLabel>(&dialog, QStringLiteral("cycle_history"))->text();
      auto* confirm = find<QPushButton>(&dialog, QStringLiteral("confirm_new_cycle"));
      auto* typed = find<QLineEdit>(&dialog, QStringLiteral("typed_confirmation"));
      enabled << QString::number(confirm->isEnabled());
      QTest::mouseClick(confirm, Qt::LeftButton);  // does nothing yet
      enabled << QString::number(dialog.result());
      // 2027-2029 shares its beginning with the right cycle, so a partial match is not enough to
      // enable Confirm.
      QTest::keyClicks(typed, QStringLiteral("2027-2029"));
      enabled << QString::number(confirm->isEnabled());
      typed->clear();
      QTest::keyClicks(typed, QStringLiteral("2027-2028"));
      enabled << QString::number(confirm->isEnabled());
    });
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QCOMPARE(history, QStringLiteral("El ciclo 2026-2027 tiene 0 calificaciones capturadas."));
    QCOMPARE(enabled, (QStringList{"0", "0", "0", "1"}));
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2027-2028"));
  }

  void students_with_an_unknown_group_must_be_corrected_first() {
    // Neither the space nor the small letter belongs to a known group, so no next group can be
    // worked out for this student.
    seed(7, "1 a", "Inscrito");
    auto frame = config();
    bool refused = false;
    shell_->fake_dialogs.on_dialog = [&refused](QDialog& dialog) {
      auto* unknown = find<QLabel>(&dialog, QStringLiteral("unknown_groups"));
      // Confirm is blocked, and the label gives id, name and stored group, so the office can find
      // the record to correct.
      refused = !find<QPushButton>(&dialog, QStringLiteral("confirm_new_cycle"))->isEnabled() &&
                unknown->text().contains(QStringLiteral("ID 7 · Alumno 7 · grupo «1 a»"));
      return false;
    };
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QVERIFY(refused);
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2026-2027"));
  }

  // The Respaldo tab offers the backup taken before the promotion as the
  // way back, says what will be lost, keeps the current data first, and
  // is gone once used.
  void the_last_new_cycle_can_be_undone() {
    auto frame = config();
    auto* undo = find<QPushButton>(frame.get(), QStringLiteral("undo_cycle_button"));
    // isHidden asks whether the button itself was hidden. isVisible would also be false merely
    // because its tab is not the one in front.
    QVERIFY(undo->isHidden());  // never promoted
    // Taken before the promotion and compared after the undo, to prove that every student's group,
    // status and cycle came back.
    const std::string students =
        store_->joined("SELECT grupo || estatus || ciclo_escolar FROM Estudiantes ORDER BY id_estudiante");
    // An empty play accepts the dialog's own proposal as it stands.
    answer_dialog([](QDialog&) {});
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2027-2028"));
    QVERIFY(!undo->isHidden());
    // Work done in the new cycle, as the log tells it.
    store_->exec(
        "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'INSCRIPCION', 'Estudiante ID: 9'), "
        "(1, 'EVALUACION_CARGA', 'Carga de 12 calificaciones en Periodo 1, Ciclo 2027-2028'), "
        "(1, 'CONFIGURACION', 'Actualización de parámetros: DIRECTOR_NOMBRE'), (1, 'RESPALDO', 'x.zip')");

    // First "No": the question must be shown in full and the promotion must remain in force.
    shell_->fake_dialogs.next_answer = false;
    QTest::mouseClick(undo, Qt::LeftButton);
    const QString question = shell_->fake_dialogs.shown.last();
    QVERIFY2(
        question.startsWith(QStringLiteral("question|Deshacer el cambio de ciclo|Se deshará el cambio al ciclo escolar "
                                           "2027-2028 del ")),
        qPrintable(question));
    // The 12 comes from the text of the EVALUACION_CARGA entry, which is a single log row. The
    // INSCRIPCION row counts as 1, the CONFIGURACION row as the other change, and the RESPALDO row
    // is not counted as lost work.
    QVERIFY2(
        question.contains(QStringLiteral("(ciclo 2026-2027, 6 estudiantes).\n\nSe perderá lo hecho desde el cambio de "
                                         "ciclo: 1 inscripciones, 12 calificaciones capturadas y 1 otros cambios")),
        qPrintable(question));
    auto* status = find<QLabel>(frame.get(), QStringLiteral("backup_status"));
    QCOMPARE(status->text(), QStringLiteral("No se deshizo el cambio de ciclo; los datos actuales no cambiaron."));
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2027-2028"));

    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(kind(status), QStringLiteral("success"));
    QVERIFY2(status->text().startsWith(
                 QStringLiteral("Se deshizo el cambio al ciclo escolar 2027-2028: los datos son los del ")),
             qPrintable(status->text()));
    QCOMPARE(store_->joined("SELECT grupo || estatus || ciclo_escolar FROM Estudiantes ORDER BY id_estudiante"), students);
    QCOMPARE(store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"),
             std::string("2026-2027"));
    // The history written by the promotion goes as well, because the data is replaced as a whole.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM HistorialCiclos"), 0);
    // The restored data comes from before the undo, so this entry has to be written after the
    // replacement to be found here.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'RESTAURACION'"), 1);
    // The promoted data was kept before it was replaced.
    const auto safety = respaldos_de_seguridad(store_->db_path());
    // One backup from before the promotion and one from before the undo. Comparing their reasons
    // as a set keeps the test independent of the order in which they are listed.
    QCOMPARE(safety.size(), 2u);
    QCOMPARE(std::set<std::string>({safety[0].motivo, safety[1].motivo}),
             std::set<std::string>({kMotivoAntesDeRestaurar, "antes del ciclo 2027-2028"}));
    // Nothing left to undo: the button goes, and the promotion can be run again.
    QVERIFY(undo->isHidden());
  }

  void a_backup_that_fails_changes_nothing_and_says_why() {
    auto frame = config();
    // A plain file now occupies the path of the backup folder, so the folder cannot be created and
    // the backup fails. The temporary stream closes the file at the end of this statement.
    std::ofstream(carpeta_respaldos(store_->db_path())) << "un archivo donde iría la carpeta";
    // Taken after the obstacle is in place, so any later difference comes from the action itself.
    const std::string before = dump();
    answer_dialog([](QDialog&) {});
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    auto* status = find<QLabel>(frame.get(), QStringLiteral("config_status"));
    QCOMPARE(kind(status), QStringLiteral("error"));
    // The beginning and the end are checked separately because the system's own reason for the
    // failure stands between them.
    QVERIFY2(status->text().startsWith(QStringLiteral("Error al guardar el respaldo previo: ")),
             qPrintable(status->text()));
    QVERIFY(
        status->text().endsWith(QStringLiteral("No se inició el nuevo ciclo escolar; no se modificó ningún dato.")));
    // The failure is reported twice, in a dialog and in the status label behind it.
    QVERIFY(shell_->fake_dialogs.shown.last().startsWith(QStringLiteral("error|Iniciar nuevo ciclo escolar|")));
    QCOMPARE(dump(), before);
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("config_CICLO_ESCOLAR"))->text(), QStringLiteral("2026-2027"));
  }

  void the_student_screen_lists_past_cycles_and_prints_their_report_cards() {
    auto students = std::make_unique<ControlEscolarFrame>(nullptr, *shell_, *registro_, *reportes_);
    students->resize(1100, 700);
    students->show();
    students->refresh();
    auto* table = find<RecordTableView>(students.get(), QStringLiteral("student_table"));
    const auto select = [&](std::int64_t id) { students->select_student(id); };

    // This year's card before the promotion.
    select(1);
    QTest::mouseClick(find<QPushButton>(students.get(), QStringLiteral("report_card_button")), Qt::LeftButton);
    const fs::path card = fs::path("assets") / "reports" / "Boleta_CURP1XXXXXXXXXXXX.pdf";
    QVERIFY(fs::exists(card));
    // The bytes are kept in memory for comparison with the card printed for the same year after
    // the promotion.
    const std::string printed_before = read_bytes(card);

    // The cycle changes from a second screen while the student screen stays open with student 1
    // selected, the situation the refresh below has to deal with.
    auto frame = config();
    answer_dialog([](QDialog&) {});
    shell_->fake_dialogs.next_answer = true;
    QTest::mouseClick(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button")), Qt::LeftButton);
    QCOMPARE(kind(find<QLabel>(frame.get(), QStringLiteral("config_status"))), QStringLiteral("success"));

    students->refresh();
    // The edit form opened before the move would write last year's group back.
    QVERIFY(!students->selected_student_id());
    auto* cycles = find<QComboBox>(students.get(), QStringLiteral("filter_ciclo"));
    QCOMPARE(cycles->count(), 2);
    QCOMPARE(cycles->itemText(0), QStringLiteral("2027-2028 (actual)"));
    QCOMPARE(cycles->itemText(1), QStringLiteral("2026-2027"));
    QCOMPARE(table->records()->rowCount(), 4);  // 1, 2, 3 moved up and the preinscribed 5

    cycles->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand.
    emit cycles->activated(1);
    // The past year lists all six students, including the four now in the new cycle.
    QCOMPARE(table->records()->rowCount(), 6);
    // Student 1 is in 2A today, so 1A shows that the list reads the closed year and not the
    // current record.
    QCOMPARE(students->current_student_list().at(0).grupo, std::string("1A"));
    QCOMPARE(students->current_student_list().at(3).estatus, std::string("Egresado"));
    QCOMPARE(students->current_student_list().at(3).grupo, std::string("3A"));

    // A double click shows last year's record, read-only, with where the
    // student is today.
    auto* form_area = find<QStackedWidget>(students.get(), QStringLiteral("form_area"));
    {
      // The first row is student 1, as the selected id below confirms.
      const QRect rect = table->visualRect(table->records()->index(0, 3));
      QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
      QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    QCOMPARE(form_area->currentWidget()->objectName(), QStringLiteral("past_form"));
    QCOMPARE(students->selected_student_id(), std::optional<std::int64_t>(1));
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_title"))->text(),
             QStringLiteral("EXPEDIENTE DEL CICLO 2026-2027"));
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_note"))->text(),
             QStringLiteral("Ciclo pasado: solo lectura."));
    QCOMPARE(find<QLineEdit>(students.get(), QStringLiteral("past_grupo"))->text(), QStringLiteral("1A"));
    QVERIFY(find<QLineEdit>(students.get(), QStringLiteral("past_grupo"))->isReadOnly());
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_now"))->text(),
             QStringLiteral("Hoy está en el ciclo 2027-2028, grupo 2A Matutino, con estatus Inscrito."));
    // Student 1 is already in the current cycle, so there is nothing to re-enrol.
    QVERIFY(!find<QPushButton>(students.get(), QStringLiteral("re_enrol_button"))->isVisible());

    // Its card offers both years, the one on screen first; last year's
    // prints exactly as it did before the promotion.
    shell_->fake_dialogs.next_choice = QStringLiteral("2026-2027");
    QTest::mouseClick(find<QPushButton>(students.get(), QStringLiteral("report_card_button")), Qt::LeftButton);
    QVERIFY(shell_->fake_dialogs.shown.contains(
        QStringLiteral("choose|Boleta de Evaluación|Ciclo escolar de la boleta:|2027-2028;2026-2027|1")));
    // A past year's card has the cycle in its file name, so it does not overwrite the current card
    // of the same student.
    const fs::path past_card = fs::path("assets") / "reports" / "Boleta_CURP1XXXXXXXXXXXX_2026-2027.pdf";
    QVERIFY(fs::exists(past_card));
    // Equal bytes require that nothing in the PDF depends on when it was printed, and that group
    // and grades come from the closed year.
    QVERIFY(read_bytes(past_card) == printed_before);

    // This year has no grades yet: the usual warning.
    shell_->fake_dialogs.next_choice = QStringLiteral("2027-2028");
    QTest::mouseClick(find<QPushButton>(students.get(), QStringLiteral("report_card_button")), Qt::LeftButton);
    QVERIFY(shell_->fake_dialogs.shown.last().startsWith(
        QStringLiteral("warning|Reporte Incompleto|No se encontraron "
                       "datos académicos para este estudiante en el ciclo actual.")));
    // Cancelling the choice writes nothing and says so.
    shell_->fake_dialogs.next_choice = QString();
    // The earlier file is removed first; otherwise its presence would say nothing about whether
    // the cancelled choice wrote one.
    fs::remove(past_card);
    QTest::mouseClick(find<QPushButton>(students.get(), QStringLiteral("report_card_button")), Qt::LeftButton);
    QVERIFY(!fs::exists(past_card));
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_status"))->text(),
             QStringLiteral("No se generó la boleta."));

    // The student who left last year comes back into this one with the same
    // record; "Dar de Alta" would have left the record in the old year.
    select(6);
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_now"))->text(),
             QStringLiteral("Hoy sigue en el ciclo 2026-2027 con estatus Baja."));
    // The ordinary enrolment button is refused for a student of another cycle, and the message
    // names the action to use instead.
    QTest::mouseClick(find<QPushButton>(students.get(), QStringLiteral("enroll_button")), Qt::LeftButton);
    QCOMPARE(
        find<QLabel>(students.get(), QStringLiteral("past_status"))->text(),
        QStringLiteral("Error: Alumno 6 (ID 6) está en el ciclo 2026-2027, no en el actual; use «Reinscribir en el "
                       "ciclo actual»."));
    auto* re_enrol = find<QPushButton>(students.get(), QStringLiteral("re_enrol_button"));
    QVERIFY(re_enrol->isVisible());
    auto* group = find<QComboBox>(students.get(), QStringLiteral("re_enrol_grupo"));
    // The group list starts at the student's old group; choosing 2B shows that the selected group
    // is used and not the old one.
    QCOMPARE(group->currentText(), QStringLiteral("2A"));
    group->setCurrentIndex(group->findText(QStringLiteral("2B")));
    QTest::mouseClick(re_enrol, Qt::LeftButton);
    auto* status = find<QLabel>(students.get(), QStringLiteral("past_status"));
    QCOMPARE(kind(status), QStringLiteral("success"));
    QCOMPARE(status->text(),
             QStringLiteral("Alumno 6 (ID 6) quedó reinscrito en el ciclo 2027-2028, grupo 2B Matutino, "
                            "con estatus Preinscrito."));  // the new year's enrolment has not opened yet
    QCOMPARE(find<QLabel>(students.get(), QStringLiteral("past_now"))->text(),
             QStringLiteral("Hoy está en el ciclo 2027-2028, grupo 2B Matutino, con estatus Preinscrito."));
    // Once the student belongs to the current cycle the offer disappears, so the action cannot be
    // repeated from this form.
    QVERIFY(!re_enrol->isVisible());
    // Last year's list still shows where the student was then.
    QCOMPARE(table->records()->rowCount(), 6);
    // Re-enrolling moved the student to 2B in the new cycle. The state of the old year, 2A with
    // status Baja, must survive in HistorialCiclos, or the past list would lose the student.
    QCOMPARE(
        store_->scalar_text("SELECT grupo || estatus || ciclo_escolar FROM HistorialCiclos WHERE id_estudiante = 6 "
                            "AND ciclo_escolar = '2026-2027'"),
        std::string("2ABaja2026-2027"));
  }
};

QTEST_MAIN(CambioCicloFrameTest)
#include "cambio_ciclo_frame_test.moc"
