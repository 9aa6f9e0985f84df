/*
 * Checks the jump to the next card whose name starts with the typed letters: it looks from a start
 * position to the last card, then goes on from the first, and compares folded text, so case and
 * accents don't count. Before each test init fills a new file with the ten names below; the large
 * and the empty test replace it through openFresh. NameJump is given a bare pointer to the open
 * file, so it has to be made after m_file was last replaced. The large test checks the answers
 * against a plain walk over a list of folded names.
 */
#include "FindIndex.h"
#include "NameJump.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"
#include "TextFold.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The names of the small file, in the table's order.
const QStringList &names()
{
    // The expected positions in jumps_data are indexes into this list, so a name added or moved in
    // the middle shifts them. Appending is harmless only if the new name matches none of the
    // prefixes there.
    static const QStringList list {
        QStringLiteral("Müller, Hans"), // 0
        QStringLiteral("Peoria Bail Bonds, Inc."), // 1
        QStringLiteral("muller & Sohn"), // 2
        QStringLiteral(""), // 3
        QStringLiteral("Łukasz Nowak"), // 4
        QStringLiteral("MUELLER Ltd"), // 5
        QStringLiteral("Οδυσσέας Παπαδόπουλος"), // 6
        QStringLiteral("Straße AG"), // 7
        QStringLiteral("  Padded"), // 8
        QStringLiteral("%_\\\" odd"), // 9
    };
    return list;
}

// The notes repeat the name behind nine other characters, so a name stands in two columns but
// starts only the first.
CardFields card(const QString &name)
{
    return { name, QStringLiteral("555-0142"), QString(), QStringLiteral("notes of ") + name,
        QString() };
}

} // namespace

class tst_NameJump : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void jumps_data();
    void jumps();
    void followsWrites();
    void acrossPagesAndGaps();
    void emptyTable();

private:
    void openFresh();
    // One folder serves the whole run, which is why openFresh removes the old file. Declared
    // before m_file, it is destroyed after it, so the card file is closed before its folder is
    // deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<SqliteCardFile> m_file;
};

void tst_NameJump::openFresh()
{
    const QString path = m_dir.filePath(QStringLiteral("orvel1.mdb"));
    // The result is ignored because on the first run there is nothing to remove.
    QFile::remove(path);
    QCOMPARE(SqliteCardFile::createFile(path), StoreError::ErrNone);
    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(path), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
}

// Qt Test calls this before each test function and each data row, so the writes of one test never
// reach the next. Inserting in list order makes a card's position equal its index in names().
void tst_NameJump::init()
{
    openFresh();
    for (const QString &name : names()) {
        CardKey key = 0;
        QCOMPARE(m_file->insert(card(name), &key), StoreError::ErrNone);
    }
}

void tst_NameJump::cleanup()
{
    m_file.reset();
}

