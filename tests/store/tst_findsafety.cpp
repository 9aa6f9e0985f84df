#include "CardSearch.h"
#include "CardSignature.h"
#include "FindIndex.h"
#include "NameJump.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"
#include "TextFold.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace {

// The file and its journal as another process reads them: a descriptor of this process on the
// file would drop the store's lock when closed.
QByteArray filesOnDisk(const QString &path)
{
    QByteArray bytes;
    for (const QString &name : { path, path + QStringLiteral("-journal") }) {
        if (!QFileInfo::exists(name))
            continue;
        QProcess cat;
        cat.start(QStringLiteral("cat"), { name });
        cat.waitForFinished(30000);
        bytes += cat.readAllStandardOutput();
    }
    return bytes;
}

bool hotJournal(const QString &path)
{
    QFile journal(path + QStringLiteral("-journal"));
    return journal.open(QIODevice::ReadOnly)
        && journal.read(8) == QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
}

CardFields card(const QString &name, const QString &notes, const QString &phone = QString())
{
    return { name, phone, QString(), notes, QStringLiteral("12/14/2026") };
}

// Every form in which text could be found again: as typed, folded, and each folded piece of
// three characters, in UTF-8.
QList<QByteArray> formsOf(const QStringList &words)
{
    QList<QByteArray> forms;
    for (const QString &word : words) {
        forms << word.toUtf8();
        const QString folded = TextFold::fold(word);
        forms << folded.toUtf8();
        for (int at = 0; at + 3 <= folded.size(); ++at)
            forms << folded.mid(at, 3).toUtf8();
    }
    return forms;
}

} // namespace

class tst_FindSafety : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replacedAndDeletedTextLeavesNoTrace_data();
    void replacedAndDeletedTextLeavesNoTrace();
    void killedWritesLeaveCardsAndSignaturesAgreeing();

private:
    QString path() const { return m_dir.filePath(QStringLiteral("orvel1.mdb")); }
    // The table's cards and their signature rows read with plain SQLite (which rolls a hot
    // journal back first): whether every card has the row its text gives, and no other row.
    bool signaturesAgree(QString *problem);
    QTemporaryDir m_dir;
};

void tst_FindSafety::init()
{
    QFile::remove(path());
    QFile::remove(path() + QStringLiteral("-journal"));
    QCOMPARE(SqliteCardFile::createFile(path()), StoreError::ErrNone);
}

void tst_FindSafety::cleanup() { }

void tst_FindSafety::replacedAndDeletedTextLeavesNoTrace_data()
{
    QTest::addColumn<bool>("deleteCard");
    QTest::newRow("a deleted card") << true;
    QTest::newRow("a card given other text") << false;
}

