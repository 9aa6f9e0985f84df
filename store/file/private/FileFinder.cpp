#include "FileFinder.h"
#include "FileCounts.h"
#include "FileJournal.h"
#include "FileStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

using SqlText::done;
using SqlText::fromColumn;

void FileFinder::inspect()
{
    // Reads only: opening a table writes nothing. Cards another tool changed are signed afresh
    // when the signatures are first wanted (drainPending).
    m_signatures = Signatures::NeedBuild;
    bool usable = false;
    qint64 pending = 0;
    if (FindIndex::inspect(m_connection.db, m_connection.table, PendingAtMost, &usable, &pending)
        || !usable)
        return;
    m_signatures = Signatures::Usable;
    m_pending = pending > 0;
}

void FileFinder::lookAt()
{
    if (m_connection.hasTable && m_signatures == Signatures::Unseen)
        inspect();
}

void FileFinder::drainPending()
{
    if (!m_pending || m_signatures != Signatures::Usable)
        return;
    // Cards another tool stored, changed or deleted: signed afresh as they are now.
    m_pending = false;
    m_journal.setTruncation(true);
    Error error = m_statements.exec("BEGIN");
    if (!error)
        error = FindIndex::drainPending(m_connection.db, m_connection.table);
    if (!error)
        error = m_statements.exec("COMMIT");
    if (error) {
        m_statements.rollbackIfOpen(error);
        m_signatures = Signatures::NeedBuild;
    }
}

void FileFinder::forgetSignatures()
{
    m_sigKeys = {};
    m_sigBits = {};
    m_sigHeads = {};
    m_sigLoaded = false;
    m_walkNext = -1;
}

void FileFinder::follow(CardKey key, const CardFields *fields)
{
    m_walkNext = -1;
    if (m_sigKeys.empty() && !m_sigLoaded)
        return;
    // While they load, a card past the rows loaded so far is read with the rest.
    const auto at = std::lower_bound(m_sigKeys.begin(), m_sigKeys.end(), key);
    if (!m_sigLoaded && at == m_sigKeys.end())
        return;
    const auto index = at - m_sigKeys.begin();
    const bool present = at != m_sigKeys.end() && *at == key;
    if (!fields) {
        if (present) {
            m_sigKeys.erase(at);
            m_sigBits.erase(m_sigBits.begin() + index);
            m_sigHeads.erase(m_sigHeads.begin() + index);
        }
        return;
    }
    const CardSignature::Signature signature = CardSignature::signatureOf(*fields);
    if (present) {
        m_sigBits[index] = signature.bits;
        m_sigHeads[index] = signature.heads;
        return;
    }
    m_sigKeys.insert(at, key);
    m_sigBits.insert(m_sigBits.begin() + index, signature.bits);
    m_sigHeads.insert(m_sigHeads.begin() + index, signature.heads);
}

bool FileFinder::sameBlocks() const
{
    for (std::size_t at = 0; at < m_sigKeys.size();) {
        const qint64 block = PositionIndex::blockOf(m_sigKeys[at]);
        std::size_t end = at;
        while (end < m_sigKeys.size() && PositionIndex::blockOf(m_sigKeys[end]) == block)
            ++end;
        if (m_counts.index().rowsIn(block) != qint64(end - at))
            return false;
        at = end;
    }
    return true;
}

bool FileFinder::needsBuild()
{
    lookAt();
    if (!m_build)
        drainPending();
    return m_connection.hasTable && m_signatures != Signatures::Usable;
}

StoreError::Error FileFinder::buildStep(int cards, qint64 *done, qint64 *total)
{
    *done = 0;
    *total = m_counts.total();
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (!m_build) {
        if (const Error moved = m_connection.identity.check())
            return moved;
        forgetSignatures();
        m_signatures = Signatures::NeedBuild;
        // A write that stopped halfway leaves no transaction open; a build inside one could not
        // be cancelled alone.
        m_journal.setTruncation(true);
        m_build = std::make_unique<FindIndex::Build>(m_connection.db, m_connection.table);
    }
    Error error = m_build->step(std::max(cards, 1));
    if (!error && m_build->isDone())
        error = m_build->commit();
    if (error) {
        m_build.reset();
        return error;
    }
    if (!m_build->isDone()) {
        // Not committed yet: never the whole.
        *total = std::max<qint64>(*total, 1);
        *done = std::min(m_build->built(), *total - 1);
        return ErrNone;
    }
    *done = *total = m_build->built();
    m_build.reset();
    m_signatures = Signatures::Usable;
    return ErrNone;
}

