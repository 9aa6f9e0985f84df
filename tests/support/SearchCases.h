/*
 * Gives the searches of different storages one shared yardstick: fixed cards with the names each
 * typed query must find, and a random comparison with a scan that needs no index. The fixed path
 * fills a table from fixture(), runs the rows of addFindRows() and turns the matches into names
 * through namesOf(). The random path writes cards from randomCard(), draws queries from them with
 * queriesFor() and hands both storage and queries to compareWithPlainScan(). Both paths depend on
 * table order, since a match is a position together with a key.
 */
#pragma once

// The cards, queries and plain scan that every storage's search is held to.

#include "CardSearch.h"
#include "RecordStore.h"
#include "TextFold.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QVector>

#include <algorithm>

namespace SearchCases {

// Name, Phone, Fax, Notes of the cards every search looks through, in the table's order.
inline const QVector<CardFields> &fixture()
{
    // addFindRows() picks its expected names from this list by index, so moving or inserting a
    // card changes what its rows expect. The card with five empty fields is one that no row
    // expects to be found.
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

inline QStringList namesOf(CardBackend &file, const CardSearch &search)
{
    QStringList names;
    // Each match is read back by its position and must carry the same key. A failed read or a
    // wrong key gives a one-entry list that equals no expected list, so the comparison of names
    // fails instead of passing on a half-right match.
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
inline CardFields randomCard(QRandomGenerator &random)
{
    static const QStringList words { "Müller", "Mueller", "muller", "O'Brien", "Łukasz", "Nowak",
        "Zoë", "Anaïs", "Straße", "strasse", "Øster", "Παπαδόπουλος", "Ёлкин", "Peoria", "Bail",
        "bonds", "García", "SMITH", "Đorđević", "東京商事", "Ng", "bondsman", "Montréal", "Kraków",
        "São", "Paulo", "ABC-1234", "$1250", "100%", "under_score", "\"quoted\"", "back\\slash",
        "NEAR(x)", "AND", "*", "x", "Inc.", "skip", "trace", "court" };
    // Picks 0 to `most` words, repeats allowed, because the upper bound of bounded() is exclusive:
    // some(3) draws 0, 1, 2 or 3. Zero words join to an empty string, which is how empty names and
    // notes arise.
    const auto some = [&random](int most) {
        QStringList picked;
        for (int n = random.bounded(most + 1); n > 0; --n)
            picked << words.at(random.bounded(words.size()));
        return picked.join(QLatin1Char(' '));
    };
    const auto phone = [&random]() {
        const int a = random.bounded(200, 999), b = random.bounded(100, 999),
                  c = random.bounded(10000);
        // One phone in four is empty; the others differ in punctuation. The last group is padded
        // to four digits, so 42 is written 0042 and the digit count stays the same.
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
    // A fax is tried for one card in three, and phone() itself leaves a quarter of those empty, so
    // about one card in six has one. The braces evaluate from left to right, so the same seed
    // yields the same cards.
    return { some(3), phone(), random.bounded(3) ? QString() : phone(), some(8),
        QStringLiteral("12/14/2026") };
}

// The plain scan every search is held to: each card of the table in order, compared in full.
inline QVector<CardSearch::Match> bruteForce(const QVector<CardRecord> &cards, const QString &typed)
{
    const CardQuery query(typed);
    QVector<CardSearch::Match> matches;
    // The index becomes the match's position, so `cards` must be the whole table in its order, as
    // allCards() returns it.
    for (int at = 0; at < cards.size(); ++at)
        if (query.matches(cards.at(at).fields))
            matches.append({ at, cards.at(at).key });
    return matches;
}

inline bool same(const QVector<CardSearch::Match> &a, const QVector<CardSearch::Match> &b)
{
    // With both end iterators given, lists of different length are unequal, so a missing or
    // surplus match at the end counts. The order of the matches counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const CardSearch::Match &x, const CardSearch::Match &y) {
            return x.position == y.position && x.key == y.key;
        });
}

// The fixed cases over fixture(): what is typed and the names of the cards found, in order.
inline void addFindRows()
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
    // Both words are on the second card, one in its name and one in its notes; the first card has
    // only Peoria.
    QTest::newRow("every word, any field") << QStringLiteral("peoria zoe") << QStringList { bonds };
    QTest::newRow("words on different cards") << QStringLiteral("hans 0199") << QStringList {};
    // Only digits count in a phone: "+30 21 0555 0142" becomes 302105550142, which contains
    // 5550142.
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
    // A query without words finds nothing, not the whole table.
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
    // The O'Brien card has 0142 in its phone and % in its notes, yet must not be found: the sign
    // is neither dropped nor split off as a word.
    QTest::newRow("number with a sign") << QStringLiteral("0142%") << QStringList {};
    // Would find the Peoria cards if % reached LIKE as a wildcard.
    QTest::newRow("pattern not a wildcard") << QStringLiteral("p%ria") << QStringList {};
    QTest::newRow("injection") << QStringLiteral("' OR 1=1 --") << QStringList {};
    QTest::newRow("injection closing quote")
        << QStringLiteral("x\"); DELETE FROM \"Contacts\"; --") << QStringList {};
    // The length is passed because the text would otherwise end at the NUL. The two parts, "mul"
    // and "ler", both occur in Müller.
    QTest::newRow("nul parts words")
        << QString::fromUtf16(u"mul\0ler", 7) << QStringList { muller };
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"\xD800", 1) << QStringList {};
    QTest::newRow("ten thousand characters") << QString(10000, QLatin1Char('e')) << QStringList {};
    QTest::newRow("ten thousand digits") << QString(10000, QLatin1Char('5')) << QStringList {};
}

