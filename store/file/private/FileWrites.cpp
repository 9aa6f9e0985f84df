#include "FileWrites.h"
#include "FileFinder.h"
#include "FileJournal.h"
#include "FileStatements.h"
#include "FileWipe.h"
#include "FindIndex.h"

#include <sqlite3.h>

using SqlText::bindFields;
using SqlText::bindText;
using SqlText::done;

StoreError::Error FileWrites::mayWrite()
{
    if (!m_connection.hasTable)
        return ErrNotOpen;
    if (m_finder.building())
        return ErrInUse;
    if (const Error moved = m_connection.identity.check())
        return moved;
    m_finder.lookAt();
    return ErrNone;
}

StoreError::Error FileWrites::insert(const CardFields &fields, CardKey *key)
{
    if (const Error refused = mayWrite())
        return refused;
    // Read before anything can leave the file unsure of a row (an uncertain insert below), so
    // that the blocks always count what the program counts.
    Error error = m_counts.loadBlocks();
    if (error)
        return error;
    if (m_uncertainKey > 0) {
        // An earlier attempt at this record failed where it may have reached the file: look
        // for it before storing the record again.
        const CardKey candidate = m_uncertainKey;
        CardFields stored;
        error = m_statements.read(candidate, &stored);
        if (error && error != ErrRecordGone)
            return error;
        m_uncertainKey = 0;
        if (!error && stored == m_uncertainFields) {
            m_counts.index().add(candidate, +1);
            error = stored == fields ? ErrNone : update({ candidate, stored }, fields);
            if (error) {
                m_counts.index().add(candidate, -1);
                m_uncertainKey = candidate;
                return error;
            }
            *key = candidate;
            return ErrNone;
        }
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::Insert, &prepared);
    if (!stmt)
        return prepared;
    bindFields(stmt, fields);
    m_journal.setTruncation(false);
    sqlite3_set_last_insert_rowid(m_connection.db, 0);
    std::function<Error()> sign;
    if (m_finder.usable()) {
        sign = [this, &fields]() {
            Error prepared = ErrNone;
            sqlite3_stmt *put = m_statements.table(FileStatements::FindPut, &prepared);
            return put ? FindIndex::put(put, sqlite3_last_insert_rowid(m_connection.db), fields)
                       : prepared;
        };
    }
    bool marking = false;
    error = countedWrite(stmt, &marking, sign);
    const Landed stored
        = error ? outcome(error, sqlite3_last_insert_rowid(m_connection.db), &fields) : Landed::Yes;
    m_counts.afterWrite(marking, stored);
    if (stored != Landed::Yes) {
        m_counts.index().forgetKnown();
        m_uncertainKey = sqlite3_last_insert_rowid(m_connection.db);
        m_uncertainFields = fields;
        m_finder.forgetSignatures();
        return error;
    }
    *key = sqlite3_last_insert_rowid(m_connection.db);
    m_counts.index().add(*key, +1);
    m_finder.follow(*key, &fields);
    return ErrNone;
}

StoreError::Error FileWrites::update(const CardRecord &seen, const CardFields &fields)
{
    if (const Error refused = mayWrite())
        return refused;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::Update, &prepared);
    if (!stmt)
        return prepared;
    bindFields(stmt, fields);
    sqlite3_bind_int64(stmt, 6, seen.key);
    m_journal.setTruncation(true);
    bool gone = false;
    const auto write = [this, stmt, &gone]() {
        const Error error = m_statements.stepDone(stmt);
        gone = !error && sqlite3_changes(m_connection.db) != 1;
        // Nothing changed: nothing to sign, and the transaction is rolled back.
        return gone ? ErrRecordGone : error;
    };
    std::function<Error()> sign;
    if (m_finder.usable()) {
        sign = [this, &seen, &fields]() {
            Error prepared = ErrNone;
            sqlite3_stmt *put = m_statements.table(FileStatements::FindPut, &prepared);
            return put ? FindIndex::put(put, seen.key, fields) : prepared;
        };
    }
    // The text replaced stays in the file until closing wipes it.
    sign = owingWipe(std::move(sign));
    const Error error = sign ? signedWrite(write, sign) : write();
    if (gone)
        return ErrRecordGone;
    if (error && outcome(error, seen.key, &fields) != Landed::Yes) {
        m_finder.forgetSignatures();
        return error;
    }
    m_wipe.setOwed();
    m_finder.follow(seen.key, &fields);
    return ErrNone;
}

