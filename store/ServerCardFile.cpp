#include "ServerCardFile.h"

#include "CardFile.h"
#include "PgCardFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>

namespace {

using Error = StoreError::Error;

// A service name alone is written as the connection string service=NAME, quoted as libpq
// quotes values.
QString serviceString(const QString &name)
{
    QString value = name;
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QStringLiteral("service='%1'").arg(value);
}

bool isConnectionString(const QString &text)
{
    return text.contains(QLatin1Char('=')) || text.startsWith(QLatin1String("postgresql://"))
        || text.startsWith(QLatin1String("postgres://"));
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
    const QString candidate = isConnectionString(given) ? given : serviceString(given);
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(candidate.toUtf8().constData(), &parseError);
    if (!options) {
        const QString where = line > 0 ? QStringLiteral("orvel1.server, line %1").arg(line)
                                       : QStringLiteral("The connection string");
        *message = parseError ? QStringLiteral("%1: %2").arg(where, parseProblem(parseError))
                              : QStringLiteral("out of memory");
        PQfreemem(parseError);
        return StoreError::ErrServerSettings;
    }
    bool hasPassword = false;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "password") == 0 && option->val && *option->val)
            hasPassword = true;
    }
    PQconninfoFree(options);
    if (hasPassword) {
        // Not repeated in the message, which the user may read out or copy into a mail.
        *message = QStringLiteral("orvel1.server holds a password; passwords belong in the "
                                  "password file ~/.pgpass or the service file, never in "
                                  "orvel1.server, which everyone at this PC can read");
        return StoreError::ErrServerSettings;
    }
    *conninfo = candidate;
    return StoreError::ErrNone;
}

// Every change of a card's text raises its version; the key stays the card's. A write that
// leaves the five fields as they were (the set-up folding a card for finding) leaves the
// version too, so that nobody who holds the card is refused for it.
QString versionFunctionSql()
{
    QStringList fresh;
    QStringList old;
    for (const QString &field : CardSchema::fieldNames()) {
        fresh << QStringLiteral("NEW.") + CardSchema::quoted(field);
        old << QStringLiteral("OLD.") + CardSchema::quoted(field);
    }
    return QStringLiteral(
        "CREATE OR REPLACE FUNCTION \"trovask_next_version\"() RETURNS trigger LANGUAGE plpgsql"
        " SET search_path = pg_catalog, pg_temp AS $f$ BEGIN"
        " NEW.\"trovask_version\" := OLD.\"trovask_version\" + CASE WHEN (%1) IS DISTINCT FROM"
        " (%2) THEN 1 ELSE 0 END;"
        " NEW.\"trovask_key\" := OLD.\"trovask_key\"; RETURN NEW; END $f$")
        .arg(fresh.join(QLatin1Char(',')), old.join(QLatin1Char(',')));
}

// Folds the cards that have no folded text (written by other tools, or before finding came to
// the server), a batch at a time, each card only while it is as it was read: finding then
// narrows them down by the index too. Their versions stay as they are. Only the folded columns
// are written, not the card as the program saves it: other tools leave fields null, which a
// save would turn into empty text, a change of the card that raises its version. Each batch is
// written by one statement, its folds bound as one JSON value.
Error foldUnfolded(PgCardFile *server, qint64 *folded, QString *message)
{
    constexpr int Batch = 500;
    pg_conn *conn = server->connection();
    const auto failed = [&](PGresult *result) {
        *message = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        PQclear(result);
        return StoreError::ErrServerFailed;
    };
    const QString key = QStringLiteral("\"trovask_key\"");
    const QString version = QStringLiteral("\"trovask_version\"");
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const QString name = CardSchema::quoted(CardSchema::tableName(CardTable(index)));
        const QByteArray next = QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %5 IS NULL AND"
                                               " %1>$1::bigint ORDER BY %1 LIMIT %6")
                                    .arg(key, CardSchema::fieldList(), version, name,
                                        QLatin1String(PgFind::FoldColumn))
                                    .arg(Batch)
                                    .toUtf8();
        const QByteArray fold = QStringLiteral(
            "UPDATE %1 AS \"t\" SET %2=\"u\".\"f\",%3=\"trovask_fold_sum\"("
            "\"t\".\"Name\",\"t\".\"Phone\",\"t\".\"Fax\",\"t\".\"Memo\","
            "\"u\".\"f\") FROM jsonb_to_recordset($1::jsonb) AS \"u\"(\"k\" bigint,"
            " \"v\" bigint, \"f\" text) WHERE \"t\".%4=\"u\".\"k\" AND"
            " \"t\".%5=\"u\".\"v\" AND \"t\".%2 IS NULL")
                                    .arg(name, QLatin1String(PgFind::FoldColumn),
                                        QLatin1String(PgFind::FoldOfColumn), key, version)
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

