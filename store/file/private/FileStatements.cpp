#include "FileStatements.h"
#include "FileSchema.h"
#include "FindIndex.h"
#include "SqliteErrors.h"

#include <QStringEncoder>

#include <sqlite3.h>

#include <cstdlib>

using CardSchema::quoted;
using FileSchema::BlocksTable;
using FileSchema::CountsTable;
using FileSchema::WipedTable;

namespace SqlText {

QString fromColumn(sqlite3_stmt *stmt, int column)
{
    // Whatever another tool left in a field (a number, a blob, broken UTF-8) comes back as
    // text; NULL is the empty text.
    const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!utf8)
        return QString();
    return textOfUtf8(QByteArrayView(utf8, sqlite3_column_bytes(stmt, column)));
}

namespace {

    // The text with each half of a surrogate pair that has no other half replaced: it has no
    // UTF-8 form, and is stored as U+FFFD, the replacement character, rather than as the '?'
    // that the plain conversion would leave. The text itself when it holds none.
    QString storedForm(const QString &text)
    {
        QString whole;
        const char16_t *units = QStringView(text).utf16();
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Most text holds no surrogate at all: one comparison a character.
            if (units[i] < 0xd800 || units[i] > 0xdfff)
                continue;
            const QChar c(units[i]);
            if (c.isHighSurrogate() && i + 1 < text.size()
                && QChar(units[i + 1]).isLowSurrogate()) {
                ++i;
            } else {
                if (whole.isNull())
                    whole = text;
                whole[i] = QChar::ReplacementCharacter;
            }
        }
        return whole.isNull() ? text : whole;
    }

} // namespace

void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    // Encoded straight into a buffer that SQLite takes over, rather than copied into one.
    const QString stored = storedForm(text);
    QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype most = encoder.requiredSpace(stored.size());
    // The C library's allocator, which takes no lock of SQLite's.
    char *utf8 = static_cast<char *>(std::malloc(std::size_t(most) + 1));
    // Out of memory, as Qt's own strings take it: never a field stored empty.
    Q_CHECK_PTR(utf8);
    char *const end = encoder.appendToBuffer(utf8, stored);
    sqlite3_bind_text64(stmt, index, utf8, sqlite3_uint64(end - utf8), std::free, SQLITE_UTF8);
}

void bindFields(sqlite3_stmt *stmt, const CardFields &fields)
{
    // SQL parameters count from 1, so field 0 goes to ?1. Update's ?6, the key, is left for the
    // caller.
    for (int field = 0; field < int(fields.size()); ++field)
        bindText(stmt, field + 1, fields[field]);
}

void done(sqlite3_stmt *stmt)
{
    // A reset alone would keep the bound values. It also ends the life of column text, so results
    // must be copied before this is called.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

} // namespace SqlText

using SqlText::bindText;
using SqlText::done;
using SqlText::fromColumn;

FileStatements::Statement::~Statement()
{
    finalize();
}

StoreError::Error FileStatements::Statement::prepare(sqlite3 *db, const QString &sql)
{
    finalize();
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()),
        SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc == SQLITE_OK)
        return ErrNone;
    // Below, the low byte of the code is its primary part, so an extended form such as 257 still
    // counts as SQLITE_ERROR, which is 1.
    finalize();
    // A statement over our own tables that does not prepare means the file is not laid out as
    // a card file.
    return (rc & 0xff) == SQLITE_ERROR ? ErrNotDatabase
                                       : storeErrorOf(rc, sqlite3_system_errno(db));
}

void FileStatements::Statement::finalize()
{
    sqlite3_finalize(m_stmt);
    // Null marks the statement as not prepared: table() and file() then prepare it again, and
    // another finalize does nothing.
    m_stmt = nullptr;
}

