#include "PgSetupSql.h"

#include "PgFind.h"
#include "PgStatements.h"

namespace {

constexpr char TokenColumn[] = "\"trovask_token\"";

using Names = PgSetupSql::Names;
using Function = PgSetupSql::Function;

// The operators of the functions' bodies, named with their schema as well: a login who may
// make an operator anywhere on the path could otherwise offer a better match.
QString op(const char *symbol)
{
    return QStringLiteral(" OPERATOR(pg_catalog.%1) ").arg(QLatin1String(symbol));
}

// Every change of a card's text raises its version; the key stays the card's. A write that
// leaves the five fields as they were (the set-up folding a card for finding) leaves the
// version too, so that nobody who holds the card is refused for it.
Function versionFunction()
{
    QStringList fresh;
    QStringList old;
    for (const QString &field : CardSchema::fieldNames()) {
        fresh << QStringLiteral("NEW.") + CardSchema::quoted(field);
        old << QStringLiteral("OLD.") + CardSchema::quoted(field);
    }
    return { QStringLiteral("trovask_next_version"), QString(),
        QStringLiteral(" BEGIN NEW.\"trovask_version\" := OLD.\"trovask_version\"%1CASE WHEN"
                       " (%2) IS DISTINCT FROM (%3) THEN 1 ELSE 0 END;"
                       " NEW.\"trovask_key\" := OLD.\"trovask_key\"; RETURN NEW; END ")
            .arg(op("+"), fresh.join(QLatin1Char(',')), old.join(QLatin1Char(','))),
        QStringLiteral("RETURNS trigger LANGUAGE plpgsql"), false };
}

} // namespace

QString PgSetupSql::Function::sql(const Names &names) const
{
    return QStringLiteral("CREATE OR REPLACE FUNCTION %1(%2) %3%4%5 AS $f$%6$f$")
        .arg(names.of(name), arguments, head,
            definer ? QStringLiteral(" SECURITY DEFINER") : QString(), names.path(), body);
}

