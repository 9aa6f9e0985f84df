/*
 * Keeps one signature row per card, computed from that card's fields alone, in a table beside the
 * card table. Rows come from three directions: single cards put or dropped by the caller, the
 * cards another tool changed, drained from the pending list, and a full build made slice by slice.
 * All three write through the same SQL and the same put. inspect tells whether the stored rows can
 * be used and load reads them back. The free functions open no transaction of their own, whereas
 * Build begins, commits and rolls back its own on the same connection.
 */
#include "FindIndex.h"
#include "FileSchema.h"

#include "SqliteErrors.h"

#include <sqlite3.h>

namespace FindIndex {

namespace {

    using Error = StoreError::Error;

    // A statement prepared for one use, finalized with the block it was made in.
    class Prepared
    {
    public:
        // After a failed prepare m_stmt stays null, which sqlite3_finalize accepts, so callers
        // only have to check code() before using get().
        Prepared(sqlite3 *db, const QString &sql)
        {
            m_code = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_stmt, nullptr);
        }
        ~Prepared() { sqlite3_finalize(m_stmt); }
        Prepared(const Prepared &) = delete;
        Prepared &operator=(const Prepared &) = delete;
        int code() const { return m_code; }
        sqlite3_stmt *get() const { return m_stmt; }

    private:
        sqlite3_stmt *m_stmt = nullptr;
        int m_code = SQLITE_OK;
    };

    QString columnText(sqlite3_stmt *stmt, int column)
    {
        // The text is fetched before its length because sqlite3_column_text may convert the value,
        // and the byte count must be that of the converted text. A NULL column gives a null
        // QString.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
    }

    Error stepOnce(sqlite3_stmt *stmt)
    {
        const int code = sqlite3_step(stmt);
        // The reset ends the statement so that it can be bound and run again; the result was saved
        // first, since the reset has a code of its own.
        sqlite3_reset(stmt);
        return code == SQLITE_DONE ? StoreError::ErrNone : storeErrorOf(code);
    }

} // namespace

QString tableName(CardTable table)
{
    return FileSchema::findTable(table, CardSignature::Format);
}

QString putSql(CardTable table)
{
    return QStringLiteral("INSERT OR REPLACE INTO %1(\"id\",\"sig\") VALUES(?1,?2)")
        .arg(tableName(table));
}

QString dropSql(CardTable table)
{
    return QStringLiteral("DELETE FROM %1 WHERE \"id\"=?1").arg(tableName(table));
}

