#include "DriverProcess.h"
#include "EditCheck.h"
#include "TempCardFile.h"

#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

// A process making acknowledged edits is killed with SIGKILL at random moments; after each
// kill the file must be whole, hold every acknowledged edit, and no record may mix two edits.
//
// The proof counts only if the kills land where it matters: most of them after the driver
// has had edits acknowledged, and enough of them inside a write, between the first journal
// write of a transaction and its commit (the driver says where each write stands). So each
// kill waits for a random number of acknowledged edits, then a random time; how long an edit
// takes is the disk's business, and a kill timed from opening alone may land before the
// first edit on a slow disk or long after the last on a fast one. In the last row the driver
// stops itself between two calls of a write and is killed there. After
// every second kill the store is the first to open the file, as the next start of the program
// is, and rolls the hot journal back itself; the other kills are looked at by plain SQLite
// first, whose recovery is SQLite's own.
class TestCrash : public QObject
{
    Q_OBJECT

    int m_kills = 0;
    int m_afterEdits = 0;
    int m_insideWrite = 0;
    int m_storeFirst = 0;
    int m_storeRecoveries = 0;
    int m_corrupt = 0;
    int m_lost = 0;
    int m_torn = 0;
    int m_hotJournals = 0;
    int m_acknowledged = 0;

private slots:
    void killsLoseNothing_data()
    {
        QTest::addColumn<int>("kills");
        // Each kill comes after fewestEdits to mostEdits acknowledged edits and then up to
        // latestUs.
        QTest::addColumn<int>("fewestEdits");
        QTest::addColumn<int>("mostEdits");
        QTest::addColumn<int>("latestUs");
        // If not 0, the kill comes instead inside the write that follows those edits: the
        // driver stops itself before one of the first callsInto writes, syncs and truncates
        // after its first journal write, whatever the disk's speed.
        QTest::addColumn<int>("callsInto");
        // What each run must show before it counts: kills after at least one acknowledged
        // edit, kills inside a write, and hot journals the store rolled back itself.
        QTest::addColumn<int>("minAfterEdits");
        QTest::addColumn<int>("minInsideWrite");
        QTest::addColumn<int>("minStoreRecoveries");
        // Early kills land in the first writes after opening; later ones in a file that has
        // grown. How many timed kills land inside a write, and how many of those leave a hot
        // journal, depends on the disk's speed; the last row sees to both.
        QTest::newRow("killed in the first edits after opening")
            << 60 << 0 << 3 << 20000 << 0 << 35 << 5 << 0;
        QTest::newRow("killed after up to 6 edits") << 100 << 1 << 6 << 60000 << 0 << 95 << 10 << 0;
        QTest::newRow("killed between two calls of a write")
            << 40 << 1 << 6 << 0 << 40 << 38 << 25 << 4;
    }

    void killsLoseNothing()
    {
        QFETCH(int, kills);
        QFETCH(int, fewestEdits);
        QFETCH(int, mostEdits);
        QFETCH(int, latestUs);
        QFETCH(int, callsInto);
        QFETCH(int, minAfterEdits);
        QFETCH(int, minInsideWrite);
        QFETCH(int, minStoreRecoveries);
        QRandomGenerator random(20261213u + quint32(latestUs + callsInto));
        TempCardFile file;
        QSet<qint64> held;
        int corrupt = 0, lost = 0, torn = 0;
        int afterEdits = 0, insideWrite = 0, storeRecoveries = 0, acknowledged = 0;
        for (int kill = 0; kill < kills; ++kill) {
            DriverProcess driver;
            const quint32 seed = random.generate();
            const int edits = int(random.bounded(fewestEdits, mostEdits + 1));
            const QString stopAt = callsInto > 0
                ? QStringLiteral("%1:%2").arg(edits + 1).arg(random.bounded(1, callsInto + 1))
                : QString();
            QVERIFY2(driver.start(file.path(), seed, qint64(kill + 1) * 1000000, 0, stopAt),
                "the driver did not open the file");
            if (callsInto > 0) {
                QVERIFY2(driver.waitUntilStopped(), "the driver did not stop inside a write");
            } else {
                QVERIFY2(
                    driver.waitForAcknowledged(edits), "the driver stopped acknowledging edits");
                ::usleep(useconds_t(random.bounded(latestUs + 1)));
            }
            const EditCheck::Log log = driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            afterEdits += log.acknowledged.isEmpty() ? 0 : 1;
            insideWrite += log.insideWrite ? 1 : 0;
            acknowledged += int(log.acknowledged.size());

            const bool storeFirst = kill % 2 == 1;
            const bool hot = EditCheck::hotJournal(file.path());
            m_hotJournals += hot ? 1 : 0;
            if (storeFirst) {
                const EditCheck::StoreView view = EditCheck::StoreView::open(file.path());
                QVERIFY2(view.error == 0,
                    qPrintable(QStringLiteral("kill %1: the store said %2")
                                   .arg(kill)
                                   .arg(RecordStore::errorText(view.error))));
                QVERIFY2(view.problem.isEmpty(), qPrintable(view.problem));
                QVERIFY2(!view.hotAfter, "the store left the hot journal as it found it");
                QCOMPARE(view.unnamed, 0);
                const EditCheck::Verdict shown = EditCheck::compare(held, log, view.ids, hot);
                QCOMPARE(shown.lost, 0);
                QCOMPARE(shown.stray, 0);
                ++m_storeFirst;
                storeRecoveries += view.hotBefore ? 1 : 0;
                // What the store showed is what the file holds.
                const EditCheck::FileState state = EditCheck::FileState::read(file.path());
                QVERIFY2(state.intact, qPrintable(state.problem));
                QCOMPARE(state.ids, view.ids);
            }
            const EditCheck::FileState state = EditCheck::FileState::read(file.path());
            const EditCheck::Verdict verdict = EditCheck::compare(held, log, state.ids, hot);
            if (!state.intact)
                qWarning("kill %d: %s", kill, qPrintable(state.problem));
            corrupt += state.intact ? 0 : 1;
            lost += verdict.lost;
            torn += state.torn + verdict.stray;
            held = state.ids;
        }
        m_kills += kills;
        m_afterEdits += afterEdits;
        m_insideWrite += insideWrite;
        m_storeRecoveries += storeRecoveries;
        m_acknowledged += acknowledged;
        m_corrupt += corrupt;
        m_lost += lost;
        m_torn += torn;
        qInfo("%s: %d kills, %d after acknowledged edits, %d inside a write, %d hot journals"
              " the store rolled back itself (%d acknowledged edits)",
            QTest::currentDataTag(), kills, afterEdits, insideWrite, storeRecoveries, acknowledged);
        QCOMPARE(corrupt, 0);
        QCOMPARE(lost, 0);
        QCOMPARE(torn, 0);
        QVERIFY2(afterEdits >= minAfterEdits, "too few kills landed after an acknowledged edit");
        QVERIFY2(insideWrite >= minInsideWrite, "too few kills landed inside a write");
        QVERIFY2(storeRecoveries >= minStoreRecoveries,
            "too few hot journals were left for the store to roll back");
    }

    void cleanupTestCase()
    {
        qInfo("crash: %d kills, %d corrupt, %d lost, %d torn (%d acknowledged edits; %d kills"
              " after acknowledged edits, %d inside a write; %d hot journals, %d of them rolled"
              " back by the store opening first in %d runs)",
            m_kills, m_corrupt, m_lost, m_torn, m_acknowledged, m_afterEdits, m_insideWrite,
            m_hotJournals, m_storeRecoveries, m_storeFirst);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