// start and found are positions counted from 0, and found is -1 where no name matches.
void tst_NameJump::jumps_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("found");

    QTest::newRow("from the first card") << QStringLiteral("m") << qint64(0) << qint64(0);
    QTest::newRow("the start itself counts") << QStringLiteral("mu") << qint64(2) << qint64(2);
    QTest::newRow("forward") << QStringLiteral("mu") << qint64(1) << qint64(2);
    QTest::newRow("accent ignored") << QStringLiteral("mull") << qint64(1) << qint64(2);
    QTest::newRow("typed with accent") << QStringLiteral("MÜL") << qint64(1) << qint64(2);
    // ü folds to a plain u and not to ue, so the jump passes "Müller" at 0 and "muller" at 2 and
    // stops at "MUELLER" at 5.
    QTest::newRow("not the same letters") << QStringLiteral("mue") << qint64(0) << qint64(5);
    // Positions 6 to 9 hold no match, so the search goes on at 0 and finds "Müller, Hans".
    QTest::newRow("wraps at the end") << QStringLiteral("mu") << qint64(6) << qint64(0);
    QTest::newRow("wraps to before start") << QStringLiteral("pe") << qint64(2) << qint64(1);
    QTest::newRow("only the start of the name")
        << QStringLiteral("hans") << qint64(0) << qint64(-1);
    QTest::newRow("none") << QStringLiteral("zz") << qint64(3) << qint64(-1);
    // Ł has no Unicode decomposition into L and an accent, so folding has to treat it separately.
    QTest::newRow("stroke letter") << QStringLiteral("luk") << qint64(0) << qint64(4);
    QTest::newRow("greek") << QStringLiteral("οδυσ") << qint64(0) << qint64(6);
    QTest::newRow("sharp s spelt out") << QStringLiteral("strass") << qint64(0) << qint64(7);
    // "  Padded" is not trimmed: it is found by the next row's prefix, which has the two blanks.
    QTest::newRow("leading blanks are part of the name")
        << QStringLiteral("pa") << qint64(0) << qint64(-1);
    QTest::newRow("blank prefix") << QStringLiteral("  p") << qint64(0) << qint64(8);
    // The prefix is percent, underscore, backslash and quote, just as name 9 begins. They must not
    // act as wildcards or end a string in a query.
    QTest::newRow("pattern signs are letters")
        << QStringLiteral("%_\\\"") << qint64(0) << qint64(9);
    QTest::newRow("percent alone") << QStringLiteral("%") << qint64(9) << qint64(9);
    // From 3 the search runs to 9, wraps and reaches 2, so a prefix as long as the name still
    // matches.
    QTest::newRow("whole name") << QStringLiteral("muller & sohn") << qint64(3) << qint64(2);
    QTest::newRow("longer than the name")
        << QStringLiteral("muller & sohnx") << qint64(0) << qint64(-1);
    // Each name starts with the empty text, but an empty prefix is answered with no match.
    QTest::newRow("empty prefix") << QString() << qint64(0) << qint64(-1);
    // Positions end at 9. A start outside the table is not an error: 99 finds card 0 after all,
    // and -5 in the next row finds the same card as a search from 0.
    QTest::newRow("start past the end") << QStringLiteral("m") << qint64(99) << qint64(0);
    QTest::newRow("negative start") << QStringLiteral("pe") << qint64(-5) << qint64(1);
}

void tst_NameJump::jumps()
{
    QFETCH(QString, prefix);
    QFETCH(qint64, start);
    QFETCH(qint64, found);

    NameJump jump(m_file.get());
    // -2 is never a valid answer, so a find that left the position unset would fail the
    // comparison. Finding nothing is not an error either: the call returns ErrNone and sets -1.
    qint64 position = -2;
    QCOMPARE(jump.find(prefix, start, &position), StoreError::ErrNone);
    QCOMPARE(position, found);
    QCOMPARE(m_file->count(), qint64(names().size()));
}

