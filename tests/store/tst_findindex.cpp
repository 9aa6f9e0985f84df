#include "CardSchema.h"
#include "CardSearch.h"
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

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace FindIndex {
bool operator==(const Entry &a, const Entry &b)
{
    return a.key == b.key && a.signature.bits == b.signature.bits
        && a.signature.heads == b.signature.heads;
}
} // namespace FindIndex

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

private:
    QString path() const { return m_dir.filePath(QStringLiteral("orvel1.mdb")); }
    // The signatures of the table's cards read with a plain SELECT, in key order.
    std::vector<FindIndex::Entry> fromCards();

    QTemporaryDir m_dir;
    sqlite3 *m_db = nullptr;
};

void tst_FindIndex::init()
{
    QFile::remove(path());
    QCOMPARE(SqliteCardFile::createFile(path()), StoreError::ErrNone);
    QCOMPARE(sqlite3_open_v2(
                 QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    QCOMPARE(sqlite3_exec(m_db, FillCards, nullptr, nullptr, nullptr), SQLITE_OK);
    // As a file made by another tool: cards and no signatures.
    const QString drop
        = QStringLiteral("DROP TABLE %1").arg(FindIndex::tableName(CardTable::Contacts));
    QCOMPARE(sqlite3_exec(m_db, drop.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
}

void tst_FindIndex::cleanup()
{
    sqlite3_close(m_db);
    m_db = nullptr;
}

std::vector<FindIndex::Entry> tst_FindIndex::fromCards()
{
    std::vector<FindIndex::Entry> entries;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(m_db,
        "SELECT rowid,\"Name\",\"Phone\",\"Fax\",\"Memo\" FROM \"Contacts\" ORDER BY rowid", -1,
        &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        CardFields fields;
        for (int field = 0; field < 4; ++field)
            fields[field] = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, field + 1)));
        entries.push_back({ sqlite3_column_int64(stmt, 0), CardSignature::signatureOf(fields) });
    }
    sqlite3_finalize(stmt);
    return entries;
}

void tst_FindIndex::buildsEveryCard_data()
{
    QTest::addColumn<int>("slice");
    QTest::addColumn<bool>("stale");
    QTest::newRow("one at a time") << 1 << false;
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
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrTableMissing);
    if (stale) {
        const QString sql = CardSchema::createFindTable(CardTable::Contacts, CardSignature::Format)
            + QStringLiteral("; INSERT INTO %1 VALUES(1,x'00'),(99999,x'00')")
                  .arg(FindIndex::tableName(CardTable::Contacts));
        QCOMPARE(
            sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    FindIndex::Build build(m_db, CardTable::Contacts);
    int steps = 0;
    while (!build.isDone()) {
        QCOMPARE(build.step(slice), StoreError::ErrNone);
        QVERIFY(++steps < 1000);
    }
    QCOMPARE(build.built(), qint64(304));
    QCOMPARE(build.commit(), StoreError::ErrNone);
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrNone);
    const std::vector<FindIndex::Entry> expected = fromCards();
    QCOMPARE(loaded.size(), expected.size());
    QVERIFY(loaded == expected);
}

// A build cancelled half way, or dropped unfinished, leaves the file byte for byte as it was and
// no journal beside it.
void tst_FindIndex::cancelLeavesTheFileAsItWas()
{
    for (const bool cancel : { true, false }) {
        sqlite3_close(m_db);
        const QByteArray before = fileBytes(path());
        QVERIFY(!before.isEmpty());
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        {
            FindIndex::Build build(m_db, CardTable::Contacts);
            QCOMPARE(build.step(150), StoreError::ErrNone);
            QVERIFY(!build.isDone());
            if (cancel) {
                build.cancel();
                QCOMPARE(build.built(), qint64(0));
            }
        }
        QVERIFY(sqlite3_get_autocommit(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        QCOMPARE(fileBytes(path()), before);
        QVERIFY(!QFile::exists(path() + QLatin1String("-journal")));
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(path()).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        std::vector<FindIndex::Entry> loaded;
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

    const CardFields zoe { "Peoria Bail Bonds, Inc.", "309-555-0198", "", "ask for Anaïs", "" };
    const CardFields added { "Øster, Ida", "(217) 555-0777", "", "Zürich", "" };
    QCOMPARE(FindIndex::put(m_db, CardTable::Contacts, 2, zoe), StoreError::ErrNone);
    QCOMPARE(FindIndex::drop(m_db, CardTable::Contacts, 1), StoreError::ErrNone);
    QCOMPARE(FindIndex::put(m_db, CardTable::Contacts, 5000, added), StoreError::ErrNone);

    // Row for row what the cards give: card 2's from its new text, none for card 1, one for
    // the new card.
    std::vector<FindIndex::Entry> expected = fromCards();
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
        for (const FindIndex::Entry &entry : loaded)
            candidate
                = candidate || (entry.key == one.key && filter.mayMatch(entry.signature.bits));
        QVERIFY2(candidate == one.candidate, one.typed);
    }
}

// A build is its own transaction: inside another it does not start, and leaves that one alone.
void tst_FindIndex::refusedInsideAnotherTransaction()
{
    QCOMPARE(
        sqlite3_exec(m_db, "BEGIN; INSERT INTO \"Contacts\"(\"Name\") VALUES('Pending, Paula')",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    {
        FindIndex::Build build(m_db, CardTable::Contacts);
        QCOMPARE(build.step(10), StoreError::ErrInUse);
        QVERIFY(!build.isDone());
    }
    QVERIFY(!sqlite3_get_autocommit(m_db));
    QCOMPARE(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(fromCards().size(), size_t(305));
    std::vector<FindIndex::Entry> loaded;
    QCOMPARE(FindIndex::load(m_db, CardTable::Contacts, &loaded), StoreError::ErrTableMissing);
}

QTEST_APPLESS_MAIN(tst_FindIndex)
#include "tst_findindex.moc"
