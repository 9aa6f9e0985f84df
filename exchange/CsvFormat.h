#pragma once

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

// The cell as RFC 4180 writes it: in double quotes, with its quotes doubled, when it holds the
// separator, a quote, a line break or begins or ends with a blank.
void appendCell(QString *line, const QString &cell, QChar separator = QLatin1Char(','));

} // namespace CsvFormat
