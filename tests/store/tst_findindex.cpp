/*
 * Checks the stored card signatures against a real SQLite file, always by computing the expected
 * ones anew from the cards themselves. The fixture writes 304 cards and takes the signature table
 * away, so a test begins with cards that have no signatures. The earlier tests drive the build,
 * put, drop and load calls over the plain connection m_db. The later ones hand the file to
 * SqliteCardFile: openStore closes m_db first, and the store must be destroyed before reopen lets
 * the test look at the tables again.
 */
#include "CardSchema.h"
#include "CardSearch.h"
#include "FileSchema.h"
#include "FindIndex.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Cards as another tool writes them: accents, numbers, empty and missing fields.
const char FillCards[] = R"(
INSERT INTO "Contacts"("Name","Phone","Fax","Memo","UpDate") VALUES
 ('Müller, Hans','(312) 555-0142','','bail bondsman in Peoria',''),
 ('Peoria Bail Bonds, Inc.','309-555-0198','(309) 555-0199','ask for Zoë Quixote',''),
 ('Łukasz Nowak',NULL,NULL,'Kraków; plate ABC-1234',NULL),
 ('','','','','');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300)
 INSERT INTO "Contacts"("Name","Phone","Fax","Memo","UpDate")
 SELECT 'Card ' || i, '555-' || (1000+i), '', 'note ' || (i*7), '' FROM n;
)";

// A file that cannot be opened gives an empty array, the same as an empty file, so a caller
// comparing two results should first check that one has content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace FindIndex {
// Stands in the namespace of Entry so that the == of std::vector finds it by argument-dependent
// lookup. Key, bits and heads must all agree.
bool operator==(const Entry &a, const Entry &b)
{
    return a.key == b.key && a.signature.bits == b.signature.bits
        && a.signature.heads == b.signature.heads;
}
} // namespace FindIndex

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// row of its _data slot, so no test sees the cards another has changed.
class tst_FindIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buildsEveryCard_data();
    void buildsEveryCard();
    void cancelLeavesTheFileAsItWas();
    void keptRightCardByCard();
    void refusedInsideAnotherTransaction();
    void storeBuildsInSteps();
    void storeBuildCancelled();
    void storeWritesKeepThem_data();
    void storeWritesKeepThem();
    void olderFormatIsBuiltAgain();
    void otherToolsChanges_data();
    void otherToolsChanges();

private:
    // Signatures built with a plain connection, then that connection closed.
    void buildAndClose();
    void reopen();
    qint64 pendingRows();
    std::unique_ptr<SqliteCardFile> openStore();
    QString path() const { return m_dir.filePath(QStringLiteral("orvel1.mdb")); }
    // The signatures of the table's cards read with a plain SELECT, in key order.
    std::vector<FindIndex::Entry> fromCards();

    // One directory serves the whole run and is deleted with the test object; init replaces the
    // file inside it.
    QTemporaryDir m_dir;
    // Null while the store has the file. The helpers that read through it need reopen to be called
    // first.
    sqlite3 *m_db = nullptr;
};

