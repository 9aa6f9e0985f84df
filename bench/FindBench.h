#pragma once

#include <QString>

class BenchReport;
class QTextStream;

// Finding a card, at the store (the Find window shows what the search hands it): the build of
// the signatures for a file that lacks them, their size beside the text, loading them when Find
// first opens, the first 50 results and the exact count of 200 random words from the file, the
// grid's jump to a name's first letters, and the durable writes with the signatures kept against
// the same writes without them. The floor keeps every card's folded text in memory and scans it:
// the least machinery that answers the same questions.
namespace FindBench {

bool run(const QString &cached, const QString &folder, qint64 records, const QString &at,
    bool targeted, BenchReport &report, QTextStream &err);

} // namespace FindBench
