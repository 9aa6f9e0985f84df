#include "FileBatch.h"
#include "FileCounts.h"
#include "FileFinder.h"
#include "FileJournal.h"
#include "FileStatements.h"
#include "FileWipe.h"
#include "FileWrites.h"
#include "FindIndex.h"

#include <sqlite3.h>

using SqlText::bindFields;
using SqlText::bindText;
using SqlText::done;

namespace {

bool hasFreePages(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    const bool free
        = sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) > 0;
    sqlite3_finalize(stmt);
    return free;
}

} // namespace

StoreError::Error FileBatch::begin()
{
    cancel();
    m_unsure = false;
    if (const Error refused = m_writes.mayWrite())
        return refused;
    // The blocks are in hand before the first card, and a single insert that may have reached
    // the file is counted in, so that the counts are the file's when the batch adds to them.
    Error error = m_counts.loadBlocks();
    if (!error)
        error = m_writes.settle();
    // SQLite fills free pages (left by deletes, or by another program) again without putting
    // their old bytes in the journal, so a cancel, a failure or a kill would leave text of the
    // cards not stored in them: the file owes its wipe before the first card, and the next
    // close writes it afresh without them.
    if (!error && hasFreePages(m_connection.db)) {
        sqlite3_stmt *owe = m_statements.file(FileStatements::OweWipe, &error);
        error = owe ? m_statements.stepDone(owe) : ErrNone;
        // A file without the mark (another program's) can owe nothing, but this session's
        // close wipes it all the same.
        m_wipe.textReplaced();
    }
    if (!error)
        error = m_statements.exec("BEGIN");
    if (error)
        return m_statements.rollbackIfOpen(error);
    // Like a single insert's, the journal holds only text that stays in the file.
    m_journal.setTruncation(false);
    m_open = true;
    m_marking = false;
    m_keys.clear();
    return ErrNone;
}

StoreError::Error FileBatch::failed(Error error)
{
    m_statements.rollbackIfOpen(error);
    m_open = false;
    m_keys.clear();
    return error;
}

StoreError::Error FileBatch::add(const QVector<CardFields> &cards)
{
    if (!m_open)
        return ErrNotOpen;
    if (cards.isEmpty())
        return ErrNone;
    Error error = ErrNone;
    if (m_keys.empty() && m_counts.writeMarks()) {
        // The total goes out with the first card, in the same transaction.
        sqlite3_stmt *mark = m_statements.file(FileStatements::TakeOutTotal, &error);
        if (!mark)
            return failed(error);
        bindText(mark, 1, m_connection.tableName());
        error = m_statements.stepDone(mark);
        done(mark);
        if (error)
            return failed(error);
        m_marking = true;
    }
    sqlite3_stmt *insert = m_statements.table(FileStatements::Insert, &error);
    if (!insert)
        return failed(error);
    sqlite3_stmt *put = nullptr;
    if (m_finder.usable()) {
        put = m_statements.table(FileStatements::FindPut, &error);
        if (!put)
            return failed(error);
    }
    for (const CardFields &fields : cards) {
        bindFields(insert, fields);
        error = m_statements.stepDone(insert);
        if (error)
            return failed(error);
        const CardKey key = sqlite3_last_insert_rowid(m_connection.db);
        if (put) {
            error = FindIndex::put(put, key, fields);
            if (error)
                return failed(error);
        }
        m_keys.push_back(key);
    }
    m_last = cards.last();
    return ErrNone;
}

StoreError::Error FileBatch::commit(CardKey *first)
{
    *first = 0;
    if (!m_open)
        return ErrNotOpen;
    m_open = false;
    Error error = m_statements.exec("COMMIT");
    Landed landed = Landed::Yes;
    if (error) {
        // A commit can fail after its commit point (syncing the emptied journal): the last
        // card read back tells whether the transaction is in the file.
        landed = m_keys.empty() ? Landed::No : m_writes.outcome(error, m_keys.back(), &m_last);
        if (landed != Landed::Yes)
            m_statements.rollbackIfOpen(error);
    }
    if (!m_keys.empty())
        m_counts.afterWrite(m_marking, landed);
    if (landed == Landed::Unknown) {
        m_unsure = true;
        m_counts.index().forgetKnown();
        m_finder.forgetSignatures();
    }
    if (landed != Landed::Yes) {
        m_keys.clear();
        return error;
    }
    for (const CardKey key : m_keys)
        m_counts.index().add(key, +1);
    if (!m_keys.empty()) {
        *first = m_keys.front();
        // The file has the new cards' signatures; those in memory are loaded again when next
        // wanted, rather than held for every card of the batch meanwhile.
        m_finder.forgetSignatures();
    }
    m_keys.clear();
    return ErrNone;
}

void FileBatch::cancel()
{
    if (!m_open)
        return;
    m_statements.rollbackIfOpen(ErrNone);
    m_open = false;
    m_keys.clear();
}
