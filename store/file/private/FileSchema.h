#pragma once

#include "CardSchema.h"

// The card file's own SQL (SQLite): the statements that create a table, store a card and keep
// the index beside the tables (trovask_blocks, trovask_counts and three triggers per table),
// and the find signatures' tables. Every name comes from CardSchema's fixed lists.
namespace FileSchema {

QString createTable(CardTable table);
// Stores a card: the five fields bound as ?1 to ?5, in the order of fieldNames().
QString insertCard(CardTable table);

// The index beside the tables.
inline constexpr char BlocksTable[] = "\"trovask_blocks\"";
inline constexpr char CountsTable[] = "\"trovask_counts\"";
// The mark of a file left clean of deleted text: one row, the header's change counter as it
// stood then, or 0 when a wipe is owed. A file without it is of unknown state.
inline constexpr char WipedTable[] = "\"trovask_wiped\"";
// Inside a savepoint: creates the index's tables if need be and drops the table's triggers and
// counts, so that they can be counted afresh.
QString clearIndex(CardTable table);
// After the blocks are counted: the table's total from them, and the triggers that keep both
// right when another SQLite tool writes the table. Ends the savepoint.
QString finishIndex(CardTable table, int blockShift);

// The signatures that let a search pass over cards (one table beside each card table): the
// card's rowid and its signature, no text. The table's name carries the signatures' format, so
// that a file whose signatures are of another format has none of this one.
QString findTable(CardTable table, int format);
QString createFindTable(CardTable table, int format);
// Which cards another SQLite tool stored, changed or deleted since the signatures were last
// right: the table's name and the card's rowid, kept by three triggers on each card table
// (this program's connection switches triggers off and keeps the signatures itself).
inline constexpr char FindPendingTable[] = "\"trovask_find_pending\"";
QString findTriggerName(CardTable table, const char *kind);
// Inside the caller's transaction: an empty signature table of the format in place of any of
// this or an earlier format, the pending table if need be with none of the table's rows, and
// the table's three triggers.
QString setUpFind(CardTable table, int format);

} // namespace FileSchema
