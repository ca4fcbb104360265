#include <QTest>
class Stub : public QObject { Q_OBJECT };
QTEST_MAIN(Stub)
#include "respaldo_frame_test.moc"
