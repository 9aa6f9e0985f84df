#include "FileCounts.h"
#include "FileFinder.h"
#include "FileJournal.h"
#include "FileStatements.h"
#include "FileWipe.h"
#include "FileWrites.h"
#include "SqliteCardFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <vector>

Q_DECLARE_METATYPE(StoreError::Error)
Q_DECLARE_METATYPE(Landed)

namespace {

CardFields cardOf(const QString &name)
{
    return { name, QStringLiteral("555-0100"), QString(), QString(), QString() };
}

// The card file's parts over one connection to a new file, its Contacts table chosen and its
// blocks read, as the card file has them before its first write.
struct Parts
{
    FileConnection connection;
    FileStatements statements { connection };
    FileJournal journal { statements };
    FileCounts counts { connection, statements };
    FileWipe wipe { connection, statements, journal };
    SqliteCardFile unopened; // what the finder would read positions through
    FileFinder finder { connection, statements, counts, journal, unopened };
    FileWrites writes { connection, statements, counts, journal, finder, wipe };

    ~Parts()
    {
        statements.forgetFile();
        sqlite3_close(connection.db);
    }

    bool open(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (sqlite3_open_v2(name.constData(), &connection.db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            return false;
        sqlite3_extended_result_codes(connection.db, 1);
        // As the card file's connection: it keeps the counts, the triggers do not.
        sqlite3_db_config(connection.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        if (!connection.identity.take(name))
            return false;
        connection.table = CardTable::Contacts;
        bool found = false;
        if (counts.loadTotal(&found) || !found)
            return false;
        connection.hasTable = true;
        return counts.loadBlocks() == StoreError::ErrNone;
    }

    qint64 number(const QString &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(connection.db, sql.toUtf8().constData(), -1, &stmt, nullptr)
                == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }
};

} // namespace

// The card file's parts on their own, where their decisions are not seen from outside the
// card file: when the counts are written back, and what a failed write is taken to have done.
class TestFileParts : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("cards.trovask"));
        QFile::remove(m_path);
        QCOMPARE(SqliteCardFile::createFile(m_path), StoreError::ErrNone);
    }

