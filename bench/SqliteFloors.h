#pragma once

#include <QString>

// What SQLite itself takes on the same file, with nothing of ours in between.
namespace SqliteFloors {

// A fresh connection, SELECT count(*) on Contacts, closed again: how long SQLite needs to say
// how many cards there are. Median of `runs`, in ms; negative on failure.
double countMs(const QString &path, int runs);

struct Writes
{
    double insertMs = -1;
    double updateMs = -1;
    double deleteMs = -1;
};

// Single-row INSERT, UPDATE and DELETE, each its own durable transaction, with the store's
// settings (exclusive lock, rollback journal DELETE, synchronous FULL) but without the
// store's triggers. Medians of `runs`. Leaves the table as it found it.
Writes writesMs(const QString &path, int runs);

} // namespace SqliteFloors
