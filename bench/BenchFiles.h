#pragma once

#include <QString>

// The card files the benchmark runs on: made once per size with the store's own createFile
// (so they carry its tables, triggers and block counts) plus one bulk insert, and kept in a
// cache folder between runs. Measures that write, or that the program opens, get a working
// copy that is removed afterwards.
namespace BenchFiles {

// $TROVASK_BENCH_CACHE, else bench-cache beside the benchmark binary.
QString cacheFolder();
// The cached file with `records` cards in Contacts; made when missing. Empty on failure.
QString cachedFile(qint64 records, QString *message);
// A copy of `source` named orvel1.mdb in `folder`. Empty on failure.
QString workingCopy(const QString &source, const QString &folder);

} // namespace BenchFiles
