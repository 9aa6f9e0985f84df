#include "CardFileOpening.h"
#include "CardSignature.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"
#include "TextFold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

// Every card carries its number in each field, after a letter that says which field: N in the
// name, F in the fax, M in the notes (a number of their own, new with each change), and the
// phone is 312- and the card's number. Around them, text that folding and UTF-8 change.
QString number(qint64 n)
{
    return QStringLiteral("%1").arg(n, 7, 10, QLatin1Char('0'));
}
CardFields cardText(qint64 id, qint64 note, int repeats)
{
    QString notes;
    for (int n = 0; n < repeats; ++n)
        notes += QStringLiteral("Ærø, Þórunn Åsa said M%1 to Œdipe Straße. ").arg(number(note));
    return { QStringLiteral("Ñúñez Øster N%1").arg(number(id)),
        QStringLiteral("312-%1").arg(number(id)), QStringLiteral("Fax F%1").arg(number(id)), notes,
        QStringLiteral("12/13/2026") };
}

enum Kind { Name, Fax, Note, Phone, KindCount };

// The card numbers of each kind found in the bytes, in every form the store could write the
// text in: as typed in UTF-8 and UTF-16, folded as finding folds it, and the phone's digits.
struct Found
{
    std::array<QSet<qint64>, KindCount> ids;

    void scan(const QByteArray &bytes)
    {
        const struct
        {
            Kind kind;
            QString marker;
        } markers[] = { { Name, QStringLiteral("N") }, { Fax, QStringLiteral("F") },
            { Note, QStringLiteral("M") }, { Phone, QStringLiteral("312-") } };
        for (const auto &[kind, marker] : markers) {
            look(bytes, marker.toUtf8(), 1, kind);
            look(bytes, TextFold::fold(marker).toUtf8(), 1, kind);
            QByteArray utf16;
            for (const QChar c : marker)
                utf16 += char(c.unicode() & 0xff), utf16 += char(c.unicode() >> 8);
            look(bytes, utf16, 2, kind);
        }
        look(bytes, TextFold::digits(QStringLiteral("312-")).toUtf8(), 1, Phone);
    }

private:
    // Each marker followed by seven digits, `stride` bytes apart (2: UTF-16).
    void look(const QByteArray &bytes, const QByteArray &marker, int stride, Kind kind)
    {
        for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
            const qsizetype from = at + marker.size();
            if (from + 7 * stride > bytes.size())
                break;
            qint64 id = 0;
            bool digits = true;
            for (int n = 0; n < 7 && digits; ++n) {
                const char c = bytes.at(from + n * stride);
                digits = c >= '0' && c <= '9' && (stride == 1 || bytes.at(from + n * 2 + 1) == 0);
                id = id * 10 + (c - '0');
            }
            if (digits)
                ids[kind].insert(id);
        }
    }
};

// Every file in the folder, read whole: the card file, its journal, whatever else is there.
QByteArray everythingIn(const QString &folder, QStringList *names = nullptr)
{
    QByteArray bytes;
    const QDir dir(folder);
    for (const QString &name :
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
        if (names)
            *names << name;
    }
    return bytes;
}

// A folder on a file system in memory when there is one: the proofs make tens of thousands of
// durable writes, each synced.
QString fastBase()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.absoluteFilePath() : QDir::tempPath();
}

quint64 inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Plain SQLite on a file the store does not hold.
struct Plain
{
    sqlite3 *db = nullptr;
    explicit Plain(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~Plain() { sqlite3_close(db); }
    bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == 0; }
    // The first column of the first row as text, or the error.
    QString text(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        QString result = QStringLiteral("<error>");
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            result
                = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return result;
    }
    qint64 value(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        qint64 result = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            result = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return result;
    }
    // Every byte of every row of a table, as SQLite gives them back.
    QByteArray rows(const QString &table)
    {
        QByteArray bytes;
        sqlite3_stmt *stmt = nullptr;
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\"";
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return bytes;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, column));
                bytes += QByteArray(blob, sqlite3_column_bytes(stmt, column)) + '\0';
            }
        }
        sqlite3_finalize(stmt);
        return bytes;
    }
};

