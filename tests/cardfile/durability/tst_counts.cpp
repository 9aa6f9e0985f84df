#include "DriverProcess.h"
#include "EditCheck.h"
#include "FaultVfs.h"
#include "RecordStore.h"
#include "TempCardFile.h"

#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

Q_DECLARE_METATYPE(FaultVfs::Mode)

namespace {

// The position counts of Contacts as the file keeps them, beside what the table holds.
struct FileCounts
{
    bool readable = false;
    bool hasTotal = false; // trovask_counts holds the table's total
    qint64 total = -1;
    QMap<qint64, qint64> blocks; // trovask_blocks: rows in each block of 1024 rowids
    QMap<qint64, qint64> counted; // the same, counted from the table
    QStringList names; // every record's Name, in the store's order

    bool agree() const
    {
        return readable && hasTotal && total == names.size() && blocks == counted;
    }
    // Either the counts are the table's, or the total is out, and the next open counts afresh.
    bool trustworthy() const { return readable && (agree() || !hasTotal); }
    QString describe() const
    {
        return QStringLiteral("%1 records; total %2; %3 blocks kept, %4 counted")
            .arg(names.size())
            .arg(hasTotal ? QString::number(total) : QStringLiteral("taken out"))
            .arg(blocks.size())
            .arg(counted.size());
    }

