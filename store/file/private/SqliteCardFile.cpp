#include "SqliteCardFile.h"
#include "FileSchema.h"

#include "CardFile.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <unistd.h>

using SqlText::bindText;
using SqlText::done;
using SqlText::fromColumn;

StoreError::Error createCardFile(const QString &path)
{
    return SqliteCardFile::createFile(path);
}

std::unique_ptr<CardBackend> makeCardFileBackend()
{
    return std::make_unique<SqliteCardFile>();
}

SqliteCardFile::~SqliteCardFile()
{
    close();
}

StoreError::Error SqliteCardFile::createFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (const Error error = FileChecks::createEmpty(name))
        return error;

    SqliteCardFile file;
    FileStatements &sql = file.m_statements;
    sqlite3 *&db = file.m_connection.db;
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    Error error = sql.failure(rc);
    // Held exclusively, so that the mark below can match the change counter.
    if (!error)
        error = sql.exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;"
                         " PRAGMA secure_delete=ON; BEGIN;");
    for (int table = 0; !error && table < CardSchema::TableCount; ++table) {
        file.forgetTable();
        file.m_connection.table = CardTable(table);
        error = sql.exec(FileSchema::createTable(CardTable(table)).toUtf8().constData());
        if (!error)
            error = file.m_counts.buildIndex(CardTable(table));
        if (!error)
            error = sql.exec(FileSchema::setUpFind(CardTable(table), CardSignature::Format)
                                 .toUtf8()
                                 .constData());
    }
    if (!error)
        error = sql.exec("COMMIT");
    // A new file holds no deleted text: it is marked clean, and closing it leaves it as it is.
    if (!error)
        error = sql.failure(FileWipe::markClean(db));
    quint32 counter = 0;
    if (!error && !FileWipe::readHeader(db, &counter))
        error = ErrDiskIo;
    file.close();
    if (error)
        ::unlink(name.constData());
    return error;
}

StoreError::Error SqliteCardFile::open(const QString &path)
{
    if (m_wiping)
        return ErrInUse;
    close();
    const QByteArray name = QFile::encodeName(path);
    if (const Error refused = FileChecks::beforeOpening(name))
        return refused;

    // Used by one thread only: SQLite need not lock a mutex around each call.
    const int rc = sqlite3_open_v2(
        name.constData(), &m_connection.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Error error = m_statements.failure(rc);
    if (!error) {
        sqlite3_extended_result_codes(m_connection.db, 1);
        // The file's triggers count rows for other tools; this connection keeps the counts
        // itself and writes them back when it leaves the table (saveCounts).
        sqlite3_db_config(m_connection.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        // Exclusive from the first read until close: BEGIN EXCLUSIVE takes the lock and
        // locking_mode keeps it after COMMIT. Reading the schema inside tells a damaged file.
        error = m_statements.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                                  " SELECT count(*) FROM sqlite_master; COMMIT;");
    }
    if (!error)
        m_wipe.opened(path);
    if (!error) {
        // A rollback journal with full syncs: when a write returns it is in the file itself.
        // Deleted text lingers neither in the card file (secure_delete) nor beside it: the
        // journal is cut at the commit of every write that replaces or deletes text
        // (FileJournal).
        error = m_statements.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                                  " PRAGMA secure_delete=ON; PRAGMA journal_size_limit=0;");
    }
    // No whole-file check here (quick_check read every page: 2.5 times SQLite's own count(*)
    // at a million cards). Damage still shows as "not a card file" on the first read of the
    // damaged page: the table's root and first record at once, other pages when reached.
    if (!error && !m_connection.identity.take(name))
        error = ErrFileMoved;
    if (error) {
        close();
        return error;
    }
    m_held = true;
    return ErrNone;
}

void SqliteCardFile::forgetTable()
{
    m_finder.forgetTable();
    m_connection.hasTable = false;
    m_statements.forgetTable();
    m_counts.forget();
    m_writes.forgetTable();
}

void SqliteCardFile::close()
{
    closeTelling({});
}

