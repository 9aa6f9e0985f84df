#include "ServerCardFile.h"

#include "PgCardFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <libpq-fe.h>

#include <cstring>

namespace {

using Error = StoreError::Error;

constexpr char TokenColumn[] = "\"trovask_token\"";

// A service name alone is written as the connection string service=NAME, quoted as libpq
// quotes values.
QString serviceString(const QString &name)
{
    QString value = name;
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QStringLiteral("service='%1'").arg(value);
}

// A URI of any scheme, written in any letter case: "POSTGRESQL://" is an address as much as
// "postgresql://", never a service's name.
const QRegularExpression &uriScheme()
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    return scheme;
}

bool isConnectionString(const QString &text)
{
    return text.contains(QLatin1Char('=')) || uriScheme().match(text).hasMatch();
}

// The keywords whose values are secrets: those libpq marks as such ("*", shown as a
// password field), and password and sslpassword should the marks ever change.
const QSet<QByteArray> &secretKeywords()
{
    static const QSet<QByteArray> secrets = [] {
        QSet<QByteArray> found { "password", "sslpassword" };
        PQconninfoOption *defaults = PQconndefaults();
        for (const PQconninfoOption *option = defaults; option && option->keyword; ++option) {
            if (option->dispchar && std::strchr(option->dispchar, '*'))
                found << QByteArray(option->keyword);
        }
        PQconninfoFree(defaults);
        return found;
    }();
    return secrets;
}

// What is wrong with a line libpq cannot read, in our words. libpq's own message quotes the
// text around the fault, which may be a password typed in the wrong place: it is never shown.
QString parseProblem(const char *libpqMessage)
{
    const QByteArray said(libpqMessage ? libpqMessage : "");
    if (said.contains("missing \"=\""))
        return QStringLiteral("a word stands without \"=\" and a value (each setting is written "
                              "keyword=value)");
    if (said.contains("unterminated quoted string"))
        return QStringLiteral("a quoted value has no closing quote");
    if (said.contains("invalid connection option"))
        return QStringLiteral("it names a setting that libpq does not know");
    if (said.contains("URI") || said.contains("percent-encoded"))
        return QStringLiteral("its postgresql:// address cannot be read");
    return QStringLiteral("it is no connection string that libpq can read");
}

// Checks a connection string; `line` is its line in orvel1.server, 0 when it was given
// directly.
Error checkLine(const QString &text, int line, QString *conninfo, QString *message)
{
    const QString given = text.trimmed();
    if (given.isEmpty()) {
        *message = QStringLiteral("orvel1.server names no server");
        return StoreError::ErrServerSettings;
    }
    const QString where = line > 0 ? QStringLiteral("orvel1.server, line %1").arg(line)
                                   : QStringLiteral("The connection string");
    QString candidate = isConnectionString(given) ? given : serviceString(given);
    // libpq knows its two schemes in small letters only; any other is no server's address.
    const QRegularExpressionMatch scheme = uriScheme().match(given);
    if (scheme.hasMatch()) {
        const QString name = scheme.captured(1).toLower();
        if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
            *message = QStringLiteral("%1: %2").arg(
                where, QStringLiteral("its address is no postgresql:// address"));
            return StoreError::ErrServerSettings;
        }
        candidate = name + given.mid(scheme.capturedLength(1));
    }
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(candidate.toUtf8().constData(), &parseError);
    if (!options) {
        *message = parseError ? QStringLiteral("%1: %2").arg(where, parseProblem(parseError))
                              : QStringLiteral("out of memory");
        PQfreemem(parseError);
        return StoreError::ErrServerSettings;
    }
    bool hasSecret = false;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val || !*option->val)
            continue;
        if (secretKeywords().contains(QByteArray(option->keyword)))
            hasSecret = true;
        // A password in the address's user part, its colon percent-encoded: libpq takes it
        // all for the user's name.
        if (scheme.hasMatch() && qstrcmp(option->keyword, "user") == 0
            && std::strchr(option->val, ':'))
            hasSecret = true;
    }
    PQconninfoFree(options);
    if (hasSecret) {
        // Not repeated in the message, which the user may read out or copy into a mail.
        *message = QStringLiteral("orvel1.server holds a password; passwords belong in the "
                                  "password file ~/.pgpass or the service file, never in "
                                  "orvel1.server, which everyone at this PC can read");
        return StoreError::ErrServerSettings;
    }
    *conninfo = candidate;
    return StoreError::ErrNone;
}

// The names the set-up's SQL uses: every table and function of the card file named with its
// schema, so that no object of the same name elsewhere (a temporary table, above all, which any
// login may make) is taken for it.
struct Names
{
    QString schema; // quoted
    QString trgm; // where pg_trgm is, quoted
    QString of(const QString &name) const
    {
        return schema + QLatin1Char('.') + CardSchema::quoted(name);
    }
    QString of(const char *name) const { return of(QLatin1String(name)); }
    // Every function of the card file runs with this path: the built-in names first, the card
    // file's own next, and temporary objects last (a login's own temporary tables are never
    // taken for the card file's).
    QString path() const
    {
        return QStringLiteral(" SET search_path = pg_catalog, %1, pg_temp").arg(schema);
    }
};

