/*
 * Tests the lookup from the text of a number to the state that issued it, both by behaviour and by
 * the form of the table behind it. Chosen inputs pin down the text rule: ranges compare text by
 * code unit, while code lists and single codes need an exact match. A sweep from 000 to 999 then
 * compares the lookup with a second table, written as plain numbers and searched by byValue(). The
 * last tests check the table itself for its size, its mix of entry kinds and overlaps.
 */
#include "areanumbertable.h"

#include <QTest>

#include <optional>

namespace {

// The table read as value intervals, written out independently of the production data: for
// three-digit inputs the text rule must give exactly this.
struct Interval
{
    // Both ends are included: 1 to 3 covers 1, 2 and 3, and a single code has equal ends, as 520
    // does.
    int low;
    int high;
    const char *result;
};

// The intervals do not overlap, so their order has no effect on the answer and 602-626 can stand
// before 574. A state may have several rows. Numbers in no row, such as 0, 580 to 584 or 627 to
// 699, have no result.
const Interval ValueIntervals[] = {
    { 1, 3, "New Hampshire" },
    { 4, 7, "Maine" },
    { 8, 9, "Vermont" },
    { 10, 34, "Massachusetts" },
    { 35, 39, "Rhode Island" },
    { 40, 49, "Connecticut" },
    { 50, 134, "New York" },
    { 135, 158, "New Jersey" },
    { 159, 211, "Pennsylvania" },
    { 212, 220, "Maryland" },
    { 221, 222, "Delaware" },
    { 223, 231, "Virginia" },
    { 232, 236, "West Virginia" },
    { 237, 246, "North Carolina" },
    { 247, 251, "South Carolina" },
    { 252, 260, "Georgia" },
    { 261, 267, "Florida" },
    { 268, 302, "Ohio" },
    { 303, 317, "Indiana" },
    { 318, 361, "Illinois" },
    { 362, 386, "Michigan" },
    { 387, 399, "Wisconsin" },
    { 400, 407, "Kentucky" },
    { 408, 415, "Tennessee" },
    { 416, 424, "Alabama" },
    { 425, 428, "Mississippi" },
    { 429, 432, "Arkansas" },
    { 433, 439, "Louisiana" },
    { 440, 448, "Oklahoma" },
    { 449, 467, "Texas" },
    { 468, 477, "Minnesota" },
    { 478, 485, "Iowa" },
    { 486, 500, "Missouri" },
    { 501, 502, "North Dakota" },
    { 503, 504, "South Dakota" },
    { 505, 508, "Nebraska" },
    { 509, 515, "Kansas" },
    { 516, 517, "Montana" },
    { 518, 519, "Idaho" },
    { 520, 520, "Wyoming" },
    { 521, 524, "Colorado" },
    { 525, 525, "New Mexico" },
    { 526, 527, "Arizona" },
    { 528, 529, "Utah" },
    { 530, 530, "Nevada" },
    { 531, 539, "Washington" },
    { 540, 544, "Oregon" },
    { 545, 573, "California" },
    { 602, 626, "California" },
    { 574, 574, "Alaska" },
    { 575, 576, "Hawaii" },
    { 577, 579, "Washington,D.C." },
    { 585, 585, "New Mexico" },
    { 586, 595, "Issued outside the continental U.S." },
    { 700, 799, "Railroad Employees" },
    { 900, 999, "Issued outside the continental U.S." },
};

// Compares numbers, not text, so it agrees with the lookup only for inputs padded to three digits.
// A value outside all the intervals gives nullopt.
std::optional<QString> byValue(int value)
{
    for (const Interval &interval : ValueIntervals) {
        if (value >= interval.low && value <= interval.high)
            return QString::fromLatin1(interval.result);
    }
    return std::nullopt;
}

} // namespace

class TestAreaNumberTable : public QObject
{
    Q_OBJECT
private slots:
    // Each row is one input and the state it must give. Where a row's name says "sorts", the input
    // is placed as text, character by character, and not by its numeric value.
    void edgeCases_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("state"); // empty: no result

