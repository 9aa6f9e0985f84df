#include "CardBackend.h"
#include "CardFile.h"
#include "CardFileOpening.h"
#include "RecordStore.h"
#include "SearchCases.h"
#include "ServerCardFile.h"
#include "TempCardFile.h"
#include "ThrowawayCardFile.h"
#include "ThrowawayServer.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>
#include <memory>

namespace {

// Storage in memory that others may write at the same time: a write is refused when the card
// stored is no longer the one the user saw (ErrRecordGone), as a shared server would refuse it.
class SharedMemoryBackend : public CardBackend
{
public:
    struct Shared
    {
        QVector<CardRecord> cards;
        CardKey nextKey = 1;
        QList<CardRecord> seenByWrites;
    };
    explicit SharedMemoryBackend(Shared *shared)
        : m_shared(shared)
    { }

    Error open(const QString &) override
    {
        m_open = true;
        return ErrNone;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    Error selectTable(CardTable) override { return m_open ? ErrNone : ErrNotOpen; }
    qint64 count() const override { return m_shared->cards.size(); }
    Error readAt(qint64 position, CardRecord *record) override
    {
        if (position < 0 || position >= count())
            return ErrNoCurrentRecord;
        *record = m_shared->cards.at(position);
        return ErrNone;
    }
    Error positionOf(CardKey key, qint64 *position) override
    {
        const int at = find(key);
        if (at < 0)
            return ErrRecordGone;
        *position = at;
        return ErrNone;
    }
    Error rows(qint64 first, int count, QVector<GridRow> *rows) override
    {
        rows->clear();
        for (qint64 at = first; at < first + count && at < this->count(); ++at)
            rows->append({ m_shared->cards.at(at).fields[0], m_shared->cards.at(at).fields[1] });
        return ErrNone;
    }
    Error insert(const CardFields &fields, CardKey *key) override
    {
        *key = m_shared->nextKey++;
        m_shared->cards.append({ *key, fields });
        return ErrNone;
    }
    Error update(const CardRecord &seen, const CardFields &fields) override
    {
        m_shared->seenByWrites << seen;
        const int at = find(seen.key);
        if (at < 0 || m_shared->cards.at(at).fields != seen.fields)
            return ErrRecordGone;
        m_shared->cards[at].fields = fields;
        return ErrNone;
    }
    Error remove(const CardRecord &seen) override
    {
        m_shared->seenByWrites << seen;
        const int at = find(seen.key);
        if (at < 0 || m_shared->cards.at(at).fields != seen.fields)
            return ErrRecordGone;
        m_shared->cards.remove(at);
        return ErrNone;
    }
    // Many cards as one: held here until the commit.
    Error beginBatch() override
    {
        m_batch.clear();
        return ErrNone;
    }
    Error addBatch(const QVector<CardFields> &cards) override
    {
        m_batch += cards;
        return ErrNone;
    }
    Error commitBatch(CardKey *first) override
    {
        *first = m_batch.isEmpty() ? 0 : m_shared->nextKey;
        for (const CardFields &fields : std::as_const(m_batch)) {
            CardKey key = 0;
            insert(fields, &key);
        }
        m_batch.clear();
        return ErrNone;
    }
    void cancelBatch() override { m_batch.clear(); }

private:
    int find(CardKey key) const
    {
        for (int at = 0; at < m_shared->cards.size(); ++at) {
            if (m_shared->cards.at(at).key == key)
                return at;
        }
        return -1;
    }

    Shared *m_shared;
    QVector<CardFields> m_batch;
    bool m_open = false;
};

CardFields card(const QString &name)
{
    return { name, QStringLiteral("555-0100"), QString(), QString(), QString() };
}

} // namespace

// One suite, two storages: the card file (SQLite) and the card file on a server of the test's
// own. Each case runs on both, through the interface the record store uses; where the server
// differs on purpose (a second holder, a card changed by someone else) the case says so.
class TwoBackends
{
public:
    // The server is made once for the suite; each case starts from empty tables.
    static ThrowawayServer *server()
    {
        QString why;
        return sharedCardFileServer(&why);
    }
    static bool serverReady(QString *why) { return sharedCardFileServer(why) != nullptr; }

    explicit TwoBackends(bool onServer)
        : m_onServer(onServer)
    { }