// A function the set-up makes: its statement, and its body as the server keeps it (prosrc), so
// that a card file set up by an older version is seen to need it replaced.
struct Function
{
    QString name;
    QString arguments; // as the server names them, for GRANT and REVOKE
    QString body;
    QString head; // between the name's arguments and AS
    bool definer;
    QString sql(const Names &names) const
    {
        return QStringLiteral("CREATE OR REPLACE FUNCTION %1(%2) %3%4%5 AS $f$%6$f$")
            .arg(names.of(name), arguments, head,
                definer ? QStringLiteral(" SECURITY DEFINER") : QString(), names.path(), body);
    }
};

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

// The functions behind the triggers that keep the totals and the block counts, and the record
// of who changed what: they run with their owner's rights, so that a clerk needs none on those
// tables beyond reading the totals, and cannot write them otherwise.
QVector<Function> functions(const Names &names)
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
                       " INSERT INTO %2 SELECT %5, \"trovask_key\"%6 10, pg_catalog.count(*) FROM"
                       " \"trovask_new\" GROUP BY 2 ON CONFLICT (\"tbl\", \"blk\") DO UPDATE SET"
                       " \"n\" = %2.\"n\"%3EXCLUDED.\"n\"; RETURN NULL; END ")
            .arg(counts, blocks, op("+"), op("="), table, op(">>")),
        trigger, true };
    all << Function { QStringLiteral("trovask_counted_out"), QString(),
        QStringLiteral(" BEGIN UPDATE %1 SET \"n\" = \"n\"%3(SELECT pg_catalog.count(*) FROM"
                       " \"trovask_old\") WHERE \"tbl\"%4%5;"
                       " UPDATE %2 AS \"b\" SET \"n\" = \"b\".\"n\"%3\"d\".\"c\" FROM"
                       " (SELECT \"trovask_key\"%6 10 AS \"blk\", pg_catalog.count(*) AS \"c\" FROM"
                       " \"trovask_old\" GROUP BY 1) AS \"d\" WHERE \"b\".\"tbl\"%4%5 AND"
                       " \"b\".\"blk\"%4\"d\".\"blk\"; RETURN NULL; END ")
            .arg(counts, blocks, op("-"), op("="), table, op(">>")),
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
            " EXECUTE pg_catalog.format('INSERT INTO %5 SELECT $1, \"trovask_key\" >> 10,"
            " pg_catalog.count(*) FROM %s GROUP BY 2', \"t\") USING \"which\";"
            " INSERT INTO %4 SELECT \"which\", (SELECT coalesce("
            "pg_catalog.sum(\"n\"), 0) FROM %5 WHERE \"tbl\" = \"which\")"
            " ON CONFLICT (\"tbl\") DO UPDATE SET \"n\" = EXCLUDED.\"n\";"
            " RETURN true; END ")
            .arg(tables.join(QLatin1Char(',')), schemaLiteral, checkLiteral, counts, blocks),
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
QString keysCheck(CardTable table)
{
    return QStringLiteral("CONSTRAINT %1 CHECK (\"trovask_key\" > 0 AND \"trovask_key\" <"
                          " 9223372036854775807 AND \"trovask_version\" > 0)")
        .arg(CardSchema::quoted(CardSchema::triggerName(table, "keys")));
}

