/*
 * Checks the position arithmetic on indexes built by hand, with no database behind them. Each data
 * row spells block counts as text; indexOf turns that text into an index with a given total, and
 * spell turns the blocks back into such text for comparison. A _data function fills the table from
 * which Qt Test runs the function of the same name once per row. The paths covered go from a
 * position to an anchor, from a key to a count, and through added and removed cards, which must
 * keep block counts, total and the card last placed in step.
 */
#include "PositionIndex.h"

#include <QStringList>
#include <QTest>

#include <limits>

namespace {

// Keys of the anchors that start from an end of the table instead of from a block: Min goes with
// steps forwards, Max with steps back.
constexpr qint64 Min = std::numeric_limits<qint64>::min();
constexpr qint64 Max = std::numeric_limits<qint64>::max();

// "0:1024 5:4": block 0 holds 1024 cards, block 5 four; "-" for blocks not
// read.
PositionIndex indexOf(const QString &blocks, qint64 total)
{
    PositionIndex index;
    index.setTotal(total);
    // An index without blocks is a state of its own. Only "-" leaves setBlocks uncalled; an empty
    // text would call it with an empty list.
    if (blocks != QLatin1String("-")) {
        std::vector<PositionIndex::Block> list;
        // Cut at the colon, so a minus sign stays with its block: "-2:2" is block -2 with two
        // cards. Nothing here sorts the list, so the rows spell their blocks in rising order.
        for (const QString &entry : blocks.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            list.push_back({ entry.section(QLatin1Char(':'), 0, 0).toLongLong(),
                entry.section(QLatin1Char(':'), 1, 1).toLongLong() });
        index.setBlocks(std::move(list));
    }
    return index;
}

// Keeps the order in which the index holds its blocks, so a new block put in at the wrong place
// shows in the text.
QString spell(const PositionIndex &index)
{
    QStringList out;
    for (const PositionIndex::Block &entry : index.blocks())
        out << QStringLiteral("%1:%2").arg(entry.block).arg(entry.rows);
    return out.join(QLatin1Char(' '));
}

} // namespace

// The arithmetic that turns a position into a place in the table and a key into
// a position, over the count of cards in each block of 1024 keys.
class TestPositionIndex : public QObject
{
    Q_OBJECT

private slots:
    // An anchor reads: start at key, pass over offset cards in the given direction, and the next
    // card is the one at the position. Where needsBlocks is true the last three columns are only
    // fillers, as the test ends before it compares them.
    void locatesAPosition_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("needsBlocks");
        QTest::addColumn<qint64>("key");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("backwards");

