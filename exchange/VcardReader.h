#pragma once

#include "CardReader.h"

#include <QString>
#include <QStringList>
#include <QVector>

// vCard files (2.1, 3.0 and 4.0) as phones and address books write them, each card one card
// of the card file:
//   Name   FN; else N (prefix, given, additional, family, suffix); else ORG; else an e-mail
//          address; a card with none of them is skipped;
//   Phone  the first voice number (any number that is not a fax or a pager: cell, work,
//          home, voice, untyped);
//   Fax    the first fax number;
//   Notes  NOTE as it is, then a labelled line each for the other numbers with their kind,
//          e-mail addresses, organisation, title, role, addresses, web addresses, nicknames
//          and birthday.
// Read as they come: folded lines, quoted-printable values with soft line breaks and CHARSET,
// base64 values, escaped \\ \, \; \n, groups (Apple's item1.X-ABLabel names item1.TEL),
// tel: URIs, cards inside cards (2.1's AGENT, passed over). Properties no card keeps, photos
// first of all, are passed over as they stream by, never decoded nor held.
class VcardReader : public CardReader
{
public:
    explicit VcardReader(std::unique_ptr<TextInput> input);

    Format format() const override { return Format::Vcard; }

protected:
    bool readCards(int cards, qint64 stepEnd, QVector<ImportedCard> *out) override;
    void rewound() override;

private:
    struct Property
    {
        QString group;
        QString name;
        QStringList types; // lower case
        QString value;
        bool escaped = true; // still in vCard's backslash escapes
        bool uri = false;
    };
    enum class LineEnd { Whole, Cut, End };
    enum class Skip { None, Line, Continuations };

    LineEnd readLine(QString *line, qsizetype limit);
    bool skipLine(qint64 stepEnd);
    void lineBreak();
    bool readProperty(const QString &firstLine);
    ImportedCard finishCard() const;

    qint64 m_nextLine = 1;
    qint64 m_thisLine = 0;
    int m_depth = 0;
    qint64 m_cardLine = 0;
    qsizetype m_cardChars = 0;
    QVector<Property> m_properties;
    Skip m_skip = Skip::None;
};
