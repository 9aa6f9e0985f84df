#include "PositionIndex.h"

#include <algorithm>
#include <limits>

void PositionIndex::clear()
{
    dropBlocks();
    m_total = 0;
    m_changed.clear();
    m_hasKnown = false;
}

void PositionIndex::know(qint64 key, qint64 position)
{
    m_hasKnown = true;
    m_knownKey = key;
    m_knownBefore = position;
}

qint64 PositionIndex::setBlocks(std::vector<Block> blocks)
{
    m_blocks = std::move(blocks);
    m_hasBlocks = true;
    m_placed = false;
    qint64 rows = 0;
    for (const Block &entry : m_blocks)
        rows += entry.rows;
    return rows;
}

void PositionIndex::dropBlocks()
{
    m_blocks.clear();
    m_first.clear();
    m_hasBlocks = false;
    m_placed = false;
}

std::vector<PositionIndex::Block>::const_iterator PositionIndex::find(qint64 block) const
{
    const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), block,
        [](const Block &entry, qint64 b) { return entry.block < b; });
    return it != m_blocks.end() && it->block == block ? it : m_blocks.end();
}

qint64 PositionIndex::rowsIn(qint64 block) const
{
    const auto it = find(block);
    return it == m_blocks.end() ? 0 : it->rows;
}

void PositionIndex::add(qint64 key, qint64 delta)
{
    m_total += delta;
    // Cards at or after the known one leave its place as it is.
    if (m_hasKnown && key < m_knownKey)
        m_knownBefore += delta;
    // Blocks not held are read from the file, which holds the change.
    if (!m_hasBlocks)
        return;
    const qint64 block = blockOf(key);
    m_changed.insert(block);
    auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), block,
        [](const Block &entry, qint64 b) { return entry.block < b; });
    if (it == m_blocks.end() || it->block != block)
        it = m_blocks.insert(it, { block, 0 });
    it->rows += delta;
    if (it->rows <= 0)
        m_blocks.erase(it);
    m_placed = false;
}

void PositionIndex::place() const
{
    if (m_placed)
        return;
    m_first.resize(m_blocks.size());
    qint64 start = 0;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        m_first[i] = start;
        start += m_blocks[i].rows;
    }
    m_placed = true;
}

bool PositionIndex::needsBlocks(qint64 position) const
{
    if (m_hasBlocks || std::min(position, m_total - 1 - position) < BlockSpan)
        return false;
    const Anchor known = fromKnown(position);
    return known.offset < 0 || known.offset >= BlockSpan;
}

PositionIndex::Anchor PositionIndex::fromKnown(qint64 position) const
{
    // The cards at or after the known key, in key order, start at m_knownBefore; those before
    // it end there, counted back from the key below it.
    if (!m_hasKnown || m_knownBefore < 0 || m_knownBefore > m_total)
        return { 0, -1, false };
    if (position >= m_knownBefore)
        return { m_knownKey, position - m_knownBefore, false };
    if (m_knownKey == std::numeric_limits<qint64>::min())
        return { 0, -1, false };
    return { m_knownKey - 1, m_knownBefore - 1 - position, true };
}

PositionIndex::Anchor PositionIndex::locate(qint64 position) const
{
    const Anchor known = fromKnown(position);
    if (known.offset == 0)
        return known;
    const Anchor byBlocks = locateByBlocks(position);
    return known.offset >= 0 && known.offset < byBlocks.offset ? known : byBlocks;
}

PositionIndex::Anchor PositionIndex::locateByBlocks(qint64 position) const
{
    const qint64 fromEnd = m_total - 1 - position;
    if (!m_hasBlocks) {
        if (position <= fromEnd)
            return { std::numeric_limits<qint64>::min(), position, false };
        return { std::numeric_limits<qint64>::max(), fromEnd, true };
    }
    place();
    // The last block whose first card stands at or before the position.
    const auto at = std::upper_bound(m_first.begin(), m_first.end(), position) - 1;
    const Block &entry = m_blocks[std::size_t(at - m_first.begin())];
    const qint64 offset = position - *at;
    // A full block holds every key of its range: the key is found by seeking, not by
    // stepping over the cards before it (which reads their pages).
    if (entry.rows == BlockSpan)
        return { firstKeyOf(entry.block) + offset, 0, false };
    if (offset < entry.rows / 2)
        return { firstKeyOf(entry.block), offset, false };
    // From the block's far end when that is nearer.
    return { lastKeyOf(entry.block), entry.rows - 1 - offset, true };
}

bool PositionIndex::countFor(qint64 key, Count *count) const
{
    const auto it = find(blockOf(key));
    if (it == m_blocks.end())
        return false;
    place();
    const qint64 first = m_first[std::size_t(it - m_blocks.begin())];
    const qint64 low = firstKeyOf(it->block);
    const qint64 high = lastKeyOf(it->block);
    // The cards before it in its block, or after it when that end is nearer (a card just
    // added at the end has none after it).
    if (key - low > high - key)
        *count = { high, first + it->rows - 1, true };
    else
        *count = { low, first, false };
    return true;
}
