#include "PgStatements.h"

#include "PgFind.h"

#include <QStringList>

namespace {

constexpr char KeyColumn[] = "\"trovask_key\"";
constexpr char VersionColumn[] = "\"trovask_version\"";
constexpr char TokenColumn[] = "\"trovask_token\"";

} // namespace

QString PgStatements::blockShift()
{
    return QString::number(PositionIndex::BlockShift);
}

// `folding` is no part of the name, though it changes the text of Insert and Update. Table 1 and
// statement 4 give "trovask_1_4".
QByteArray PgStatements::name(Sql which, CardTable table)
{
    return "trovask_" + QByteArray::number(int(table)) + '_' + QByteArray::number(which);
}

QString PgStatements::text(Sql which, CardTable table, bool folding)
{
    const QString name = CardSchema::quoted(CardSchema::tableName(table));
    const QString key = QLatin1String(KeyColumn);
    const QString version = QLatin1String(VersionColumn);
    const QString fields = CardSchema::fieldList();
    // What the block counts were when this statement read them: the total's row is rewritten
    // by every insert and delete (by the triggers that keep the block counts), so its
    // transaction id changes exactly when the block counts may have.
    const auto stamp = [&](int parameter) {
        return QStringLiteral("(SELECT \"xmin\"::text FROM \"trovask_counts\" WHERE "
                              "\"tbl\"=$%1::text)")
            .arg(parameter);
    };
    // The table's total, a blank and its stamp, in one look at the total's row; the table's
    // name bound as the parameter given. Null where the table has no total kept: the moves
    // then count it with Total, which counts the cards when it must.
    const auto totalAndStamp = [&](int parameter) {
        return QStringLiteral("(SELECT \"n\"::text||' '||\"xmin\"::text FROM"
                              " \"trovask_counts\" WHERE \"tbl\"=$%1::text)")
            .arg(parameter);
    };
    // The key `offset` cards on from a key, counted in the index alone: skipped cards are
    // never read.
    const auto keyAfter = [&](const char *compare, const char *order) {
        return QStringLiteral("(SELECT %1 FROM %2 WHERE %1%3$1::bigint ORDER BY %1%4"
                              " OFFSET $2::bigint LIMIT 1)")
            .arg(key, name, QLatin1String(compare), QLatin1String(order));
    };
    switch (which) {
    case ReadForward:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=%6")
            .arg(key, fields, version, totalAndStamp(3), name, keyAfter(">", ""));
    case ReadBack:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=%6")
            .arg(key, fields, version, totalAndStamp(3), name, keyAfter("<", " DESC"));
    case ByKey:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1=$1::bigint")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Next:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1>$1::bigint ORDER BY %1 LIMIT 1")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Previous:
        return QStringLiteral("SELECT %1,%2,%3,%4 FROM %5 WHERE %1<$1::bigint ORDER BY %1 DESC"
                              " LIMIT 1")
            .arg(key, fields, version, totalAndStamp(2), name);
    case Blocks:
        return QStringLiteral("SELECT \"blk\",\"n\",%1 FROM \"trovask_blocks\" WHERE"
                              " \"tbl\"=$1::text ORDER BY \"blk\"")
            .arg(stamp(1));
    case RowsForward:
        return QStringLiteral("SELECT %1,\"Name\",\"Phone\",%2 FROM %3 WHERE %1>=%4 ORDER BY %1"
                              " LIMIT $3::bigint")
            .arg(key, stamp(4), name, keyAfter(">", ""));
    case Total:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2))")
            .arg(totalAndStamp(1), name);
    case CountBefore:
        return QStringLiteral("SELECT %1,(SELECT count(*) FROM %2 WHERE %3>=$1::bigint AND"
                              " %3<$2::bigint)")
            .arg(totalAndStamp(3), name, key);
    case CountFromKey:
        return QStringLiteral(
            "SELECT %1,(SELECT count(*) FROM (SELECT 1 FROM %2 WHERE %3>=$1::bigint"
            " ORDER BY %3 LIMIT %4) AS \"near\")")
            .arg(totalAndStamp(2), name, key)
            .arg(NearCards + 1);
    case Insert:
        // With the transaction's number, to ask after it when the commit's answer is lost.
        return QStringLiteral("INSERT INTO %1(%2%5) VALUES($1,$2,$3,$4,$5%6) RETURNING %3,%4,"
                              "pg_current_xact_id()::text")
            .arg(name, fields, key, version, folding ? PgFind::insertColumns() : QString(),
                folding ? PgFind::insertValues() : QString());
    case Update: {
        QStringList sets;
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            sets << QStringLiteral("%1=$%2").arg(
                CardSchema::quoted(CardSchema::fieldNames().at(field)), QString::number(field + 1));
        if (folding)
            sets << PgFind::updateSets();
        return QStringLiteral("UPDATE %1 SET %2 WHERE %3=$6::bigint AND %4=$7::bigint RETURNING %4")
            .arg(name, sets.join(QLatin1Char(',')), key, version);
    }
    case Delete:
        return QStringLiteral("DELETE FROM %1 WHERE %2=$1::bigint AND %3=$2::bigint")
            .arg(name, key, version);
    case Probe:
        return QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %1=$1::bigint")
            .arg(key, fields, version, name);
    case Fate:
        return QStringLiteral("SELECT pg_xact_status($1::text::xid8)");
    case InsertOnce:
        // The total and the cards after the new one as the statement saw the table before it
        // stored the card: its place among those, counted in the index alone.
        return QStringLiteral(
            "INSERT INTO %1(%2%3,%4) VALUES($1,$2,$3,$4,$5%5,$7::uuid) ON CONFLICT (%4) DO NOTHING"
            " RETURNING %6,%7,%8,(SELECT count(*) FROM (SELECT 1 FROM %1 AS \"o\" WHERE"
            " \"o\".%6>%1.%6 ORDER BY \"o\".%6 LIMIT %9) AS \"near\")")
            .arg(name, fields, PgFind::insertColumns(), QLatin1String(TokenColumn),
                PgFind::insertValues(), key, version, totalAndStamp(8))
            .arg(NearCards + 1);
    case ByToken:
        return QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %5=$1::uuid")
            .arg(key, fields, version, name, QLatin1String(TokenColumn));
    case Recount:
        return QStringLiteral("SELECT \"trovask_recount\"($1::text,$2::boolean)");
    case TotalSummed:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2)),((SELECT \"n\""
                              " FROM \"trovask_counts\" WHERE \"tbl\"=$1::text) IS NOT DISTINCT"
                              " FROM (SELECT coalesce(sum(\"n\"),0) FROM \"trovask_blocks\""
                              " WHERE \"tbl\"=$1::text))")
            .arg(totalAndStamp(1), name);
    case TotalChecked:
        return QStringLiteral("SELECT coalesce(%1,(SELECT count(*)::text FROM %2)),(%3)")
            .arg(totalAndStamp(1), name,
                totalsCheckSql(name, QStringLiteral("\"trovask_counts\""),
                    QStringLiteral("\"trovask_blocks\""), QStringLiteral("$1::text")));
    case CardsAfter:
        return QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %1>$1::bigint ORDER BY %1"
                              " LIMIT $2::bigint")
            .arg(key, fields, version, name);
    case TransactionId:
        return QStringLiteral("SELECT pg_current_xact_id()::text");
    case AddMany: {
        // One array for each field ($1 to $5) and, where the table carries it, one of the
        // folded texts ($6): the cards stored in the arrays' order, so that their keys keep it,
        // and each folded text with its checksum as a single insert writes it.
        const int arrays = CardSchema::FieldCount + (folding ? 1 : 0);
        QStringList bound;
        QStringList columns;
        for (int array = 1; array <= arrays; ++array) {
            bound << QStringLiteral("$%1::text[]").arg(array);
            columns << QStringLiteral("\"c%1\"").arg(array);
        }
        QStringList selected = columns;
        if (folding)
            selected << QStringLiteral("\"trovask_fold_sum\"(\"c1\",\"c2\",\"c3\",\"c4\",\"c6\")");
        return QStringLiteral("WITH \"added\" AS (INSERT INTO %1(%2%3) SELECT %4 FROM unnest(%5)"
                              " WITH ORDINALITY AS \"u\"(%6,\"o\") ORDER BY \"o\" RETURNING %7)"
                              " SELECT min(%7)::text,count(*)::text FROM \"added\"")
            .arg(name, fields, folding ? PgFind::insertColumns() : QString(),
                selected.join(QLatin1Char(',')), bound.join(QLatin1Char(',')),
                columns.join(QLatin1Char(',')), key);
    }
    case SqlCount:
        break;
    }
    return QString();
}

