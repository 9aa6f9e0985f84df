#pragma once

#include "CardBackend.h"
#include "PgFind.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <vector>

struct pg_conn;
struct pg_result;

// The card file on a PostgreSQL server, through libpq: one connection, each statement prepared
// once per connection, every value bound.
//
// On the server each table has two columns beside the five fields: "trovask_key", the card's
// key (an identity column, so keys keep the order the cards were added in), and
// "trovask_version", raised by a trigger on every change of the card's five fields. A write names
// the card as it was shown, key and version, and changes the row only while both still match; else
// it is refused as changed by another user (ErrRecordChanged) or gone (ErrRecordGone). Each table's
// total lives in "trovask_counts", kept by triggers, so that opening a table of a million cards
// reads one row. Positions are worked out at each move: from the nearest known place (the first
// card, the last, or the card last read) by key order when it is near, so that a move counts a
// handful of index entries; else from "trovask_blocks", the number of cards in each block of 1024
// keys (about a thousand rows for a million cards), also kept by the triggers. Those are read once
// and kept here with a stamp that every read brings back (the transaction that last wrote the
// table's total): a read whose stamp differs saw cards added or removed since, and the counts are
// read again before its position is trusted.
//
// A new card carries a token of the program's making, "trovask_token", with a unique index: it
// is stored by one statement that does nothing when a card with its token is there already,
// and that brings back its key and version and, from the statement's own view of the table,
// the total and the cards after it, so that the card is stored and placed in one round trip.
// When the answer is lost, saving the card again sends the same token: a card stored after
// all is found by it (and written with what was typed meanwhile) instead of stored twice, and
// an attempt the server is still at is waited for. A card file set up before the token came
// stores a new card in a transaction of its own whose number comes back with its key, and
// saving again asks the server what became of that transaction.
//
// The connection carries time limits (connect_timeout, a statement timeout, TCP keepalives
// and a user timeout), so that a dead server is reported within seconds. A connection that
// was lost is made again by the next call.
class PgCardFile final : public CardBackend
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
    bool isOpen() const override { return m_open; }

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
    // Finding: the server narrows the cards down by its index of folded text (PgFind.h).
    Error findStep(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next) override;
    qint64 lastWrittenVersion() const override { return m_writtenVersion; }
    QString errorDetail() const override { return m_detail; }

    // For the tests: called with the connection right after a new card's save was sent (the
    // statement that stores it with its token, or the commit of its transaction on a card file
    // without tokens), before its answer is read (to lose the answer there).
    void setAfterCommitSent(std::function<void(pg_conn *)> hook)
    {
        m_afterCommitSent = std::move(hook);
    }

    // For the tools: runs statements without values on the open connection.
    Error execute(const QString &sql);
    pg_conn *connection() const { return m_conn; }

    // What the token needs on the server, for each table of the card file's schema; leaves what
    // is there as it is, so that the set-up can run again on an older card file.
    static QStringList tokenSetupSql(const QString &schema);
    // A statement that says whether a table's totals agree with it, cheaply: its total
    // against its block counts, and the blocks of its first and last cards against the keys
    // there (each counted between two bounds, so that it walks the key's index). `which` is
    // the SQL for the table's name in the totals.
    static QString totalsCheckSql(
        const QString &table, const QString &counts, const QString &blocks, const QString &which);

    // The time limits, in seconds, that the connection is made with.
    static constexpr int ConnectSeconds = 5;
    static constexpr int StatementSeconds = 5;
    // Farther than this from every known place, a position is found by the block counts.
    static constexpr qint64 NearCards = 1024;

