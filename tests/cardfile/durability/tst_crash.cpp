#include "DriverProcess.h"
#include "EditCheck.h"
#include "TempCardFile.h"

#include <QDir>
#include <QFileInfo>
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
// stops itself between two calls of a write and is killed there. After every second kill, and
// after every second one that left a hot journal, the store is the first to open the file, as
// the next start of the program is, and rolls the hot journal back itself; the other kills are
// looked at by plain SQLite first, whose recovery is SQLite's own.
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
    int m_wipeKills = 0;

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
        int hotSeen = 0;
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

            // Every second kill, and every second hot journal, so that both openers meet hot
            // journals however the kills happen to fall.
            const bool hot = EditCheck::hotJournal(file.path());
            const bool storeFirst = hot ? hotSeen++ % 2 == 0 : kill % 2 == 1;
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

    // Closing after deletes and changed notes wipes the file: written afresh beside it, synced,
    // and put in its place by a rename. A process is stopped and killed inside that close: at
    // each of its calls in turn (writes, syncs and truncates of the card file, of the file
    // written afresh and of their journals, and the rename and the folder's sync), and at the
    // rename and after it by name. Each time the file in place must open whole, with every
    // acknowledged edit; what the wipe left beside it goes at the next open.
    void killsInsideTheWipeLoseNothing_data()
    {
        QTest::addColumn<QString>("stopAt"); // a call number, "each" (every call in turn), a step
        QTest::addColumn<int>("kills"); // for "each": the sweeps over the calls
        QTest::addColumn<int>("minInsideCopy"); // stops once the copy has begun, before the rename
        QTest::addColumn<int>("minAfterRename");
        // A session of 1 to 6 edits may hold no delete or change, and its close no wipe: the
        // rows that stop at a step ask for most of their kills to land there. Where the rename
        // and the folder's sync fall among a close's calls depends on the file's size, so the
        // sweep over the calls leaves them to those rows.
        QTest::newRow("killed before each call of the close in turn") << "each" << 2 << 20 << 0;
        QTest::newRow("killed just before the rename") << "rename" << 12 << 9 << 0;
        QTest::newRow("killed after the rename, before the folder's sync")
            << "sync" << 12 << 0 << 9;
    }

    void killsInsideTheWipeLoseNothing()
    {
        QFETCH(QString, stopAt);
        QFETCH(int, kills);
        QFETCH(int, minInsideCopy);
        QFETCH(int, minAfterRename);
        QRandomGenerator random(20261214u);
        TempCardFile file;
        QSet<qint64> held;
        qint64 nextId = 1;
        // A first session, closed to its end, gives the file cards and tells how many calls a
        // close makes.
        int calls = 0;
        {
            DriverProcess driver;
            QVERIFY(driver.start(
                file.path(), random.generate(), nextId, 0, QStringLiteral("close:40:0")));
            const EditCheck::Log log = driver.finish();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            QVERIFY(log.closed);
            calls = log.closeCalls;
            held = EditCheck::FileState::read(file.path()).ids;
            nextId += 1000000;
        }
        QVERIFY(calls > 10);
        QStringList stops;
        if (stopAt == QLatin1String("each")) {
            for (int sweep = 0; sweep < kills; ++sweep)
                for (int call = 1; call <= calls; ++call)
                    stops << QString::number(call);
        } else {
            for (int kill = 0; kill < kills; ++kill)
                stops << stopAt;
        }
        int stopped = 0, insideCopy = 0, afterRename = 0, storeFirst = 0, ended = 0;
        for (int index = 0; index < int(stops.size()); ++index) {
            const QString &stop = stops.at(index);
            DriverProcess driver;
            const int edits = int(random.bounded(1, 7));
            QVERIFY2(driver.start(file.path(), random.generate(), nextId, 0,
                         QStringLiteral("close:%1:%2").arg(edits).arg(stop)),
                "the driver did not open the file");
            nextId += 1000000;
            QVERIFY2(driver.waitUntilStoppedOrEnded(), "the driver neither stopped nor ended");
            const bool endedByItself = driver.hasEnded();
            const EditCheck::Log log = endedByItself ? driver.finish() : driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            QCOMPARE(log.acknowledged.size(), edits);
            QVERIFY(!log.hasPending);
            if (endedByItself) {
                // The close made fewer calls this time (the file shrank): nothing was stopped.
                QVERIFY(log.closed);
                ++ended;
            } else {
                QVERIFY(log.closing);
                ++stopped;
                if (log.lastStep == "copy" || log.lastStep == "rename")
                    ++insideCopy;
                if (log.lastStep == "sync" || log.lastStep == "synced")
                    ++afterRename;
            }
            // Writing the counts back, or the mark, may have been under way: a transaction
            // that was never acknowledged, which the next open rolls back.
            const bool hot = EditCheck::hotJournal(file.path());
            // Every second time, and at each stop at a named step, the store opens it first.
            if (index % 2 == 1 || stop.toInt() == 0) {
                // As the next start finds it: the store opens the file, and the copy the wipe
                // left beside it goes.
                const EditCheck::StoreView view = EditCheck::StoreView::open(file.path());
                QVERIFY2(view.error == 0, qPrintable(RecordStore::errorText(view.error)));
                QVERIFY2(view.problem.isEmpty(), qPrintable(view.problem));
                QCOMPARE(view.unnamed, 0);
                const EditCheck::Verdict shown = EditCheck::compare(held, log, view.ids, hot);
                QCOMPARE(shown.lost, 0);
                QCOMPARE(shown.stray, 0);
                // Nothing of the wipe's is left; SQLite may keep its journal, emptied.
                QStringList beside = QDir(file.folder()).entryList(QDir::Files | QDir::Hidden);
                if (QFileInfo(file.path() + QStringLiteral("-journal")).size() == 0)
                    beside.removeAll(QStringLiteral("orvel1.mdb-journal"));
                QVERIFY2(beside == QStringList { QStringLiteral("orvel1.mdb") },
                    qPrintable(beside.join(QLatin1String(", "))));
                ++storeFirst;
            }
            const EditCheck::FileState state = EditCheck::FileState::read(file.path());
            QVERIFY2(state.intact, qPrintable(state.problem));
            QCOMPARE(state.torn, 0);
            const EditCheck::Verdict verdict = EditCheck::compare(held, log, state.ids, hot);
            QCOMPARE(verdict.lost, 0);
            QCOMPARE(verdict.stray, 0);
            held = state.ids;
        }
        m_wipeKills += stopped;
        qInfo("%s: %d closes of %d calls stopped and killed (%d once the copy had begun and"
              " before the rename, %d after the rename), %d came to their end first; the store"
              " opened the file first %d times",
            QTest::currentDataTag(), stopped, calls, insideCopy, afterRename, ended, storeFirst);
        QVERIFY2(insideCopy >= minInsideCopy, "too few kills landed inside the copy");
        QVERIFY2(afterRename >= minAfterRename, "too few kills landed after the rename");
        QVERIFY2(stopped >= int(stops.size()) * 3 / 4, "too few closes were stopped");
    }

    void cleanupTestCase()
    {
        qInfo(
            "crash: %d kills inside the wipe at close, all whole and losing nothing", m_wipeKills);
        qInfo("crash: %d kills, %d corrupt, %d lost, %d torn (%d acknowledged edits; %d kills"
              " after acknowledged edits, %d inside a write; %d hot journals, %d of them rolled"
              " back by the store opening first in %d runs)",
            m_kills, m_corrupt, m_lost, m_torn, m_acknowledged, m_afterEdits, m_insideWrite,
            m_hotJournals, m_storeRecoveries, m_storeFirst);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
