#include "CardSearch.h"
#include "RecordStore.h"
#include "SqliteCardFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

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

private:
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

QTEST_APPLESS_MAIN(tst_CardSearch)
#include "tst_cardsearch.moc"