// The signature rows hold no text, and the row of a card given other text or deleted is gone
// with it: after the write, neither the old text in any form nor the old signature's bytes (its
// bits and its name's heads) are in the file or its journal, while the search has been used
// (signatures in memory) and after closing.
void tst_FindSafety::replacedAndDeletedTextLeavesNoTrace()
{
    QFETCH(bool, deleteCard);
    // Greek and Cyrillic: the other cards are Latin, so none of these pieces is theirs.
    const QStringList secret { QStringLiteral("Ξενοφών"), QStringLiteral("Θεμιστοκλής"),
        QStringLiteral("Жуковский"), QStringLiteral("Щербаков") };
    const CardFields secretCard = card(secret.at(0) + QLatin1Char(' ') + secret.at(1),
        secret.at(2) + QLatin1Char(' ') + secret.at(3), QStringLiteral("(312) 555-0142"));
    const QByteArray secretRow = CardSignature::toBytes(CardSignature::signatureOf(secretCard));
    QByteArray heads = secretRow.right(2 * CardSignature::HeadCount);

    SqliteCardFile file;
    QCOMPARE(file.open(path()), StoreError::ErrNone);
    QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
    QVERIFY(!file.findIndexNeedsBuild());
    CardKey key = 0;
    for (int n = 0; n < 40; ++n)
        QCOMPARE(
            file.insert(
                card(QStringLiteral("Card %1").arg(n), QStringLiteral("note %1").arg(n)), &key),
            StoreError::ErrNone);
    QCOMPARE(file.insert(secretCard, &key), StoreError::ErrNone);
    for (int n = 40; n < 80; ++n)
        QCOMPARE(
            file.insert(
                card(QStringLiteral("Card %1").arg(n), QStringLiteral("note %1").arg(n)), &key),
            StoreError::ErrNone);

    // The search and the jump find the card: its signature is in the file and in memory.
    CardSearch search(&file);
    search.start(QStringLiteral("ξενοφων"));
    while (!search.isDone())
        QCOMPARE(search.step(1000), StoreError::ErrNone);
    QCOMPARE(search.matches().size(), 1);
    NameJump jump(&file);
    qint64 position = -1;
    QCOMPARE(jump.find(QStringLiteral("ΞΕΝΟ"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(40));
    // The checks below can fail: before the write, the row and the heads are there to find.
    const QByteArray before = filesOnDisk(path());
    QVERIFY(before.contains(secretRow));
    QVERIFY(before.contains(heads));

    CardRecord seen;
    QCOMPARE(file.readAt(40, &seen), StoreError::ErrNone);
    if (deleteCard)
        QCOMPARE(file.remove(seen), StoreError::ErrNone);
    else
        QCOMPARE(file.update(seen, card(QStringLiteral("Renamed"), QStringLiteral("Nothing"))),
            StoreError::ErrNone);

    search.start(QStringLiteral("ξενοφων"));
    while (!search.isDone())
        QCOMPARE(search.step(1000), StoreError::ErrNone);
    QCOMPARE(search.matches().size(), 0);
    QCOMPARE(jump.find(QStringLiteral("ΞΕΝΟ"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(-1));

    for (const bool closed : { false, true }) {
        if (closed)
            file.close();
        const QByteArray bytes = filesOnDisk(path());
        QVERIFY(bytes.contains("Card 79"));
        for (const QByteArray &form : formsOf(secret))
            QVERIFY2(!bytes.contains(form),
                qPrintable(QStringLiteral("\"%1\" is in the file").arg(QString::fromUtf8(form))));
        QVERIFY2(!bytes.contains(secretRow), "the old signature row is in the file");
        QVERIFY2(!bytes.contains(heads), "the old name's heads are in the file");
    }
}

bool tst_FindSafety::signaturesAgree(QString *problem)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        *problem = QStringLiteral("cannot open");
        sqlite3_close(db);
        return false;
    }
    std::vector<FindIndex::Entry> rows;
    const StoreError::Error loaded = FindIndex::load(db, CardTable::Contacts, &rows);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT rowid,\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM \"Contacts\" ORDER BY"
        " rowid",
        -1, &stmt, nullptr);
    std::size_t at = 0;
    bool agree = loaded == StoreError::ErrNone;
    while (agree && sqlite3_step(stmt) == SQLITE_ROW) {
        CardFields fields;
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            fields[field] = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, field + 1)));
        const CardSignature::Signature expected = CardSignature::signatureOf(fields);
        agree = at < rows.size() && rows[at].key == sqlite3_column_int64(stmt, 0)
            && rows[at].signature.bits == expected.bits
            && rows[at].signature.heads == expected.heads;
        if (!agree)
            *problem = QStringLiteral("card %1 and its signature disagree")
                           .arg(sqlite3_column_int64(stmt, 0));
        ++at;
    }
    sqlite3_finalize(stmt);
    if (agree && at != rows.size()) {
        agree = false;
        *problem = QStringLiteral("%1 signatures for %2 cards").arg(rows.size()).arg(at);
    }
    sqlite3_close(db);
    return agree;
}