        // Near either end no blocks are needed: steps from the first key or back
        // from the last.
        QTest::newRow("first card, blocks not read")
            << "-" << 5000ll << 0ll << false << Min << 0ll << false;
        QTest::newRow("last of the first 1024")
            << "-" << 5000ll << 1023ll << false << Min << 1023ll << false;
        QTest::newRow("one past them needs the blocks")
            << "-" << 5000ll << 1024ll << true << 0ll << 0ll << false;
        QTest::newRow("last card, blocks not read")
            << "-" << 5000ll << 4999ll << false << Max << 0ll << true;
        // After it come 4999 - 3976 = 1023 cards, the same longest walk as from the first key.
        QTest::newRow("1024th from the end")
            << "-" << 5000ll << 3976ll << false << Max << 1023ll << true;
        QTest::newRow("1025th from the end needs the blocks")
            << "-" << 5000ll << 3975ll << true << 0ll << 0ll << false;
        // Four cards lie on either side, and the tie goes to the first key.
        QTest::newRow("a small table, middle card")
            << "-" << 9ll << 4ll << false << Min << 4ll << false;
        // A full block holds every key of its range: the key is sought, nothing
        // stepped over.
        QTest::newRow("full block: seek")
            << "0:1024 1:10" << 1034ll << 700ll << false << 700ll << 0ll << false;
        // Three cards come before block 1, so position 3 is its first card and the key is 1 * 1024
        // + (3 - 3).
        QTest::newRow("full second block: seek")
            << "0:3 1:1024" << 1027ll << 3ll << false << 1024ll << 0ll << false;
        // Otherwise from the nearer end of the block.
        QTest::newRow("first half of a block")
            << "0:1024 1:10" << 1034ll << 1028ll << false << 1024ll << 4ll << false;
        // Block 1 covers positions 1024 to 1033. Position 1029 has five cards of the block before
        // it and four after, so the walk starts at the block's last key, 2 * 1024 - 1 = 2047.
        QTest::newRow("second half of a block")
            << "0:1024 1:10" << 1034ll << 1029ll << false << 2047ll << 4ll << true;
        QTest::newRow("last card of a block")
            << "0:1024 1:10" << 1034ll << 1033ll << false << 2047ll << 0ll << true;
        // Blocks 1 to 4 are not listed and take up no positions: position 3 is the first card of
        // block 5, whose keys begin at 5 * 1024.
        QTest::newRow("after a gap of empty blocks")
            << "0:3 5:4" << 7ll << 3ll << false << 5120ll << 0ll << false;
        QTest::newRow("after a gap, far end")
            << "0:3 5:4" << 7ll << 6ll << false << 6143ll << 0ll << true;
        // Block -1 covers keys -1024 to -1 and holds position 2. Its one card is first and last at
        // once, and inside a block such a tie goes to the end.
        QTest::newRow("keys below zero, a lone card: from its block's end")
            << "-2:2 -1:1 0:1" << 4ll << 2ll << false << -1ll << 0ll << true;
    }
    void locatesAPosition()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, total);
        QFETCH(qint64, position);
        QFETCH(bool, needsBlocks);
        QFETCH(qint64, key);
        QFETCH(qint64, offset);
        QFETCH(bool, backwards);
        const PositionIndex index = indexOf(blocks, total);
        QCOMPARE(index.needsBlocks(position), needsBlocks);
        // With the blocks still to be read there is no anchor to compare, so the row ends here.
        if (needsBlocks)
            return;
        const PositionIndex::Anchor anchor = index.locate(position);
        QCOMPARE(anchor.key, key);
        QCOMPARE(anchor.offset, offset);
        QCOMPARE(anchor.backwards, backwards);
    }

    // The card last placed is a place too: a step from it beats the nearer end of a block with
    // gaps, and adding or removing cards keeps its place true.
    void locatesFromTheCardLastPlaced_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("knownKey");
        QTest::addColumn<qint64>("knownAt");
        QTest::addColumn<QString>("changes"); // keys added (+) and removed (-) after placing
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("needsBlocks");
        QTest::addColumn<qint64>("key");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("backwards");

        // Blocks of 700 cards, each with gaps; the card key 900 placed at position 650.
        const QString gaps = QStringLiteral("0:700 1:700 2:700");
        QTest::newRow("the card itself")
            << gaps << 2100ll << 900ll << 650ll << "" << 650ll << false << 900ll << 0ll << false;
        // One step from key 900, against 699 - 651 = 48 steps back from the end of block 0.
        QTest::newRow("the next card")
            << gaps << 2100ll << 900ll << 650ll << "" << 651ll << false << 900ll << 1ll << false;
        // Going back starts at the key below the placed card, so that card itself need not be
        // passed over.
        QTest::newRow("the card before")
            << gaps << 2100ll << 900ll << 650ll << "" << 649ll << false << 899ll << 0ll << true;
        // Blocks 0 and 1 hold positions 0 to 1399, so 1400 is the first card of block 2: no steps
        // from there, 750 from the placed card.
        QTest::newRow("far from it: the block's near end")
            << gaps << 2100ll << 900ll << 650ll << "" << 1400ll << false << 2048ll << 0ll << false;
        QTest::newRow("deleted: the card before it")
            << gaps << 2100ll << 900ll << 650ll << "-900" << 649ll << false << 899ll << 0ll << true;
        // No card has key 900 any more, so a search upwards from 900 meets the following card,
        // which now stands at 650.
        QTest::newRow("deleted: the card that took its place")
            << gaps << 2100ll << 900ll << 650ll << "-900" << 650ll << false << 900ll << 0ll
            << false;
        // Key 10 is below 900, so the place known for 900 goes from 650 to 649 without a new
        // lookup.
        QTest::newRow("a card before it deleted: it moves up")
            << gaps << 2100ll << 900ll << 650ll << "-10" << 649ll << false << 900ll << 0ll << false;
        QTest::newRow("a card before it added: it moves down")
            << gaps << 2100ll << 900ll << 650ll << "+20" << 651ll << false << 900ll << 0ll << false;
        // Keys 5000, 2500 and 901 all lie above 900 and leave its place at 650, though 901 is in
        // the same block.
        QTest::newRow("cards after it come and go: it stays")
            << gaps << 2100ll << 900ll << 650ll << "+5000 -2500 -901" << 651ll << false << 900ll
            << 1ll << false;
        QTest::newRow("a full block is still sought")
            << "0:1024 1:1024" << 2048ll << 900ll << 900ll << "" << 1500ll << false << 1500ll << 0ll
            << false;
        // Blocks not read: near the card no blocks are needed, far from it they are.
        QTest::newRow("blocks not read, near it")
            << "-" << 5000ll << 3000ll << 2500ll << "" << 2502ll << false << 3000ll << 2ll << false;
        // The distance is 3524 - 2500 = 1024, one step more than the longest walk, and both ends
        // of the table are farther still.
        QTest::newRow("blocks not read, 1024 on")
            << "-" << 5000ll << 3000ll << 2500ll << "" << 3524ll << true << 0ll << 0ll << false;
    }
    void locatesFromTheCardLastPlaced()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, total);
        QFETCH(qint64, knownKey);
        QFETCH(qint64, knownAt);
        QFETCH(QString, changes);
        QFETCH(qint64, position);
        QFETCH(bool, needsBlocks);
        QFETCH(qint64, key);
        QFETCH(qint64, offset);
        QFETCH(bool, backwards);
        PositionIndex index = indexOf(blocks, total);
        // Placed before the changes are applied, so that add has a known place to move.
        index.know(knownKey, knownAt);
        // The sign gives the direction and is not part of the key: "-900" takes away the card with
        // key 900.
        for (const QString &change : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            index.add(change.mid(1).toLongLong(), change.startsWith(QLatin1Char('+')) ? 1 : -1);
        QCOMPARE(index.needsBlocks(position), needsBlocks);
        if (needsBlocks)
            return;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(index.locate(position), (PositionIndex::Anchor { key, offset, backwards }));
    }

    // Position 2501 of 5000 is out of reach from both ends, so needsBlocks can say no only while
    // the placed card is known.
    void aForgottenOrClearedCardIsNoPlace()
    {
        PositionIndex index = indexOf(QStringLiteral("-"), 5000);
        index.know(3000, 2500);
        QVERIFY(!index.needsBlocks(2501));
        index.forgetKnown();
        QVERIFY(index.needsBlocks(2501));
        index.know(3000, 2500);
        index.clear();
        // Set again after clear, so that the answer below turns on the placed card and not on the
        // size of the table.
        index.setTotal(5000);
        QVERIFY(index.needsBlocks(2501));
    }

    // The edge is the key where counting starts. Counted from the start, base is the number of
    // cards before the block; counted from the end, it is the position of the block's last card,
    // from which the cards after the key are taken off.
    void countsAKeysPosition_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("edge");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<bool>("fromEnd");

        QTest::newRow("first key of the first block")
            << "0:3 5:4" << 0ll << true << 0ll << 0ll << false;
        QTest::newRow("lower half: counted from the block's start")
            << "0:3 5:4" << 511ll << true << 0ll << 0ll << false;
        // Block 0 holds positions 0 to 2, so base is 2, and each card with a key from 513 to 1023
        // lowers the result by one.
        QTest::newRow("upper half: counted back from the block's end")
            << "0:3 5:4" << 512ll << true << 1023ll << 2ll << true;
        QTest::newRow("a later block starts after the cards before it")
            << "0:3 5:4" << 5121ll << true << 5120ll << 3ll << false;
        // Three cards before the block and four in it make 3 + 4 - 1 = 6.
        QTest::newRow("the last key of the last block")
            << "0:3 5:4" << 6143ll << true << 6143ll << 6ll << true;
        QTest::newRow("a key whose block holds no card")
            << "0:3 5:4" << 2048ll << false << 0ll << 0ll << false;
        QTest::newRow("a key past every block")
            << "0:3 5:4" << 9999ll << false << 0ll << 0ll << false;
        // Blocks are found by rounding down: key -1 belongs to block -1, where a division that
        // rounds towards zero would give block 0.
        QTest::newRow("a key below zero") << "-1:2 0:3" << -1ll << true << -1ll << 1ll << true;
    }
    void countsAKeysPosition()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, key);
        QFETCH(bool, found);
        QFETCH(qint64, edge);
        QFETCH(qint64, base);
        QFETCH(bool, fromEnd);
        // The total stays 0, since the expected counts follow from the blocks alone.
        const PositionIndex index = indexOf(blocks, 0);
        PositionIndex::Count count;
        QCOMPARE(index.countFor(key, &count), found);
        if (!found)
            return;
        QCOMPARE(count.edge, edge);
        QCOMPARE(count.base, base);
        QCOMPARE(count.fromEnd, fromEnd);
    }

    void addingAndRemovingKeepsBlocksAndTotal_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("key");
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QList<qint64>>("changed");

        QTest::newRow("a card added to a block")
            << "0:3 5:4" << 5200ll << 1ll << "0:3 5:5" << QList<qint64> { 5 };
        QTest::newRow("a card added in a new block, kept in order")
            << "0:3 5:4" << 3000ll << 1ll << "0:3 2:1 5:4" << QList<qint64> { 2 };
        // 97 * 1024 = 99328 is the last block start not above 99999.
        QTest::newRow("a new block past the others")
            << "0:3" << 99999ll << 1ll << "0:3 97:1" << QList<qint64> { 97 };
        QTest::newRow("a card removed")
            << "0:3 5:4" << 1ll << -1ll << "0:2 5:4" << QList<qint64> { 0 };
        // The emptied block leaves the list but is still reported as changed, so its disappearance
        // can be told from the index.
        QTest::newRow("the last card of a block removed: the block goes")
            << "0:3 5:1" << 5120ll << -1ll << "0:3" << QList<qint64> { 5 };
    }
    void addingAndRemovingKeepsBlocksAndTotal()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, key);
        QFETCH(qint64, delta);
        QFETCH(QString, after);
        QFETCH(QList<qint64>, changed);
        PositionIndex index = indexOf(blocks, 0);
        // setBlocks returns the sum of its rows, which makes the total agree with the blocks: 7
        // for "0:3 5:4".
        index.setTotal(index.setBlocks(index.blocks()));
        const qint64 before = index.total();
        index.add(key, delta);
        QCOMPARE(spell(index), after);
        QCOMPARE(index.total(), before + delta);
        // A row touches a single block, so the order of the changed blocks plays no part here.
        QCOMPARE(
            QList<qint64>(index.changedBlocks().begin(), index.changedBlocks().end()), changed);
        index.forgetChanges();
        QVERIFY(index.changedBlocks().empty());
    }

    void positionsFollowAChange()
    {
        // Cards at keys 1..3 and 5121..5124: the fifth card is key 5121, at
        // position 3.
        PositionIndex index = indexOf(QStringLiteral("0:3 5:4"), 7);
        QCOMPARE(index.locate(3), (PositionIndex::Anchor { 5120, 0, false }));
        // One more card in block 0: everything after it moves one down.
        index.add(4, +1);
        // Block 0 now holds four cards, and position 3 is its last: none to pass over from key
        // 1023, three from key 0.
        QCOMPARE(index.locate(3), (PositionIndex::Anchor { 1023, 0, true }));
        QCOMPARE(index.locate(4), (PositionIndex::Anchor { 5120, 0, false }));
        PositionIndex::Count count;
        QVERIFY(index.countFor(5121, &count));
        QCOMPARE(count.base, 4);
        QCOMPARE(index.total(), 8);
    }

    void withoutBlocksOnlyTheTotalMoves()
    {
        PositionIndex index = indexOf(QStringLiteral("-"), 10);
        // Without blocks there is no count to adjust and no block to report as changed.
        index.add(3000, +1);
        QCOMPARE(index.total(), 11);
        QVERIFY(!index.hasBlocks());
        QVERIFY(index.changedBlocks().empty());
        // The total is 11 now, so position 10 is the last card, found from the end of the table.
        QCOMPARE(index.locate(10), (PositionIndex::Anchor { Max, 0, true }));
    }

    void readBlocksTellWhatTheyHold()
    {
        PositionIndex index;
        QCOMPARE(index.setBlocks({ { 0, 1024 }, { 3, 7 } }), 1031);
        QCOMPARE(index.rowsIn(3), 7);
        // A block that is not listed answers 0, just as one would after dropBlocks.
        QCOMPARE(index.rowsIn(2), 0);
        index.dropBlocks();
        QVERIFY(!index.hasBlocks());
        QCOMPARE(index.rowsIn(3), 0);
    }
};

// Makes a main with a QCoreApplication, so no display is needed. The moc include after it is there
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPositionIndex)
#include "tst_positionindex.moc"
