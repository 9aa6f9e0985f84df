#pragma once

#include "CardBackend.h"
#include "FileCounts.h"

#include <functional>

struct FileConnection;
struct sqlite3_stmt;
class FileFinder;
class FileJournal;
class FileStatements;
class FileWipe;

// Storing, replacing and deleting cards: each write in one transaction with the card's
// signature, the table's total taken out by the first write that adds or removes a record
// (FileCounts), and the wipe marked owed by the first that replaces or deletes text (FileWipe).
// A write can fail after its commit point (syncing the emptied journal): the change is in the
// file though SQLite reports the error. Reading the record back tells which it was, so that a
// retry does not store a new record twice and the counts match the file.
class FileWrites : public StoreError
{
public:
    FileWrites(FileConnection &connection, FileStatements &statements, FileCounts &counts,
        FileJournal &journal, FileFinder &finder, FileWipe &wipe)
        : m_connection(connection)
        , m_statements(statements)
        , m_counts(counts)
        , m_journal(journal)
        , m_finder(finder)
        , m_wipe(wipe)
    { }
    FileWrites(const FileWrites &) = delete;
    FileWrites &operator=(const FileWrites &) = delete;

    Error insert(const CardFields &fields, CardKey *key);
    Error update(const CardRecord &seen, const CardFields &fields);
    Error remove(const CardRecord &seen);

    // After a failed write: whether it reached the file all the same (fields given: the record
    // holds them; none: the record is gone), or whether that cannot be told.
    Landed outcome(Error error, CardKey key, const CardFields *fields);

    // Whether an insert failed where it may have reached the file anyway: the place of a card
    // read meanwhile does not follow the counts.
    bool unsettled() const { return m_uncertainKey != 0; }
    // Counts that insert in when it did reach the file, before the counts are written back.
    Error settle();
    // The table left: the counts are read afresh from the file, which holds whatever an
    // uncertain insert left (or is marked, and then counted from the table).
    void forgetTable() { m_uncertainKey = 0; }

    // Whether a write may go ahead: a table chosen, no build of signatures under way, the file
    // still the one the path names.
    Error mayWrite();

private:
    // Runs a statement that adds or removes a record; unless the file is known to have the
    // table's total taken out already, it is taken out in the same transaction (*marking).
    Error countedWrite(sqlite3_stmt *stmt, bool *marking, const std::function<Error()> &sign);
    // Runs `write` and then `sign` (when given) in one transaction.
    Error signedWrite(const std::function<Error()> &write, const std::function<Error()> &sign);
    // The wipe's mark reset to 0 in the transaction of the session's first delete or replace,
    // so that a crash before the wipe leaves the wipe owed.
    std::function<Error()> owingWipe(std::function<Error()> sign);

    FileConnection &m_connection;
    FileStatements &m_statements;
    FileCounts &m_counts;
    FileJournal &m_journal;
    FileFinder &m_finder;
    FileWipe &m_wipe;
    // A new record whose insert failed where it may have reached the file anyway; the next
    // insert looks for it first, so that a retry never stores the record twice.
    CardKey m_uncertainKey = 0;
    CardFields m_uncertainFields;
};