// The functions behind the triggers that keep the totals and the block counts, and the record
// of who changed what: they run with their owner's rights, so that a clerk needs none on those
// tables beyond reading the totals, and cannot write them otherwise.
QVector<PgSetupSql::Function> PgSetupSql::functions(const Names &names)
{
    const QString counts = names.of("trovask_counts");
    const QString blocks = names.of("trovask_blocks");
    const QString record = names.of("trovask_record");
    const QString table = QStringLiteral("TG_TABLE_NAME::pg_catalog.text");
    const QString trigger = QStringLiteral("RETURNS trigger LANGUAGE plpgsql");
    QVector<Function> all;
    all << Function { QStringLiteral("trovask_counted_in"), QString(),
        QStringLiteral(" BEGIN UPDATE %1 SET \"n\" = \"n\"%3(SELECT pg_catalog.count(*) FROM"
                       " \"trovask_new\") WHERE \"tbl\"%4%5;"
                       " INSERT INTO %2 SELECT %5, \"trovask_key\"%6 %7, pg_catalog.count(*) FROM"
                       " \"trovask_new\" GROUP BY 2 ON CONFLICT (\"tbl\", \"blk\") DO UPDATE SET"
                       " \"n\" = %2.\"n\"%3EXCLUDED.\"n\"; RETURN NULL; END ")
            .arg(counts, blocks, op("+"), op("="), table, op(">>"), PgStatements::blockShift()),
        trigger, true };
    all << Function { QStringLiteral("trovask_counted_out"), QString(),
        QStringLiteral(" BEGIN UPDATE %1 SET \"n\" = \"n\"%3(SELECT pg_catalog.count(*) FROM"
                       " \"trovask_old\") WHERE \"tbl\"%4%5;"
                       " UPDATE %2 AS \"b\" SET \"n\" = \"b\".\"n\"%3\"d\".\"c\" FROM"
                       " (SELECT \"trovask_key\"%6 %7 AS \"blk\", pg_catalog.count(*) AS \"c\" FROM"
                       " \"trovask_old\" GROUP BY 1) AS \"d\" WHERE \"b\".\"tbl\"%4%5 AND"
                       " \"b\".\"blk\"%4\"d\".\"blk\"; RETURN NULL; END ")
            .arg(counts, blocks, op("-"), op("="), table, op(">>"), PgStatements::blockShift()),
        trigger, true };
    all << Function { QStringLiteral("trovask_counted_none"), QString(),
        QStringLiteral(" BEGIN UPDATE %1 SET \"n\" = 0 WHERE \"tbl\"%3%4;"
                       " DELETE FROM %2 WHERE \"tbl\"%3%4; RETURN NULL; END ")
            .arg(counts, blocks, op("="), table),
        trigger, true };
    // The record: the login (not the owner these functions run as), the table, the card's key,
    // what was done and the card's version after it (before it, for a delete); never its text.
    const QString columns
        = QStringLiteral("(\"login\", \"tbl\", \"card\", \"action\", \"version\")");
    all << Function { QStringLiteral("trovask_recorded_in"), QString(),
        QStringLiteral(" BEGIN INSERT INTO %1%2 SELECT SESSION_USER, %3, \"trovask_key\","
                       " 'insert', \"trovask_version\" FROM \"trovask_new\"; RETURN NULL; END ")
            .arg(record, columns, table),
        trigger, true };
    // A write that leaves the five fields as they were (the set-up's folding) changes no card.
    all << Function { QStringLiteral("trovask_recorded_up"), QString(),
        QStringLiteral(" BEGIN INSERT INTO %1%2 SELECT SESSION_USER, %3, \"n\".\"trovask_key\","
                       " 'update', \"n\".\"trovask_version\" FROM \"trovask_new\" AS \"n\" JOIN"
                       " \"trovask_old\" AS \"o\" ON \"o\".\"trovask_key\"%4\"n\".\"trovask_key\""
                       " WHERE \"o\".\"trovask_version\"%5\"n\".\"trovask_version\";"
                       " RETURN NULL; END ")
            .arg(record, columns, table, op("="), op("<>")),
        trigger, true };
    all << Function { QStringLiteral("trovask_recorded_out"), QString(),
        QStringLiteral(" BEGIN INSERT INTO %1%2 SELECT SESSION_USER, %3, \"trovask_key\","
                       " 'delete', \"trovask_version\" FROM \"trovask_old\"; RETURN NULL; END ")
            .arg(record, columns, table),
        trigger, true };
    all << Function { QStringLiteral("trovask_recorded_none"), QString(),
        QStringLiteral(" BEGIN INSERT INTO %1%2 VALUES (SESSION_USER, %3, NULL, 'truncate',"
                       " NULL); RETURN NULL; END ")
            .arg(record, columns, table),
        trigger, true };
    // The totals checked against the table, cheaply: each total against its block counts, and
    // the blocks of the first and the last card against the keys there (each counted between
    // two bounds, so that it is planned as a walk of the key's index, not a scan). With `sure` (the
    // program found no card where the counts put one), or when they disagree, the table is
    // counted afresh under a lock that lets readers on and holds writers back. Called by the
    // program as a clerk: it takes one of the three tables' names, nothing else. The statements
    // it makes run under the same path, whose operators are pg_catalog's.
    QStringList tables;
    for (const QString &name : CardSchema::tableNames())
        tables << QStringLiteral("'%1'").arg(name);
    QString schemaLiteral = names.schema;
    schemaLiteral.replace(QLatin1Char('\''), QLatin1String("''"));
    const QString check = PgStatements::totalsCheckSql(
        QStringLiteral("%1$s"), counts, blocks, QStringLiteral("$1"));
    QString checkLiteral = check;
    checkLiteral.replace(QLatin1Char('\''), QLatin1String("''"));
    all << Function { QStringLiteral("trovask_recount"),
        QStringLiteral("\"which\" text, \"sure\" boolean"),
        QStringLiteral(
            " DECLARE \"t\" pg_catalog.text; \"right\" boolean; BEGIN"
            " IF \"which\" IS NULL OR \"which\" NOT IN (%1) THEN"
            " RAISE EXCEPTION 'no card table' USING ERRCODE = '22023'; END IF;"
            " \"t\" := pg_catalog.format('%s.%I', '%2', \"which\");"
            " IF NOT coalesce(\"sure\", false) THEN"
            " EXECUTE pg_catalog.format('%3', \"t\") INTO \"right\" USING \"which\";"
            " IF \"right\" THEN RETURN false; END IF; END IF;"
            " EXECUTE pg_catalog.format('LOCK TABLE %s IN SHARE MODE', \"t\");"
            " DELETE FROM %5 WHERE \"tbl\" = \"which\";"
            " EXECUTE pg_catalog.format('INSERT INTO %5 SELECT $1, \"trovask_key\" >> %6,"
            " pg_catalog.count(*) FROM %s GROUP BY 2', \"t\") USING \"which\";"
            " INSERT INTO %4 SELECT \"which\", (SELECT coalesce("
            "pg_catalog.sum(\"n\"), 0) FROM %5 WHERE \"tbl\" = \"which\")"
            " ON CONFLICT (\"tbl\") DO UPDATE SET \"n\" = EXCLUDED.\"n\";"
            " RETURN true; END ")
            .arg(tables.join(QLatin1Char(',')), schemaLiteral, checkLiteral, counts, blocks,
                PgStatements::blockShift()),
        QStringLiteral("RETURNS boolean LANGUAGE plpgsql"), true };
    // Finding's checksum of a card's four folded fields and its fold (PgFind.h), and the
    // trigger that empties a fold that does not belong to its card. The checksum is the same
    // text as before its names were given their schema, so that folds stored before agree.
    all << Function { QStringLiteral("trovask_fold_sum"),
        QStringLiteral("text, text, text, text, text"),
        QStringLiteral(" SELECT pg_catalog.md5(pg_catalog.concat_ws(':',"
                       " pg_catalog.length(coalesce($1, '')), pg_catalog.length(coalesce($2, '')),"
                       " pg_catalog.length(coalesce($3, '')), pg_catalog.length(coalesce($4, '')),"
                       " pg_catalog.length(coalesce($5, '')), coalesce($1, '')%1coalesce($2, '')"
                       "%1coalesce($3, '')%1coalesce($4, '')%1coalesce($5, '')))::pg_catalog.uuid ")
            .arg(op("||")),
        QStringLiteral("RETURNS uuid LANGUAGE sql IMMUTABLE PARALLEL SAFE"), false };
    all << Function { QStringLiteral("trovask_fold_check"), QString(),
        QStringLiteral(" BEGIN IF NEW.%1 IS DISTINCT FROM %3(NEW.\"Name\", NEW.\"Phone\","
                       " NEW.\"Fax\", NEW.\"Memo\", NEW.%2) THEN NEW.%2 := NULL; NEW.%1 := NULL;"
                       " END IF; RETURN NEW; END ")
            .arg(QLatin1String(PgFind::FoldOfColumn), QLatin1String(PgFind::FoldColumn),
                names.of("trovask_fold_sum")),
        QStringLiteral("RETURNS trigger LANGUAGE plpgsql"), false };
    all << versionFunction();
    return all;
}