StoreError::Error SqliteCardFile::closeTelling(const Progress &progress)
{
    // Cards being added and not committed are not stored.
    m_batch.cancel();
    m_finder.cancelBuild();
    // A failure leaves the table's total out of the file: the next open counts afresh.
    saveCounts();
    forgetTable();
    sqlite3 *replacement = nullptr;
    // Nothing else may use the connection while the progress is told (and the screen painted).
    // Only a file that was opened and held: never one that failed to open (held by another
    // program, damaged), nor one being made.
    m_wiping = true;
    const Error error = m_connection.db && m_held ? m_wipe.run(progress, &replacement) : ErrNone;
    m_wiping = false;
    m_held = false;
    m_statements.forgetFile();
    if (m_connection.db)
        sqlite3_close(m_connection.db);
    m_connection.db = nullptr;
    // The file put in place is let go last: held from before its rename until the file it
    // replaced is closed, so that nobody can open either in between.
    if (replacement)
        sqlite3_close(replacement);
    m_connection.identity.clear();
    m_journal.reset();
    m_wipe.reset();
    return error;
}

StoreError::Error SqliteCardFile::selectTable(CardTable table)
{
    if (m_wiping)
        return ErrNotOpen;
    m_batch.cancel();
    m_finder.cancelBuild();
    // The counts of the table left behind go back to the file, or it stays marked and is
    // counted afresh below or when next opened.
    saveCounts();
    forgetTable();
    if (!m_connection.db)
        return ErrNotOpen;
    const QString name = CardSchema::tableName(table);
    Error error = ErrNone;
    sqlite3_stmt *look = m_statements.file(FileStatements::LookAtSchema, &error);
    if (!look)
        return error;
    bindText(look, 1, name);
    bindText(look, 2, CardSchema::triggerName(table, "ins"));
    bindText(look, 3, CardSchema::triggerName(table, "del"));
    bindText(look, 4, CardSchema::triggerName(table, "upd"));
    bool found = false;
    qint64 indexObjects = 0;
    int rc;
    while ((rc = sqlite3_step(look)) == SQLITE_ROW) {
        if (sqlite3_column_int(look, 0))
            found = true;
        else
            indexObjects = sqlite3_column_int64(look, 1);
    }
    done(look);
    if (rc != SQLITE_DONE)
        return m_statements.failure(rc);
    if (!found)
        return ErrTableMissing;
    // The five fields, named in any case, as SQL reads them; straight from the parsed schema.
    const QByteArray tableUtf8 = name.toUtf8();
    for (const QString &field : CardSchema::fieldNames()) {
        rc = sqlite3_table_column_metadata(m_connection.db, "main", tableUtf8.constData(),
            field.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return (rc & 0xff) == SQLITE_ERROR ? ErrFieldMissing : m_statements.failure(rc);
    }

    m_connection.table = table;
    bool counted = false;
    if (indexObjects == 5)
        error = m_counts.loadTotal(&counted);
    // A file made by another tool, or one whose index is missing or older, or a table whose
    // total was taken out by a copy of the program that stopped before it wrote its counts
    // back (a crash, a power cut, a kill): build the index from the table, then read its count.
    if (!error && !counted) {
        error = m_counts.buildIndex(table);
        if (!error)
            error = m_counts.loadTotal(&counted);
        if (!error && !counted)
            error = ErrNotDatabase;
    }
    if (error) {
        forgetTable();
        return error;
    }
    m_connection.hasTable = true;
    // The signatures are looked at when first wanted (a search, a write): "Record 1 of N"
    // needs none of them.
    m_finder.tableChosen();
    return ErrNone;
}

StoreError::Error SqliteCardFile::recount()
{
    if (!m_counts.inDoubt())
        return ErrNone;
    const Error error = m_counts.countInMemory();
    if (!error)
        m_finder.forgetSignatures();
    return error;
}

StoreError::Error SqliteCardFile::saveCounts()
{
    return m_counts.save([this]() { return m_writes.settle(); });
}

void SqliteCardFile::knowPosition(CardKey key, qint64 position)
{
    // While a write may have reached the file unseen, the counts are not the file's: the
    // place of a card read then would not follow them.
    if (!m_writes.unsettled() && !m_counts.inDoubt())
        m_counts.index().know(key, position);
}

StoreError::Error SqliteCardFile::readAt(qint64 position, CardRecord *record)
{
    PositionIndex::Anchor anchor;
    if (const Error error = m_counts.locate(position, &anchor))
        return error;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(
        anchor.backwards ? FileStatements::ReadBackFrom : FileStatements::ReadFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        record->key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < int(record->fields.size()); ++field)
            record->fields[field] = fromColumn(stmt, field + 1);
        knowPosition(record->key, position);
    }
    done(stmt);
    if (rc == SQLITE_ROW)
        return ErrNone;
    return rc == SQLITE_DONE ? ErrNoCurrentRecord : m_statements.failure(rc);
}

