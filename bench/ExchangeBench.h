#pragma once

#include <QString>

class BenchReport;
class QTextStream;

// Cards in and out, as the import and export windows drive them (step() in a loop until over):
// - the export of a table to CSV (CardExport: the store's paged reading of whole cards, the CSV
//   writer with its formula guard, the owner-only file renamed into place once synced), warm and
//   cold, beside bare sqlite3 and POSIX writing the same bytes with the same durability; both
//   files are held byte for byte against each other once a run, and so are both sides' exports
//   of a small card file of awkward cards;
// - the import of a CSV file into the empty table of a new card file (CardImport: the preview,
//   then the import in one adding of many cards), beside Qt parsing the same file and bare
//   SQLite inserting its rows in one transaction; both tables are held against each other;
// - the peak resident memory of the program's start-up that then exports a table, or imports a
//   file, against the same start-up that does neither, each its own process.
namespace ExchangeBench {

// The cards of an import: the first of the cached file's, at most this many.
constexpr qint64 ImportCards = 100000;

// The export lines on the cached file of `records` cards.
bool exportLines(const QString &cached, const QString &folder, qint64 records, const QString &at,
    bool targeted, BenchReport &report, QTextStream &err);
// The import lines, of a CSV file of the first min(records, ImportCards) cards of `cached`, made
// once and kept beside it.
bool importLines(const QString &cached, const QString &folder, qint64 records, BenchReport &report,
    QTextStream &err);
// The memory lines: the export of the cached file's table, and the import of its first
// min(records, ImportCards) cards into a new card file.
bool memoryLines(const QString &cached, const QString &folder, qint64 records, bool targeted,
    BenchReport &report, QTextStream &err);

} // namespace ExchangeBench
