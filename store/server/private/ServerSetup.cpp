/*
 * Sets up a card file's tables, functions, triggers and rights in a PostgreSQL database, or brings
 * one that is there up to what this program makes. The set-up first asks the catalog who is logged
 * in and what exists, and refuses superusers and logins other than the owner. It then compares
 * each part with what is wanted and gathers the SQL for the differences in one list, which runs as
 * a single transaction ending in COMMIT. Folding of cards without folded text comes after that, in
 * batches of its own, because it needs the columns and functions the transaction made. The message
 * tells what was done, or why it was not.
 */
#include "ServerSetup.h"

#include "PgFind.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <libpq-fe.h>

using Names = PgSetupSql::Names;
using Function = PgSetupSql::Function;

// Folds the cards that have no folded text (written by other tools, or before finding came to
// the server), a batch at a time, each card only while it is as it was read: finding then
// narrows them down by the index too. Their versions stay as they are. Only the folded columns
// are written, not the card as the program saves it: other tools leave fields null, which a
// save would turn into empty text, a change of the card that raises its version. Each batch is
// written by one statement, its folds bound as one JSON value.
StoreError::Error ServerSetup::foldUnfolded(
    PgConnection &db, const Names &names, qint64 *folded, QString *message)
{
    // Bounds the memory and the size of the JSON value for one round. With 1200 unfolded cards the
    // rounds read 500, 500 and 200, and a fourth read that finds none ends the loop.
    constexpr int Batch = 500;
    const auto failed = [&](const PgResult &result) {
        *message = QString::fromUtf8(PQresultErrorMessage(result.get())).simplified();
        return StoreError::ErrServerFailed;
    };
    const QString key = QStringLiteral("\"trovask_key\"");
    const QString version = QStringLiteral("\"trovask_version\"");
    for (int index = 0; index < CardSchema::TableCount; ++index) {
        const QString name = names.of(CardSchema::tableName(CardTable(index)));
        // Pages by key, not by OFFSET: folded cards drop out of the IS NULL condition, so an
        // offset would skip cards. The key bound also keeps the loop moving past a card that the
        // update left alone because it had changed; such a card stays unfolded until the set-up is
        // run again.
        const QByteArray next = QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %5 IS NULL AND"
                                               " %1>$1::bigint ORDER BY %1 LIMIT %6")
                                    .arg(key, CardSchema::fieldList(), version, name,
                                        QLatin1String(PgFind::FoldColumn))
                                    .arg(Batch)
                                    .toUtf8();
        // A card is matched by key and version and must still lack its fold, so a save made
        // between the read and this statement wins. The second column is computed by the server
        // from the row's stored fields together with the new fold, not from the values that were
        // read here.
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
        // Keys are read from 1 up, and the paging starts afresh for each table. The value is text
        // because it is bound as a parameter, which the statement casts to bigint.
        QByteArray after = "0";
        for (;;) {
            PgResult cards = db.exec(next, { after });
            if (PQresultStatus(cards.get()) != PGRES_TUPLES_OK)
                return failed(cards);
            const int rows = PQntuples(cards.get());
            if (rows == 0) {
                cards.reset();
                break;
            }
            QJsonArray batch;
            for (int row = 0; row < rows; ++row) {
                CardFields fields;
                // Column 0 is the key, so field n sits in column n + 1 and the version follows the
                // last field. This relies on fieldList() naming the columns in the order of
                // CardFields. A null field comes back from PQgetvalue as empty text and is folded
                // as such.
                for (int field = 0; field < CardSchema::FieldCount; ++field)
                    fields[size_t(field)]
                        = QString::fromUtf8(PQgetvalue(cards.get(), row, field + 1));
                // Keys and versions as text: a JSON number need not hold a bigint exactly.
                batch.append(QJsonObject {
                    { QStringLiteral("k"), QString::fromLatin1(PQgetvalue(cards.get(), row, 0)) },
                    { QStringLiteral("v"),
                        QString::fromLatin1(
                            PQgetvalue(cards.get(), row, CardSchema::FieldCount + 1)) },
                    { QStringLiteral("f"), PgFind::foldedText(fields) } });
            }
            // The last row has the highest key of the batch, as the rows are ordered by key. It is
            // copied before the reset, because PQgetvalue points into memory that the result owns.
            after = PQgetvalue(cards.get(), rows - 1, 0);
            cards.reset();
            const QByteArray json = QJsonDocument(batch).toJson(QJsonDocument::Compact);
            PgResult done = db.exec(fold, { json });
            // An UPDATE without RETURNING gives PGRES_COMMAND_OK, not tuples. The count added
            // below is of cards written, not read: if 3 of 500 were changed meanwhile, it grows by
            // 497.
            if (PQresultStatus(done.get()) != PGRES_COMMAND_OK)
                return failed(done);
            *folded += QByteArray(PQcmdTuples(done.get())).toLongLong();
            done.reset();
        }
    }
    // With no transaction open, each batch commits by itself. If a later one fails, the earlier
    // folds stay, and another run goes on with the cards that are still null.
    return StoreError::ErrNone;
}

