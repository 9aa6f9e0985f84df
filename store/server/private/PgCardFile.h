#pragma once

#include "CardBackend.h"
#include "PgBatch.h"
#include "PgConnection.h"
#include "PgFind.h"
#include "PgNewCard.h"
#include "PgPositions.h"
#include "PgStatements.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <vector>

struct pg_conn;
struct pg_result;

// The card file on a PostgreSQL server, through libpq: one connection (PgConnection), each
// statement (PgStatements) prepared once per connection, every value bound.
//
// On the server each table has two columns beside the five fields: "trovask_key", the card's
// key (an identity column, so keys keep the order the cards were added in), and
// "trovask_version", raised by a trigger on every change of the card's five fields. A write names
// the card as it was shown, key and version, and changes the row only while both still match; else
// it is refused as changed by another user (ErrRecordChanged) or gone (ErrRecordGone). Each table's
// total lives in "trovask_counts", kept by triggers, so that opening a table of a million cards
// reads one row. Positions are worked out at each move: from the nearest known place (the first
// card, the last, or the card last read) by key order when it is near, so that a move counts a
// handful of index entries; else from "trovask_blocks", the number of cards in each block of keys
// (PositionIndex's; about a thousand rows for a million cards), also kept by the triggers. Those
// are read once and kept (PgPositions) with a stamp that every read brings back (the transaction
// that last wrote the table's total): a read whose stamp differs saw cards added or removed since,
// and the counts are read again before its position is trusted.
//
// A new card is stored once however often its save is sent (PgNewCard); many new cards are
// stored as one in a transaction of their own (PgBatch). An export reads the cards whole by their
// keys, a page a statement, inside a REPEATABLE READ, READ ONLY transaction that sees one
// moment's table (beginSnapshot()); the grid's reads meanwhile go through it too. While either
// transaction is open, the cards are not written otherwise (ErrInUse), and a connection lost
// meanwhile fails every statement until it is over rather than being made again outside it.
//
// The connection carries time limits, so that a dead server is reported within seconds. A
// connection that was lost is made again by the next call.
class PgCardFile final : public CardBackend, private PgNewCard::Table, private PgBatch::Table
{
public:
    PgCardFile() = default;
    ~PgCardFile() override;
    PgCardFile(const PgCardFile &) = delete;
    PgCardFile &operator=(const PgCardFile &) = delete;

    // `location` is the path of an orvel1.server file, or (for the tools) a connection string
    // given as "conninfo:" followed by the string.
    Error open(const QString &location) override;
    void close() override;
    bool isOpen() const override { return m_connection.isOpen(); }

    Error selectTable(CardTable table) override;
    qint64 count() const override { return m_count; }
    Error recount() override;

    Error readAt(qint64 position, CardRecord *record) override;
    Error positionOf(CardKey key, qint64 *position) override;
    Error rows(qint64 first, int count, QVector<GridRow> *rows) override;
    Error insert(const CardFields &fields, CardKey *key) override;
    Error insertAgain(const CardFields &fields, CardKey *key) override;
    Error update(const CardRecord &seen, const CardFields &fields) override;
    Error remove(const CardRecord &seen) override;
    Error cardsAfter(CardKey after, int count, QVector<CardRecord> *cards) override;
    Error utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page) override;
    Error beginSnapshot() override;
    void endSnapshot() override;
    Error beginBatch() override;
    Error addBatch(const QVector<CardFields> &cards) override;
    Error commitBatch(CardKey *first) override;
    void cancelBatch() override;
    bool batchUnsure() const override { return m_batch.unsure(); }
    // Finding: the server narrows the cards down by its index of folded text (PgFind.h).
    Error findStep(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next) override;
    qint64 lastWrittenVersion() const override { return m_writtenVersion; }
    QString errorDetail() const override { return m_connection.detail(); }

    // For the tests: called with the connection right after a new card's save was sent (the
    // statement that stores it with its token, or the commit of its transaction on a card file
    // without tokens), or the commit of many cards added as one, before its answer is read (to
    // lose the answer there).
    void setAfterCommitSent(std::function<void(pg_conn *)> hook)
    {
        m_connection.setAfterSent(std::move(hook));
    }

    // For the tools: runs statements without values on the open connection.
    Error execute(const QString &sql) { return m_connection.execute(sql); }
    PgConnection &connection() { return m_connection; }

    // For finding (PgFinder): the table chosen, whether it carries the folded text, and a
    // statement of finding's fixed set run on it, planned for the values bound.
    bool hasTable() const { return m_hasTable; }
    CardTable table() const override { return m_table; }
    bool tableFolds() const override { return m_folding[size_t(m_table)]; }
    pg_result *runSearch(const QByteArray &sql, const QVector<QByteArray> &values, Error *error);

