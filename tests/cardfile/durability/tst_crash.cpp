#include "DriverProcess.h"
#include "EditCheck.h"
#include "TempCardFile.h"

#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

// A process making acknowledged edits is killed with SIGKILL at random moments; after each
// kill the file must be whole, hold every acknowledged edit, and no record may mix two edits.
class TestCrash : public QObject
{
    Q_OBJECT

    int m_kills = 0;
    int m_corrupt = 0;
    int m_lost = 0;
    int m_torn = 0;
    int m_hotJournals = 0;
    int m_acknowledged = 0;

private slots:
    void killsLoseNothing_data()
    {
        QTest::addColumn<int>("kills");
        QTest::addColumn<int>("earliestUs");
        QTest::addColumn<int>("latestUs");
        // Early kills land in the first writes after opening (and in rolling back the hot
        // journal the previous kill left); later ones in a file that has grown.
        QTest::newRow("killed within 5 ms of opening") << 60 << 0 << 5000;
        QTest::newRow("killed within 100 ms of opening") << 140 << 0 << 100000;
    }

    void killsLoseNothing()
    {
        QFETCH(int, kills);
        QFETCH(int, earliestUs);
        QFETCH(int, latestUs);
        QRandomGenerator random(20261213u + quint32(latestUs));
        TempCardFile file;
        QSet<qint64> held;
        int corrupt = 0, lost = 0, torn = 0;
        for (int kill = 0; kill < kills; ++kill) {
            DriverProcess driver;
            QVERIFY2(driver.start(file.path(), random.generate(), qint64(kill + 1) * 1000000),
                "the driver did not open the file");
            ::usleep(useconds_t(random.bounded(earliestUs, latestUs + 1)));
            const EditCheck::Log log = driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            const EditCheck::FileState state = EditCheck::FileState::read(file.path());
            const EditCheck::Verdict verdict = EditCheck::compare(held, log, state.ids);
            if (!state.intact)
                qWarning("kill %d: %s", kill, qPrintable(state.problem));
            corrupt += state.intact ? 0 : 1;
            lost += verdict.lost;
            torn += state.torn + verdict.stray;
            m_hotJournals += state.hotJournal ? 1 : 0;
            m_acknowledged += int(log.acknowledged.size());
            held = state.ids;
        }
        m_kills += kills;
        m_corrupt += corrupt;
        m_lost += lost;
        m_torn += torn;
        QCOMPARE(corrupt, 0);
        QCOMPARE(lost, 0);
        QCOMPARE(torn, 0);
    }

    void cleanupTestCase()
    {
        qInfo("crash: %d kills, %d corrupt, %d lost, %d torn (%d acknowledged edits, %d hot "
              "journals rolled back)",
            m_kills, m_corrupt, m_lost, m_torn, m_acknowledged, m_hotJournals);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