// Whether the file's mark says it was left clean as it stands: its change counter.
bool markedClean(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    file.close();
    const quint32 counter = qFromBigEndian<quint32>(header.constData() + 24);
    Plain plain(path);
    return plain.value("SELECT \"n\" FROM \"trovask_wiped\"") == qint64(counter);
}

CardFields plainCard(const QString &name, const QString &notes)
{
    return { name, QStringLiteral("555-0100"), QString(), notes, QStringLiteral("1/2/99") };
}

} // namespace

// Deleted means gone: once the card file is closed, neither the file nor anything beside it
// holds a byte of a deleted card or of replaced text, in any form. Closing after such a change
// writes the file afresh without it; so does the first close after any change of a file not
// known to be clean. And the signatures and the counts beside the cards hold no text at all.
class TestWipe : public QObject
{
    Q_OBJECT

private slots:
    void deletedAndReplacedTextIsGoneAfterClosing();
    void whatClosingWritesAfresh_data();
    void whatClosingWritesAfresh();
    void aFileWithOtherNamesIsWipedInPlace();
    void aWipeLeftHalfDoneGoesAtOpen();
    void theWipedFileIsWholeAndTheOwnersAlone();
};

// A working day and more: 20 000 new cards, changed notes and deleted cards in a fixed mix,
// each its own durable write, on a file of 4 000 cards. After closing, the numbers of the cards
// deleted and of the notes replaced are looked for in every byte of every file in the card
// file's folder and in SQLite's temporary folder.
void TestWipe::deletedAndReplacedTextIsGoneAfterClosing()
{
    QTemporaryDir dir(fastBase() + QStringLiteral("/tst_wipe-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("cards"));
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(folder) && QDir().mkdir(temporary));
    // Where SQLite would put a temporary file of its own.
    qputenv("SQLITE_TMPDIR", QFile::encodeName(temporary));
    const QString path = folder + QStringLiteral("/orvel1.mdb");
    QVERIFY(CardFileOpening::createFile(path));

    QRandomGenerator random(20261213u);
    qint64 nextId = 1;
    std::map<qint64, qint64> notes; // the live cards: card number, its note's number
    QSet<qint64> deletedCards;
    QSet<qint64> replacedNotes;
    int added = 0, changed = 0, deleted = 0;
    {
        RecordStore store;
        store.setDatabaseName(path);
        QVERIFY(store.refresh());
        const auto add = [&] {
            const qint64 id = nextId++;
            const CardFields fields = cardText(id, id, int(random.bounded(1, 14)));
            if (!store.addNew())
                return false;
            for (int field = 0; field < RecordStore::FieldCount; ++field)
                store.setField(RecordStore::Field(field), fields[field]);
            notes[id] = id;
            return store.updateRecord();
        };
        for (int n = 0; n < 4000; ++n)
            QVERIFY(add());
        for (int op = 0; op < 20000; ++op) {
            const int dice = int(random.bounded(100));
            if (dice < 30 || store.recordCount() < 100) {
                QVERIFY(add());
                ++added;
                continue;
            }
            QVERIFY(store.moveTo(random.bounded(store.recordCount())));
            const qint64 id = store.field(RecordStore::Name).right(7).toLongLong();
            QVERIFY(notes.count(id) == 1);
            if (dice < 70) {
                const qint64 note = nextId++;
                store.setField(RecordStore::Memo,
                    cardText(id, note, int(random.bounded(1, 14)))[RecordStore::Memo]);
                QVERIFY(store.updateRecord());
                replacedNotes.insert(notes[id]);
                notes[id] = note;
                ++changed;
            } else {
                QVERIFY(store.deleteRecord());
                deletedCards.insert(id);
                replacedNotes.insert(notes[id]);
                notes.erase(id);
                ++deleted;
            }
        }
        store.close();
        QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
    }
    qunsetenv("SQLITE_TMPDIR");

    QStringList names;
    Found found;
    found.scan(everythingIn(folder, &names) + everythingIn(temporary));
    // The live cards are there, in each form they are stored in: the scan finds what it seeks.
    for (const auto &[id, note] : notes) {
        QVERIFY(found.ids[Name].contains(id));
        QVERIFY(found.ids[Note].contains(note));
    }
    const auto kept = [](const QSet<qint64> &gone, const QSet<qint64> &seen) {
        return int((gone & seen).size());
    };
    const int cardsKept = kept(deletedCards, found.ids[Name] | found.ids[Fax] | found.ids[Phone]);
    const int notesKept = kept(replacedNotes, found.ids[Note]);
    qInfo("%d cards added, %d notes changed, %d cards deleted; after closing %s holds %d of the"
          " %d deleted cards and %d of the %d replaced or deleted notes",
        added, changed, deleted, qPrintable(names.join(QLatin1String(", "))), cardsKept,
        int(deletedCards.size()), notesKept, int(replacedNotes.size()));
    QCOMPARE(names, QStringList { QStringLiteral("orvel1.mdb") });
    QCOMPARE(cardsKept, 0);
    QCOMPARE(notesKept, 0);

    // The signatures for finding and the counts hold no text of any card, live or gone.
    Plain plain(path);
    QByteArray beside;
    for (const QString &table :
        { QStringLiteral("trovask_find%1_Contacts").arg(CardSignature::Format),
            QStringLiteral("trovask_find_pending"), QStringLiteral("trovask_blocks"),
            QStringLiteral("trovask_counts"), QStringLiteral("trovask_wiped") })
        beside += plain.rows(table);
    QVERIFY(beside.size() > 64 * int(notes.size()));
    Found inTables;
    inTables.scan(beside);
    for (const QSet<qint64> &ids : inTables.ids)
        QCOMPARE(ids.size(), 0);
}

enum class Start { Ours, Older, OtherTool, ChangedByOtherTool, Owing, WalMode };
enum class Session { Look, Add, Change, Delete };
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Session)

