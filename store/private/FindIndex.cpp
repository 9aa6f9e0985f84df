/*
 * Keeps a table of search signatures beside a card table, one row per card id. put() and drop()
 * follow a single card's change, load() reads the whole table into memory, and Build makes it
 * afresh from the cards. A Build runs in its own transaction: step() is called until the cards run
 * out, then commit(); a failure, cancel() or destruction before that rolls everything back.
 */
#include "FindIndex.h"

#include "SqliteErrors.h"

#include <sqlite3.h>

namespace FindIndex {

namespace {

    using Error = StoreError::Error;

    // A statement prepared for one use, finalized with the block it was made in.
    class Prepared
    {
    public:
        Prepared(sqlite3 *db, const QString &sql)
        {
            // On failure m_stmt stays null, which sqlite3_finalize accepts; code() is to be
            // checked before get() is used.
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

    QString putSql(CardTable table)
    {
        return QStringLiteral("INSERT OR REPLACE INTO %1(\"id\",\"sig\") VALUES(?1,?2)")
            .arg(CardSchema::findTable(table));
    }

    QString columnText(sqlite3_stmt *stmt, int column)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        // The byte count is asked after the text, so it is the UTF-8 length, and text with a NUL
        // inside is kept whole.
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
    }

    Error bindAndStep(sqlite3_stmt *stmt, CardKey key, const CardFields &fields)
    {
        const QByteArray bytes = CardSignature::toBytes(CardSignature::ofCard(fields));
        sqlite3_bind_int64(stmt, 1, key);
        // SQLite takes its own copy: the binding outlives the reset below, while bytes ends with
        // this call.
        sqlite3_bind_blob(stmt, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        const int code = sqlite3_step(stmt);
        // Makes the statement ready for the next card, as Build reuses one insert throughout.
        sqlite3_reset(stmt);
        return code == SQLITE_DONE ? StoreError::ErrNone : storeErrorOf(code);
    }

} // namespace

Error put(sqlite3 *db, CardTable table, CardKey key, const CardFields &fields)
{
    Prepared stmt(db, putSql(table));
    if (stmt.code() != SQLITE_OK)
        return storeErrorOf(stmt.code());
    return bindAndStep(stmt.get(), key, fields);
}

Error drop(sqlite3 *db, CardTable table, CardKey key)
{
    Prepared stmt(
        db, QStringLiteral("DELETE FROM %1 WHERE \"id\"=?1").arg(CardSchema::findTable(table)));
    if (stmt.code() != SQLITE_OK)
        return storeErrorOf(stmt.code());
    sqlite3_bind_int64(stmt.get(), 1, key);
    const int code = sqlite3_step(stmt.get());
    // Deleting an id that has no row also ends in SQLITE_DONE, so dropping a card without a
    // signature succeeds.
    return code == SQLITE_DONE ? StoreError::ErrNone : storeErrorOf(code);
}

Error load(sqlite3 *db, CardTable table, std::vector<Entry> *entries)
{
    entries->clear();
    Prepared stmt(db,
        QStringLiteral("SELECT \"id\",\"sig\" FROM %1 ORDER BY \"id\"")
            .arg(CardSchema::findTable(table)));
    // SQLite reports a missing table as plain SQLITE_ERROR when preparing, so that code is read as
    // "no signatures yet" and not as a disk error.
    if (stmt.code() != SQLITE_OK)
        return stmt.code() == SQLITE_ERROR ? StoreError::ErrTableMissing
                                           : storeErrorOf(stmt.code());
    int code;
    while ((code = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt.get(), 1));
        // A NULL or empty blob comes back as a null pointer and is passed on as empty bytes.
        const QByteArray bytes(blob, blob ? sqlite3_column_bytes(stmt.get(), 1) : 0);
        entries->push_back(
            { sqlite3_column_int64(stmt.get(), 0), CardSignature::fromBytes(bytes) });
    }
    // After a failure midway, the entries read so far remain in the vector; the returned error
    // tells that they are incomplete.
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
    // The old table is dropped inside the transaction, so a rollback brings it back.
    const QString sql
        = QStringLiteral("BEGIN IMMEDIATE; DROP TABLE IF EXISTS %1; %2;")
              .arg(CardSchema::findTable(m_table), CardSchema::createFindTable(m_table));
    int code = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    // Asked of SQLite and not judged by the code: BEGIN may have worked and a later statement
    // failed, and then fail() has a transaction to roll back.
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

Error Build::step(int cards)
{
    if (m_done)
        return StoreError::ErrNone;
    if (!m_begun)
        if (const Error error = begin())
            return error;
    // With 200 cards and steps of 100, the second call builds the last card, but a third is needed
    // to meet the end and set m_done.
    for (int n = 0; n < cards; ++n) {
        const int code = sqlite3_step(m_read);
        if (code == SQLITE_DONE) {
            m_done = true;
            break;
        }
        if (code != SQLITE_ROW)
            return fail(code);
        CardFields fields;
        // Column 0 is the rowid, so field 0 is read from column 1.
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            fields[field] = columnText(m_read, field + 1);
        if (const Error error = bindAndStep(m_write, sqlite3_column_int64(m_read, 0), fields)) {
            cancel();
            return error;
        }
        ++m_built;
    }
    return StoreError::ErrNone;
}

Error Build::commit()
{
    // Refused until step() has met the end of the cards, so a partial index cannot be committed.
    if (!m_done)
        return StoreError::ErrNotOpen;
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_write);
    m_read = m_write = nullptr;
    const int code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    // A failed COMMIT can leave the transaction open; fail() rolls it back.
    if (code != SQLITE_OK)
        return fail(code);
    // With this cleared, the destructor's cancel() has nothing to roll back. m_done stays set, so
    // a further step() does nothing.
    m_begun = false;
    return StoreError::ErrNone;
}

void Build::cancel()
{
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_write);
    m_read = m_write = nullptr;
    // After some errors, such as a full disk, SQLite may already have rolled back by itself; a
    // second ROLLBACK would fail.
    if (m_begun && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_begun = false;
    // Back to the starting state: a later step() begins a new transaction from the first card.
    m_done = false;
    m_built = 0;
}

} // namespace FindIndex
