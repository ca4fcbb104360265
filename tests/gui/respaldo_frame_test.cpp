// The "Respaldo" tab of the configuration screen driven through the dialog
// seams (save, open, confirmation), and the daily automatic backup with its
// worker thread.
#include "app/respaldo_automatico.h"
#include "app/startup.h"
#include "core/copia_escuela.h"
#include "core/instance_lock.h"
#include "core/respaldo.h"
#include "modules/control_escolar.h"
#include "screens/config_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace tivoran;
using testing::FakeShell;
using testing::find;
using testing::kind;
using testing::TestStore;
namespace fs = std::filesystem;

namespace {}  // namespace

// Every slot starts from a new store: init fills it, moves the working directory into its folder
// and shows the configuration screen on its backup tab. A test then sets the answers of the fake
// dialogs, clicks a button, and compares the status label, the recorded dialogs and the store
// itself. The two counters tell which hooks the screen called. The frame holds the shell and the
// registro by reference, so it is built last and destroyed first.
class RespaldoFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  // Optional because it needs the store's folder to start and has to end before the store does.
  std::optional<testing::WorkingDirectory> cwd_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<ConfigFrame> frame_;
  // Both counters are raised by the hooks set in init. A declined restore raises stopped_ alone; a
  // completed one raises this one too.
  int back_to_login_ = 0;
  int stopped_ = 0;

  QLabel* status() { return find<QLabel>(frame_.get(), QStringLiteral("backup_status")); }
  // The handler runs inside the click and takes its dialog answers from the fake, so those answers
  // must be set before calling this.
  void click(const char* name) {
    QTest::mouseClick(find<QPushButton>(frame_.get(), QLatin1String(name)), Qt::LeftButton);
  }
  // The test works in the store's folder, so its photos and QR images are the store's.
  UbicacionDatos data() const { return UbicacionDatos::for_store(store_->store()); }
  // What a refused or declined restore must leave exactly as it was.
  std::string state() const {
    // A file store is compared byte for byte. A server store has no file to read, so its rows are
    // condensed over a connection of their own.
    if (!store_->en_servidor()) return testing::read_file(store_->db_path());
    bd::Conexion db = store_->store().conectar();
    return huella_de_filas(db);
  }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    // Has to come before the folders are created, because their relative paths must land in the
    // store's folder.
    cwd_.emplace(store_->dir());
    fs::create_directories("assets/fotos");
    fs::create_directories("assets/qr");
    fs::create_directories("out");
    // Two students, but images for F1 alone, which gives the "2 estudiantes, 1 fotos y 1 imágenes
    // QR" expected of a backup.
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, cct, ciclo_escolar) VALUES "
        "('F1', 'AAAA000101HDFXXX01', 'Ana', 'X', '2026-2027'), "
        "('F2', 'BBBB000101HDFXXX02', 'Beto', 'X', '2026-2027')");
    // A run of 2000 equal bytes is easy to recognise later, when the restore has to bring this
    // photo back over a changed one.
    store_->poner_imagen("assets/fotos/F1_foto.jpg", std::string(2000, 'j'));
    store_->poner_imagen("assets/qr/F1_qr.png", std::string(300, 'q'));
    shell_ = std::make_unique<FakeShell>();
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    frame_ = std::make_unique<ConfigFrame>(nullptr, *shell_, *registro_);
    back_to_login_ = stopped_ = 0;
    // The hooks go by position: the line about automatic backups, the stop of background work, the
    // return to login, and the question about work typed elsewhere. With the first and last empty,
    // the tab makes its own line and no typed work holds up a restore.
    frame_->set_respaldo_hooks({nullptr, [this] { ++stopped_; }, [this] { ++back_to_login_; }, {}});
    frame_->resize(1000, 650);
    frame_->show();
    frame_->refresh();
    // Page 1 is the backup tab; it must be the current page for its buttons to be on screen when
    // the tests click them.
    find<QTabWidget>(frame_.get(), QStringLiteral("config_tabs"))->setCurrentIndex(1);
  }
  // Reverse of init: the screen goes before the shell and registro it refers to, and the working
  // directory is left before its store is destroyed.
  void cleanup() {
    frame_.reset();
    registro_.reset();
    shell_.reset();
    cwd_.reset();
    store_.reset();
  }

  void the_tab_sits_beside_the_school_settings() {
    auto* tabs = find<QTabWidget>(frame_.get(), QStringLiteral("config_tabs"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Respaldo"));
    QCOMPARE(find<QPushButton>(frame_.get(), QStringLiteral("backup_button"))->text(),
             QStringLiteral("Crear respaldo ahora"));
    QCOMPARE(find<QPushButton>(frame_.get(), QStringLiteral("restore_button"))->text(),
             QStringLiteral("Restaurar respaldo…"));
    const QString automatic = find<QLabel>(frame_.get(), QStringLiteral("auto_backup_status"))->text();
    QVERIFY2(automatic.contains(QString::fromStdString(carpeta_respaldos(store_->db_path()).string())),
             qPrintable(automatic));

    // A backup dated ahead (the clock ran ahead once) is named for the
    // administrator, since rotation leaves it alone.
    fs::create_directories(carpeta_respaldos(store_->db_path()));
    // The content is a single "x" and the file was written just now, so the date 2099-01-01 can
    // come from the name alone.
    std::ofstream(carpeta_respaldos(store_->db_path()) / "Respaldo_Tivoran_2099-01-01_0800.zip") << "x";
    // The label was filled before this file existed; the refresh makes the tab look at the folder
    // again.
    frame_->refresh_backup_tab();
    const QString ahead = find<QLabel>(frame_.get(), QStringLiteral("auto_backup_status"))->text();
    QVERIFY2(ahead.contains(QStringLiteral("1 respaldo(s) tienen una fecha posterior a hoy (el reloj del equipo estuvo "
                                           "adelantado): Respaldo_Tivoran_2099-01-01_0800.zip.")),
             qPrintable(ahead));
  }

  // Runs one click for each answer of the save dialog: cancelled, a name without extension, and a
  // folder that does not exist.
  void create_backup_saves_and_reports_or_explains() {
    struct Case {
      QString answer;  // what the save dialog answers
      QString kind;
      QString text;
      fs::path file;
    };
    const fs::path out = store_->dir() / "out";
    // The second answer lacks ".zip" and both the message and the file must have it added. The
    // third points into "falta", which nobody creates, so writing fails there.
    const Case cases[] = {
        {QString(), QString(), QString(), {}},  // cancelled: nothing happens
        {QString::fromStdString((out / "copia").string()), QStringLiteral("success"),
         QStringLiteral("Respaldo guardado en %1.zip").arg(QString::fromStdString((out / "copia").string())),
         out / "copia.zip"},
        {QString::fromStdString((out / "falta" / "copia.zip").string()), QStringLiteral("error"),
         QStringLiteral("No se pudo crear el respaldo: No se pudo guardar"), out / "falta" / "copia.zip"},
    };
    for (const Case& c : cases) {
      // Cleared each round so that the size of 1 below counts this click's dialog and not those of
      // earlier rounds.
      shell_->fake_dialogs.shown.clear();
      shell_->fake_dialogs.next_save_file = c.answer;
      click("backup_button");
      QCOMPARE(shell_->fake_dialogs.shown.size(), 1);
      const QString asked = shell_->fake_dialogs.shown[0];
      QVERIFY2(asked.startsWith(QStringLiteral("save_file|Guardar respaldo|")), qPrintable(asked));
      // The click uses the current time, so the suggested name is matched by its shape, as in
      // Respaldo_Tivoran_2026-12-01_0800.zip, and not by a fixed date.
      QVERIFY2(
          asked.contains(QRegularExpression(QStringLiteral("/Respaldo_Tivoran_\\d{4}-\\d\\d-\\d\\d_\\d{4}\\.zip\\|"))),
          qPrintable(asked));
      // The cancelled case expects an empty kind, which holds because it runs first, while the
      // label has no result to show yet.
      QCOMPARE(kind(status()), c.kind);
      QVERIFY2(status()->text().startsWith(c.text), qPrintable(status()->text()));
      if (c.kind == QStringLiteral("success")) {
        QVERIFY2(status()->text().contains(QStringLiteral("2 estudiantes, 1 fotos y 1 imágenes QR")),
                 qPrintable(status()->text()));
        verificar_respaldo(c.file, store_->db_path(), true);
        // Exactly one row at this point also shows that the cancelled round before it logged
        // nothing.
        QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'RESPALDO' AND id_usuario = 1"),
                 1);
      } else if (!c.file.empty()) {
        // A failed backup must leave no file under the chosen name that could be taken for a good
        // one.
        QVERIFY(!fs::exists(c.file));
      }
    }
  }

  void restore_asks_first_then_replaces_and_returns_to_login() {
    OpcionesRespaldo options;
    // A fixed time makes the texts predictable: 2026-11-30 in the question and 2026-11-30 09:30 in
    // the closing message.
    options.ahora = QDateTime(QDate(2026, 11, 30), QTime(9, 30));
    const fs::path backup = store_->dir() / "out" / "r.zip";
    crear_respaldo(data(), backup, options);
    // From here the store differs from the backup by one row and one photo, so the restore has to
    // prove that it brings back both.
    store_->exec("DELETE FROM Estudiantes WHERE folio = 'F2'");
    store_->poner_imagen("assets/fotos/F1_foto.jpg", "otra foto");
    const std::string before = state();
    // The school year is read from the store, so the expected question does not depend on the
    // value the store was seeded with.
    const QString question =
        QStringLiteral(
            "question|Restaurar respaldo|Se reemplazarán los datos actuales por los del respaldo del 2026-11-30 "
            "(Escuela Secundaria de Ejemplo Tivoran, ciclo %1, 2 estudiantes). ¿Continuar?")
            .arg(QString::fromStdString(
                store_->scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'")));
    shell_->fake_dialogs.next_file = QString::fromStdString(backup.string());

    // Declined: nothing changes.
    shell_->fake_dialogs.next_answer = false;
    click("restore_button");
    // Two dialogs: the one that picks the file, then the question.
    QCOMPARE(shell_->fake_dialogs.shown.size(), 2);
    QCOMPARE(shell_->fake_dialogs.shown[1], question);
    QCOMPARE(kind(status()), QStringLiteral("warning"));
    QCOMPARE(state(), before);
    QCOMPARE(back_to_login_, 0);
    // The stop hook has run although the user said no; it does not wait for a restore to go
    // through.
    QCOMPARE(stopped_, 1);

    // Accepted: the backup's data, an info box, and back to the login window.
    shell_->fake_dialogs.next_answer = true;
    click("restore_button");
    // The list was not cleared: two entries from the declined click plus file dialog, question and
    // info box make five, hence the indexes 3 and 4.
    QCOMPARE(shell_->fake_dialogs.shown.size(), 5);
    QCOMPARE(shell_->fake_dialogs.shown[3], question);
    QVERIFY2(shell_->fake_dialogs.shown[4].startsWith(
                 QStringLiteral("info|Respaldo restaurado|Se restauró el respaldo del 2026-11-30 09:30")),
             qPrintable(shell_->fake_dialogs.shown[4]));
    QCOMPARE(kind(status()), QStringLiteral("success"));
    QCOMPARE(back_to_login_, 1);
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 2);
    QCOMPARE(store_->imagen("assets/fotos/F1_foto.jpg").value_or(""), std::string(2000, 'j'));
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'RESTAURACION' AND id_usuario = 1"),
             1);
    // One safety copy after two clicks: the accepted restore saved the data it replaced, and the
    // declined one made no copy.
    QCOMPARE(respaldos_en(carpeta_respaldos_seguridad(store_->db_path())).size(), std::size_t{1});
    // The tab lists it with its reason, apart from the daily ones.
    const QString listed = find<QLabel>(frame_.get(), QStringLiteral("auto_backup_status"))->text();
    QVERIFY2(listed.contains(QStringLiteral(" · antes de restaurar · Respaldo_Tivoran_")), qPrintable(listed));
  }

  // Typed work elsewhere is asked about before the data is replaced; "No"
  // means no restore.
  void keeping_typed_work_means_no_restore() {
    const fs::path backup = store_->dir() / "out" / "r.zip";
    crear_respaldo(data(), backup);
    store_->exec("DELETE FROM Estudiantes WHERE folio = 'F2'");
    const std::string before = state();
    int asked = 0;
    // Setting the hooks replaces the whole set, so the two counters are passed again next to the
    // new fourth hook, whose false means the user keeps the typed work.
    frame_->set_respaldo_hooks({nullptr, [this] { ++stopped_; }, [this] { ++back_to_login_; },
                                [&asked] {
                                  ++asked;
                                  return false;
                                }});
    shell_->fake_dialogs.next_file = QString::fromStdString(backup.string());
    // With a yes ready for the restore question, the hook's false is what has to stop the restore.
    shell_->fake_dialogs.next_answer = true;
    click("restore_button");
    QCOMPARE(asked, 1);
    QCOMPARE(status()->text(), QStringLiteral("No se restauró el respaldo; los datos actuales no cambiaron."));
    QCOMPARE(kind(status()), QStringLiteral("warning"));
    QCOMPARE(state(), before);
    QCOMPARE(back_to_login_, 0);
  }

  void a_bad_backup_is_refused_before_any_question() {
    testing::write_file("out/no.zip", "no soy un respaldo");
    const std::string before = state();
    shell_->fake_dialogs.next_file = QString::fromStdString((store_->dir() / "out" / "no.zip").string());
    // Were a question asked after all, it would be answered yes, and the comparison of the store's
    // state would show the damage.
    shell_->fake_dialogs.next_answer = true;
    click("restore_button");
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);  // the open dialog only
    QCOMPARE(kind(status()), QStringLiteral("error"));
    QVERIFY2(status()->text().startsWith(
                 QStringLiteral("No se restauró el respaldo: El archivo no es un respaldo de Tivoran")),
             qPrintable(status()->text()));
    QCOMPARE(state(), before);
    QCOMPARE(back_to_login_, 0);
  }

  void the_automatic_backup_runs_once_a_day_and_stops_cleanly() {
    RespaldoAutomatico automatic(data());
    // The spy has to be connected before the run starts, or the report of a quick run could be
    // missed.
    QSignalSpy done(&automatic, &RespaldoAutomatico::terminado);
    const QDateTime day1(QDate(2026, 12, 1), QTime(8, 0));
    automatic.al_iniciar_sesion(1, day1);
    QVERIFY(automatic.en_curso());
    // The wait runs the event loop, which the worker's report needs to arrive; 60000 ms is a
    // limit, not the expected time.
    QVERIFY(done.wait(60000));
    QCOMPARE(done.at(0).at(0).toBool(), true);
    QVERIFY(!automatic.en_curso());
    const fs::path folder = carpeta_respaldos(store_->db_path());
    // Date and time in the name come from the moment passed in: 08:00 on day one gives _0800,
    // whatever the clock says.
    QVERIFY(fs::exists(folder / "Respaldo_Tivoran_2026-12-01_0800.zip"));

    // A second login the same day takes none.
    automatic.al_iniciar_sesion(1, day1.addSecs(3600));
    QVERIFY(!automatic.en_curso());

    // Stopped at once (a logout): either no file or a whole one, never a part.
    automatic.al_iniciar_sesion(1, QDateTime(QDate(2026, 12, 2), QTime(8, 0)));
    // The call must not return while the worker still writes, since the folder is read right after
    // it.
    automatic.detener();
    QVERIFY(!automatic.en_curso());
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Searching backwards from position 0 can match there alone, so this tests whether the name
      // begins with a dot.
      QVERIFY2(entry.path().filename().string().rfind(".", 0) != 0, entry.path().c_str());
      verificar_respaldo(entry.path(), store_->db_path(), false);
    }
    QCoreApplication::processEvents();  // a late report of the stopped run is ignored
    // Still the one report of day one; the second login took no backup and the stopped run stays
    // silent even once its events are processed.
    QCOMPARE(done.size(), 1);
    QVERIFY(automatic.estado().contains(QString::fromStdString(folder.string())));

    // The tab shows the line of the automatic backups.
    frame_->set_respaldo_hooks({[&automatic] { return automatic.estado(); }, {}, {}, {}});
    QCOMPARE(find<QLabel>(frame_.get(), QStringLiteral("auto_backup_status"))->text(), automatic.estado());
  }

  void a_second_copy_is_told_that_one_is_open_and_a_pending_restore_is_finished_first() {
    // The checks below look for a lock and a journal next to the database file, which a server
    // store does not have.
    if (store_->en_servidor()) QSKIP("the instance lock and the restore journal belong to a file store");
    testing::FakeDialogs dialogs;
    {
      // This window holds the instance lock until the end of the block, which is what makes the
      // next two attempts fail.
      auto first = open_application(store_->store(), dialogs);
      QVERIFY(first);
      QVERIFY(!open_application(store_->store(), dialogs));
      QCOMPARE(dialogs.shown.size(), 1);
      QCOMPARE(dialogs.shown[0],
               QStringLiteral("error|Tivoran ya está abierto|") + QString::fromUtf8(kProgramaYaAbierto));
      // The setup program cannot take the data from under it either.
      QVERIFY(!InstanceLock(store_->db_path()).tomar());
    }
    // Works now that the first window is gone. The temporary lock ends with this statement, so the
    // start-up further down can take it.
    QVERIFY(InstanceLock(store_->db_path()).tomar());

    // A restore that stopped after its journal: start-up finishes it before reading the store.
    const fs::path backup = store_->dir() / "out" / "r.zip";
    crear_respaldo(data(), backup);
    store_->exec("DELETE FROM Estudiantes");
    OpcionesRespaldo options;
    // Throwing just before step 3 stands for a program cut off halfway; by then the journal is on
    // disk, as the check below confirms.
    options.antes_de_paso = [](int step) {
      if (step == 3) throw std::runtime_error("corte");
    };
    auto prepared = preparar_restauracion(data(), backup);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, aplicar_restauracion(*prepared, options));
    QVERIFY(fs::exists(store_->db_path().string() + ".restauracion"));
    auto window = open_application(store_->store(), dialogs);
    QVERIFY(window);
    QVERIFY(!fs::exists(store_->db_path().string() + ".restauracion"));
    // The table was emptied after the backup, so two students can come only from the restore that
    // start-up completed.
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM Estudiantes"), 2);
  }
};

QTEST_MAIN(RespaldoFrameTest)
#include "respaldo_frame_test.moc"
