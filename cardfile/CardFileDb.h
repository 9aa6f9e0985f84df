#pragma once

#include "RecordStore.h"

#include <QString>
#include <QVector>

#include <array>
#include <map>
#include <set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The SQLite side of the record store: one exclusive connection, prepared statements, and a
// compact index that turns positions into rowids without reading the table.
//
// Records keep the order they were added in, which is rowid order. Positions come from the
// number of rows in each block of 1024 rowids; these counts and each table's total live in the
// file beside the tables (trovask_blocks, trovask_counts). Triggers in the file keep them
// right when another SQLite tool writes a table. This connection switches the triggers off and
// keeps the counts of the open table itself, so that a record stored or deleted writes no more
// pages than the record: the first such write after the table is opened also takes the table's
// total out of trovask_counts, in the same transaction, and leaving the table (closing the file
// or choosing another table) writes the counts back with the total in one transaction. A table
// without its total, as a crash leaves it, is counted afresh from the table when it is opened.
// Opening a table reads its total and its first record; the block counts, a few hundred small
// rows, are read when another position is first asked for, or before the first write.
//
// Every function returns 0 or one of RecordStore's error numbers.
class CardFileDb
{
public:
    using Fields = std::array<QString, 5>;
    using Row = RecordStore::GridRow;

    CardFileDb() = default;
    ~CardFileDb();
    CardFileDb(const CardFileDb &) = delete;
    CardFileDb &operator=(const CardFileDb &) = delete;

    static int createFile(const QString &path, QString *detail);

    int open(const QString &path);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Makes the table the one that the following calls read and write.
    int selectTable(int table);
    qint64 count() const { return m_total; }

    // The card at that position, its key and its fields, in one read.
    int readAt(qint64 position, qint64 *rowid, Fields *fields);
    int positionOf(qint64 rowid, qint64 *position);
    int read(qint64 rowid, Fields *fields);
    int insert(const Fields &fields, qint64 *rowid);
    int update(qint64 rowid, const Fields &fields);
    int remove(qint64 rowid);
    int rows(qint64 firstPosition, int count, QVector<Row> *rows);

private:
    struct Statement;
    sqlite3_stmt *prepare(const QString &sql, int *error);
    int stepDone(sqlite3_stmt *stmt);
    int lastFailure(int code) const;
    int checkSameFile() const;
    int exec(const char *sql);
    // After a failed write: whether it reached the file all the same (fields given: the
    // record holds them; none: the record is gone), or whether that cannot be told.
    enum class Landed { No, Yes, Unknown };
    Landed outcome(int error, qint64 rowid, const Fields *fields);
    bool landed(int error, qint64 rowid, const Fields *fields)
    {
        return outcome(error, rowid, fields) == Landed::Yes;
    }
    // Runs a statement that adds or removes a record; unless the file is known to have the
    // table's total taken out already, it is taken out in the same transaction (*marking).
    int countedWrite(sqlite3_stmt *stmt, bool *marking);
    void afterCountedWrite(bool marking, Landed landed);
    // Writes the table's block counts and total back and so clears the mark. Left undone (the
    // file stays marked, and the next open counts afresh) when the counts held here may be
    // wrong: a write that failed where it could not be told whether it reached the file.
    int saveCounts();
    int rollbackIfOpen(int error);
    void setJournalTruncation(bool on);
    int buildIndex(const QString &table);
    int countBlocks(const QString &table);
    int loadCount(bool *found);
    int readBlocks(qint64 *rows);
    // The blocks are read when a position other than the first is asked for, or before a write.
    int loadBlocks();
    void addToBlock(qint64 rowid, qint64 delta);
    // Where a position lies: `offset` rows on from `key` in key order, or back from it.
    struct Anchor
    {
        qint64 key = 0;
        qint64 offset = 0;
        bool backwards = false;
    };
    int locate(qint64 position, Anchor *anchor);
    void placeBlocks() const;

    sqlite3 *m_db = nullptr;
    // The path and the file it named at open: a write is refused once the path names
    // another file or none, since it would go to a file that nobody will open again.
    QByteArray m_path;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    int m_table = -1;
    std::map<QString, sqlite3_stmt *> m_statements;
    // The table's non-empty blocks in key order, with the position of each one's first row.
    struct Block
    {
        qint64 block;
        qint64 rows;
        mutable qint64 first;
    };
    std::vector<Block> m_blocks;
    bool m_blocksLoaded = false;
    // Blocks whose count changed since the counts were read from the file or written to it.
    std::set<qint64> m_changedBlocks;
    // Whether the file has the open table's total taken out: Clean, it has it and the counts
    // in the file are the table's; Marked, it is taken out; Unsure, either (a write that
    // carried the mark, or the writing back, failed in a way that may have reached the file).
    enum class Mark { Clean, Marked, Unsure };
    Mark m_mark = Mark::Clean;
    bool m_countsInDoubt = false;
    mutable bool m_placed = false; // whether every block's first position is up to date
    qint64 m_total = 0;
    // A new record whose insert failed where it may have reached the file anyway; the next
    // insert looks for it first, so that a retry never stores the record twice.
    qint64 m_uncertainRowid = 0;
    bool m_truncatingJournal = true; // journal_size_limit=0, as set at open
    Fields m_uncertainFields;
};
