#include "CsvFormat.h"

#include <algorithm>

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

bool needsQuotes(QStringView cell, QChar separator)
{
    if (cell.isEmpty())
        return false;
    if (cell.front().isSpace() || cell.back().isSpace())
        return true;
    // Every character that asks for quotes is at most `top`: most are passed over by one
    // comparison.
    const char16_t sep = separator.unicode();
    const char16_t top = std::max(sep, u'"');
    for (const QChar c : cell) {
        const char16_t code = c.unicode();
        if (code <= top && (code == sep || code == u'"' || code == u'\n' || code == u'\r'))
            return true;
    }
    return false;
}

} // namespace CsvFormat
