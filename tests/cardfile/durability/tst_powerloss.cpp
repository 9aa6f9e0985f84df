#include "CardFileOpening.h"
#include "DriverProcess.h"
#include "EditCheck.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {
bool privateMounts = false;
QString mountRefusal;

// Runs a tool; the reason it failed, or the empty text.
QString run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not finish");
    if (out)
        *out = process.readAllStandardOutput();
    // e2fsck: 1 means it repaired something, which a power cut may call for.
    const bool ok = process.exitCode() == 0
        || (program == QLatin1String("e2fsck") && process.exitCode() == 1);
    return ok
        ? QString()
        : program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
}
} // namespace

// A power cut while a process makes acknowledged edits on a small ext4 file system.
//
// What survives a power cut is what the file system had handed to the disk; what it still
// holds in its own page cache is gone. So the driver runs on an ext4 image mounted through a
// loop device, is frozen with SIGSTOP at a random moment after some acknowledged edits (or
// freezes itself between two calls of a write), and the image file is copied: the
// loop device writes into the image, so the copy holds every block the file system had
// written out to its disk, and nothing of its cache, whatever the driver's last calls did not
// force out (a journal unlinked but not synced, pages not yet written back). dropping caches
// or syncing before the copy would instead write the cache out and hide exactly those losses.
// The copy is then checked as the next start after the cut would find it: e2fsck replays the
// file system's journal and the card file and its journal are taken out with debugfs. A copy
// cut inside a write, and every second other copy, is opened by the store first, which rolls
// a hot journal back itself as the next start of the program does, and every record is read
// through it; the others are opened by plain SQLite, whose recovery is its own. The proof counts
// only if most cuts land after acknowledged edits and enough of them inside a write (between the
// first journal write of a transaction and its commit, as the driver says), leaving hot
// journals for the store to roll back.
//
// The image is mounted with noauto_da_alloc: ext4 otherwise writes a file's data out when it
// is renamed over another, which would hide a file put in place by a rename without a sync.
//
// Not simulated: a disk that loses blocks it had accepted but not yet flushed, or writes them
// out of order. The copy shows one state a cut can leave (every accepted write kept); a
// stricter proof would replay a block-level write log in every order a flush allows.
class TestPowerLoss : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_image;
    QString m_mount;
    int m_snapshots = 0;
    int m_lost = 0;
    int m_corrupt = 0;
    int m_torn = 0;
    int m_acknowledged = 0;
    int m_afterEdits = 0;
    int m_insideWrite = 0;
    int m_storeFirst = 0;
    int m_storeRecoveries = 0;
    int m_wipeCuts = 0;