QString FileStatements::tableSql(TableSql which, CardTable table)
{
    // Table and field names come from the fixed lists, never from outside.
    const QString t = quoted(CardSchema::tableName(table));
    switch (which) {
    case ReadFrom:
        // Keys may have gaps, so the offset counts cards and not key values: with keys 3, 5 and 9,
        // starting at 4 with offset 1 gives card 9. The key is column 0 here, so the fields start
        // at column 1, unlike in ReadKey.
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT 1 OFFSET ?2")
            .arg(CardSchema::fieldList(), t);
    case ReadBackFrom:
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid<=?1 ORDER BY rowid DESC"
                              " LIMIT 1 OFFSET ?2")
            .arg(CardSchema::fieldList(), t);
    case ReadKey:
        return QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?1").arg(CardSchema::fieldList(), t);
    case KeyBackFrom:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid<=?1 ORDER BY rowid DESC"
                              " LIMIT 1 OFFSET ?2")
            .arg(t);
    case RowsFrom:
        // The limit is ?3 and the offset ?2, the reverse of their order in the text.
        return QStringLiteral("SELECT %1,%2 FROM %3 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT ?3 OFFSET ?2")
            .arg(quoted(CardSchema::fieldNames().at(0)), quoted(CardSchema::fieldNames().at(1)), t);
    case CountFrom:
        // The three counts differ in which ends they include. With keys 3, 5 and 9 and the bounds
        // 3 and 9, CountFrom finds 3 and 5, CountBackTo finds 5 and 9, and CountRange finds all
        // three.
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>=?1 AND rowid<?2").arg(t);
    case CountBackTo:
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>?1 AND rowid<=?2").arg(t);
    case CountRange:
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>=?1 AND rowid<=?2").arg(t);
    case NextKey:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid>=?1 ORDER BY rowid LIMIT 1").arg(t);
    case KeyFrom:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT 1 OFFSET ?2")
            .arg(t);
    case Insert:
        return FileSchema::insertCard(table);
    case Update: {
        QStringList sets;
        // The fields take ?1 to ?5, as bindFields binds them, which leaves ?6 for the key.
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            sets << QStringLiteral("%1=?%2")
                        .arg(quoted(CardSchema::fieldNames().at(field)))
                        .arg(field + 1);
        return QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?6")
            .arg(t, sets.join(QLatin1Char(',')));
    }
    case Delete:
        return QStringLiteral("DELETE FROM %1 WHERE rowid=?1").arg(t);
    case WalkFrom:
        // The start key is included, so a walk in batches goes on from the last key plus one.
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid>=?1 ORDER BY rowid LIMIT ?2")
            .arg(CardSchema::fieldList(), t);
    case FindPut:
        return FindIndex::putSql(table);
    case FindDrop:
        return FindIndex::dropSql(table);
    case FindLoad:
        // The start key is left out here, so the next batch can begin from the last id read.
        return QStringLiteral("SELECT \"id\",\"sig\" FROM %1 WHERE \"id\">?1 ORDER BY \"id\""
                              " LIMIT ?2")
            .arg(FindIndex::tableName(table));
    case TableSqlCount:
        break;
    }
    return QString();
}