// The record of who changed what: one row for each card stored, changed or deleted, by the
// program or any other tool, and one for a table emptied at once. Written only by the owner's
// triggers; read by the owner and the auditor role.
QStringList recordTableSql(const Names &names)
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
QStringList triggersSql(const Names &names, CardTable table)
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
QStringList tablesSql(const Names &names)
{
    QStringList sql;
    sql << QStringLiteral("CREATE TABLE %1(\"tbl\" text PRIMARY KEY, \"n\" bigint NOT NULL)")
               .arg(names.of("trovask_counts"));
    // How many cards each block of 1024 keys holds: a position far from every known place is
    // found by adding up a thousand of these rather than by skipping a million cards.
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
QStringList tokenSetupSql(const QString &schema)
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

// Folds the cards that have no folded text (written by other tools, or before finding came to
// the server), a batch at a time, each card only while it is as it was read: finding then
// narrows them down by the index too. Their versions stay as they are. Only the folded columns
// are written, not the card as the program saves it: other tools leave fields null, which a
// save would turn into empty text, a change of the card that raises its version. Each batch is
// written by one statement, its folds bound as one JSON value.
Error foldUnfolded(PgCardFile *server, const Names &names, qint64 *folded, QString *message)
{
    constexpr int Batch = 500;
    pg_conn *conn = server->connection().handle();
    const auto failed = [&](PGresult *result) {
        *message = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        PQclear(result);
        return StoreError::ErrServerFailed;
    };
    const QString key = QStringLiteral("\"trovask_key\"");
    const QString version = QStringLiteral("\"trovask_version\"");
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const QString name = names.of(CardSchema::tableName(CardTable(index)));
        const QByteArray next = QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %5 IS NULL AND"
                                               " %1>$1::bigint ORDER BY %1 LIMIT %6")
                                    .arg(key, CardSchema::fieldList(), version, name,
                                        QLatin1String(PgFind::FoldColumn))
                                    .arg(Batch)
                                    .toUtf8();
        const QByteArray fold
            = QStringLiteral(
                "UPDATE %1 AS \"t\" SET %2=\"u\".\"f\",%3=%6("
                "\"t\".\"Name\",\"t\".\"Phone\",\"t\".\"Fax\",\"t\".\"Memo\","
                "\"u\".\"f\") FROM pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS "
                "\"u\"(\"k\" bigint,"
                " \"v\" bigint, \"f\" text) WHERE \"t\".%4=\"u\".\"k\" AND"
                " \"t\".%5=\"u\".\"v\" AND \"t\".%2 IS NULL")
                  .arg(name, QLatin1String(PgFind::FoldColumn), QLatin1String(PgFind::FoldOfColumn),
                      key, version, names.of("trovask_fold_sum"))
                  .toUtf8();
        QByteArray after = "0";
        for (;;) {
            const char *from[] = { after.constData() };
            PGresult *cards
                = PQexecParams(conn, next.constData(), 1, nullptr, from, nullptr, nullptr, 0);
            if (PQresultStatus(cards) != PGRES_TUPLES_OK)
                return failed(cards);
            const int rows = PQntuples(cards);
            if (rows == 0) {
                PQclear(cards);
                break;
            }
            QJsonArray batch;
            for (int row = 0; row < rows; ++row) {
                CardFields fields;
                for (int field = 0; field < CardSchema::FieldCount; ++field)
                    fields[size_t(field)] = QString::fromUtf8(PQgetvalue(cards, row, field + 1));
                // Keys and versions as text: a JSON number need not hold a bigint exactly.
                batch.append(QJsonObject {
                    { QStringLiteral("k"), QString::fromLatin1(PQgetvalue(cards, row, 0)) },
                    { QStringLiteral("v"),
                        QString::fromLatin1(PQgetvalue(cards, row, CardSchema::FieldCount + 1)) },
                    { QStringLiteral("f"), PgFind::foldedText(fields) } });
            }
            after = PQgetvalue(cards, rows - 1, 0);
            PQclear(cards);
            const QByteArray json = QJsonDocument(batch).toJson(QJsonDocument::Compact);
            const char *values[] = { json.constData() };
            PGresult *done
                = PQexecParams(conn, fold.constData(), 1, nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(done) != PGRES_COMMAND_OK)
                return failed(done);
            *folded += QByteArray(PQcmdTuples(done)).toLongLong();
            PQclear(done);
        }
    }
    return StoreError::ErrNone;
}

// Opens a connection for the tools, with the program's own limits but a longer statement
// time limit for a copy.
Error openTool(PgCardFile *server, const QString &conninfo, QString *message)
{
    const Error error = server->open(QStringLiteral("conninfo:") + conninfo);
    if (error && message)
        *message = server->errorDetail();
    return error;
}

Error runTool(PgCardFile *server, const QString &sql, QString *message)
{
    const Error error = server->execute(sql);
    if (error && message)
        *message = server->errorDetail();
    return error;
}

} // namespace

namespace ServerCardFile {

Error checkConnectionString(const QString &text, QString *conninfo, QString *message)
{
    return checkLine(text, 0, conninfo, message);
}

QString connectionProblem(const QString &conninfo, const char *libpqMessage)
{
    QString said = QString::fromUtf8(libpqMessage ? libpqMessage : "").simplified();
    // libpq names a service it cannot find, or repeats a value it cannot take: text of the
    // line, which may be a password typed in the wrong place. Only the host, its address,
    // the port, the database, the login and the names of files are shown as they are.
    if (said.contains(QLatin1String("definition of service"))) {
        return QStringLiteral("orvel1.server names a service that no service file defines (the "
                              "service files are ~/.pg_service.conf and the one PGSERVICEFILE "
                              "names)");
    }
    PQconninfoOption *options = PQconninfoParse(conninfo.toUtf8().constData(), nullptr);
    for (const PQconninfoOption *option = options; option && option->keyword; ++option) {
        static const QSet<QByteArray> shown { "host", "hostaddr", "port", "dbname", "user",
            "sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir", "passfile" };
        if (option->val && std::strlen(option->val) >= 3
            && !shown.contains(QByteArray(option->keyword)))
            said.replace(QString::fromUtf8(option->val), QStringLiteral("(hidden)"));
    }
    PQconninfoFree(options);
    // Whom the program talks to is checked before any login is sent: say what stands in the
    // way and what to do about it, with libpq's own words after.
    QString tls;
    if (said.contains(QLatin1String("root certificate file")))
        tls = QStringLiteral("the office's CA certificate, which proves the server is the "
                             "office's, is missing: put it in ~/.postgresql/root.crt or name it "
                             "with sslrootcert= in orvel1.server");
    else if (said.contains(QLatin1String("does not support SSL")))
        tls = QStringLiteral("the server offers no TLS, so it cannot prove it is the office's; "
                             "no login was sent to it. The administrator gives the server a "
                             "certificate (see the README)");
    else if (said.contains(QLatin1String("certificate verify failed")))
        tls = QStringLiteral("the server's certificate was not signed by the office's CA: this "
                             "may not be the office's server, and no login was sent to it");
    else if (said.contains(QLatin1String("does not match host name")))
        tls = QStringLiteral("the server's certificate was made for another name than the host "
                             "in orvel1.server: this may not be the office's server, and no "
                             "login was sent to it");
    return tls.isEmpty() ? said : tls + QStringLiteral(" (") + said + QLatin1Char(')');
}

Error readServerFile(const QString &path, QString *conninfo, QString *message)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *message = QStringLiteral("orvel1.server cannot be read: %1").arg(file.errorString());
        return StoreError::ErrServerSettings;
    }
    // A connection string is one short line; anything much longer is no server file.
    const QByteArray content = file.read(64 * 1024);
    int number = 0;
    for (const QString &line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        ++number;
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        return checkLine(text, number, conninfo, message);
    }
    return checkLine(QString(), 0, conninfo, message);
}