    // The location a backend opens: the card file, or an orvel1.server beside it.
    QString location()
    {
        if (!m_onServer)
            return m_file.path();
        const QString path = m_file.folder() + QStringLiteral("/orvel1.server");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(server()->conninfo().toUtf8() + "\n");
        return path;
    }
    bool empty(QString *why)
    {
        if (!m_onServer)
            return true;
        return server()->superuserExec(
            QStringLiteral("TRUNCATE \"Contacts\", \"Skiptracing\", \"Sources\" RESTART IDENTITY"),
            why);
    }
    std::unique_ptr<CardBackend> make() const
    {
        return m_onServer ? ServerCardFile::makeBackend() : makeCardFileBackend();
    }
    std::unique_ptr<RecordStore> store()
    {
        auto store = std::make_unique<RecordStore>(make());
        store->setDatabaseName(m_file.path());
        if (m_onServer)
            CardFileOpening::useServerFile(*store, location());
        return store;
    }

private:
    bool m_onServer;
    TempCardFile m_file;
};

#define BOTH_BACKENDS_DATA()                                                                       \
    do {                                                                                           \
        QTest::addColumn<bool>("onServer");                                                        \
        QTest::newRow("card file") << false;                                                       \
        QTest::newRow("server") << true;                                                           \
    } while (false)

#define OPEN_BACKENDS(backends)                                                                    \
    QFETCH(bool, onServer);                                                                        \
    QString why_;                                                                                  \
    if (onServer)                                                                                  \
        QVERIFY2(TwoBackends::serverReady(&why_), qPrintable(why_));                               \
    TwoBackends backends(onServer);                                                                \
    QVERIFY2(backends.empty(&why_), qPrintable(why_))

CardFields numbered(int n)
{
    return { QStringLiteral("Card %1").arg(n),
        QStringLiteral("555-%1").arg(n, 4, 10, QLatin1Char('0')), QString(),
        QStringLiteral("note %1").arg(n), QStringLiteral("12/13/2026") };
}

class TestBothBackends : public QObject
{
    Q_OBJECT

private slots:
    void emptyTable_data() { BOTH_BACKENDS_DATA(); }
    void emptyTable()
    {
        OPEN_BACKENDS(backends);
        auto store = backends.store();
        QVERIFY2(store->refresh(), qPrintable(RecordStore::errorText(store->lastError())));
        QVERIFY(store->eof());
        QCOMPARE(store->recordCount(), 0);
        QCOMPARE(store->absolutePosition(), -1);
        QVERIFY(store->moveNext());
        QVERIFY(store->eof());
    }

    // Every text comes back as typed: quotes, SQL, other scripts, a long note, empty boxes.
    void textsComeBackAsTyped_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("text");
        const QList<QPair<const char *, QString>> texts {
            { "quotes and SQL", QStringLiteral("O'Hara \"x\"; DROP TABLE \"Contacts\"; --") },
            { "other scripts", QStringLiteral("Zoë Ørsted 東京 \u0416") },
            { "long note", QString(100000, QLatin1Char('n')) },
            { "empty", QString() },
            { "backslashes and dollars", QStringLiteral("C:\\cards\\ $1 $f$") },
        };
        for (const auto &text : texts) {
            QTest::addRow("card file, %s", text.first) << false << text.second;
            QTest::addRow("server, %s", text.first) << true << text.second;
        }
    }
    void textsComeBackAsTyped()
    {
        QFETCH(QString, text);
        OPEN_BACKENDS(backends);
        {
            auto store = backends.store();
            QVERIFY(store->refresh());
            QVERIFY(store->addNew());
            store->setField(RecordStore::Name, QStringLiteral("Marker"));
            store->setField(RecordStore::Memo, text);
            store->setField(RecordStore::Fax, text);
            QVERIFY2(store->updateRecord(), qPrintable(RecordStore::errorText(store->lastError())));
            store->close();
        }
        auto store = backends.store();
        QVERIFY(store->refresh());
        QCOMPARE(store->recordCount(), 1);
        QCOMPARE(store->field(RecordStore::Memo), text);
        QCOMPARE(store->field(RecordStore::Fax), text);
    }