QString FileStatements::fileSql(FileSql which)
{
    switch (which) {
    // Gives at most two rows: one starting with 1 when the card table exists, and one starting
    // with 0 whose count is the index parts found. A complete index gives 5 there; with neither
    // table nor parts there is no row at all.
    case LookAtSchema:
        // Whether the table is there (by its exact name, as the triggers name it), and how many
        // of the index's two tables and three triggers are in place, the triggers that add and
        // delete rows counting them too (earlier files lack the count).
        return QStringLiteral("SELECT type='table' AND name=?1, count(*) FROM sqlite_master WHERE"
                              " (type='table' AND name IN (?1,'trovask_blocks','trovask_counts'))"
                              " OR (type='trigger' AND tbl_name=?1 AND (name=?4"
                              " OR (name IN (?2,?3) AND sql LIKE '%\"trovask_counts\"%')))"
                              " GROUP BY 1");
    case LoadTotal:
        return QStringLiteral("SELECT \"n\" FROM %1 WHERE \"tbl\"=?1")
            .arg(QLatin1String(CountsTable));
    case ReadBlocks:
        // The triggers lower a block's count but never delete its row, so emptied blocks are
        // passed over here.
        return QStringLiteral("SELECT \"blk\",\"n\" FROM %1 WHERE \"tbl\"=?1 AND \"n\">0"
                              " ORDER BY \"blk\"")
            .arg(QLatin1String(BlocksTable));
    case StoreBlock:
        // A plain insert, which fails if the block already has a row; it suits a count begun by
        // clearIndex. SetBlock overwrites instead.
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3)").arg(QLatin1String(BlocksTable));
    case SetBlock:
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3) ON CONFLICT(\"tbl\",\"blk\")"
                              " DO UPDATE SET \"n\"=excluded.\"n\"")
            .arg(QLatin1String(BlocksTable));
    case DropBlock:
        return QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1 AND \"blk\"=?2")
            .arg(QLatin1String(BlocksTable));
    case SetTotal:
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2) ON CONFLICT(\"tbl\") DO UPDATE"
                              " SET \"n\"=excluded.\"n\"")
            .arg(QLatin1String(CountsTable));
    case TakeOutTotal:
        return QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1").arg(QLatin1String(CountsTable));
    case JournalCut:
        return QStringLiteral("PRAGMA journal_size_limit=0");
    case JournalKept:
        return QStringLiteral("PRAGMA journal_size_limit=-1");
    case OweWipe:
        // Without a mark row this changes nothing, and the file stays of unknown state.
        return QStringLiteral("UPDATE %1 SET \"n\"=0").arg(QLatin1String(WipedTable));
    case FileSqlCount:
        break;
    }
    return QString();
}

StoreError::Error FileStatements::failure(int code) const
{
    // The system error belongs to the connection's latest failure, so this should be called before
    // anything else is run on it.
    return storeErrorOf(code, m_connection.db ? sqlite3_system_errno(m_connection.db) : 0);
}

StoreError::Error FileStatements::exec(const char *sql)
{
    return failure(sqlite3_exec(m_connection.db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt *FileStatements::file(FileSql which, Error *error)
{
    // A failed prepare leaves the slot empty, so the next call tries again.
    Statement &statement = m_fileSql[which];
    *error = statement ? ErrNone : statement.prepare(m_connection.db, fileSql(which));
    return statement.get();
}

sqlite3_stmt *FileStatements::table(TableSql which, Error *error)
{
    // The slot does not record which table it was prepared for; if the table changed without
    // forgetTable(), the old table's statement would be returned.
    Statement &statement = m_tableSql[which];
    *error = statement ? ErrNone
                       : statement.prepare(m_connection.db, tableSql(which, m_connection.table));
    return statement.get();
}

void FileStatements::forgetTable()
{
    for (Statement &statement : m_tableSql)
        statement.finalize();
}

void FileStatements::forgetFile()
{
    forgetTable();
    for (Statement &statement : m_fileSql)
        statement.finalize();
}

StoreError::Error FileStatements::stepDone(sqlite3_stmt *stmt)
{
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    // The error is taken before the reset, which is another call on the connection.
    const Error result = failure(rc);
    done(stmt);
    return result;
}

StoreError::Error FileStatements::rollbackIfOpen(Error error)
{
    // Autocommit is off only while a transaction is open. The result of the ROLLBACK is ignored,
    // so that the caller gets the first error.
    if (!sqlite3_get_autocommit(m_connection.db))
        sqlite3_exec(m_connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
}

StoreError::Error FileStatements::read(CardKey key, CardFields *fields)
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = table(ReadKey, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, key);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // Copied before done(), which invalidates the columns; without a row, the caller's fields
        // stay as they were.
        for (int field = 0; field < int(fields->size()); ++field)
            (*fields)[field] = fromColumn(stmt, field);
    }
    done(stmt);
    if (rc == SQLITE_ROW)
        return ErrNone;
    // SQLITE_DONE at the first step means that no card has this key.
    return rc == SQLITE_DONE ? ErrRecordGone : failure(rc);
}
