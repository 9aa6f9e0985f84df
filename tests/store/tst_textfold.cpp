/*
 * Checks TextFold's two text functions against fixed tables of input and expected output. Each
 * test function runs once for every row that its _data partner adds, fetching the columns by name,
 * so column names and types must agree between the two. The fold rows cover case, accents,
 * compatibility forms, controls and broken UTF-16, and every expected result is itself folded
 * again. The digits rows cover which characters count as digits and what is dropped between them.
 */
#include "TextFold.h"

#include <QTest>

class tst_TextFold : public QObject
{
    Q_OBJECT

private slots:
    void fold_data();
    void fold();
    void digits_data();
    void digits();
};

void tst_TextFold::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii case") << QStringLiteral("Peoria BAIL Bonds, Inc.")
                                << QStringLiteral("peoria bail bonds, inc.");
    QTest::newRow("umlaut composed") << QStringLiteral("MÜLLER") << QStringLiteral("muller");
    QTest::newRow("umlaut decomposed")
        << QStringLiteral("Mu\u0308ller") << QStringLiteral("muller");
    QTest::newRow("towns") << QStringLiteral("Montréal, Kraków, São Paulo")
                           << QStringLiteral("montreal, krakow, sao paulo");
    // One letter may become two, so folded text can be longer than its input.
    QTest::newRow("sharp s") << QStringLiteral("Straße STRAẞE")
                             << QStringLiteral("strasse strasse");
    // Letters such as Ø, Ł, Æ and Þ have no Unicode decomposition, so removing combining marks
    // alone would leave them unchanged.
    QTest::newRow("letters left whole")
        << QStringLiteral("Øresund Łódź Æsir Œuvre Þór Đorđe ıħ")
        << QStringLiteral("oresund lodz aesir oeuvre thor dorde ih");
    // Final ς folds to σ as well, so a word matches its capitals, where Σ has a single form.
    QTest::newRow("greek") << QStringLiteral("Ὀδυσσεύς ΟΔΗΣ") << QStringLiteral("οδυσσευσ οδησ");
    QTest::newRow("cyrillic") << QStringLiteral("Ёлка ЖУРНАЛ") << QStringLiteral("елка журнал");
    QTest::newRow("arabic marks") << QStringLiteral("مُحَمَّد") << QStringLiteral("محمد");
    QTest::newRow("hebrew points") << QStringLiteral("שָׁלוֹם") << QStringLiteral("שלום");
    QTest::newRow("han unchanged") << QStringLiteral("東京都") << QStringLiteral("東京都");
    QTest::newRow("kana voiced and halfwidth")
        << QStringLiteral("ガ ｶﾞ") << QStringLiteral("カ カ");
    QTest::newRow("fullwidth") << QStringLiteral("ＡＢＣ１２３") << QStringLiteral("abc123");
    QTest::newRow("compatibility forms")
        << QStringLiteral("ﬁle Ⅻ ℃ µ") << QStringLiteral("file xii °c μ");
    QTest::newRow("outside the basic plane") << QStringLiteral("a😀𝐀b") << QStringLiteral("a😀ab");
    QTest::newRow("nul parts words") << QString::fromUtf16(u"a\0b", 3) << QStringLiteral("a b");
    // The literal is split after \x7f because a hex escape takes every hex digit that follows:
    // unsplit, the d would join it.
    QTest::newRow("controls part words") << QStringLiteral("a\tb\nc\x7f"
                                                           "d\u0085e")
                                         << QStringLiteral("a b c d e");
    // The explicit length counts UTF-16 units: a, D800, b, DC00. Each unpaired half becomes one
    // space.
    QTest::newRow("lone surrogates") << QString::fromUtf16(u"a\xD800"
                                                           u"b\xDC00",
        4) << QStringLiteral("a b ");
    QTest::newRow("reversed pair")
        << QString::fromUtf16(u"\xDC00\xD800", 2) << QStringLiteral("  ");
    // Invisible format characters vanish without a gap, unlike the controls above, which part
    // words.
    QTest::newRow("invisible format")
        << QStringLiteral("Mül\u00ADler Ma\u200Dry") << QStringLiteral("muller mary");
    QTest::newRow("sql and patterns")
        << QStringLiteral("'; DROP TABLE \"Contacts\";-- %_\\* NEAR( AND")
        << QStringLiteral("'; drop table \"contacts\";-- %_\\* near( and");
    QTest::newRow("long") << QString(10000, QChar(0x00C4)) << QString(10000, QLatin1Char('a'));
}

void tst_TextFold::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(TextFold::fold(text), folded);
    // Folding must be stable: text already folded comes back unchanged.
    QCOMPARE(TextFold::fold(folded), folded);
}

void tst_TextFold::digits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digits");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("none") << QStringLiteral("no number") << QString();
    QTest::newRow("phone") << QStringLiteral("(312) 555-0142") << QStringLiteral("3125550142");
    // Digits run together across words, so the extension's 7 lands straight after 0142.
    QTest::newRow("extension") << QStringLiteral("+1 312.555.0142 ext. 7")
                               << QStringLiteral("131255501427");
    QTest::newRow("arabic-indic") << QStringLiteral("٣١٢-٥٥٥") << QStringLiteral("312555");
    QTest::newRow("fullwidth") << QStringLiteral("３１２") << QStringLiteral("312");
    QTest::newRow("outside the basic plane") << QStringLiteral("𝟏𝟐") << QStringLiteral("12");
    // These have numeric values but are not decimal digits, so nothing is kept.
    QTest::newRow("not decimal digits") << QStringLiteral("² ½ Ⅻ") << QString();
    QTest::newRow("nul and lone surrogate") << QString::fromUtf16(u"5\0"
                                                                  u"5\xD800"
                                                                  u"5",
        5) << QStringLiteral("555");
}

void tst_TextFold::digits()
{
    QFETCH(QString, text);
    QFETCH(QString, digits);
    QCOMPARE(TextFold::digits(text), digits);
}

QTEST_APPLESS_MAIN(tst_TextFold)
#include "tst_textfold.moc"