void TestWipe::whatClosingWritesAfresh_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<Session>("session");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<bool>("cleanAfter");
    QTest::newRow("ours, looked at") << Start::Ours << Session::Look << false << true;
    QTest::newRow("ours, a card added") << Start::Ours << Session::Add << false << true;
    QTest::newRow("ours, a note changed") << Start::Ours << Session::Change << true << true;
    QTest::newRow("ours, a card deleted") << Start::Ours << Session::Delete << true << true;
    QTest::newRow("from before the mark, looked at")
        << Start::Older << Session::Look << false << false;
    QTest::newRow("from before the mark, a card added")
        << Start::Older << Session::Add << true << true;
    // Opening gives it the position index: a change.
    QTest::newRow("another tool's, looked at") << Start::OtherTool << Session::Look << true << true;
    QTest::newRow("another tool changed it since, looked at")
        << Start::ChangedByOtherTool << Session::Look << false << false;
    QTest::newRow("another tool changed it since, a card added")
        << Start::ChangedByOtherTool << Session::Add << true << true;
    QTest::newRow("a wipe owed (a crash after a delete), looked at")
        << Start::Owing << Session::Look << true << true;
    QTest::newRow("another tool left it in WAL mode, looked at")
        << Start::WalMode << Session::Look << true << true;
}