// The card tables' shape where the set-up makes them: the five fields, the key (an identity
// that only the server gives out, never one of the program's markers before the first card
// and after the last) and the version (1 for a new card, raised by the trigger).
QString PgSetupSql::keysCheck(CardTable table)
{
    return QStringLiteral("CONSTRAINT %1 CHECK (\"trovask_key\" > 0 AND \"trovask_key\" <"
                          " 9223372036854775807 AND \"trovask_version\" > 0)")
        .arg(CardSchema::quoted(CardSchema::triggerName(table, "keys")));
}

// The record of who changed what: one row for each card stored, changed or deleted, by the
// program or any other tool, and one for a table emptied at once. Written only by the owner's
// triggers; read by the owner and the auditor role.
QStringList PgSetupSql::recordTableSql(const Names &names)
{
    const QString record = names.of("trovask_record");
    return { QStringLiteral("CREATE TABLE IF NOT EXISTS %1(\"at\" timestamptz NOT NULL DEFAULT"
                            " pg_catalog.now(), \"login\" name NOT NULL, \"tbl\" text NOT NULL,"
                            " \"card\" bigint, \"action\" text NOT NULL, \"version\" bigint)")
                 .arg(record),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"trovask_record_card\" ON %1 (\"tbl\", \"card\")")
            .arg(record),
        // Rows come in time order: a block range index finds a day's for next to nothing.
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"trovask_record_at\" ON %1 USING brin (\"at\")")
            .arg(record) };
}