    // Opens the file read-write with plain SQLite, which rolls a hot journal back: use it on a
    // copy while the store holds the file or when the store must be the first to open it.
    static FileCounts read(const QString &path)
    {
        FileCounts counts;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(
                QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK) {
            sqlite3_close(db);
            return counts;
        }
        const auto each = [db](const char *sql, const std::function<void(sqlite3_stmt *)> &row) {
            sqlite3_stmt *stmt = nullptr;
            int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                row(stmt);
                rc = SQLITE_OK;
            }
            sqlite3_finalize(stmt);
            return rc == SQLITE_DONE;
        };
        counts.readable = each("SELECT \"n\" FROM \"trovask_counts\" WHERE \"tbl\"='Contacts'",
                              [&](sqlite3_stmt *stmt) {
                                  counts.hasTotal = true;
                                  counts.total = sqlite3_column_int64(stmt, 0);
                              })
            && each("SELECT \"blk\",\"n\" FROM \"trovask_blocks\" WHERE \"tbl\"='Contacts'"
                    " AND \"n\">0",
                [&](sqlite3_stmt *stmt) {
                    counts.blocks.insert(
                        sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
                })
            && each("SELECT rowid >> 10, count(*) FROM \"Contacts\" GROUP BY 1",
                [&](sqlite3_stmt *stmt) {
                    counts.counted.insert(
                        sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
                })
            && each("SELECT \"Name\" FROM \"Contacts\" ORDER BY rowid", [&](sqlite3_stmt *stmt) {
                   const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                   counts.names << QString::fromUtf8(text ? text : "");
               });
        sqlite3_close(db);
        return counts;
    }

    // What a stop at this moment would leave, for a file that a store holds: a copy of the
    // file and its journal made by another process (a descriptor of this process on the file
    // would drop the store's lock when closed), read as the next start would find it.
    static FileCounts snapshot(const QString &path)
    {
        QTemporaryDir copy;
        const QString target = copy.filePath(QStringLiteral("orvel1.mdb"));
        for (const QString &suffix : { QString(), QStringLiteral("-journal") }) {
            if (QFile::exists(path + suffix))
                QProcess::execute(QStringLiteral("cp"), { path + suffix, target + suffix });
        }
        return read(target);
    }
};

// Fills Contacts with cards over several blocks, with gaps in the rowids.
bool fillWithGaps(TempCardFile &file)
{
    return file.fill(QStringLiteral("Contacts"), 5000)
        && file.exec(QStringLiteral("DELETE FROM \"Contacts\" WHERE rowid % 7 = 0"));
}

// Positions across the table: both ends, block edges, the middle, and some drawn at random.
QList<qint64> samplePositions(qint64 count, QRandomGenerator &random)
{
    QList<qint64> positions;
    for (const qint64 p :
        { qint64(0), qint64(1), qint64(1023), qint64(1024), count / 2, count - 2, count - 1 }) {
        if (p >= 0 && p < count)
            positions << p;
    }
    for (int i = 0; i < 6 && count > 0; ++i)
        positions << qint64(random.bounded(quint64(count)));
    return positions;
}

// "Record n of m" and the card shown at each position, through the store.
QString wrongPosition(RecordStore &store, const QStringList &names, QRandomGenerator &random)
{
    if (store.recordCount() != names.size())
        return QStringLiteral("the store counts %1 records, the table holds %2")
            .arg(store.recordCount())
            .arg(names.size());
    for (const qint64 position : samplePositions(names.size(), random)) {
        if (!store.moveTo(position))
            return QStringLiteral("moving to %1: %2")
                .arg(position)
                .arg(RecordStore::errorText(store.lastError()));
        if (store.absolutePosition() != position
            || store.field(RecordStore::Name) != names.at(position))
            return QStringLiteral("at %1 the store shows record %2, \"%3\", not \"%4\"")
                .arg(position)
                .arg(store.absolutePosition())
                .arg(store.field(RecordStore::Name), names.at(position));
    }
    return QString();
}

QByteArray changeCounter(const QString &path)
{
    QFile disk(path);
    return disk.open(QIODevice::ReadOnly) ? disk.read(28).mid(24) : QByteArray();
}

enum class FirstWrite { Store, Delete, WriteBack };

const char *writeName(FirstWrite write)
{
    switch (write) {
    case FirstWrite::Store:
        return "the first store of a session";
    case FirstWrite::Delete:
        return "the first delete of a session";
    case FirstWrite::WriteBack:
        return "writing the counts back at close";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(FirstWrite)

// While the program holds the card file it keeps the position counts of the open table itself
// and the file's triggers stay idle: the first record stored or deleted takes the table's total
// out of the file, closing writes the counts back. These proofs stop it in between, by a kill
// or a failing disk, and check that the next open shows every position right.
class TestCounts : public QObject
{
    Q_OBJECT

    int m_kills = 0;
    int m_hot = 0;
    int m_otherTool = 0;
    int m_faults = 0;
    int m_leftMarked = 0;

private slots:
    void cleanup() { FaultVfs::disarm(); }

    void theFirstStoreMarksTheCountsAndClosingWritesThemBack()
    {
        TempCardFile file;
        QVERIFY(fillWithGaps(file));
        QVERIFY(FileCounts::read(file.path()).agree());
        QRandomGenerator random(20261214u);
        RecordStore store;
        store.setDatabaseName(file.path());
        QVERIFY(store.refresh());
        QVERIFY(store.moveTo(2500));
        store.setField(RecordStore::Memo, QStringLiteral("changed, not counted"));
        QVERIFY(store.updateRecord());
        // Moving and changing a card leave the file's counts as they were.
        FileCounts held = FileCounts::snapshot(file.path());
        QVERIFY2(held.agree(), qPrintable(held.describe()));

        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("Stored first"));
        QVERIFY(store.updateRecord());
        held = FileCounts::snapshot(file.path());
        QVERIFY2(!held.hasTotal, "the first card stored must take the total out with it");
        QCOMPARE(held.names.last(), QStringLiteral("Stored first"));

        // Deletes and stores in several blocks; the positions follow in memory.
        for (const qint64 position : { 3, 1500, 4000, 1024 }) {
            QVERIFY(store.moveTo(position));
            QVERIFY(store.deleteRecord());
        }
        for (int n = 0; n < 3; ++n) {
            QVERIFY(store.addNew());
            store.setField(RecordStore::Name, QStringLiteral("Stored %1").arg(n));
            QVERIFY(store.updateRecord());
        }
        held = FileCounts::snapshot(file.path());
        QVERIFY2(held.trustworthy() && !held.hasTotal, qPrintable(held.describe()));
        QCOMPARE(wrongPosition(store, held.names, random), QString());

        // Choosing another table writes the counts of the one left back at once.
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        held = FileCounts::snapshot(file.path());
        QVERIFY2(held.agree(), qPrintable(held.describe()));
        store.setRecordSource(QStringLiteral("Contacts"));
        QVERIFY(store.refresh());
        QVERIFY(store.moveTo(2000));
        QVERIFY(store.deleteRecord());
        store.close();

        const FileCounts closed = FileCounts::read(file.path());
        QVERIFY2(closed.agree(), qPrintable(closed.describe()));

        // The triggers are still in the file and count what another tool writes.
        QVERIFY(file.exec(QStringLiteral(
            "INSERT INTO \"Contacts\"(\"Name\") VALUES('By another tool');"
            "DELETE FROM \"Contacts\" WHERE rowid IN"
            " (SELECT rowid FROM \"Contacts\" ORDER BY rowid LIMIT 3 OFFSET 2000);")));
        const FileCounts other = FileCounts::read(file.path());
        QVERIFY2(other.agree(), qPrintable(other.describe()));
        // The next open trusts them: it writes nothing, and every position is right.
        const QByteArray counter = changeCounter(file.path());
        QCOMPARE(counter.size(), 4);
        QVERIFY(store.refresh());
        QCOMPARE(wrongPosition(store, other.names, random), QString());
        store.close();
        QCOMPARE(changeCounter(file.path()), counter);
    }

    void aKillMidSessionIsCountedAfreshAtTheNextOpen()
    {
        TempCardFile file;
        QVERIFY(fillWithGaps(file));
        QRandomGenerator random(20261215u);
        constexpr int kills = 16;
        for (int round = 0; round < kills; ++round) {
            DriverProcess driver;
            QVERIFY2(driver.start(file.path(), random.generate(), qint64(round + 1) * 1000000),
                "the driver did not open the file");
            // Stopped at random moments until it has stored or deleted a few cards, then killed
            // where it stopped.
            EditCheck::Log log;
            for (int tries = 0;; ++tries) {
                QVERIFY2(tries < 2000, "the driver stored and deleted too few cards");
                ::usleep(useconds_t(random.bounded(1000, 20000)));
                driver.signal(SIGSTOP);
                log = driver.saidSoFar();
                QVERIFY2(log.failure.isEmpty(), log.failure.constData());
                const auto counted = std::count_if(log.acknowledged.begin(), log.acknowledged.end(),
                    [](const EditCheck::Edit &edit) {
                        return edit.kind == 'A' || edit.kind == 'D';
                    });
                if (counted >= 3)
                    break;
                driver.signal(SIGCONT);
            }
            log = driver.kill();
            const bool hot = EditCheck::hotJournal(file.path());
            // In every other round another SQLite tool writes the file before the program opens
            // it again (and rolls its journal back first): the file's triggers count what it
            // writes, and must leave the total out.
            const bool otherTool = round % 2 == 1;
            if (otherTool)
                QVERIFY(file.exec(QStringLiteral(
                    "INSERT INTO \"Contacts\"(\"Name\") VALUES('By another tool');"
                    "DELETE FROM \"Contacts\" WHERE rowid IN"
                    " (SELECT rowid FROM \"Contacts\" ORDER BY rowid LIMIT 2 OFFSET 1500);")));

            // A copy shows what the next start finds; in the other rounds the store itself opens
            // the file first.
            const FileCounts found = FileCounts::snapshot(file.path());
            QVERIFY2(found.readable, "the copy of the killed file does not open");
            QVERIFY2(!found.hasTotal,
                qPrintable(
                    QStringLiteral("kill %1: the counts were not marked after %2 edits%3")
                        .arg(round)
                        .arg(log.acknowledged.size())
                        .arg(otherTool ? QStringLiteral(" and another tool's write") : QString())));
            {
                RecordStore store;
                store.setDatabaseName(file.path());
                QVERIFY2(store.refresh(), qPrintable(RecordStore::errorText(store.lastError())));
                const QString wrong = wrongPosition(store, found.names, random);
                QVERIFY2(wrong.isEmpty(),
                    qPrintable(QStringLiteral("kill %1: %2").arg(round).arg(wrong)));
                store.close();
            }
            const FileCounts recounted = FileCounts::read(file.path());
            QVERIFY2(recounted.agree(), qPrintable(recounted.describe()));
            QCOMPARE(recounted.names, found.names);
            m_hot += hot && !otherTool ? 1 : 0;
            m_otherTool += otherTool ? 1 : 0;
        }
        m_kills += kills;
    }

    void aFailedWriteLeavesCountsTheNextOpenCanTrust_data()
    {
        QTest::addColumn<FirstWrite>("write");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<FaultVfs::Mode>("mode");
        for (const FirstWrite write :
            { FirstWrite::Store, FirstWrite::Delete, FirstWrite::WriteBack }) {
            const int calls = callsOf(write);
            QVERIFY2(calls > 0, writeName(write));
            for (int n = 1; n <= calls; ++n) {
                QTest::addRow("%s, call %d of %d fails once", writeName(write), n, calls)
                    << write << n << FaultVfs::Mode::Once;
                QTest::addRow("%s, call %d of %d on fails for good", writeName(write), n, calls)
                    << write << n << FaultVfs::Mode::Persistent;
            }
        }
    }

    void aFailedWriteLeavesCountsTheNextOpenCanTrust()
    {
        QFETCH(FirstWrite, write);
        QFETCH(int, failAt);
        QFETCH(FaultVfs::Mode, mode);
        TempCardFile file;
        QVERIFY(fillWithGaps(file));
        QRandomGenerator random(20261216u + quint32(failAt));
        {
            RecordStore store;
            store.setDatabaseName(file.path());
            QVERIFY(store.refresh());
            QVERIFY(store.moveTo(1500));
            if (write == FirstWrite::WriteBack) {
                QVERIFY(firstWrite(store, FirstWrite::Delete));
                QVERIFY(firstWrite(store, FirstWrite::Store));
                FaultVfs::arm(failAt, mode);
                store.close();
                QVERIFY(FaultVfs::failures() > 0);
                FaultVfs::disarm();
            } else {
                FaultVfs::arm(failAt, mode);
                const bool done = firstWrite(store, write);
                QVERIFY(FaultVfs::failures() > 0);
                FaultVfs::disarm();
                FileCounts held = FileCounts::snapshot(file.path());
                QVERIFY2(held.trustworthy(), qPrintable(held.describe()));
                // The cause is gone: the card is stored at the second try; a card whose delete
                // failed is left as it is, and the user goes on to other cards.
                if (!done && write == FirstWrite::Store)
                    QVERIFY2(store.updateRecord(),
                        qPrintable(RecordStore::errorText(store.lastError())));
                QVERIFY(store.moveTo(100));
                QVERIFY(store.deleteRecord());
                QVERIFY(firstWrite(store, FirstWrite::Store));
                held = FileCounts::snapshot(file.path());
                QVERIFY2(held.trustworthy() && !held.hasTotal, qPrintable(held.describe()));
                store.close();
            }
        }
        ++m_faults;
        const FileCounts after = FileCounts::read(file.path());
        QVERIFY2(after.trustworthy(), qPrintable(after.describe()));
        m_leftMarked += after.hasTotal ? 0 : 1;
        RecordStore next;
        next.setDatabaseName(file.path());
        QVERIFY(next.refresh());
        QCOMPARE(wrongPosition(next, after.names, random), QString());
        next.close();
        const FileCounts reopened = FileCounts::read(file.path());
        QVERIFY2(reopened.agree(), qPrintable(reopened.describe()));
    }

    void cleanupTestCase()
    {
        qInfo("counts: %d kills mid-session (%d left a hot journal that the store met first, %d"
              " were followed by another tool's write), each marked and counted afresh at the next"
              " open; %d faults in a counted write or the write-back, %d left the total out for"
              " the next open to count",
            m_kills, m_hot, m_otherTool, m_faults, m_leftMarked);
    }

private:
    // Stores a card, or deletes the current one.
    static bool firstWrite(RecordStore &store, FirstWrite write)
    {
        if (write == FirstWrite::Delete)
            return store.deleteRecord();
        if (!store.addNew())
            return false;
        store.setField(RecordStore::Name, QStringLiteral("Stored while counting"));
        store.setField(RecordStore::Memo, QStringLiteral("memo ").repeated(50));
        return store.updateRecord();
    }

    // The writes, syncs and truncates of the step, counted in a dry run.
    static int callsOf(FirstWrite write)
    {
        TempCardFile file;
        if (!fillWithGaps(file))
            return 0;
        RecordStore store;
        store.setDatabaseName(file.path());
        if (!store.refresh() || !store.moveTo(1500))
            return 0;
        if (write == FirstWrite::WriteBack
            && !(firstWrite(store, FirstWrite::Delete) && firstWrite(store, FirstWrite::Store)))
            return 0;
        FaultVfs::arm(0, FaultVfs::Mode::Once);
        const bool done
            = write == FirstWrite::WriteBack ? (store.close(), true) : firstWrite(store, write);
        const int calls = FaultVfs::calls();
        FaultVfs::disarm();
        // The writing back must have written: its faults are counted in its own writes.
        if (write == FirstWrite::WriteBack && !FileCounts::read(file.path()).agree())
            return 0;
        return done ? calls : 0;
    }
};

int main(int argc, char *argv[])
{
    FaultVfs::install();
    QCoreApplication app(argc, argv);
    TestCounts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_counts.moc"