    // Positions, keys and pages of grid rows agree with the order the cards were added in,
    // from either end and from the card last read, in a random order of jumps.
    void positionsKeysAndPages_data() { BOTH_BACKENDS_DATA(); }
    void positionsKeysAndPages()
    {
        OPEN_BACKENDS(backends);
        auto backend = backends.make();
        QCOMPARE(backend->open(backends.location()), StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Sources), StoreError::ErrNone);
        constexpr int Cards = 300;
        QVector<CardKey> keys;
        for (int n = 0; n < Cards; ++n) {
            CardKey key = 0;
            QCOMPARE(backend->insert(numbered(n), &key), StoreError::ErrNone);
            QVERIFY(keys.isEmpty() || key > keys.last());
            keys << key;
        }
        // Three cards go, from the start, the middle and the end.
        for (const int n : { 0, 150, Cards - 1 }) {
            CardRecord seen;
            seen.key = keys.at(n);
            qint64 at = -1;
            QCOMPARE(backend->positionOf(seen.key, &at), StoreError::ErrNone);
            QCOMPARE(backend->readAt(at, &seen), StoreError::ErrNone);
            QCOMPARE(backend->remove(seen), StoreError::ErrNone);
        }
        QVector<int> left;
        for (int n = 0; n < Cards; ++n) {
            if (n != 0 && n != 150 && n != Cards - 1)
                left << n;
        }
        QCOMPARE(backend->count(), left.size());
        QCOMPARE(backend->selectTable(CardTable::Sources), StoreError::ErrNone);
        QCOMPARE(backend->count(), left.size());
        QRandomGenerator random(16);
        for (int jump = 0; jump < 400; ++jump) {
            const int position = jump < left.size() ? jump : int(random.bounded(left.size()));
            CardRecord record;
            QCOMPARE(backend->readAt(position, &record), StoreError::ErrNone);
            QCOMPARE(record.key, keys.at(left.at(position)));
            QCOMPARE(record.fields, numbered(left.at(position)));
            qint64 at = -1;
            QCOMPARE(backend->positionOf(record.key, &at), StoreError::ErrNone);
            QCOMPARE(at, position);
        }
        for (const qint64 first : { qint64(0), qint64(1), qint64(140), qint64(left.size() - 5),
                 qint64(left.size() - 1), qint64(37) }) {
            QVector<GridRow> rows;
            QCOMPARE(backend->rows(first, 20, &rows), StoreError::ErrNone);
            QCOMPARE(rows.size(), int(qMin<qint64>(20, left.size() - first)));
            for (int row = 0; row < rows.size(); ++row) {
                QCOMPARE(rows.at(row).name, numbered(left.at(int(first) + row))[0]);
                QCOMPARE(rows.at(row).phone, numbered(left.at(int(first) + row))[1]);
            }
        }
        // The other tables are untouched.
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(backend->count(), 0);
    }

    // A typed change followed by a move is stored; Refresh drops a new card; Delete and
    // MovePrevious land where the single-user card file lands.
    void editsThroughTheStore_data() { BOTH_BACKENDS_DATA(); }
    void editsThroughTheStore()
    {
        OPEN_BACKENDS(backends);
        auto store = backends.store();
        QVERIFY(store->refresh());
        for (int n = 0; n < 3; ++n) {
            QVERIFY(store->addNew());
            store->setField(RecordStore::Name, numbered(n)[0]);
            QVERIFY(store->updateRecord());
        }
        QCOMPARE(store->recordCount(), 3);
        QVERIFY(store->moveFirst());
        store->setField(RecordStore::Phone, QStringLiteral("555-7777"));
        QVERIFY(store->moveNext());
        QCOMPARE(store->absolutePosition(), 1);
        QVERIFY(store->movePrevious());
        QCOMPARE(store->field(RecordStore::Phone), QStringLiteral("555-7777"));
        // The same card saved twice in a row: the second names the card as the first left it.
        store->setField(RecordStore::Fax, QStringLiteral("555-8888"));
        QVERIFY(store->updateRecord());
        store->setField(RecordStore::Fax, QStringLiteral("555-9999"));
        QVERIFY2(store->updateRecord(), qPrintable(RecordStore::errorText(store->lastError())));
        QVERIFY(store->moveNext());
        QVERIFY(store->deleteRecord());
        QVERIFY(store->movePrevious());
        QCOMPARE(store->recordCount(), 2);
        QCOMPARE(store->field(RecordStore::Name), numbered(0)[0]);
        QCOMPARE(store->field(RecordStore::Fax), QStringLiteral("555-9999"));
        QVERIFY(store->addNew());
        store->setField(RecordStore::Name, QStringLiteral("Dropped"));
        QVERIFY(store->refresh());
        QCOMPARE(store->recordCount(), 2);
        QVERIFY(store->moveLast());
        QCOMPARE(store->field(RecordStore::Name), numbered(2)[0]);
    }

    // A second holder: the card file is held by one program alone (ErrInUse); the server is
    // shared, and a write names the card as it was shown, so that nothing is overwritten.
    void aSecondHolder_data() { BOTH_BACKENDS_DATA(); }
    void aSecondHolder()
    {
        OPEN_BACKENDS(backends);
        auto first = backends.make();
        QCOMPARE(first->open(backends.location()), StoreError::ErrNone);
        QCOMPARE(first->selectTable(CardTable::Contacts), StoreError::ErrNone);
        CardKey key = 0;
        QCOMPARE(first->insert(numbered(1), &key), StoreError::ErrNone);
        CardKey other = 0;
        QCOMPARE(first->insert(numbered(2), &other), StoreError::ErrNone);
        auto second = backends.make();
        const StoreError::Error opened = second->open(backends.location());
        if (!onServer) {
            QCOMPARE(opened, StoreError::ErrInUse);
            return;
        }
        QCOMPARE(opened, StoreError::ErrNone);
        QCOMPARE(second->selectTable(CardTable::Contacts), StoreError::ErrNone);
        CardRecord seenFirst;
        CardRecord seenSecond;
        QCOMPARE(first->readAt(0, &seenFirst), StoreError::ErrNone);
        QCOMPARE(second->readAt(0, &seenSecond), StoreError::ErrNone);
        QCOMPARE(seenFirst.version, seenSecond.version);
        QCOMPARE(second->update(seenSecond, numbered(10)), StoreError::ErrNone);
        // The first user saw the card before that change: refused, both for a save and a delete.
        QCOMPARE(first->update(seenFirst, numbered(11)), StoreError::ErrRecordChanged);
        QCOMPARE(first->remove(seenFirst), StoreError::ErrRecordChanged);
        // The same text as stored is no conflict: nothing would be lost.
        QCOMPARE(first->update(seenFirst, numbered(10)), StoreError::ErrNone);
        CardRecord now;
        QCOMPARE(first->readAt(0, &now), StoreError::ErrNone);
        QCOMPARE(now.fields, numbered(10));
        // A card deleted by the other user: a save is refused as gone, a delete is done.
        CardRecord secondCard;
        QCOMPARE(first->readAt(1, &secondCard), StoreError::ErrNone);
        QCOMPARE(second->remove(secondCard), StoreError::ErrNone);
        QCOMPARE(first->update(secondCard, numbered(12)), StoreError::ErrRecordGone);
        QCOMPARE(first->remove(secondCard), StoreError::ErrNone);
        QCOMPARE(server()->value(QStringLiteral("SELECT count(*) FROM \"Contacts\"")),
            QStringLiteral("1"));
    }

    // The table's total follows every writer: the next move shows the other user's cards.
    void otherUsersCardsShowAtTheNextMove()
    {
        QString why;
        QVERIFY2(TwoBackends::serverReady(&why), qPrintable(why));
        TwoBackends backends(true);
        QVERIFY2(backends.empty(&why), qPrintable(why));
        auto mine = backends.store();
        QVERIFY(mine->refresh());
        QVERIFY(mine->addNew());
        mine->setField(RecordStore::Name, numbered(0)[0]);
        QVERIFY(mine->updateRecord());
        auto theirs = backends.store();
        QVERIFY(theirs->refresh());
        for (int n = 1; n < 3; ++n) {
            QVERIFY(theirs->addNew());
            theirs->setField(RecordStore::Name, numbered(n)[0]);
            QVERIFY(theirs->updateRecord());
        }
        QCOMPARE(mine->recordCount(), 1);
        int resets = 0;
        connect(mine.get(), &RecordStore::recordsReset, this, [&resets] { ++resets; });
        QVERIFY(mine->moveNext());
        QCOMPARE(mine->recordCount(), 3);
        QCOMPARE(resets, 1);
        QVERIFY(mine->moveLast());
        QCOMPARE(mine->absolutePosition(), 2);
        QCOMPARE(mine->field(RecordStore::Name), numbered(2)[0]);
        QCOMPARE(resets, 1);
    }

    // ---- Many cards read and added as one (an export, an import), on both storages ----------