// The tables' SQL on the server: the five fields, the key and the version (see PgCardFile.h),
// the totals and block counts, and the triggers that keep them right whoever writes the tables.
QStringList schemaSql()
{
    QStringList sql;
    sql << QStringLiteral(
        "CREATE TABLE \"trovask_counts\"(\"tbl\" text PRIMARY KEY, \"n\" bigint NOT NULL)");
    // How many cards each block of 1024 keys holds: a position far from every known place is
    // found by adding up a thousand of these rather than by skipping a million cards.
    sql << QStringLiteral("CREATE TABLE \"trovask_blocks\"(\"tbl\" text NOT NULL, \"blk\" bigint"
                          " NOT NULL, \"n\" bigint NOT NULL, PRIMARY KEY(\"tbl\", \"blk\"))");
    // The count triggers run with their owner's rights, so that a clerk needs none on the
    // totals beyond reading them.
    sql << QStringLiteral(
        "CREATE FUNCTION \"trovask_counted_in\"() RETURNS trigger LANGUAGE plpgsql"
        " SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN"
        " UPDATE \"trovask_counts\" SET \"n\" = \"n\" + (SELECT count(*) FROM \"trovask_new\")"
        " WHERE \"tbl\" = TG_TABLE_NAME;"
        " INSERT INTO \"trovask_blocks\" SELECT TG_TABLE_NAME, \"trovask_key\" >> 10, count(*)"
        " FROM \"trovask_new\" GROUP BY 2 ON CONFLICT (\"tbl\", \"blk\")"
        " DO UPDATE SET \"n\" = \"trovask_blocks\".\"n\" + EXCLUDED.\"n\";"
        " RETURN NULL; END $f$");
    sql << QStringLiteral(
        "CREATE FUNCTION \"trovask_counted_out\"() RETURNS trigger LANGUAGE plpgsql"
        " SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN"
        " UPDATE \"trovask_counts\" SET \"n\" = \"n\" - (SELECT count(*) FROM \"trovask_old\")"
        " WHERE \"tbl\" = TG_TABLE_NAME;"
        " UPDATE \"trovask_blocks\" AS \"b\" SET \"n\" = \"b\".\"n\" - \"d\".\"c\" FROM"
        " (SELECT \"trovask_key\" >> 10 AS \"blk\", count(*) AS \"c\" FROM \"trovask_old\""
        " GROUP BY 1) AS \"d\" WHERE \"b\".\"tbl\" = TG_TABLE_NAME AND \"b\".\"blk\" = "
        "\"d\".\"blk\";"
        " RETURN NULL; END $f$");
    sql << QStringLiteral(
        "CREATE FUNCTION \"trovask_counted_none\"() RETURNS trigger LANGUAGE plpgsql"
        " SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN"
        " UPDATE \"trovask_counts\" SET \"n\" = 0 WHERE \"tbl\" = TG_TABLE_NAME;"
        " DELETE FROM \"trovask_blocks\" WHERE \"tbl\" = TG_TABLE_NAME;"
        " RETURN NULL; END $f$");
    sql << versionFunctionSql();
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const auto table = CardTable(index);
        const QString name = CardSchema::quoted(CardSchema::tableName(table));
        QStringList columns;
        columns << QStringLiteral(
            "\"trovask_key\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
        for (const QString &field : CardSchema::fieldNames())
            columns << CardSchema::quoted(field) + QLatin1String(" text");
        columns << QStringLiteral("\"trovask_version\" bigint NOT NULL DEFAULT 1");
        sql << QStringLiteral("CREATE TABLE %1(%2)").arg(name, columns.join(QLatin1Char(',')));
        const QString trigger
            = QStringLiteral("CREATE TRIGGER %1 %2 ON %3 %4 EXECUTE FUNCTION %5()");
        const auto triggerName = [&](const char *kind) {
            return CardSchema::quoted(CardSchema::triggerName(table, kind));
        };
        sql << trigger.arg(triggerName("ins"), QStringLiteral("AFTER INSERT"), name,
            QStringLiteral("REFERENCING NEW TABLE AS \"trovask_new\" FOR EACH STATEMENT"),
            QStringLiteral("\"trovask_counted_in\""));
        sql << trigger.arg(triggerName("del"), QStringLiteral("AFTER DELETE"), name,
            QStringLiteral("REFERENCING OLD TABLE AS \"trovask_old\" FOR EACH STATEMENT"),
            QStringLiteral("\"trovask_counted_out\""));
        sql << trigger.arg(triggerName("trunc"), QStringLiteral("AFTER TRUNCATE"), name,
            QStringLiteral("FOR EACH STATEMENT"), QStringLiteral("\"trovask_counted_none\""));
        sql << trigger.arg(triggerName("ver"), QStringLiteral("BEFORE UPDATE"), name,
            QStringLiteral("FOR EACH ROW"), QStringLiteral("\"trovask_next_version\""));
        sql << QStringLiteral("INSERT INTO \"trovask_counts\" VALUES('%1', 0)")
                   .arg(CardSchema::tableName(table));
    }
    return sql;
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

Error create(const QString &conninfo, QString *message)
{
    PgCardFile server;
    if (const Error error = openTool(&server, conninfo, message))
        return error;
    // All of it or nothing: a server that has the tables already is left as it is, but for
    // what finding and the new cards' tokens need where a card file made before them lacks
    // that, and the folded text of cards that lack it.
    QStringList sql { QStringLiteral("BEGIN") };
    const bool exists = server.execute(QStringLiteral("SELECT 1 FROM \"trovask_counts\" LIMIT 0"))
        == StoreError::ErrNone;
    bool complete = false;
    if (exists) {
        PGresult *folding = PQexec(server.connection(), PgFind::columnsSql().constData());
        complete = PQresultStatus(folding) == PGRES_TUPLES_OK
            && PQntuples(folding) == 2 * CardSchema::TableCount;
        PQclear(folding);
    }
    if (!complete) {
        sql << (exists ? QStringList { versionFunctionSql() } : schemaSql());
        sql << PgFind::setupSql() << PgCardFile::tokenSetupSql();
        sql << QStringLiteral("COMMIT");
        if (const Error error = runTool(&server, sql.join(QLatin1String(";\n")), message))
            return error;
    }
    qint64 folded = 0;
    if (exists) {
        if (const Error error = foldUnfolded(&server, &folded, message))
            return error;
    }
    if (complete && folded == 0) {
        *message = QStringLiteral("this database holds a card file already; it was left as it is");
        return StoreError::ErrFileExists;
    }
    if (folded > 0)
        *message = QStringLiteral("the text of %1 cards (written by other tools, or before finding "
                                  "came to the server) was folded for finding")
                       .arg(folded);
    return StoreError::ErrNone;
}

QString clerkRoleSql(const QString &role)
{
    const QString name = CardSchema::quoted(role);
    QStringList tables;
    for (const QString &table : CardSchema::tableNames())
        tables << CardSchema::quoted(table);
    return QStringLiteral(
        "-- A clerk may read and write the cards and nothing else. Give each person a login\n"
        "-- of their own in this role: CREATE ROLE \"jane\" LOGIN IN ROLE %1;\n"
        "CREATE ROLE %1 NOLOGIN;\n"
        "GRANT USAGE ON SCHEMA public TO %1;\n"
        "GRANT SELECT, INSERT, UPDATE, DELETE ON %2 TO %1;\n"
        "GRANT SELECT ON \"trovask_counts\", \"trovask_blocks\" TO %1;\n")
        .arg(name, tables.join(QLatin1String(", ")));
}

Error copyFrom(const QString &cardFile, const QString &conninfo, QString *message)
{
    std::unique_ptr<CardBackend> file = makeCardFileBackend();
    if (const Error error = file->open(cardFile)) {
        *message = QStringLiteral("%1 cannot be opened").arg(cardFile);
        return error;
    }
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
        if (const Error error = file->selectTable(table)) {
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
        const qint64 total = file->count();
        for (qint64 position = 0; position < total; ++position) {
            CardRecord card;
            if (const Error error = file->readAt(position, &card)) {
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
