/*
 * Checks that card signatures, the compact summaries used to skip cards during a search, never
 * skip a card that a plain comparison would find. Random cards and queries are built from small
 * word lists with a fixed seed, and each signature's answer is held against the answer from the
 * card's own text. Two kinds of filter are tried: one from a whole query, which uses the
 * signature's bits, and one from the start of a name, which also uses its heads. Wrongly ruling a
 * card out fails at once; letting too many through fails only on the totals.
 */
#include "CardSearch.h"
#include "CardSignature.h"
#include "RecordStore.h"
#include "TextFold.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The mix of accents, case, scripts and spellings makes folding matter: SMITH and smith & sons
// share a start only once case is folded.
const QStringList &names()
{
    static const QStringList list { "Müller", "Mueller", "O'Brien", "Łukasz", "Nowak", "Zoë",
        "Anaïs", "Straße", "Øster", "Παπαδόπουλος", "Ёлкин", "Peoria Bail Bonds", "García", "SMITH",
        "smith & sons", "Đorđević", "東京商事", "Ng" };
    return list;
}

const QStringList &notes()
{
    // Several entries have a special meaning in SQL patterns or full-text queries, such as 100%,
    // under_score, NEAR(x) and *, and here they must behave as ordinary text. The empty entry
    // leaves doubled or trailing spaces in the joined notes.
    static const QStringList list { "bail", "bondsman", "Montréal", "Kraków", "São Paulo",
        "plate ABC-1234", "paid $1250", "555-0142", "100%", "under_score", "\"quoted\"",
        "back\\slash", "ελλάδα", "NEAR(x)", "AND", "*", "x", "" };
    return list;
}

QString pick(QRandomGenerator &random, const QStringList &list)
{
    return list.at(random.bounded(list.size()));
}

QString phone(QRandomGenerator &random)
{
    const int digits[]
        = { random.bounded(200, 999), random.bounded(100, 999), random.bounded(0, 9999) };
    // Cases 3 and 4 both fall to the default, so two numbers in five have parentheses and one in
    // five is empty.
    switch (random.bounded(5)) {
    case 0:
        return QString();
    case 1:
        // The last group is padded to four digits, so 42 is written 0042; the form with a plus
        // sign is not padded.
        return QStringLiteral("%1-%2-%3")
            .arg(digits[0])
            .arg(digits[1])
            .arg(digits[2], 4, 10, QLatin1Char('0'));
    case 2:
        return QStringLiteral("+%1 %2").arg(digits[1]).arg(digits[2]);
    default:
        return QStringLiteral("(%1) %2-%3")
            .arg(digits[0])
            .arg(digits[1])
            .arg(digits[2], 4, 10, QLatin1Char('0'));
    }
}

CardFields randomCard(QRandomGenerator &random)
{
    CardFields card;
    card[RecordStore::Name] = pick(random, names()) + QLatin1String(", ") + pick(random, names());
    card[RecordStore::Phone] = phone(random);
    // Two cards in three get no fax here, and phone() may itself return an empty one, so about
    // four in fifteen have a fax.
    card[RecordStore::Fax] = random.bounded(3) ? QString() : phone(random);
    QStringList words;
    // Draws zero to five words; with zero the notes stay empty.
    for (int n = random.bounded(6); n > 0; --n)
        words << pick(random, notes());
    card[RecordStore::Memo] = words.join(QLatin1Char(' '));
    return card;
}

// A piece of a field of a card, as a user might type it: often a part of a word, sometimes in
// capitals, sometimes two pieces of the card or a piece of another.
QString randomQuery(QRandomGenerator &random, const QVector<CardFields> &cards)
{
    const CardFields &card = cards.at(random.bounded(cards.size()));
    const QString field = card[random.bounded(4)];
    // An empty field still needs a bound of at least 1 for the start, and then gives an empty
    // piece. Otherwise the start is inside the field and the length is one to eight, cut short at
    // the field's end.
    QString piece = field.mid(random.bounded(qMax(1, int(field.size()))), random.bounded(1, 9));
    if (random.bounded(4) == 0)
        piece = piece.toUpper();
    // The call picks a card afresh, so the joined pieces usually come from different cards. It may
    // recurse again, with one chance in four each time.
    if (random.bounded(4) == 0)
        piece += QLatin1Char(' ') + randomQuery(random, cards);
    return piece;
}

} // namespace

class tst_CardSignature : public QObject
{
    Q_OBJECT

private slots:
    void neverRulesOutAMatch();
    // Qt Test calls rulesOut_data() first to fill the table, then runs rulesOut() once for each
    // row; the pairing is by name.
    void rulesOut_data();
    void rulesOut();
    void storedForm_data();
    void storedForm();
    void namePrefixes();
};