// The queries of a search against the plain scan over random cards: words and pieces of the
// cards written, numbers as typed, two words, and text that means something to SQL, LIKE or a
// full-text engine.
inline QStringList queriesFor(const QVector<CardFields> &written, QRandomGenerator &random)
{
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
        // `written` must not be empty, as bounded() needs a positive upper bound.
        const CardFields &card = written.at(random.bounded(written.size()));
        const QString field = card[random.bounded(4)];
        const int from = random.bounded(qMax(1, int(field.size())));
        // Takes 3 to 9 characters, fewer near the field's end: "Peoria" from 4 gives "ia". An
        // empty field gives an empty query, with qMax keeping the bound positive.
        queries << field.mid(from, random.bounded(3, 10));
    }
    for (int n = 0; n < 10; ++n) {
        const QString digits
            = TextFold::digits(written.at(random.bounded(int(written.size())))[RecordStore::Phone]);
        // Starting at most at size - 4 leaves four digits or more: ten digits allow starts 0 to 6.
        // Lengths run through 4 to 7. A phone without digits gives an empty query.
        queries << digits.mid(random.bounded(qMax(1, int(digits.size()) - 3)), 4 + n % 4);
    }

    return queries;
}

// Every card of the open table, read in order.
inline QVector<CardRecord> allCards(CardBackend &file)
{
    QVector<CardRecord> cards;
    for (qint64 at = 0; at < file.count(); ++at) {
        // One failed read discards the whole list, so that the size check in
        // compareWithPlainScan() fails rather than a partial table serving as the yardstick.
        CardRecord record;
        if (file.readAt(at, &record) != StoreError::ErrNone)
            return {};
        cards << record;
    }
    return cards;
}

// Every query searched in slices of 1, 7, 49, ... cards in turn against a plain scan of the
// table's cards; `state` names the table's state in a failure.
inline void compareWithPlainScan(CardBackend &file, const QStringList &queries, const char *state)
{
    // Read once for all queries, so the table must not change during the comparison.
    const QVector<CardRecord> cards = allCards(file);
    QCOMPARE(cards.size(), file.count());
    // One search object serves all queries, which also tests that start() leaves no matches of the
    // query before.
    CardSearch search(&file);
    int slice = 1;
    for (const QString &typed : queries) {
        // The slices run 7, 49, 343, 2401, 16807, then 1 again, so that searches stop and resume
        // at different places in the table.
        slice = slice > 3000 ? 1 : slice * 7;
        search.start(typed);
        int steps = 0;
        while (!search.isDone()) {
            QCOMPARE(search.step(slice), StoreError::ErrNone);
            // Turns a search that never finishes into a failure. The limit counts steps, not
            // cards, so the small slices need the most room under it.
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

} // namespace SearchCases
