#pragma once

#include "CardBackend.h"
#include "FileChecks.h"

#include <QString>

#include <array>

struct sqlite3;
struct sqlite3_stmt;

// What every part of the card file works on: the one connection, the file it holds, and the
// card table chosen. The card file (SqliteCardFile) opens and closes it; the others only use it.
struct FileConnection
{
    sqlite3 *db = nullptr;
    FileChecks::Identity identity;
    CardTable table = CardTable::Contacts;
    // The table's counts are in hand (selectTable succeeded): reads and writes may go ahead.
    bool hasTable = false;
    QString tableName() const { return CardSchema::tableName(table); }
};

// Binding and reading text, the same for every statement of the card file.
namespace SqlText {

// Whatever another tool left in a field comes back as text; NULL is the empty text.
QString fromColumn(sqlite3_stmt *stmt, int column);
void bindText(sqlite3_stmt *stmt, int index, const QString &text);
// The five fields bound as ?1 to ?5.
void bindFields(sqlite3_stmt *stmt, const CardFields &fields);
// Resets a statement after use, so that it holds no lock and no bound text.
void done(sqlite3_stmt *stmt);

} // namespace SqlText

// The card file's SQL: its texts, each statement prepared once, and the plain running of them.
class FileStatements : public StoreError
{
public:
    // A prepared statement, finalized with its owner.
    class Statement
    {
    public:
        Statement() = default;
        ~Statement();
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;
        Error prepare(sqlite3 *db, const QString &sql);
        void finalize();
        explicit operator bool() const { return m_stmt != nullptr; }
        sqlite3_stmt *get() const { return m_stmt; }

    private:
        sqlite3_stmt *m_stmt = nullptr;
    };

    // The statements on the card table itself, each prepared at its first use after the table
    // is chosen and kept until another is.
    enum TableSql {
        ReadFrom, // the card `offset` on from a key, in key order: the key and its fields
        ReadBackFrom, // the same, back from a key
        ReadKey, // a card's fields by its key
        KeyBackFrom, // the key `offset` back from a key
        RowsFrom, // Name and Phone of `count` cards, `offset` on from a key
        CountFrom, // the cards with keys in [edge, key)
        CountBackTo, // the cards with keys in (key, edge]
        CountRange, // the cards with keys in [first, last], for counting a block
        NextKey, // the first key at or after a key
        KeyFrom, // the key `offset` on from a key, in key order
        Insert,
        Update,
        Delete,
        WalkFrom, // `count` cards from a key on, in key order: the key and the fields
        FindPut, // a card's signature row, in place of any before it
        FindDrop,
        FindLoad, // `count` signature rows after a key, in key order
        TableSqlCount
    };
    // The statements on the file's own tables, prepared at their first use: the index's tables
    // may only be made when a table is first chosen.
    enum FileSql {
        LookAtSchema,
        LoadTotal,
        ReadBlocks,
        StoreBlock,
        SetBlock,
        DropBlock,
        SetTotal,
        TakeOutTotal,
        JournalCut,
        JournalKept,
        OweWipe,
        FileSqlCount
    };

    explicit FileStatements(FileConnection &connection)
        : m_connection(connection)
    { }
    FileStatements(const FileStatements &) = delete;
    FileStatements &operator=(const FileStatements &) = delete;

    static QString tableSql(TableSql which, CardTable table);
    static QString fileSql(FileSql which);
    // The statement, prepared at its first use; null (and `*error` set) when it does not prepare.
    sqlite3_stmt *table(TableSql which, Error *error);
    sqlite3_stmt *file(FileSql which, Error *error);
    // The table's statements go when the table is left; the file's when the file is closed.
    void forgetTable();
    void forgetFile();

    Error stepDone(sqlite3_stmt *stmt);
    Error failure(int code) const;
    Error exec(const char *sql);
    // After a failed statement SQLite may or may not have rolled the transaction back itself.
    Error rollbackIfOpen(Error error);

    // A card's fields by its key; ErrRecordGone when there is none.
    Error read(CardKey key, CardFields *fields);

private:
    FileConnection &m_connection;
    std::array<Statement, TableSqlCount> m_tableSql;
    std::array<Statement, FileSqlCount> m_fileSql;
};
