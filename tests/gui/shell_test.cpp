// The window shell driven as a user would: login, side bar, navigation,
// logout, exit, and the start-up check of the store.
#include "app/startup.h"
#include "core/store.h"
#include "app/tivoran_app.h"
#include "screens/record_table.h"
#include "modules/usuarios.h"
#include "support/console_capture.h"
#include "support/fake_dialogs.h"
#include "support/test_store.h"
#include "support/typing.h"
#include "support/widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <QCloseEvent>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace tivoran;
using testing::ConsoleCapture;
using testing::FakeDialogs;
using testing::TestStore;
using testing::type_text;
namespace fs = std::filesystem;

namespace tivoran {
// Declared by hand so that the test of an older store can run the same seed statements against a
// version 1 schema. The extern matters: a const pointer at namespace scope would otherwise be
// private to this file.
extern const char* const kSeedSql;
}  // namespace tivoran

namespace {

// One text for an unknown user, a wrong password, a deactivated account and even a database error,
// so the screen does not tell which it was.
const QString kBadLogin = QStringLiteral("Usuario o contraseña incorrectos.");
// The school's name as the test store holds it plus a fixed suffix; it replaces the program's own
// title at login.
const QString kSchoolTitle = QStringLiteral("Escuela Secundaria de Ejemplo Tivoran - Sistema de Gestión");

// Returns the texts in the order the buttons are found under the window, which the tests compare
// with the order of the menu. Logout and exit are left out because their object names do not begin
// with "nav_".
QStringList nav_buttons(const QWidget* window) {
  QStringList names;
  for (auto* button : window->findChildren<QPushButton*>()) {
    if (button->objectName().startsWith(QStringLiteral("nav_"))) names << button->text();
  }
  return names;
}

// The fake records a dialog as kind, title and text joined by bars, so comparing one string checks
// all three.
const QString kDiscardQuestion =
    QStringLiteral("question|Calificaciones sin guardar|Hay calificaciones sin guardar. ¿Descartarlas?");

// Plays the desktop's session manager at the end of a session.
class FakeSessionEnd final : public SessionEnd {
 public:
  // The two answers are set by the test: whether the desktop allows ordinary questions, and
  // whether it allows those that report a problem.
  bool interaction = true;
  bool error_interaction = true;
  // Keeps the order of the calls, since the window has to try the ordinary question first and
  // cancel last.
  QStringList calls;
  bool allows_interaction() override {
    calls << QStringLiteral("interaction");
    return interaction;
  }
  bool allows_error_interaction() override {
    calls << QStringLiteral("error_interaction");
    return error_interaction;
  }
  void cancel() override { calls << QStringLiteral("cancel"); }
};

}  // namespace