// A renamed card is found by its new name, not its old; a deleted one not at all, and the cards
// after it are found at their new positions.
void tst_NameJump::followsWrites()
{
    // The same NameJump is kept through the writes below, so it must not answer from what it saw
    // before them.
    NameJump jump(m_file.get());
    qint64 position = -2;
    QCOMPARE(jump.find(QStringLiteral("peo"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(1));

    CardRecord seen;
    // update and remove take the record as it was read, so the card is read again before each of
    // them.
    QCOMPARE(m_file->readAt(1, &seen), StoreError::ErrNone);
    QCOMPARE(m_file->update(seen, card(QStringLiteral("Zoë's Bail Bonds"))), StoreError::ErrNone);
    QCOMPARE(jump.find(QStringLiteral("peo"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(-1));
    QCOMPARE(jump.find(QStringLiteral("zoe"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(1));

    QCOMPARE(m_file->readAt(0, &seen), StoreError::ErrNone);
    QCOMPARE(m_file->remove(seen), StoreError::ErrNone);
    QCOMPARE(jump.find(QStringLiteral("mull"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(1)); // "muller & Sohn", one place up
    QCOMPARE(jump.find(QStringLiteral("zoe"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(0));

    CardKey key = 0;
    // Ten cards less the deleted one plus this one make ten again, so the new card is at position
    // 9.
    QCOMPARE(m_file->insert(card(QStringLiteral("Ödön Newcomer")), &key), StoreError::ErrNone);
    QCOMPARE(jump.find(QStringLiteral("odon"), 3, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(names().size() - 1));
}

// A table of a few thousand cards with keys that have gaps: every answer is the first match met
// walking forward from the start and wrapping, whatever the start.
void tst_NameJump::acrossPagesAndGaps()
{
    // Written as another tool writes, in one transaction: a few thousand durable writes take
    // a minute. The file's triggers keep its counts.
    openFresh();
    // The card file is closed before SQLite opens it directly; openFresh was needed first to
    // create the tables and triggers.
    m_file.reset();
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(m_dir.filePath(QStringLiteral("orvel1.mdb")).toUtf8().constData(), &db,
                 SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    QCOMPARE(sqlite3_prepare_v2(
                 db, "INSERT INTO \"Contacts\"(\"Name\") VALUES(?1)", -1, &insert, nullptr),
        SQLITE_OK);
    // The fixed seed gives the same names and start positions on each run, so a failure can be
    // repeated.
    QRandomGenerator random(15);
    const QStringList heads { QStringLiteral("Ab"), QStringLiteral("Äc"), QStringLiteral("ba"),
        QStringLiteral("Bé"), QStringLiteral("ca"), QStringLiteral("Zy") };
    QStringList folded;
    for (int n = 0; n < 3000; ++n) {
        // Rare names ("zy") far apart, so that a jump to one walks far and wraps.
        const QString head = n % 997 == 500 ? heads.last() : heads.at(random.bounded(5));
        const QString name = head + QString::number(random.bounded(100));
        const QByteArray utf8 = name.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes. The binding outlasts sqlite3_reset, while
        // utf8 ends with this pass of the loop.
        sqlite3_bind_text(insert, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
        // The list stays in table order, so an index in it is the position expected from the jump.
        folded << TextFold::fold(name);
    }
    // The statement must be finalized first, as sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(insert);
    // Gaps in the keys: every third card of the first thousand goes.
    QCOMPARE(sqlite3_exec(db, "DELETE FROM \"Contacts\" WHERE rowid<=1000 AND rowid%3=1; COMMIT",
                 nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    // Card n has rowid n + 1, so rowids 1, 4 and on to 1000 are indexes 0, 3 and on to 999. Going
    // from the back keeps the lower indexes valid. 334 cards go and 2666 stay.
    for (int n = 999; n >= 0; n -= 3)
        folded.removeAt(n);
    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(m_dir.filePath(QStringLiteral("orvel1.mdb"))), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    QCOMPARE(m_file->count(), qint64(folded.size()));

    // With the signatures (the other tool's cards signed at the first jump), then with none.
    const QStringList prefixes { QStringLiteral("zy"), QStringLiteral("ZY5"), QStringLiteral("be"),
        QStringLiteral("ac1"), QStringLiteral("ca99"), QStringLiteral("q"), QStringLiteral("Äc12"),
        QStringLiteral("bé") };
    // The order matters: the second pass drops the signature table and nothing here brings it
    // back.
    for (const bool signatures : { true, false }) {
        if (!signatures) {
            // The card file is closed while the table is dropped through a second connection, then
            // opened anew so that it meets the file without signatures.
            m_file.reset();
            QCOMPARE(sqlite3_open_v2(m_dir.filePath(QStringLiteral("orvel1.mdb")).toUtf8(), &db,
                         SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
            const QString drop
                = QStringLiteral("DROP TABLE %1").arg(FindIndex::tableName(CardTable::Contacts));
            QCOMPARE(sqlite3_exec(db, drop.toUtf8(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            m_file = std::make_unique<SqliteCardFile>();
            QCOMPARE(
                m_file->open(m_dir.filePath(QStringLiteral("orvel1.mdb"))), StoreError::ErrNone);
            QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
        }
        QCOMPARE(m_file->findIndexNeedsBuild(), !signatures);
        NameJump jump(m_file.get());
        for (const QString &prefix : prefixes) {
            for (int round = 0; round < 30; ++round) {
                const qint64 start = random.bounded(int(folded.size()));
                qint64 expected = -1;
                for (qint64 n = 0; n < folded.size() && expected < 0; ++n) {
                    // The remainder does the wrapping: with 2666 cards and start 2665, n = 1 gives
                    // position 0. The loop ends at the first match, and expected stays -1 when a
                    // full round finds none.
                    const qint64 at = (start + n) % folded.size();
                    if (folded.at(at).startsWith(TextFold::fold(prefix)))
                        expected = at;
                }
                qint64 position = -2;
                QCOMPARE(jump.find(prefix, start, &position), StoreError::ErrNone);
                QCOMPARE(position, expected);
            }
        }
    }
}

void tst_NameJump::emptyTable()
{
    // Replaces the file that init has just filled, so the table has no cards at all.
    openFresh();
    NameJump jump(m_file.get());
    qint64 position = -2;
    QCOMPARE(jump.find(QStringLiteral("a"), 0, &position), StoreError::ErrNone);
    QCOMPARE(position, qint64(-1));
}

QTEST_APPLESS_MAIN(tst_NameJump)
#include "tst_namejump.moc"