private:
    // `cards` numbered cards added one by one to the open table, then every fifth and a run in
    // the middle deleted, so that the keys have gaps; the cards left, as readAt gives them.
    static QVector<CardRecord> cardsWithGaps(CardBackend &backend, int cards)
    {
        for (int n = 0; n < cards; ++n) {
            CardKey key = 0;
            if (backend.insert(numbered(n), &key) != StoreError::ErrNone)
                return {};
        }
        for (qint64 position = backend.count() - 1; position >= 0; --position) {
            CardRecord seen;
            if (backend.readAt(position, &seen) != StoreError::ErrNone)
                return {};
            const int n = seen.fields[0].mid(5).toInt();
            if ((n % 5 == 2 || (n >= cards / 2 && n < cards / 2 + 20))
                && backend.remove(seen) != StoreError::ErrNone)
                return {};
        }
        QVector<CardRecord> left(backend.count());
        for (qint64 position = 0; position < backend.count(); ++position) {
            if (backend.readAt(position, &left[position]) != StoreError::ErrNone)
                return {};
        }
        return left;
    }
    // Each text of the search cases' cards, every script among them.
    static QStringList searchCaseTexts()
    {
        QStringList texts;
        QRandomGenerator random(41);
        QVector<CardFields> cards = SearchCases::fixture();
        for (int n = 0; n < 40; ++n)
            cards << SearchCases::randomCard(random);
        for (const CardFields &card : std::as_const(cards)) {
            for (const QString &text : card)
                texts << text;
        }
        return texts;
    }

