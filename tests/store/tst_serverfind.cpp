#include "CardSearch.h"
#include "NameJump.h"
#include "RecordStore.h"
#include "SearchCases.h"
#include "ServerCardFile.h"
#include "TextFold.h"
#include "ThrowawayCardFile.h"

#include <QRandomGenerator>
#include <QTest>

#include <libpq-fe.h>

using namespace SearchCases;

namespace {

// Another client of the server, writing the cards with plain SQL as psql would: it knows
// nothing of the program's folded text.
class PlainClient
{
public:
    explicit PlainClient(const QString &conninfo)
        : m_conn(PQconnectdb(conninfo.toUtf8().constData()))
    { }
    ~PlainClient() { PQfinish(m_conn); }
    PlainClient(const PlainClient &) = delete;
    PlainClient &operator=(const PlainClient &) = delete;

    bool run(const char *sql, const QStringList &values = {})
    {
        QVector<QByteArray> utf8;
        std::vector<const char *> pointers;
        for (const QString &value : values)
            utf8 << value.toUtf8();
        for (const QByteArray &value : std::as_const(utf8))
            pointers.push_back(value.constData());
        PGresult *result = PQexecParams(
            m_conn, sql, int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK
            || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok)
            qWarning("%s", PQerrorMessage(m_conn));
        PQclear(result);
        return ok;
    }

    bool insert(const CardFields &card)
    {
        return run("INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                   " VALUES($1,$2,$3,$4,$5)",
            { card[0], card[1], card[2], card[3], card[4] });
    }

private:
    PGconn *m_conn;
};

// The grid's jump as a plain walk: from the start on, wrapping, the first card whose folded
// name starts with the folded prefix.
qint64 plainJump(const QVector<CardRecord> &cards, const QString &prefix, qint64 start)
{
    const QString folded = TextFold::fold(prefix);
    if (folded.isEmpty() || cards.isEmpty())
        return -1;
    for (qint64 n = 0; n < cards.size(); ++n) {
        const qint64 at = (start + n) % cards.size();
        if (TextFold::fold(cards.at(at).fields[RecordStore::Name]).startsWith(folded))
            return at;
    }
    return -1;
}

} // namespace

// Finding on the card file on a server: the server narrows the cards down by its index of
// folded text, the program compares what it hands over. Every search is held to a plain scan
// of the same cards, also for cards written by other clients with plain SQL and for a card
// file made before the server had the index.
class tst_ServerFind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void finds_data();
    void finds();
    void asAPlainScan();
    void nameJump();

private:
    std::unique_ptr<CardBackend> open();
    ThrowawayServer m_server;
};

void tst_ServerFind::initTestCase()
{
    START_THROWAWAY_CARD_FILE(m_server);
}

void tst_ServerFind::init()
{
    QVERIFY(m_server.sql(QStringLiteral("TRUNCATE \"Contacts\" RESTART IDENTITY")));
}

std::unique_ptr<CardBackend> tst_ServerFind::open()
{
    auto file = ServerCardFile::makeBackend();
    if (file->open(QStringLiteral("conninfo:") + m_server.conninfo()) != StoreError::ErrNone
        || file->selectTable(CardTable::Contacts) != StoreError::ErrNone)
        return nullptr;
    return file;
}

void tst_ServerFind::finds_data()
{
    addFindRows();
}

// The fixed cases, written through the program: the same cards as on the card file.
void tst_ServerFind::finds()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);

    auto file = open();
    QVERIFY(file);
    for (const CardFields &card : fixture()) {
        CardKey key = 0;
        QCOMPARE(file->insert(card, &key), StoreError::ErrNone);
    }
    CardSearch search(file.get());
    for (const int slice : { 1, 1000 }) {
        search.start(typed);
        int steps = 0;
        while (!search.isDone()) {
            QCOMPARE(search.step(slice), StoreError::ErrNone);
            QVERIFY2(++steps <= fixture().size() + 1, "the search does not come to an end");
        }
        QCOMPARE(namesOf(*file, search), names);
    }
    QCOMPARE(m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\"")),
        QString::number(fixture().size()));
}