Error put(sqlite3_stmt *stmt, CardKey key, const CardFields &fields)
{
    const QByteArray bytes = CardSignature::toBytes(CardSignature::signatureOf(fields));
    sqlite3_bind_int64(stmt, 1, key);
    sqlite3_bind_blob(stmt, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    const Error error = stepOnce(stmt);
    // A reset keeps the bound values, so they are cleared here to keep one card's key and
    // signature out of the statement's next use.
    sqlite3_clear_bindings(stmt);
    return error;
}

Error put(sqlite3 *db, CardTable table, CardKey key, const CardFields &fields)
{
    Prepared stmt(db, putSql(table));
    if (stmt.code() != SQLITE_OK)
        return storeErrorOf(stmt.code());
    return put(stmt.get(), key, fields);
}

Error drop(sqlite3 *db, CardTable table, CardKey key)
{
    Prepared stmt(db, dropSql(table));
    if (stmt.code() != SQLITE_OK)
        return storeErrorOf(stmt.code());
    sqlite3_bind_int64(stmt.get(), 1, key);
    // Deleting a key that has no row also ends in SQLITE_DONE, so dropping twice is no error.
    return stepOnce(stmt.get());
}

Error inspect(sqlite3 *db, CardTable table, qint64 pendingAtMost, bool *usable, qint64 *pending)
{
    *usable = false;
    *pending = 0;
    Prepared look(db,
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type='table' AND name=?1)"
                       " OR (type='trigger' AND tbl_name=?2 AND name IN (?3,?4,?5))"));
    if (look.code() != SQLITE_OK)
        return storeErrorOf(look.code());
    const auto bind = [&look](int index, const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(look.get(), index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    // The names as they stand in the schema, without their quotes.
    bind(1, tableName(table).mid(1).chopped(1));
    bind(2, CardSchema::tableName(table));
    bind(3, FileSchema::findTriggerName(table, "ins"));
    bind(4, FileSchema::findTriggerName(table, "del"));
    bind(5, FileSchema::findTriggerName(table, "upd"));
    int code = sqlite3_step(look.get());
    if (code != SQLITE_ROW)
        return storeErrorOf(code);
    // One table and three triggers make 4. With one trigger missing the count is 3, and the caller
    // gets ErrNone with *usable false, so a change that went unrecorded is not taken for none.
    if (sqlite3_column_int(look.get(), 0) != 4)
        return StoreError::ErrNone;
    // The table and its triggers are there, so is the pending table (made with them).
    Prepared count(db,
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE \"tbl\"=?1 LIMIT ?2)")
            .arg(QLatin1String(FileSchema::FindPendingTable)));
    // SQLITE_ERROR is what preparing against a missing table gives; it counts as unusable
    // signatures and not as a failed read.
    if (count.code() != SQLITE_OK)
        return count.code() == SQLITE_ERROR ? StoreError::ErrNone : storeErrorOf(count.code());
    const QByteArray name = CardSchema::tableName(table).toUtf8();
    sqlite3_bind_text(count.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    // The limit stops the count one row past the allowance, however long the list. With
    // pendingAtMost 100 and 5000 rows waiting, *pending becomes 101 and *usable false; with
    // exactly 100 rows it is 100 and usable.
    sqlite3_bind_int64(count.get(), 2, pendingAtMost + 1);
    code = sqlite3_step(count.get());
    if (code != SQLITE_ROW)
        return storeErrorOf(code);
    *pending = sqlite3_column_int64(count.get(), 0);
    *usable = *pending <= pendingAtMost;
    return StoreError::ErrNone;
}

// Walks the pending ids in order, reads each card as it stands now, and either replaces its
// signature or deletes it. An error returns at once with the rows written so far still in the
// caller's transaction, which the caller has to roll back.
Error drainPending(sqlite3 *db, CardTable table)
{
    const QString pendingTable = QLatin1String(FileSchema::FindPendingTable);
    Prepared ids(db,
        QStringLiteral("SELECT \"id\" FROM %1 WHERE \"tbl\"=?1 ORDER BY \"id\"").arg(pendingTable));
    Prepared read(db,
        QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?1")
            .arg(CardSchema::fieldList(), CardSchema::quoted(CardSchema::tableName(table))));
    Prepared write(db, putSql(table));
    Prepared remove(db, dropSql(table));
    Prepared clear(db, QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1").arg(pendingTable));
    // All five statements are checked before the first write, so one that cannot be prepared
    // changes nothing.
    for (const Prepared *stmt : { &ids, &read, &write, &remove, &clear })
        if (stmt->code() != SQLITE_OK)
            return storeErrorOf(stmt->code());
    const QByteArray name = CardSchema::tableName(table).toUtf8();
    sqlite3_bind_text(ids.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    int code;
    while ((code = sqlite3_step(ids.get())) == SQLITE_ROW) {
        const CardKey key = sqlite3_column_int64(ids.get(), 0);
        sqlite3_bind_int64(read.get(), 1, key);
        code = sqlite3_step(read.get());
        Error error = StoreError::ErrNone;
        if (code == SQLITE_ROW) {
            CardFields fields;
            for (int field = 0; field < CardSchema::FieldCount; ++field)
                fields[field] = columnText(read.get(), field);
            // The fields are already copied into QStrings, so the read can be reset before the
            // write and is ready for the next key.
            sqlite3_reset(read.get());
            error = put(write.get(), key, fields);
        } else {
            sqlite3_reset(read.get());
            // SQLITE_DONE means the card no longer exists and its signature goes; other codes are
            // real read errors.
            if (code != SQLITE_DONE)
                return storeErrorOf(code);
            sqlite3_bind_int64(remove.get(), 1, key);
            error = stepOnce(remove.get());
        }
        if (error)
            return error;
    }
    // The inner read reuses code, but the loop condition assigns it again before each test, so
    // here it holds the result of walking the ids.
    if (code != SQLITE_DONE)
        return storeErrorOf(code);
    // The list is emptied only after each id on it has been handled.
    sqlite3_bind_text(clear.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    return stepOnce(clear.get());
}

Error load(sqlite3 *db, CardTable table, std::vector<Entry> *entries)
{
    entries->clear();
    Prepared stmt(
        db, QStringLiteral("SELECT \"id\",\"sig\" FROM %1 ORDER BY \"id\"").arg(tableName(table)));
    // Only a failed prepare is read as a missing table; an error while stepping is reported as
    // itself and leaves the entries read so far in the vector.
    if (stmt.code() != SQLITE_OK)
        return stmt.code() == SQLITE_ERROR ? StoreError::ErrTableMissing
                                           : storeErrorOf(stmt.code());
    int code;
    while ((code = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt.get(), 1));
        // SQLite returns a null pointer for a NULL or zero-length blob, which becomes an empty
        // byte array here.
        const QByteArray bytes(blob, blob ? sqlite3_column_bytes(stmt.get(), 1) : 0);
        entries->push_back(
            { sqlite3_column_int64(stmt.get(), 0), CardSignature::fromBytes(bytes) });
    }
    return code == SQLITE_DONE ? StoreError::ErrNone : storeErrorOf(code);
}

Build::Build(sqlite3 *db, CardTable table)
    : m_db(db)
    , m_table(table)
{ }

Build::~Build()
{
    cancel();
}

Error Build::fail(int code)
{
    cancel();
    return storeErrorOf(code);
}

Error Build::begin()
{
    // The build's transaction is its own: inside another, a Cancel could not undo it alone.
    if (!sqlite3_get_autocommit(m_db))
        return StoreError::ErrInUse;
    const QString sql = QStringLiteral("BEGIN IMMEDIATE;")
        + FileSchema::setUpFind(m_table, CardSignature::Format);
    int code = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    // Asked of SQLite and not inferred from code: if BEGIN failed there is nothing to roll back,
    // but if the set-up after it failed the transaction is open and fail must undo it.
    m_begun = !sqlite3_get_autocommit(m_db);
    if (code != SQLITE_OK)
        return fail(code);
    code = sqlite3_prepare_v2(m_db,
        QStringLiteral("SELECT rowid,%1 FROM %2 ORDER BY rowid")
            .arg(CardSchema::fieldList(), CardSchema::quoted(CardSchema::tableName(m_table)))
            .toUtf8()
            .constData(),
        -1, &m_read, nullptr);
    if (code == SQLITE_OK)
        code
            = sqlite3_prepare_v2(m_db, putSql(m_table).toUtf8().constData(), -1, &m_write, nullptr);
    return code == SQLITE_OK ? StoreError::ErrNone : fail(code);
}

// With 250 cards, step(100) makes 100, 100 and then 50, and the third call sets m_done. With 200
// cards a third call is still needed, because the end shows only when a read finds no row. After
// an error the build is cancelled, and another step would start it from the first card.
Error Build::step(int cards)
{
    if (m_done)
        return StoreError::ErrNone;
    if (!m_begun)
        if (const Error error = begin())
            return error;
    for (int n = 0; n < cards; ++n) {
        const int code = sqlite3_step(m_read);
        if (code == SQLITE_DONE) {
            m_done = true;
            break;
        }
        if (code != SQLITE_ROW)
            return fail(code);
        CardFields fields;
        // Column 0 is the rowid, so the fields start at column 1.
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            fields[field] = columnText(m_read, field + 1);
        if (const Error error = put(m_write, sqlite3_column_int64(m_read, 0), fields)) {
            // put has already turned the SQLite code into a store error, so this cancels directly
            // instead of going through fail.
            cancel();
            return error;
        }
        ++m_built;
    }
    return StoreError::ErrNone;
}

Error Build::commit()
{
    if (!m_done)
        return StoreError::ErrNotOpen;
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_write);
    // Nulled so that a later cancel, from fail or the destructor, does not finalize them twice.
    m_read = m_write = nullptr;
    const int code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    // A COMMIT that fails can leave the transaction open; fail then rolls it back, and the whole
    // build has to be made again.
    if (code != SQLITE_OK)
        return fail(code);
    m_begun = false;
    return StoreError::ErrNone;
}

// Can be called repeatedly and after a commit: finalizing null does nothing, and the rollback
// needs m_begun. The autocommit check covers errors on which SQLite has already rolled back by
// itself.
void Build::cancel()
{
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_write);
    m_read = m_write = nullptr;
    if (m_begun && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_begun = false;
    m_done = false;
    m_built = 0;
}

} // namespace FindIndex