private slots:
    void initTestCase()
    {
        if (!privateMounts)
            QSKIP(qPrintable(QStringLiteral("cannot mount a file system here: ") + mountRefusal));
        m_image = m_dir.filePath(QStringLiteral("card.img"));
        m_mount = m_dir.filePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(m_mount));
        QFile image(m_image);
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.resize(24 * 1024 * 1024));
        image.close();
        QString why = run(
            QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), m_image });
        if (why.isEmpty())
            why = run(QStringLiteral("mount"),
                { QStringLiteral("-o"), QStringLiteral("loop,noauto_da_alloc"), m_image, m_mount });
        if (!why.isEmpty()) {
            m_mount.clear();
            QSKIP(qPrintable(QStringLiteral("no loop-mounted ext4 here: ") + why));
        }
        QVERIFY(CardFileOpening::createFile(m_mount + QStringLiteral("/orvel1.mdb")));
        ::sync();
    }

    void cleanupTestCase()
    {
        if (!m_mount.isEmpty())
            ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
        qInfo("power loss: %d snapshots, %d acknowledged edits lost, %d corrupt, %d torn"
              " (%d acknowledged edits; %d cuts after acknowledged edits, %d inside a write;"
              " %d hot journals rolled back by the store opening first in %d snapshots)",
            m_snapshots, m_lost, m_corrupt, m_torn, m_acknowledged, m_afterEdits, m_insideWrite,
            m_storeRecoveries, m_storeFirst);
        qInfo("power loss: %d cuts inside the wipe at close, each leaving a whole card file with"
              " every acknowledged edit",
            m_wipeCuts);
    }

    // Power cuts inside the close that wipes the file (written afresh beside it, synced, put in
    // place by a rename, the folder synced): before each of its calls in turn, and at the
    // rename and after it by name. The image as the disk holds it then must give back a card
    // file that opens whole with every acknowledged edit, whichever of the two files the cut
    // left under the name.
    void powerCutsInsideTheWipeLoseNothing_data()
    {
        QTest::addColumn<QString>("stopAt"); // "each" (every call of the close in turn), a step
        QTest::addColumn<int>("cuts"); // for a step; "each" sweeps once
        QTest::addColumn<int>("minInsideCopy");
        QTest::addColumn<int>("minAfterRename");
        // As for the kills (tst_crash): a session may hold no delete or change, and where the
        // rename falls among a close's calls depends on the file's size.
        QTest::newRow("cut before each call of the close in turn") << "each" << 0 << 10 << 0;
        QTest::newRow("cut just before the rename") << "rename" << 6 << 4 << 0;
        QTest::newRow("cut after the rename, before the folder's sync") << "sync" << 6 << 0 << 4;
        QTest::newRow("cut once the folder is synced") << "synced" << 6 << 0 << 4;
    }

    void powerCutsInsideTheWipeLoseNothing()
    {
        QFETCH(QString, stopAt);
        QFETCH(int, cuts);
        QFETCH(int, minInsideCopy);
        QFETCH(int, minAfterRename);
        QRandomGenerator random(20261215u);
        const QString live = m_mount + QStringLiteral("/orvel1.mdb");
        qint64 nextId = 900000000 + (stopAt == QLatin1String("each") ? 0 : 100000000)
            + (stopAt == QLatin1String("sync") ? 50000000 : 0);
        int calls = 0;
        {
            DriverProcess driver;
            QVERIFY(driver.start(live, random.generate(), nextId, 0, QStringLiteral("close:20:0")));
            const EditCheck::Log log = driver.finish();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            QVERIFY(log.closed);
            calls = log.closeCalls;
            nextId += 1000000;
        }
        QSet<qint64> held = EditCheck::FileState::read(live).ids;
        QStringList stops;
        for (int cut = 0; cut < (stopAt == QLatin1String("each") ? calls : cuts); ++cut)
            stops << (stopAt == QLatin1String("each") ? QString::number(cut + 1) : stopAt);
        int stopped = 0, insideCopy = 0, afterRename = 0;
        for (const QString &stop : stops) {
            QTemporaryDir work;
            const QString copy = work.filePath(QStringLiteral("copy.img"));
            DriverProcess driver;
            const int edits = int(random.bounded(1, 5));
            QVERIFY(driver.start(live, random.generate(), nextId, 0,
                QStringLiteral("close:%1:%2").arg(edits).arg(stop)));
            nextId += 1000000;
            QVERIFY2(driver.waitUntilStoppedOrEnded(), "the driver neither stopped nor ended");
            if (driver.hasEnded()) {
                const EditCheck::Log log = driver.finish();
                QVERIFY2(log.failure.isEmpty(), log.failure.constData());
                held = EditCheck::FileState::read(live).ids;
                continue;
            }
            QVERIFY(QFile::copy(m_image, copy));
            const EditCheck::Log log = driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            QCOMPARE(log.acknowledged.size(), edits);
            QVERIFY(log.closing);
            ++stopped;
            insideCopy += log.lastStep == "copy" || log.lastStep == "rename" ? 1 : 0;
            afterRename += log.lastStep == "sync" || log.lastStep == "synced" ? 1 : 0;

            QCOMPARE(run(QStringLiteral("e2fsck"), { QStringLiteral("-fy"), copy }), QString());
            const QString file = work.filePath(QStringLiteral("orvel1.mdb"));
            QByteArray listing;
            run(QStringLiteral("debugfs"),
                { QStringLiteral("-R"), QStringLiteral("ls -l /"), copy }, &listing);
            for (const char *name : { "orvel1.mdb", "orvel1.mdb-journal", "orvel1.mdb-wipe",
                     "orvel1.mdb-wipe-journal" }) {
                const QByteArray entry = QByteArray(name);
                if (!listing.contains(" " + entry + "\n") && !listing.contains(" " + entry + " ")
                    && !listing.contains(" " + entry + "\r"))
                    continue;
                QCOMPARE(
                    run(QStringLiteral("debugfs"),
                        { QStringLiteral("-R"),
                            QStringLiteral("dump /%1 %2/%1").arg(QLatin1String(name), work.path()),
                            copy }),
                    QString());
            }
            QVERIFY2(QFileInfo::exists(file), listing.constData());
            // Writing the counts back, or the mark, may have been under way: never
            // acknowledged, rolled back by the next open.
            const bool hot = EditCheck::hotJournal(file);
            const EditCheck::StoreView view = EditCheck::StoreView::open(file);
            QVERIFY2(view.error == 0, qPrintable(RecordStore::errorText(view.error)));
            QVERIFY2(view.problem.isEmpty(), qPrintable(view.problem));
            QCOMPARE(view.unnamed, 0);
            const EditCheck::Verdict shown = EditCheck::compare(held, log, view.ids, hot);
            QCOMPARE(shown.lost, 0);
            QCOMPARE(shown.stray, 0);
            QVERIFY(!QFileInfo::exists(SqliteCardFile::wipeFileOf(file)));
            const EditCheck::FileState state = EditCheck::FileState::read(file);
            QVERIFY2(state.intact, qPrintable(state.problem));
            QCOMPARE(state.ids, view.ids);

            // The next cut starts from what the live file holds after the kill.
            const bool liveHot = EditCheck::hotJournal(live);
            const EditCheck::FileState after = EditCheck::FileState::read(live);
            QVERIFY(after.intact);
            const EditCheck::Verdict kept = EditCheck::compare(held, log, after.ids, liveHot);
            QCOMPARE(kept.lost, 0);
            QCOMPARE(kept.stray, 0);
            held = after.ids;
        }
        m_wipeCuts += stopped;
        qInfo("%s: %d cuts inside a close of %d calls (%d once the copy had begun and before the"
              " rename, %d after the rename)",
            QTest::currentDataTag(), stopped, calls, insideCopy, afterRename);
        QVERIFY2(insideCopy >= minInsideCopy, "too few cuts landed inside the copy");
        QVERIFY2(afterRename >= minAfterRename, "too few cuts landed after the rename");
        QVERIFY2(stopped >= int(stops.size()) * 3 / 4, "too few closes were cut");
    }

    void powerCutsLoseNothing_data()
    {
        QTest::addColumn<int>("snapshots");
        // Each cut comes after fewestEdits to mostEdits acknowledged edits and then up to
        // latestUs: timed from opening alone, a cut may land before the first edit on a slow
        // disk.
        QTest::addColumn<int>("fewestEdits");
        QTest::addColumn<int>("mostEdits");
        QTest::addColumn<int>("latestUs");
        // If not 0, the cut comes instead inside the write that follows those edits: the
        // driver stops itself before one of the first callsInto writes, syncs and truncates
        // after its first journal write, whatever the disk's speed.
        QTest::addColumn<int>("callsInto");
        // What each run must show before it counts: cuts after at least one acknowledged
        // edit, cuts inside a write, and hot journals the store rolled back itself.
        QTest::addColumn<int>("minAfterEdits");
        QTest::addColumn<int>("minInsideWrite");
        QTest::addColumn<int>("minStoreRecoveries");
        // Cuts timed after edits mostly find the driver idle, as a person is between edits, or
        // committing: how many land inside a write depends on the disk's speed, and the last
        // row sees to those.
        QTest::newRow("cut in the first edits after opening")
            << 20 << 1 << 2 << 20000 << 0 << 18 << 0 << 0;
        QTest::newRow("cut after up to 6 edits") << 20 << 1 << 6 << 150000 << 0 << 18 << 0 << 0;
        QTest::newRow("cut between two calls of a write")
            << 40 << 1 << 6 << 0 << 40 << 36 << 24 << 2;
    }

    void powerCutsLoseNothing()
    {
        QFETCH(int, snapshots);
        QFETCH(int, fewestEdits);
        QFETCH(int, mostEdits);
        QFETCH(int, latestUs);
        QFETCH(int, callsInto);
        QFETCH(int, minAfterEdits);
        QFETCH(int, minInsideWrite);
        QFETCH(int, minStoreRecoveries);
        QRandomGenerator random(20261213u + quint32(latestUs + callsInto));
        const QString live = m_mount + QStringLiteral("/orvel1.mdb");
        QSet<qint64> held = EditCheck::FileState::read(live).ids;
        int lost = 0, corrupt = 0, torn = 0;
        int afterEdits = 0, insideWrite = 0, storeRecoveries = 0, acknowledged = 0;
        for (int shot = 0; shot < snapshots; ++shot) {
            QTemporaryDir work;
            const QString copy = work.filePath(QStringLiteral("copy.img"));
            DriverProcess driver;
            // The driver idles between edits as a person would; a cut then finds what the last
            // commit left to the file system.
            const quint32 seed = random.generate();
            const int edits = int(random.bounded(fewestEdits, mostEdits + 1));
            const QString stopAt = callsInto > 0
                ? QStringLiteral("%1:%2").arg(edits + 1).arg(random.bounded(1, callsInto + 1))
                : QString();
            QVERIFY(driver.start(
                live, seed, qint64(latestUs + callsInto + shot + 1) * 1000000, 30000, stopAt));
            if (callsInto > 0) {
                QVERIFY2(driver.waitUntilStopped(), "the driver did not stop inside a write");
            } else {
                QVERIFY2(
                    driver.waitForAcknowledged(edits), "the driver stopped acknowledging edits");
                ::usleep(useconds_t(random.bounded(latestUs + 1)));
                driver.signal(SIGSTOP);
            }
            QVERIFY(QFile::copy(m_image, copy));
            const EditCheck::Log log = driver.kill();
            QVERIFY2(log.failure.isEmpty(), log.failure.constData());
            afterEdits += log.acknowledged.isEmpty() ? 0 : 1;
            insideWrite += log.insideWrite ? 1 : 0;
            acknowledged += int(log.acknowledged.size());

            QCOMPARE(run(QStringLiteral("e2fsck"), { QStringLiteral("-fy"), copy }), QString());
            const QString file = work.filePath(QStringLiteral("orvel1.mdb"));
            QCOMPARE(
                run(QStringLiteral("debugfs"),
                    { QStringLiteral("-R"), QStringLiteral("dump /orvel1.mdb ") + file, copy }),
                QString());
            QByteArray listing;
            run(QStringLiteral("debugfs"),
                { QStringLiteral("-R"), QStringLiteral("ls -l /"), copy }, &listing);
            if (listing.contains("orvel1.mdb-journal"))
                run(QStringLiteral("debugfs"),
                    { QStringLiteral("-R"),
                        QStringLiteral("dump /orvel1.mdb-journal ") + file
                            + QStringLiteral("-journal"),
                        copy });
            const bool hot = EditCheck::hotJournal(file);
            if (log.insideWrite || shot % 2 == 1) {
                const EditCheck::StoreView view = EditCheck::StoreView::open(file);
                QVERIFY2(view.error == 0,
                    qPrintable(QStringLiteral("snapshot %1: the store said %2")
                                   .arg(shot)
                                   .arg(RecordStore::errorText(view.error))));
                QVERIFY2(view.problem.isEmpty(), qPrintable(view.problem));
                QVERIFY2(!view.hotAfter, "the store left the hot journal as it found it");
                QCOMPARE(view.unnamed, 0);
                const EditCheck::Verdict shown = EditCheck::compare(held, log, view.ids, hot);
                QCOMPARE(shown.lost, 0);
                QCOMPARE(shown.stray, 0);
                ++m_storeFirst;
                storeRecoveries += view.hotBefore ? 1 : 0;
                const EditCheck::FileState state = EditCheck::FileState::read(file);
                QVERIFY2(state.intact, qPrintable(state.problem));
                QCOMPARE(state.ids, view.ids);
            }
            const EditCheck::FileState state = EditCheck::FileState::read(file);
            const EditCheck::Verdict verdict = EditCheck::compare(held, log, state.ids, hot);
            if (verdict.lost)
                qWarning("snapshot %d: %d acknowledged edits lost (hot journal: %s)", shot,
                    verdict.lost, hot ? "yes" : "no");
            if (!state.intact)
                qWarning("snapshot %d: %s", shot, qPrintable(state.problem));
            lost += verdict.lost;
            corrupt += state.intact ? 0 : 1;
            torn += state.torn + verdict.stray;

            // The next run starts from what the live file holds after the kill.
            const bool liveHot = EditCheck::hotJournal(live);
            const EditCheck::FileState after = EditCheck::FileState::read(live);
            QVERIFY(after.intact);
            const EditCheck::Verdict kept = EditCheck::compare(held, log, after.ids, liveHot);
            QCOMPARE(kept.lost, 0);
            QCOMPARE(kept.stray, 0);
            held = after.ids;
        }
        m_snapshots += snapshots;
        m_lost += lost;
        m_corrupt += corrupt;
        m_torn += torn;
        m_acknowledged += acknowledged;
        m_afterEdits += afterEdits;
        m_insideWrite += insideWrite;
        m_storeRecoveries += storeRecoveries;
        qInfo("%s: %d snapshots, %d after acknowledged edits, %d inside a write, %d hot journals"
              " the store rolled back itself (%d acknowledged edits)",
            QTest::currentDataTag(), snapshots, afterEdits, insideWrite, storeRecoveries,
            acknowledged);
        QCOMPARE(lost, 0);
        QCOMPARE(corrupt, 0);
        QCOMPARE(torn, 0);
        QVERIFY2(afterEdits >= minAfterEdits, "too few cuts landed after an acknowledged edit");
        QVERIFY2(insideWrite >= minInsideWrite, "too few cuts landed inside a write");
        QVERIFY2(storeRecoveries >= minStoreRecoveries,
            "too few hot journals were left for the store to roll back");
    }
};

int main(int argc, char *argv[])
{
    // Mounts made in a private namespace, taken while the process has one thread, vanish with
    // it however the test ends.
    if (::geteuid() != 0)
        mountRefusal = QStringLiteral("loop mounts need root");
    else if (::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMounts = true;
    else
        mountRefusal = QString::fromLocal8Bit(std::strerror(errno));
    QCoreApplication app(argc, argv);
    TestPowerLoss test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_powerloss.moc"