std::unique_ptr<CardBackend> makeBackend()
{
    return std::make_unique<PgCardFile>();
}

Error create(const QString &conninfo, QString *message, QString *schema)
{
    PgCardFile server;
    if (const Error error = openTool(&server, conninfo, message))
        return error;
    pg_conn *conn = server.connection().handle();
    const auto failed = [&](PGresult *result) {
        *message = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        PQclear(result);
        return StoreError::ErrServerFailed;
    };
    // Who sets it up, and where: the schema of a card file that is there, else the current one.
    PGresult *who = PQexec(conn,
        "SELECT \"r\".\"rolsuper\", pg_catalog.quote_ident(current_user),"
        " (SELECT pg_catalog.quote_ident(\"n\".\"nspname\") FROM pg_catalog.pg_class AS \"c\""
        " JOIN pg_catalog.pg_namespace AS \"n\" ON \"n\".\"oid\" = \"c\".\"relnamespace\""
        " WHERE \"c\".\"oid\" = pg_catalog.to_regclass('\"trovask_counts\"')),"
        " (SELECT pg_catalog.quote_ident(\"o\".\"rolname\") || CASE WHEN \"o\".\"rolsuper\" THEN"
        " '*' ELSE '' END FROM pg_catalog.pg_class AS \"c\" JOIN pg_catalog.pg_roles AS \"o\" ON"
        " \"o\".\"oid\" = \"c\".\"relowner\" WHERE \"c\".\"oid\" ="
        " pg_catalog.to_regclass('\"trovask_counts\"')),"
        " pg_catalog.quote_ident(pg_catalog.current_schema()),"
        " (SELECT pg_catalog.quote_ident(\"n\".\"nspname\") FROM pg_catalog.pg_extension AS \"e\""
        " JOIN pg_catalog.pg_namespace AS \"n\" ON \"n\".\"oid\" = \"e\".\"extnamespace\" WHERE"
        " \"e\".\"extname\" = 'pg_trgm'),"
        " pg_catalog.quote_ident(pg_catalog.current_database())"
        " FROM pg_catalog.pg_roles AS \"r\" WHERE \"r\".\"rolname\" = current_user");
    if (PQresultStatus(who) != PGRES_TUPLES_OK || PQntuples(who) != 1)
        return failed(who);
    const auto column = [&](int at) { return QString::fromUtf8(PQgetvalue(who, 0, at)); };
    const bool superuser = column(0) == QLatin1String("t");
    const QString login = column(1);
    const bool exists = !PQgetisnull(who, 0, 2);
    QString owner = column(3);
    Names names { exists ? column(2) : column(4), column(5) };
    const QString database = column(6);
    PQclear(who);
    // Any slip in the card file's functions would be a superuser's: refused.
    if (superuser) {
        *message = QStringLiteral("%1 is a superuser: set up the card file as its owner, a login "
                                  "without superuser rights (see the README), so that nothing in "
                                  "it ever acts with a superuser's rights")
                       .arg(login);
        return StoreError::ErrLoginFailed;
    }
    if (exists && owner != login) {
        const bool ownerIsSuperuser = owner.endsWith(QLatin1Char('*'));
        owner.chop(ownerIsSuperuser ? 1 : 0);
        *message = ownerIsSuperuser
            ? QStringLiteral(
                "this card file belongs to %1, a superuser: as the server's superuser, "
                "give its tables and functions to the login that is to own it (see "
                "the README) and run the set-up again as that login")
                  .arg(owner)
            : QStringLiteral("this card file belongs to %1: run the set-up as %1").arg(owner);
        return StoreError::ErrLoginFailed;
    }
    if (names.schema.isEmpty()) {
        *message
            = QStringLiteral("%1 has no schema to make the tables in (search_path)").arg(login);
        return StoreError::ErrServerFailed;
    }
    if (names.trgm.isEmpty())
        names.trgm = names.schema;
    if (schema)
        *schema = names.schema;

    // All of it or nothing, in one transaction. Nothing in it is named without its schema: the
    // transaction's path holds the built-in names alone.
    QStringList sql { QStringLiteral("BEGIN"),
        QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"),
        QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA %1").arg(names.trgm) };
    QStringList replaced;
    QStringList added;
    QStringList laterSql; // after the columns are made
    const QVector<Function> wanted = functions(names);
    const auto makeFunction = [&](const Function &function) {
        sql << function.sql(names);
        // Run by the triggers; the clerk is given what it calls itself by name.
        if (function.definer)
            sql << QStringLiteral("REVOKE ALL ON FUNCTION %1(%2) FROM PUBLIC")
                       .arg(names.of(function.name), function.arguments);
    };
    bool needsTriggers = !exists;
    if (!exists) {
        sql << tablesSql(names) << recordTableSql(names);
        for (const Function &function : wanted)
            makeFunction(function);
    } else {
        // A card file set up by an older version: each function that is not as this version
        // makes it is replaced, and what it lacks is added; what is right is left as it is.
        const QByteArray query = QStringLiteral(
            "SELECT \"p\".\"proname\", \"p\".\"prosrc\", \"p\".\"prosecdef\","
            " \"p\".\"proconfig\" IS NOT DISTINCT FROM ARRAY['search_path=pg_catalog, ' ||"
            " pg_catalog.quote_ident(\"n\".\"nspname\") || ', pg_temp'],"
            " EXISTS (SELECT 1 FROM pg_catalog.aclexplode(coalesce(\"p\".\"proacl\","
            " pg_catalog.acldefault('f', \"p\".\"proowner\"))) AS \"a\" WHERE \"a\".\"grantee\" = "
            "0)"
            " FROM pg_catalog.pg_proc AS \"p\" JOIN pg_catalog.pg_namespace AS \"n\" ON"
            " \"n\".\"oid\" = \"p\".\"pronamespace\" WHERE "
            "pg_catalog.quote_ident(\"n\".\"nspname\")"
            " = $1 AND \"p\".\"proname\" LIKE 'trovask\\_%'")
                                     .toUtf8();
        const QByteArray schemaName = names.schema.toUtf8();
        const char *values[] = { schemaName.constData() };
        PGresult *present
            = PQexecParams(conn, query.constData(), 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(present) != PGRES_TUPLES_OK)
            return failed(present);
        for (const Function &function : wanted) {
            int row = 0;
            while (row < PQntuples(present)
                && QString::fromUtf8(PQgetvalue(present, row, 0)) != function.name)
                ++row;
            if (row == PQntuples(present)) {
                added << QStringLiteral("the function %1").arg(function.name);
            } else if (QString::fromUtf8(PQgetvalue(present, row, 1)) != function.body
                || (PQgetvalue(present, row, 2)[0] == 't') != function.definer
                || PQgetvalue(present, row, 3)[0] != 't'
                || (function.definer && PQgetvalue(present, row, 4)[0] == 't')) {
                replaced << function.name;
            } else {
                continue;
            }
            makeFunction(function);
        }
        PQclear(present);
        // The record, the triggers, the keys' check, finding's columns and the tokens.
        const QString tables
            = QStringLiteral("'%1'::pg_catalog.regclass, '%2'::pg_catalog.regclass,"
                             " '%3'::pg_catalog.regclass")
                  .arg(names.of(CardSchema::tableName(CardTable(0))),
                      names.of(CardSchema::tableName(CardTable(1))),
                      names.of(CardSchema::tableName(CardTable(2))));
        PGresult *parts = PQexec(conn,
            QStringLiteral(
                "SELECT pg_catalog.to_regclass('%1') IS NOT NULL,"
                " (SELECT pg_catalog.count(*) FROM pg_catalog.pg_trigger WHERE \"tgrelid\" IN (%2)"
                " AND \"tgname\" LIKE 'trovask\\_%\\_rec\\_%'),"
                " (SELECT pg_catalog.string_agg(\"c\".\"relname\", ',') FROM pg_catalog.pg_class AS"
                " \"c\" WHERE \"c\".\"oid\" IN (%2) AND NOT EXISTS (SELECT 1 FROM"
                " pg_catalog.pg_constraint AS \"k\" WHERE \"k\".\"conrelid\" = \"c\".\"oid\" AND"
                " \"k\".\"conname\" LIKE 'trovask\\_%\\_keys'))")
                .arg(QString(names.of("trovask_record"))
                         .replace(QLatin1Char('\''), QLatin1String("''")),
                    tables)
                .toUtf8()
                .constData());
        if (PQresultStatus(parts) != PGRES_TUPLES_OK)
            return failed(parts);
        if (PQgetvalue(parts, 0, 0)[0] != 't') {
            added << QStringLiteral("the record of who changed what");
            sql << recordTableSql(names);
        }
        needsTriggers = QByteArray(PQgetvalue(parts, 0, 1)).toInt() != 4 * CardSchema::TableCount;
        const QStringList unchecked = QString::fromUtf8(PQgetvalue(parts, 0, 2))
                                          .split(QLatin1Char(','), Qt::SkipEmptyParts);
        PQclear(parts);
        for (const QString &name : unchecked) {
            CardTable table;
            if (!CardSchema::tableNamed(name, &table))
                continue;
            // Cards stored before are left as they are; new ones are held to it.
            sql << QStringLiteral("ALTER TABLE %1 ADD %2 NOT VALID")
                       .arg(names.of(name), keysCheck(table));
        }
        if (!unchecked.isEmpty())
            added << QStringLiteral("the check that keys and versions come from the server");
        PGresult *folding = PQexec(conn, PgFind::columnsSql().constData());
        const bool complete = PQresultStatus(folding) == PGRES_TUPLES_OK
            && PQntuples(folding) == 2 * CardSchema::TableCount;
        PQclear(folding);
        if (!complete) {
            added << QStringLiteral("the folded text for finding and the new cards' tokens");
            // Whoever may write a card's fields may write what goes with them in the new
            // columns (once they are made, below).
            PGresult *writers = PQexec(conn,
                "SELECT \"c\".\"relname\", CASE WHEN \"a\".\"grantee\" = 0 THEN 'PUBLIC' ELSE"
                " pg_catalog.quote_ident(\"r\".\"rolname\") END, \"a\".\"privilege_type\""
                " FROM pg_catalog.pg_attribute AS \"f\" JOIN pg_catalog.pg_class AS \"c\" ON"
                " \"c\".\"oid\" = \"f\".\"attrelid\", pg_catalog.aclexplode(\"f\".\"attacl\")"
                " AS \"a\" LEFT JOIN pg_catalog.pg_roles AS \"r\" ON \"r\".\"oid\" ="
                " \"a\".\"grantee\" WHERE \"f\".\"attname\" = 'Name' AND \"c\".\"oid\" IN"
                " (pg_catalog.to_regclass('\"Contacts\"'), "
                "pg_catalog.to_regclass('\"Skiptracing\"'),"
                " pg_catalog.to_regclass('\"Sources\"')) AND \"a\".\"privilege_type\" IN"
                " ('INSERT', 'UPDATE')");
            if (PQresultStatus(writers) != PGRES_TUPLES_OK)
                return failed(writers);
            for (int row = 0; row < PQntuples(writers); ++row) {
                const bool insert = qstrcmp(PQgetvalue(writers, row, 2), "INSERT") == 0;
                laterSql << QStringLiteral("GRANT %1 (%2, %3%4) ON %5 TO %6")
                                .arg(QLatin1String(insert ? "INSERT" : "UPDATE"),
                                    QLatin1String(PgFind::FoldColumn),
                                    QLatin1String(PgFind::FoldOfColumn),
                                    insert ? QStringLiteral(", \"trovask_token\"") : QString(),
                                    names.of(QString::fromUtf8(PQgetvalue(writers, row, 0))),
                                    QString::fromUtf8(PQgetvalue(writers, row, 1)));
            }
            PQclear(writers);
        }
    }
    if (needsTriggers) {
        if (exists)
            added << QStringLiteral("the triggers that keep the record");
        for (int index = 0; index < CardSchema::TableCount; ++index)
            sql << triggersSql(names, CardTable(index));
    }
    if (exists) {
        // Rights given by an older version's clerk SQL (or by hand) beyond the least: a
        // table-wide INSERT or UPDATE reaches the key, the version and the token, so it becomes
        // the same right on the columns the program writes; a write to the totals, the block
        // counts or the record, and the rights to empty a table or hang a trigger on it, go.
        // Whoever could read the cards may call the recount.
        QStringList all = { QStringLiteral("trovask_counts"), QStringLiteral("trovask_blocks"),
            QStringLiteral("trovask_record") };
        all << CardSchema::tableNames();
        QStringList regclasses;
        for (const QString &table : all)
            regclasses << QStringLiteral("pg_catalog.to_regclass('%1')")
                              .arg(QString(names.of(table))
                                       .replace(QLatin1Char('\''), QLatin1String("''")));
        PGresult *rights = PQexec(conn,
            QStringLiteral(
                "SELECT \"c\".\"relname\", CASE WHEN \"a\".\"grantee\" = 0 THEN 'PUBLIC' ELSE"
                " pg_catalog.quote_ident(\"r\".\"rolname\") END, \"a\".\"privilege_type\""
                " FROM pg_catalog.pg_class AS \"c\", pg_catalog.aclexplode(\"c\".\"relacl\") AS "
                "\"a\""
                " LEFT JOIN pg_catalog.pg_roles AS \"r\" ON \"r\".\"oid\" = \"a\".\"grantee\""
                " WHERE \"c\".\"oid\" IN (%1) AND \"a\".\"grantee\" <> \"c\".\"relowner\""
                " AND \"a\".\"privilege_type\" <> 'SELECT' AND (\"a\".\"privilege_type\" <> "
                "'DELETE'"
                " OR \"c\".\"relname\" LIKE 'trovask\\_%')")
                .arg(regclasses.join(QLatin1Char(',')))
                .toUtf8()
                .constData());
        if (PQresultStatus(rights) != PGRES_TUPLES_OK)
            return failed(rights);
        QStringList fields;
        for (const QString &field : CardSchema::fieldNames())
            fields << CardSchema::quoted(field);
        const QString updated = fields.join(QLatin1Char(','))
            + QStringLiteral(",%1,%2").arg(
                QLatin1String(PgFind::FoldColumn), QLatin1String(PgFind::FoldOfColumn));
        QStringList readers;
        for (int row = 0; row < PQntuples(rights); ++row) {
            const QString table = QString::fromUtf8(PQgetvalue(rights, row, 0));
            const QString grantee = QString::fromUtf8(PQgetvalue(rights, row, 1));
            const QString right = QString::fromUtf8(PQgetvalue(rights, row, 2));
            sql << QStringLiteral("REVOKE %1 ON %2 FROM %3").arg(right, names.of(table), grantee);
            added << QStringLiteral("%1 on %2 taken from %3").arg(right, table, grantee);
            CardTable card;
            if (!CardSchema::tableNamed(table, &card))
                continue;
            if (right == QLatin1String("INSERT"))
                sql << QStringLiteral("GRANT INSERT (%1,\"trovask_token\") ON %2 TO %3")
                           .arg(updated, names.of(table), grantee);
            else if (right == QLatin1String("UPDATE"))
                sql << QStringLiteral("GRANT UPDATE (%1) ON %2 TO %3")
                           .arg(updated, names.of(table), grantee);
            if (!readers.contains(grantee) && grantee != QLatin1String("PUBLIC"))
                readers << grantee;
        }
        PQclear(rights);
        for (const QString &reader : std::as_const(readers))
            sql << QStringLiteral("GRANT EXECUTE ON FUNCTION %1(text, boolean) TO %2")
                       .arg(names.of("trovask_recount"), reader);
    }
    // Temporary objects and objects of their own in the card file's schema: no login needs
    // them for the cards. Taken from everyone where this login may (the database's and the
    // schema's owner); the clerk's SQL says what is left to the server's superuser.
    PGresult *open = PQexec(conn,
        QStringLiteral(
            "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_database AS \"d\","
            " pg_catalog.aclexplode(coalesce(\"d\".\"datacl\", pg_catalog.acldefault('d',"
            " \"d\".\"datdba\"))) AS \"a\" WHERE \"d\".\"datname\" = pg_catalog.current_database()"
            " AND \"a\".\"grantee\" = 0 AND \"a\".\"privilege_type\" = 'TEMPORARY'"
            " AND pg_catalog.pg_has_role(\"d\".\"datdba\", 'USAGE')),"
            " EXISTS (SELECT 1 FROM pg_catalog.pg_namespace AS \"n\","
            " pg_catalog.aclexplode(coalesce(\"n\".\"nspacl\", pg_catalog.acldefault('n',"
            " \"n\".\"nspowner\"))) AS \"a\" WHERE pg_catalog.quote_ident(\"n\".\"nspname\") = '%1'"
            " AND \"a\".\"grantee\" = 0 AND \"a\".\"privilege_type\" = 'CREATE'"
            " AND pg_catalog.pg_has_role(\"n\".\"nspowner\", 'USAGE'))")
            .arg(QString(names.schema).replace(QLatin1Char('\''), QLatin1String("''")))
            .toUtf8()
            .constData());
    if (PQresultStatus(open) != PGRES_TUPLES_OK)
        return failed(open);
    if (PQgetvalue(open, 0, 0)[0] == 't') {
        sql << QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(database);
        added << QStringLiteral("TEMP on database %1 taken from PUBLIC").arg(database);
    }
    if (PQgetvalue(open, 0, 1)[0] == 't') {
        sql << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(names.schema);
        added << QStringLiteral("CREATE on schema %1 taken from PUBLIC").arg(names.schema);
    }
    PQclear(open);
    sql << PgFind::setupSql(names.schema, names.trgm) << tokenSetupSql(names.schema) << laterSql
        << QStringLiteral("COMMIT");
    const bool changes = !exists || !replaced.isEmpty() || !added.isEmpty();
    if (changes) {
        if (const Error error = runTool(&server, sql.join(QLatin1String(";\n")), message))
            return error;
    }
    qint64 folded = 0;
    if (exists) {
        if (const Error error = foldUnfolded(&server, names, &folded, message))
            return error;
    }
    if (!changes && folded == 0) {
        *message = QStringLiteral("this database holds a card file already; it was left as it is");
        return StoreError::ErrFileExists;
    }
    QStringList said;
    if (!replaced.isEmpty())
        said << QStringLiteral("replaced the functions %1 (their search path pinned and every "
                               "name given its schema)")
                    .arg(replaced.join(QLatin1String(", ")));
    if (exists && !added.isEmpty())
        said << QStringLiteral("added %1").arg(added.join(QLatin1String("; ")));
    if (folded > 0)
        said << QStringLiteral("the text of %1 cards (written by other tools, or before finding "
                               "came to the server) was folded for finding")
                    .arg(folded);
    message->clear();
    if (!said.isEmpty())
        *message = said.join(QLatin1String(";\n-- "));
    return StoreError::ErrNone;
}

QString clerkRoleSql(const QString &role, const QString &schema)
{
    const QString name = CardSchema::quoted(role);
    const QString auditor = QStringLiteral("\"trovask_auditor\"");
    const QString in = schema + QLatin1Char('.');
    QStringList tables;
    for (const QString &table : CardSchema::tableNames())
        tables << in + CardSchema::quoted(table);
    QStringList fields;
    for (const QString &field : CardSchema::fieldNames())
        fields << CardSchema::quoted(field);
    // The folded text and its checksum go with each write of the fields; a new card's token
    // with the card alone. The key and the version are the server's.
    const QString updated = fields.join(QLatin1String(", "))
        + QStringLiteral(", %1, %2")
              .arg(QLatin1String(PgFind::FoldColumn), QLatin1String(PgFind::FoldOfColumn));
    const QString inserted = updated + QStringLiteral(", \"trovask_token\"");
    return QStringLiteral(
        "-- A clerk may read and write the cards and nothing else: not a card's key or version,\n"
        "-- not the totals or the record of who changed what. Give each person a login of\n"
        "-- their own in this role: CREATE ROLE \"jane\" LOGIN IN ROLE %1;\n"
        "CREATE ROLE %1 NOLOGIN;\n"
        "GRANT USAGE ON SCHEMA %3 TO %1;\n"
        "GRANT SELECT, DELETE ON %2 TO %1;\n"
        "GRANT INSERT (%4) ON %2 TO %1;\n"
        "GRANT UPDATE (%5) ON %2 TO %1;\n"
        "GRANT SELECT ON %6\"trovask_counts\", %6\"trovask_blocks\" TO %1;\n"
        "GRANT EXECUTE ON FUNCTION %6\"trovask_recount\"(text, boolean) TO %1;\n"
        "-- An auditor reads the record (%6\"trovask_record\") and nothing else.\n"
        "CREATE ROLE %7 NOLOGIN;\n"
        "GRANT USAGE ON SCHEMA %3 TO %7;\n"
        "GRANT SELECT ON %6\"trovask_record\" TO %7;\n"
        "-- Only these roles and the owner connect to the card file's database, and nobody makes\n"
        "-- temporary tables in it (run as the server's superuser or the database's owner):\n"
        "DO $do$ BEGIN\n"
        "EXECUTE format('REVOKE CONNECT, TEMPORARY ON DATABASE %I FROM PUBLIC', "
        "current_database());\n"
        "EXECUTE format('GRANT CONNECT ON DATABASE %I TO %s, %s', current_database(), '%1', "
        "'%7');\n"
        "END $do$;\n"
        "-- Every other database of the server lets PUBLIC connect unless told otherwise: as the\n"
        "-- server's superuser, for each database nobody in these roles needs (psql -l lists "
        "them):\n"
        "--   REVOKE CONNECT ON DATABASE \"postgres\" FROM PUBLIC;\n"
        "-- or let these roles reach the card file's database alone in pg_hba.conf:\n"
        "--   hostssl cards +%8 10.0.0.0/8 scram-sha-256\n")
        .arg(name, tables.join(QLatin1String(", ")), schema, inserted, updated, in, auditor, role);
}

Error copyFrom(
    CardBackend &file, const QString &cardFile, const QString &conninfo, QString *message)
{
    PgCardFile server;
    if (const Error error = openTool(&server, conninfo, message))
        return error;
    if (const Error error = runTool(&server, QStringLiteral("BEGIN"), message))
        return error;
    const auto fail = [&](Error error) {
        server.execute(QStringLiteral("ROLLBACK"));
        return error;
    };
    // The copy takes as long as it takes: the statement limit is for the program.
    if (const Error error
        = runTool(&server, QStringLiteral("SET LOCAL statement_timeout = 0"), message))
        return fail(error);
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        const QString name = CardSchema::tableName(table);
        if (const Error error = file.selectTable(table)) {
            *message = QStringLiteral("table %1 of %2 cannot be read").arg(name, cardFile);
            return fail(error);
        }
        if (const Error error = server.selectTable(table)) {
            *message = server.errorDetail();
            return fail(error);
        }
        if (server.count() != 0) {
            *message = QStringLiteral("the server's table %1 holds cards already; nothing was "
                                      "copied")
                           .arg(name);
            return fail(StoreError::ErrFileExists);
        }
        const qint64 total = file.count();
        for (qint64 position = 0; position < total; ++position) {
            CardRecord card;
            if (const Error error = file.readAt(position, &card)) {
                *message = QStringLiteral("card %1 of table %2 cannot be read")
                               .arg(position + 1)
                               .arg(name);
                return fail(error);
            }
            CardKey key = 0;
            if (const Error error = server.insert(card.fields, &key)) {
                *message = server.errorDetail();
                return fail(error);
            }
        }
        // Counted on the server itself, not by what was sent.
        if (const Error error = server.selectTable(table)) {
            *message = server.errorDetail();
            return fail(error);
        }
        if (server.count() != total) {
            *message = QStringLiteral("table %1: %2 cards read, %3 on the server; nothing was "
                                      "copied")
                           .arg(name)
                           .arg(total)
                           .arg(server.count());
            return fail(StoreError::ErrServerFailed);
        }
    }
    return runTool(&server, QStringLiteral("COMMIT"), message);
}

} // namespace ServerCardFile
