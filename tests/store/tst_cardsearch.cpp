#include "CardSearch.h"
#include "FindIndex.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"
#include "TextFold.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Name, Phone, Fax, Notes of the cards every search looks through, in the table's order.
const QVector<CardFields> &fixture()
{
    static const QVector<CardFields> cards {
        { "Müller, Hans", "(312) 555-0142", "", "bail bondsman in Peoria", "" },
        { "Peoria Bail Bonds, Inc.", "309-555-0198", "(309) 555-0199", "ask for Zoë", "" },
        { "Łukasz Nowak", "", "", "Kraków; plate ABC-1234; paid $1250", "" },
        { "O'Brien & Sons", "555 0142", "", "100% sure; under_score; back\\slash; \"quoted\"", "" },
        { "", "", "", "", "" },
        { "Οδυσσέας Παπαδόπουλος", "+30 21 0555 0142", "", "Ελλάδα", "" },
        { "Straße AG", "", "0049 30 1234", "NEAR(x) AND y *", "" },
    };
    return cards;
}

QStringList namesOf(CardBackend &file, const CardSearch &search)
{
    QStringList names;
    for (const CardSearch::Match &match : search.matches()) {
        CardRecord record;
        if (file.readAt(match.position, &record) != StoreError::ErrNone || record.key != match.key)
            return { QStringLiteral("<position and key disagree>") };
        names << record.fields[RecordStore::Name];
    }
    return names;
}

// Random cards, as an office fills them: names and notes with accents, phones written in several
// ways, empty fields.
CardFields randomCard(QRandomGenerator &random)
{
    static const QStringList words { "Müller", "Mueller", "muller", "O'Brien", "Łukasz", "Nowak",
        "Zoë", "Anaïs", "Straße", "strasse", "Øster", "Παπαδόπουλος", "Ёлкин", "Peoria", "Bail",
        "bonds", "García", "SMITH", "Đorđević", "東京商事", "Ng", "bondsman", "Montréal", "Kraków",
        "São", "Paulo", "ABC-1234", "$1250", "100%", "under_score", "\"quoted\"", "back\\slash",
        "NEAR(x)", "AND", "*", "x", "Inc.", "skip", "trace", "court" };
    const auto some = [&random](int most) {
        QStringList picked;
        for (int n = random.bounded(most + 1); n > 0; --n)
            picked << words.at(random.bounded(words.size()));
        return picked.join(QLatin1Char(' '));
    };
    const auto phone = [&random]() {
        const int a = random.bounded(200, 999), b = random.bounded(100, 999),
                  c = random.bounded(10000);
        switch (random.bounded(4)) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("(%1) %2-%3").arg(a).arg(b).arg(c, 4, 10, QLatin1Char('0'));
        case 2:
            return QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c, 4, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("+1 %1 %2 %3 ext %4")
                .arg(a)
                .arg(b)
                .arg(c, 4, 10, QLatin1Char('0'))
                .arg(random.bounded(99));
        }
    };
    return { some(3), phone(), random.bounded(3) ? QString() : phone(), some(8),
        QStringLiteral("12/14/2026") };
}

// The plain scan every search is held to: each card of the table in order, compared in full.
QVector<CardSearch::Match> bruteForce(const QVector<CardRecord> &cards, const QString &typed)
{
    const CardQuery query(typed);
    QVector<CardSearch::Match> matches;
    for (int at = 0; at < cards.size(); ++at)
        if (query.matches(cards.at(at).fields))
            matches.append({ at, cards.at(at).key });
    return matches;
}

bool same(const QVector<CardSearch::Match> &a, const QVector<CardSearch::Match> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const CardSearch::Match &x, const CardSearch::Match &y) {
            return x.position == y.position && x.key == y.key;
        });
}

} // namespace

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
    void compareAll(const QStringList &queries, const char *state);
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
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");

    const QString muller = fixture().at(0)[0];
    const QString bonds = fixture().at(1)[0];
    const QString nowak = fixture().at(2)[0];
    const QString obrien = fixture().at(3)[0];
    const QString greek = fixture().at(5)[0];
    const QString strasse = fixture().at(6)[0];

    QTest::newRow("accents and case") << QStringLiteral("muller") << QStringList { muller };
    QTest::newRow("typed with accents") << QStringLiteral("MÜLLER") << QStringList { muller };
    QTest::newRow("name or notes") << QStringLiteral("peoria") << QStringList { muller, bonds };
    QTest::newRow("every word, any field") << QStringLiteral("peoria zoe") << QStringList { bonds };
    QTest::newRow("words on different cards") << QStringLiteral("hans 0199") << QStringList {};
    QTest::newRow("phone digits") << QStringLiteral("5550142")
                                  << QStringList { muller, obrien, greek };
    QTest::newRow("phone as written")
        << QStringLiteral("555-0142") << QStringList { muller, obrien, greek };
    QTest::newRow("area code") << QStringLiteral("(312)") << QStringList { muller };
    QTest::newRow("fax") << QStringLiteral("0199") << QStringList { bonds };
    QTest::newRow("number in notes and fax")
        << QStringLiteral("1234") << QStringList { nowak, strasse };
    QTest::newRow("plate") << QStringLiteral("abc-1234") << QStringList { nowak };
    QTest::newRow("letter left whole") << QStringLiteral("strasse") << QStringList { strasse };
    QTest::newRow("lukasz") << QStringLiteral("lukasz krakow") << QStringList { nowak };
    QTest::newRow("greek") << QStringLiteral("ΟΔΥΣΣΕΑΣ ελλαδα") << QStringList { greek };
    QTest::newRow("accent and number") << QStringLiteral("Müller 0142") << QStringList { muller };
    QTest::newRow("empty") << QString() << QStringList {};
    QTest::newRow("blanks") << QStringLiteral(" \t ") << QStringList {};
    QTest::newRow("nothing") << QStringLiteral("zzq") << QStringList {};

    // Text that means something to SQL, to LIKE or to a full-text query is only text.
    QTest::newRow("percent") << QStringLiteral("%") << QStringList { obrien };
    QTest::newRow("underscore") << QStringLiteral("_") << QStringList { obrien };
    QTest::newRow("backslash") << QStringLiteral("\\") << QStringList { obrien };
    QTest::newRow("double quote") << QStringLiteral("\"") << QStringList { obrien };
    QTest::newRow("single quote") << QStringLiteral("'") << QStringList { obrien };
    QTest::newRow("star") << QStringLiteral("*") << QStringList { strasse };
    QTest::newRow("near") << QStringLiteral("NEAR(") << QStringList { strasse };
    QTest::newRow("and") << QStringLiteral("AND") << QStringList { strasse };
    QTest::newRow("number with a sign") << QStringLiteral("0142%") << QStringList {};
    QTest::newRow("pattern not a wildcard") << QStringLiteral("p%ria") << QStringList {};
    QTest::newRow("injection") << QStringLiteral("' OR 1=1 --") << QStringList {};
    QTest::newRow("injection closing quote")
        << QStringLiteral("x\"); DELETE FROM \"Contacts\"; --") << QStringList {};
    QTest::newRow("nul parts words")
        << QString::fromUtf16(u"mul\0ler", 7) << QStringList { muller };
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"\xD800", 1) << QStringList {};
    QTest::newRow("ten thousand characters") << QString(10000, QLatin1Char('e')) << QStringList {};
    QTest::newRow("ten thousand digits") << QString(10000, QLatin1Char('5')) << QStringList {};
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

