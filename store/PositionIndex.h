#pragma once

#include <QtGlobal>

#include <set>
#include <vector>

// Where each card stands in its table, from the number of cards in each block of 1024 keys:
// arithmetic only, over counts that the backend reads from the file and keeps up to date.
//
// Cards keep the order they were added in, which is key order. A position is found by adding
// up the counts of the blocks before it, then stepping or seeking inside its block; a key's
// position by counting the cards between it and the nearer end of its block. A card whose
// position the backend last learnt (the card shown) is a place too: the next card, the one
// before it, or the one before a card just deleted are a step from it, where the nearer end of
// a block with gaps may be hundreds of cards away.
class PositionIndex
{
public:
    static constexpr int BlockShift = 10;
    static constexpr qint64 BlockSpan = qint64(1) << BlockShift;
    static qint64 blockOf(qint64 key) { return key >> BlockShift; }
    static qint64 firstKeyOf(qint64 block) { return block * BlockSpan; }
    static qint64 lastKeyOf(qint64 block) { return block * BlockSpan + (BlockSpan - 1); }

    struct Block
    {
        qint64 block;
        qint64 rows;
    };
    // Where a position lies: `offset` cards on from `key` in key order (the key itself counts
    // when it is a card's), or back from it.
    struct Anchor
    {
        qint64 key = 0;
        qint64 offset = 0;
        bool backwards = false;
        bool operator==(const Anchor &o) const
        {
            return key == o.key && offset == o.offset && backwards == o.backwards;
        }
    };
    // How to find a key's position: count the cards between the key and the nearer end of its
    // block, that end counted and the key not: keys in [edge, key) going forwards, (key, edge]
    // going back from the end. The position is then base + counted, or base - counted.
    struct Count
    {
        qint64 edge = 0;
        qint64 base = 0;
        bool fromEnd = false;
        bool operator==(const Count &o) const
        {
            return edge == o.edge && base == o.base && fromEnd == o.fromEnd;
        }
    };

    // No cards, no blocks, no card known.
    void clear();
    qint64 total() const { return m_total; }
    void setTotal(qint64 total) { m_total = total; }

    bool hasBlocks() const { return m_hasBlocks; }
    // The blocks as read from the file: non-empty, in key order. Returns the cards they hold,
    // which the caller holds against the total.
    qint64 setBlocks(std::vector<Block> blocks);
    void dropBlocks();
    const std::vector<Block> &blocks() const { return m_blocks; }
    // The cards in a block; 0 for a block with none.
    qint64 rowsIn(qint64 block) const;

    // A card added (+1) or removed (-1) with that key. The total always follows; the blocks,
    // when they are held; and the known card's place.
    void add(qint64 key, qint64 delta);

    // The card with that key stands at that position: the cards with smaller keys are
    // `position` many, which add() keeps true as cards come and go (that card too).
    void know(qint64 key, qint64 position);
    // After a change that add() was not told of.
    void forgetKnown() { m_hasKnown = false; }
    // The blocks whose count changed since the last forgetChanges().
    const std::set<qint64> &changedBlocks() const { return m_changed; }
    void forgetChanges() { m_changed.clear(); }

    // Whether locating the position needs the blocks: near either end of the table, or of the
    // known card, it does not, so that opening, the first moves and a move to the last read no
    // more than they show.
    bool needsBlocks(qint64 position) const;
    // Where a position lies; 0 <= position < total(), and the blocks held when needsBlocks().
    // Of the places it may be reached from, the one fewest cards away.
    Anchor locate(qint64 position) const;
    // How to find the position of a key; false when its block holds no card. Needs the blocks.
    bool countFor(qint64 key, Count *count) const;

private:
    std::vector<Block>::const_iterator find(qint64 block) const;
    void place() const;
    Anchor locateByBlocks(qint64 position) const;
    // From the known card; offset -1 when there is none or it cannot serve.
    Anchor fromKnown(qint64 position) const;

    std::vector<Block> m_blocks;
    // The position of each block's first card, valid while m_placed.
    mutable std::vector<qint64> m_first;
    mutable bool m_placed = false;
    bool m_hasBlocks = false;
    qint64 m_total = 0;
    std::set<qint64> m_changed;
    bool m_hasKnown = false;
    qint64 m_knownKey = 0;
    qint64 m_knownBefore = 0; // the cards with keys below m_knownKey
};