// A few thousand random cards (fixed seed) and the table of queries: every search finds exactly
// the cards a plain scan finds, at the same positions, written by the program, by another
// client with plain SQL, and in a card file that lacks the index until it is set up again.
void tst_ServerFind::asAPlainScan()
{
    QRandomGenerator random(20261214);
    QVector<CardFields> written;
    {
        auto file = open();
        QVERIFY(file);
        for (int n = 0; n < 2500; ++n) {
            written << randomCard(random);
            CardKey key = 0;
            QCOMPARE(file->insert(written.last(), &key), StoreError::ErrNone);
        }
    }
    // Another client's writes: new cards, new text in cards the program folded, a fold
    // written without its checksum, and gaps in the keys.
    PlainClient other(m_server.conninfo());
    for (int n = 0; n < 500; ++n) {
        written << randomCard(random);
        QVERIFY(other.insert(written.last()));
    }
    for (int n = 0; n < 100; ++n) {
        const CardFields card = randomCard(random);
        QVERIFY(other.run("UPDATE \"Contacts\" SET \"Name\"=$1, \"Memo\"=$2 WHERE"
                          " \"trovask_key\"=$3",
            { card[RecordStore::Name], card[RecordStore::Memo],
                QString::number(random.bounded(1, 2500)) }));
        QVERIFY(other.run("UPDATE \"Contacts\" SET \"Phone\"=$1 WHERE \"trovask_key\"=$2",
            { card[RecordStore::Phone], QString::number(random.bounded(1, 2500)) }));
    }
    QVERIFY(other.run("UPDATE \"Contacts\" SET \"trovask_fold\"='' WHERE \"trovask_key\"%97=5"));
    QVERIFY(other.run("DELETE FROM \"Contacts\" WHERE \"trovask_key\"%11=3"));
    // The cards the program folded are still narrowed down by the index, the others not.
    QVERIFY(m_server
                .value(QStringLiteral("SELECT count(*) FROM \"Contacts\" WHERE"
                                      " \"trovask_fold\" IS NULL"))
                .toInt()
        > 600);
    QVERIFY(m_server
                .value(QStringLiteral("SELECT count(*) FROM \"Contacts\" WHERE"
                                      " \"trovask_fold\" IS NOT NULL"))
                .toInt()
        > 1500);

    const QStringList queries = queriesFor(written, random);
    auto file = open();
    QVERIFY(file);
    compareWithPlainScan(*file, queries, "other clients' writes");

    // The program's own writes.
    for (int n = 0; n < 30; ++n) {
        CardRecord seen;
        QCOMPARE(file->readAt(random.bounded(int(file->count())), &seen), StoreError::ErrNone);
        QVERIFY2(file->update(seen, randomCard(random)) == StoreError::ErrNone,
            qPrintable(file->errorDetail()));
        QCOMPARE(file->readAt(random.bounded(int(file->count())), &seen), StoreError::ErrNone);
        QCOMPARE(file->remove(seen), StoreError::ErrNone);
        CardKey key = 0;
        QCOMPARE(file->insert(randomCard(random), &key), StoreError::ErrNone);
    }
    compareWithPlainScan(*file, queries, "after the program's writes");

    // A card file made before finding came to the server: every card read and compared.
    file.reset();
    QVERIFY(
        m_server.sql(QStringLiteral("DROP TRIGGER \"trovask_Contacts_fold\" ON \"Contacts\";"
                                    " ALTER TABLE \"Contacts\" DROP COLUMN \"trovask_fold_name\","
                                    " DROP COLUMN \"trovask_fold\","
                                    " DROP COLUMN \"trovask_fold_of\"")));
    file = open();
    QVERIFY(file);
    compareWithPlainScan(*file, queries, "without the index");
    CardKey key = 0;
    QCOMPARE(file->insert(randomCard(random), &key), StoreError::ErrNone);
    // Set up again by the owner while a user holds a card: the index is added and every card
    // folded, the other tables left as they are. Folding changes no card's version, so the
    // user's save of the card held goes through.
    CardRecord held;
    QCOMPARE(file->readAt(7, &held), StoreError::ErrNone);
    const auto unfolded = [&] {
        return m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\" WHERE"
                                             " \"trovask_fold\" IS NULL"));
    };
    const QString versions = QStringLiteral(
        "SELECT string_agg(\"trovask_version\"::text, ',' ORDER BY \"trovask_key\") FROM"
        " \"Contacts\"");
    const QString versionsBefore = m_server.value(versions);
    QString message;
    QCOMPARE(ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner), &message),
        StoreError::ErrNone);
    QVERIFY2(
        message.contains(QStringLiteral("of %1 cards").arg(file->count())), qPrintable(message));
    QCOMPARE(unfolded(), QStringLiteral("0"));
    QCOMPARE(m_server.value(versions), versionsBefore);
    QCOMPARE(file->update(held, randomCard(random)), StoreError::ErrNone);
    file.reset();
    file = open();
    QVERIFY(file);
    // Cards that another tool writes later are folded by the next run; with none, it refuses.
    for (int n = 0; n < 20; ++n)
        QVERIFY(other.insert(randomCard(random)));
    QVERIFY(other.run("UPDATE \"Contacts\" SET \"Memo\"='by hand' WHERE \"trovask_key\"=9"));
    const QString toFold = unfolded();
    QVERIFY(toFold.toInt() >= 20);
    QCOMPARE(ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner), &message),
        StoreError::ErrNone);
    QVERIFY2(message.contains(QStringLiteral("of %1 cards").arg(toFold)), qPrintable(message));
    QCOMPARE(unfolded(), QStringLiteral("0"));
    QCOMPARE(ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner), &message),
        StoreError::ErrFileExists);
    for (int n = 0; n < 30; ++n) {
        CardRecord seen;
        QCOMPARE(file->readAt(random.bounded(int(file->count())), &seen), StoreError::ErrNone);
        QCOMPARE(file->update(seen, randomCard(random)), StoreError::ErrNone);
    }
    compareWithPlainScan(*file, queries, "set up again");
}