void TestWipe::whatClosingWritesAfresh()
{
    QFETCH(Start, start);
    QFETCH(Session, session);
    QFETCH(bool, rewritten);
    QFETCH(bool, cleanAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
    const QString secret = QStringLiteral("Ygritte-Halvorsen-");
    if (start == Start::OtherTool || start == Start::WalMode) {
        Plain plain(path);
        QVERIFY(plain.exec("CREATE TABLE Contacts(Name,Phone,Fax,Memo,\"UpDate\");"
                           "CREATE TABLE Skiptracing(Name,Phone,Fax,Memo,\"UpDate\");"
                           "CREATE TABLE Sources(Name,Phone,Fax,Memo,\"UpDate\");"
                           "INSERT INTO Contacts VALUES('Alder','1','','',''),"
                           "('Brooks','2','','','')"));
        if (start == Start::WalMode)
            QVERIFY(plain.exec("PRAGMA journal_mode=WAL; INSERT INTO Contacts"
                               " VALUES('Castellane','3','','','')"));
    } else {
        QVERIFY(CardFileOpening::createFile(path));
        SqliteCardFile file;
        QCOMPARE(file.open(path), StoreError::ErrNone);
        QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
        CardKey key = 0;
        for (const char *name : { "Alder", "Brooks", "Castellane" })
            QCOMPARE(
                file.insert(plainCard(QLatin1String(name), secret + QLatin1String(name)), &key),
                StoreError::ErrNone);
        file.close();
        Plain plain(path);
        if (start == Start::Older)
            QVERIFY(plain.exec("DROP TABLE trovask_wiped"));
        if (start == Start::ChangedByOtherTool)
            QVERIFY(plain.exec("UPDATE Contacts SET Phone='9' WHERE Name='Brooks'"));
        if (start == Start::Owing)
            QVERIFY(plain.exec("UPDATE trovask_wiped SET n=0"));
    }
    const quint64 before = inodeOf(path);
    {
        SqliteCardFile file;
        QCOMPARE(file.open(path), StoreError::ErrNone);
        QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
        CardRecord first;
        QCOMPARE(file.readAt(0, &first), StoreError::ErrNone);
        CardKey key = 0;
        switch (session) {
        case Session::Look:
            break;
        case Session::Add:
            QCOMPARE(file.insert(plainCard(QStringLiteral("Dunmore"), QString()), &key),
                StoreError::ErrNone);
            break;
        case Session::Change:
            QCOMPARE(file.update(first, plainCard(first.fields[0], QStringLiteral("new note"))),
                StoreError::ErrNone);
            break;
        case Session::Delete:
            QCOMPARE(file.remove(first), StoreError::ErrNone);
            break;
        }
        QCOMPARE(file.closeTelling({}), StoreError::ErrNone);
    }
    QCOMPARE(inodeOf(path) != before, rewritten);
    QCOMPARE(markedClean(path), cleanAfter);
    const QStringList beside = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(beside, QStringList { QStringLiteral("orvel1.mdb") });
    const QByteArray bytes = everythingIn(dir.path());
    if (session == Session::Change || session == Session::Delete)
        QVERIFY(!bytes.contains((secret + QStringLiteral("Alder")).toUtf8()));
    if (session == Session::Delete)
        QVERIFY(!bytes.contains("Alder"));
    Plain plain(path);
    QCOMPARE(plain.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    QCOMPARE(plain.value("SELECT count(*) FROM Contacts"),
        qint64(start == Start::OtherTool ? 2 : 3) + (session == Session::Add ? 1 : 0)
            - (session == Session::Delete ? 1 : 0));
}

// A card file with a second name (a hard link) is wiped where it is: a rename would leave the
// other name holding the old file, deleted text and all.
void TestWipe::aFileWithOtherNamesIsWipedInPlace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
    const QString other = dir.filePath(QStringLiteral("copy.mdb"));
    QVERIFY(CardFileOpening::createFile(path));
    const QString secret = QStringLiteral("Ygritte-Halvorsen-");
    {
        RecordStore store;
        store.setDatabaseName(path);
        QVERIFY(store.refresh());
        for (int n = 0; n < 40; ++n) {
            QVERIFY(store.addNew());
            store.setField(RecordStore::Name, QStringLiteral("Card %1").arg(n));
            store.setField(RecordStore::Memo, (secret + QString::number(n)).repeated(20));
            QVERIFY(store.updateRecord());
        }
        store.close();
    }
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);
    const quint64 before = inodeOf(path);
    {
        RecordStore store;
        store.setDatabaseName(path);
        QVERIFY(store.refresh());
        while (store.recordCount() > 0)
            QVERIFY(store.deleteRecord() && (store.recordCount() == 0 || store.moveFirst()));
        store.close();
        QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
    }
    QCOMPARE(inodeOf(path), before);
    QCOMPARE(inodeOf(other), before);
    QCOMPARE(everythingIn(dir.path()).count(secret.toUtf8()), 0);
    QVERIFY(markedClean(path));
}

