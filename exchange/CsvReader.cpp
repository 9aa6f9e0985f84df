/*
 * Reads CSV text row by row and makes a card of each row that is not blank. The first readCards()
 * has prepare() settle the separator from a sample that is looked at but not taken, then begin()
 * passes over a sep= line, reads the first row and settles header and mapping. nextRow() is a
 * state machine that keeps its state in members, so a cell, a doubled quote or a line break may be
 * split between two stretches of input. rewound() clears that state but keeps the separator and
 * the mapping, so another pass reads the same way.
 */
#include "CsvReader.h"

#include "CsvFormat.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// The first rows looked at to find the separator.
constexpr qsizetype SampleChars = 64 * 1024;
constexpr int SampleRows = 100;

// How many cells each of the first rows has when split by the separator; blank rows aside.
QVector<int> cellCounts(QStringView text, QChar separator, bool complete)
{
    QVector<int> counts;
    int cells = 1;
    // any tells a blank row from a row of one cell. cellStart lets a quote open a quoted cell only
    // at its beginning, as in nextRow(); further on it is plain text. Line breaks inside quotes do
    // not end a row.
    bool quoted = false, cellStart = true, any = false;
    for (qsizetype i = 0; i < text.size() && counts.size() < SampleRows; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                    ++i;
                else
                    quoted = false;
            }
        } else if (c == QLatin1Char('"') && cellStart) {
            quoted = true;
            cellStart = false;
            any = true;
        } else if (c == separator) {
            ++cells;
            cellStart = true;
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (any)
                counts.append(cells);
            cells = 1;
            cellStart = true;
            any = false;
        } else {
            cellStart = false;
            any = true;
        }
    }
    // The last row may have no line break. It counts only when the text is complete, as a sample
    // cut off in the middle of a row would give too few cells.
    if (complete && any && !quoted && counts.size() < SampleRows)
        counts.append(cells);
    return counts;
}

// The count most rows have (the larger on a tie), and how many have it.
int usualCount(const QVector<int> &counts, int *rows)
{
    QHash<int, int> seen;
    int usual = 1;
    *rows = 0;
    // The tally is kept as it goes: for 2, 3, 3, 2 the usual count is 2, then 3 on the tie, and it
    // stays 3 when 2 draws level again.
    for (const int count : counts) {
        const int n = ++seen[count];
        if (n > *rows || (n == *rows && count > usual)) {
            usual = count;
            *rows = n;
        }
    }
    return usual;
}

bool isBlankRow(const QStringList &row)
{
    for (const QString &cell : row) {
        if (!cell.trimmed().isEmpty())
            return false;
    }
    return true;
}

void unguard(QStringList *row)
{
    for (QString &cell : *row) {
        if (cell.startsWith(QLatin1Char('\'')))
            cell = CsvFormat::unguarded(cell);
    }
}

} // namespace

CsvReader::CsvReader(std::unique_ptr<TextInput> input)
    : CardReader(std::move(input))
{ }

