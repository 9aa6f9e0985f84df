#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The rules of a CSV cell that both the writer and the reader follow.
namespace CsvFormat {

// A spreadsheet runs a cell that begins with = + - @, a tab or a carriage return as a formula
// (the characters OWASP lists for CSV injection). The writer puts an apostrophe before such a
// cell, and before a cell that is already apostrophes followed by one of them; the reader takes
// one apostrophe off a cell that is one or more apostrophes followed by one of them. So every
// cell reads back as it was written, and a cell of another program's that merely begins with
// an apostrophe ("'90s") is read as it is.
bool needsGuard(QStringView cell);
QString guarded(const QString &cell);
QString unguarded(const QString &cell);

// Whether RFC 4180 puts the cell (as written, guard and all) in double quotes, its quotes
// doubled: when it holds the separator, a quote or a line break, or begins or ends with a blank
// (which some programs would trim).
bool needsQuotes(QStringView cell, QChar separator = QLatin1Char(','));

// The same for a cell in UTF-8 (valid UTF-8: TextInput::isUtf8), as an export writes the bytes
// the card file holds.
bool needsGuard(QByteArrayView cell);
bool needsQuotes(QByteArrayView cell, char separator = ',');

} // namespace CsvFormat