// On an empty table the lowest and highest keys are null, and the check passes if the total is 0
// and no block holds cards. Blocks between the first and last are checked only through the sum and
// for negative counts.
QString PgStatements::totalsCheckSql(
    const QString &table, const QString &counts, const QString &blocks, const QString &which)
{
    // Filled in with replace, not arg, because PgSetupSql passes "%1$s" as the table for the
    // server's format() to fill, and arg would take its %1 as a marker. With a shift of 10, a
    // highest key of 2500 lies in block 2, so keys 2048 to 2500 are counted against that block.
    return QStringLiteral(
        "WITH \"k\" AS (SELECT pg_catalog.min(\"trovask_key\") AS \"lo\","
        " pg_catalog.max(\"trovask_key\") AS \"hi\" FROM %1$s),"
        " \"b\" AS (SELECT \"blk\", \"n\" FROM COUNTS_BLOCKS WHERE \"tbl\" = $1)"
        " SELECT (SELECT \"n\" FROM COUNTS_TOTALS WHERE \"tbl\" = $1) IS NOT DISTINCT FROM"
        " (SELECT coalesce(pg_catalog.sum(\"n\"), 0) FROM \"b\")"
        " AND NOT EXISTS (SELECT 1 FROM \"b\" WHERE \"n\" < 0)"
        " AND ((SELECT pg_catalog.max(\"blk\") FROM \"b\" WHERE \"n\" > 0) IS NOT DISTINCT FROM"
        " ((SELECT \"hi\" FROM \"k\") >> BLOCK_SHIFT))"
        " AND ((SELECT pg_catalog.min(\"blk\") FROM \"b\" WHERE \"n\" > 0) IS NOT DISTINCT FROM"
        " ((SELECT \"lo\" FROM \"k\") >> BLOCK_SHIFT))"
        " AND coalesce((SELECT \"n\" FROM \"b\" WHERE \"blk\" = (SELECT \"hi\" FROM"
        " \"k\") >> BLOCK_SHIFT), 0) = (SELECT pg_catalog.count(*) FROM %1$s WHERE \"trovask_key\" "
        ">="
        " ((SELECT \"hi\" FROM \"k\") >> BLOCK_SHIFT) << BLOCK_SHIFT AND \"trovask_key\" <= "
        "(SELECT \"hi\" FROM"
        " \"k\"))"
        " AND coalesce((SELECT \"n\" FROM \"b\" WHERE \"blk\" = (SELECT \"lo\" FROM"
        " \"k\") >> BLOCK_SHIFT), 0) = (SELECT pg_catalog.count(*) FROM %1$s WHERE \"trovask_key\" "
        ">="
        " (SELECT \"lo\" FROM \"k\") AND \"trovask_key\" < (((SELECT \"lo\" FROM \"k\") >> "
        "BLOCK_SHIFT)"
        " + 1) << BLOCK_SHIFT)")
        .replace(QLatin1String("BLOCK_SHIFT"), blockShift())
        .replace(QLatin1String("COUNTS_BLOCKS"), blocks)
        .replace(QLatin1String("COUNTS_TOTALS"), counts)
        .replace(QLatin1String("%1$s"), table)
        .replace(QLatin1String("$1"), which);
}
