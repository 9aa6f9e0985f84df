#include "CardSearch.h"
#include "FileSchema.h"
#include "FindIndex.h"
#include "RecordStore.h"
#include "SearchCases.h"
#include "SqliteCardFile.h"
#include "TextFold.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace SearchCases;

class tst_CardSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void finds_data();
    void finds();
    void changedTextIsNotFound();
    void asAPlainScan();

private:
    // Every search of the table of queries against the plain scan, in slices.
    QTemporaryDir m_dir;
    std::unique_ptr<SqliteCardFile> m_file;
    QVector<CardKey> m_keys;
};

void tst_CardSearch::init()
{
    const QString path = m_dir.filePath(QStringLiteral("orvel1.mdb"));
    QFile::remove(path);
    QCOMPARE(SqliteCardFile::createFile(path), StoreError::ErrNone);
    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(path), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    m_keys.clear();
    for (const CardFields &card : fixture()) {
        CardKey key = 0;
        QCOMPARE(m_file->insert(card, &key), StoreError::ErrNone);
        m_keys << key;
    }
}

void tst_CardSearch::cleanup()
{
    m_file.reset();
}

void tst_CardSearch::finds_data()
{
    addFindRows();
}

// Each search in slices of several sizes, one card at a time included: the same cards, in the
// table's order, whatever the slices.
void tst_CardSearch::finds()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);

    CardSearch search(m_file.get());
    for (const int slice : { 1, 3, 1000 }) {
        search.start(typed);
        int steps = 0;
        while (!search.isDone()) {
            const qint64 before = search.examined();
            QCOMPARE(search.step(slice), StoreError::ErrNone);
            QVERIFY(search.examined() - before <= slice);
            QVERIFY2(++steps <= fixture().size() + 1, "the search does not come to an end");
        }
        QCOMPARE(namesOf(*m_file, search), names);
    }
    // The cards left unchanged: nothing typed reached the file.
    QCOMPARE(m_file->count(), qint64(fixture().size()));
}

// A card deleted or given other text is no longer found by its old words; its new ones find it.
void tst_CardSearch::changedTextIsNotFound()
{
    CardSearch search(m_file.get());
    CardRecord seen;
    QCOMPARE(m_file->readAt(1, &seen), StoreError::ErrNone);
    CardFields fields = seen.fields;
    fields[RecordStore::Memo] = QStringLiteral("ask for Anaïs");
    QCOMPARE(m_file->update(seen, fields), StoreError::ErrNone);
    QCOMPARE(m_file->readAt(0, &seen), StoreError::ErrNone);
    QCOMPARE(m_file->remove(seen), StoreError::ErrNone);

    const struct
    {
        const char *typed;
        QStringList names;
    } cases[] = {
        { "zoe", {} },
        { "anais", { fixture().at(1)[0] } },
        { "hans", {} },
        { "3125550142", {} },
    };
    for (const auto &one : cases) {
        search.start(QString::fromUtf8(one.typed));
        while (!search.isDone())
            QCOMPARE(search.step(2), StoreError::ErrNone);
        QCOMPARE(namesOf(*m_file, search), one.names);
    }
}

// A few thousand random cards (fixed seed), a table of queries: every search finds exactly the
// cards a plain scan finds, at the same positions, whatever state the signatures are in.
void tst_CardSearch::asAPlainScan()
{
    // Written by another tool, in one transaction: the file's triggers list the cards for
    // signing.
    m_file.reset();
    const QString path = m_dir.filePath(QStringLiteral("orvel1.mdb"));
    QFile::remove(path);
    QCOMPARE(SqliteCardFile::createFile(path), StoreError::ErrNone);
    sqlite3 *db = nullptr;
    QCOMPARE(
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    QCOMPARE(sqlite3_prepare_v2(
                 db, FileSchema::insertCard(CardTable::Contacts).toUtf8(), -1, &insert, nullptr),
        SQLITE_OK);
    QRandomGenerator random(20261214);
    QVector<CardFields> written;
    for (int n = 0; n < 3000; ++n) {
        written << randomCard(random);
        for (int field = 0; field < CardSchema::FieldCount; ++field) {
            const QByteArray utf8 = written.last()[field].toUtf8();
            sqlite3_bind_text(
                insert, field + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Gaps in the keys.
    QCOMPARE(sqlite3_exec(db, "DELETE FROM \"Contacts\" WHERE rowid%11=3; COMMIT", nullptr, nullptr,
                 nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    const QStringList queries = queriesFor(written, random);

    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(path), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    QVERIFY(!m_file->findIndexNeedsBuild()); // the listed cards signed
    compareWithPlainScan(*m_file, queries, "signed from the list");

    // Written through the store while the signatures are in memory: both follow.
    for (int n = 0; n < 30; ++n) {
        CardRecord seen;
        QCOMPARE(m_file->readAt(random.bounded(int(m_file->count())), &seen), StoreError::ErrNone);
        QCOMPARE(m_file->update(seen, randomCard(random)), StoreError::ErrNone);
        QCOMPARE(m_file->readAt(random.bounded(int(m_file->count())), &seen), StoreError::ErrNone);
        QCOMPARE(m_file->remove(seen), StoreError::ErrNone);
        CardKey key = 0;
        QCOMPARE(m_file->insert(randomCard(random), &key), StoreError::ErrNone);
    }
    compareWithPlainScan(*m_file, queries, "after writes");

    // Read afresh from the file.
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    compareWithPlainScan(*m_file, queries, "loaded again");

    // Without signatures every card is read; built again, they serve.
    m_file.reset();
    QCOMPARE(
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const QString drop
        = QStringLiteral("DROP TABLE %1").arg(FindIndex::tableName(CardTable::Contacts));
    QCOMPARE(sqlite3_exec(db, drop.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(path), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    QVERIFY(m_file->findIndexNeedsBuild());
    compareWithPlainScan(*m_file, queries, "no signatures");
    qint64 done = 0;
    qint64 total = 1;
    while (done != total)
        QCOMPARE(m_file->findIndexBuildStep(500, &done, &total), StoreError::ErrNone);
    QCOMPARE(total, m_file->count());
    QVERIFY(!m_file->findIndexNeedsBuild());
    compareWithPlainScan(*m_file, queries, "built");
}

QTEST_APPLESS_MAIN(tst_CardSearch)
#include "tst_cardsearch.moc"
