/*
 * Runs RecordStore on real SQLite files in temporary folders and checks events, current record,
 * count, stored texts, the position index kept in the file, and the search. Most cases follow one
 * path: fill a card file, open a store on it, carry out operations, then close the store and read
 * the file back by other means. EventLog listens to a store and turns its signals into texts, so
 * that order and state can be compared as a list. Several cases change the file through plain SQL
 * before or between openings, to see how the store takes what it finds there.
 */
#include "AsNobody.h"
#include "CardFileOpening.h"
#include "RecordStore.h"
#include "TempCardFile.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Records the store's events in order, with the depth at which each was raised.
class EventLog : public QObject
{
public:
    // The log is the context of its connections, so they end with it. In the cases here it is
    // declared after the store and therefore destroyed first, and nothing the store raises later
    // can reach it.
    explicit EventLog(RecordStore *store)
        : m_store(store)
    {
        // The listener answers through the save pointer, which works only because the slot runs
        // directly, while the store still waits in the middle of its operation.
        connect(store, &RecordStore::leavingRecord, this, [this](int action, bool *save) {
            // The flag is written down as it came in, before clearSave can alter it.
            events << QStringLiteral("Validate(%1,%2)").arg(action).arg(*save);
            if (clearSave)
                *save = false;
        });
        // Position and count are asked for during the signal, so the text shows what a listener
        // would see at that moment, not the state after the operation.
        connect(store, &RecordStore::reposition, this, [this] {
            events << QStringLiteral("Reposition(%1/%2)")
                          .arg(m_store->absolutePosition())
                          .arg(m_store->recordCount());
        });
        // None of the expected lists holds an Error entry, so an error raised on the way makes the
        // comparison fail.
        connect(store, &RecordStore::error, this, [this](int number, int *response) {
            events << QStringLiteral("Error(%1)").arg(number);
            *response = 0;
        });
    }
    // Hands over the events and empties the list, so a case can throw away those of opening and
    // compare only what comes after.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }
    QStringList events;
    // When set, the log clears save in each Validate, as a listener does that refuses to store an
    // edit.
    bool clearSave = false;

private:
    // Not owned; it is read only while the store itself is raising a signal.
    RecordStore *m_store;
};

// The operation whose events a case records.
enum class Operation {
    Refresh,
    MoveNext,
    MoveLast,
    AddNew,
    Delete,
    // Both calls go into one record, which shows that the move after a deletion raises no second
    // Validate.
    DeleteThenPrevious,
    Update,
    Close
};

// A case that needs a file makes its own, so the cases do not depend on one another or on their
// order.
class TestRecordStore : public QObject
{
    Q_OBJECT

private:
    // Opens a store on the file, at "Contacts".
    // The first column of every row a query gives, as text; the file must not be held.
    static QStringList rowsOf(const TempCardFile &file, const char *sql)
    {
        // Goes to SQLite directly, past the store, so that what it reads does not pass through the
        // code under test.
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(
            QFile::encodeName(file.path()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        // rc carries the state of the loop: a row sets it back to SQLITE_OK so that the next step
        // is tried, and any other result ends the loop and stays in rc.
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
            rc = SQLITE_OK;
        }
        // Only SQLITE_DONE means that all rows were read. Any other code adds a line with its
        // text, so a query cut short looks different from one with few rows.
        if (rc != SQLITE_DONE)
            out << QStringLiteral("<unreadable: %1>").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        // The statement goes before the connection, since sqlite3_close refuses to close while a
        // statement is open. Finalizing a null statement, as after a failed prepare, does nothing.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // The store is passed in and not returned, because QVERIFY2 leaves the function with a plain
    // return on failure and so needs one that returns void.
    static void openStore(RecordStore &store, const TempCardFile &file,
        const QString &table = QStringLiteral("Contacts"))
    {
        // File and table are only named here; refresh is what opens them and shows the first
        // record.
        store.setDatabaseName(file.path());
        store.setRecordSource(table);
        QVERIFY2(store.refresh(), qPrintable(RecordStore::errorText(store.lastError())));
    }

private slots:
    void freshFileHasThreeEmptyTables()
    {
        TempCardFile file;
        RecordStore store;
        // One store goes through the tables in turn without being closed between them.
        for (const QString &table : RecordStore::tableNames()) {
            openStore(store, file, table);
            QVERIFY(store.eof());
            // An empty table has no current record: eof is true, the position is -1, and refresh
            // still succeeds.
            QCOMPARE(store.absolutePosition(), -1);
            QCOMPARE(store.recordCount(), 0);
        }
    }

    // The refusal must name its reason and leave the bytes that were there.
    void createFileNeverTouchesAnExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // Plain text, not a database, so a database header written over it would show in the
        // comparison below.
        existing.write("not mine to change");
        existing.close();
        QString message;
        QVERIFY(!CardFileOpening::createFile(path, &message));
        QCOMPARE(message, RecordStore::errorText(RecordStore::ErrFileExists));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("not mine to change"));
    }