// Against the plain comparison on random cards (fixed seed): no card that matches is ever ruled
// out, and most cards that do not match a word of three or more characters are.
void tst_CardSignature::neverRulesOutAMatch()
{
    QRandomGenerator random(19960401);
    QVector<CardFields> cards;
    // Kept in step with the cards: the signature at an index belongs to the card at that index.
    std::vector<CardSignature::Bits> signatures;
    for (int n = 0; n < 1500; ++n) {
        cards << randomCard(random);
        signatures.push_back(CardSignature::ofCard(cards.last()));
    }
    qint64 matching = 0;
    qint64 other = 0;
    qint64 ruledOut = 0;
    for (int q = 0; q < 200; ++q) {
        const QString typed = randomQuery(random, cards);
        const CardQuery query(typed);
        const CardSignature::Filter filter(query);
        // Words shorter than a piece rule nothing out; only queries with a longer one are
        // held to ruling cards out.
        bool longWord = false;
        // One long word is enough to put the query in the tally.
        for (const CardQuery::Word &word : query.words())
            longWord = longWord || word.folded.size() >= 3;
        for (int c = 0; c < cards.size(); ++c) {
            const bool may = filter.mayMatch(signatures[c]);
            // The plain comparison decides what is true; the filter's answer is only judged
            // against it.
            if (query.matches(cards.at(c))) {
                ++matching;
                QVERIFY2(may,
                    qPrintable(QStringLiteral("\"%1\" ruled out card %2 (%3)")
                                   .arg(typed)
                                   .arg(c)
                                   .arg(QStringList(cards.at(c).begin(), cards.at(c).end())
                                            .join(QLatin1Char('|')))));
            } else if (longWord) {
                ++other;
                ruledOut += may ? 0 : 1;
            }
        }
    }
    // Without a matching pair the loop would have checked nothing and still passed, so both kinds
    // must have occurred.
    QVERIFY(matching > 0);
    QVERIFY(other > 0);
    QVERIFY2(ruledOut * 2 > other,
        qPrintable(QStringLiteral("%1 of %2 cards that do not match were ruled out")
                       .arg(ruledOut)
                       .arg(other)));
}

void tst_CardSignature::rulesOut_data()
{
    QTest::addColumn<QString>("typed");
    // What the filter should answer, not whether the card matches: true is also right for a card
    // without the text when the signature cannot tell.
    QTest::addColumn<bool>("mayMatch");

    QTest::newRow("a word of the name") << QStringLiteral("MÜLLER") << true;
    QTest::newRow("a word of the notes") << QStringLiteral("krakow") << true;
    QTest::newRow("phone digits") << QStringLiteral("5550142") << true;
    QTest::newRow("phone as written") << QStringLiteral("(312) 555-0142") << true;
    QTest::newRow("fax digits") << QStringLiteral("0198") << true;
    QTest::newRow("number in the notes") << QStringLiteral("ABC-1234") << true;
    QTest::newRow("too short to rule out") << QStringLiteral("zq") << true;
    // No number on the card contains 999, yet the filter must let it pass; the four digits of 7777
    // below are enough to rule the card out.
    QTest::newRow("three digits") << QStringLiteral("999") << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("absent word") << QStringLiteral("zzqx") << false;
    QTest::newRow("absent number") << QStringLiteral("7777") << false;
    QTest::newRow("one word absent") << QStringLiteral("muller zzqx") << false;
    // Both words stand in the notes, but with a space between them, so a piece across the join,
    // such as eab, is nowhere on the card.
    QTest::newRow("two words run together") << QStringLiteral("plateabc") << false;
    QTest::newRow("long hostile text") << QString(10000, QLatin1Char('%')) << false;
}

void tst_CardSignature::rulesOut()
{
    QFETCH(QString, typed);
    QFETCH(bool, mayMatch);
    const CardFields card { QStringLiteral("Müller, Hans"), QStringLiteral("(312) 555-0142"),
        QStringLiteral("309-555-0198"), QStringLiteral("Kraków plate ABC-1234"), QString() };
    const CardQuery query(typed);
    QCOMPARE(CardSignature::Filter(query).mayMatch(CardSignature::ofCard(card)), mayMatch);
    // The signature never says no where the card says yes.
    if (query.matches(card))
        QVERIFY(mayMatch);
}

