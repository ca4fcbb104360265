// The start of the program on a store of an earlier format, on the engine
// under test: run from a source tree it only says how to upgrade; installed,
// it says what it will do, brings the store forward and opens. And a
// session whose data another desk replaced (a new cycle, a restore).
#include "app/startup.h"
#include "app/tivoran_app.h"
#include "core/store.h"
#include "support/console_capture.h"
#include "support/fake_dialogs.h"
#include "support/test_store.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace tivoran;
using testing::ConsoleCapture;
using testing::FakeDialogs;
using testing::TestStore;

class ArranqueTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;

  int formato() const {
    return static_cast<int>(store_->en_servidor() ? store_->scalar_int("SELECT formato FROM FormatoAlmacen")
                                                   : store_->scalar_int("PRAGMA user_version"));
  }

 private slots:
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
  }
  void cleanup() {
    cwd_.reset();
    store_.reset();
  }

  void an_older_store_is_brought_forward_by_an_installed_program() {
    // Format 2: before the table of closed cycles.
    store_->exec("DROP TABLE HistorialCiclos");
    store_->exec(store_->en_servidor() ? "UPDATE FormatoAlmacen SET formato = 2" : "PRAGMA user_version = 2");

    FakeDialogs dialogs;
    {
      ConsoleCapture console;
      QVERIFY(!open_application(store_->store(), dialogs));
    }
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(QStringLiteral("error|Base de datos no disponible|")));
    QVERIFY(dialogs.shown[0].contains(store_->en_servidor() ? QStringLiteral("tivoran-setup --upgrade --server")
                                                            : QStringLiteral("tivoran-setup --upgrade")));
    QCOMPARE(formato(), 2);

    dialogs.shown.clear();
    std::unique_ptr<TivoranApp> app;
    {
      ConsoleCapture console;
      app = open_application(store_->store(), dialogs, true);
    }
    QVERIFY(app);
    QCOMPARE(dialogs.shown.size(), 2);
    QVERIFY(dialogs.shown[0].startsWith(QStringLiteral("info|Actualización de la base de datos|")));
    QVERIFY(dialogs.shown[0].contains(QStringLiteral("del formato 2 al %1").arg(kStoreFormat)));
    QVERIFY(dialogs.shown[1].contains(QStringLiteral("se actualizó del formato 2 al %1").arg(kStoreFormat)));
    // A file keeps a copy beside it; a server's upgrade is one transaction and needs none.
    QCOMPARE(dialogs.shown[1].contains(QStringLiteral("Copia del archivo anterior")), !store_->en_servidor());
    QCOMPARE(formato(), kStoreFormat);
    QCOMPARE(store_->scalar_int("SELECT COUNT(*) FROM HistorialCiclos"), 0);
  }

  // A store of this format that an older version upgraded without an index
  // gets it at the start of an installed program, and the next start asks
  // nothing.
  void a_store_of_this_format_without_an_index_gets_it_at_start() {
    store_->exec("DROP INDEX idx_estudiantes_ciclo_estatus");
    const auto indices = [this] {
      return store_->scalar_int(store_->en_servidor()
                                    ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                                      "AND indexname = 'idx_estudiantes_ciclo_estatus'"
                                    : "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_estudiantes_ciclo_estatus'");
    };
    FakeDialogs dialogs;
    std::unique_ptr<TivoranApp> app;
    {
      ConsoleCapture console;
      app = open_application(store_->store(), dialogs, true);
    }
    QVERIFY(app);
    QCOMPARE(dialogs.shown.size(), 2);
    QVERIFY2(dialogs.shown[0].contains(QStringLiteral("le faltan tablas, columnas o índices")), qPrintable(dialogs.shown[0]));
    QVERIFY2(dialogs.shown[1].contains(QStringLiteral("se actualizó y sigue en el formato %1 (se le agregaron").arg(kStoreFormat)),
             qPrintable(dialogs.shown[1]));
    QCOMPARE(indices(), std::int64_t{1});
    app.reset();

    dialogs.shown.clear();
    {
      ConsoleCapture console;
      app = open_application(store_->store(), dialogs, true);
    }
    QVERIFY(app);
    QCOMPARE(dialogs.shown.size(), 0);
  }

  // Another desk started the new school year (or restored a backup) while
  // this session was open: on a server the window says so and goes back to
  // the login window; this desk's own change does not.
  void a_session_goes_back_to_login_when_another_desk_replaced_the_school() {
    FakeDialogs dialogs;
    TivoranApp app(store_->store(), dialogs);
    app.show();
    auto* user = app.findChild<QLineEdit*>(QStringLiteral("login_user"));
    auto* password = app.findChild<QLineEdit*>(QStringLiteral("login_password"));
    QVERIFY(user && password);
    QTest::keyClicks(user, QStringLiteral("admin"));
    QTest::keyClicks(password, QString::fromLatin1(testing::kAdminPassword));
    {
      ConsoleCapture console;
      QTest::keyClick(password, Qt::Key_Return);
    }
    QVERIFY(app.acting_user_id());
    const auto cambiar = [&](const std::string& proceso) {
      bd::Conexion db = store_->store().conectar();
      bd::Transaccion tx(db);
      avanzar_generacion_de_datos(db, generacion_de_datos(db).numero);
      db.exec("UPDATE Parametros SET valor = '" + std::to_string(generacion_de_datos(db).numero) + "|" + proceso +
              "' WHERE nombre = 'GENERACION_DATOS'");
      tx.commit();
    };
    cambiar(this_process_token());  // this desk's own new cycle
    app.check_data_replaced_elsewhere();
    QVERIFY(app.acting_user_id());
    QVERIFY(dialogs.shown.isEmpty());

    cambiar("otro-equipo");
    app.check_data_replaced_elsewhere();
    if (!store_->en_servidor()) {
      QVERIFY(app.acting_user_id());  // a file has one desk
      return;
    }
    QVERIFY(!app.acting_user_id());
    QVERIFY(app.findChild<QLineEdit*>(QStringLiteral("login_user")));
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(
        QStringLiteral("info|Datos cambiados en otro equipo|Otro equipo inició el nuevo ciclo escolar o restauró")));
  }
};

QTEST_MAIN(ArranqueTest)
#include "arranque_test.moc"