// The grid's jump on the server against a plain walk: random prefixes of the cards' names,
// odd ones, from random cards, over other clients' writes too.
void tst_ServerFind::nameJump()
{
    QRandomGenerator random(1214);
    {
        auto file = open();
        QVERIFY(file);
        for (int n = 0; n < 2000; ++n) {
            CardKey key = 0;
            QCOMPARE(file->insert(randomCard(random), &key), StoreError::ErrNone);
        }
    }
    PlainClient other(m_server.conninfo());
    for (int n = 0; n < 100; ++n)
        QVERIFY(other.insert(randomCard(random)));
    QVERIFY(other.run("UPDATE \"Contacts\" SET \"Name\"='Zwingli '||\"Name\" WHERE"
                      " \"trovask_key\"%53=7"));
    QVERIFY(other.run("DELETE FROM \"Contacts\" WHERE \"trovask_key\"%7=2"));
    auto file = open();
    QVERIFY(file);
    const QVector<CardRecord> cards = allCards(*file);
    QVERIFY(!cards.isEmpty());

    QStringList prefixes { QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("\\"),
        QStringLiteral("zwingli"), QStringLiteral("ZWINGLI M"), QStringLiteral("zzq"),
        QStringLiteral("o'b"), QStringLiteral("\""), QStringLiteral(" "),
        QString(300, QLatin1Char('m')) };
    for (int n = 0; n < 150; ++n) {
        const QString name = cards.at(random.bounded(int(cards.size()))).fields[RecordStore::Name];
        prefixes << name.left(random.bounded(1, 7));
    }
    NameJump jump(file.get());
    for (const QString &prefix : std::as_const(prefixes)) {
        const qint64 start = random.bounded(int(cards.size()));
        qint64 position = -2;
        QCOMPARE(jump.find(prefix, start, &position), StoreError::ErrNone);
        QVERIFY2(position == plainJump(cards, prefix, start),
            qPrintable(QStringLiteral("\"%1\" from %2: %3, the plain walk %4")
                           .arg(prefix.left(20))
                           .arg(start)
                           .arg(position)
                           .arg(plainJump(cards, prefix, start))));
    }
}

QTEST_APPLESS_MAIN(tst_ServerFind)
#include "tst_serverfind.moc"
