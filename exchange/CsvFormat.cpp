#include "CsvFormat.h"

namespace CsvFormat {

namespace {

    bool isTrigger(QChar c)
    {
        return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-')
            || c == QLatin1Char('@') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
    }

    // Apostrophes, then a trigger: how many apostrophes there are, or -1 when the cell is not so.
    qsizetype apostrophesBeforeTrigger(QStringView cell)
    {
        qsizetype at = 0;
        while (at < cell.size() && cell.at(at) == QLatin1Char('\''))
            ++at;
        return at < cell.size() && isTrigger(cell.at(at)) ? at : -1;
    }

} // namespace

bool needsGuard(QStringView cell)
{
    return apostrophesBeforeTrigger(cell) >= 0;
}

QString guarded(const QString &cell)
{
    return needsGuard(cell) ? QLatin1Char('\'') + cell : cell;
}

QString unguarded(const QString &cell)
{
    return apostrophesBeforeTrigger(cell) > 0 ? cell.mid(1) : cell;
}

void appendCell(QString *line, const QString &cell, QChar separator)
{
    bool quote = !cell.isEmpty() && (cell.front().isSpace() || cell.back().isSpace());
    for (const QChar c : cell) {
        if (c == separator || c == QLatin1Char('"') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        line->append(cell);
        return;
    }
    line->append(QLatin1Char('"'));
    for (const QChar c : cell) {
        if (c == QLatin1Char('"'))
            line->append(QLatin1Char('"'));
        line->append(c);
    }
    line->append(QLatin1Char('"'));
}

} // namespace CsvFormat