        const QString outside = QStringLiteral("Issued outside the continental U.S.");
        QTest::newRow("first code of the first list") << "001"
                                                      << "New Hampshire";
        QTest::newRow("last code of the last list") << "134"
                                                    << "New York";
        QTest::newRow("low end of the first range") << "135"
                                                    << "New Jersey";
        QTest::newRow("high end of District of Columbia") << "579"
                                                          << "Washington,D.C.";
        QTest::newRow("single code after the gap") << "585"
                                                   << "New Mexico";
        QTest::newRow("single code 520") << "520"
                                         << "Wyoming";
        QTest::newRow("single code 574, tried after 602-626") << "574"
                                                              << "Alaska";
        QTest::newRow("high end of 586-595") << "595" << outside;
        QTest::newRow("low end of 602-626") << "602"
                                            << "California";
        QTest::newRow("high end of 602-626") << "626"
                                             << "California";
        QTest::newRow("low end of railroad") << "700"
                                             << "Railroad Employees";
        QTest::newRow("high end of railroad") << "799"
                                              << "Railroad Employees";
        QTest::newRow("low end of 900-999") << "900" << outside;
        QTest::newRow("high end of 900-999") << "999" << outside;

        // These are the codes at the edges of the gaps, where a bound that is off by one would
        // show. addRow() formats the code into the name, so each row can be told apart in a
        // report.
        for (const char *gap : { "000", "580", "584", "596", "601", "627", "699", "800", "899" })
            QTest::addRow("gap %s", gap) << gap << "";

        QTest::newRow("empty text") << ""
                                    << "";

        // A prefix sorts before the longer text: "5" is above "486" and below "500", so it falls
        // in that range although the number 5 belongs to Maine.
        QTest::newRow("short 5 sorts between 486 and 500") << "5"
                                                           << "Missouri";
        QTest::newRow("short 2 sorts inside 159-211") << "2"
                                                      << "Pennsylvania";
        QTest::newRow("short 3 sorts inside 268-302") << "3"
                                                      << "Ohio";
        QTest::newRow("short 22 sorts inside 212-220") << "22"
                                                       << "Maryland";
        QTest::newRow("short 99 sorts inside 900-999") << "99" << outside;
        // As text, "1" lies between "001" and "134", but a code list accepts only its exact codes,
        // so there is no result.
        QTest::newRow("short 1: code lists need equality") << "1"
                                                           << "";
        QTest::newRow("short 12: code lists need equality") << "12"
                                                            << "";
        QTest::newRow("short 05: code lists need equality") << "05"
                                                            << "";
        // "4" is above "399" and, as a prefix, below "400", so it falls between two ranges.
        QTest::newRow("short 4 sorts between 399 and 400") << "4"
                                                           << "";

        // Compared with 545-573, the text is longer than "545" and so above it, and it is below
        // "573" at the second digit. No cutting to three digits is needed.
        QTest::newRow("whole number in a range") << "545123456"
                                                 << "California";
        QTest::newRow("hyphenated number in a range") << "545-12-3456"
                                                      << "California";
        // "123" alone is in a code list, but the whole number is not equal to any code. The same
        // goes for the single code 520 in the next row.
        QTest::newRow("whole number in a code list") << "123456789"
                                                     << "";
        QTest::newRow("hyphenated single code") << "520-12-3456"
                                                << "";
        // The extra character puts "158x" above "158", and it is still below "159", the start of
        // the next range.
        QTest::newRow("158 and more sorts between ranges") << "158x"
                                                           << "";
        // The opposite of the 545 case: "999" is the high bound itself, so anything added to it
        // goes past the range.
        QTest::newRow("long text past a range's high bound") << "999123456"
                                                             << "";
        // The comparison with "573" is settled at the second character, so 100,000 more digits do
        // not change the answer.
        QTest::newRow("very long text in a range")
            << QStringLiteral("545") + QString(100000, u'7') << "California";

        // Blanks are not trimmed. A leading one sorts below "0" and puts the text before the whole
        // table; a trailing one spoils the exact match that 123 needs.
        QTest::newRow("leading blank") << " 123"
                                       << "";
        QTest::newRow("trailing blank") << "123 "
                                        << "";
        // The blank sorts below "0", so "54 5" comes after "539" but before "540", between two
        // ranges.
        QTest::newRow("blank inside a range") << "54 5"
                                              << "";

