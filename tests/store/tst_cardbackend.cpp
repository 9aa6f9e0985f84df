#include "CardBackend.h"
#include "RecordStore.h"

#include <QTest>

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
    bool m_open = false;
};

CardFields card(const QString &name)
{
    return { name, QStringLiteral("555-0100"), QString(), QString(), QString() };
}

} // namespace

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

QTEST_GUILESS_MAIN(TestCardBackend)
#include "tst_cardbackend.moc"