// The triggers of one card table: the totals, the block counts, the version and the record.
QStringList PgSetupSql::triggersSql(const Names &names, CardTable table)
{
    const QString name = names.of(CardSchema::tableName(table));
    const QString trigger
        = QStringLiteral("CREATE OR REPLACE TRIGGER %1 %2 ON %3 %4 EXECUTE FUNCTION %5()");
    const auto triggerName = [&](const char *kind) {
        return CardSchema::quoted(CardSchema::triggerName(table, kind));
    };
    const QString inserted
        = QStringLiteral("REFERENCING NEW TABLE AS \"trovask_new\" FOR EACH STATEMENT");
    const QString deleted
        = QStringLiteral("REFERENCING OLD TABLE AS \"trovask_old\" FOR EACH STATEMENT");
    const QString statement = QStringLiteral("FOR EACH STATEMENT");
    QStringList sql;
    sql << trigger.arg(triggerName("ins"), QStringLiteral("AFTER INSERT"), name, inserted,
        names.of("trovask_counted_in"));
    sql << trigger.arg(triggerName("del"), QStringLiteral("AFTER DELETE"), name, deleted,
        names.of("trovask_counted_out"));
    sql << trigger.arg(triggerName("trunc"), QStringLiteral("AFTER TRUNCATE"), name, statement,
        names.of("trovask_counted_none"));
    sql << trigger.arg(triggerName("ver"), QStringLiteral("BEFORE UPDATE"), name,
        QStringLiteral("FOR EACH ROW"), names.of("trovask_next_version"));
    sql << trigger.arg(triggerName("rec_ins"), QStringLiteral("AFTER INSERT"), name, inserted,
        names.of("trovask_recorded_in"));
    sql << trigger.arg(triggerName("rec_upd"), QStringLiteral("AFTER UPDATE"), name,
        QStringLiteral("REFERENCING OLD TABLE AS \"trovask_old\" NEW TABLE AS \"trovask_new\""
                       " FOR EACH STATEMENT"),
        names.of("trovask_recorded_up"));
    sql << trigger.arg(triggerName("rec_del"), QStringLiteral("AFTER DELETE"), name, deleted,
        names.of("trovask_recorded_out"));
    sql << trigger.arg(triggerName("rec_trunc"), QStringLiteral("AFTER TRUNCATE"), name, statement,
        names.of("trovask_recorded_none"));
    return sql;
}

// The tables' SQL on the server: the five fields, the key and the version (see PgCardFile.h),
// the totals and block counts, and the record (the functions and triggers come after).
QStringList PgSetupSql::tablesSql(const Names &names)
{
    QStringList sql;
    sql << QStringLiteral("CREATE TABLE %1(\"tbl\" text PRIMARY KEY, \"n\" bigint NOT NULL)")
               .arg(names.of("trovask_counts"));
    // How many cards each block of keys (PositionIndex's) holds: a position far from every known
    // place is found by adding up a thousand of these rather than by skipping a million cards.
    sql << QStringLiteral("CREATE TABLE %1(\"tbl\" text NOT NULL, \"blk\" bigint NOT NULL,"
                          " \"n\" bigint NOT NULL, PRIMARY KEY(\"tbl\", \"blk\"))")
               .arg(names.of("trovask_blocks"));
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        QStringList columns;
        columns << QStringLiteral(
            "\"trovask_key\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
        for (const QString &field : CardSchema::fieldNames())
            columns << CardSchema::quoted(field) + QLatin1String(" text");
        columns << QStringLiteral("\"trovask_version\" bigint NOT NULL DEFAULT 1");
        columns << keysCheck(table);
        sql << QStringLiteral("CREATE TABLE %1(%2)")
                   .arg(names.of(CardSchema::tableName(table)), columns.join(QLatin1Char(',')));
        sql << QStringLiteral("INSERT INTO %1 VALUES('%2', 0)")
                   .arg(names.of("trovask_counts"), CardSchema::tableName(table));
    }
    return sql;
}

// What the token needs on the server, for each table of the card file's schema; leaves what is
// there as it is, so that the set-up can run again on an older card file.
QStringList PgSetupSql::tokenSetupSql(const QString &schema)
{
    QStringList sql;
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        const QString name
            = schema + QLatin1Char('.') + CardSchema::quoted(CardSchema::tableName(table));
        // Null in the cards stored before it came and in other tools' cards.
        sql << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 uuid")
                   .arg(name, QLatin1String(TokenColumn));
        sql << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                   .arg(CardSchema::quoted(CardSchema::triggerName(table, "token")), name,
                       QLatin1String(TokenColumn));
    }
    return sql;
}