StoreError::Error FileFinder::loadStep(int cards, bool *loaded)
{
    *loaded = true;
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (m_sigLoaded || m_build)
        return ErrNone;
    lookAt();
    drainPending();
    if (m_signatures != Signatures::Usable)
        return ErrNone;
    Error error = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::FindLoad, &error);
    if (stmt) {
        sqlite3_bind_int64(
            stmt, 1, m_sigKeys.empty() ? std::numeric_limits<qint64>::min() : m_sigKeys.back());
        sqlite3_bind_int64(stmt, 2, std::max(cards, 1));
        int rc;
        int rows = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, 1));
            const QByteArray bytes
                = QByteArray::fromRawData(blob, blob ? sqlite3_column_bytes(stmt, 1) : 0);
            if (!CardSignature::wellFormed(bytes)) {
                rc = SQLITE_CORRUPT;
                break;
            }
            const CardSignature::Signature signature = CardSignature::fromBytes(bytes);
            m_sigKeys.push_back(sqlite3_column_int64(stmt, 0));
            m_sigBits.push_back(signature.bits);
            m_sigHeads.push_back(signature.heads);
            ++rows;
        }
        done(stmt);
        if (rc == SQLITE_DONE && rows < std::max(cards, 1)) {
            // One row a card, or the rows are not the table's: as many in each block of keys
            // as the position index counts there.
            if (qint64(m_sigKeys.size()) == m_counts.total() && !m_counts.loadBlocks()
                && sameBlocks())
                m_sigLoaded = true;
            else
                rc = SQLITE_CORRUPT;
        }
        error = rc == SQLITE_DONE || rc == SQLITE_ROW ? ErrNone : m_statements.failure(rc);
    }
    if (error) {
        // Damaged, or not the table's: the cards are searched one by one until a build.
        forgetSignatures();
        m_signatures = Signatures::NeedBuild;
        return ErrNone;
    }
    *loaded = m_sigLoaded;
    return ErrNone;
}

StoreError::Error FileFinder::step(const CardSignature::Filter &filter, qint64 from, int cards,
    QVector<FoundCard> *found, qint64 *next)
{
    *next = from = std::max<qint64>(from, 0);
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (from >= m_counts.total() || cards <= 0)
        return ErrNone;
    lookAt();
    if (m_signatures == Signatures::Usable && !m_sigLoaded && !m_build) {
        // A slice of the load; the cards are looked at once all are in.
        bool loaded = false;
        if (const Error error = loadStep(std::max(cards, 8192), &loaded))
            return error;
        if (m_signatures == Signatures::Usable && !loaded)
            return ErrNone;
    }
    if (m_sigLoaded)
        return signatureWalk(filter, from, cards, found, next);
    return plainWalk(from, cards, found, next);
}

StoreError::Error FileFinder::signatureWalk(const CardSignature::Filter &filter, qint64 from,
    int cards, QVector<FoundCard> *found, qint64 *next)
{
    // A step reads a few cards at most, so that the first results come after a few reads,
    // not after every candidate of the slice.
    constexpr int MostReads = 32;
    const qint64 end = std::min<qint64>(from + cards, qint64(m_sigKeys.size()));
    int reads = 0;
    for (qint64 at = from; at < end; ++at) {
        if (!filter.mayMatch(m_sigBits[at], m_sigHeads[at]))
            continue;
        if (reads++ == MostReads) {
            *next = at;
            return ErrNone;
        }
        FoundCard card;
        card.position = at;
        card.record.key = m_sigKeys[at];
        if (const Error error = m_statements.read(card.record.key, &card.record.fields)) {
            *next = at;
            if (error != ErrRecordGone)
                return error;
            // A signature without its card: not the table's signatures after all.
            forgetSignatures();
            m_signatures = Signatures::NeedBuild;
            return ErrNone;
        }
        found->append(card);
    }
    *next = end;
    return ErrNone;
}

StoreError::Error FileFinder::plainWalk(
    qint64 from, int cards, QVector<FoundCard> *found, qint64 *next)
{
    // By key from where the last walk stopped, rather than by position (each a count from an
    // anchor).
    CardKey first = std::numeric_limits<qint64>::min();
    if (from == m_walkNext) {
        if (m_walkKey == std::numeric_limits<qint64>::max())
            return ErrNone;
        first = m_walkKey + 1;
    } else if (from > 0) {
        CardRecord record;
        if (const Error error = m_cards.readAt(from, &record))
            return error;
        first = record.key;
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::WalkFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, first);
    sqlite3_bind_int64(stmt, 2, std::min<qint64>(cards, m_counts.total() - from));
    int rc;
    qint64 at = from;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        FoundCard card;
        card.position = at++;
        card.record.key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.record.fields[field] = fromColumn(stmt, field + 1);
        m_walkKey = card.record.key;
        found->append(card);
    }
    done(stmt);
    if (rc != SQLITE_DONE) {
        m_walkNext = -1;
        return m_statements.failure(rc);
    }
    // Fewer rows than counted: the walk is at the table's end.
    *next = at == from + std::min<qint64>(cards, m_counts.total() - from) ? at : m_counts.total();
    m_walkNext = at > from ? *next : -1;
    return ErrNone;
}

void FileFinder::forgetTable()
{
    m_build.reset();
    forgetSignatures();
    m_signatures = Signatures::NeedBuild;
    m_pending = false;
}