StoreError::Error SqliteCardFile::positionOf(CardKey key, qint64 *position)
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (const Error error = m_counts.loadBlocks())
        return error;
    PositionIndex::Count count;
    if (!m_counts.index().countFor(key, &count))
        return ErrRecordGone;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(
        count.fromEnd ? FileStatements::CountBackTo : FileStatements::CountFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, count.fromEnd ? key : count.edge);
    sqlite3_bind_int64(stmt, 2, count.fromEnd ? count.edge : key);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const qint64 counted = sqlite3_column_int64(stmt, 0);
        *position = count.fromEnd ? count.base - counted : count.base + counted;
        knowPosition(key, *position);
    }
    done(stmt);
    return rc == SQLITE_ROW ? ErrNone : m_statements.failure(rc);
}

StoreError::Error SqliteCardFile::rows(qint64 first, int count, QVector<GridRow> *rows)
{
    rows->clear();
    if (count <= 0 || first >= m_counts.total())
        return ErrNone;
    PositionIndex::Anchor anchor;
    if (const Error error = m_counts.locate(std::max<qint64>(first, 0), &anchor))
        return error;
    if (anchor.backwards) {
        // The first row's key, counted from the far end; the rows then follow in key order.
        Error prepared = ErrNone;
        sqlite3_stmt *key = m_statements.table(FileStatements::KeyBackFrom, &prepared);
        if (!key)
            return prepared;
        sqlite3_bind_int64(key, 1, anchor.key);
        sqlite3_bind_int64(key, 2, anchor.offset);
        const int rc = sqlite3_step(key);
        const qint64 firstKey = rc == SQLITE_ROW ? sqlite3_column_int64(key, 0) : 0;
        done(key);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ErrNoCurrentRecord : m_statements.failure(rc);
        anchor = { firstKey, 0, false };
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::RowsFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    sqlite3_bind_int64(stmt, 3, count);
    rows->reserve(count);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows->append({ fromColumn(stmt, 0), fromColumn(stmt, 1) });
    done(stmt);
    return rc == SQLITE_DONE ? ErrNone : m_statements.failure(rc);
}

StoreError::Error SqliteCardFile::walkAfter(
    CardKey after, int count, const std::function<void(sqlite3_stmt *)> &row)
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (count <= 0)
        return ErrNone;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::WalkFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, after + 1);
    sqlite3_bind_int64(stmt, 2, count);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        row(stmt);
    done(stmt);
    return rc == SQLITE_DONE ? ErrNone : m_statements.failure(rc);
}

StoreError::Error SqliteCardFile::cardsAfter(CardKey after, int count, QVector<CardRecord> *cards)
{
    return walkAfter(after, count, [cards](sqlite3_stmt *stmt) {
        CardRecord &card = cards->emplace_back();
        card.key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.fields[field] = fromColumn(stmt, field + 1);
    });
}

StoreError::Error SqliteCardFile::utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page)
{
    qsizetype next = 0;
    const Error error = walkAfter(after, count, [page, &next](sqlite3_stmt *stmt) {
        if (next == page->size())
            page->emplace_back();
        Utf8Card &card = (*page)[next++];
        card.key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field) {
            const auto *bytes
                = reinterpret_cast<const char *>(sqlite3_column_text(stmt, field + 1));
            card.setField(field, bytes, sqlite3_column_bytes(stmt, field + 1));
        }
    });
    page->resize(error ? 0 : next);
    return error;
}