private slots:
    // Pages of whole cards by key (cardsAfter, and RecordStore::readCards over it) give every
    // card once, in order, as readAt gives it, over keys with gaps.
    void cardsReadInPages_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("page");
        for (const int page : { 1, 7, 100, 1000 }) {
            QTest::addRow("card file, pages of %d", page) << false << page;
            QTest::addRow("server, pages of %d", page) << true << page;
        }
    }
    void cardsReadInPages()
    {
        QFETCH(int, page);
        OPEN_BACKENDS(backends);
        QVector<CardRecord> expected;
        {
            auto backend = backends.make();
            QCOMPARE(backend->open(backends.location()), StoreError::ErrNone);
            QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
            expected = cardsWithGaps(*backend, 240);
            QCOMPARE(expected.size(), 176);
            QVector<CardRecord> read;
            CardKey after = 0;
            for (int calls = 0; calls <= expected.size(); ++calls) {
                QVector<CardRecord> got;
                QCOMPARE(backend->cardsAfter(after, page, &got), StoreError::ErrNone);
                QVERIFY(got.size() <= page);
                if (got.isEmpty())
                    break;
                read += got;
                after = got.last().key;
            }
            QCOMPARE(read.size(), expected.size());
            for (int at = 0; at < read.size(); ++at) {
                QCOMPARE(read.at(at).key, expected.at(at).key);
                QCOMPARE(read.at(at).fields, expected.at(at).fields);
                QCOMPARE(read.at(at).version, expected.at(at).version);
            }
            backend->close();
        }
        auto store = backends.store();
        QVERIFY(store->refresh());
        QVERIFY2(store->beginReadingCards(), qPrintable(store->lastErrorReason()));
        QVector<CardRecord> read;
        for (int calls = 0; calls <= expected.size(); ++calls) {
            const qsizetype before = read.size();
            QVERIFY2(store->readCards(page, &read), qPrintable(store->lastErrorReason()));
            if (read.size() == before)
                break;
        }
        store->endReadingCards();
        QCOMPARE(read.size(), expected.size());
        for (int at = 0; at < read.size(); ++at) {
            QCOMPARE(read.at(at).key, expected.at(at).key);
            QCOMPARE(read.at(at).fields, expected.at(at).fields);
        }
    }

    // Many cards added in several calls, with reads in between: committed, they are all there
    // after the cards before, each at its place by position and by key, the first of them the
    // key given; cancelled, the table is as it was, card for card and place for place.
    void aBatchCommittedOrCancelled_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("commit");
        QTest::newRow("card file, committed") << false << true;
        QTest::newRow("card file, cancelled") << false << false;
        QTest::newRow("server, committed") << true << true;
        QTest::newRow("server, cancelled") << true << false;
    }
    void aBatchCommittedOrCancelled()
    {
        QFETCH(bool, commit);
        OPEN_BACKENDS(backends);
        auto backend = backends.make();
        QCOMPARE(backend->open(backends.location()), StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Skiptracing), StoreError::ErrNone);
        const QVector<CardRecord> before = cardsWithGaps(*backend, 60);
        QCOMPARE(before.size(), 32);
        // Places known before the batch, as the grid leaves them.
        CardRecord card;
        QCOMPARE(backend->readAt(before.size() - 1, &card), StoreError::ErrNone);
        QCOMPARE(backend->readAt(3, &card), StoreError::ErrNone);
        QCOMPARE(backend->beginBatch(), StoreError::ErrNone);
        QVector<CardFields> added;
        for (const int call : { 200, 1, 1100 }) {
            QVector<CardFields> cards;
            for (int n = 0; n < call; ++n)
                cards << numbered(1000 + int(added.size()) + n);
            QCOMPARE(backend->addBatch(cards), StoreError::ErrNone);
            added += cards;
            if (call == 1100)
                break;
            // A read in between may or may not see the cards added so far; whatever it sees,
            // the table afterwards is as below.
            QVector<GridRow> rows;
            QCOMPARE(backend->rows(0, 5, &rows), StoreError::ErrNone);
            QCOMPARE(backend->readAt(backend->count() - 1, &card), StoreError::ErrNone);
            QCOMPARE(backend->readAt(2, &card), StoreError::ErrNone);
        }
        if (!commit) {
            backend->cancelBatch();
        } else {
            CardKey first = 0;
            QCOMPARE(backend->commitBatch(&first), StoreError::ErrNone);
            QVERIFY(first > before.last().key);
            QCOMPARE(backend->count(), qint64(before.size() + added.size()));
            qint64 at = -1;
            QCOMPARE(backend->positionOf(first, &at), StoreError::ErrNone);
            QCOMPARE(at, qint64(before.size()));
            // From the last card back, so that each is counted from a place found after the
            // commit; then every added key by its position.
            CardKey later = std::numeric_limits<CardKey>::max();
            for (int n = int(added.size()) - 1; n >= 0; --n) {
                QCOMPARE(backend->readAt(before.size() + n, &card), StoreError::ErrNone);
                QCOMPARE(card.fields, added.at(n));
                QVERIFY(card.key < later);
                later = card.key;
                QCOMPARE(backend->positionOf(card.key, &at), StoreError::ErrNone);
                QCOMPARE(at, qint64(before.size() + n));
            }
            QCOMPARE(later, first);
        }
        QCOMPARE(backend->count(), qint64(before.size() + (commit ? added.size() : 0)));
        for (int n = 0; n < before.size(); ++n) {
            QCOMPARE(backend->readAt(n, &card), StoreError::ErrNone);
            QCOMPARE(card.key, before.at(n).key);
            QCOMPARE(card.fields, before.at(n).fields);
            QCOMPARE(card.version, before.at(n).version);
            qint64 at = -1;
            QCOMPARE(backend->positionOf(card.key, &at), StoreError::ErrNone);
            QCOMPARE(at, qint64(n));
        }
        QVector<CardRecord> after;
        QCOMPARE(backend->cardsAfter(before.last().key, 5000, &after), StoreError::ErrNone);
        QCOMPARE(after.size(), commit ? added.size() : 0);
        // As stored, for the next holder too.
        backend->close();
        QCOMPARE(backend->open(backends.location()), StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Skiptracing), StoreError::ErrNone);
        QCOMPARE(backend->count(), qint64(before.size() + (commit ? added.size() : 0)));
        QVector<CardRecord> all;
        QCOMPARE(backend->cardsAfter(0, 5000, &all), StoreError::ErrNone);
        QCOMPARE(all.size(), backend->count());
    }

    // Through the record store: nothing else writes while the cards are being added; committed,
    // the first added card is current and the grid counts them all; cancelled, the card that
    // was current stays so, among the cards that were there.
    void aBatchThroughTheStore_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("commit");
        QTest::newRow("card file, committed") << false << true;
        QTest::newRow("card file, cancelled") << false << false;
        QTest::newRow("server, committed") << true << true;
        QTest::newRow("server, cancelled") << true << false;
    }
    void aBatchThroughTheStore()
    {
        QFETCH(bool, commit);
        OPEN_BACKENDS(backends);
        auto store = backends.store();
        QVERIFY(store->refresh());
        for (int n = 0; n < 3; ++n) {
            QVERIFY(store->addNew());
            store->setField(RecordStore::Name, numbered(n)[0]);
            QVERIFY(store->updateRecord());
        }
        QVERIFY(store->moveFirst());
        QVERIFY(store->moveNext());
        QVERIFY2(store->beginAddingCards(), qPrintable(store->lastErrorReason()));
        QVector<CardFields> added;
        for (int n = 0; n < 300; ++n)
            added << numbered(100 + n);
        QVERIFY2(store->addCards(added.mid(0, 120)), qPrintable(store->lastErrorReason()));
        // Nothing comes between: not a save, a new card, a delete, a refresh, another batch.
        QVERIFY(!store->updateRecord());
        QCOMPARE(store->lastError(), int(StoreError::ErrInUse));
        QVERIFY(!store->addNew());
        QCOMPARE(store->lastError(), int(StoreError::ErrInUse));
        QVERIFY(!store->deleteRecord());
        QCOMPARE(store->lastError(), int(StoreError::ErrInUse));
        QVERIFY(!store->refresh());
        QCOMPARE(store->lastError(), int(StoreError::ErrInUse));
        QVERIFY(!store->beginAddingCards());
        QCOMPARE(store->lastError(), int(StoreError::ErrInUse));
        QVERIFY(store->isAddingCards());
        QVERIFY2(store->addCards(added.mid(120)), qPrintable(store->lastErrorReason()));
        QCOMPARE(store->cardsAdded(), qint64(added.size()));
        if (commit) {
            QVERIFY2(store->commitAddedCards(), qPrintable(store->lastErrorReason()));
            QCOMPARE(store->recordCount(), qint64(3 + added.size()));
            QCOMPARE(store->absolutePosition(), qint64(3));
            QCOMPARE(store->field(RecordStore::Name), added.first()[0]);
            QVERIFY(store->moveLast());
            QCOMPARE(store->absolutePosition(), qint64(2 + added.size()));
            QCOMPARE(store->field(RecordStore::Name), added.last()[0]);
        } else {
            store->cancelAddedCards();
            QCOMPARE(store->recordCount(), qint64(3));
            QCOMPARE(store->absolutePosition(), qint64(1));
            QCOMPARE(store->field(RecordStore::Name), numbered(1)[0]);
            QVERIFY(store->moveLast());
            QCOMPARE(store->absolutePosition(), qint64(2));
            QCOMPARE(store->field(RecordStore::Name), numbered(2)[0]);
        }
        QVERIFY(!store->isAddingCards());
        // Writes go through again.
        QVERIFY(store->moveFirst());
        store->setField(RecordStore::Phone, QStringLiteral("555-4444"));
        QVERIFY2(store->updateRecord(), qPrintable(store->lastErrorReason()));
        store->close();
        auto again = backends.store();
        QVERIFY(again->refresh());
        QCOMPARE(again->recordCount(), qint64(3 + (commit ? added.size() : 0)));
        QCOMPARE(again->field(RecordStore::Phone), QStringLiteral("555-4444"));
    }

    // Texts that are hard to carry many at a time (in a text array on the server) come back
    // from a batch byte for byte: each text in every field of a card of its own, between plain
    // cards, all in one call.
    void hardTextsComeBackFromABatch_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QStringList>("texts");
        const QList<QPair<const char *, QStringList>> cases {
            { "quotes", { "\"", "O'Hara \"x\"", "\"\"", "'", "\"a\",\"b\"" } },
            { "backslashes", { "\\", "C:\\cards\\", "\\\"", "\\\\\"\\", "end\\" } },
            { "braces and commas",
                { "{", "}", "{}", "{\"a\",\"b\"}", ",", "a,b", "{NULL}", "{{1,2},{3}}" } },
            { "words that look like NULL", { "NULL", "null", "\"NULL\"", " NULL ", "NULL,NULL" } },
            { "empty and blank", { "", " ", "  padded  ", "\t", "" } },
            { "line breaks", { "one\ntwo", "one\r\ntwo", "\r", "\n\n", "\n" } },
            { "every script of the search cases", searchCaseTexts() },
        };
        for (const auto &texts : cases) {
            QTest::addRow("card file, %s", texts.first) << false << texts.second;
            QTest::addRow("server, %s", texts.first) << true << texts.second;
        }
    }
    void hardTextsComeBackFromABatch()
    {
        QFETCH(QStringList, texts);
        OPEN_BACKENDS(backends);
        auto backend = backends.make();
        QCOMPARE(backend->open(backends.location()), StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Sources), StoreError::ErrNone);
        QVector<CardFields> cards { numbered(0) };
        for (const QString &text : std::as_const(texts))
            cards << CardFields { text, text, text, text, text } << numbered(int(cards.size()));
        QCOMPARE(backend->beginBatch(), StoreError::ErrNone);
        QCOMPARE(backend->addBatch(cards), StoreError::ErrNone);
        CardKey first = 0;
        QCOMPARE(backend->commitBatch(&first), StoreError::ErrNone);
        QCOMPARE(backend->count(), qint64(cards.size()));
        QVector<CardRecord> read;
        QCOMPARE(backend->cardsAfter(0, 10000, &read), StoreError::ErrNone);
        QCOMPARE(read.size(), cards.size());
        QCOMPARE(read.first().key, first);
        for (int at = 0; at < read.size(); ++at) {
            for (int field = 0; field < CardSchema::FieldCount; ++field)
                QCOMPARE(read.at(at).fields[field].toUtf8(), cards.at(at)[field].toUtf8());
        }
    }
    // ---- end of many cards read and added as one ----------------------------------------------

