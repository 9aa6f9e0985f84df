#pragma once

#include <QString>

#include <vector>

// The card files the benchmark runs on, made once and kept in a cache folder between runs:
// - made: `records` cards written through the store's own createFile plus one bulk insert, so
//   the file carries the store's tables, triggers and block counts; keys 1 to `records`;
// - sparse: the made file after 30 % of its cards were deleted at random, so that keys have
//   gaps;
// - foreign: `records` cards in a file made with plain SQLite, holding only the three tables,
//   as another SQLite tool would leave it; the store builds its position index the first
//   time it opens such a file.
// The made and sparse files also hold `floor_count`, one row with the number of cards: the
// count that a program keeping its own count reads (the floor's open). The store ignores it.
// Measures that write, or that the program opens, run on working copies removed afterwards.
namespace BenchFiles {

enum class Kind { Made, Sparse, Foreign };

// $TROVASK_BENCH_CACHE, else bench-cache beside the benchmark binary.
QString cacheFolder();
// The cached file of that kind made from `records` cards; made when missing. Empty on failure.
QString cachedFile(Kind kind, qint64 records, QString *message);
// A copy of `source` named `name` in `folder`, synced to disk. Empty on failure.
QString workingCopy(const QString &source, const QString &folder,
    const QString &name = QStringLiteral("orvel1.mdb"));

// Takes the total of Contacts out of the file's counts, as the store's first write of a session
// does: the file as a copy of the program killed after writing leaves it, whose next open counts
// the table afresh.
bool markCountsStale(const QString &path, QString *message);

// Drops the file's pages, and its journal's, from the operating system's page cache, so that
// the next read comes from the disk.
void dropFromCache(const QString &path);
// Reads the whole file once, so that the operating system's page cache holds it.
void warm(const QString &path);

// Name and Phone of every card of Contacts in key order, and the keys: what the floors' bare
// table view holds in memory and what their held connection reads by.
struct Row
{
    QString name;
    QString phone;
};
struct Cards
{
    std::vector<qint64> keys;
    std::vector<Row> rows;
};
bool readCards(const QString &path, Cards *cards);

} // namespace BenchFiles