void tst_CardSignature::storedForm_data()
{
    QTest::addColumn<QByteArray>("stored");
    // Also says whether the bytes are well formed, since only a well-formed signature can rule
    // anything out.
    QTest::addColumn<bool>("rulesOut");

    const CardFields card { QStringLiteral("Nowak"), QString(), QString(), QString(), QString() };
    QTest::newRow("as written") << CardSignature::toBytes(CardSignature::signatureOf(card)) << true;
    QTest::newRow("empty blob") << QByteArray() << false;
    // One byte off on either side, so the length has to match exactly.
    QTest::newRow("too short") << QByteArray(CardSignature::StoredBytes - 1, '\0') << false;
    QTest::newRow("too long") << QByteArray(CardSignature::StoredBytes + 1, '\0') << false;
    QTest::newRow("bits alone, as the first format stored them") << QByteArray(64, '\0') << false;
}

// A stored signature reads back as written; one of another length rules nothing out.
void tst_CardSignature::storedForm()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, rulesOut);
    const CardSignature::Signature read = CardSignature::fromBytes(stored);
    QCOMPARE(CardSignature::wellFormed(stored), rulesOut);
    // The card holds only Nowak, so zzqx is ruled out when the signature was read, and let through
    // when the bytes were refused.
    QCOMPARE(
        CardSignature::Filter(CardQuery(QStringLiteral("zzqx"))).mayMatch(read.bits), !rulesOut);
    // Holds for every row: a good signature contains the name, and a refused one lets everything
    // pass.
    QCOMPARE(CardSignature::Filter(CardQuery(QStringLiteral("nowak"))).mayMatch(read.bits), true);
    if (rulesOut) {
        QCOMPARE(CardSignature::toBytes(read), stored);
        // Takes the prefix already folded, as namePrefixes() passes it.
        const auto nameMay = [&read](const char *prefix) {
            return CardSignature::Filter::namePrefix(QString::fromUtf8(prefix))
                .mayMatch(read.bits, read.heads);
        };
        QVERIFY(nameMay("now"));
        // Differs from Nowak only in the third letter, so the heads must tell names apart that
        // early.
        QVERIFY(!nameMay("nox"));
    }
}

// The heads against the plain comparison: a name that starts with the prefix is never ruled
// out, and most names that do not are.
void tst_CardSignature::namePrefixes()
{
    QRandomGenerator random(20261214);
    QVector<CardFields> cards;
    // Whole signatures rather than bits alone, because the prefix filter needs the heads too.
    std::vector<CardSignature::Signature> signatures;
    for (int n = 0; n < 1500; ++n) {
        cards << randomCard(random);
        signatures.push_back(CardSignature::signatureOf(cards.last()));
    }
    qint64 starting = 0;
    qint64 other = 0;
    qint64 ruledOut = 0;
    for (int q = 0; q < 300; ++q) {
        // A start of a random card's name, one to six characters, in either case.
        const QString name = cards.at(random.bounded(cards.size()))[RecordStore::Name];
        // The upper bound is exclusive. The shortest name that can be drawn, "Ng, Ng", has six
        // characters, so the start is never cut short.
        QString typed = name.left(random.bounded(1, 7));
        if (q % 3 == 0)
            typed = typed.toUpper();
        // Both sides of the comparison below are folded, so capitals and accents in the typed
        // start make no difference.
        const QString folded = TextFold::fold(typed);
        const auto filter = CardSignature::Filter::namePrefix(folded);
        for (int c = 0; c < cards.size(); ++c) {
            const bool may = filter.mayMatch(signatures[c].bits, signatures[c].heads);
            if (TextFold::fold(cards.at(c)[RecordStore::Name]).startsWith(folded)) {
                ++starting;
                QVERIFY2(may,
                    qPrintable(QStringLiteral("\"%1\" ruled out \"%2\"")
                                   .arg(typed, cards.at(c)[RecordStore::Name])));
            } else {
                ++other;
                // Counts only names that truly do not start with the prefix; more than nine in ten
                // of them must be ruled out.
                ruledOut += may ? 0 : 1;
            }
        }
    }
    QVERIFY(starting > 0);
    QVERIFY(other > 0);
    // Apart from names alike in their first four letters, a 16-bit hash lets few through.
    QVERIFY2(ruledOut * 10 > other * 9,
        qPrintable(QStringLiteral("%1 of %2 names that do not start so were ruled out")
                       .arg(ruledOut)
                       .arg(other)));
}

// Runs without an application object. The include after it brings in the generated code for the
// Q_OBJECT class, which is declared in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_CardSignature)
#include "tst_cardsignature.moc"
