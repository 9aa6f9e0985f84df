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
        // 0 means a bare trigger, which needs a guard but has none to take off: "=1" gives 0,
        // "'=1" gives 1, "'90s" gives -1.
        return at < cell.size() && isTrigger(cell.at(at)) ? at : -1;
    }

    // The first and the last character of UTF-8 bytes, as text: one code point, or two halves
    // of a surrogate pair.
    QString firstCharacter(QByteArrayView cell)
    {
        qsizetype end = 1;
        while (end < cell.size() && (uchar(cell.at(end)) & 0xc0) == 0x80)
            ++end;
        return QString::fromUtf8(cell.first(end));
    }
    QString lastCharacter(QByteArrayView cell)
    {
        qsizetype start = cell.size() - 1;
        while (start > 0 && (uchar(cell.at(start)) & 0xc0) == 0x80)
            --start;
        return QString::fromUtf8(cell.sliced(start));
    }

    bool isSpaceAt(QByteArrayView cell, bool first)
    {
        const uchar byte = uchar(first ? cell.front() : cell.back());
        if (byte < 0x80)
            return QChar::isSpace(char32_t(byte));
        const QString character = first ? firstCharacter(cell) : lastCharacter(cell);
        return !character.isEmpty() && character.front().isSpace();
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

bool needsGuard(QByteArrayView cell)
{
    // The apostrophes and the characters that make a formula are all ASCII.
    qsizetype at = 0;
    while (at < cell.size() && cell.at(at) == '\'')
        ++at;
    return at < cell.size() && isTrigger(QLatin1Char(cell.at(at)));
}

bool needsQuotes(QByteArrayView cell, char separator)
{
    if (cell.isEmpty())
        return false;
    if (isSpaceAt(cell, true) || isSpaceAt(cell, false))
        return true;
    // The characters that ask for quotes are ASCII, and no byte of a longer character is.
    const uchar sep = uchar(separator);
    const uchar top = std::max<uchar>(sep, '"');
    for (const char c : cell) {
        const uchar byte = uchar(c);
        if (byte <= top && (byte == sep || byte == '"' || byte == '\n' || byte == '\r'))
            return true;
    }
    return false;
}

} // namespace CsvFormat
