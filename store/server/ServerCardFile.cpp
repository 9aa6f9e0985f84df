#include "ServerCardFile.h"

#include "PgCardFile.h"
#include "ServerSetup.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <libpq-fe.h>

#include <cstring>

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
    const QByteArray content = file.read(65536);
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
    return ServerSetup::create(conninfo, message, schema);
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
    if (const Error error = ServerSetup::openTool(&server, conninfo, message))
        return error;
    if (const Error error = ServerSetup::runTool(&server, QStringLiteral("BEGIN"), message))
        return error;
    const auto fail = [&](Error error) {
        server.execute(QStringLiteral("ROLLBACK"));
        return error;
    };
    // The copy takes as long as it takes: the statement limit is for the program.
    if (const Error error
        = ServerSetup::runTool(&server, QStringLiteral("SET LOCAL statement_timeout = 0"), message))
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
    return ServerSetup::runTool(&server, QStringLiteral("COMMIT"), message);
}

} // namespace ServerCardFile
