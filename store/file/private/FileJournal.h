#pragma once

class FileStatements;

// The rollback journal's length. Held exclusively, SQLite keeps its journal between writes, and
// with it the old contents of the pages the last write changed. After an update or a delete
// those hold the text that was replaced or deleted, so the journal is cut to nothing at their
// commit. An insert's journal holds only records that are still in the file; it is left for
// the next write to reuse, which spares a truncation and its sync.
class FileJournal
{
public:
    explicit FileJournal(FileStatements &statements)
        : m_statements(statements)
    { }
    FileJournal(const FileJournal &) = delete;
    FileJournal &operator=(const FileJournal &) = delete;

    // Cut at every commit (on) or kept for the next write (off); left as it was should the
    // setting fail.
    void setTruncation(bool on);
    // As set when the file is opened (journal_size_limit=0).
    void reset() { m_truncating = true; }

private:
    FileStatements &m_statements;
    bool m_truncating = true;
};
