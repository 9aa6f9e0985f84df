#pragma once

#include "CardSchema.h"
#include "PositionIndex.h"

#include <QByteArray>
#include <QString>

// The statements the card file on a server runs, by kind and table: their SQL text, every
// value bound ($1 on), each prepared once per connection under its name.
class PgStatements
{
public:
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
        CardsAfter, // key, fields and version of `count` cards with keys after a key, in order
        TransactionId, // the number of the transaction open, given one now if it has none
        AddMany, // new cards from arrays of their fields (and folded texts): least key, count
        SqlCount
    };

    // Farther than this from every known place, a position is found by the block counts: as
    // many cards as a block has keys.
    static constexpr qint64 NearCards = PositionIndex::BlockSpan;

    // The statement's text for a table; `folding` is whether the table carries finding's
    // folded text (PgFind.h), which writes then fill.
    static QString text(Sql which, CardTable table, bool folding);
    // The name it is prepared under.
    static QByteArray name(Sql which, CardTable table);
    // A statement that says whether a table's totals agree with it, cheaply: its total
    // against its block counts, and the blocks of its first and last cards against the keys
    // there (each counted between two bounds, so that it walks the key's index). `which` is
    // the SQL for the table's name in the totals.
    static QString totalsCheckSql(
        const QString &table, const QString &counts, const QString &blocks, const QString &which);
    // A key's block, and a block's first key, in SQL: the shift that PositionIndex's blocks use.
    static QString blockShift();
};
