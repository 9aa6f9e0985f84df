#pragma once

#include "CardBackend.h"
#include "PgStatements.h"

#include <QByteArray>
#include <QVector>

// Where the cards of the open table on the server stand, by the block counts as last read:
// the number of cards in each block of keys (PositionIndex's blocks), kept with the stamp they
// were read with. While a read brings back the same stamp no card was added or removed since,
// and a far position is worked out here rather than by skipping cards on the server.
class PgPositions
{
public:
    // The block counts in key order (blocks without cards left out), and their stamp; a table
    // without blocks has none, and its counts are read afresh each time.
    void load(const QVector<PositionIndex::Block> &blocks, const QByteArray &stamp);
    // Forgets the counts' stamp, so that they are read again before they are used.
    void forget() { m_stamp.clear(); }
    const QByteArray &stamp() const { return m_stamp; }
    // Whether the counts hold for a read that saw `stamp`.
    bool holdFor(const QByteArray &stamp) const { return !m_stamp.isEmpty() && m_stamp == stamp; }

    // Where a position stands: the key to count from, which way (forward only when `which` is
    // null), and the cards to skip from there, or the card's own key (ByKey) in a block that
    // holds all its keys; false past the last card.
    bool locate(qint64 position, PgStatements::Sql *which, CardKey *from, qint64 *offset) const;
    // The cards before the block of a key.
    qint64 before(CardKey key) const;
    // The first key of a key's block.
    static CardKey blockStart(CardKey key)
    {
        return PositionIndex::firstKeyOf(PositionIndex::blockOf(key));
    }

private:
    QVector<qint64> m_blockIds;
    QVector<qint64> m_blockBefore; // the cards before each block
    qint64 m_total = 0;
    QByteArray m_stamp;
};