private:
    using Sql = PgStatements::Sql;
    static constexpr qint64 NearCards = PgStatements::NearCards;
    // What is read on connecting: whether this login may have the totals checked, and which
    // tables carry finding's folded text and the new cards' tokens.
    Error connected(const pg_result *answer);
    // Runs a prepared statement with its values bound as text; the result, or null with the
    // error in *error (and its reason as the detail).
    using Way = PgConnection::Way;
    pg_result *run(
        Sql which, const QVector<QByteArray> &values, Error *error, Way way = Way::Alone) override;
    // The CardsAfter statement's answer: up to `count` cards after the key; null (with the
    // error, if any) when there is nothing to ask.
    pg_result *cardsAfterKey(CardKey after, int count, Error *error);
    Error readFrom(Sql which, CardKey from, qint64 offset, CardRecord *record, bool *found);
    // A card by its key (Probe) or its token (ByToken).
    Error probe(Sql which, const QByteArray &value, CardRecord *stored, bool *found) override;
    // The card of a result row (key, fields, version, the table's total), noting the total.
    bool takeRecord(const pg_result *result, CardRecord *record);
    // The table's total and stamp as a read gives them: "total stamp".
    void takeTotal(const char *totalAndStamp);
    Error loadBlocks();
    // Reads the table's total with a check of it (TotalSummed or TotalChecked, or Total for a
    // login that may not have it counted afresh); counted afresh by the server's function
    // (which runs as the owner) when the check fails, or at once when `sure`.
    Error checkTotals(Sql check, bool sure = false);
    bool blocksHold() const { return m_positions.holdFor(m_stamp); }
    void remember(qint64 position, CardKey key);
    // Every place known is worked out afresh, after many cards were added or rolled back: the
    // stamps do not tell the writes of one transaction apart.
    void forgetPlaces();
    // Writes wait while a reading or a batch holds the connection's transaction.
    bool writesHeld() const { return m_snapshot || m_batch.isOpen(); }
    // What storing a new card needs of the open table (PgNewCard::Table).
    bool tableHasTokens() const override
    {
        return m_tokens[size_t(m_table)] && m_folding[size_t(m_table)];
    }
    Error rewrite(const CardRecord &seen, const CardFields &fields) override
    {
        return update(seen, fields);
    }
    void wrote(qint64 version) override { m_writtenVersion = version; }
    void added() override { ++m_count; }
    void storedOnce(CardKey key, const char *totalBefore, qint64 after) override;
    void committed(CardKey key, const pg_result *placed) override;
    void changed() override { m_finder.forget(); }

    PgConnection m_connection;
    bool m_hasTable = false;
    CardTable m_table = CardTable::Contacts;
    qint64 m_count = 0;
    // The card last read: moves near it count from it.
    qint64 m_anchorPosition = -1;
    CardKey m_anchorKey = 0;
    qint64 m_writtenVersion = 0;
    PgNewCard m_newCard { m_connection };
    PgBatch m_batch { m_connection };
    qint64 m_countBeforeBatch = 0;
    bool m_snapshot = false; // a reading's transaction is open
    // The card the last insert stored, and its place as counted with its commit; forgotten by
    // the next statement.
    CardKey m_justStoredKey = 0;
    qint64 m_justStoredPosition = 0;
    // The block counts of the open table as last read, with their stamp; m_stamp is the one
    // the last statement saw. While the two agree no card was added or removed in between, and
    // far positions are worked out by the counts.
    PgPositions m_positions;
    QByteArray m_stamp;
    QByteArray m_countStamp; // the stamp m_count was read with
    bool m_totalMissing = false; // the last read found no total kept for the table
    QByteArray m_anchorStamp; // the stamp the card last read was read with
    // Which tables carry the folded text that finding narrows by (a card file made before it
    // lacks it), as read on connecting.
    std::array<bool, CardSchema::TableCount> m_folding {};
    // Which tables carry the new cards' tokens.
    std::array<bool, CardSchema::TableCount> m_tokens {};
    // Whether this login may have the totals checked (a card file set up before the check
    // came has none), and whether the open table's were counted afresh since it was chosen.
    bool m_canRecount = false;
    bool m_recounted = false;
    bool m_totalsChecked = false; // since the table was chosen
    PgFinder m_finder;
};