void tst_FindIndex::init()
{
    // The file of the test before is still in the shared directory. On the first run there is
    // none, so the result is not checked.
    QFile::remove(path());
    QCOMPARE(SqliteCardFile::createFile(path()), StoreError::ErrNone);
    QCOMPARE(sqlite3_open_v2(
                 QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    // The four written cards get rowids 1 to 4 and the generated ones 5 to 304, so "Card 26" has
    // rowid 30. The tests rely on these keys and on the total of 304.
    QCOMPARE(sqlite3_exec(m_db, FillCards, nullptr, nullptr, nullptr), SQLITE_OK);
    // As a file made by another tool: cards and no signatures.
    const QString drop
        = QStringLiteral("DROP TABLE %1").arg(FindIndex::tableName(CardTable::Contacts));
    QCOMPARE(sqlite3_exec(m_db, drop.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
}

// Runs after a failed test too. Closing a null connection does nothing in SQLite, so tests that
// end with the file in the store's hands need no special case.
void tst_FindIndex::cleanup()
{
    sqlite3_close(m_db);
    m_db = nullptr;
}

// The yardstick for the stored rows: it goes from the card text straight to signatureOf and does
// not touch the signature table. It needs m_db open, and its key order makes the result comparable
// entry by entry with a loaded vector.
std::vector<FindIndex::Entry> tst_FindIndex::fromCards()
{
    std::vector<FindIndex::Entry> entries;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(m_db,
        "SELECT rowid,\"Name\",\"Phone\",\"Fax\",\"Memo\" FROM \"Contacts\" ORDER BY rowid", -1,
        &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        CardFields fields;
        // Column 0 is the rowid, so field n is in column n + 1. For NULL the column text is a null
        // pointer, which fromUtf8 turns into a null string; card 3's missing phone thus reads as
        // no text.
        for (int field = 0; field < 4; ++field)
            fields[field] = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, field + 1)));
        entries.push_back({ sqlite3_column_int64(stmt, 0), CardSignature::signatureOf(fields) });
    }
    // A statement left open would make the later sqlite3_close fail with SQLITE_BUSY and keep the
    // connection alive.
    sqlite3_finalize(stmt);
    return entries;
}

void tst_FindIndex::buildsEveryCard_data()
{
    QTest::addColumn<int>("slice");
    QTest::addColumn<bool>("stale");
    QTest::newRow("one at a time") << 1 << false;
    // 304 is 8 times 37 plus 8, so the last slice is only partly filled.
    QTest::newRow("slices") << 37 << false;
    QTest::newRow("all at once") << 100000 << false;
    QTest::newRow("over stale signatures") << 50 << true;
}

// A file made without signatures gets one for each card, and no other; a build replaces the
// signatures that were there.
void tst_FindIndex::buildsEveryCard()
{
    QFETCH(int, slice);
    QFETCH(bool, stale);
    std::vector<FindIndex::Entry> loaded;
    // A missing table is an error of its own and not an empty list, which is how a file without
    // signatures is told from one without cards.
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrTableMissing);
    if (stale) {
        // Row 1 belongs to a card and must be replaced; row 99999 belongs to no card and must be
        // gone after the build. Both hold a single byte, so neither could pass for a fresh
        // signature.
        const QString sql = FileSchema::createFindTable(CardTable::Contacts, CardSignature::Format)
            + QStringLiteral("; INSERT INTO %1 VALUES(1,x'00'),(99999,x'00')")
                  .arg(FindIndex::tableName(CardTable::Contacts));
        QCOMPARE(
            sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    FindIndex::Build build(m_db, CardTable::Contacts);
    int steps = 0;
    while (!build.isDone()) {
        QCOMPARE(build.step(slice), StoreError::ErrNone);
        // Ends the test if a build makes no progress. Slices of one card need a little over 300
        // steps, well below the limit.
        QVERIFY(++steps < 1000);
    }
    QCOMPARE(build.built(), qint64(304));
    QCOMPARE(build.commit(), StoreError::ErrNone);
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
    const std::vector<FindIndex::Entry> expected = fromCards();
    // Compared before the contents because a failure here prints both counts, while the check
    // below can only say that the vectors differ.
    QCOMPARE(loaded.size(), expected.size());
    QVERIFY(loaded == expected);
}

// A build cancelled half way, or dropped unfinished, leaves the file byte for byte as it was and
// no journal beside it.
void tst_FindIndex::cancelLeavesTheFileAsItWas()
{
    // The first pass ends the build by calling cancel, the second by letting the destructor run on
    // an unfinished one.
    for (const bool cancel : { true, false }) {
        sqlite3_close(m_db);
        const QByteArray before = fileBytes(path());
        // A failed read would give two empty arrays, and the comparison at the end would then pass
        // without proving anything.
        QVERIFY(!before.isEmpty());
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        {
            // The block around the build matters: its destructor must have run before the
            // transaction state and the file are looked at.
            FindIndex::Build build(m_db, CardTable::Contacts);
            // 150 of 304 cards leave the build in the middle, with its changes written but not
            // committed.
            QCOMPARE(build.step(150), StoreError::ErrNone);
            QVERIFY(!build.isDone());
            if (cancel) {
                build.cancel();
                QCOMPARE(build.built(), qint64(0));
            }
        }
        // Autocommit is on again only when no transaction is open, so this shows that the build
        // has rolled its own back.
        QVERIFY(sqlite3_get_autocommit(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        QCOMPARE(fileBytes(path()), before);
        QVERIFY(!QFile::exists(path() + QLatin1String("-journal")));
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        std::vector<FindIndex::Entry> loaded;
        // The table the build had made was rolled back with its rows, so the file is again as init
        // left it.
        QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrTableMissing);
    }
}

// Each card's own row follows the card: a new card's words are found, a changed card's old
// words and a deleted card's words are not.
void tst_FindIndex::keptRightCardByCard()
{
    FindIndex::Build build(m_db, CardTable::Contacts);
    QCOMPARE(build.step(100000), StoreError::ErrNone);
    QCOMPARE(build.commit(), StoreError::ErrNone);

    // Only the signature rows are changed below, not the cards. Card 2's new text is therefore
    // kept here, to work out the signature expected for it.
    const CardFields zoe { "Peoria Bail Bonds, Inc.", "309-555-0198", "", "ask for Anaïs", "" };
    const CardFields added { "Øster, Ida", "(217) 555-0777", "", "Zürich", "" };
    QCOMPARE(FindIndex::put(m_db, CardTable::Contacts, 2, zoe), StoreError::ErrNone);
    QCOMPARE(FindIndex::drop(m_db, CardTable::Contacts, 1), StoreError::ErrNone);
    QCOMPARE(FindIndex::put(m_db, CardTable::Contacts, 5000, added), StoreError::ErrNone);

    // Row for row what the cards give: card 2's from its new text, none for card 1, one for
    // the new card.
    std::vector<FindIndex::Entry> expected = fromCards();
    // Rowids start at 1, so index 1 holds key 2. It is changed before the erase, which moves every
    // later entry down by one; key 5000 is above 304, so appending it keeps the key order.
    QCOMPARE(expected.at(1).key, CardKey(2));
    expected.at(1).signature = CardSignature::signatureOf(zoe);
    expected.erase(expected.begin());
    expected.push_back({ 5000, CardSignature::signatureOf(added) });
    std::vector<FindIndex::Entry> loaded;
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
    QCOMPARE(loaded.size(), expected.size());
    QVERIFY(loaded == expected);

    // And so the old words no longer lead to the cards, the new ones do.
    const struct
    {
        // Typed without accents or punctuation: "3125550142" stands for "(312) 555-0142", and
        // "zurich oster" takes its words from two fields in the other order.
        const char *typed;
        CardKey key;
        bool candidate;
    } cases[] = {
        { "quixote", 2, false },
        { "anais", 2, true },
        { "muller", 1, false },
        { "3125550142", 1, false },
        { "zurich oster", 5000, true },
        { "5550777", 5000, true },
    };
    for (const auto &one : cases) {
        const CardSignature::Filter filter { CardQuery(QString::fromUtf8(one.typed)) };
        bool candidate = false;
        // A key with no entry leaves the result false. That is how card 1 fails for both of its
        // old words: its row is gone, so there is nothing to ask the filter about.
        for (const FindIndex::Entry &entry : loaded)
            candidate
                = candidate || (entry.key == one.key && filter.mayMatch(entry.signature.bits));
        QVERIFY2(candidate == one.candidate, one.typed);
    }
}

// A build is its own transaction: inside another it does not start, and leaves that one alone.
void tst_FindIndex::refusedInsideAnotherTransaction()
{
    // The open transaction holds a card not yet committed, which would be lost if the build rolled
    // back more than its own work.
    QCOMPARE(
        sqlite3_exec(m_db, "BEGIN; INSERT INTO \"Contacts\"(\"Name\") VALUES('Pending, Paula')",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    {
        FindIndex::Build build(m_db, CardTable::Contacts);
        QCOMPARE(build.step(10), StoreError::ErrInUse);
        QVERIFY(!build.isDone());
    }
    // Checked after the build is destroyed: the outer transaction must still be open, so that the
    // COMMIT below has something to commit.
    QVERIFY(!sqlite3_get_autocommit(m_db));
    QCOMPARE(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The 304 cards of init and the pending one, so the insert outlived the refused build.
    QCOMPARE(fromCards().size(), size_t(305));
    std::vector<FindIndex::Entry> loaded;
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrTableMissing);
}

// Leaves m_db null, so the caller goes on with openStore or reopen. A failed QCOMPARE returns from
// this helper only, not from the test that called it, though the test still counts as failed.
void tst_FindIndex::buildAndClose()
{
    FindIndex::Build build(m_db, CardTable::Contacts);
    QCOMPARE(build.step(100000), StoreError::ErrNone);
    QCOMPARE(build.commit(), StoreError::ErrNone);
    sqlite3_close(m_db);
    m_db = nullptr;
}

// Works whether m_db is open or null, but a store on the same file should be destroyed first.
void tst_FindIndex::reopen()
{
    sqlite3_close(m_db);
    QCOMPARE(sqlite3_open_v2(
                 QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
}

// Gives -1 when the table cannot be read: a failed prepare leaves the statement null, and stepping
// that returns no row. A comparison with 0 therefore also proves that the table exists.
qint64 tst_FindIndex::pendingRows()
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(m_db,
        QStringLiteral("SELECT count(*) FROM %1")
            .arg(QLatin1String(FileSchema::FindPendingTable))
            .toUtf8()
            .constData(),
        -1, &stmt, nullptr);
    const qint64 rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return rows;
}

// The plain connection is closed first so that it holds no lock in the store's way. Null means
// that opening or selecting the table failed, so callers check the pointer before they use it.
std::unique_ptr<SqliteCardFile> tst_FindIndex::openStore()
{
    sqlite3_close(m_db);
    m_db = nullptr;
    auto file = std::make_unique<SqliteCardFile>();
    if (file->open(path()) != StoreError::ErrNone
        || file->selectTable(CardTable::Contacts) != StoreError::ErrNone)
        return nullptr;
    return file;
}

// The store's build, as a progress window drives it: the count of cards done climbs to the
// total only once the signatures are committed, and they are then those of the cards, with no
// other tool's change left listed.
void tst_FindIndex::storeBuildsInSteps()
{
    // The cards written by init are still listed as changes, which gives the zero at the end its
    // meaning.
    QVERIFY(pendingRows() > 0);
    auto file = openStore();
    QVERIFY(file);
    QVERIFY(file->findIndexNeedsBuild());
    // Below any real count, so the first step passes the check for progress even if it reports 0.
    qint64 done = -1;
    qint64 total = -1;
    qint64 before = -1;
    int steps = 0;
    do {
        // 304 cards, 19 slices of 16: the last slice reads the last card but not yet the end.
        QCOMPARE(file->findIndexBuildStep(16, &done, &total), StoreError::ErrNone);
        QVERIFY(done > before);
        QVERIFY(done <= total);
        before = done;
        QVERIFY(++steps < 100);
    } while (done != total);
    QCOMPARE(total, qint64(304));
    // Since the loop stops when done equals total, 20 steps mean that the 19th, with all 304 cards
    // read, still reported less than 304. Only the 20th, which finds the end, reports the full
    // count.
    QCOMPARE(steps, 20);
    // No separate commit is called: the step that reports the total has already finished the
    // build.
    QVERIFY(!file->findIndexNeedsBuild());
    file.reset();
    reopen();
    std::vector<FindIndex::Entry> loaded;
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
    QVERIFY(loaded == fromCards());
    QCOMPARE(pendingRows(), qint64(0));
}

// A Cancel leaves the file byte for byte as it was, refuses no read, and writes wait for it.
void tst_FindIndex::storeBuildCancelled()
{
    auto file = openStore();
    QVERIFY(file);
    const QByteArray before = fileBytes(path());
    qint64 done = 0;
    qint64 total = 0;
    QCOMPARE(file->findIndexBuildStep(100, &done, &total), StoreError::ErrNone);
    QCOMPARE(file->findIndexBuildStep(100, &done, &total), StoreError::ErrNone);
    QCOMPARE(done, qint64(200));
    // Shows that the unfinished build has reached the disk, in the file or in its journal. Without
    // this, finding the old bytes after the cancel would prove nothing.
    QVERIFY(fileBytes(path()) != before || QFile::exists(path() + QLatin1String("-journal")));
    CardRecord seen;
    QCOMPARE(file->readAt(3, &seen), StoreError::ErrNone);
    CardKey key = 0;
    // All three kinds of write are tried, since each must be refused while the build's transaction
    // is open.
    QCOMPARE(file->insert(seen.fields, &key), StoreError::ErrInUse);
    QCOMPARE(file->update(seen, seen.fields), StoreError::ErrInUse);
    QCOMPARE(file->remove(seen), StoreError::ErrInUse);
    file->findIndexBuildCancel();
    QCOMPARE(fileBytes(path()), before);
    QVERIFY(file->findIndexNeedsBuild());
    // Writes go on as before, and a later build starts afresh.
    QCOMPARE(file->insert(seen.fields, &key), StoreError::ErrNone);
    do
        QCOMPARE(file->findIndexBuildStep(1000, &done, &total), StoreError::ErrNone);
    while (done != total);
    // One more than before for the card just inserted; the 200 cards of the cancelled build do not
    // count towards it.
    QCOMPARE(total, qint64(305));
}

// Each write of the store changes its card's signature in the card's transaction.
void tst_FindIndex::storeWritesKeepThem_data()
{
    QTest::addColumn<bool>("askedFirst");
    QTest::newRow("after a search asked about them") << true;
    // Opening does not look at the signatures; the first write must.
    QTest::newRow("the first thing after opening") << false;
}

void tst_FindIndex::storeWritesKeepThem()
{
    QFETCH(bool, askedFirst);
    buildAndClose();
    auto file = openStore();
    QVERIFY(file);
    // Asking makes the store look at the signatures before its first write; the other row leaves
    // that to the update below.
    if (askedFirst)
        QVERIFY(!file->findIndexNeedsBuild());
    CardRecord seen;
    // The card at position 1 is changed before the one at position 0 is removed, as the removal
    // would move the positions.
    QCOMPARE(file->readAt(1, &seen), StoreError::ErrNone);
    QCOMPARE(file->update(seen, { "Zoë's Bonds", "", "", "Anaïs", "" }), StoreError::ErrNone);
    QCOMPARE(file->readAt(0, &seen), StoreError::ErrNone);
    QCOMPARE(file->remove(seen), StoreError::ErrNone);
    CardKey key = 0;
    QCOMPARE(file->insert({ "Øster, Ida", "(217) 555-0777", "", "Zürich", "" }, &key),
        StoreError::ErrNone);
    file.reset();
    reopen();
    std::vector<FindIndex::Entry> loaded;
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
    // 304 less the removed card plus the new one. The count would be the same had no write reached
    // the signatures, so the comparison below is the real proof.
    QCOMPARE(loaded.size(), size_t(304));
    QVERIFY(loaded == fromCards());
    QCOMPARE(pendingRows(), qint64(0));
}

// Signatures of an earlier format are not read: the table needs a build, which drops them.
void tst_FindIndex::olderFormatIsBuiltAgain()
{
    const QString older = FileSchema::findTable(CardTable::Contacts, 1);
    // Leaves a file with signatures of format 1 and none of the current format. The statement that
    // drops the older table is cut out of the setup script, because otherwise the script would
    // delete the rows just inserted; the current table it creates is dropped at the end.
    const QString sql = FileSchema::createFindTable(CardTable::Contacts, 1)
        + QStringLiteral("; INSERT INTO %1 SELECT rowid, zeroblob(64) FROM \"Contacts\";")
              .arg(older)
        + FileSchema::setUpFind(CardTable::Contacts, CardSignature::Format)
              .remove(QStringLiteral("DROP TABLE IF EXISTS %1;").arg(older))
        + QStringLiteral("DROP TABLE %1").arg(FindIndex::tableName(CardTable::Contacts));
    QCOMPARE(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    auto file = openStore();
    QVERIFY(file);
    QVERIFY(file->findIndexNeedsBuild());
    qint64 done = 0;
    qint64 total = 0;
    do
        QCOMPARE(file->findIndexBuildStep(1000, &done, &total), StoreError::ErrNone);
    while (done != total);
    file.reset();
    reopen();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        m_db, "SELECT count(*) FROM sqlite_master WHERE name=?1", -1, &stmt, nullptr);
    // findTable gives the name in quotes for use in SQL, while sqlite_master stores it bare, so
    // one character is taken off each end.
    const QByteArray name = older.mid(1).chopped(1).toUtf8();
    sqlite3_bind_text(stmt, 1, name.constData(), -1, SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
    // count(*) returns one row even when nothing matches, so the answer is in its value: 0 means
    // that the build removed the older table.
    QCOMPARE(sqlite3_column_int(stmt, 0), 0);
    sqlite3_finalize(stmt);
}

void tst_FindIndex::otherToolsChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("needsBuild");
    // Whether the stored rows must equal the cards' once the store is closed. Where it is false,
    // that last check is skipped and only the search results count.
    QTest::addColumn<bool>("sameAsCards");
    // Damage shows when the signatures are read: the search reads every card instead.
    QTest::addColumn<bool>("needsBuildAfter");

    QTest::newRow("a few cards changed, added and deleted") << QStringLiteral(
        "UPDATE \"Contacts\" SET \"Memo\"='ask for Anaïs' WHERE rowid=2;"
        "DELETE FROM \"Contacts\" WHERE rowid=1;"
        "INSERT INTO \"Contacts\"(\"Name\",\"Phone\") VALUES('Øster','555-0777');")
                                                            << false << true << false;
    // One change touches two signatures: the row under key 3 has to go and one under 9000 has to
    // appear.
    QTest::newRow("a card's key changed")
        << QStringLiteral("UPDATE \"Contacts\" SET rowid=9000 WHERE rowid=3;") << false << true
        << false;
    // One card over the limit, so the smallest number of inserts that must ask for a build.
    QTest::newRow("more than are signed at once")
        << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n"
                          " WHERE i<%1) INSERT INTO \"Contacts\"(\"Name\") SELECT 'x' || i FROM n;")
               .arg(SqliteCardFile::PendingAtMost + 1)
        << true << false << true;
    QTest::newRow("triggers gone (table made again)")
        << QStringLiteral("DROP TRIGGER %1;")
               .arg(FileSchema::findTriggerName(CardTable::Contacts, "upd"))
        << true << false << true;
    QTest::newRow("signatures gone")
        << QStringLiteral("DROP TABLE %1;").arg(FindIndex::tableName(CardTable::Contacts)) << true
        << false << true;
    const QString signatures = FindIndex::tableName(CardTable::Contacts);
    QTest::newRow("a signature of another length")
        << QStringLiteral("UPDATE %1 SET \"sig\"=x'00' WHERE \"id\"=30;").arg(signatures) << false
        << false << true;
    QTest::newRow("a card without its signature")
        << QStringLiteral("DELETE FROM %1 WHERE \"id\"=30;").arg(signatures) << false << false
        << true;
    // The row count still equals the card count, so counting alone would not show this damage.
    QTest::newRow("a signature in another block")
        << QStringLiteral("UPDATE %1 SET \"id\"=5000 WHERE \"id\"=30;").arg(signatures) << false
        << false << true;
}

// Another SQLite tool wrote the cards: a few changes are signed when the signatures are first
// wanted; more, or a file whose triggers or signatures are gone, needs a build. Either way a
// search finds what a plain scan finds.
void tst_FindIndex::otherToolsChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, needsBuild);
    QFETCH(bool, sameAsCards);
    QFETCH(bool, needsBuildAfter);
    buildAndClose();
    reopen();
    QCOMPARE(sqlite3_exec(m_db, change.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    auto file = openStore();
    QVERIFY(file);
    QCOMPARE(file->findIndexNeedsBuild(), needsBuild);
    QVector<CardFields> cards;
    // Reads every card through the store, as the plain scan against which the searches are judged.
    for (qint64 at = 0; at < file->count(); ++at) {
        CardRecord record;
        QCOMPARE(file->readAt(at, &record), StoreError::ErrNone);
        cards << record.fields;
    }
    CardSearch search(file.get());
    // Some words occur only after certain changes: "anais" and "oster 0777" after the first row's,
    // "x1" after the bulk insert. Elsewhere the right answer for them is no match at all.
    for (const char *typed :
        { "anais", "oster 0777", "zoe", "card 29", "card 30", "bondsman", "x1" }) {
        const CardQuery query(QString::fromUtf8(typed));
        QVector<qint64> expected;
        for (int at = 0; at < cards.size(); ++at)
            if (query.matches(cards.at(at)))
                expected << at;
        search.start(QString::fromUtf8(typed));
        while (!search.isDone())
            QCOMPARE(search.step(100), StoreError::ErrNone);
        QVector<qint64> found;
        for (const CardSearch::Match &match : search.matches())
            found << match.position;
        // Order counts as well: the matches must come in ascending position, as the scan lists
        // them.
        QCOMPARE(found, expected);
    }
    // Asked again because the searches have now read the signatures, which is when a damaged row
    // is noticed.
    QCOMPARE(file->findIndexNeedsBuild(), needsBuildAfter);
    file.reset();
    reopen();
    if (sameAsCards) {
        std::vector<FindIndex::Entry> loaded;
        QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
        QVERIFY(loaded == fromCards());
        QCOMPARE(pendingRows(), qint64(0));
    }
}

// Makes a main without an application object, as no event loop is needed. The .moc file is
// included because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_FindIndex)
#include "tst_findindex.moc"