StoreError::Error FileWrites::remove(const CardRecord &seen)
{
    if (const Error refused = mayWrite())
        return refused;
    Error error = m_counts.loadBlocks();
    if (error)
        return error;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = m_statements.table(FileStatements::Delete, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, seen.key);
    m_journal.setTruncation(true);
    std::function<Error()> sign;
    if (m_finder.usable()) {
        sign = [this, &seen]() {
            Error prepared = ErrNone;
            sqlite3_stmt *drop = m_statements.table(FileStatements::FindDrop, &prepared);
            if (!drop)
                return prepared;
            sqlite3_bind_int64(drop, 1, seen.key);
            return m_statements.stepDone(drop);
        };
    }
    // The text deleted stays in the file until closing wipes it.
    sign = owingWipe(std::move(sign));
    bool marking = false;
    error = countedWrite(stmt, &marking, sign);
    const Landed gone = error ? outcome(error, seen.key, nullptr) : Landed::Yes;
    m_counts.afterWrite(marking, gone);
    // No row deleted: an earlier Delete of this record reached the file though it failed
    // after its commit point. The record is gone, as the user asked.
    if (gone != Landed::Yes) {
        m_counts.index().forgetKnown();
        m_finder.forgetSignatures();
        return error;
    }
    m_wipe.setOwed();
    m_counts.index().add(seen.key, -1);
    m_finder.follow(seen.key, nullptr);
    return ErrNone;
}

std::function<StoreError::Error()> FileWrites::owingWipe(std::function<Error()> sign)
{
    m_wipe.textReplaced();
    if (m_wipe.owed())
        return sign;
    return [this, sign]() {
        Error error = sign ? sign() : ErrNone;
        if (error)
            return error;
        Error prepared = ErrNone;
        sqlite3_stmt *owe = m_statements.file(FileStatements::OweWipe, &prepared);
        // A file without the mark owes nothing yet: its first close after a change wipes it.
        return owe ? m_statements.stepDone(owe) : ErrNone;
    };
}

StoreError::Error FileWrites::countedWrite(
    sqlite3_stmt *stmt, bool *marking, const std::function<Error()> &sign)
{
    // Once the file is known to be marked, a record stored or deleted is its own transaction
    // with its signature, and writes the pages that bare SQLite writes for the two.
    *marking = m_counts.writeMarks();
    const auto write = [this, stmt]() { return m_statements.stepDone(stmt); };
    if (!*marking)
        return sign ? signedWrite(write, sign) : write();
    Error error = ErrNone;
    sqlite3_stmt *mark = m_statements.file(FileStatements::TakeOutTotal, &error);
    if (!mark) {
        done(stmt);
        return error;
    }
    bindText(mark, 1, m_connection.tableName());
    const auto markAndWrite = [this, mark, stmt]() {
        Error error = m_statements.stepDone(mark);
        if (!error)
            error = m_statements.stepDone(stmt);
        done(mark);
        done(stmt);
        return error;
    };
    return signedWrite(markAndWrite, sign);
}

StoreError::Error FileWrites::signedWrite(
    const std::function<Error()> &write, const std::function<Error()> &sign)
{
    Error error = m_statements.exec("BEGIN");
    if (!error)
        error = write();
    if (!error && sign)
        error = sign();
    if (!error)
        error = m_statements.exec("COMMIT");
    return error ? m_statements.rollbackIfOpen(error) : ErrNone;
}

Landed FileWrites::outcome(Error error, CardKey key, const CardFields *fields)
{
    // A write can fail after its commit point (syncing the emptied journal): the change is in
    // the file though SQLite reports the error. Reading the record back tells which it was,
    // so that a retry does not store a new record twice and the counts match the file.
    if (error != ErrDiskIo || key <= 0)
        return Landed::No;
    CardFields stored;
    const Error readError = m_statements.read(key, &stored);
    if (readError && readError != ErrRecordGone)
        return Landed::Unknown;
    if (!fields)
        return readError ? Landed::Yes : Landed::No;
    return !readError && stored == *fields ? Landed::Yes : Landed::No;
}

StoreError::Error FileWrites::settle()
{
    if (m_uncertainKey <= 0)
        return ErrNone;
    // A record whose insert failed where it may have reached the file all the same.
    CardFields stored;
    const Error error = m_statements.read(m_uncertainKey, &stored);
    if (error && error != ErrRecordGone)
        return error;
    if (!error && stored == m_uncertainFields)
        m_counts.index().add(m_uncertainKey, +1);
    m_uncertainKey = 0;
    return ErrNone;
}