// Opens a connection for the tools, with the program's own limits but a longer statement
// time limit for a copy.
StoreError::Error ServerSetup::openTool(
    PgCardFile *server, const QString &conninfo, QString *message)
{
    const Error error = server->open(QStringLiteral("conninfo:") + conninfo);
    if (error && message)
        *message = server->errorDetail();
    return error;
}

// Runs SQL text that may hold several statements, and fetches the server's detail only on failure.
// On success the message is left untouched, so the caller has to set it.
StoreError::Error ServerSetup::runTool(PgCardFile *server, const QString &sql, QString *message)
{
    const Error error = server->execute(sql);
    if (error && message)
        *message = server->errorDetail();
    return error;
}

// Returns ErrNone when something was made, changed or folded, and ErrFileExists when an existing
// card file needed nothing. The message pointer must not be null, since it is written without a
// check; schema may be null. When given, schema is filled before anything is changed, so it is
// also set when a later step fails or nothing had to be done.
StoreError::Error ServerSetup::create(const QString &conninfo, QString *message, QString *schema)
{
    PgCardFile server;
    if (const Error error = openTool(&server, conninfo, message))
        return error;
    // The connection belongs to the local card file object, so this reference is good only within
    // this call. The catalog queries and the folding go through it, the transaction through
    // runTool on the same object.
    PgConnection &db = server.connection();
    const auto failed = [&](const PgResult &result) {
        *message = QString::fromUtf8(PQresultErrorMessage(result.get())).simplified();
        return StoreError::ErrServerFailed;
    };
    // Who sets it up, and where: the schema of a card file that is there, else the current one.
    PgResult who = db.exec(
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
    if (PQresultStatus(who.get()) != PGRES_TUPLES_OK || PQntuples(who.get()) != 1)
        return failed(who);
    const auto column = [&](int at) { return QString::fromUtf8(PQgetvalue(who.get(), 0, at)); };
    const bool superuser = column(0) == QLatin1String("t");
    const QString login = column(1);
    // The test is whether trovask_counts can be found through the login's search path, since
    // to_regclass gives null for a name it can't find. A card file in a schema outside that path
    // therefore doesn't count as existing.
    const bool exists = !PQgetisnull(who.get(), 0, 2);
    // The owner's name carries a trailing star when the owner is a superuser. quote_ident puts a
    // name that itself contains a star in double quotes, so an unquoted star at the end can only
    // be this mark.
    QString owner = column(3);
    // Both names are kept as quote_ident gave them. They go into SQL as they stand, are compared
    // only with other quote_ident results, and need their single quotes doubled where they are put
    // inside a string literal.
    Names names { exists ? column(2) : column(4), column(5) };
    const QString database = column(6);
    who.reset();
    // Any slip in the card file's functions would be a superuser's: refused.
    if (superuser) {
        *message = QStringLiteral("%1 is a superuser: set up the card file as its owner, a login "
                                  "without superuser rights (see the README), so that nothing in "
                                  "it ever acts with a superuser's rights")
                       .arg(login);
        return StoreError::ErrLoginFailed;
    }
    if (exists && owner != login) {
        // For example \"admin*\" is recognized as a superuser and shortened to \"admin\" for the
        // message, while \"office\" is left whole by chop(0). The two cases need different advice,
        // because a superuser owner can't be told to run the set-up itself.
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
    // current_schema() is null when no schema on the search path exists, and a null column reads
    // as empty text. An existing card file can't end here, as its schema comes from its own table.
    if (names.schema.isEmpty()) {
        *message
            = QStringLiteral("%1 has no schema to make the tables in (search_path)").arg(login);
        return StoreError::ErrServerFailed;
    }
    // An empty name means pg_trgm isn't installed, so it will be created in the card file's
    // schema. If it is installed, its actual schema is kept and the CREATE EXTENSION below does
    // nothing. This has to be settled before the SQL is built, which names the extension's schema.
    if (names.trgm.isEmpty())
        names.trgm = names.schema;
    if (schema)
        *schema = names.schema;

    // All of it or nothing, in one transaction. Nothing in it is named without its schema: the
    // transaction's path holds the built-in names alone.
    QStringList sql { QStringLiteral("BEGIN"),
        QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"),
        QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA %1").arg(names.trgm) };
    // For an existing card file these two lists are more than text for the message: the SQL is run
    // only if one of them has an entry. A step that adds SQL for an existing file must therefore
    // add an entry here too, or it may be silently left out.
    QStringList replaced;
    QStringList added;
    // Holds grants on columns that a database may not have yet. PostgreSQL refuses a grant on a
    // missing column, so these are appended after the statements that create the columns.
    QStringList laterSql; // after the columns are made
    const QVector<Function> wanted = PgSetupSql::functions(names);
    const auto makeFunction = [&](const Function &function) {
        // PostgreSQL lets PUBLIC execute a newly created function. A definer function acts with
        // its owner's rights, so that default is withdrawn right after the function is made,
        // within the same transaction.
        sql << function.sql(names);
        // Run by the triggers; the clerk is given what it calls itself by name.
        if (function.definer)
            sql << QStringLiteral("REVOKE ALL ON FUNCTION %1(%2) FROM PUBLIC")
                       .arg(names.of(function.name), function.arguments);
    };
    bool needsTriggers = !exists;
    if (!exists) {
        sql << PgSetupSql::tablesSql(names) << PgSetupSql::recordTableSql(names);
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
        // The schema is bound already quoted, hence the comparison with quote_ident. A null proacl
        // stands for the default rights, which include PUBLIC, so acldefault fills it in. IS NOT
        // DISTINCT FROM makes a function without settings give false instead of null.
        PgResult present = db.exec(query, { names.schema.toUtf8() });
        if (PQresultStatus(present.get()) != PGRES_TUPLES_OK)
            return failed(present);
        for (const Function &function : wanted) {
            int row = 0;
            while (row < PQntuples(present.get())
                && QString::fromUtf8(PQgetvalue(present.get(), row, 0)) != function.name)
                ++row;
            // A function found by name is kept only if its body is the same character for
            // character, its definer flag agrees, and its search path is pinned; in a schema named
            // cards that is \"pg_catalog, cards, pg_temp\". A definer function must also not be
            // open to PUBLIC. One difference is enough to make it again.
            if (row == PQntuples(present.get())) {
                added << QStringLiteral("the function %1").arg(function.name);
            } else if (QString::fromUtf8(PQgetvalue(present.get(), row, 1)) != function.body
                || (PQgetvalue(present.get(), row, 2)[0] == 't') != function.definer
                || PQgetvalue(present.get(), row, 3)[0] != 't'
                || (function.definer && PQgetvalue(present.get(), row, 4)[0] == 't')) {
                replaced << function.name;
            } else {
                continue;
            }
            makeFunction(function);
        }
        present.reset();
        // The record, the triggers, the keys' check, finding's columns and the tokens.
        const QString tables
            = QStringLiteral("'%1'::pg_catalog.regclass, '%2'::pg_catalog.regclass,"
                             " '%3'::pg_catalog.regclass")
                  .arg(names.of(CardSchema::tableName(CardTable(0))),
                      names.of(CardSchema::tableName(CardTable(1))),
                      names.of(CardSchema::tableName(CardTable(2))));
        // to_regclass gives null for a missing record table, which is then added below. The casts
        // to regclass raise an error instead, so a card file that lacks one of its card tables
        // stops here, before anything is changed.
        PgResult parts = db.exec(QStringLiteral(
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
                                     .toUtf8());
        if (PQresultStatus(parts.get()) != PGRES_TUPLES_OK)
            return failed(parts);
        if (PQgetvalue(parts.get(), 0, 0)[0] != 't') {
            added << QStringLiteral("the record of who changed what");
            sql << PgSetupSql::recordTableSql(names);
        }
        // Four record triggers are expected per table, so 12 for three tables. With any other
        // number, such as 11, the trigger SQL is added for all tables, not just for the one that
        // differs.
        needsTriggers
            = QByteArray(PQgetvalue(parts.get(), 0, 1)).toInt() != 4 * CardSchema::TableCount;
        // string_agg over no rows is null, which reads as empty text; skipping empty parts turns
        // that into an empty list, so no check is added. \"Contacts,Sources\" would give two
        // tables to alter.
        const QStringList unchecked = QString::fromUtf8(PQgetvalue(parts.get(), 0, 2))
                                          .split(QLatin1Char(','), Qt::SkipEmptyParts);
        parts.reset();
        for (const QString &name : unchecked) {
            CardTable table;
            if (!CardSchema::tableNamed(name, &table))
                continue;
            // Cards stored before are left as they are; new ones are held to it.
            sql << QStringLiteral("ALTER TABLE %1 ADD %2 NOT VALID")
                       .arg(names.of(name), PgSetupSql::keysCheck(table));
        }
        if (!unchecked.isEmpty())
            added << QStringLiteral("the check that keys and versions come from the server");
        PgResult folding = db.exec(PgFind::columnsSql());
        // Two rows per table are expected, so 6 for three tables. A failed query counts as
        // incomplete and doesn't end the set-up; the transaction hasn't begun yet, so the error
        // doesn't spoil the queries that follow.
        const bool complete = PQresultStatus(folding.get()) == PGRES_TUPLES_OK
            && PQntuples(folding.get()) == 2 * CardSchema::TableCount;
        folding.reset();
        if (!complete) {
            added << QStringLiteral("the folded text for finding and the new cards' tokens");
            // Whoever may write a card's fields may write what goes with them in the new
            // columns (once they are made, below).
            PgResult writers = db.exec(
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
            if (PQresultStatus(writers.get()) != PGRES_TUPLES_OK)
                return failed(writers);
            for (int row = 0; row < PQntuples(writers.get()); ++row) {
                // The rights on the Name column stand for those on all of a card's fields. Only
                // INSERT gets the token as well: it is given when a card is new, and a login that
                // may update cards gets no right to change it.
                const bool insert = qstrcmp(PQgetvalue(writers.get(), row, 2), "INSERT") == 0;
                laterSql << QStringLiteral("GRANT %1 (%2, %3%4) ON %5 TO %6")
                                .arg(QLatin1String(insert ? "INSERT" : "UPDATE"),
                                    QLatin1String(PgFind::FoldColumn),
                                    QLatin1String(PgFind::FoldOfColumn),
                                    insert ? QStringLiteral(", \"trovask_token\"") : QString(),
                                    names.of(QString::fromUtf8(PQgetvalue(writers.get(), row, 0))),
                                    QString::fromUtf8(PQgetvalue(writers.get(), row, 1)));
            }
            writers.reset();
        }
    }
    // The trigger SQL comes after the functions and the record table in the list, because
    // PostgreSQL creates a trigger only when the function it calls exists.
    if (needsTriggers) {
        if (exists)
            added << QStringLiteral("the triggers that keep the record");
        for (int index = 0; index < CardSchema::TableCount; ++index)
            sql << PgSetupSql::triggersSql(names, CardTable(index));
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
        // A table name that to_regclass can't resolve becomes null and matches no row. The owner's
        // own rights and SELECT are left out, and so is DELETE on the card tables, which stays as
        // granted; on the trovask_ tables DELETE is taken away too.
        PgResult rights = db.exec(QStringLiteral(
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
                                      .toUtf8());
        if (PQresultStatus(rights.get()) != PGRES_TUPLES_OK)
            return failed(rights);
        QStringList fields;
        for (const QString &field : CardSchema::fieldNames())
            fields << CardSchema::quoted(field);
        const QString updated = fields.join(QLatin1Char(','))
            + QStringLiteral(",%1,%2").arg(
                QLatin1String(PgFind::FoldColumn), QLatin1String(PgFind::FoldOfColumn));
        QStringList readers;
        for (int row = 0; row < PQntuples(rights.get()); ++row) {
            const QString table = QString::fromUtf8(PQgetvalue(rights.get(), row, 0));
            const QString grantee = QString::fromUtf8(PQgetvalue(rights.get(), row, 1));
            const QString right = QString::fromUtf8(PQgetvalue(rights.get(), row, 2));
            // The revoke has to precede any grant of the same right, since PostgreSQL drops a
            // grantee's column rights of that kind along with the table-wide one. Rights such as
            // TRUNCATE or TRIGGER are not given back in any form.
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
            // A grantee can appear in several rows, one for each table and right, so it is listed
            // once to get a single grant. PUBLIC is left out, which keeps the recount from being
            // opened to everyone.
            if (!readers.contains(grantee) && grantee != QLatin1String("PUBLIC"))
                readers << grantee;
        }
        rights.reset();
        for (const QString &reader : std::as_const(readers))
            sql << QStringLiteral("GRANT EXECUTE ON FUNCTION %1(text, boolean) TO %2")
                       .arg(names.of("trovask_recount"), reader);
    }
    // Temporary objects and objects of their own in the card file's schema: no login needs
    // them for the cards. Taken from everyone where this login may (the database's and the
    // schema's owner); the clerk's SQL says what is left to the server's superuser.
    PgResult open
        = db.exec(QStringLiteral(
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
                      .toUtf8());
    if (PQresultStatus(open.get()) != PGRES_TUPLES_OK)
        return failed(open);
    // True only if PUBLIC holds the right and this login has the rights of the database's owner. A
    // database whose rights were never changed has a null datacl, for which acldefault includes
    // TEMPORARY for PUBLIC, so it is caught as well.
    if (PQgetvalue(open.get(), 0, 0)[0] == 't') {
        sql << QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(database);
        added << QStringLiteral("TEMP on database %1 taken from PUBLIC").arg(database);
    }
    if (PQgetvalue(open.get(), 0, 1)[0] == 't') {
        sql << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(names.schema);
        added << QStringLiteral("CREATE on schema %1 taken from PUBLIC").arg(names.schema);
    }
    open.reset();
    // These statements are part of every run that changes something, even if only one function was
    // replaced, so they must accept columns that are already there. The deferred grants follow
    // them, and COMMIT has to stay last.
    sql << PgFind::setupSql(names.schema, names.trgm) << PgSetupSql::tokenSetupSql(names.schema)
        << laterSql << QStringLiteral("COMMIT");
    // The length of the SQL list can't answer this, as it holds BEGIN, the extension and the
    // finding set-up even when nothing differs.
    const bool changes = !exists || !replaced.isEmpty() || !added.isEmpty();
    if (changes) {
        // If a statement fails, PostgreSQL aborts the transaction and nothing of it is kept, so a
        // card file is not left half set up.
        if (const Error error = runTool(&server, sql.join(QLatin1String(";\n")), message))
            return error;
    }
    qint64 folded = 0;
    // Done even when the structure needed no change, since other tools may have added cards since
    // the last run. A new card file has no cards to fold. If folding fails, the committed set-up
    // stays.
    if (exists) {
        if (const Error error = foldUnfolded(db, names, &folded, message))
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
    // For a new card file the rights taken from PUBLIC are in this list too, but only an existing
    // one gets them reported. A new card file thus ends with an empty message.
    if (exists && !added.isEmpty())
        said << QStringLiteral("added %1").arg(added.join(QLatin1String("; ")));
    if (folded > 0)
        said << QStringLiteral("the text of %1 cards (written by other tools, or before finding "
                               "came to the server) was folded for finding")
                    .arg(folded);
    // Cleared first so that no earlier text remains when there is nothing to tell. Each part after
    // the first starts on a new line with the SQL comment mark, while the first has none, so a
    // caller that prints the message within SQL has to put one before it.
    message->clear();
    if (!said.isEmpty())
        *message = said.join(QLatin1String(";\n-- "));
    return StoreError::ErrNone;
}