    // The first number in Validate is the action sent with the signal, the second the save flag.
    // The flag is 0 in these rows because nothing was typed. Position and count are those left
    // after the operation.
    void eventsAreRaisedInOrderInsideTheOperation_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("count");
        QTest::newRow("refresh raises only Reposition")
            << Operation::Refresh << QStringList { "Reposition(0/3)" } << 0LL << 3LL;
        QTest::newRow("a move raises Validate, then Reposition")
            << Operation::MoveNext << QStringList { "Validate(3,0)", "Reposition(1/3)" } << 1LL
            << 3LL;
        QTest::newRow("last") << Operation::MoveLast
                              << QStringList { "Validate(4,0)", "Reposition(2/3)" } << 2LL << 3LL;
        // The new record is current but not stored: it has no position, and the count stays at 3.
        QTest::newRow("AddNew raises Validate, then Reposition on the new record")
            << Operation::AddNew << QStringList { "Validate(5,0)", "Reposition(-1/3)" } << -1LL
            << 3LL;
        // Starts at the second of three records. The count drops at once, but no other record is
        // shown until a move is made.
        QTest::newRow("Delete raises Validate only")
            << Operation::Delete << QStringList { "Validate(7,0)" } << -1LL << 2LL;
        // The deleted record stood at position 1, so the record before it is at 0, out of the two
        // that are left.
        QTest::newRow("MovePrevious after Delete lands before the deleted record")
            << Operation::DeleteThenPrevious << QStringList { "Validate(7,0)", "Reposition(0/2)" }
            << 0LL << 2LL;
        QTest::newRow("UpdateRecord raises nothing")
            << Operation::Update << QStringList {} << 0LL << 3LL;
        QTest::newRow("Close raises Validate")
            << Operation::Close << QStringList { "Validate(10,0)" } << -1LL << 0LL;
    }

    void eventsAreRaisedInOrderInsideTheOperation()
    {
        QFETCH(Operation, operation);
        QFETCH(QStringList, expected);
        QFETCH(qint64, position);
        QFETCH(qint64, count);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3));
        RecordStore store;
        EventLog log(&store);
        openStore(store, file);
        // The deletions begin at the middle record, so that there is one before it to go back to.
        if (operation == Operation::Delete || operation == Operation::DeleteThenPrevious)
            QVERIFY(store.moveNext());
        // Drops the events of opening, and of the moveNext above where it ran.
        log.take();
        bool ok = true;
        // There is no default, so a compiler can warn when an Operation has no case. Close gives
        // no result and leaves ok true.
        switch (operation) {
        case Operation::Refresh:
            ok = store.refresh();
            break;
        case Operation::MoveNext:
            ok = store.moveNext();
            break;
        case Operation::MoveLast:
            ok = store.moveLast();
            break;
        case Operation::AddNew:
            ok = store.addNew();
            break;
        case Operation::Delete:
            ok = store.deleteRecord();
            break;
        case Operation::DeleteThenPrevious:
            ok = store.deleteRecord() && store.movePrevious();
            break;
        case Operation::Update:
            ok = store.updateRecord();
            break;
        case Operation::Close:
            store.close();
            break;
        }
        QVERIFY(ok);
        QCOMPARE(log.take(), expected);
        // Where the operation left the store, whatever it raised.
        QCOMPARE(store.absolutePosition(), position);
        // After close this is 0, although the file still holds its three records.
        QCOMPARE(store.recordCount(), count);
    }

    // Callers rely on signals having been handled when a call returns. A queued signal would
    // arrive after the flag was lowered, or not at all without an event loop, and insideRefresh
    // would stay false.
    void eventsRunBeforeTheOperationReturns()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        RecordStore store;
        openStore(store, file);
        bool insideRefresh = false;
        bool refreshing = false;
        // Connected after the first opening, so only the refresh below can set the flag.
        connect(&store, &RecordStore::reposition, this, [&] { insideRefresh = refreshing; });
        refreshing = true;
        store.refresh();
        refreshing = false;
        QVERIFY(insideRefresh);
    }

    // Storing an edit on the way out must write the changed field and leave the date text as it
    // was; the date is not stamped anew.
    void savingOnLeaveKeepsTheDate()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        // Gives the cards a known date, so that a new one would be noticed.
        QVERIFY(file.exec(QStringLiteral("UPDATE \"Contacts\" SET \"UpDate\"='1/2/99'")));
        RecordStore store;
        EventLog log(&store);
        openStore(store, file);
        store.setField(RecordStore::Phone, QStringLiteral("555-0199"));
        QVERIFY(store.isChanged());
        log.take();
        QVERIFY(store.moveNext());
        // The save flag arrives as 1 this time, because a field was changed before the move.
        QCOMPARE(log.take(), (QStringList { "Validate(3,1)", "Reposition(1/2)" }));
        // The store lets go of the file before it is read back, here and in the other cases.
        store.close();
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Phone")).first(),
            QStringLiteral("555-0199"));
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("UpDate")).first(),
            QStringLiteral("1/2/99"));
    }

    // The listener cancels the saving, not the move: moveNext still succeeds.
    void clearingSaveInValidateDropsTheEdit()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        RecordStore store;
        EventLog log(&store);
        log.clearSave = true;
        openStore(store, file);
        store.setField(RecordStore::Name, QStringLiteral("Changed"));
        QVERIFY(store.moveNext());
        // Coming back reads the card again, so the name below is the stored one and not the edit.
        QVERIFY(store.movePrevious());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Card 1"));
    }

    // Refresh goes back to what the file holds. It drops a new record that was filled in as well
    // as an edit to an existing one, and shows the first record again.
    void refreshDropsAPendingNewRecordAndEdits()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        RecordStore store;
        openStore(store, file);
        QVERIFY(store.moveLast());
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("Never stored"));
        QVERIFY(store.refresh());
        QCOMPARE(store.absolutePosition(), 0);
        QCOMPARE(store.recordCount(), 2);
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Card 1"));
        store.setField(RecordStore::Name, QStringLiteral("Edited"));
        QVERIFY(store.refresh());
        // Close could still store a pending edit, so the names are checked after it: nothing may
        // be left over from before the refresh.
        store.close();
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")),
            (QStringList { "Card 1", "Card 2" }));
    }

    void storedNewRecordStaysCurrentAtTheEnd()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3));
        RecordStore store;
        EventLog log(&store);
        openStore(store, file);
        QVERIFY(store.addNew());
        QCOMPARE(store.absolutePosition(), -1);
        // Position -1 alone does not mean an empty table: on a new record eof is false, while with
        // no current record it is true.
        QVERIFY(!store.eof());
        store.setField(RecordStore::Name, QStringLiteral("New"));
        log.take();
        QVERIFY(store.updateRecord());
        // Storing the new record raises Reposition without a Validate: the record is not left, it
        // only gains a place, the last of four.
        QCOMPARE(log.take(), QStringList { "Reposition(3/4)" });
        QCOMPARE(store.absolutePosition(), 3);
        QCOMPARE(store.recordCount(), 4);
        QVERIFY(!store.isChanged());
        // A move with nothing changed since the store writes nothing more.
        QVERIFY(store.moveFirst());
        store.close();
        // The new card is the last in the file too, which agrees with position 3.
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")).last(),
            QStringLiteral("New"));
    }

    // Leaving a new record with a typed field stores it, without a call to updateRecord. Only the
    // date is set here, so the name must come out as an empty text.
    void addNewThenAMoveStoresTheNewRecord()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 1));
        RecordStore store;
        openStore(store, file);
        QVERIFY(store.addNew());
        store.setField(RecordStore::UpDate, QStringLiteral("12/13/26"));
        QVERIFY(store.moveFirst());
        QCOMPARE(store.recordCount(), 2);
        store.close();
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("UpDate")),
            (QStringList { "", "12/13/26" }));
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")),
            (QStringList { "Card 1", "" }));
    }

    // A new record in which nothing was typed leaves no trace: it is not stored, and the count
    // never takes it in.
    void addNewWithNothingChangedIsDroppedOnAMove()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        RecordStore store;
        openStore(store, file);
        QVERIFY(store.moveNext());
        QVERIFY(store.addNew());
        QVERIFY(store.movePrevious());
        QCOMPARE(store.absolutePosition(), 0);
        QCOMPARE(store.recordCount(), 2);
    }

    // Deletes from the front, from the end and down to the last card. After each deletion there is
    // no current record until a move picks one.
    void deletingRemovesTheRecordAndCountsFollow()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3));
        RecordStore store;
        openStore(store, file);
        QVERIFY(store.deleteRecord());
        QVERIFY(store.eof());
        QCOMPARE(store.absolutePosition(), -1);
        QCOMPARE(store.recordCount(), 2);
        // From the first record there is none before: the new first record is shown.
        QVERIFY(store.movePrevious());
        // Card 1 is gone, so Card 2 is the first record now.
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Card 2"));
        QVERIFY(store.moveLast());
        // This takes Card 3 away; the move back then finds Card 2, the only card left.
        QVERIFY(store.deleteRecord());
        QVERIFY(store.movePrevious());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Card 2"));
        QVERIFY(store.deleteRecord());
        // On an empty table the move succeeds and leaves eof true, whereas the deletion after it
        // fails for want of a current record.
        QVERIFY(store.movePrevious());
        QVERIFY(store.eof());
        QCOMPARE(store.recordCount(), 0);
        QVERIFY(!store.deleteRecord());
        QCOMPARE(store.lastError(), int(RecordStore::ErrNoCurrentRecord));
        store.close();
        QVERIFY(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")).isEmpty());
    }

    void positionsFollowAddsAndDeletesAcrossBlocks()
    {
        // Enough rows to span several blocks of the position index, with gaps in the rowids.
        TempCardFile file;
        // Of the keys 1 to 5000, 714 are multiples of 7, which leaves 4286 cards. No block of 1024
        // keys stays full, so a card inside one cannot be found by its key alone.
        QVERIFY(file.fill(QStringLiteral("Sources"), 5000));
        QVERIFY(file.exec(QStringLiteral("DELETE FROM \"Sources\" WHERE rowid % 7 = 0")));
        // The names in file order are the measure for the whole case: position n must show
        // names[n].
        const QStringList names = file.column(QStringLiteral("Sources"), QStringLiteral("Name"));
        RecordStore store;
        openStore(store, file, QStringLiteral("Sources"));
        QCOMPARE(store.recordCount(), qint64(names.size()));
        // The last rows, counted back from the end before any block is read.
        QVector<RecordStore::GridRow> tail;
        // gridRows takes a first position and a number of rows, and does not need the current
        // record to be near them.
        QVERIFY(store.gridRows(names.size() - 10, 10, &tail));
        QCOMPARE(tail.size(), 10);
        QCOMPARE(tail.first().name, names.at(names.size() - 10));
        QCOMPARE(tail.last().name, names.last());
        // 1023 is the last position within reach of the first key and 1024 the first that needs
        // the blocks. The size is cast to int because the values in the braces must share one
        // type.
        for (const qint64 position : { 0, 1, 1022, 1023, 1024, 2500, int(names.size()) - 1 }) {
            QVERIFY(store.moveTo(position));
            QCOMPARE(store.absolutePosition(), position);
            QCOMPARE(store.field(RecordStore::Name), names.at(position));
        }
        // Every part of a block, reached from its near end.
        for (qint64 position = 0; position < names.size(); position += 97) {
            // 97 has no factor in common with 1024, so the positions fall at ever different
            // distances from the ends of their blocks.
            QVERIFY(store.moveTo(position));
            QCOMPARE(store.field(RecordStore::Name), names.at(position));
            QVector<RecordStore::GridRow> rows;
            QVERIFY(store.gridRows(position, 3, &rows));
            // value(0) gives an empty row when none came back, so the comparison fails instead of
            // reading past the list.
            QCOMPARE(rows.value(0).name, names.at(position));
        }
        QVERIFY(store.moveTo(2000));
        // A single step from the card shown must give the same card as counting to position 2001.
        QVERIFY(store.moveNext());
        QCOMPARE(store.field(RecordStore::Name), names.at(2001));
        QVector<RecordStore::GridRow> rows;
        QVERIFY(store.gridRows(1020, 10, &rows));
        QCOMPARE(rows.size(), 10);
        // The rows begin at position 1020, so index 5 is position 1025.
        QCOMPARE(rows.at(5).name, names.at(1025));
        // A card stored now lands at the end, deep into the last block.
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("Stored last"));
        QVERIFY(store.updateRecord());
        // names does not hold the new card, so its old size is the position of that card.
        QCOMPARE(store.absolutePosition(), qint64(names.size()));
        QCOMPARE(store.recordCount(), qint64(names.size()) + 1);
        // The last of the old cards; the step from it leads to the card just stored.
        QVERIFY(store.moveTo(names.size() - 1));
        QVERIFY(store.moveNext());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Stored last"));
    }

    // The next card, the one before, the one before a card just deleted are read from the card
    // shown: its place follows every card stored and deleted, in blocks with gaps.
    void movesFromTheCardShownFollowEveryWrite()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Sources"), 4000));
        // Removes 800 of 4000 cards and leaves gaps in every block.
        QVERIFY(file.exec(QStringLiteral("DELETE FROM \"Sources\" WHERE rowid % 5 = 0")));
        // From here on names is a model of the table: each deletion and addition is made in it as
        // well, so it tells what the store should show.
        QStringList names = file.column(QStringLiteral("Sources"), QStringLiteral("Name"));
        RecordStore store;
        openStore(store, file, QStringLiteral("Sources"));
        // Compares place and text together: a right position with the wrong card fails, and so
        // does the reverse.
        const auto shows = [&](qint64 position) {
            return store.absolutePosition() == position
                && store.field(RecordStore::Name) == names.at(position);
        };
        // The fixed seed repeats the same steps in each run, so the step number in a failure
        // message can be reached again.
        QRandomGenerator random(27);
        // Of 3200 cards, 1700 lie before this one and 1499 after it, so it is out of reach from
        // both ends and the walk depends on the card shown or on the blocks.
        qint64 at = 1700;
        QVERIFY(store.moveTo(at));
        for (int step = 0; step < 60; ++step) {
            switch (random.bounded(5)) {
            case 0: // Delete and MovePrevious, as the Delete button does
                QVERIFY(store.deleteRecord());
                names.removeAt(at);
                QVERIFY(store.movePrevious());
                // The card before the deleted one keeps its position, at - 1. After a deletion at
                // 0 the new first card is shown.
                at = qMax<qint64>(0, at - 1);
                break;
            case 1: // Delete and MoveNext
                QVERIFY(store.deleteRecord());
                names.removeAt(at);
                QVERIFY(store.moveNext());
                // The card after the deleted one has moved up into its position, so at stays the
                // same, except when the last card was deleted.
                at = qMin<qint64>(at, names.size() - 1);
                break;
            case 2: { // a new card, stored last, then back to a card near where we were
                QVERIFY(store.addNew());
                const QString name = QStringLiteral("New %1").arg(step);
                store.setField(RecordStore::Name, name);
                QVERIFY(store.updateRecord());
                names << name;
                // The new card must be current at the end of the table before the walk goes back.
                QVERIFY(shows(names.size() - 1));
                // The upper bound of bounded is left out, so the jump is between -40 and 39. From
                // there the next steps follow a card placed after a write at the far end.
                at = qBound<qint64>(0, at + random.bounded(-40, 40), names.size() - 1);
                QVERIFY(store.moveTo(at));
                break;
            }
            case 3:
                QVERIFY(store.moveNext());
                // At the last card moveNext still succeeds and stays there.
                at = qMin<qint64>(at + 1, names.size() - 1);
                break;
            default:
                QVERIFY(store.movePrevious());
                at = qMax<qint64>(0, at - 1);
                break;
            }
            QVERIFY2(shows(at),
                qPrintable(QStringLiteral("step %1: at %2 \"%3\", expected %4 \"%5\"")
                               .arg(step)
                               .arg(store.absolutePosition())
                               .arg(store.field(RecordStore::Name))
                               .arg(at)
                               .arg(names.at(at))));
        }
        store.close();
        // Every name in order: a deletion that hit the wrong card would show here even if each
        // step had looked right.
        QCOMPARE(file.column(QStringLiteral("Sources"), QStringLiteral("Name")), names);
    }

    // The tables made here have the five fields but nothing of what the store keeps for counting,
    // so the first opening has to supply it.
    void aFileMadeByAnotherToolOpensAndKeepsCounting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        for (const QString &table : RecordStore::tableNames()) {
            // arg puts the table name in place of every %1, so one text both makes the table and
            // fills it.
            const QString sql = QStringLiteral("CREATE TABLE \"%1\"(Name, Phone, Fax, Memo,"
                                               " \"UpDate\"); INSERT INTO \"%1\" VALUES"
                                               "('A','1','','',''),('B','2','','','');")
                                    .arg(table);
            QCOMPARE(
                sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(db);

        RecordStore store;
        store.setDatabaseName(path);
        // Opens the table the store chooses by itself, as no record source was set; the tables are
        // filled alike.
        QVERIFY(store.refresh());
        QCOMPARE(store.recordCount(), 2);
        store.close();

        // Another tool adds rows while the store is away; the count kept in the file follows.
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Written over a plain SQLite connection, so the count can follow only through what the
        // file itself carries.
        QCOMPARE(sqlite3_exec(db, "INSERT INTO Contacts VALUES('C','3','','','')", nullptr, nullptr,
                     nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        // Refresh opens the file again after close, without the name being set anew.
        QVERIFY(store.refresh());
        QCOMPARE(store.recordCount(), 3);
        QVERIFY(store.moveLast());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("C"));
        store.close();

        // And deletes one: the total kept for opening follows too.
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DELETE FROM Contacts WHERE Name='A'", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        QVERIFY(store.refresh());
        QCOMPARE(store.recordCount(), 2);
        // With A gone, B is the first card, so position 0 has moved along with the count.
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("B"));
    }

    void openingAndMovingWriteNothing()
    {
        // An index that is whole is read, never built again: the file's change counter (bytes
        // 24 to 27 of its header) stays as it was.
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 3000));
        // Gives four bytes, or an empty array if the file cannot be opened.
        const auto changeCounter = [&file] {
            QFile disk(file.path());
            return disk.open(QIODevice::ReadOnly) ? disk.read(28).mid(24) : QByteArray();
        };
        const QByteArray before = changeCounter();
        // Without this, two failed reads would compare equal at the end and the case would prove
        // nothing.
        QCOMPARE(before.size(), 4);
        RecordStore store;
        openStore(store, file);
        QVERIFY(store.moveLast());
        // With 1500 cards before it and 1499 after, this position makes the store read the blocks,
        // which must not write either.
        QVERIFY(store.moveTo(1500));
        QVector<RecordStore::GridRow> rows;
        // Twenty rows are asked for from 2990 on, but the table ends at 2999, so ten come back.
        QVERIFY(store.gridRows(2990, 20, &rows));
        QCOMPARE(rows.size(), 10);
        // Closing comes before the last reading, so a write held back until then would be seen.
        store.close();
        QCOMPARE(changeCounter(), before);
    }

    void anIndexThatIsOlderOrDisagreesIsBuiltAfresh_data()
    {
        // Each change is SQL run on a file whose index is whole, and spoils one part of that
        // index.
        QTest::addColumn<QString>("change");
        // Whether opening can tell: an index of an earlier kind is rebuilt at once; counts that
        // disagree show when the blocks are first read.
        QTest::addColumn<bool>("rightAtOpen");
        // Triggers as earlier files have them: block counts only, no total.
        QTest::newRow("triggers that keep no total") << QStringLiteral(
            "DROP TRIGGER \"trovask_Sources_ins\"; DROP TRIGGER \"trovask_Sources_del\";"
            "CREATE TRIGGER \"trovask_Sources_ins\" AFTER INSERT ON \"Sources\" BEGIN"
            " INSERT INTO \"trovask_blocks\" VALUES('Sources', new.rowid >> 10, 1)"
            " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE SET \"n\"=\"n\"+1; END;"
            "CREATE TRIGGER \"trovask_Sources_del\" AFTER DELETE ON \"Sources\" BEGIN"
            " UPDATE \"trovask_blocks\" SET \"n\"=\"n\"-1 WHERE \"tbl\"='Sources'"
            " AND \"blk\"=old.rowid >> 10; END;"
            "INSERT INTO \"Sources\"(\"Name\") VALUES('Added by an earlier version'),"
            " ('And another');") << true;
        QTest::newRow("no table of totals")
            << QStringLiteral("DROP TABLE \"trovask_counts\";") << true;
        // Adds 7 to the total of every table and leaves the blocks alone.
        QTest::newRow("a total that disagrees with the blocks")
            << QStringLiteral("UPDATE \"trovask_counts\" SET \"n\"=\"n\"+7;") << false;
        // Block 1 stands for keys 1024 to 2047; its count is now one too low while the total is
        // still right.
        QTest::newRow("blocks that disagree with the total") << QStringLiteral(
            "UPDATE \"trovask_blocks\" SET \"n\"=\"n\"-1 WHERE \"blk\"=1"
            " AND \"tbl\"='Sources';") << false;
    }
    void anIndexThatIsOlderOrDisagreesIsBuiltAfresh()
    {
        QFETCH(QString, change);
        QFETCH(bool, rightAtOpen);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Sources"), 3000));
        QVERIFY(file.exec(QStringLiteral("DELETE FROM \"Sources\" WHERE rowid % 5 = 0")));
        QVERIFY(file.exec(change));
        // Read after the change, because the change may add cards of its own.
        const QStringList names = file.column(QStringLiteral("Sources"), QStringLiteral("Name"));

        RecordStore store;
        openStore(store, file, QStringLiteral("Sources"));
        if (rightAtOpen)
            QCOMPARE(store.recordCount(), qint64(names.size()));
        // Whatever the first open believed, every position shows its card once the blocks are
        // read (a position far from both ends reads them), and the count is the table's.
        for (const qint64 position : { 1200, 1, int(names.size()) - 1, 0 }) {
            // 1200 comes first because it is farther than 1023 from both ends, whether the table
            // holds 2400 cards or the two added ones as well. It has the blocks read before the
            // other positions are tried.
            QVERIFY2(store.moveTo(position), qPrintable(RecordStore::errorText(store.lastError())));
            QCOMPARE(store.absolutePosition(), position);
            QCOMPARE(store.field(RecordStore::Name), names.at(position));
            // Asked after each move, so a total that was wrong at opening must have been put right
            // by the first one.
            QCOMPARE(store.recordCount(), qint64(names.size()));
        }
        store.close();

        // The index built afresh stays in the file: the next open counts right at once.
        openStore(store, file, QStringLiteral("Sources"));
        // No move has been made since this opening, so the count comes from what the file keeps
        // and not from a rebuild set off by reading blocks.
        QCOMPARE(store.recordCount(), qint64(names.size()));
        QVERIFY(store.moveLast());
        QCOMPARE(store.field(RecordStore::Name), names.last());
    }

    // The index built for a table that has none counts each block of 1024 keys right: full
    // blocks (told without counting their cards), blocks with gaps, and the ones between.
    void anIndexBuiltAfreshCountsEveryBlock_data()
    {
        QTest::addColumn<QString>("change");
        // Of keys 1 to 5000, block 0 lacks key 0 and block 4 stops at 5000, while blocks 1 to 3
        // are full.
        QTest::newRow("every block full but the first and last") << QString();
        QTest::newRow("one card gone from a full block")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid=2500;");
        // 2048 is 2 * 1024, the first key of block 2. With it gone the block starts one key late
        // and holds 1023 cards.
        QTest::newRow("a block's first key gone")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid=2048;");
        // 3071 is 3 * 1024 - 1, the last key of block 2, so here the block ends one key early.
        QTest::newRow("a block's last key gone")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid=3071;");
        QTest::newRow("gaps everywhere")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid % 5 = 0;");
        // Block 1 loses 101 cards and keeps 923; block 2 after it is full and must not be drawn
        // into the shorter count.
        QTest::newRow("a full block after a thinned one")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid BETWEEN 1100 AND 1200;");
        // These are all the keys of block 2, so the index must have no row for it, not a row with
        // 0.
        QTest::newRow("an empty block between full ones")
            << QStringLiteral("DELETE FROM \"Sources\" WHERE rowid BETWEEN 2048 AND 3071;");
        // -1 and -1024 are the ends of block -1, and -1025 is the first key met in block -2. The
        // far key is 2 to the 40th, in block 2 to the 30th, so the blocks between cannot be gone
        // through one by one.
        QTest::newRow("keys below zero and far apart")
            << QStringLiteral("INSERT INTO \"Sources\"(rowid,\"Name\") VALUES(-1,'m1'),"
                              "(-1024,'m1024'),(-1025,'m1025'),(1099511627776,'far');");
    }
    void anIndexBuiltAfreshCountsEveryBlock()
    {
        QFETCH(QString, change);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Sources"), 5000));
        // Without its table of totals the index is built from the table at the next open.
        QVERIFY(file.exec(change + QStringLiteral("DROP TABLE \"trovask_counts\";")));
        // The names in key order, read after the cards were taken out or added.
        const QStringList names = file.column(QStringLiteral("Sources"), QStringLiteral("Name"));
        RecordStore store;
        openStore(store, file, QStringLiteral("Sources"));
        QCOMPARE(store.recordCount(), qint64(names.size()));
        // All three lie beyond reach of both ends in each of these tables, so the blocks built at
        // opening are what finds the card.
        for (const qint64 position : { qint64(2047), qint64(2500), qint64(names.size() / 2) }) {
            QVERIFY(store.moveTo(position));
            QCOMPARE(store.field(RecordStore::Name), names.at(position));
        }
        store.close();
        // The right side counts the table itself, grouped by key >> 10, and so is independent of
        // how the index was built. The shift rounds down for negative keys too: -1025 >> 10 is -2.
        // A block with no cards gives no group.
        QCOMPARE(rowsOf(file,
                     "SELECT \"blk\" || ':' || \"n\" FROM \"trovask_blocks\""
                     " WHERE \"tbl\"='Sources' ORDER BY \"blk\""),
            rowsOf(file,
                "SELECT (rowid >> 10) || ':' || count(*) FROM \"Sources\" GROUP BY rowid >> 10"
                " ORDER BY rowid >> 10"));
    }

    // Field texts must come back character for character, and a table name must be taken as a name
    // and not as SQL.
    void hostileTextIsStoredVerbatim()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Sources"), 1));
        RecordStore store;
        openStore(store, file);
        // Joined into a statement, this text would end its literal at the first quote and drop a
        // table.
        const QString hostile = QStringLiteral("'; DROP TABLE \"Sources\";--");
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, hostile);
        store.setField(RecordStore::Memo, QStringLiteral("\"Contacts\" UNION SELECT 1"));
        QVERIFY(store.updateRecord());
        // Begins with a real table name in quotes, so it would read rows if it were put into a
        // query as it stands.
        store.setRecordSource(QStringLiteral("\"Contacts\" UNION SELECT * FROM \"Sources\""));
        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrTableMissing));
        store.close();
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")),
            QStringList { hostile });
        // The table named in the text still has its one card.
        QCOMPARE(file.column(QStringLiteral("Sources"), QStringLiteral("Name")).size(), 1);
    }

    void aMissingTableFailsOnlyWhenChosen()
    {
        TempCardFile file;
        // The file lacks one table, yet opening it at another table works.
        QVERIFY(file.exec(QStringLiteral("DROP TABLE \"Sources\"")));
        RecordStore store;
        openStore(store, file);
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(!store.refresh());
        QCOMPARE(store.lastError(), int(RecordStore::ErrTableMissing));
        // After a failed refresh there is nothing to move in, even though a table was open before.
        QVERIFY(!store.moveNext());
        store.setRecordSource(QStringLiteral("Skiptracing"));
        // The failure does not stick: choosing a table that exists opens the file again.
        QVERIFY(store.refresh());
    }

    void aDoubledSeparatorFindsTheFile()
    {
        // At the root of the file system the folder ends in '/', and the joined name holds
        // two separators in a row.
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 1));
        RecordStore store;
        // A second spelling of the path to which fill has just written; the system takes repeated
        // separators as one.
        store.setDatabaseName(file.folder() + QStringLiteral("//orvel1.mdb"));
        QVERIFY(store.refresh());
        QCOMPARE(store.recordCount(), 1);
    }

    // The last search, run a slice at a time, begins again after anything that can move
    // positions or change texts, and only then.
    void theLastSearchBeginsAgainAfterEveryChange_data()
    {
        // A restart is due when stored cards, their order or the table may have changed. Typing,
        // and a new record not yet stored, change nothing in the file and leave the search as it
        // is.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("Update") << "update" << true;
        QTest::newRow("Add, then Update") << "add" << true;
        QTest::newRow("Delete") << "delete" << true;
        QTest::newRow("Refresh, as Cancel does") << "refresh" << true;
        QTest::newRow("another table") << "table" << true;
        QTest::newRow("a move that saves what was typed") << "typed move" << true;
        QTest::newRow("a move with nothing typed") << "move" << false;
        QTest::newRow("Add with nothing typed yet") << "addnew" << false;
        QTest::newRow("typing") << "type" << false;
    }
    void theLastSearchBeginsAgainAfterEveryChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, restarts);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 20));
        // These names begin with "Source ", so the search for "card" finds nothing after the
        // change of table.
        QVERIFY(file.fill(QStringLiteral("Sources"), 3, QStringLiteral("Source ")));
        RecordStore store;
        openStore(store, file);
        store.startSearch(QStringLiteral("card"));
        QVERIFY(store.stepSearch(5));
        // Every card is named "Card n", so the five cards examined give five matches.
        QCOMPARE(store.searchMatches().size(), 5);
        // Made after the search was started, so it counts only what the change sets off.
        QSignalSpy restarted(&store, &RecordStore::searchRestarted);
        if (change == QLatin1String("update")) {
            store.setField(RecordStore::Name, QStringLiteral("Renamed"));
            QVERIFY(store.updateRecord());
        } else if (change == QLatin1String("add")) {
            QVERIFY(store.addNew());
            // The name holds the searched word, so this adds a match: 21 in the end.
            store.setField(RecordStore::Name, QStringLiteral("Card new"));
            QVERIFY(store.updateRecord());
        } else if (change == QLatin1String("delete")) {
            QVERIFY(store.deleteRecord());
        } else if (change == QLatin1String("refresh")) {
            QVERIFY(store.refresh());
        } else if (change == QLatin1String("table")) {
            store.setRecordSource(QStringLiteral("Sources"));
            QVERIFY(store.refresh());
        } else if (change == QLatin1String("typed move")) {
            store.setField(RecordStore::Memo, QStringLiteral("typed"));
            QVERIFY(store.moveNext());
        } else if (change == QLatin1String("move")) {
            QVERIFY(store.moveLast());
        } else if (change == QLatin1String("addnew")) {
            QVERIFY(store.addNew());
        } else if (change == QLatin1String("type")) {
            store.setField(RecordStore::Name, QStringLiteral("typed"));
        }
        // Exactly one signal, even for the change that calls addNew and then updateRecord.
        QCOMPARE(restarted.size(), restarts ? 1 : 0);
        QCOMPARE(store.searchText(), QStringLiteral("card"));
        // A restart drops what was found but keeps the text looked for; without one the five
        // matches stay.
        QCOMPARE(store.searchMatches().size(), restarts ? 0 : 5);
        QCOMPARE(store.searchExamined(), restarts ? 0 : 5);
        QVERIFY(!store.isSearchDone());
        // Goes on in slices of another size; the result must not depend on how the search was cut
        // up.
        while (!store.isSearchDone())
            QVERIFY(store.stepSearch(3));
        // The renamed card and the deleted one each cost a match. Text typed into the memo leaves
        // the name as it was, so that case keeps all 20.
        const qsizetype expected = change == QLatin1String("table")                  ? 0
            : change == QLatin1String("update") || change == QLatin1String("delete") ? 19
            : change == QLatin1String("add")                                         ? 21
                                                                                     : 20;
        QCOMPARE(store.searchMatches().size(), expected);
    }

    // Where F3 and Shift+F3 go, and when the search has looked far enough to tell: the
    // matching cards are at positions 2, 5 and 8 of ten.
    void nextMatchWaitsUntilItCanTell_data()
    {
        // The answer is known only once no card still to be examined could change it. Examined
        // counts from the first card, so 3 means that positions 0, 1 and 2 have been looked at.
        QTest::addColumn<int>("examined"); // -1: the whole table
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("answer"); // -2: not yet known
        QTest::newRow("nothing looked at yet") << 0 << true << 0 << -2;
        QTest::newRow("forward, found ahead") << 3 << true << 0 << 2;
        // The current card does not count as its own next match, and from position 3 on nothing
        // has been looked at.
        QTest::newRow("forward, not yet found ahead") << 3 << true << 2 << -2;
        QTest::newRow("forward from the last match wraps") << -1 << true << 8 << 2;
        QTest::newRow("forward from after the last match wraps") << -1 << true << 9 << 2;
        QTest::newRow("forward from no current card") << 3 << true << -1 << 2;
        QTest::newRow("backward, every card before looked at") << 3 << false << 3 << 2;
        // Position 2 matches, but 3 lies nearer to the current card and has not been examined, so
        // it might be the answer.
        QTest::newRow("backward, cards before not yet looked at") << 3 << false << 4 << -2;
        // There is no match at 0 or 1, so the answer is the last match in the table, which takes
        // the whole search to find.
        QTest::newRow("backward from the first match needs the end") << 3 << false << 2 << -2;
        QTest::newRow("backward from the first match wraps") << -1 << false << 2 << 8;
        QTest::newRow("backward from no current card") << -1 << false << -1 << 8;
        // Positions 0 to 8 are examined and 8 matches, but card 9 could still be the last match.
        QTest::newRow("backward from no current card needs the end") << 9 << false << -1 << -2;
        QTest::newRow("backward between matches") << -1 << false << 7 << 5;
    }
    void nextMatchWaitsUntilItCanTell()
    {
        QFETCH(int, examined);
        QFETCH(bool, forward);
        QFETCH(int, from);
        QFETCH(int, answer);
        TempCardFile file;
        QStringList rows;
        // i % 3 is 2 for 2, 5 and 8, which puts the matches where the table above expects them.
        for (int i = 0; i < 10; ++i)
            rows << QStringLiteral("('%1 %2','','','','')")
                        .arg(i % 3 == 2 ? QStringLiteral("Match") : QStringLiteral("Other"))
                        .arg(i);
        QVERIFY(file.exec(QStringLiteral("INSERT INTO \"Contacts\" VALUES ") + rows.join(',')));
        RecordStore store;
        openStore(store, file);
        store.startSearch(QStringLiteral("match"));
        // 100 is more than the ten cards, so the search runs to its end. A slice of 0 is allowed
        // and examines nothing.
        QVERIFY(store.stepSearch(examined < 0 ? 100 : examined));
        QCOMPARE(store.isSearchDone(), examined < 0);
        // -3 is not among the answers, so a position that nextMatch did not set cannot pass for
        // one.
        qint64 position = -3;
        QCOMPARE(store.nextMatch(forward, from, &position), answer != -2);
        if (answer != -2)
            QCOMPARE(position, qint64(answer));

        // With nothing matching, the answer is "nowhere" once the table has been looked at.
        store.startSearch(QStringLiteral("zebra"));
        QVERIFY(store.stepSearch(100));
        // The call returns true with -1: that there is no match is an answer too, unlike "not yet
        // known".
        QVERIFY(store.nextMatch(forward, from, &position));
        QCOMPARE(position, qint64(-1));
    }

    // The piece of the notes a result shows: around the first word found, cut at a word's
    // start, on one line, with "..." where it was cut.
    void theNotesExcerptShowsTheMatch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("short notes, whole") << "bail"
                                            << "Bail bonds."
                                            << "Bail bonds.";
        // The digits typed do not occur in the notes, so the excerpt begins at the start and has
        // dots only after it.
        QTest::newRow("no match in the notes: their beginning")
            << "5550142"
            << "Ask for Hans before noon on Fridays"
            << "Ask for Hans before noon on...";
        QTest::newRow("around a match far in")
            << "hans"
            << "Office on Adams Street across the jail; ask for Hans on Fridays"
            << "...ask for Hans on Fridays";
        // The 30 characters do not include the dots: "by Herr Müller-Lüdenscheid in" is 29 long,
        // and the dots at both ends come on top.
        QTest::newRow("accents and case aside")
            << "MULLER"
            << "Papers signed by Herr Müller-Lüdenscheid in Cologne"
            << "...by Herr Müller-Lüdenscheid in...";
        QTest::newRow("the second word when the first is not in the notes")
            << "smith peoria"
            << "Moved from Springfield to Peoria in 2019"
            << "...to Peoria in 2019";
        // The line break, the tab and the pair of carriage return and line feed each become a
        // single space.
        QTest::newRow("lines become one") << "jail"
                                          << "Line one\nnear the\tjail\r\nend"
                                          << "...near the jail end";
        // Each of the two characters takes two units in a QString, so a match counted in
        // characters would be found two places too early. The notes are short enough to be shown
        // whole.
        QTest::newRow("a character outside the basic plane before the match")
            << "hans" << QString::fromUtf8("\xF0\x9F\x93\x9E\xF0\x9F\x93\x9E call Hans")
            << QString::fromUtf8("\xF0\x9F\x93\x9E\xF0\x9F\x93\x9E call Hans");
        // No word starts close before the match, so the cut falls inside the word instead of
        // losing the match.
        QTest::newRow("a match inside a long word")
            << "onde"
            << "Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxbon"
               "dexx"
            << "...xxxxxxxxxbondexx";
        QTest::newRow("empty notes") << "hans"
                                     << ""
                                     << "";
    }
    void theNotesExcerptShowsTheMatch()
    {
        QFETCH(QString, typed);
        QFETCH(QString, notes);
        QFETCH(QString, excerpt);
        // A static function, given texts and a length alone, so neither a file nor a store is
        // needed.
        QCOMPARE(RecordStore::notesExcerpt(typed, notes, 30), excerpt);
    }

    // Root writes to read-only files, so when the test runs as root (as in CI) the case runs in
    // a child process that has become 'nobody', with a card file of its own.
    void aReadOnlyFileIsToldAtOpen()
    {
        // May run in a child process, where a failed QVERIFY would not reach this one, so the
        // outcome is told by the returned number alone.
        const auto check = [] {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
            // The folder and file are made inside the check, so they belong to the user it runs
            // as, and read permission for the owner is what applies to that user.
            if (!dir.isValid() || !CardFileOpening::createFile(path)
                || !QFile::setPermissions(path, QFile::ReadOwner))
                return 2;
            RecordStore store;
            store.setDatabaseName(path);
            // Opening itself must fail; the first attempt to store something would be too late to
            // tell.
            if (store.refresh())
                return 3;
            return store.lastError() == int(RecordStore::ErrReadOnly) ? 0 : 4;
        };
        // 2: no file made; 3: opened for writing; 4: another error; 5: could not become nobody.
        QCOMPARE(asOrdinaryUser(check, 5), 0);
    }
};

// qExec returns the number of failed tests, which becomes the exit code, so 0 means that all
// passed. The core application is enough because nothing here is drawn.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestRecordStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordstore.moc"
