#pragma once

#include <QString>

// The store and the real grid on one card file, offscreen: what the user waits for when the
// table opens, on a move, on a grid jump, on paging and on each durable write.
struct StoreFigures
{
    double openRefreshMs = -1;
    double moveLastMs = -1;
    double moveFirstMs = -1;
    double gridJumpMs = -1;
    double addUpdateMs = -1;
    double saveOnLeavingMs = -1;
    double deleteMovePreviousMs = -1;
    double gridPagesMs = -1;
    QString failure; // what went wrong, when a figure could not be had
};

namespace StoreBench {

constexpr int GridPages = 1000;

// Reads only: opening, moves, grid jump, paging.
void measureReads(const QString &path, qint64 records, StoreFigures *figures);
// Durable writes through the store; the file ends with as many cards as it began.
void measureWrites(const QString &path, qint64 records, StoreFigures *figures);

} // namespace StoreBench
