#pragma once

#include "CardReader.h"
#include "CsvMapping.h"

#include <QString>
#include <QStringList>

// A CSV file of cards as people have them: from spreadsheets (comma, semicolon or tab between
// the cells, found from the first rows; Excel's "sep=;" first line obeyed), quoted as RFC 4180
// says (separators, doubled quotes and line breaks inside quotes; text after a closing quote
// kept, as spreadsheets do), lines ending in CR LF, LF or CR. The first row is taken for a
// header when it names columns (CsvMapping::isHeader); each row then becomes a card through
// the mapping. Rows that hold nothing are counted and left out.
//
// Separator, header and mapping are found out in the first read() that gives cards
// (isPrepared()); a window may then change them and restart() to read the cards anew.
class CsvReader : public CardReader
{
public:
    explicit CsvReader(std::unique_ptr<TextInput> input);

    Format format() const override { return Format::Csv; }

    bool isPrepared() const { return m_prepared; }
    QChar separator() const { return m_separator; }
    bool hasHeader() const { return m_hasHeader; }
    // The first row's cells (the header when there is one).
    const QStringList &firstRow() const { return m_firstRow; }
    const CsvMapping &mapping() const { return m_mapping; }

    // Choices that take effect at the next restart(). A separator or header chosen resets the
    // mapping to the one they give.
    void setSeparator(QChar separator);
    void setHeader(bool hasHeader);
    void setMapping(const CsvMapping &mapping)
    {
        m_mapping = mapping;
        m_mappingValid = true;
    }

    // The separator the text's first rows are most consistently split by, and how many
    // columns that gives them (1 when no candidate splits them).
    static QChar detectSeparator(QStringView sample, bool complete, int *columns);

protected:
    bool readCards(int cards, qint64 stepEnd, QVector<ImportedCard> *out) override;
    void rewound() override;

private:
    enum class State { FieldStart, Unquoted, Quoted, QuoteSeen };

    QStringView sample(bool *complete);
    bool prepare();
    bool begin();
    bool nextRow(QStringList *row, qint64 *line);
    void endField();
    void lineBreak(QChar c);

    bool m_prepared = false;
    bool m_begun = false;
    bool m_sepLine = false;
    QChar m_sepChar;
    bool m_separatorChosen = false;
    bool m_headerChosen = false;
    QChar m_separator = QLatin1Char(',');
    bool m_hasHeader = false;
    bool m_mappingValid = false;
    QStringList m_firstRow;
    CsvMapping m_mapping;
    // The first row when it is a card, not a header.
    bool m_havePending = false;
    QStringList m_pendingRow;
    qint64 m_pendingLine = 0;

    // The row being read.
    State m_state = State::FieldStart;
    bool m_inRow = false;
    bool m_skipLf = false; // a CR ended the row before
    bool m_lastCr = false; // the character before was a CR
    QString m_field;
    QStringList m_row;
    qsizetype m_rowChars = 0;
    qint64 m_line = 1;
    qint64 m_rowLine = 1;
    qint64 m_quoteLine = 1;
};
