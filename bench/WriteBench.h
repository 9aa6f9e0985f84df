#pragma once

#include "BenchFiles.h"

#include <QString>

class BenchReport;
class QTextStream;

// Durable writes through the store (AddNew + UpdateRecord, the save on leaving a changed card,
// Delete + MovePrevious), warm and cold, beside bare SQLite doing the same single-row write
// with the same settings and the same journal handling; and what cutting the journal after
// writes that replace or delete text costs bare SQLite, on its own line.
namespace WriteBench {

bool run(const QString &path, const BenchFiles::Cards &cards, const QString &at, bool targeted,
    BenchReport &report, QTextStream &err);

} // namespace WriteBench