// A process storing, changing and deleting cards is killed with SIGKILL at random moments.
// After each kill the cards and their signatures agree (one transaction), and the store that
// opens the file next searches as a plain scan does.
void tst_FindSafety::killedWritesLeaveCardsAndSignaturesAgreeing()
{
    QRandomGenerator random(1215);
    int hot = 0;
    // At least 16 kills, and more (up to 96) until two of them have landed inside a write.
    int kill = 0;
    for (; kill < 16 || (hot < 2 && kill < 96); ++kill) {
        const quint32 seed = random.generate();
        // The child says when its first write is done, so that the kill lands among its
        // writes however long a slow build takes to start it.
        int writing[2];
        QCOMPARE(pipe(writing), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child writes until it is killed.
            ::close(writing[0]);
            QRandomGenerator writes(seed);
            SqliteCardFile file;
            if (file.open(path()) || file.selectTable(CardTable::Contacts))
                _exit(2);
            for (bool first = true;; first = false) {
                if (!first && writing[1] >= 0) {
                    if (::write(writing[1], "w", 1) != 1)
                        _exit(5);
                    ::close(std::exchange(writing[1], -1));
                }
                const CardFields fields
                    = card(QStringLiteral("Kill %1 card %2").arg(kill).arg(writes.generate()),
                        QStringLiteral("Müller Zoë %1").arg(writes.bounded(1000)),
                        QStringLiteral("555-%1").arg(writes.bounded(10000)));
                CardRecord seen;
                const int what = file.count() < 20 ? 0 : writes.bounded(3);
                if (what > 0
                    && file.readAt(writes.bounded(int(file.count())), &seen) != StoreError::ErrNone)
                    _exit(3);
                CardKey key = 0;
                const StoreError::Error error = what == 0 ? file.insert(fields, &key)
                    : what == 1                           ? file.update(seen, fields)
                                                          : file.remove(seen);
                if (error)
                    _exit(4);
            }
        }
        ::close(writing[1]);
        pollfd ready { writing[0], POLLIN, 0 };
        const int started = poll(&ready, 1, 30000);
        ::close(writing[0]);
        usleep(useconds_t(random.bounded(40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status),
            qPrintable(
                QStringLiteral("the writer stopped by itself (%1)").arg(WEXITSTATUS(status))));
        QVERIFY2(started == 1, "the writer did not start writing within 30 s");
        const bool wasHot = hotJournal(path());
        hot += wasHot ? 1 : 0;

        // Every second time the store meets the hot journal first, as the next start does.
        auto search = [this](QVector<CardSearch::Match> *matches, QVector<qint64> *plain,
                          const QString &typed) {
            SqliteCardFile file;
            QCOMPARE(file.open(path()), StoreError::ErrNone);
            QCOMPARE(file.selectTable(CardTable::Contacts), StoreError::ErrNone);
            QVERIFY(!file.findIndexNeedsBuild());
            const CardQuery query(typed);
            for (qint64 at = 0; at < file.count(); ++at) {
                CardRecord record;
                QCOMPARE(file.readAt(at, &record), StoreError::ErrNone);
                if (query.matches(record.fields))
                    *plain << at;
            }
            CardSearch search(&file);
            search.start(typed);
            while (!search.isDone())
                QCOMPARE(search.step(500), StoreError::ErrNone);
            *matches = search.matches();
        };
        QString problem;
        if (kill % 2 == 0)
            QVERIFY2(signaturesAgree(&problem), qPrintable(problem));
        for (const QString &typed : { QStringLiteral("kill card"), QStringLiteral("muller 55"),
                 QStringLiteral("card %1").arg(kill) }) {
            QVector<CardSearch::Match> matches;
            QVector<qint64> plain;
            search(&matches, &plain, typed);
            QVector<qint64> found;
            for (const CardSearch::Match &match : std::as_const(matches))
                found << match.position;
            QCOMPARE(found, plain);
        }
        QVERIFY2(signaturesAgree(&problem), qPrintable(problem));
    }
    qInfo("find after kills: %d kills, %d left a hot journal", kill, hot);
    // The kills must land inside writes for the runs to prove anything.
    QVERIFY(hot >= 2);
}

QTEST_APPLESS_MAIN(tst_FindSafety)
#include "tst_findsafety.moc"