        QTest::newRow("letters inside a code list's span") << "01A"
                                                           << "";
        // "A" sorts above the digits, so "54A" is above "545", and "4" against "7" keeps it below
        // "573".
        QTest::newRow("letters compared as code units in a range") << "54A"
                                                                   << "California";
        // The full-width forms have code units far above those of the ASCII digits, so the text
        // sorts after "999".
        QTest::newRow("full-width digits are not digits")
            << QStringView(u"\uFF15\uFF14\uFF15").toString() << "";
        // After the "5" comes a surrogate, higher than any digit, so the text sorts after "595"
        // and before "602", in a gap.
        QTest::newRow("a surrogate pair sorts above every digit")
            << QStringView(u"5\U0001F600").toString() << "";
    }

    void edgeCases()
    {
        QFETCH(QString, input);
        QFETCH(QString, state);
        const std::optional<QString> result = LookUpIssuingState(input);
        if (state.isEmpty()) {
            // The state that was found is the failure message, so a wrong match names itself in
            // the report.
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
        } else {
            QVERIFY(result);
            QCOMPARE(*result, state);
        }
    }

    // A null view has no data pointer, unlike the empty text among the rows above, and must also
    // give no result.
    void aNullViewHasNoResult() { QVERIFY(!LookUpIssuingState(QStringView())); }

    void everyThreeDigitInputFollowsTheValues()
    {
        for (int value = 0; value <= 999; ++value) {
            // Padding to three digits matters because the lookup compares text: 7 becomes "007"
            // and gives Maine, while a bare "7" would fall between "626" and "700" and give
            // nothing.
            const QString input = QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
            // Both sides turn a missing result into the same word, so two misses compare equal and
            // a one-sided miss reads clearly in the message.
            const QString got = LookUpIssuingState(input).value_or(QStringLiteral("(none)"));
            const QString expected = byValue(value).value_or(QStringLiteral("(none)"));
            QVERIFY2(got == expected,
                qPrintable(QStringLiteral("%1: %2 instead of %3").arg(input, got, expected)));
        }
    }

    void theTableHasItsShape()
    {
        QCOMPARE(AreaNumberTable.size(), std::size_t(56));
        // Indexed by the numeric value of AreaKind, so the array has to grow with any kind added
        // to the enum.
        int counts[3] = {};
        for (const AreaEntry &entry : AreaNumberTable)
            ++counts[static_cast<int>(entry.kind)];
        // The three counts add up to 7 + 44 + 5 = 56, the size checked above, so no entry is left
        // out. A deliberate change to the table has to update these numbers too.
        QCOMPARE(counts[static_cast<int>(AreaKind::CodeList)], 7);
        QCOMPARE(counts[static_cast<int>(AreaKind::Range)], 44);
        QCOMPARE(counts[static_cast<int>(AreaKind::SingleCode)], 5);
    }

    // Two entries whose text spans meet would make the answer depend on the order of testing.
    void noTwoEntriesMatchTheSameText()
    {
        for (std::size_t i = 0; i < AreaNumberTable.size(); ++i) {
            const AreaEntry &a = AreaNumberTable[i];
            // The overlap test below relies on this order; with the bounds swapped, an entry could
            // seem to miss a neighbour it covers.
            QVERIFY(a.low <= a.high);
            // Starting at i + 1 compares each pair once and no entry with itself.
            for (std::size_t j = i + 1; j < AreaNumberTable.size(); ++j) {
                const AreaEntry &b = AreaNumberTable[j];
                // The comparison is strict, so two entries that share even one bound fail: "158"
                // before "159" passes, while "158" meeting "158" would not.
                QVERIFY2(a.high < b.low || b.high < a.low,
                    qPrintable(QStringLiteral("entries %1 and %2").arg(i + 1).arg(j + 1)));
            }
        }
    }
};

// Runs the tests under a QCoreApplication, which is enough because nothing here opens a window.
QTEST_GUILESS_MAIN(TestAreaNumberTable)
#include "tst_areanumbertable.moc"
