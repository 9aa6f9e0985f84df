#pragma once

#include "BenchFiles.h"
#include "SqliteFloors.h"

#include <QString>

class BenchReport;
class QTextStream;

// What the user waits for when the card file opens, on a move, on a grid jump and on paging,
// each measured warm (the file in the operating system's cache) and cold (dropped from it
// before each repetition), beside a floor that does the same work with the least machinery.
// Every repetition goes to another card, drawn at random with a fixed seed; ours and the floor
// go to the same cards.
namespace ReadBench {

constexpr int GridPages = 1000;

struct Setup
{
    QString path;
    const BenchFiles::Cards *cards = nullptr;
    SqliteFloors::Count count = SqliteFloors::Count::Stored;
    QString at; // what the lines name the file by, "@1000000"
    bool targeted = false; // whether the lines count towards the summary
};

// Prints the lines; false, with the reason on `err`, when ours did not show what it should.
bool run(const Setup &setup, BenchReport &report, QTextStream &err);

// Opening a file whose counts the store cannot trust, when it builds its position index from
// the table, beside a fresh connection that reads the first card and count(*): a file made by
// another tool, opened for the first time, or (`afterCrash`) one whose counts a copy of the
// program killed after writing left marked. Each repetition opens a fresh copy of `cached` made
// in `folder`.
bool firstOpen(const QString &cached, const QString &folder, qint64 records, const QString &at,
    bool targeted, bool afterCrash, BenchReport &report, QTextStream &err);

} // namespace ReadBench
