#pragma once

#include <QString>
#include <QTextStream>

class BenchReport;

// Closing a card file after 1 000 deletes, which writes it afresh without their text. Ours: the
// store's close after the last delete through it (the counts written back, the mark, VACUUM INTO
// beside the file, the copy held, marked and synced, the rename and the folder's sync). The
// floor: the same VACUUM INTO with the sqlite3 library alone, synced, renamed over the file and
// the folder synced. Both on working copies of the made file with the same cards deleted.
namespace CloseBench {

bool run(const QString &cached, const QString &folder, qint64 records, const QString &at,
    bool targeted, BenchReport &report, QTextStream &err);

} // namespace CloseBench
