// The administrators' two screens driven as an administrator would: the
// school's settings form and the staff accounts list with its form.
#include "core/passwords.h"
#include "modules/control_escolar.h"
#include "modules/usuarios.h"
#include "screens/config_frame.h"
#include "screens/record_table.h"
#include "screens/usuarios_frame.h"
#include "support/console_capture.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/typing.h"
#include "support/widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <memory>

using namespace tivoran;
using testing::ConsoleCapture;
using testing::FakeShell;
using testing::find;
using testing::kind;
using testing::TestStore;
using testing::type_text;
namespace fs = std::filesystem;

namespace {

// Replaces the entry's text through key events, so a read-only field would keep its old text,
// which setText would not show. The explicit Delete matters when the new text is empty: typing
// nothing would leave the selected text in place.
void retype(QLineEdit* entry, const QString& text) {
  entry->selectAll();
  QTest::keyClick(entry, Qt::Key_Delete);
  type_text(entry, text);
}

}  // namespace

// QTest runs each private slot as a test, with init before it and cleanup after it, and does so
// again for each row of a _data slot. Every run therefore gets its own store, shell and modules.
// The frames are locals of the tests and keep references to those objects, so they are gone before
// cleanup resets them.
class AdminScreensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  // The tests read title_updates and fake_dialogs here to see what a screen asked of the shell.
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Usuarios> usuarios_;

  // Builds a parentless frame, so the unique_ptr is its only owner. The refresh loads the form
  // from the store, so rows a test wants to see loaded must be changed before this call.
  std::unique_ptr<ConfigFrame> config() {
    auto frame = std::make_unique<ConfigFrame>(nullptr, *shell_, *registro_);
    frame->resize(900, 600);
    frame->show();
    frame->refresh();
    return frame;
  }
  // Accounts created before this call appear in the list, because the refresh reads it. The frame
  // is sized and shown so that the rows have rectangles which double_click_user can aim at.
  std::unique_ptr<UsuariosFrame> users() {
    auto frame = std::make_unique<UsuariosFrame>(nullptr, *shell_, *usuarios_);
    frame->resize(1000, 600);
    frame->show();
    frame->refresh();
    return frame;
  }
  // The parameter's name doubles as the widget's: "CICLO_ESCOLAR" finds the entry
  // "config_CICLO_ESCOLAR". The same key can then be given to parameter() to compare form and
  // store.
  static QLineEdit* field(QWidget* frame, const char* key) {
    return find<QLineEdit>(frame, QStringLiteral("config_") + QLatin1String(key));
  }
  // Clicks whichever button has the given object name; the editing test also uses it for
  // clear_user_button.
  static void save(QWidget* frame, const char* button) {
    QTest::mouseClick(find<QPushButton>(frame, QLatin1String(button)), Qt::LeftButton);
  }
  // Takes a position in the list, not an account id: row 1 is the account with id 2 in these
  // tests.
  static void double_click_user(QWidget* frame, int row) {
    auto* table = find<RecordTableView>(frame, QStringLiteral("user_table"));
    // Aims at the name column of the row. The rectangle is in viewport coordinates, which is why
    // the mouse events go to the viewport and not to the table itself.
    const QRect rect = table->visualRect(table->records()->index(row, 1));
    // The single click comes first because an item view accepts a double click only on the index
    // it last saw pressed.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  // Reads the table directly, past any form. The inner SELECT gives NULL when the row is missing
  // and COALESCE turns that into '<sin fila>', so a missing parameter is told apart from one
  // stored empty.
  std::string parameter(const char* key) const {
    return store_->scalar_text(std::string("SELECT COALESCE((SELECT valor FROM Parametros WHERE nombre = '") + key +
                               "'), '<sin fila>')");
  }
  // Counts entries of every kind. The tests that expect 0 rely on the fixture leaving the log
  // empty.
  std::int64_t log_count() const { return store_->scalar_int("SELECT COUNT(*) FROM LogActividad"); }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    // The tests compare with the literal 2026-2027, so the cycle is fixed here instead of relying
    // on what a new store holds.
    store_->exec("INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027')" +
                 std::string(tivoran::testing::kReemplazar));
    shell_ = std::make_unique<FakeShell>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    usuarios_ = std::make_unique<Usuarios>(store_->store());
  }
  // The modules were built on store_->store(), so they are released before the store, in the
  // reverse of the order in init.
  void cleanup() {
    usuarios_.reset();
    registro_.reset();
    shell_.reset();
    store_.reset();
  }

  // --- Configuración ---

  void config_form_loads_and_saves_all_eight_values_trimmed() {
    // With the row gone the test covers two things: a missing parameter loads as an empty entry,
    // and the save below has to insert the row and not merely update it.
    store_->exec("DELETE FROM Parametros WHERE nombre = 'DIRECTOR_NOMBRE'");
    auto frame = config();
    auto* tabs = find<QTabWidget>(frame.get(), QStringLiteral("config_tabs"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Datos de la Institución"));
    QCOMPARE(field(frame.get(), "NOMBRE_INSTITUCION")->text(), QStringLiteral("Escuela Secundaria de Ejemplo Tivoran"));
    QCOMPARE(field(frame.get(), "CICLO_ESCOLAR")->text(), QStringLiteral("2026-2027"));
    QVERIFY(field(frame.get(), "DIRECTOR_NOMBRE")->text().isEmpty());  // no row loads empty

    // The apostrophe and the SQL text must reach the table as plain characters. Only the two
    // spaces in front and the one at the end are dropped.
    retype(field(frame.get(), "NOMBRE_INSTITUCION"),
           QStringLiteral("  Secundaria Técnica 12 O'Higgins'; DROP TABLE Parametros;-- "));
    retype(field(frame.get(), "DIRECTOR_NOMBRE"), QStringLiteral("  Profra. Ñeli Ávila  "));
    // A month and day of one digit pass the date check, and the value is not padded: " 2026-8-1 "
    // is stored as "2026-8-1", not as "2026-08-01".
    retype(field(frame.get(), "FECHA_INICIO_INSCRIPCION"), QStringLiteral(" 2026-8-1 "));
    retype(field(frame.get(), "CCT_INSTITUCION"), QStringLiteral("  09DES0001A "));
    save(frame.get(), "save_config_button");

    auto* status = find<QLabel>(frame.get(), QStringLiteral("config_status"));
    QCOMPARE(status->text(), QStringLiteral("Configuración guardada exitosamente."));
    QCOMPARE(kind(status), QStringLiteral("success"));
    // One successful save updates the shell's title once; the refused and failed saves further
    // down leave this counter at 0.
    QCOMPARE(shell_->title_updates, 1);
    QCOMPARE(parameter("NOMBRE_INSTITUCION"),
             std::string("Secundaria Técnica 12 O'Higgins'; DROP TABLE Parametros;--"));
    QCOMPARE(parameter("DIRECTOR_NOMBRE"), std::string("Profra. Ñeli Ávila"));  // created by the save
    QCOMPARE(parameter("FECHA_INICIO_INSCRIPCION"), std::string("2026-8-1"));   // stored as typed
    QCOMPARE(parameter("CCT_INSTITUCION"), std::string("09DES0001A"));
    // The entry names all eight parameters although only four entries were retyped, so the log
    // records what was submitted and not what differed. The leading 1 is the acting user's id.
    QCOMPARE(store_->scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
             std::string("1|CONFIGURACION|Actualización de parámetros: NOMBRE_INSTITUCION, CCT_INSTITUCION, "
                         "DIRECTOR_NOMBRE, CICLO_ESCOLAR, FECHA_INICIO_PREINSCRIPCION, FECHA_FIN_PREINSCRIPCION, "
                         "FECHA_INICIO_INSCRIPCION, FECHA_CIERRE_MOVIMIENTOS"));

    // Every showing reloads: unsaved edits go, the status stays.
    retype(field(frame.get(), "DIRECTOR_NOMBRE"), QStringLiteral("sin guardar"));
    frame->refresh();
    QCOMPARE(field(frame.get(), "DIRECTOR_NOMBRE")->text(), QStringLiteral("Profra. Ñeli Ávila"));
    QCOMPARE(status->text(), QStringLiteral("Configuración guardada exitosamente."));
  }

  // Each row is one run: the entry to spoil, the text put in it and the exact message expected.
  // The message uses the label shown on the form, such as «CCT», and not the parameter's name.
  void config_refuses_what_it_cannot_store_and_keeps_the_form_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // This has the right shape but February has no day 30, so a check of the pattern alone would
    // let it through.
    QTest::newRow("impossible date") << "FECHA_CIERRE_MOVIMIENTOS"
                                     << "2027-02-30"
                                     << "Error: «Cierre de Altas/Bajas» no es una fecha válida (AAAA-MM-DD).";
    // 1 August 2026 is a real day; it is refused for its format alone.
    QTest::newRow("other format") << "FECHA_INICIO_PREINSCRIPCION"
                                  << "01/08/2026"
                                  << "Error: «Inicio Preinscripción» no es una fecha válida (AAAA-MM-DD).";
    QTest::newRow("words") << "FECHA_FIN_PREINSCRIPCION"
                           << "mañana"
                           << "Error: «Fin Preinscripción» no es una fecha válida (AAAA-MM-DD).";
    // Far beyond the limit of 200, and long enough to show whether the entry itself cuts the text
    // before the check sees it.
    QTest::newRow("very long name") << "NOMBRE_INSTITUCION" << QString(10000, QLatin1Char('x'))
                                    << "Error: «Nombre de la Escuela» es demasiado largo (máximo 200 caracteres).";
    // Three spaces count as empty, so the value is judged after trimming, as it would be stored.
    QTest::newRow("no school key") << "CCT_INSTITUCION"
                                   << "   "
                                   << "Error: «CCT» no puede quedar vacío: sin la clave de la escuela no se puede "
                                      "registrar a ningún alumno.";
  }
  void config_refuses_what_it_cannot_store_and_keeps_the_form() {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    auto frame = config();
    // Photographs every parameter as name=value. The ORDER BY makes the two strings comparable,
    // since SQL promises no row order without it.
    const std::string before = store_->joined("SELECT nombre || '=' || valor FROM Parametros ORDER BY nombre", ";");
    // A valid change travels with the invalid one. If values were written one by one before all
    // were checked, this name would reach the table and the comparison with the first photograph
    // would fail.
    retype(field(frame.get(), "DIRECTOR_NOMBRE"), QStringLiteral("Nuevo Director"));
    auto* entry = field(frame.get(), key.toLatin1().constData());
    // setText puts the whole value in at once, which matters for the 10000 characters, and puts it
    // in as given, spaces included.
    entry->setText(typed);
    save(frame.get(), "save_config_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("config_status"));
    QCOMPARE(status->text(), message);
    QCOMPARE(kind(status), QStringLiteral("error"));
    // The entry keeps the text exactly as typed, the three spaces and the 10000 characters
    // included, so the administrator can correct it in place.
    QCOMPARE(entry->text(), typed);
    QCOMPARE(field(frame.get(), "DIRECTOR_NOMBRE")->text(), QStringLiteral("Nuevo Director"));
    QCOMPARE(store_->joined("SELECT nombre || '=' || valor FROM Parametros ORDER BY nombre", ";"), before);
    // A refusal leaves no trace outside the form: no log entry and no new title.
    QCOMPARE(log_count(), 0);
    QCOMPARE(shell_->title_updates, 0);
  }

  void the_cycle_changes_only_through_the_new_cycle_action() {
    auto frame = config();
    auto* cycle = field(frame.get(), "CICLO_ESCOLAR");
    QVERIFY(cycle->isReadOnly());
    QVERIFY(find<QPushButton>(frame.get(), QStringLiteral("new_cycle_button"))->isEnabled());
    // The key is sent to a read-only entry and must change nothing, which setText could not prove
    // because it ignores the read-only flag.
    type_text(cycle, QStringLiteral("9"));
    QCOMPARE(cycle->text(), QStringLiteral("2026-2027"));
    // Even a form loaded before the cycle changed elsewhere saves the stored cycle.
    store_->exec("UPDATE Parametros SET valor = '2027-2028' WHERE nombre = 'CICLO_ESCOLAR'");
    // The form still shows 2026-2027 while the table already says 2027-2028. Saving what the form
    // shows would take the school back a year, so the check below expects the stored value to
    // survive.
    save(frame.get(), "save_config_button");
    QCOMPARE(kind(find<QLabel>(frame.get(), QStringLiteral("config_status"))), QStringLiteral("success"));
    QCOMPARE(parameter("CICLO_ESCOLAR"), std::string("2027-2028"));
    // An ordinary save reports through the status label and opens no dialog.
    QVERIFY(shell_->fake_dialogs.shown.isEmpty());
  }

  void config_store_errors_are_shown_and_nothing_is_overwritten() {
    auto frame = config();
    retype(field(frame.get(), "DIRECTOR_NOMBRE"), QStringLiteral("Tecleado"));
    // From here until devolver_store, saving and loading fail, which leads the screen through its
    // error paths.
    store_->quitar_store();
    save(frame.get(), "save_config_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("config_status"));
    // Only the beginning is compared because the rest is the engine's own text. QVERIFY2 prints
    // the whole message if the beginning is wrong.
    QVERIFY2(status->text().startsWith(QStringLiteral("Error al guardar configuración: ")), qPrintable(status->text()));
    QCOMPARE(kind(status), QStringLiteral("error"));
    QCOMPARE(field(frame.get(), "DIRECTOR_NOMBRE")->text(), QStringLiteral("Tecleado"));
    QCOMPARE(shell_->title_updates, 0);

    // A failed reading keeps saving off, so stale entries never overwrite the store.
    frame->refresh();
    QVERIFY(status->text().startsWith(QStringLiteral("Error al cargar configuración: ")));
    QVERIFY(!find<QPushButton>(frame.get(), QStringLiteral("save_config_button"))->isEnabled());
    // Bringing the store back is not enough by itself: the button returns with the next successful
    // refresh.
    store_->devolver_store();
    frame->refresh();
    QVERIFY(find<QPushButton>(frame.get(), QStringLiteral("save_config_button"))->isEnabled());
    // A good reading clears the loading error, whereas the success message of an earlier save
    // stays after a refresh, as the first test shows.
    QVERIFY(status->text().isEmpty());
  }

  // --- Usuarios ---

  void user_list_shows_every_account() {
    // A new store already has one account with id 1, so these two receive ids 2 and 3 and the list
    // has three rows.
    usuarios_->crear_usuario("Doña Tere", "Docente", "tere", "pizarrón");
    usuarios_->crear_usuario("Beto", "Coordinador", "beto", "x");
    // The account is switched off directly in the table so that the list has an inactive row to
    // show.
    store_->exec("UPDATE Usuarios SET activo = 0 WHERE username = 'beto'");
    auto frame = users();
    auto* table = find<RecordTableView>(frame.get(), QStringLiteral("user_table"));
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << table->records()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, (QStringList{"ID", "NOMBRE", "ROL", "USERNAME", "ESTATUS"}));
    QCOMPARE(table->records()->rowCount(), 3);
    // Row 1 is Doña Tere, the second account. Reading all five columns also fixes their order
    // against the headers above.
    QStringList second;
    for (int c = 0; c < 5; ++c) second << table->records()->index(1, c).data().toString();
    QCOMPARE(second, (QStringList{"2", "Doña Tere", "Docente", "tere", "Activo"}));
    QCOMPARE(table->records()->index(2, 4).data().toString(), QStringLiteral("Inactivo"));
    // This is the text before any pick. It becomes "Guardar Cambios" while an account is being
    // edited and "Crear Nuevo Usuario" once the form has been reset after a save.
    QCOMPARE(find<QPushButton>(frame.get(), QStringLiteral("save_user_button"))->text(),
             QStringLiteral("Guardar Cambios / Crear"));
    QCOMPARE(find<QComboBox>(frame.get(), QStringLiteral("user_rol"))->currentText(), QStringLiteral("Docente"));
    // The list is closed, so a role cannot be typed and has to be one of those offered.
    QVERIFY(!find<QComboBox>(frame.get(), QStringLiteral("user_rol"))->isEditable());
  }

  // Every row is a refusal, despite the general name; the successful creation has its own test
  // below. No role is given because the form starts with Docente chosen.
  void creating_accounts_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("name of spaces") << "   "
                                    << "nuevo"
                                    << "x"
                                    << "Error: Nombre, Rol y Username son obligatorios.";
    QTest::newRow("user name of spaces") << "Ana"
                                         << "  "
                                         << "x"
                                         << "Error: Nombre, Rol y Username son obligatorios.";
    QTest::newRow("no password") << "Ana"
                                 << "ana"
                                 << ""
                                 << "Error: Se requiere una contraseña para nuevos usuarios.";
    // The spaces around " admin " are dropped before the comparison, so it collides with the
    // existing account "admin".
    QTest::newRow("name in use") << "Ana"
                                 << " admin "
                                 << "x"
                                 << "Error: El nombre de usuario ya existe.";
    QTest::newRow("very long name") << QString(10000, QLatin1Char('a')) << "ana"
                                    << "x"
                                    << "Error: «Nombre» es demasiado largo (máximo 120 caracteres).";
  }
  void creating_accounts() {
    QFETCH(QString, nombre);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, message);
    auto frame = users();
    find<QLineEdit>(frame.get(), QStringLiteral("user_nombre"))->setText(nombre);
    find<QLineEdit>(frame.get(), QStringLiteral("user_username"))->setText(username);
    type_text(find<QLineEdit>(frame.get(), QStringLiteral("user_password")), password);
    save(frame.get(), "save_user_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QCOMPARE(status->text(), message);
    QCOMPARE(kind(status), QStringLiteral("error"));
    // The refused form keeps the name as typed, and the password too, so one correction is enough
    // to try again.
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre"))->text(), nombre);
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("user_password"))->text(), password);
    // The one account is the one the store starts with, so nothing was inserted.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Usuarios"), 1);
  }

  void a_new_account_is_active_even_with_the_switch_off() {
    auto frame = users();
    // Capturing starts before the password is typed, so anything printed during typing, saving or
    // resetting the form is searched at the end.
    ConsoleCapture console;
    type_text(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre")), QStringLiteral("  Doña Tere "));
    find<QComboBox>(frame.get(), QStringLiteral("user_rol"))->setCurrentText(QStringLiteral("Coordinador"));
    type_text(find<QLineEdit>(frame.get(), QStringLiteral("user_username")), QStringLiteral(" tere "));
    type_text(find<QLineEdit>(frame.get(), QStringLiteral("user_password")), QStringLiteral("pizarrón secreto"));
    QTest::mouseClick(find<QCheckBox>(frame.get(), QStringLiteral("user_activo")), Qt::LeftButton);
    // Confirms that the click reached the switch. Without this the test could pass with the switch
    // still on and prove nothing.
    QVERIFY(!find<QCheckBox>(frame.get(), QStringLiteral("user_activo"))->isChecked());
    save(frame.get(), "save_user_button");

    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QCOMPARE(status->text(), QStringLiteral("Usuario 2 creado exitosamente."));
    QCOMPARE(kind(status), QStringLiteral("success"));
    // The last field is 1 although the switch was off: the switch counts for edits, not for
    // creation. The spaces typed around both names are gone.
    QCOMPARE(store_->scalar_text(
                 "SELECT nombre || '|' || rol || '|' || username || '|' || activo FROM Usuarios WHERE id_usuario = 2"),
             std::string("Doña Tere|Coordinador|tere|1"));
    // The column holds a hash and not the password, so the check goes through verify_password
    // instead of comparing texts.
    QVERIFY(verify_password(store_->scalar_text("SELECT password_hash FROM Usuarios WHERE id_usuario = 2"),
                            "pizarrón secreto"));
    // The form is back in creation mode, empty, and the list has the account.
    QVERIFY(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre"))->text().isEmpty());
    QVERIFY(find<QLineEdit>(frame.get(), QStringLiteral("user_password"))->text().isEmpty());
    QVERIFY(find<QCheckBox>(frame.get(), QStringLiteral("user_activo"))->isChecked());
    QCOMPARE(find<QPushButton>(frame.get(), QStringLiteral("save_user_button"))->text(),
             QStringLiteral("Crear Nuevo Usuario"));
    QCOMPARE(find<RecordTableView>(frame.get(), QStringLiteral("user_table"))->records()->rowCount(), 2);
    // The password is nowhere but in its hash.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM LogActividad WHERE detalle LIKE '%pizarr%'"), 0);
    QVERIFY(console.text().find("pizarr") == std::string::npos);
  }

  void editing_keeps_the_user_name_and_the_password() {
    // std::get throws if the call returned anything but an id, so a failed creation ends the test
    // here and not later with a misleading message.
    const auto id = std::get<std::int64_t>(usuarios_->crear_usuario("Tere", "Docente", "tere", "pizarrón"));
    // Kept to prove that saving with an empty password entry leaves the hash untouched.
    const std::string hash = store_->scalar_text("SELECT password_hash FROM Usuarios WHERE id_usuario = 2");
    auto frame = users();
    double_click_user(frame.get(), 1);

    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QCOMPARE(status->text(), QStringLiteral("Editando: tere"));
    QCOMPARE(kind(status), QStringLiteral("info"));
    QCOMPARE(frame->selected_user_id, std::optional<std::int64_t>(id));
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("user_id"))->text(), QStringLiteral("2"));
    QCOMPARE(find<QPushButton>(frame.get(), QStringLiteral("save_user_button"))->text(),
             QStringLiteral("Guardar Cambios"));
    auto* password = find<QLineEdit>(frame.get(), QStringLiteral("user_password"));
    QCOMPARE(password->placeholderText(), QStringLiteral("Dejar vacío para mantener la contraseña actual."));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    auto* username = find<QLineEdit>(frame.get(), QStringLiteral("user_username"));
    QVERIFY(username->isReadOnly());
    auto* table = find<RecordTableView>(frame.get(), QStringLiteral("user_table"));
    QCOMPARE(table->records()->highlighted_id(), std::optional<std::int64_t>(2));

    // setText works on a read-only entry, so this gets past the widget's lock and tests that the
    // save itself ignores the name.
    username->setText(QStringLiteral("otra"));  // even if it were changed, it is not saved
    retype(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre")), QStringLiteral("Teresa Ruiz"));
    find<QComboBox>(frame.get(), QStringLiteral("user_rol"))->setCurrentText(QStringLiteral("Administrativo"));
    // The account was loaded as active, so one click turns it off and the row must end in 0.
    QTest::mouseClick(find<QCheckBox>(frame.get(), QStringLiteral("user_activo")), Qt::LeftButton);
    save(frame.get(), "save_user_button");

    QCOMPARE(status->text(), QStringLiteral("Usuario 2 actualizado exitosamente."));
    QCOMPARE(store_->scalar_text(
                 "SELECT nombre || '|' || rol || '|' || username || '|' || activo FROM Usuarios WHERE id_usuario = 2"),
             std::string("Teresa Ruiz|Administrativo|tere|0"));
    QCOMPARE(store_->scalar_text("SELECT password_hash FROM Usuarios WHERE id_usuario = 2"), hash);
    // The log lists the fields nombre, rol and activo. Neither the changed user name nor the empty
    // password appears.
    QCOMPARE(store_->scalar_text("SELECT detalle FROM LogActividad"),
             std::string("Usuario ID: 2 actualizado. Campos: nombre, rol, activo"));
    // The list was reloaded by the save, without a refresh from the test.
    QCOMPARE(table->records()->index(1, 4).data().toString(), QStringLiteral("Inactivo"));
    // A successful save ends the edit: the id, the lock on the user name and the highlighted row
    // are cleared together. If the id stayed, the next save would change account 2 instead of
    // creating one.
    QVERIFY(!frame->selected_user_id);
    QVERIFY(!username->isReadOnly());
    QVERIFY(!table->records()->highlighted_id());

    // "Limpiar Formulario" after a pick goes back to creation mode.
    double_click_user(frame.get(), 1);
    // The switch now shows the stored 0, while a form in creation mode has it on.
    QVERIFY(find<QCheckBox>(frame.get(), QStringLiteral("user_activo"))->isChecked() == false);
    save(frame.get(), "clear_user_button");
    QCOMPARE(status->text(), QStringLiteral("Listo para crear un nuevo usuario."));
    QCOMPARE(kind(status), QStringLiteral("success"));
    QVERIFY(!frame->selected_user_id);
    QVERIFY(find<QLineEdit>(frame.get(), QStringLiteral("user_id"))->text().isEmpty());
    // The hint about keeping the current password makes sense only while editing, so it leaves
    // with the selection.
    QVERIFY(password->placeholderText().isEmpty());
  }

  void the_last_active_administrator_stays() {
    auto frame = users();
    double_click_user(frame.get(), 0);  // the only administrator
    // Changing the role would remove the last administrator just as switching the account off
    // would, so the rule has to cover the role as well.
    find<QComboBox>(frame.get(), QStringLiteral("user_rol"))->setCurrentText(QStringLiteral("Docente"));
    save(frame.get(), "save_user_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QCOMPARE(status->text(), QStringLiteral("Error: Debe quedar al menos un administrador activo."));
    QCOMPARE(kind(status), QStringLiteral("error"));
    // After a refusal the selection stays, so a second attempt still refers to account 1 and does
    // not create another.
    QCOMPARE(frame->selected_user_id, std::optional<std::int64_t>(1));  // still editing
    // Role and active flag are joined without a separator: "Administrador" and 1 give
    // "Administrador1".
    QCOMPARE(store_->scalar_text("SELECT rol || activo FROM Usuarios WHERE id_usuario = 1"),
             std::string("Administrador1"));
    QCOMPARE(log_count(), 0);
  }

  void an_unknown_stored_role_must_be_chosen() {
    // Inserted directly because the form could not produce this role: it differs from
    // "Administrador" in its first letter and its trailing space.
    store_->exec(
        "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) "
        "VALUES ('Vieja', 'administrador ', 'vieja', 'x', 1)");
    auto frame = users();
    double_click_user(frame.get(), 1);
    auto* rol = find<QComboBox>(frame.get(), QStringLiteral("user_rol"));
    // No entry is chosen, which is what -1 means for a combo box. Falling back to the first role
    // would let a save change the account's rights without anyone deciding it.
    QCOMPARE(rol->currentIndex(), -1);
    save(frame.get(), "save_user_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QCOMPARE(status->text(), QStringLiteral("Error: Elija el rol de la cuenta en la lista."));
    QCOMPARE(store_->scalar_text("SELECT rol FROM Usuarios WHERE username = 'vieja'"), std::string("administrador "));
    // Once a role is picked the same form saves, so the refusal above left the edit open.
    rol->setCurrentText(QStringLiteral("Coordinador"));
    save(frame.get(), "save_user_button");
    QCOMPARE(store_->scalar_text("SELECT rol FROM Usuarios WHERE username = 'vieja'"), std::string("Coordinador"));
  }

  void user_screen_store_errors() {
    auto frame = users();
    // The account is picked while the store still answers, so what fails later is the update and
    // not the loading of the form.
    double_click_user(frame.get(), 0);
    store_->quitar_store();
    retype(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre")), QStringLiteral("Tecleado"));
    save(frame.get(), "save_user_button");
    auto* status = find<QLabel>(frame.get(), QStringLiteral("user_form_status"));
    QVERIFY2(status->text().startsWith(QStringLiteral("Error DB al actualizar usuario: ")), qPrintable(status->text()));
    QCOMPARE(find<QLineEdit>(frame.get(), QStringLiteral("user_nombre"))->text(), QStringLiteral("Tecleado"));

    frame->refresh();
    // Errors of the list have their own label, apart from the one for the form.
    auto* list_status = find<QLabel>(frame.get(), QStringLiteral("user_list_status"));
    QVERIFY(list_status->text().startsWith(QStringLiteral("Error al cargar usuarios: ")));
    // The row from the last good reading stays in the table when a reload fails.
    QCOMPARE(find<RecordTableView>(frame.get(), QStringLiteral("user_table"))->records()->rowCount(), 1);
    store_->devolver_store();
  }
};

// QTEST_MAIN supplies main and the application object that widgets need. The .moc include after it
// is required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(AdminScreensTest)
#include "admin_screens_test.moc"
