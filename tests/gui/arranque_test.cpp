// The start of the program on a store of an earlier format, on the engine
// under test: run from a source tree it only says how to upgrade; installed,
// it says what it will do, brings the store forward and opens.
#include "app/startup.h"
#include "app/tivoran_app.h"
#include "core/store.h"
#include "support/console_capture.h"
#include "support/fake_dialogs.h"
#include "support/test_store.h"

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
};

QTEST_MAIN(ArranqueTest)
#include "arranque_test.moc"