void tst_CardSearch::compareAll(const QStringList &queries, const char *state)
{
    QVector<CardRecord> cards;
    for (qint64 at = 0; at < m_file->count(); ++at) {
        CardRecord record;
        QCOMPARE(m_file->readAt(at, &record), StoreError::ErrNone);
        cards << record;
    }
    CardSearch search(m_file.get());
    int slice = 1;
    for (const QString &typed : queries) {
        // Slices of 1, 7, 49, ... cards in turn.
        slice = slice > 3000 ? 1 : slice * 7;
        search.start(typed);
        int steps = 0;
        while (!search.isDone()) {
            QCOMPARE(search.step(slice), StoreError::ErrNone);
            QVERIFY2(++steps < 100000, "the search does not come to an end");
        }
        const QVector<CardSearch::Match> expected = bruteForce(cards, typed);
        QVERIFY2(same(search.matches(), expected),
            qPrintable(QStringLiteral("%1: \"%2\" found %3 cards, the plain scan %4")
                           .arg(QLatin1String(state), typed.left(40))
                           .arg(search.matches().size())
                           .arg(expected.size())));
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
                 db, CardSchema::insertCard(CardTable::Contacts).toUtf8(), -1, &insert, nullptr),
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

    // The queries: words and pieces of random cards, numbers as typed, two words, and text that
    // means something to SQL, LIKE or a full-text engine.
    QStringList queries { QStringLiteral("muller"), QStringLiteral("MÜLLER"),
        QStringLiteral("strasse"), QStringLiteral("Straße"), QStringLiteral("lukasz nowak"),
        QStringLiteral("παπα"), QStringLiteral("елкин"), QStringLiteral("東京"),
        QStringLiteral("bail bonds peoria"), QStringLiteral("ABC-1234"), QStringLiteral("1234"),
        QStringLiteral("$1250"), QStringLiteral("ext"), QStringLiteral("\""), QStringLiteral("*"),
        QStringLiteral("NEAR("), QStringLiteral("AND"), QStringLiteral("%"), QStringLiteral("_"),
        QStringLiteral("\\"), QStringLiteral("100%"), QStringLiteral("' OR 1=1 --"),
        QString(10000, QLatin1Char('a')), QStringLiteral("zzqx"), QStringLiteral("ng"),
        QStringLiteral("x"), QString(), QStringLiteral("12/14/2026") };
    for (int n = 0; n < 40; ++n) {
        const CardFields &card = written.at(random.bounded(written.size()));
        const QString field = card[random.bounded(4)];
        const int from = random.bounded(qMax(1, int(field.size())));
        queries << field.mid(from, random.bounded(3, 10));
    }
    for (int n = 0; n < 10; ++n) {
        const QString digits
            = TextFold::digits(written.at(random.bounded(3000))[RecordStore::Phone]);
        queries << digits.mid(random.bounded(qMax(1, int(digits.size()) - 3)), 4 + n % 4);
    }

    m_file = std::make_unique<SqliteCardFile>();
    QCOMPARE(m_file->open(path), StoreError::ErrNone);
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    QVERIFY(!m_file->findIndexNeedsBuild()); // the listed cards signed
    compareAll(queries, "signed from the list");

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
    compareAll(queries, "after writes");

    // Read afresh from the file.
    QCOMPARE(m_file->selectTable(CardTable::Contacts), StoreError::ErrNone);
    compareAll(queries, "loaded again");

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
    compareAll(queries, "no signatures");
    qint64 done = 0;
    qint64 total = 1;
    while (done != total)
        QCOMPARE(m_file->findIndexBuildStep(500, &done, &total), StoreError::ErrNone);
    QCOMPARE(total, m_file->count());
    QVERIFY(!m_file->findIndexNeedsBuild());
    compareAll(queries, "built");
}

QTEST_APPLESS_MAIN(tst_CardSearch)
#include "tst_cardsearch.moc"