private:
    enum Sql {
        ReadForward, // the card `offset` on after a key, with the table's total and stamp
        ReadBack, // the card `offset` back before a key, with the table's total and stamp
        ByKey, // a card by its key, with the table's total and stamp
        Next, // the card after a key, with the table's total and stamp
        Previous, // the card before a key, with the table's total and stamp
        Blocks, // the block counts in key order, with their stamp
        RowsForward, // key, Name and Phone of `count` cards, `offset` on after a key, and stamp
        Total, // the table's total
        CountBefore, // the total and stamp, and the cards with keys from one key to another
        CountFromKey, // the total and stamp, and the cards from a key on, up to NearCards + 1
        Insert,
        Update,
        Delete,
        Probe, // a card's version and fields by its key
        Fate, // whether a transaction was committed
        InsertOnce, // a new card with its token, unless one with the token is there; its place
        ByToken, // a card's key, fields and version by its token
        Recount, // the totals checked against the table, and counted afresh when wrong or sure
        TotalSummed, // the table's total and stamp, and whether it is its block counts' sum
        TotalChecked, // the table's total and stamp, and whether they agree with the table
        SqlCount
    };
    QString sqlText(Sql which, CardTable table) const;
    friend class PgFinder;
    // Runs a statement of finding's fixed set, planned for the values bound.
    pg_result *runText(const QByteArray &sql, const QVector<QByteArray> &values, Error *error);

    // Whether the statements that follow are planned for their values each time (a search's)
    // or once per connection (the moves').
    Error planEachStatement(bool custom);
    Error connect();
    void dropConnection();
    Error ensureConnected();
    // Runs a prepared statement with its values bound as text; the result, or null with the
    // error in *error (and its reason in m_detail).
    enum class Way {
        Alone,
        AfterBegin, // a transaction begun in the same round trip
        Watched, // the test's hook (setAfterCommitSent) run once it is sent
    };
    pg_result *run(
        Sql which, const QVector<QByteArray> &values, Error *error, Way way = Way::Alone);
    Error prepare(Sql which, QByteArray *name);
    // A statement sent in a round trip with others: prepared (its name and values) or plain text.
    struct Together
    {
        QByteArray prepared;
        const char *text;
        std::vector<const char *> values;
    };
    // Sends the statements in one round trip and reads their answers, one a statement (null
    // where none came; the caller clears them); false when the connection broke on the way.
    // With `commitHook`, the test's hook runs once they are sent.
    bool sendTogether(const std::vector<Together> &statements, std::vector<pg_result *> *answers,
        bool commitHook = false);
    Error failure(pg_result *result);
    Error readFrom(Sql which, CardKey from, qint64 offset, CardRecord *record, bool *found);
    // A card by its key (Probe) or its token (ByToken).
    Error probe(Sql which, const QByteArray &value, CardRecord *stored, bool *found);
    // The card of a result row (key, fields, version, the table's total), noting the total.
    bool takeRecord(const pg_result *result, CardRecord *record);
    // The table's total and stamp as a read gives them: "total stamp".
    void takeTotal(const char *totalAndStamp);
    // Where a position stands by the block counts as last read: the key to count from, which
    // way (forward only when `which` is null), and the cards to skip from there, or the card's
    // own key (ByKey) in a block that holds all its keys; false past the last card.
    bool locate(qint64 position, Sql *which, CardKey *from, qint64 *offset) const;
    Error loadBlocks();
    // Reads the table's total with a check of it (TotalSummed or TotalChecked, or Total for a
    // login that may not have it counted afresh); counted afresh by the server's function
    // (which runs as the owner) when the check fails, or at once when `sure`.
    Error checkTotals(Sql check, bool sure = false);
    bool blocksHold() const { return !m_blocksStamp.isEmpty() && m_blocksStamp == m_stamp; }
    void remember(qint64 position, CardKey key);
    Error store(const CardFields &fields, CardKey *key);
    // Stores a new card with its token (a table that has the column).
    Error storeOnce(const CardFields &fields, CardKey *key);
    bool hasToken() const { return m_tokens[size_t(m_table)] && m_folding[size_t(m_table)]; }

    pg_conn *m_conn = nullptr;
    bool m_open = false; // from open() to close(), whether connected or not
    bool m_lost = false; // the connection failed: made again by the next call
    bool m_customPlans = false; // statements planned for their values each time (a search)
    QString m_conninfo;
    bool m_hasTable = false;
    CardTable m_table = CardTable::Contacts;
    qint64 m_count = 0;
    // The prepared statements of this connection, by table and kind.
    std::array<std::array<bool, SqlCount>, CardSchema::TableCount> m_prepared {};
    // The card last read: moves near it count from it.
    qint64 m_anchorPosition = -1;
    CardKey m_anchorKey = 0;
    qint64 m_writtenVersion = 0;
    // A new card whose save was sent and whose answer was lost: stored or not, the server
    // knows; insertAgain() asks it.
    struct Unsettled
    {
        QByteArray token; // the card's token, on a table that has them; empty: none
        QByteArray transaction; // else its transaction; empty: none
        CardTable table = CardTable::Contacts;
        CardKey key = 0;
        qint64 version = 0;
        CardFields fields;
    };
    Unsettled m_unsettled;
    // The card the last insert stored, and its place as counted with its commit; forgotten by
    // the next statement.
    CardKey m_justStoredKey = 0;
    qint64 m_justStoredPosition = 0;
    std::function<void(pg_conn *)> m_afterCommitSent;
    // The block counts of the open table as last read, as the cards before each block, and
    // the stamp they were read with; m_stamp is the one the last statement saw. While the two
    // agree no card was added or removed in between, and far positions are worked out here.
    QVector<qint64> m_blockIds;
    QVector<qint64> m_blockBefore;
    qint64 m_blocksTotal = 0;
    QByteArray m_blocksStamp;
    QByteArray m_stamp;
    QByteArray m_countStamp; // the stamp m_count was read with
    bool m_totalMissing = false; // the last read found no total kept for the table
    QByteArray m_anchorStamp; // the stamp the card last read was read with
    QString m_detail;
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
