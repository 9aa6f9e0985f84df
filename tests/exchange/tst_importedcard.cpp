/*
 * Checks which cards count as the same, and what becomes of a name too long for its box. Each pair
 * of cards is compared twice, by CardMaking::duplicateKey and through a CardKeySet, so the two
 * must agree. A larger set then shows that repeats are held once. The cutting rows go through
 * CardMaking::make, which must keep the whole name in the notes.
 */
#include "ImportedCard.h"
#include "RecordStore.h"

#include <QTest>

namespace {

CardFields fields(const QString &name, const QString &phone, const QString &fax)
{
    // Notes and date are the same on each card made here, so a test's cards differ in name, phone
    // and fax alone.
    return { name, phone, fax, QStringLiteral("notes differ"), QStringLiteral("1/1/25") };
}

} // namespace

// Cards the table already holds are those finding would not tell apart: the name folded and
// taken word by word, the digits of Phone and Fax.
class TestImportedCard : public QObject
{
    Q_OBJECT

private slots:
    void duplicates_data();
    void duplicates();
    void keySetHoldsATablesCards();
    void cutAtTheBoxesLimits_data();
    void cutAtTheBoxesLimits();
};

void TestImportedCard::duplicates_data()
{
    QTest::addColumn<QStringList>("a");
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("case and accents")
        << QStringList { "Müller, Hans", "", "" } << QStringList { "MULLER, hans", "", "" } << true;
    QTest::newRow("blanks and a tab between the words")
        << QStringList { " Peoria  Bail\tBonds ", "", "" }
        << QStringList { "Peoria Bail Bonds", "", "" } << true;
    QTest::newRow("phone written another way")
        << QStringList { "A", "(312) 555-0142", "0049 30 1234" }
        << QStringList { "A", "312.555.0142", "0049-30-1234" } << true;
    QTest::newRow("another phone") << QStringList { "A", "312 555 0142", "" }
                                   << QStringList { "A", "312 555 0143", "" } << false;
    QTest::newRow("the fax is not the phone")
        << QStringList { "A", "5550142", "" } << QStringList { "A", "", "5550142" } << false;
    // ß folds to ss, so these two spellings are one name and the row expects true.
    QTest::newRow("another name") << QStringList { "Straße AG", "", "" }
                                  << QStringList { "Strasse AG", "", "" } << true;
    QTest::newRow("words run together are another name")
        << QStringList { "Peoria Bail", "", "" } << QStringList { "PeoriaBail", "", "" } << false;
}

void TestImportedCard::duplicates()
{
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    QFETCH(bool, same);
    const CardFields x = fields(a.at(0), a.at(1), a.at(2));
    const CardFields y = fields(b.at(0), b.at(1), b.at(2));
    QCOMPARE(CardMaking::duplicateKey(x) == CardMaking::duplicateKey(y), same);
    CardKeySet table;
    table.add(x);
    // finish() comes after the last add() and before the set is asked anything; both tests keep
    // this order.
    table.finish();
    QCOMPARE(table.contains(y), same);
}

void TestImportedCard::keySetHoldsATablesCards()
{
    CardKeySet table;
    for (int i = 0; i < 10000; ++i)
        table.add(fields("Card " + QString::number(i), QString::number(i * 7), QString()));
    table.add(fields("Card 5", "35", QString())); // the same card twice
    table.finish();
    // 10001 cards were added; the repeat of card 5, whose phone is 5 * 7 = 35, must not count.
    QCOMPARE(table.size(), 10000);
    QVERIFY(table.contains(fields("CARD 9999", "69-993", QString())));
    // 9999 * 7 is 69993, so the name is in the set but not with this number.
    QVERIFY(!table.contains(fields("Card 9999", "69994", QString())));
    QVERIFY(!table.contains(fields("Card 10000", "70000", QString())));
}

void TestImportedCard::cutAtTheBoxesLimits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kept");
    const QString thirty = QStringLiteral("Abcdefghij Klmnopqrst Uvwxyz12");
    QTest::newRow("30 fit") << thirty << thirty;
    QTest::newRow("31 are cut") << thirty + "3" << thirty;
    // Both accents follow the thirtieth letter and stay with it, 32 QChars in all. The literal is
    // split before the b because the hex escape would otherwise take the b in as a digit.
    QTest::newRow("a combining accent stays with its letter") << QString::fromUtf8(
        "Abcdefghij Klmnopqrst Uvwxyz1e\xcc\x81\xcc\xa7"
        "b") << QString::fromUtf8("Abcdefghij Klmnopqrst Uvwxyz1e\xcc\x81\xcc\xa7");
    // The family is one visible character of 8 UTF-16 units, the thirtieth after 29 x; the smiley
    // is the thirty-first and goes.
    QTest::newRow("an emoji is not split")
        << QString(29, 'x') + QString::fromUtf8("👩‍👩‍👧🙂")
        << QString(29, 'x') + QString::fromUtf8("👩‍👩‍👧");
}

void TestImportedCard::cutAtTheBoxesLimits()
{
    QFETCH(QString, name);
    QFETCH(QString, kept);
    const ImportedCard card = CardMaking::make(name, "1", "2", "old", 7);
    QCOMPARE(card.fields[RecordStore::Name], kept);
    QCOMPARE(card.cut, kept != name);
    // A cut name is written out in full below the old notes; an uncut one leaves them as they
    // were.
    QCOMPARE(card.fields[RecordStore::Memo],
        kept == name ? QStringLiteral("old") : QString("old\nName: " + name));
    QCOMPARE(card.fields[RecordStore::Fax], QStringLiteral("2"));
    QCOMPARE(card.line, 7);
}

QTEST_GUILESS_MAIN(TestImportedCard)
#include "tst_importedcard.moc"
