/*
 * Supplies named sets of card fields for a test to write out and read back. cases() starts from a
 * fixed list, then adds the named cards of SearchCases::fixture() and one card that mixes scripts,
 * punctuation and search operators. A case is found by its place in that list, and its description
 * serves as the label of a test row. withVcardBreaks() turns a field into the text to expect after
 * a trip through vCard.
 */
#pragma once

// Cards that are awkward to write and read back: what every writer and reader is held to.

#include "CardBackend.h"
#include "SearchCases.h"

#include <QString>
#include <QVector>

namespace RoundTripCases {

struct Case
{
    QString what;
    CardFields fields;
};

// Builds the list anew on every call. The round-trip test makes its rows from one call and looks
// the index up in another, so the order must be the same each time.
inline QVector<Case> cases()
{
    QVector<Case> all {
        { "quotes", { "O'Brien \"Bob\"", "\"555\"", "", "He said \"hi\", then \"left\"", "" } },
        { "separators", { "Smith, John; Jr.", "555,0100;1", "1\t2", "a,b;c\td|e", "12/14/2025" } },
        { "line breaks in the notes", { "A", "", "", "line 1\nline 2\n\nline 4\n", "" } },
        { "Windows line breaks in the notes", { "B", "", "", "line 1\r\nline 2\rline 3", "" } },
        { "what spreadsheets run as formulas",
            { "=HYPERLINK(\"http://x\",\"y\")", "+1 555 0100", "-5", "@SUM(A1)", "" } },
        { "formulas after a tab and a carriage return", { "\tA", "\r1", "'=x", "''+y", "" } },
        { "apostrophes that guard nothing", { "'90s", "'", "''", "'a=b", "" } },
        { "a name of exactly 30 characters",
            { "Abcdefghij Klmnopqrst Uvwxyz12", "+1 (312) 555-0142 x9", "", "", "" } },
        { "30 characters of emoji and combining marks",
            { QString::fromUtf8("🙂🙂🙂🙂🙂 Zoe\xcc\x88 Ana\xc3\xafs e\xcc\x81t\xc3\xa9 "
                                "Ng 1234567"),
                "", "", "", "" } },
        { "empty fields", { "Just a name", "", "", "", "" } },
        { "blanks at the ends", { " A ", " 1 ", " 2 ", "  x  ", "" } },
        { "backslashes", { "back\\slash", "C:\\n", "\\", "\\n is not a line break\\", "" } },
        { "control characters",
            { QString::fromUtf8("Bell\x07 Esc\x1b"), QString::fromUtf8("\x01\x02"),
                QString::fromUtf8("\x7f"),
                QString::fromUtf8("vt\x0b ff\x0c fs\x1c us\x1f del\x7f c1\xc2\x85\xc2\x9f"), "" } },
        { "Unicode line and paragraph separators",
            { QString::fromUtf8("A\xe2\x80\xa8"
                                "B"),
                "", "", QString::fromUtf8("x\xe2\x80\xa9y"), "" } },
        { "a long note", { "Long", "", "", QString(20000, QLatin1Char('x')) + "é", "" } },
    };
    int n = 0;
    // A card with an empty Name takes no number and is left out: the CSV reader marks a row
    // without a name as skipped, which the round trip does not allow.
    for (const CardFields &card : SearchCases::fixture()) {
        if (!card[0].isEmpty())
            all.append({ "the find's cards " + QString::number(++n), card });
    }
    all.append({ "the find's words",
        { QStringLiteral("Ёлкин Đorđević 東京商事"), "", "",
            QStringLiteral("Müller Mueller muller O'Brien Łukasz Nowak Zoë Anaïs Straße strasse "
                           "Øster Παπαδόπουλος Ёлкин Peoria García SMITH Đorđević 東京商事 Ng "
                           "Montréal Kraków São Paulo ABC-1234 $1250 100% under_score "
                           "\"quoted\" back\\slash NEAR(x) AND * x Inc."),
            "" } });
    return all;
}

// vCard has one line break, LF: CR LF and CR alone come back as it.
inline QString withVcardBreaks(QString text)
{
    // The pair has to go first. Were single CRs replaced before it, "a\r\nb" would become
    // "a\n\nb", with a line too many.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace RoundTripCases
