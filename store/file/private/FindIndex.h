#pragma once

#include "CardBackend.h"
#include "CardSignature.h"
#include "FileSchema.h"

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The signatures of a card table's cards, in the file beside the table (FileSchema::findTable),
// read and written on the store's own connection. A row is a function of one card alone, so a
// card stored or deleted rewrites its own row and no other.
namespace FindIndex {

struct Entry
{
    CardKey key = 0;
    CardSignature::Signature signature;
};

// The signature table of the current format.
QString tableName(CardTable table);
QString putSql(CardTable table);
QString dropSql(CardTable table);

// The card's row, put in place of any before it; in the caller's transaction, if any.
StoreError::Error put(sqlite3 *db, CardTable table, CardKey key, const CardFields &fields);
// Binds and runs a prepared putSql statement.
StoreError::Error put(sqlite3_stmt *stmt, CardKey key, const CardFields &fields);
StoreError::Error drop(sqlite3 *db, CardTable table, CardKey key);
// Every row, in key order. ErrTableMissing when the table has no signatures at all.
StoreError::Error load(sqlite3 *db, CardTable table, std::vector<Entry> *entries);

// Whether the table's signatures can be trusted as they are in the file: the signature table of
// this format and the three triggers are there, and another tool changed no more than
// `pendingAtMost` cards since (*pending of them). ErrNone with *usable false when they cannot.
StoreError::Error inspect(
    sqlite3 *db, CardTable table, qint64 pendingAtMost, bool *usable, qint64 *pending);
// In the caller's transaction: the rows of the cards another tool changed, made from the cards
// as they are now (a card gone, its row too), and the pending list of the table emptied.
StoreError::Error drainPending(sqlite3 *db, CardTable table);

// Building the signatures of every card afresh, a slice at a time, in one transaction: a
// Cancel (or a build left undone, or a crash) leaves the file as it was, and the build
// replaces any signatures the table had only when it is committed.
class Build
{
public:
    Build(sqlite3 *db, CardTable table);
    ~Build();
    Build(const Build &) = delete;
    Build &operator=(const Build &) = delete;

    // Makes the signatures of up to `cards` more cards.
    StoreError::Error step(int cards);
    bool isDone() const { return m_done; }
    qint64 built() const { return m_built; }
    StoreError::Error commit();
    void cancel();

private:
    StoreError::Error begin();
    StoreError::Error fail(int code);

    sqlite3 *m_db;
    CardTable m_table;
    sqlite3_stmt *m_read = nullptr;
    sqlite3_stmt *m_write = nullptr;
    bool m_begun = false;
    bool m_done = false;
    qint64 m_built = 0;
};

} // namespace FindIndex