// A wipe stopped by a crash leaves a copy of the cards beside the file, and maybe its journal:
// they go once the file is held again, and the file in place is opened as it is.
void TestWipe::aWipeLeftHalfDoneGoesAtOpen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
    QVERIFY(CardFileOpening::createFile(path));
    for (const QString &left : { SqliteCardFile::wipeFileOf(path),
             SqliteCardFile::wipeFileOf(path) + QStringLiteral("-journal") }) {
        QFile file(left);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Ygritte-Halvorsen, a card of an earlier session");
    }
    SqliteCardFile file;
    QCOMPARE(file.open(path), StoreError::ErrNone);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("orvel1.mdb") });
    QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
    QCOMPARE(file.count(), 0);
}

// The file put in place is the owner's alone whatever the file it replaced allowed, holds every
// card, its counts and its signatures, and opens at once; closing told how far it had got.
void TestWipe::theWipedFileIsWholeAndTheOwnersAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
    QVERIFY(CardFileOpening::createFile(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    {
        RecordStore store;
        store.setDatabaseName(path);
        QVERIFY(store.refresh());
        for (int n = 0; n < 300; ++n) {
            QVERIFY(store.addNew());
            store.setField(RecordStore::Name, QStringLiteral("Card %1").arg(n));
            store.setField(RecordStore::Memo, QStringLiteral("note %1 ").arg(n).repeated(60));
            QVERIFY(store.updateRecord());
        }
        QVERIFY(store.moveTo(10));
        QVERIFY(store.deleteRecord());
        QList<QPair<qint64, qint64>> told;
        connect(&store, &RecordStore::closing, this, [&told](qint64 done, qint64 total) {
            told.append({ done, total });
        });
        store.close();
        QCOMPARE(store.lastError(), int(RecordStore::ErrNone));
        QVERIFY(told.size() >= 2);
        const qint64 total = told.first().second;
        QVERIFY(total > 100 * 1024);
        QCOMPARE(told.first().first, qint64(0));
        QCOMPARE(told.last(), qMakePair(total, total));
        for (int n = 1; n < told.size(); ++n)
            QVERIFY(told.at(n).first >= told.at(n - 1).first && told.at(n).second == total);
    }
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_uid, ::geteuid());
    {
        Plain plain(path);
        QCOMPARE(plain.text("PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(plain.value("SELECT n FROM trovask_counts WHERE tbl='Contacts'"), qint64(299));
        QCOMPARE(plain.value("PRAGMA freelist_count"), qint64(0));
    }
    SqliteCardFile file;
    QCOMPARE(file.open(path), StoreError::ErrNone);
    QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
    QCOMPARE(file.count(), 299);
    QVERIFY(!file.findIndexNeedsBuild());
    CardRecord last;
    QCOMPARE(file.readAt(298, &last), StoreError::ErrNone);
    QCOMPARE(last.fields[0], QStringLiteral("Card 299"));
}

QTEST_GUILESS_MAIN(TestWipe)
#include "tst_wipe.moc"
