#include "FileCounts.h"
#include "FileSchema.h"
#include "FileStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

using SqlText::bindText;
using SqlText::done;

StoreError::Error FileCounts::buildIndex(CardTable table)
{
    Error error = m_statements.exec(FileSchema::clearIndex(table).toUtf8().constData());
    if (!error)
        error = countBlocks(table);
    if (!error)
        error = m_statements.exec(
            FileSchema::finishIndex(table, PositionIndex::BlockShift).toUtf8().constData());
    if (error)
        m_statements.exec("ROLLBACK TO trovask_index; RELEASE trovask_index;");
    return error;
}

StoreError::Error FileCounts::countBlocks(CardTable table)
{
    // Block by block in key order: where the next row lies, then how many rows its block holds.
    // One pass over the table, like count(*), with no sorting. A block that holds all its 1024
    // keys (every block of a table only ever added to) is told by the key 1023 cards on from
    // its first: SQLite steps over those cards without looking at them, at some 140
    // instructions a card where counting them looks at each key, some 350. Other blocks are
    // counted; after one with gaps the next is counted at once, so that a table thinned
    // everywhere is stepped over once, as before.
    Error error = ErrNone;
    sqlite3_stmt *store = m_statements.file(FileStatements::StoreBlock, &error);
    sqlite3_stmt *next = store ? m_statements.table(FileStatements::NextKey, &error) : nullptr;
    sqlite3_stmt *count = next ? m_statements.table(FileStatements::CountRange, &error) : nullptr;
    sqlite3_stmt *probe = count ? m_statements.table(FileStatements::KeyFrom, &error) : nullptr;
    if (!probe)
        return error;
    const QString name = CardSchema::tableName(table);
    qint64 from = std::numeric_limits<qint64>::min();
    bool probing = true;
    for (;;) {
        sqlite3_bind_int64(next, 1, from);
        int rc = sqlite3_step(next);
        const qint64 key = rc == SQLITE_ROW ? sqlite3_column_int64(next, 0) : 0;
        done(next);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ErrNone : m_statements.failure(rc);
        const qint64 block = PositionIndex::blockOf(key);
        const qint64 first = PositionIndex::firstKeyOf(block);
        const qint64 last = PositionIndex::lastKeyOf(block);
        qint64 rows = 0;
        if (probing && key == first) {
            // The keys are whole numbers, one a card: the 1024th from the first key is the
            // last key of the block only when none between is missing.
            sqlite3_bind_int64(probe, 1, first);
            sqlite3_bind_int64(probe, 2, PositionIndex::BlockSpan - 1);
            rc = sqlite3_step(probe);
            if (rc == SQLITE_ROW && sqlite3_column_int64(probe, 0) == last)
                rows = PositionIndex::BlockSpan;
            done(probe);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return m_statements.failure(rc);
        }
        if (rows == 0) {
            sqlite3_bind_int64(count, 1, first);
            sqlite3_bind_int64(count, 2, last);
            rc = sqlite3_step(count);
            rows = rc == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
            done(count);
            if (rc != SQLITE_ROW)
                return m_statements.failure(rc);
        }
        probing = rows == PositionIndex::BlockSpan;
        bindText(store, 1, name);
        sqlite3_bind_int64(store, 2, block);
        sqlite3_bind_int64(store, 3, rows);
        if ((error = m_statements.stepDone(store)))
            return error;
        if (last == std::numeric_limits<qint64>::max())
            return ErrNone;
        from = last + 1;
    }
}

StoreError::Error FileCounts::loadTotal(bool *found)
{
    // The one number that "Record 1 of N" needs; the blocks are read when a position is.
    Error error = ErrNone;
    sqlite3_stmt *stmt = m_statements.file(FileStatements::LoadTotal, &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, m_connection.tableName());
    const int rc = sqlite3_step(stmt);
    *found = rc == SQLITE_ROW;
    m_index.setTotal(*found ? std::max<qint64>(0, sqlite3_column_int64(stmt, 0)) : 0);
    done(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ErrNone : m_statements.failure(rc);
}

StoreError::Error FileCounts::readBlocks(qint64 *rows)
{
    m_index.dropBlocks();
    Error error = ErrNone;
    sqlite3_stmt *stmt = m_statements.file(FileStatements::ReadBlocks, &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, m_connection.tableName());
    std::vector<PositionIndex::Block> blocks;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        blocks.push_back({ sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1) });
    done(stmt);
    if (rc != SQLITE_DONE)
        return m_statements.failure(rc);
    *rows = m_index.setBlocks(std::move(blocks));
    return ErrNone;
}

