/*
 * Builds the SQL text for a card table, its block and total counts and its find signatures;
 * nothing is run here. clearIndex and finishIndex are two halves of one script: the first opens a
 * savepoint, the blocks are to be counted while it is open, and the second adds the total and the
 * triggers and releases it. Table names are written into the text, since SQLite binds values but
 * not identifiers.
 */
#include "FileSchema.h"

namespace FileSchema {

using CardSchema::fieldList;
using CardSchema::fieldNames;
using CardSchema::quoted;
using CardSchema::tableName;
using CardSchema::triggerName;

namespace {

    // The table's name as an SQL string, for the index's rows.
    QString literal(CardTable table)
    {
        // Nothing is escaped, so the name must hold no apostrophe.
        return QLatin1Char('\'') + tableName(table) + QLatin1Char('\'');
    }

} // namespace

QString createTable(CardTable table)
{
    QStringList columns;
    for (const QString &field : fieldNames())
        columns << quoted(field) + QLatin1String(" TEXT");
    return QStringLiteral("CREATE TABLE %1(%2)")
        .arg(quoted(tableName(table)), columns.join(QLatin1Char(',')));
}

QString findTable(CardTable table, int format)
{
    // Format 1 has no number in its name: 1 gives trovask_find_, 3 gives trovask_find3_.
    const QString prefix = format <= 1 ? QStringLiteral("trovask_find_")
                                       : QStringLiteral("trovask_find%1_").arg(format);
    return quoted(prefix + tableName(table));
}

QString createFindTable(CardTable table, int format)
{
    return QStringLiteral("CREATE TABLE %1(\"id\" INTEGER PRIMARY KEY, \"sig\" BLOB NOT NULL)")
        .arg(findTable(table, format));
}

QString insertCard(CardTable table)
{
    // The key is not among the columns, so SQLite chooses the new card's rowid.
    return QStringLiteral("INSERT INTO %1(%2) VALUES(?1,?2,?3,?4,?5)")
        .arg(quoted(tableName(table)), fieldList());
}

QString clearIndex(CardTable table)
{
    // Both count tables are shared between card tables, so only this one's rows are deleted.
    return QStringLiteral(
        "SAVEPOINT trovask_index;"
        "CREATE TABLE IF NOT EXISTS %1(\"tbl\" TEXT NOT NULL, \"blk\" INTEGER NOT NULL,"
        " \"n\" INTEGER NOT NULL, PRIMARY KEY(\"tbl\",\"blk\")) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS %6(\"tbl\" TEXT NOT NULL PRIMARY KEY,"
        " \"n\" INTEGER NOT NULL) WITHOUT ROWID;"
        "DROP TRIGGER IF EXISTS %3; DROP TRIGGER IF EXISTS %4; DROP TRIGGER IF EXISTS %5;"
        "DELETE FROM %1 WHERE \"tbl\"=%2; DELETE FROM %6 WHERE \"tbl\"=%2;")
        .arg(QLatin1String(BlocksTable), literal(table), quoted(triggerName(table, "ins")),
            quoted(triggerName(table, "del")), quoted(triggerName(table, "upd")),
            QLatin1String(CountsTable));
}

QString finishIndex(CardTable table, int blockShift)
{
    // The total is a plain INSERT, so it needs clearIndex to have deleted the old row; coalesce
    // turns the NULL sum of an empty table into 0. A card falls in block rowid >> shift: with a
    // shift of 10, rowid 2050 is in block 2. A changed rowid moves between blocks and leaves the
    // total alone. Each arg call fills the lowest numbers left, so the shift must come before the
    // last name.
    return QStringLiteral(
        "INSERT INTO %8 SELECT %3, coalesce(sum(\"n\"), 0) FROM %1 WHERE \"tbl\"=%3;"
        "CREATE TRIGGER %4 AFTER INSERT ON %2 BEGIN"
        " INSERT INTO %1 VALUES(%3, new.rowid >> %7, 1)"
        " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE SET \"n\"=\"n\"+1;"
        " UPDATE %8 SET \"n\"=\"n\"+1 WHERE \"tbl\"=%3; END;"
        "CREATE TRIGGER %5 AFTER DELETE ON %2 BEGIN"
        " UPDATE %1 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3 AND \"blk\"=old.rowid >> %7;"
        " UPDATE %8 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3; END;"
        "CREATE TRIGGER %6 AFTER UPDATE ON %2 WHEN old.rowid IS NOT new.rowid BEGIN"
        " UPDATE %1 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3 AND \"blk\"=old.rowid >> %7;"
        " INSERT INTO %1 VALUES(%3, new.rowid >> %7, 1)"
        " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE SET \"n\"=\"n\"+1; END;"
        "RELEASE trovask_index;")
        .arg(QLatin1String(BlocksTable), quoted(tableName(table)), literal(table),
            quoted(triggerName(table, "ins")), quoted(triggerName(table, "del")),
            quoted(triggerName(table, "upd")))
        .arg(blockShift)
        .arg(QLatin1String(CountsTable));
}

QString findTriggerName(CardTable table, const char *kind)
{
    return QStringLiteral("trovask_%1_find_%2").arg(tableName(table), QLatin1String(kind));
}

QString setUpFind(CardTable table, int format)
{
    QString sql;
    // The format's own table goes too, so that the plain CREATE TABLE below can succeed: format 3
    // drops those of 1, 2 and 3.
    for (int older = 1; older <= format; ++older)
        sql += QStringLiteral("DROP TABLE IF EXISTS %1;").arg(findTable(table, older));
    // OR IGNORE keeps one pending row for a card changed many times. An update notes both rowids,
    // as a changed key affects the signatures of both.
    return sql
        + QStringLiteral(
            "%1;"
            "CREATE TABLE IF NOT EXISTS %2(\"tbl\" TEXT NOT NULL, \"id\" INTEGER NOT NULL,"
            " PRIMARY KEY(\"tbl\",\"id\")) WITHOUT ROWID;"
            "DELETE FROM %2 WHERE \"tbl\"=%3;"
            "DROP TRIGGER IF EXISTS %4; DROP TRIGGER IF EXISTS %5; DROP TRIGGER IF EXISTS %6;"
            "CREATE TRIGGER %4 AFTER INSERT ON %7 BEGIN"
            " INSERT OR IGNORE INTO %2 VALUES(%3, new.rowid); END;"
            "CREATE TRIGGER %5 AFTER DELETE ON %7 BEGIN"
            " INSERT OR IGNORE INTO %2 VALUES(%3, old.rowid); END;"
            "CREATE TRIGGER %6 AFTER UPDATE ON %7 BEGIN"
            " INSERT OR IGNORE INTO %2 VALUES(%3, old.rowid);"
            " INSERT OR IGNORE INTO %2 VALUES(%3, new.rowid); END;")
              .arg(createFindTable(table, format), QLatin1String(FindPendingTable), literal(table),
                  quoted(findTriggerName(table, "ins")), quoted(findTriggerName(table, "del")),
                  quoted(findTriggerName(table, "upd")), quoted(tableName(table)));
}

} // namespace FileSchema