// Splits the sample by each candidate in turn and keeps the best. For the rows "a;b,c" and "d;e"
// the comma gives 2 and 1 cells, so a usual count of 2 with a share of 0.5; the semicolon gives 2
// and 2, a share of 1, and wins; the tab does not split them and loses.
QChar CsvReader::detectSeparator(QStringView sample, bool complete, int *columns)
{
    QChar best = QLatin1Char(',');
    int bestColumns = 1;
    double bestShare = -1;
    for (const QChar separator : { QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t') }) {
        const QVector<int> counts = cellCounts(sample, separator, complete);
        int rows = 0;
        const int usual = usualCount(counts, &rows);
        const double share = counts.isEmpty() ? 0 : double(rows) / counts.size();
        // A separator that splits the rows beats one that does not; then the one that splits
        // more of them alike; then the one that gives more columns.
        const bool better = (usual > 1) != (bestColumns > 1) ? usual > 1
            : share != bestShare                             ? share > bestShare
                                                             : usual > bestColumns;
        if (better) {
            best = separator;
            bestColumns = usual;
            bestShare = share;
        }
    }
    if (columns)
        *columns = bestColumns;
    return best;
}

void CsvReader::setSeparator(QChar separator)
{
    m_separator = separator;
    m_separatorChosen = true;
    // Another separator makes other columns, so the next begin() builds the mapping anew, and
    // sources set on the old one go with it.
    m_mappingValid = false;
}

void CsvReader::setHeader(bool hasHeader)
{
    m_hasHeader = hasHeader;
    m_headerChosen = true;
    m_mappingValid = false;
}

void CsvReader::rewound()
{
    m_begun = false;
    m_state = State::FieldStart;
    m_inRow = false;
    m_skipLf = false;
    m_lastCr = false;
    m_field.clear();
    m_row.clear();
    m_rowChars = 0;
    m_line = 1;
    m_havePending = false;
    m_pendingRow.clear();
}

QStringView CsvReader::sample(bool *complete)
{
    // The first rows, decoded but not taken.
    while (input().text().size() < SampleChars && input().more()) { }
    *complete = input().text().size() < SampleChars;
    QStringView text = input().text().left(SampleChars);
    // Excel's first line naming the separator.
    static const QRegularExpression sepLine(
        QStringLiteral("^sep=(.)(\\r\\n|\\n|\\r|$)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch sep = sepLine.match(text);
    m_sepLine = sep.hasMatch();
    if (m_sepLine) {
        m_sepChar = sep.captured(1).front();
        // Only the view is shortened: the line is still in the input, and begin() has to take it.
        // For "sep=;" with CR LF that is 7 characters.
        text = text.mid(sep.capturedLength());
    }
    return text;
}

bool CsvReader::prepare()
{
    bool complete = false;
    const QStringView text = sample(&complete);
    if (input().fault() != TextInput::Fault::None)
        return false;
    // A separator given to setSeparator() goes before the one in the sep= line, and that one
    // before the guess.
    if (!m_separatorChosen)
        m_separator = m_sepLine ? m_sepChar : detectSeparator(text, complete, nullptr);
    m_prepared = true;
    return true;
}

bool CsvReader::begin()
{
    m_begun = true;
    int columns = 1;
    // Counted before the first row is taken, since the sample is what still waits in the input.
    // When the first row has 3 cells but most have 5, byPosition() below gets 5.
    if (!m_mappingValid) {
        // Without a header the columns are as many as most of the first rows have.
        bool complete = false;
        const QStringView text = sample(&complete);
        int rows = 0;
        columns = usualCount(cellCounts(text, m_separator, complete), &rows);
    }
    if (m_sepLine) {
        while (true) {
            const QStringView text = input().text();
            qsizetype at = 0;
            while (at < text.size() && text.at(at) != QLatin1Char('\r')
                && text.at(at) != QLatin1Char('\n'))
                ++at;
            if (at < text.size()) {
                input().take(at);
                const QChar end = input().peek();
                lineBreak(end);
                m_skipLf = end == QLatin1Char('\r');
                input().take(1);
                break;
            }
            input().take(at);
            if (!input().more())
                return false;
        }
    }
    QStringList row;
    qint64 line = 0;
    if (!nextRow(&row, &line))
        return false;
    unguard(&row);
    m_firstRow = row;
    if (!m_headerChosen) {
        m_hasHeader = CsvMapping::isHeader(row);
        m_headerChosen = true;
    }
    if (!m_mappingValid) {
        m_mapping = m_hasHeader ? CsvMapping::fromHeader(row)
                                : CsvMapping::byPosition(qMax(int(row.size()), columns));
        m_mappingValid = true;
    }
    if (!m_hasHeader) {
        // The first row is data, so it is kept for readCards() to take up before it reads on. It
        // is unguarded already and must not be again: "''=1" has become "'=1", and a second time
        // would make it "=1".
        m_pendingRow = row;
        m_pendingLine = line;
        m_havePending = true;
    }
    return true;
}

bool CsvReader::readCards(int cards, qint64 stepEnd, QVector<ImportedCard> *out)
{
    if (!m_prepared && !prepare())
        return false;
    if (!m_begun && !begin())
        return false;
    // stepEnd is tested between rows, so a row once begun is read to its end. Blank rows are
    // counted apart and do not use up cards.
    for (int made = 0; made < cards && input().position() <= stepEnd;) {
        QStringList row;
        qint64 line = 0;
        if (m_havePending) {
            row = std::move(m_pendingRow);
            line = m_pendingLine;
            m_havePending = false;
        } else {
            if (!nextRow(&row, &line))
                return false;
            unguard(&row);
        }
        if (isBlankRow(row)) {
            countEmptyRow();
            continue;
        }
        out->append(m_mapping.card(row, line));
        ++made;
    }
    return true;
}

void CsvReader::endField()
{
    m_row.append(m_field);
    m_field.clear();
}

// A CR counts as a line at once, and m_lastCr keeps an LF right after it from counting again, even
// when that LF comes with the next stretch of text. nextRow() clears the flag at other characters.
void CsvReader::lineBreak(QChar c)
{
    // CR LF is one break, as are CR and LF alone.
    if (c == QLatin1Char('\r')) {
        ++m_line;
        m_lastCr = true;
    } else if (c == QLatin1Char('\n')) {
        if (!m_lastCr)
            ++m_line;
        m_lastCr = false;
    }
}

bool CsvReader::nextRow(QStringList *row, qint64 *line)
{
    const QChar quote = QLatin1Char('"'), cr = QLatin1Char('\r'), lf = QLatin1Char('\n');
    const QChar separator = m_separator;
    for (;;) {
        const QStringView text = input().text();
        if (text.isEmpty()) {
            if (input().more())
                continue;
            if (input().fault() != TextInput::Fault::None)
                return false;
            if (m_inRow && m_state == State::Quoted)
                return fail(Error::UnterminatedQuote, m_quoteLine);
            if (!m_inRow)
                return false;
            // The text ended without a line break. "a," still gives two cells, the second empty,
            // just as it does before a line break.
            endField();
            m_inRow = false;
            *row = std::move(m_row);
            m_row.clear();
            *line = m_rowLine;
            return true;
        }
        const QChar *p = text.data();
        const qsizetype n = text.size();
        qsizetype i = 0;
        bool rowDone = false;
        while (i < n && !rowDone) {
            // Done before a row is begun, or the LF would make a blank row of its own.
            if (m_skipLf) {
                // The LF of the CR LF that ended the row before.
                m_skipLf = false;
                if (p[i] == lf) {
                    lineBreak(lf);
                    ++i;
                    continue;
                }
            }
            if (p[i] != lf)
                m_lastCr = false;
            if (!m_inRow) {
                m_inRow = true;
                m_rowLine = m_line;
                m_rowChars = 0;
                m_state = State::FieldStart;
            }
            switch (m_state) {
            case State::FieldStart:
                if (p[i] == quote) {
                    m_state = State::Quoted;
                    m_quoteLine = m_line;
                    ++i;
                    break;
                }
                m_state = State::Unquoted;
                Q_FALLTHROUGH();
            case State::Unquoted: {
                qsizetype j = i;
                while (j < n && p[j] != separator && p[j] != cr && p[j] != lf)
                    ++j;
                m_rowChars += j - i;
                if (j == n) {
                    m_field.append(p + i, j - i);
                    i = j;
                    break;
                }
                // Most cells are whole in the text at hand: made at once.
                if (m_field.isEmpty())
                    m_row.append(QString(p + i, j - i));
                else
                    m_row.append(m_field.append(p + i, j - i));
                m_field.clear();
                i = j;
                if (p[i] != separator) {
                    lineBreak(p[i]);
                    m_skipLf = p[i] == cr;
                    rowDone = true;
                }
                m_state = State::FieldStart;
                ++i;
                break;
            }
            case State::Quoted: {
                qsizetype j = i;
                while (j < n && p[j] != quote && p[j] != cr && p[j] != lf)
                    ++j;
                m_field.append(p + i, j - i);
                m_rowChars += j - i;
                i = j;
                if (i == n)
                    break;
                // Whether this quote closes the cell or is the first half of a doubled one shows
                // only at the next character, which may not have been read yet.
                if (p[i] == quote) {
                    m_state = State::QuoteSeen;
                } else {
                    // A line break inside quotes is the cell's own.
                    m_field.append(p[i]);
                    ++m_rowChars;
                    lineBreak(p[i]);
                }
                ++i;
                break;
            }
            case State::QuoteSeen:
                if (p[i] == quote) {
                    m_field.append(quote);
                    ++m_rowChars;
                    m_state = State::Quoted;
                    ++i;
                } else {
                    // The cell ends at the separator or line break that should follow; text
                    // after the closing quote stays with the cell, as spreadsheets read it.
                    m_state = State::Unquoted;
                }
                break;
            }
            // Without a limit, a quote that is not closed would draw the rest of the file into one
            // cell. So an overlong row that is still inside quotes is reported at the line where
            // the quote opened.
            if (m_rowChars > MaxCardChars) {
                return m_state == State::Quoted ? fail(Error::UnterminatedQuote, m_quoteLine)
                                                : fail(Error::TooLong, m_rowLine);
            }
            if (m_row.size() > MaxColumns)
                return fail(Error::TooManyColumns, m_rowLine);
        }
        input().take(i);
        if (rowDone) {
            m_inRow = false;
            // Rows of one file tend to have equally many cells, so the next row's list starts with
            // room for as many.
            const qsizetype cells = m_row.size();
            *row = std::move(m_row);
            m_row = QStringList();
            m_row.reserve(cells);
            *line = m_rowLine;
            return true;
        }
    }
}