StoreError::Error FileCounts::loadBlocks()
{
    if (m_index.hasBlocks())
        return ErrNone;
    if (!m_connection.hasTable)
        return ErrNotOpen;
    qint64 rows = 0;
    Error error = readBlocks(&rows);
    // The same triggers keep the blocks and the count, in the same statements: blocks that do
    // not add up to the count were changed behind the program's back. The index is built
    // afresh from the table, as for a file that has none.
    if (!error && rows != m_index.total()) {
        // Positions worked out from the total so far may be wrong too.
        m_index.forgetKnown();
        bool counted = false;
        error = buildIndex(m_connection.table);
        if (!error)
            error = loadTotal(&counted);
        if (!error)
            error = readBlocks(&rows);
        if (!error && (!counted || rows != m_index.total()))
            error = ErrNotDatabase;
    }
    if (error) {
        m_index.dropBlocks();
        return error;
    }
    return ErrNone;
}

StoreError::Error FileCounts::countInMemory()
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    const QByteArray sql
        = QStringLiteral("SELECT rowid >> %1, count(*) FROM %2 GROUP BY 1 ORDER BY 1")
              .arg(PositionIndex::BlockShift)
              .arg(CardSchema::quoted(m_connection.tableName()))
              .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_connection.db, sql.constData(), -1, &stmt, nullptr);
    std::vector<PositionIndex::Block> blocks;
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        blocks.push_back({ sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1) });
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return m_statements.failure(rc);
    m_index.forgetKnown();
    m_index.setTotal(m_index.setBlocks(std::move(blocks)));
    m_inDoubt = true;
    return ErrNone;
}

StoreError::Error FileCounts::locate(qint64 position, PositionIndex::Anchor *anchor)
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (position < 0 || position >= m_index.total())
        return ErrNoCurrentRecord;
    if (m_index.needsBlocks(position)) {
        if (const Error error = loadBlocks())
            return error;
    }
    *anchor = m_index.locate(position);
    return ErrNone;
}

void FileCounts::afterWrite(bool marking, Landed landed)
{
    if (landed == Landed::Unknown)
        m_inDoubt = true;
    if (!marking)
        return;
    // A transaction that did not reach the file left the mark as it was.
    if (landed == Landed::Yes)
        m_mark = Mark::Marked;
    else if (landed == Landed::Unknown)
        m_mark = Mark::Unsure;
}

StoreError::Error FileCounts::save(const std::function<Error()> &settle)
{
    if (!m_connection.db || !m_connection.hasTable || m_mark == Mark::Clean)
        return ErrNone;
    // Counts that may be wrong are not written: the file stays marked. So is a file that the
    // path no longer names, which nobody opens again under that name.
    if (m_inDoubt || !m_index.hasBlocks())
        return ErrDiskIo;
    if (const Error moved = m_connection.identity.check())
        return moved;
    Error error = settle ? settle() : ErrNone;
    if (error)
        return error;
    sqlite3_stmt *setBlock = m_statements.file(FileStatements::SetBlock, &error);
    sqlite3_stmt *dropBlock
        = setBlock ? m_statements.file(FileStatements::DropBlock, &error) : nullptr;
    sqlite3_stmt *setTotal
        = dropBlock ? m_statements.file(FileStatements::SetTotal, &error) : nullptr;
    if (!setTotal)
        return error;
    const QString table = m_connection.tableName();
    error = m_statements.exec("BEGIN");
    for (auto changed = m_index.changedBlocks().begin();
         !error && changed != m_index.changedBlocks().end(); ++changed) {
        const qint64 rows = m_index.rowsIn(*changed);
        sqlite3_stmt *stmt = rows > 0 ? setBlock : dropBlock;
        bindText(stmt, 1, table);
        sqlite3_bind_int64(stmt, 2, *changed);
        if (rows > 0)
            sqlite3_bind_int64(stmt, 3, rows);
        error = m_statements.stepDone(stmt);
    }
    if (!error) {
        bindText(setTotal, 1, table);
        sqlite3_bind_int64(setTotal, 2, m_index.total());
        error = m_statements.stepDone(setTotal);
    }
    if (!error)
        error = m_statements.exec("COMMIT");
    if (error) {
        // It may have reached the file all the same: the next write marks it again.
        m_mark = Mark::Unsure;
        return m_statements.rollbackIfOpen(error);
    }
    m_index.forgetChanges();
    m_mark = Mark::Clean;
    return ErrNone;
}

void FileCounts::forget()
{
    m_index.clear();
    m_mark = Mark::Clean;
    m_inDoubt = false;
}