// Each test fills the store, calls open() for a login window on it, and then works through clicks
// and keys, reading results from labels, the recorded dialogs and the console. init deliberately
// opens no window, so a test can change the store or the resource files before the program reads
// them. The window refers to both the store and the dialogs, so it is the first thing taken down.
class ShellTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<TivoranApp> app_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;

  // Calling it again replaces the window. The new one is built before the old one is destroyed, so
  // both exist for a moment.
  TivoranApp* open() {
    app_ = std::make_unique<TivoranApp>(store_->store(), *dialogs_);
    app_->show();
    return app_.get();
  }

  // Looked up anew in the current window on each call, because login and logout replace the
  // widgets and a kept pointer would not survive that.
  QLineEdit* entry(const char* name) { return tivoran::testing::find<QLineEdit>(app_.get(), QLatin1String(name)); }
  QLabel* label(const char* name) { return tivoran::testing::find<QLabel>(app_.get(), QLatin1String(name)); }
  QPushButton* button(const char* name) { return tivoran::testing::find<QPushButton>(app_.get(), QLatin1String(name)); }

  // Both fields are cleared first, as a failed login leaves its text in them. Return in the
  // password field submits. A failed check here leaves just this helper; the calling test carries
  // on to its next check.
  void login(const QString& user, const QString& password) {
    QVERIFY(entry("login_user"));
    entry("login_user")->clear();
    entry("login_password")->clear();
    type_text(entry("login_user"), user);
    type_text(entry("login_password"), password);
    QTest::keyClick(entry("login_password"), Qt::Key_Return);
  }

  // Logged in on the grade screen with a grade typed for Ana, still in its cell.
  QTableView* grade_typed() {
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
        "VALUES ('ABCDEFGHIJ', 'GOMA100315HDFRRN09', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_evaluacion"), Qt::LeftButton);
    auto* grid = tivoran::testing::find<QTableView>(app_.get(), QStringLiteral("grade_grid"));
    // Null tells the caller that the grade screen did not come up; the tests check the result
    // before using it.
    if (!grid) return nullptr;
    grid->setFocus();
    // No Return and no change of focus follow, so the 9 stays in the open editor and has not been
    // saved.
    QTest::keyClicks(grid, QStringLiteral("9"));
    return grid;
  }

  // Null means either no visible screen or more than one, so a test that gets a pointer knows that
  // exactly one screen is showing.
  QWidget* visible_frame() {
    QWidget* shown = nullptr;
    for (auto* frame : app_->findChildren<Frame*>()) {
      if (frame->isVisible()) {
        if (shown) return nullptr;  // two screens at once is a fault
        shown = frame;
      }
    }
    return shown;
  }

 private slots:
  // The store comes first because the working directory is its folder; tests that write to
  // "assets" depend on that.
  void init() {
    store_ = std::make_unique<TestStore>();
    dialogs_ = std::make_unique<FakeDialogs>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
  }

  // The window goes before the store it reads, and the working directory is left before its store
  // ends. The dialogs stay until the next init replaces them, by which time no window refers to
  // them.
  void cleanup() {
    app_.reset();
    cwd_.reset();
    store_.reset();
  }

  void failed_logins_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("unknown user") << "nadie"
                                  << "Clave-Admin-2026";
    QTest::newRow("wrong password") << "admin"
                                    << "clave";
    // The name and password are right for this account, which failed_logins creates and switches
    // off, so its status alone must refuse it.
    QTest::newRow("deactivated") << "baja"
                                 << "Clave-Baja-1";
    QTest::newRow("empty") << ""
                           << "";
    // The password is correct, so this row shows that the name is compared as typed, with its
    // leading space.
    QTest::newRow("spaces around the name") << " admin"
                                            << "Clave-Admin-2026";
  }

  void failed_logins() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    Usuarios usuarios{store_->store()};
    usuarios.crear_usuario("Baja", "Docente", "baja", "Clave-Baja-1");
    // The store starts with one user, so the account just created has number 2; the final false
    // deactivates it.
    usuarios.actualizar_usuario(2, "", "", "", false);
    open();
    login(user, password);
    QCOMPARE(label("login_message")->text(), kBadLogin);
    // Both fields keep what was typed, so the user can correct a slip without starting over.
    QCOMPARE(entry("login_user")->text(), user);
    QCOMPARE(entry("login_password")->text(), password);
    QVERIFY(!app_->current_user_id);
    QVERIFY(!app_->findChild<QWidget*>(QStringLiteral("sidebar")));
    // No user, no side bar, and still the size of the login window: a refused login changes
    // nothing but the message.
    QCOMPARE(app_->size(), QSize(400, 450));
  }

  void login_screen_looks_as_described() {
    open();
    QCOMPARE(app_->windowTitle(), QStringLiteral("Varn9 Secundarias - Sistema de Gestión"));
    QCOMPARE(app_->minimumSize(), QSize(400, 450));
    // Equal minimum and maximum sizes keep the login window from being resized; the login has to
    // lift this limit again.
    QCOMPARE(app_->maximumSize(), QSize(400, 450));
    QCOMPARE(entry("login_user")->placeholderText(), QStringLiteral("Usuario"));
    QCOMPARE(entry("login_password")->placeholderText(), QStringLiteral("Contraseña"));
    QCOMPARE(entry("login_password")->echoMode(), QLineEdit::Password);
    QCOMPARE(button("login_button")->text(), QStringLiteral("Iniciar Sesión"));
    // Keyboard focus belongs to the active window, so focusWidget() means nothing until the window
    // system has activated this one.
    QVERIFY(QTest::qWaitForWindowActive(app_.get()));
    QCOMPARE(QApplication::focusWidget(), entry("login_user"));
    // No logo in this working directory: the school's name in bold instead.
    QCOMPARE(label("login_logo")->text(), QStringLiteral("Varn9 Secundarias"));
    QVERIFY(label("login_logo")->font().bold());
  }

  void admin_login_shows_the_full_side_bar_and_dashboard() {
    open();
    // Starts after open(), so warnings about missing images are not captured and the login line
    // can be compared as the whole output.
    ConsoleCapture console;
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QCOMPARE(console.text(), std::string("Sesión iniciada: ID 1, Rol: Administrador\n"));
    QCOMPARE(*app_->current_user_id, 1);
    QCOMPARE(nav_buttons(app_.get()),
             (QStringList{"Dashboard", "Control Escolar", "Evaluación", "Reportes", "Usuarios", "Configuración"}));
    QCOMPARE(label("sidebar_role")->text(), QStringLiteral("Rol: Administrador"));
    QVERIFY(label("sidebar_version")->text().startsWith(QStringLiteral("Tivoran ")));
    // Which school data this desk works on: its own file or a server.
    if (store_->en_servidor()) {
      QVERIFY2(label("sidebar_store")->text().startsWith(QStringLiteral("Datos: servidor ")),
               qPrintable(label("sidebar_store")->text()));
      QVERIFY(label("sidebar_store")->toolTip().contains(QStringLiteral(", base de datos ")));
    } else {
      QCOMPARE(label("sidebar_store")->text(), QStringLiteral("Datos: este equipo"));
      QVERIFY(label("sidebar_store")->toolTip().contains(QString::fromStdString(store_->db_path().string())));
    }
    QCOMPARE(app_->windowTitle(), kSchoolTitle);
    QCOMPARE(app_->size(), QSize(1100, 700));
    // The login window's maximum of 400 must be gone, or the main window could not be enlarged.
    QVERIFY(app_->maximumWidth() > 1100);
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("dashboard_frame"));
    QVERIFY(button("nav_dashboard")->property("active").toBool());
    // "Cerrar Sesión" and "Salir de la App" sit at the bottom, below everything else.
    QVERIFY(button("logout_button")->y() > button("nav_configuracion")->y() + 100);
    QVERIFY(button("exit_button")->y() > button("logout_button")->y());
  }

  void navigation_switches_and_caches_screens() {
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    // The dashboard comes last because it is already showing after login; by then a click on it is
    // a real change of screen.
    const QList<QPair<const char*, const char*>> screens = {{"nav_evaluacion", "evaluacion_frame"},
                                                            {"nav_reportes", "reportes_frame"},
                                                            {"nav_usuarios", "usuarios_frame"},
                                                            {"nav_configuracion", "configuracion_frame"},
                                                            {"nav_dashboard", "dashboard_frame"}};
    for (const auto& [nav, frame] : screens) {
      QTest::mouseClick(button(nav), Qt::LeftButton);
      QVERIFY2(visible_frame(), nav);
      QCOMPARE(visible_frame()->objectName(), QLatin1String(frame));
      // Screens still to come name themselves.
      if (auto* title = visible_frame()->findChild<QLabel*>("placeholder_title"))
        QCOMPARE(title->text(), button(nav)->text());
      for (auto* other : app_->findChildren<QPushButton*>()) {
        // Exactly the clicked button may be marked active; this also catches a mark left behind on
        // the previous one.
        if (other->objectName().startsWith("nav_")) QCOMPARE(other->property("active").toBool(), other == button(nav));
      }
    }
    QTest::mouseClick(button("nav_control_escolar"), Qt::LeftButton);
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("control_escolar_frame"));
    // The address is kept to show that going away and back gives the same screen object and not a
    // new one.
    Frame* students = app_->cached_frame(QStringLiteral("control_escolar"));
    QTest::mouseClick(button("nav_reportes"), Qt::LeftButton);
    QTest::mouseClick(button("nav_control_escolar"), Qt::LeftButton);
    QCOMPARE(app_->cached_frame(QStringLiteral("control_escolar")), students);
    // Five screens from the loop and the student screen make six: hidden screens stay in the
    // window, and coming back to one adds none.
    QCOMPARE(app_->findChildren<Frame*>().size(), 6);
  }

  void student_screen_keeps_its_filters_and_reloads() {
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_control_escolar"), Qt::LeftButton);
    auto* shift = tivoran::testing::find<QComboBox>(app_.get(), QStringLiteral("filter_turno"));
    auto* table = tivoran::testing::find<RecordTableView>(app_.get(), QStringLiteral("student_table"));
    QVERIFY(shift && table);
    shift->setCurrentText(QStringLiteral("Vespertino"));
    // Qt sends textActivated for a user's choice, not for setCurrentText, so the signal is emitted
    // by hand to make the filter apply.
    emit shift->textActivated(shift->currentText());
    QCOMPARE(table->records()->rowCount(), 0);

    QTest::mouseClick(button("nav_dashboard"), Qt::LeftButton);
    // Written while another screen is showing, so the student screen can know of these rows only
    // if it reads the store again on return.
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
        "VALUES ('ABCDEFGHIJ', 'GOMA100315HDFRRN09', 'Ana', '1A', 'Vespertino', 'X', 'Inscrito', '2026-2027'), "
        "('ABCDEFGHIK', 'GOMA100315HDFRRN08', 'Beto', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    QTest::mouseClick(button("nav_control_escolar"), Qt::LeftButton);
    QCOMPARE(shift->currentText(), QStringLiteral("Vespertino"));
    // Of the two new students just Ana is in the Vespertino shift; one row shows that the list was
    // reloaded and that the kept filter was applied to it.
    QCOMPARE(table->records()->rowCount(), 1);
    QCOMPARE(table->records()->index(0, 3).data().toString(), QStringLiteral("Ana"));
  }

  void logout_then_login_as_another_role() {
    // Created before the window opens; it serves for the second login, where the menu must shrink
    // to what a Docente may see.
    Usuarios{store_->store()}.crear_usuario("Doña Tere", "Docente", "tere", "pizarrón");
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_usuarios"), Qt::LeftButton);
    QTest::mouseClick(button("logout_button"), Qt::LeftButton);

    QVERIFY(!app_->current_user_id);
    QVERIFY(!app_->findChild<QWidget*>(QStringLiteral("sidebar")));
    // Logout destroys the screens instead of hiding them, so the next user does not find the
    // previous one's data there.
    QVERIFY(app_->findChildren<Frame*>().isEmpty());
    QCOMPARE(app_->size(), QSize(400, 450));
    QCOMPARE(app_->maximumSize(), QSize(400, 450));
    // The size goes back to that of the login window, but the title keeps the school's name.
    QCOMPARE(app_->windowTitle(), kSchoolTitle);
    QVERIFY(entry("login_user")->text().isEmpty());

    login(QStringLiteral("tere"), QStringLiteral("pizarrón"));
    QCOMPARE(app_->current_user_role.value_or(""), std::string("Docente"));
    // Two entries fewer than the administrator has: Usuarios and Configuración are missing.
    QCOMPARE(nav_buttons(app_.get()), (QStringList{"Dashboard", "Control Escolar", "Evaluación", "Reportes"}));
    QCOMPARE(label("sidebar_role")->text(), QStringLiteral("Rol: Docente"));
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("dashboard_frame"));
    QVERIFY(button("logout_button")->y() > button("nav_reportes")->y() + 100);
    for (const char* nav : {"nav_control_escolar", "nav_evaluacion", "nav_reportes", "nav_dashboard"}) {
      QTest::mouseClick(button(nav), Qt::LeftButton);
      QVERIFY(visible_frame());
    }
    // The administrators' screens stay closed even when asked for directly.
    app_->select_frame_by_name(QStringLiteral("configuracion"));
    // The dashboard shown before is hidden too, and the next check confirms that the refused
    // screen was not even built.
    QVERIFY(!visible_frame());
    QVERIFY(!app_->cached_frame(QStringLiteral("configuracion")));
  }

  void exit_asks_first() {
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_reportes"), Qt::LeftButton);
    dialogs_->next_answer = false;
    QTest::mouseClick(button("exit_button"), Qt::LeftButton);
    // One question, since no grades were typed; the order of the two questions is tested
    // separately.
    QCOMPARE(dialogs_->shown,
             QStringList{QStringLiteral("question|Salir|¿Estás seguro de que quieres salir de la aplicación?")});
    QVERIFY(app_->isVisible());
    QCOMPARE(*app_->current_user_id, 1);
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("reportes_frame"));

    dialogs_->next_answer = true;
    QTest::mouseClick(button("exit_button"), Qt::LeftButton);
    // The test still owns the window, so leaving shows as a hidden window and not as a destroyed
    // one.
    QVERIFY(!app_->isVisible());
  }

  // Typed grades survive a stray click on the side bar, logout and exit
  // unless the user agrees to drop them.
  void unsaved_grades_are_asked_about_before_leaving() {
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
        "VALUES ('ABCDEFGHIJ', 'GOMA100315HDFRRN09', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_evaluacion"), Qt::LeftButton);
    auto* grid = tivoran::testing::find<QTableView>(app_.get(), QStringLiteral("grade_grid"));
    QVERIFY(grid);
    grid->setFocus();
    QTest::keyClicks(grid, QStringLiteral("9"));  // still in the cell's editor

    const QString question =
        QStringLiteral("question|Calificaciones sin guardar|Hay calificaciones sin guardar. ¿Descartarlas?");
    dialogs_->next_answer = false;
    // The grade screen's own button is in the list because a click on it would reload the grid and
    // lose the typed value as well.
    for (const char* name : {"nav_dashboard", "nav_evaluacion", "logout_button", "exit_button"}) {
      dialogs_->shown.clear();
      QTest::mouseClick(button(name), Qt::LeftButton);
      // A single question even for exit: after "No" to discarding, the general question about
      // leaving must not follow.
      QCOMPARE(dialogs_->shown, QStringList{question});
      QCOMPARE(visible_frame()->objectName(), QStringLiteral("evaluacion_frame"));
      QVERIFY(button("nav_evaluacion")->property("active").toBool());
      // Column 2 of the first row is the cell that was typed into; the model still shows the 9
      // after each refusal.
      QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("9"));
    }
    QVERIFY(app_->current_user_id);

    dialogs_->shown.clear();
    dialogs_->next_answer = true;
    QTest::mouseClick(button("nav_dashboard"), Qt::LeftButton);
    QCOMPARE(dialogs_->shown, QStringList{question});
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("dashboard_frame"));
    // Back on the screen the grid shows the store again, and nothing is asked.
    QTest::mouseClick(button("nav_evaluacion"), Qt::LeftButton);
    // The student has no saved grade, so the empty cell shows the store's content and not the
    // abandoned 9.
    QCOMPARE(grid->model()->index(0, 2).data().toString(), QString());
    dialogs_->shown.clear();
    QTest::mouseClick(button("logout_button"), Qt::LeftButton);
    QVERIFY(dialogs_->shown.isEmpty());
    QVERIFY(!app_->current_user_id);
  }

  // The title bar's close button and Alt+F4 (the window system's close),
  // and the side bar's exit, ask once about typed grades.
  void closing_the_window_asks_about_unsaved_grades() {
    QTableView* grid = grade_typed();
    QVERIFY(grid);
    // Three routes to the same decision. The last one sends the close event itself, where a
    // refusal is read from the event being ignored.
    const QList<std::function<bool()>> closes = {
        [&] { return app_->windowHandle()->close(); },  // as the window system asks
        [&] { return app_->close(); },
        [&] {
          QCloseEvent event;
          QApplication::sendEvent(app_.get(), &event);
          return event.isAccepted();
        },
    };
    dialogs_->next_answer = false;
    for (const auto& close : closes) {
      dialogs_->shown.clear();
      // A refused close reports false, and the window stays with its grade still in place for the
      // next way of closing.
      QVERIFY(!close());
      QCOMPARE(dialogs_->shown, QStringList{kDiscardQuestion});
      QVERIFY(app_->isVisible());
      QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("9"));
    }
    dialogs_->shown.clear();
    dialogs_->next_answer = true;
    // After a yes the window closes with one question in total, even though the request passes
    // from the native window to the widget.
    QVERIFY(app_->windowHandle()->close());
    QCOMPARE(dialogs_->shown, QStringList{kDiscardQuestion});
    QVERIFY(!app_->isVisible());
  }

  // Grades given up when leaving their screen are gone: no later way out
  // (a logout, the logout that ends a restore) asks about them again, so a
  // "No" there can no longer leave the user on replaced data.
  void grades_given_up_on_leaving_are_not_asked_about_again() {
    QTableView* grid = grade_typed();
    QVERIFY(grid);
    dialogs_->next_answer = true;
    QTest::mouseClick(button("nav_configuracion"), Qt::LeftButton);
    QCOMPARE(dialogs_->shown, QStringList{kDiscardQuestion});
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("configuracion_frame"));
    dialogs_->shown.clear();
    // If logout asked again, this "No" would keep the user logged in, and the last check would
    // fail.
    dialogs_->next_answer = false;
    QTest::mouseClick(button("logout_button"), Qt::LeftButton);
    QVERIFY(dialogs_->shown.isEmpty());
    QVERIFY(!app_->current_user_id);
  }

  void exit_asks_about_unsaved_grades_only_once() {
    QTableView* grid = grade_typed();
    QVERIFY(grid);
    dialogs_->next_answer = true;
    QTest::mouseClick(button("exit_button"), Qt::LeftButton);
    // The order matters: first whether the grades may go, then whether to leave. Two entries also
    // mean that the close which follows does not ask a third time.
    QCOMPARE(dialogs_->shown,
             (QStringList{kDiscardQuestion,
                          QStringLiteral("question|Salir|¿Estás seguro de que quieres salir de la aplicación?")}));
    QVERIFY(!app_->isVisible());
  }

  // The desktop session ends (logout, shutdown) while grades are typed.
  void the_end_of_the_desktop_session_asks_about_unsaved_grades() {
    // The first part runs without typed grades, the case in which the end of the session must pass
    // without any call to the desktop.
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    {
      // Nothing typed: the desktop is not even asked for the user.
      FakeSessionEnd session;
      app_->commit_session_data(session);
      QVERIFY(session.calls.isEmpty());
      QVERIFY(dialogs_->shown.isEmpty());
    }
    // Removes the logged-in window so that grade_typed can add its student and start again from a
    // new login.
    app_.reset();
    QTableView* grid = grade_typed();
    QVERIFY(grid);
    // Holds what the desktop allows, the dialogs the user should see, and the calls the desktop
    // should receive, in order.
    struct Case {
      const char* name;
      bool interaction, error_interaction;
      QStringList asked;
      QStringList calls;
    };
    // Traced for the second row: the ordinary question is not allowed, the error one is, the user
    // is asked and says no, and the session's end is cancelled. In the third row nobody can be
    // asked, so cancelling is the way to keep the grades.
    const Case kept[] = {
        {"the user says no", true, false, {kDiscardQuestion}, {"interaction", "cancel"}},
        {"asked as a warning", false, true, {kDiscardQuestion}, {"interaction", "error_interaction", "cancel"}},
        {"no one may be asked", false, false, {}, {"interaction", "error_interaction", "cancel"}},
    };
    dialogs_->next_answer = false;
    for (const Case& c : kept) {
      dialogs_->shown.clear();
      FakeSessionEnd session;
      session.interaction = c.interaction;
      session.error_interaction = c.error_interaction;
      app_->commit_session_data(session);
      // The row's name goes with the failure message, since the line number is the same for each
      // row of the loop.
      QVERIFY2(dialogs_->shown == c.asked, c.name);
      QVERIFY2(session.calls == c.calls, qPrintable(session.calls.join(QLatin1Char(','))));
      QVERIFY2(grid->model()->index(0, 2).data().toString() == QStringLiteral("9"), c.name);
      QVERIFY(app_->isVisible());
    }

    // The user lets them go: the session may end, and the window's close at
    // the end asks nothing more.
    dialogs_->shown.clear();
    dialogs_->next_answer = true;
    FakeSessionEnd session;
    app_->commit_session_data(session);
    QCOMPARE(dialogs_->shown, QStringList{kDiscardQuestion});
    // Permission was asked and nothing was cancelled, so the session is free to end.
    QCOMPARE(session.calls, QStringList{"interaction"});
    // Giving the grades up reloads the cell from the store, which is why the close that follows
    // finds nothing to ask about.
    QCOMPARE(grid->model()->index(0, 2).data().toString(), QString());
    dialogs_->shown.clear();
    QVERIFY(app_->close());
    QVERIFY(dialogs_->shown.isEmpty());
  }

  void standard_dialogs_speak_spanish() {
    // Has to succeed first: the texts below are Qt's own and stay English until its translations
    // are installed.
    QVERIFY(install_spanish_qt_translations());
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Ver en:"));
    // Qt looks up the texts of standard buttons under this context, so it stands for the buttons
    // of the usual message boxes.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Abrir"));
  }

  void appearance_follows_the_desktop_palette() {
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // the first checks expect a light one.
    const QPalette light = QApplication::palette();
    QVERIFY(button("nav_reportes")->styleSheet().contains(QStringLiteral("#bfbfbf")));  // gray75
    QVERIFY(button("nav_dashboard")->styleSheet().contains(QStringLiteral("#3b8ed0")));

    QPalette dark = light;
    // Changing the window colour and its text colour is enough for the program to take the desktop
    // as dark.
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    // Read straight after the palette is set, with no event processing between, so the side bar
    // has to restyle itself during that call.
    QVERIFY(button("nav_reportes")->styleSheet().contains(QStringLiteral("#404040")));  // gray25
    QVERIFY(tivoran::testing::find<QWidget>(app_.get(), QStringLiteral("sidebar"))
                ->styleSheet()
                .contains(QStringLiteral("#2b2b2b")));  // gray17
    // The colour of the active button is the same in light and dark, unlike that of the other
    // entries.
    QVERIFY(button("nav_dashboard")->styleSheet().contains(QStringLiteral("#3b8ed0")));
    QApplication::setPalette(light);
    QVERIFY(button("nav_reportes")->styleSheet().contains(QStringLiteral("#bfbfbf")));
  }

  // Every screen re-picks its colour pairs, not only the side bar.
  void screens_follow_a_light_dark_switch() {
    // One student gives both tables a first row whose background colour can be read.
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
        "VALUES ('ABCDEFGHIJ', 'GOMA100315HDFRRN09', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    // Visiting both screens builds them; the student screen is then hidden behind the grades when
    // the palette changes.
    QTest::mouseClick(button("nav_control_escolar"), Qt::LeftButton);
    QTest::mouseClick(button("nav_evaluacion"), Qt::LeftButton);
    auto* students = tivoran::testing::find<RecordTableView>(app_.get(), QStringLiteral("student_table"));
    auto* grades = tivoran::testing::find<QTableView>(app_.get(), QStringLiteral("grade_grid"));
    // A function and not a stored list, because the style sheets must be read anew after each
    // change of palette.
    const auto headers = [&] {
      return QStringList{students->horizontalHeader()->styleSheet(), grades->horizontalHeader()->styleSheet()};
    };
    for (const QString& sheet : headers()) QVERIFY(sheet.contains(QStringLiteral("#b3b3b3")));  // gray70
    // The same index is read before and after the switch: the background comes from the model on
    // request, light #e5e5e5 and dark #262626.
    const auto cell = grades->model()->index(0, 2);
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), QColor(0xE5, 0xE5, 0xE5));

    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    for (const QString& sheet : headers()) QVERIFY(sheet.contains(QStringLiteral("#4d4d4d")));  // gray30
    for (const char* name : {"indicator_card_0", "indicator_card_3"}) {
      QVERIFY(tivoran::testing::find<QFrame>(app_.get(), QLatin1String(name))
                  ->styleSheet()
                  .contains(QStringLiteral("#262626")));  // gray15
    }
    QVERIFY(tivoran::testing::find<QFrame>(app_.get(), QStringLiteral("chart_panel"))
                ->styleSheet()
                .contains(QStringLiteral("#2b2b2b")));
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), QColor(0x26, 0x26, 0x26));
    // This table is on the hidden screen, so the check shows that a screen follows the switch
    // without being visible.
    QCOMPARE(students->records()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0x26, 0x26, 0x26));
    QApplication::setPalette(light);
    for (const QString& sheet : headers()) QVERIFY(sheet.contains(QStringLiteral("#b3b3b3")));
    QVERIFY(tivoran::testing::find<QFrame>(app_.get(), QStringLiteral("indicator_card_0"))
                ->styleSheet()
                .contains(QStringLiteral("#e5e5e5")));
  }

  void database_error_during_login() {
    open();
    // Removed after the window opened, so the failure meets the login and not the start-up check.
    fs::remove(store_->db_path());
    ConsoleCapture console;
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QCOMPARE(label("login_message")->text(), kBadLogin);
    // The user sees just the usual message; the cause goes to the console, which must begin with
    // this text.
    QVERIFY2(console.text().rfind("Error de base de datos durante el login: ", 0) == 0, console.text().c_str());
    // A login must not leave a new, empty database where the missing one was.
    QVERIFY(!fs::exists(store_->db_path()));
  }

  void title_falls_back_when_the_school_has_no_name() {
    // An empty value, not a missing row: the title must treat it as no name and fall back to the
    // program's own.
    store_->exec("UPDATE Parametros SET valor = '' WHERE nombre = 'NOMBRE_INSTITUCION'");
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QCOMPARE(app_->windowTitle(), QStringLiteral("Varn9 Secundarias - Sistema de Gestión"));
    store_->exec("UPDATE Parametros SET valor = 'Secundaria Nº 5 «Niños Héroes»' WHERE nombre = 'NOMBRE_INSTITUCION'");
    // The store was changed behind the window's back, so the title has to be asked to read it
    // again. The accents and quotation marks must come through unharmed.
    app_->update_title();
    QCOMPARE(app_->windowTitle(), QStringLiteral("Secundaria Nº 5 «Niños Héroes» - Sistema de Gestión"));
  }

  void an_administrator_names_the_school_and_opens_an_account_for_a_teacher() {
    open();
    login(QStringLiteral("admin"), QStringLiteral("Clave-Admin-2026"));
    QTest::mouseClick(button("nav_configuracion"), Qt::LeftButton);
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("configuracion_frame"));
    auto* school = entry("config_NOMBRE_INSTITUCION");
    QVERIFY(school);
    // Selecting and deleting first replaces the name as a user would; otherwise the typed text
    // would join the old one.
    school->selectAll();
    QTest::keyClick(school, Qt::Key_Delete);
    type_text(school, QStringLiteral("Secundaria Técnica 12"));
    type_text(entry("config_FECHA_INICIO_INSCRIPCION"), QStringLiteral("2026-08-24"));
    QTest::mouseClick(button("save_config_button"), Qt::LeftButton);
    QCOMPARE(label("config_status")->text(), QStringLiteral("Configuración guardada exitosamente."));
    // Saving renews the title at once, without a new login.
    QCOMPARE(app_->windowTitle(), QStringLiteral("Secundaria Técnica 12 - Sistema de Gestión"));
    school->selectAll();
    QTest::keyClick(school, Qt::Key_Delete);
    QTest::mouseClick(button("save_config_button"), Qt::LeftButton);
    // An emptied name can be saved, and the title falls back to the program's own.
    QCOMPARE(app_->windowTitle(), QStringLiteral("Varn9 Secundarias - Sistema de Gestión"));

    QTest::mouseClick(button("nav_usuarios"), Qt::LeftButton);
    QCOMPARE(visible_frame()->objectName(), QStringLiteral("usuarios_frame"));
    // Just the administrator so far, which is why the account created below gets number 2.
    QCOMPARE(tivoran::testing::find<RecordTableView>(app_.get(), QStringLiteral("user_table"))->records()->rowCount(),
             1);
    // No role is chosen in the form; the Docente role seen after the login below is therefore the
    // form's own preset.
    type_text(entry("user_nombre"), QStringLiteral("Doña Tere"));
    type_text(entry("user_username"), QStringLiteral("tere"));
    type_text(entry("user_password"), QStringLiteral("pizarrón"));
    QTest::mouseClick(button("save_user_button"), Qt::LeftButton);
    QCOMPARE(label("user_form_status")->text(), QStringLiteral("Usuario 2 creado exitosamente."));

    QTest::mouseClick(button("logout_button"), Qt::LeftButton);
    login(QStringLiteral("tere"), QStringLiteral("pizarrón"));
    QCOMPARE(label("sidebar_role")->text(), QStringLiteral("Rol: Docente"));
    QCOMPARE(nav_buttons(app_.get()), (QStringList{"Dashboard", "Control Escolar", "Evaluación", "Reportes"}));
    // Asked for directly, as the teacher has no button for it; the screen must not be built.
    app_->select_frame_by_name(QStringLiteral("usuarios"));
    QVERIFY(!app_->cached_frame(QStringLiteral("usuarios")));
  }

  void logo_and_icon_from_the_resource_folder() {
    // A relative path, so the images land in the store's folder, which is the working directory
    // during the test.
    fs::create_directories("assets/images");
    {
      ConsoleCapture console;
      open();
      QVERIFY(console.text().find("Advertencia: No se encontró 'assets/images/varn9sec.ico'.") != std::string::npos);
    }
    // Twice the width shown on the login screen and an uneven height, so both the scaling and its
    // rounding can be checked.
    QImage logo(600, 259, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    QVERIFY(logo.save(QStringLiteral("assets/images/logo.png")));
    QVERIFY(logo.save(QStringLiteral("assets/images/varn9sec.ico")));
    {
      ConsoleCapture console;
      // The images are read when a window is built, so each change of the files needs a new
      // window.
      open();
      // With both files in place the start must print nothing, neither the icon warning nor a logo
      // error.
      QCOMPARE(console.text(), std::string());
      QVERIFY(!label("login_logo")->pixmap().isNull());
      QCOMPARE(label("login_logo")->pixmap().size(), QSize(300, 129));  // 259 * 300 / 600, rounded down
      QVERIFY(!app_->windowIcon().isNull());
    }
    // Begins with the PNG signature and then breaks off into plain text, so the file looks like an
    // image but cannot be decoded.
    std::ofstream("assets/images/logo.png", std::ios::trunc) << "\x89PNG\r\n\x1a\n roto";
    std::ofstream("assets/images/varn9sec.ico", std::ios::trunc) << "no es un icono";
    {
      ConsoleCapture console;
      open();
      QVERIFY2(console.text().find("Advertencia: No se pudo cargar el ícono: ") != std::string::npos,
               console.text().c_str());
      QVERIFY2(console.text().find("Error al cargar el logo: ") != std::string::npos, console.text().c_str());
      // Broken images cost just a message: the login screen still opens, with the name in place of
      // the logo.
      QCOMPARE(label("login_logo")->text(), QStringLiteral("Varn9 Secundarias"));
    }
  }

  void startup_refuses_an_unusable_store() {
    const fs::path db = store_->db_path();
    fs::remove(db);
    {
      ConsoleCapture console;
      // Without the third argument a missing store is refused, not created. The path must appear
      // both on the console and in the dialog, so the user knows which file was expected.
      QVERIFY(!open_application(store_->store(), *dialogs_));
      QVERIFY(console.text().find(db.string()) != std::string::npos);
    }
    QCOMPARE(dialogs_->shown.size(), 1);
    QVERIFY(dialogs_->shown[0].startsWith(QStringLiteral("error|Base de datos no disponible|")));
    QVERIFY(dialogs_->shown[0].contains(QString::fromStdString(db.string())));
    QVERIFY(!fs::exists(db));

    // The file exists this time but is no database; the start must refuse it and leave its content
    // as it is.
    std::ofstream(db) << "hoja de cálculo, no base de datos";
    ConsoleCapture console;
    QVERIFY(!open_application(store_->store(), *dialogs_));
    QCOMPARE(dialogs_->shown.size(), 2);
    std::ifstream in(db);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QCOMPARE(content, std::string("hoja de cálculo, no base de datos"));

    // A good store opens on the login screen.
    fs::remove(db);
    // A second store, apart from the one spoiled above. It is declared before the window so that
    // it outlives it.
    TestStore fresh;
    auto window = open_application(fresh.store(), *dialogs_);
    QVERIFY(window);
    QVERIFY(tivoran::testing::find<QLineEdit>(window.get(), QStringLiteral("login_user")));
  }

  void first_start_of_an_installed_program_prepares_a_school() {
    fs::remove(store_->db_path());
    QString user, password, copied;
    // Starts as true so that the check below fails if the dialog's function never runs.
    bool closed_by_escape = true;
    // Runs in place of the user while the dialog is up: reads the account, tries Escape, copies
    // the password and continues. What it returns counts as the dialog's answer.
    dialogs_->on_dialog = [&](QDialog& dialog) {
      dialog.show();
      user = tivoran::testing::find<QLineEdit>(&dialog, QStringLiteral("first_admin_user"))->text();
      password = tivoran::testing::find<QLineEdit>(&dialog, QStringLiteral("first_admin_password"))->text();
      // Shown once: the window does not go away by mistake.
      QTest::keyClick(&dialog, Qt::Key_Escape);
      // Escape would normally close a QDialog, and the password would be lost with it.
      closed_by_escape = !dialog.isVisible();
      QTest::mouseClick(tivoran::testing::find<QPushButton>(&dialog, QStringLiteral("copy_password_button")),
                        Qt::LeftButton);
      copied = QGuiApplication::clipboard()->text();
      QTest::mouseClick(tivoran::testing::find<QPushButton>(&dialog, QStringLiteral("first_start_continue")),
                        Qt::LeftButton);
      return dialog.result() == QDialog::Accepted;
    };
    {
      ConsoleCapture console;
      // The true marks an installed program, which prepares a missing store where the plain start
      // refuses it.
      app_ = open_application(store_->store(), *dialogs_, true);
      QVERIFY(app_);
      // The generated password may be shown in the dialog but must not appear in the console
      // output.
      QVERIFY(console.text().find(password.toStdString()) == std::string::npos);
    }
    // "No" to bringing a school in: a new one.
    QCOMPARE(dialogs_->shown.size(), 2);
    QVERIFY(dialogs_->shown[0].startsWith(QStringLiteral("question|Primer inicio|")));
    QCOMPARE(dialogs_->shown[1], QStringLiteral("dialog|Escuela nueva preparada"));
    QCOMPARE(user, QStringLiteral("admin"));
    QVERIFY(password.size() >= 12);
    QVERIFY(!closed_by_escape);
    QCOMPARE(copied, password);
    // The password shown opens the program as its administrator.
    app_->show();
    login(user, password);
    QCOMPARE(label("sidebar_role")->text(), QStringLiteral("Rol: Administrador"));
    // The next start finds the school and shows nothing more.
    app_.reset();
    app_ = open_application(store_->store(), *dialogs_, true);
    QVERIFY(app_);
    // Still the two dialogs of the first start: the second one found the school and had nothing to
    // ask.
    QCOMPARE(dialogs_->shown.size(), 2);
  }

  void an_installed_program_brings_an_older_store_forward_after_saying_so() {
    const fs::path db = store_->db_path();
    fs::remove(db);
    {
      // Builds an old store by hand from the version 1 schema and the seed rows. The block closes
      // the connection before the program opens the file.
      SQLite::Database v1(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // Found from the path of this source file, up from "gui" to the "fixtures" folder beside it,
      // so the working directory does not matter.
      std::ifstream in(fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "schema_v1.sql");
      v1.exec(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
      v1.exec(kSeedSql);
      v1.exec("INSERT INTO Parametros VALUES ('CICLO_ESCOLAR', '2026-2027')");
    }
    // Run from a source tree, an older store is only reported: the setup program upgrades it.
    QVERIFY(!open_application(store_->store(), *dialogs_));
    // A format 1 store carries user_version 0, the value SQLite gives a new file; still reading 0
    // shows that the refused start changed nothing.
    QCOMPARE(SQLite::Database(db.string()).execAndGet("PRAGMA user_version").getInt(), 0);
    dialogs_->shown.clear();

    app_ = open_application(store_->store(), *dialogs_, true);
    QVERIFY(app_);
    // One notice naming both formats, and one naming the copy that was kept of the old file.
    QCOMPARE(dialogs_->shown.size(), 2);
    QVERIFY(dialogs_->shown[0].startsWith(QStringLiteral("info|Actualización de la base de datos|")));
    QVERIFY(dialogs_->shown[0].contains(QStringLiteral("del formato 1 al %1").arg(kStoreFormat)));
    QVERIFY(dialogs_->shown[1].contains(QStringLiteral("Copia del archivo anterior: ")));
    QCOMPARE(SQLite::Database(db.string()).execAndGet("PRAGMA user_version").getInt(), kStoreFormat);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(db.parent_path())) {
      // The comparison adds 1 for a file whose name begins with this prefix and 0 for others; the
      // rest of the copy's name is left open.
      copies += e.path().filename().string().rfind("tivoran.db.respaldo-v1-", 0) == 0;
    }
    QCOMPARE(copies, 1);
  }

  void first_start_can_bring_in_the_school_used_so_far() {
    // The school of a source tree: a student and a photo.
    TestStore before;
    before.exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) VALUES "
        "('F1', 'C1', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    fs::create_directories(before.dir() / "assets" / "fotos");
    std::ofstream(before.dir() / "assets" / "fotos" / "F1_foto.jpg") << "foto";
    // Joins path and content of each file under the old school's folder, so a file added, removed
    // or changed there would alter the text.
    const auto sum = [&] {
      std::string all;
      for (const auto& e : fs::recursive_directory_iterator(before.dir())) {
        if (e.is_regular_file()) all += e.path().string() + ":" + testing::read_file(e.path()) + "\n";
      }
      return all;
    };
    const std::string as_it_was = sum();
    fs::remove(store_->db_path());

    // Cancelling the file dialog prepares nothing, and says so.
    dialogs_->next_answer = true;
    QVERIFY(!open_application(store_->store(), *dialogs_, true));
    QVERIFY(dialogs_->shown.last().startsWith(QStringLiteral("info|Primer inicio|No se preparó ninguna escuela")));
    // A cancelled first start leaves no store behind, so the next start can ask again, as it does
    // below.
    QVERIFY(!fs::exists(store_->db_path()));

    // The user picks just the database; the photos have to be found from there, in "assets" beside
    // the "database" folder.
    dialogs_->next_file = QString::fromStdString((before.dir() / "database" / "tivoran.db").string());
    {
      ConsoleCapture console;
      app_ = open_application(store_->store(), *dialogs_, true);
    }
    QVERIFY(app_);
    QVERIFY(dialogs_->shown.last().startsWith(QStringLiteral("info|Primer inicio|Se trajo la escuela de ")));
    QVERIFY(dialogs_->shown.last().contains(QStringLiteral("1 estudiantes y 1 fotos")));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes WHERE folio = 'F1'"), 1);
    QCOMPARE(testing::read_file(store_->dir() / "assets" / "fotos" / "F1_foto.jpg"), std::string("foto"));
    // Bringing the school in must copy and not move: the old folder is exactly as it was.
    QCOMPARE(sum(), as_it_was);
    // The working archive of the import, written next to the new database, must not be left
    // behind.
    QVERIFY(!fs::exists(store_->db_path().parent_path() / ".importacion.zip"));
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
