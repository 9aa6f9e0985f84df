#pragma once

#include "CardBackend.h"

#include <vector>

struct FileConnection;
class FileCounts;
class FileFinder;
class FileJournal;
class FileStatements;
class FileWipe;
class FileWrites;

// Many new cards stored as one (an import): one transaction from begin() to commit(), each card
// with its signature, the table's total taken out with the first card as a single insert takes
// it out. SQLite's rollback journal makes it all or nothing: a cancel, a failure, a full disk, a
// crash or a kill before the commit leave the file as it was, byte for byte. The counts and the
// positions follow the cards only once they are committed.
class FileBatch : public StoreError
{
public:
    FileBatch(FileConnection &connection, FileStatements &statements, FileCounts &counts,
        FileJournal &journal, FileFinder &finder, FileWipe &wipe, FileWrites &writes)
        : m_connection(connection)
        , m_statements(statements)
        , m_counts(counts)
        , m_journal(journal)
        , m_finder(finder)
        , m_wipe(wipe)
        , m_writes(writes)
    { }
    FileBatch(const FileBatch &) = delete;
    FileBatch &operator=(const FileBatch &) = delete;

    Error begin();
    Error add(const QVector<CardFields> &cards);
    Error commit(CardKey *first);
    void cancel();
    // The last commit failed where it could not be told whether it reached the file.
    bool unsure() const { return m_unsure; }

private:
    Error failed(Error error);

    FileConnection &m_connection;
    FileStatements &m_statements;
    FileCounts &m_counts;
    FileJournal &m_journal;
    FileFinder &m_finder;
    FileWipe &m_wipe;
    FileWrites &m_writes;
    bool m_open = false;
    bool m_marking = false; // the transaction takes the table's total out of the file
    bool m_unsure = false;
    std::vector<CardKey> m_keys; // of the cards added, in order
    CardFields m_last; // the last card added, to tell whether a failed commit landed
};
