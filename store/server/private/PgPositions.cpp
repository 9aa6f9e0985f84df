#include "PgPositions.h"

#include <algorithm>

void PgPositions::load(const QVector<PositionIndex::Block> &blocks, const QByteArray &stamp)
{
    m_blockIds.resize(blocks.size());
    m_blockBefore.resize(blocks.size());
    qint64 before = 0;
    for (qsizetype block = 0; block < blocks.size(); ++block) {
        m_blockIds[block] = blocks.at(block).block;
        m_blockBefore[block] = before;
        before += blocks.at(block).rows;
    }
    m_total = before;
    m_stamp = blocks.isEmpty() ? QByteArray() : stamp;
}

qint64 PgPositions::before(CardKey key) const
{
    const auto at
        = std::lower_bound(m_blockIds.cbegin(), m_blockIds.cend(), PositionIndex::blockOf(key));
    return at == m_blockIds.cend() ? m_total
                                   : m_blockBefore.at(std::distance(m_blockIds.cbegin(), at));
}

bool PgPositions::locate(
    qint64 position, PgStatements::Sql *which, CardKey *from, qint64 *offset) const
{
    if (position < 0 || position >= m_total)
        return false;
    // The last block with no more cards before it than the position: never an empty one,
    // since the block after an empty one has as many before it.
    const auto after = std::upper_bound(m_blockBefore.cbegin(), m_blockBefore.cend(), position);
    const auto block = std::distance(m_blockBefore.cbegin(), after) - 1;
    const CardKey first = PositionIndex::firstKeyOf(m_blockIds.at(block));
    const qint64 into = position - m_blockBefore.at(block);
    const qint64 cards = (block + 1 < m_blockBefore.size() ? m_blockBefore.at(block + 1) : m_total)
        - m_blockBefore.at(block);
    // A block that holds as many cards as it has keys holds every one of its keys (the first
    // block has no key 0): the card's key is known. Else the nearer end of the block.
    constexpr qint64 span = PositionIndex::BlockSpan;
    const qint64 keys = first == 0 ? span - 1 : span;
    if (which)
        *which = PgStatements::ReadForward;
    if (cards == keys) {
        // Read by its key, or counted from the key before it.
        *from = first + (span - keys) + into - (which ? 0 : 1);
        *offset = 0;
        if (which)
            *which = PgStatements::ByKey;
    } else if (!which || into < cards / 2) {
        *from = first - 1;
        *offset = into;
    } else {
        *which = PgStatements::ReadBack;
        *from = PositionIndex::lastKeyOf(m_blockIds.at(block)) + 1;
        *offset = cards - 1 - into;
    }
    return true;
}
