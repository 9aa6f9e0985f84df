#pragma once

#include "CardBackend.h"
#include "PositionIndex.h"

#include <functional>

struct FileConnection;
class FileStatements;

// After a failed write: whether it reached the file all the same, or whether that cannot be
// told.
enum class Landed { No, Yes, Unknown };

// The counts of the open table: its total, the rows in each block of keys (PositionIndex, which
// turns positions into keys), and whether the file holds them. They live in the file beside the
// tables (trovask_blocks, trovask_counts), kept right by triggers when another SQLite tool
// writes a table. This connection keeps them itself: its first write that adds or removes a
// record takes the table's total out of the file, in the same transaction, and leaving the
// table writes the counts back with the total in one transaction. A table without its total,
// as a crash leaves it, is counted afresh from the table. Opening a table reads its total; the
// block counts, a few hundred small rows, are read when another position is first asked for,
// or before the first write.
class FileCounts : public StoreError
{
public:
    FileCounts(FileConnection &connection, FileStatements &statements)
        : m_connection(connection)
        , m_statements(statements)
    { }
    FileCounts(const FileCounts &) = delete;
    FileCounts &operator=(const FileCounts &) = delete;

    qint64 total() const { return m_index.total(); }
    PositionIndex &index() { return m_index; }
    const PositionIndex &index() const { return m_index; }

    // The table's total from the file; `*found` false when it was taken out.
    Error loadTotal(bool *found);
    // The block counts and total afresh from the table, and the triggers that keep them.
    Error buildIndex(CardTable table);
    // The blocks are read when a position other than the first is asked for, or before a write.
    Error loadBlocks();
    // The total and the blocks counted from the table into memory alone, writing nothing: for
    // counts in doubt, which stay so (and are not written back).
    Error countInMemory();
    Error locate(qint64 position, PositionIndex::Anchor *anchor);

    // Whether the file has the open table's total taken out: Clean, it has it and the counts in
    // the file are the table's; Marked, it is taken out; Unsure, either (a write that carried
    // the mark, or the writing back, failed in a way that may have reached the file).
    enum class Mark { Clean, Marked, Unsure };
    Mark mark() const { return m_mark; }
    // Whether the next write that adds or removes a record takes the total out with it.
    bool writeMarks() const { return m_mark != Mark::Marked; }
    // After such a write (`marking`: it took the total out), as far as it landed.
    void afterWrite(bool marking, Landed landed);
    // A write failed where it could not be told whether it reached the file.
    bool inDoubt() const { return m_inDoubt; }

    // Writes the table's block counts and total back and so clears the mark. Left undone (the
    // file stays marked, and the next open counts afresh) when the counts held here may be
    // wrong. `settle` first brings in what a write left unsure, when the counts are written.
    Error save(const std::function<Error()> &settle);
    // No table: nothing counted, nothing marked.
    void forget();

private:
    Error countBlocks(CardTable table);
    Error readBlocks(qint64 *rows);

    FileConnection &m_connection;
    FileStatements &m_statements;
    PositionIndex m_index;
    Mark m_mark = Mark::Clean;
    bool m_inDoubt = false;
};
