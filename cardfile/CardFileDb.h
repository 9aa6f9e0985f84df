#pragma once

#include "RecordStore.h"

#include <QString>
#include <QVector>

#include <array>
#include <map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The SQLite side of the record store: one exclusive connection, prepared statements, and a
// compact index that turns positions into rowids without reading the table.
//
// Records keep the order they were added in, which is rowid order. Positions come from the
// number of rows in each block of 1024 rowids; the counts live in the file beside the tables
// and triggers keep them right whoever writes the table, so opening a table reads a few
// hundred small rows instead of the whole table.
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

    int rowidAt(qint64 position, qint64 *rowid);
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
    // record holds them; none: the record is gone).
    bool landed(int error, qint64 rowid, const Fields *fields);
    void setJournalTruncation(bool on);
    int ensureIndex(const QString &table);
    int loadBlocks();
    void addToBlock(qint64 rowid, qint64 delta);
    void rebuildPrefix() const;

    sqlite3 *m_db = nullptr;
    // The path and the file it named at open: a write is refused once the path names
    // another file or none, since it would go to a file that nobody will open again.
    QByteArray m_path;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    int m_table = -1;
    std::map<QString, sqlite3_stmt *> m_statements;
    // block number -> rows in it, and the positions at which each block starts
    std::map<qint64, qint64> m_blocks;
    mutable std::vector<std::pair<qint64, qint64>> m_prefix; // (first position, block)
    mutable bool m_prefixDirty = true;
    qint64 m_total = 0;
    // A new record whose insert failed where it may have reached the file anyway; the next
    // insert looks for it first, so that a retry never stores the record twice.
    qint64 m_uncertainRowid = 0;
    bool m_truncatingJournal = true; // journal_size_limit=0, as set at open
    Fields m_uncertainFields;
};