    // Writes that add cards, each as it ended: Y reached the file and was counted; N did not
    // reach it; n was taken not to have, yet reached it, and is counted when the counts are
    // written back; U reached it where that could not be told. Each write takes the table's
    // total out of the file when the counts say it must (and then it is out when the write
    // reached the file). Leaving the table writes the counts back, unless they may be wrong:
    // then the file stays without its total, to be counted afresh.
    void countsWrittenBackOnlyWhenRight_data()
    {
        QTest::addColumn<QString>("writes");
        QTest::addColumn<StoreError::Error>("settled"); // what counting in the n cards gives
        QTest::addColumn<bool>("nextMarks"); // whether a next write would take the total out
        QTest::addColumn<StoreError::Error>("saved");
        QTest::addColumn<bool>("written"); // the file has the total, and it is the table's

        const auto ok = StoreError::ErrNone;
        const auto io = StoreError::ErrDiskIo;
        QTest::newRow("no write") << "" << ok << true << ok << true;
        QTest::newRow("one write") << "Y" << ok << false << ok << true;
        QTest::newRow("two writes, the total taken out once") << "YY" << ok << false << ok << true;
        QTest::newRow("a write that did not reach the file") << "N" << ok << true << ok << true;
        QTest::newRow("then one that did not") << "YN" << ok << false << ok << true;
        QTest::newRow("one taken as not reached that did") << "Yn" << ok << false << ok << true;
        QTest::newRow("counting it in fails")
            << "Yn" << StoreError::ErrDiskFull << false << StoreError::ErrDiskFull << false;
        QTest::newRow("unknown") << "U" << ok << true << io << false;
        QTest::newRow("unknown after the total is out") << "YU" << ok << false << io << false;
        QTest::newRow("unknown, then one that took it out") << "UY" << ok << false << io << false;
        QTest::newRow("unknown, then one that did not reach") << "UN" << ok << true << io << false;
    }
    void countsWrittenBackOnlyWhenRight()
    {
        QFETCH(QString, writes);
        QFETCH(StoreError::Error, settled);
        QFETCH(bool, nextMarks);
        QFETCH(StoreError::Error, saved);
        QFETCH(bool, written);

        Parts parts;
        QVERIFY(parts.open(m_path));
        FileCounts &counts = parts.counts;
        std::vector<CardKey> unseen;
        for (const QChar step : writes) {
            const bool marking = counts.writeMarks();
            CardKey key = 0;
            if (step != QLatin1Char('N'))
                QVERIFY(store(parts, marking, &key));
            const Landed landed = step == QLatin1Char('Y') ? Landed::Yes
                : step == QLatin1Char('U')                 ? Landed::Unknown
                                                           : Landed::No;
            if (landed == Landed::Yes)
                counts.index().add(key, +1);
            if (step == QLatin1Char('n'))
                unseen.push_back(key);
            counts.afterWrite(marking, landed);
        }
        QCOMPARE(counts.writeMarks(), nextMarks);

        const auto settle = [&]() {
            if (settled)
                return settled;
            for (const CardKey key : unseen)
                counts.index().add(key, +1);
            unseen.clear();
            return StoreError::ErrNone;
        };
        QCOMPARE(counts.save(settle), saved);
        // Written back, the file is clean and the next write takes the total out again.
        QCOMPARE(counts.writeMarks(), saved ? nextMarks : true);

        const QString table = CardSchema::quoted(CardSchema::tableName(CardTable::Contacts));
        const qint64 cards = parts.number(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        const qint64 total = parts.number(
            QStringLiteral("SELECT \"n\" FROM \"trovask_counts\" WHERE \"tbl\"='Contacts'"));
        const qint64 inBlocks = parts.number(QStringLiteral(
            "SELECT coalesce(sum(\"n\"),0) FROM \"trovask_blocks\" WHERE \"tbl\"='Contacts'"));
        if (written) {
            QCOMPARE(total, cards);
            QCOMPARE(inBlocks, cards);
        } else {
            QCOMPARE(total, -1); // taken out: the next open counts the table afresh
        }
    }

    // After a write failed: whether it reached the file all the same. Only a disk error can
    // come after the commit point; the record read back tells, and when it cannot be read
    // that cannot be told.
    void failedWriteReadBack_data()
    {
        QTest::addColumn<StoreError::Error>("error");
        QTest::addColumn<QString>("record"); // stored, deleted, or none: no key at all
        QTest::addColumn<QString>("fields"); // as stored, other, or none (a delete)
        QTest::addColumn<bool>("readable");
        QTest::addColumn<Landed>("landed");

        const auto io = StoreError::ErrDiskIo;
        QTest::newRow("not a disk error") << StoreError::ErrDiskFull << "stored"
                                          << "as stored" << true << Landed::No;
        QTest::newRow("no key") << io << "none"
                                << "as stored" << true << Landed::No;
        QTest::newRow("stored as written") << io << "stored"
                                           << "as stored" << true << Landed::Yes;
        QTest::newRow("stored as it was") << io << "stored"
                                          << "other" << true << Landed::No;
        QTest::newRow("not stored") << io << "deleted"
                                    << "as stored" << true << Landed::No;
        QTest::newRow("delete, the card still there") << io << "stored"
                                                      << "none" << true << Landed::No;
        QTest::newRow("delete, the card gone") << io << "deleted"
                                               << "none" << true << Landed::Yes;
        QTest::newRow("cannot read back") << io << "stored"
                                          << "as stored" << false << Landed::Unknown;
    }
    void failedWriteReadBack()
    {
        QFETCH(StoreError::Error, error);
        QFETCH(QString, record);
        QFETCH(QString, fields);
        QFETCH(bool, readable);
        QFETCH(Landed, landed);

        Parts parts;
        QVERIFY(parts.open(m_path));
        const CardFields stored = cardOf(QStringLiteral("Ada Lovelace"));
        CardKey kept = 0;
        CardKey gone = 0;
        QCOMPARE(parts.writes.insert(stored, &kept), StoreError::ErrNone);
        QCOMPARE(parts.writes.insert(stored, &gone), StoreError::ErrNone);
        QCOMPARE(parts.writes.remove({ gone, stored }), StoreError::ErrNone);

        const CardKey key = record == QLatin1String("stored") ? kept
            : record == QLatin1String("deleted")              ? gone
                                                              : 0;
        const CardFields other = cardOf(QStringLiteral("Charles Babbage"));
        const CardFields *written = fields == QLatin1String("as stored") ? &stored
            : fields == QLatin1String("other")                           ? &other
                                                                         : nullptr;
        parts.connection.hasTable = readable;
        QCOMPARE(parts.writes.outcome(error, key, written), landed);
    }

private:
    // Stores a card as a write that adds one does, taking the total out with it when marking.
    static bool store(Parts &parts, bool marking, CardKey *key)
    {
        FileStatements &sql = parts.statements;
        StoreError::Error error = sql.exec("BEGIN");
        sqlite3_stmt *mark = sql.file(FileStatements::TakeOutTotal, &error);
        if (!error && marking) {
            SqlText::bindText(mark, 1, parts.connection.tableName());
            error = sql.stepDone(mark);
        }
        sqlite3_stmt *insert = error ? nullptr : sql.table(FileStatements::Insert, &error);
        if (insert) {
            SqlText::bindFields(insert, cardOf(QStringLiteral("Grace Hopper")));
            error = sql.stepDone(insert);
        }
        if (!error)
            error = sql.exec("COMMIT");
        *key = sqlite3_last_insert_rowid(parts.connection.db);
        return !error;
    }

    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestFileParts)
#include "tst_fileparts.moc"
