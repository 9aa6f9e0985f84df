#pragma once

#include "CardBackend.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVector>

#include <array>

// A card read from a file of cards, as it will be added: Name, Phone, Fax and Notes filled, the
// date left empty for the importer (today's, as for a card the user adds).
struct ImportedCard
{
    CardFields fields;
    // The line of the file where the card begins, counted from 1.
    qint64 line = 0;
    // Name or Phone was longer than its box: the box holds what fits, and the whole value is
    // in Notes as a labelled line, so the preview can point the card out.
    bool cut = false;
    // The card has no name (nor company, nor e-mail address) and is not to be added; the reason
    // is MessageTexts::ImportNoName.
    bool skipped = false;
};

// How values read from a file become a card, the same for every format.
namespace CardMaking {

// What the boxes take, counted as the user sees characters (one per grapheme cluster).
constexpr int NameBox = 30;
constexpr int PhoneBox = 20;

// The card for these values: a value longer than its box is cut to what fits, at a character's
// edge, and written whole into Notes as a labelled line ("Name: ..."); a card whose name is
// blank is marked skipped.
ImportedCard make(const QString &name, const QString &phone, const QString &fax,
    const QString &notes, qint64 line);

// Characters as the user sees them (grapheme clusters).
int visibleLength(QStringView text);
// The first `count` characters as the user sees them.
QString visibleLeft(const QString &text, int count);
bool isBlank(QStringView text);
// Adds a line to notes, after a line break unless the notes are empty.
void appendLine(QString *notes, const QString &line);

// The labels of the lines written into Notes, in one table.
enum Label {
    LabelName,
    LabelPhone,
    LabelHomePhone,
    LabelWorkPhone,
    LabelMobile,
    LabelCarPhone,
    LabelPager,
    LabelFax,
    LabelHomeFax,
    LabelWorkFax,
    LabelEmail,
    LabelOrganisation,
    LabelTitle,
    LabelRole,
    LabelAddress,
    LabelHomeAddress,
    LabelWorkAddress,
    LabelWeb,
    LabelNickname,
    LabelBirthday,
    LabelColumn, // a column of a CSV file without a header row: "Column %1"
    LabelCount
};
QString label(Label label);
// "Label: value"
QString labelled(const QString &label, const QString &value);

// Whether a card is one the table already holds, as finding sees cards: the name folded
// (TextFold: case and accents aside) and taken word by word, and the digits of Phone and Fax.
QString duplicateKey(const CardFields &fields);

} // namespace CardMaking

// The duplicate keys of a table's cards, held in little memory (16 bytes a card, a digest of
// the key) so that the cards of a large table can be held against an import: add every card
// of the table, then finish(), then ask.
class CardKeySet
{
public:
    void add(const CardFields &fields);
    void finish();
    bool contains(const CardFields &fields) const;
    qsizetype size() const { return m_digests.size(); }

private:
    using Digest = std::array<quint64, 2>;
    static Digest digestOf(const CardFields &fields);
    QVector<Digest> m_digests;
    bool m_sorted = true;
};
