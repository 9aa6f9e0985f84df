/*
 * Checks the arithmetic that turns a card's position in the table into a key to read from and a
 * number of cards to skip, using counts of cards per block of 1024 keys. Block b covers the keys
 * from b * 1024 to b * 1024 + 1023. The tests load the counts from a short text through
 * positionsOf, then ask for positions, for the cards before a key's block, and whether the counts
 * still hold for a stamp. No server takes part.
 */
#include "PgPositions.h"

#include <QStringList>
#include <QTest>

namespace {

// "0:1023 1:1024 2:10": block 0 holds 1023 cards, block 1 1024, block 2 ten.
PgPositions positionsOf(const QString &blocks)
{
    QVector<PositionIndex::Block> list;
    for (const QString &entry : blocks.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list.push_back({ entry.section(QLatin1Char(':'), 0, 0).toLongLong(),
            entry.section(QLatin1Char(':'), 1, 1).toLongLong() });
    PgPositions positions;
    // The "7" is the stamp the counts are loaded under; the last test asks for it again.
    positions.load(list, "7");
    return positions;
}

QString spell(PgStatements::Sql which)
{
    switch (which) {
    case PgStatements::ReadForward:
        return QStringLiteral("forward");
    case PgStatements::ReadBack:
        return QStringLiteral("back");
    case PgStatements::ByKey:
        return QStringLiteral("key");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

// Where the server storage reads a position from, by the block counts it last read: a full
// block gives the card's key, else the nearer end of the card's block.
class TestPgPositions : public QObject
{
    Q_OBJECT

private slots:
    void locates_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("way"); // "none": past the last card
        // What from means depends on the way: "key" names the card's own key, "forward" the key
        // just before where reading starts, and "back" the key just after it. offset is the number
        // of cards to skip in that direction.
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("offset");
        // Counting forward only (a page of the grid): from the key before, the cards skipped.
        QTest::addColumn<qint64>("forwardFrom");
        QTest::addColumn<qint64>("forwardOffset");

        const QString full = QStringLiteral("0:1023 1:1024 2:10");
        // The first block has no key 0: full at 1023 cards.
        QTest::newRow("first card, first block full")
            << full << 0ll << "key" << 1ll << 0ll << 0ll << 0ll;
        QTest::newRow("last of the first block")
            << full << 1022ll << "key" << 1023ll << 0ll << 1022ll << 0ll;
        QTest::newRow("first of a full block")
            << full << 1023ll << "key" << 1024ll << 0ll << 1023ll << 0ll;
        // Block 1 starts after 1023 cards, so position 2046 is its card 1023, counted from 0, with
        // key 1024 + 1023 = 2047.
        QTest::newRow("last of a full block")
            << full << 2046ll << "key" << 2047ll << 0ll << 2046ll << 0ll;
        // A block with gaps: from its nearer end.
        QTest::newRow("head of a gapped block")
            << full << 2047ll << "forward" << 2047ll << 0ll << 2047ll << 0ll;
        // Position 2053 is card 6 of the ten in block 2, counted from 0. Three cards follow it, so
        // reading back from 3072, the next block's first key, skips 3; forward from 2047 would
        // skip 6.
        QTest::newRow("tail of a gapped block")
            << full << 2053ll << "back" << 3072ll << 3ll << 2047ll << 6ll;
        // The blocks hold 1023 + 1024 + 10 = 2057 cards, so 2056 is the last position.
        QTest::newRow("past the last card") << full << 2057ll << "none" << 0ll << 0ll << 0ll << 0ll;
        QTest::newRow("before the first card")
            << full << -1ll << "none" << 0ll << 0ll << 0ll << 0ll;
        // Empty blocks between are skipped.
        const QString gaps = QStringLiteral("0:10 3:5");
        // Block 0 starts from -1 here, but from 0 when it is full, since a full block 0 is known
        // to begin at key 1.
        QTest::newRow("first block, not full")
            << gaps << 3ll << "forward" << -1ll << 3ll << -1ll << 3ll;
        QTest::newRow("after empty blocks")
            << gaps << 10ll << "forward" << 3071ll << 0ll << 3071ll << 0ll;
        // Card 2 of five has two cards on either side, and the tie goes to reading back, from 4 *
        // 1024 = 4096.
        QTest::newRow("back from the block's end")
            << gaps << 12ll << "back" << 4096ll << 2ll << 3071ll << 2ll;
    }
    void locates()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, position);
        QFETCH(QString, way);
        QFETCH(qint64, from);
        QFETCH(qint64, offset);
        QFETCH(qint64, forwardFrom);
        QFETCH(qint64, forwardOffset);
        const PgPositions positions = positionsOf(blocks);
        // Total and -5 are answers that no row expects, so a value left unset would fail the
        // comparisons.
        PgStatements::Sql which = PgStatements::Total;
        CardKey key = -5;
        qint64 skip = -5;
        const bool found = positions.locate(position, &which, &key, &skip);
        QCOMPARE(found, way != QLatin1String("none"));
        // Without a place for the statement, locate may only count forward. Its key and skip are
        // the ones compared with forwardFrom and forwardOffset.
        QCOMPARE(positions.locate(position, nullptr, &key, &skip), found);
        if (!found)
            return;
        QCOMPARE(key, forwardFrom);
        QCOMPARE(skip, forwardOffset);
        // Asked a third time because the forward call has overwritten the key and skip of the
        // first.
        QVERIFY(positions.locate(position, &which, &key, &skip));
        QCOMPARE(spell(which), way);
        QCOMPARE(key, from);
        QCOMPARE(skip, offset);
    }

    // before counts the cards in the blocks ahead of the key's block, not the cards ahead of the
    // key itself.
    void countsTheCardsBeforeAKeysBlock_data()
    {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<qint64>("key");
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("blockStart");

        QTest::newRow("first block") << "0:1023 1:1024 2:10" << 5ll << 0ll << 0ll;
        QTest::newRow("first key of a block") << "0:1023 1:1024 2:10" << 1024ll << 1023ll << 1024ll;
        // 2100 / 1024 is 2, so the block starts at 2048 and 1023 + 1024 = 2047 cards come before
        // it.
        QTest::newRow("inside a block") << "0:1023 1:1024 2:10" << 2100ll << 2047ll << 2048ll;
        // The key lies in block 4, past the counted ones: all 2057 cards are before it, and its
        // start is still worked out from the key alone.
        QTest::newRow("after the last block") << "0:1023 1:1024 2:10" << 5000ll << 2057ll << 4096ll;
        QTest::newRow("an empty block") << "0:10 3:5" << 2048ll << 10ll << 2048ll;
    }
    void countsTheCardsBeforeAKeysBlock()
    {
        QFETCH(QString, blocks);
        QFETCH(qint64, key);
        QFETCH(qint64, before);
        QFETCH(qint64, blockStart);
        QCOMPARE(positionsOf(blocks).before(key), before);
        QCOMPARE(PgPositions::blockStart(key), blockStart);
    }

    void aStampIsHeldOnlyWithBlocks()
    {
        PgPositions positions = positionsOf(QStringLiteral("0:3"));
        QVERIFY(positions.holdFor("7"));
        QVERIFY(!positions.holdFor("8"));
        // After forget even the stamp that was loaded no longer counts as held, so the counts must
        // be loaded again.
        positions.forget();
        QVERIFY(!positions.holdFor("7"));
        // A table without blocks is read afresh each time.
        positions.load({}, "7");
        QVERIFY(!positions.holdFor("7"));
    }
};

QTEST_GUILESS_MAIN(TestPgPositions)
#include "tst_pgpositions.moc"