private:
    static ThrowawayServer *server() { return TwoBackends::server(); }
};

// The record store over storage that is not the card file: each write names the card as the
// user was shown it, so that storage with other writers can tell a card changed meanwhile,
// and a refused write keeps what was typed.
class TestCardBackend : public QObject
{
    Q_OBJECT

private slots:
    void writesNameTheCardAsShown_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::addColumn<bool>("deleting");
        QTest::newRow("update, nobody else wrote") << false << false;
        QTest::newRow("update, another user changed the card") << true << false;
        QTest::newRow("delete, nobody else wrote") << false << true;
        QTest::newRow("delete, another user changed the card") << true << true;
    }
    void writesNameTheCardAsShown()
    {
        QFETCH(bool, changedMeanwhile);
        QFETCH(bool, deleting);
        SharedMemoryBackend::Shared shared;
        shared.cards
            = { { 1, card(QStringLiteral("Alder")) }, { 2, card(QStringLiteral("Brooks")) } };
        shared.nextKey = 3;
        RecordStore store(std::make_unique<SharedMemoryBackend>(&shared));
        store.setDatabaseName(QStringLiteral("shared"));
        QVERIFY(store.refresh());
        QVERIFY(store.moveNext());
        store.setField(RecordStore::Phone, QStringLiteral("555-0199"));
        if (changedMeanwhile)
            shared.cards[1].fields[0] = QStringLiteral("Brooks & Sons");

        const bool done = deleting ? store.deleteRecord() : store.updateRecord();
        QCOMPARE(done, !changedMeanwhile);
        QCOMPARE(shared.seenByWrites.size(), 1);
        QCOMPARE(shared.seenByWrites.first().key, 2);
        QCOMPARE(shared.seenByWrites.first().fields, card(QStringLiteral("Brooks")));
        if (changedMeanwhile) {
            QCOMPARE(store.lastError(), int(RecordStore::ErrRecordGone));
            // What was typed stays, to be saved again or dropped by the user.
            QCOMPARE(store.field(RecordStore::Phone), QStringLiteral("555-0199"));
            QCOMPARE(shared.cards.at(1).fields[1], QStringLiteral("555-0100"));
        } else if (deleting) {
            QCOMPARE(shared.cards.size(), 1);
        } else {
            QCOMPARE(shared.cards.at(1).fields[1], QStringLiteral("555-0199"));
        }
    }

    void theNextWriteNamesTheCardAsLastStored()
    {
        SharedMemoryBackend::Shared shared;
        shared.cards = { { 1, card(QStringLiteral("Alder")) } };
        shared.nextKey = 2;
        RecordStore store(std::make_unique<SharedMemoryBackend>(&shared));
        store.setDatabaseName(QStringLiteral("shared"));
        QVERIFY(store.refresh());
        store.setField(RecordStore::Name, QStringLiteral("Alder & Finch"));
        QVERIFY(store.updateRecord());
        store.setField(RecordStore::Memo, QStringLiteral("Retainer"));
        QVERIFY(store.updateRecord());
        QCOMPARE(shared.seenByWrites.size(), 2);
        QCOMPARE(shared.seenByWrites.at(1).fields[0], QStringLiteral("Alder & Finch"));
        // A card added here is named as stored by the next write too.
        QVERIFY(store.addNew());
        store.setField(RecordStore::Name, QStringLiteral("Castellane"));
        QVERIFY(store.updateRecord());
        store.setField(RecordStore::Phone, QStringLiteral("555-0123"));
        QVERIFY(store.updateRecord());
        QCOMPARE(shared.seenByWrites.last().key, 2);
        QCOMPARE(shared.seenByWrites.last().fields[0], QStringLiteral("Castellane"));
        QCOMPARE(shared.cards.at(1).fields[1], QStringLiteral("555-0123"));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestCardBackend memory;
        status |= QTest::qExec(&memory, argc, argv);
        TestBothBackends both;
        status |= QTest::qExec(&both, argc, argv);
    }
    return status;
}
#include "tst_cardbackend.moc"
