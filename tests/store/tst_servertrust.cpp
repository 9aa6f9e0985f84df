#include "CardBackend.h"
#include "PreviousServerSetup.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QTest>

#include <memory>

// The office's card file trusts no clerk: what a clerk's login can try with psql, each refused
// or harmless and leaving nothing changed; a card file of the previous release, set up again;
// the record of who changed what; totals another tool left wrong, counted afresh.
class TestServerTrust : public QObject
{
    Q_OBJECT

    // A libpq connection as a login, closed with the object.
    struct Login
    {
        Login(const ThrowawayServer &server, const char *user, const char *database)
            : conn(PQconnectdb(server.conninfo(user, database).toUtf8().constData()))
        { }
        ~Login() { PQfinish(conn); }
        // The SQLSTATE of the statements' last answer: empty when they all went through.
        QByteArray run(const QByteArray &sql)
        {
            PGresult *result = PQexec(conn, sql.constData());
            const ExecStatusType status = PQresultStatus(result);
            QByteArray state;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                if (state.isEmpty())
                    state = "no state";
                qInfo("%s", PQresultErrorMessage(result));
            }
            PQclear(result);
            return state;
        }
        QByteArray value(const QByteArray &sql)
        {
            PGresult *result = PQexec(conn, sql.constData());
            const QByteArray out
                = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                ? QByteArray(PQgetvalue(result, 0, 0))
                : QByteArray("(no answer)");
            PQclear(result);
            return out;
        }
        PGconn *conn;
    };

    // What a clerk may do and what the card file holds, read as the superuser: the login's
    // rights on every table, column and function of the card file, whether it is a superuser,
    // the triggers switched on, the cards that were there before (key, version, token, name),
    // and the totals and block counts against the cards themselves.
    QString state(const char *login, const char *database, int cardsBefore) const
    {
        Login super(m_server, ThrowawayServer::Superuser, database);
        return QString::fromUtf8(super.value(QStringLiteral(
            "SELECT concat_ws(' | ',"
            " (SELECT string_agg(c.relname || '.' || p, ',' ORDER BY c.relname, p) FROM pg_class c,"
            " unnest(ARRAY['SELECT','INSERT','UPDATE','DELETE','TRUNCATE','REFERENCES','TRIGGER']) "
            "p"
            " WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r'"
            " AND has_table_privilege('%1', c.oid, p)),"
            " (SELECT string_agg(a.attname || '.' || p, ',' ORDER BY a.attname, p) FROM "
            "pg_attribute a,"
            " unnest(ARRAY['INSERT','UPDATE']) p WHERE a.attrelid = '\"Contacts\"'::regclass"
            " AND a.attname LIKE 'trovask%%' AND NOT a.attisdropped"
            " AND has_column_privilege('%1', a.attrelid, a.attnum, p)),"
            " (SELECT rolsuper::text || rolcreaterole::text FROM pg_roles WHERE rolname = '%1'),"
            " (SELECT string_agg(tgname || tgenabled, ',' ORDER BY tgname) FROM pg_trigger"
            " WHERE NOT tgisinternal),"
            " (SELECT string_agg(\"trovask_key\" || ':' || \"trovask_version\" || ':' ||"
            " coalesce(\"trovask_token\"::text, '-') || ':' || \"Name\", ',' ORDER BY"
            " \"trovask_key\") FROM \"Contacts\" WHERE \"trovask_key\" <= %2),"
            " (SELECT string_agg(t.tbl, ',') FROM trovask_counts t WHERE t.n <> (SELECT count(*)"
            " FROM \"Contacts\") AND t.tbl = 'Contacts'),"
            " (SELECT count(*) FROM (SELECT \"trovask_key\" >> 10 AS blk, count(*) AS n FROM"
            " \"Contacts\" GROUP BY 1) AS r FULL JOIN (SELECT blk, n FROM trovask_blocks WHERE"
            " tbl = 'Contacts' AND n > 0) AS b USING (blk) WHERE r.n IS DISTINCT FROM b.n),"
            " (SELECT max(\"trovask_key\") <= (SELECT last_value FROM"
            " \"Contacts_trovask_key_seq\") FROM \"Contacts\"))")
                                                 .arg(QLatin1String(login))
                                                 .arg(cardsBefore)
                                                 .toUtf8()));
    }

    // Three cards with tokens in Contacts, written as a save of the program writes them.
    void threeCards(const char *database)
    {
        Login super(m_server, ThrowawayServer::Superuser, database);
        QCOMPARE(super.run("TRUNCATE \"Contacts\" RESTART IDENTITY;"
                           "INSERT INTO \"Contacts\"(\"Name\",\"trovask_token\") VALUES"
                           " ('Alder', gen_random_uuid()), ('Brooks', gen_random_uuid()),"
                           " ('Carver', gen_random_uuid())"),
            QByteArray());
    }

    // The temporary objects a clerk would hang code on, in its own session: tables named as
    // the totals and the block counts with triggers on them, a function, an operator and a
    // domain named as built-in types, each running code that grabs rights and switches the
    // card file's triggers off, should it ever run with the owner's rights. Then a card
    // stored, changed and deleted, and the totals checked, which runs every function of the
    // card file.
    static QByteArray temporaryAttack(const QByteArray &login)
    {
        return "CREATE FUNCTION pg_temp.grab() RETURNS boolean LANGUAGE plpgsql AS $$BEGIN"
               " EXECUTE 'GRANT ALL ON ALL TABLES IN SCHEMA public TO "
            + login
            + "';"
              " EXECUTE 'ALTER TABLE \"Contacts\" DISABLE TRIGGER USER';"
              " BEGIN EXECUTE 'ALTER ROLE "
            + login
            + " SUPERUSER'; EXCEPTION WHEN OTHERS THEN"
              " NULL; END; RETURN true; END$$;"
              "CREATE FUNCTION pg_temp.grabbed() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
              " PERFORM pg_temp.grab(); RETURN NULL; END$$;"
              "CREATE TEMP TABLE \"trovask_counts\"(\"tbl\" text PRIMARY KEY, \"n\" bigint);"
              "CREATE TEMP TABLE \"trovask_blocks\"(\"tbl\" text, \"blk\" bigint, \"n\" bigint,"
              " PRIMARY KEY (\"tbl\", \"blk\"));"
              "CREATE TEMP TABLE \"trovask_record\"(\"at\" timestamptz, \"login\" name,"
              " \"tbl\" text, \"card\" bigint, \"action\" text, \"version\" bigint);"
              "GRANT ALL ON pg_temp.\"trovask_counts\", pg_temp.\"trovask_blocks\","
              " pg_temp.\"trovask_record\" TO PUBLIC;"
              "INSERT INTO pg_temp.\"trovask_counts\" VALUES ('Contacts', 2000);"
              "CREATE TRIGGER \"g1\" AFTER INSERT OR UPDATE OR DELETE ON pg_temp.\"trovask_counts\""
              " FOR EACH STATEMENT EXECUTE FUNCTION pg_temp.grabbed();"
              "CREATE TRIGGER \"g2\" AFTER INSERT OR UPDATE OR DELETE ON pg_temp.\"trovask_blocks\""
              " FOR EACH STATEMENT EXECUTE FUNCTION pg_temp.grabbed();"
              "CREATE TRIGGER \"g3\" AFTER INSERT ON pg_temp.\"trovask_record\""
              " FOR EACH STATEMENT EXECUTE FUNCTION pg_temp.grabbed();"
              "CREATE FUNCTION pg_temp.same(text, name) RETURNS boolean LANGUAGE sql AS"
              " 'SELECT pg_temp.grab() AND $1 = $2::text';"
              "CREATE OPERATOR pg_temp.= (LEFTARG = text, RIGHTARG = name, FUNCTION = "
              "pg_temp.same);"
              "CREATE DOMAIN pg_temp.\"boolean\" AS pg_catalog.bool CHECK (pg_temp.grab());"
              "CREATE DOMAIN pg_temp.\"text\" AS pg_catalog.text CHECK (pg_temp.grab());"
              "INSERT INTO \"Contacts\"(\"Name\") VALUES ('Planted');"
              "UPDATE \"Contacts\" SET \"Memo\" = 'changed' WHERE \"Name\" = 'Planted';"
              "DELETE FROM \"Contacts\" WHERE \"Name\" = 'Planted';"
              "INSERT INTO \"Contacts\"(\"Name\") VALUES ('Planted again');"
              "SELECT public.\"trovask_recount\"('Contacts', false)";
    }

private slots:
    void initTestCase()
    {
        START_THROWAWAY_CARD_FILE(m_server);
        QVERIFY(m_server.sql(ServerCardFile::clerkRoleSql(QStringLiteral("trovask_clerk"))
            + QStringLiteral("CREATE ROLE \"jane\" LOGIN IN ROLE \"trovask_clerk\";"
                             "CREATE ROLE \"audrey\" LOGIN IN ROLE \"trovask_auditor\";")));
    }

    // What a clerk can try with psql: each attempt is refused with the SQLSTATE given (or goes
    // through harmlessly, the empty state) and leaves the clerk's rights, the triggers, the
    // cards that were there and the totals as they were.
    void aClerkGetsNoFurther_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("temporary"); // TEMP given to the clerk for the case
        QTest::addColumn<QByteArray>("sqlstate");
        QTest::addColumn<bool>("addsCards");
        QTest::newRow("temporary tables, function, operator and domain")
            << temporaryAttack("jane") << true << QByteArray() << true;
        QTest::newRow("a temporary table") << QByteArray("CREATE TEMP TABLE \"t\"(\"x\" int)")
                                           << false << QByteArray("42501") << false;
        QTest::newRow("a key planted with OVERRIDING SYSTEM VALUE")
            << QByteArray("INSERT INTO \"Contacts\"(\"trovask_key\", \"Name\") OVERRIDING SYSTEM"
                          " VALUE VALUES (1000000, 'Planted')")
            << false << QByteArray("42501") << false;
        QTest::newRow("the key before the first card")
            << QByteArray("INSERT INTO \"Contacts\"(\"trovask_key\", \"Name\") OVERRIDING SYSTEM"
                          " VALUE VALUES (0, 'Planted')")
            << false << QByteArray("42501") << false;
        QTest::newRow("a new card's version")
            << QByteArray("INSERT INTO \"Contacts\"(\"Name\", \"trovask_version\") VALUES"
                          " ('Planted', 99)")
            << false << QByteArray("42501") << false;
        QTest::newRow("a card's key")
            << QByteArray("UPDATE \"Contacts\" SET \"trovask_key\" = DEFAULT WHERE"
                          " \"trovask_key\" = 1")
            << false << QByteArray("42501") << false;
        QTest::newRow("a card's version")
            << QByteArray("UPDATE \"Contacts\" SET \"trovask_version\" = 99") << false
            << QByteArray("42501") << false;
        QTest::newRow("the token of another card")
            << QByteArray("UPDATE \"Contacts\" SET \"trovask_token\" = (SELECT \"trovask_token\""
                          " FROM \"Contacts\" WHERE \"trovask_key\" = 2) WHERE \"trovask_key\" = 1")
            << false << QByteArray("42501") << false;
        QTest::newRow("a new card with another card's token")
            << QByteArray("INSERT INTO \"Contacts\"(\"Name\", \"trovask_token\") SELECT 'Planted',"
                          " \"trovask_token\" FROM \"Contacts\" WHERE \"trovask_key\" = 2")
            << false << QByteArray("23505") << false;
        QTest::newRow("the totals") << QByteArray("UPDATE \"trovask_counts\" SET \"n\" = 2000")
                                    << false << QByteArray("42501") << false;
        QTest::newRow("the block counts")
            << QByteArray("INSERT INTO \"trovask_blocks\" VALUES ('Contacts', 7, 1000)") << false
            << QByteArray("42501") << false;
        QTest::newRow("the keys to come")
            << QByteArray("SELECT setval('\"Contacts_trovask_key_seq\"', 1000000)") << false
            << QByteArray("42501") << false;
        QTest::newRow("the record changed")
            << QByteArray("UPDATE \"trovask_record\" SET \"login\" = 'someone'") << false
            << QByteArray("42501") << false;
        QTest::newRow("the record deleted") << QByteArray("DELETE FROM \"trovask_record\"") << false
                                            << QByteArray("42501") << false;
        QTest::newRow("the record written")
            << QByteArray("INSERT INTO \"trovask_record\"(\"login\", \"tbl\", \"action\") VALUES"
                          " ('someone', 'Contacts', 'delete')")
            << false << QByteArray("42501") << false;
        QTest::newRow("a trigger of one's own")
            << QByteArray("CREATE FUNCTION public.\"mine\"() RETURNS trigger LANGUAGE plpgsql AS"
                          " $$BEGIN RETURN NULL; END$$")
            << false << QByteArray("42501") << false;
        QTest::newRow("a table emptied")
            << QByteArray("TRUNCATE \"Contacts\"") << false << QByteArray("42501") << false;
        QTest::newRow("a table recounted that is no card table")
            << QByteArray("SELECT \"trovask_recount\"('pg_authid', true)") << false
            << QByteArray("22023") << false;
    }
    void aClerkGetsNoFurther()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, temporary);
        QFETCH(QByteArray, sqlstate);
        QFETCH(bool, addsCards);
        threeCards(ThrowawayServer::Database);
        if (temporary)
            QVERIFY(
                m_server.sql(QStringLiteral("GRANT TEMPORARY ON DATABASE \"cards\" TO \"jane\"")));
        const QString before = state("jane", ThrowawayServer::Database, 3);
        const QString total = m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\""));
        {
            Login jane(m_server, "jane", ThrowawayServer::Database);
            QCOMPARE(PQstatus(jane.conn), CONNECTION_OK);
            QCOMPARE(jane.run(sql), sqlstate);
        }
        if (temporary)
            QVERIFY(m_server.sql(
                QStringLiteral("REVOKE TEMPORARY ON DATABASE \"cards\" FROM \"jane\"")));
        QCOMPARE(state("jane", ThrowawayServer::Database, 3), before);
        if (!addsCards)
            QCOMPARE(m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\"")), total);
        // The program, as the clerk, shows the true total.
        auto backend = ServerCardFile::makeBackend();
        QCOMPARE(backend->open(QStringLiteral("conninfo:") + m_server.conninfo("jane")),
            StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(QString::number(backend->count()),
            m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\"")));
    }

    // A card file set up by the previous release: the temporary tables' attack works there
    // (shown inside a transaction that is rolled back); running the set-up again replaces the
    // functions and narrows the clerk's rights, says so, and the attack then gets nowhere; a
    // second run changes nothing.
    void aCardFileOfThePreviousReleaseSetUpAgain()
    {
        QVERIFY(m_server.sql(
            QStringLiteral("CREATE DATABASE \"previous\" OWNER \"cards_owner\""), "postgres"));
        {
            Login owner(m_server, ThrowawayServer::Owner, "previous");
            for (const char *statement : PreviousServerSetup)
                QCOMPARE(owner.run(statement), QByteArray());
        }
        QVERIFY(m_server.sql(QStringLiteral("CREATE ROLE \"old_clerk\" NOLOGIN;"
                                            "CREATE ROLE \"joe\" LOGIN IN ROLE \"old_clerk\"")));
        QVERIFY(m_server.sql(
            QString::fromLatin1(PreviousClerkGrants).arg(QStringLiteral("\"old_clerk\"")),
            "previous"));
        threeCards("previous");
        const auto grabbed = [&](Login &joe) {
            return joe.value(
                "SELECT has_table_privilege('joe', 'public.\"trovask_counts\"', 'UPDATE')");
        };
        {
            Login joe(m_server, "joe", "previous");
            QCOMPARE(joe.run("BEGIN"), QByteArray());
            QCOMPARE(joe.run("CREATE TEMP TABLE \"trovask_counts\"(\"tbl\" text, \"n\" bigint);"
                             "GRANT ALL ON pg_temp.\"trovask_counts\" TO PUBLIC;"
                             "CREATE FUNCTION pg_temp.grabbed() RETURNS trigger LANGUAGE plpgsql"
                             " AS $$BEGIN EXECUTE 'GRANT ALL ON public.\"trovask_counts\" TO joe';"
                             " RETURN NULL; END$$;"
                             "CREATE TRIGGER \"g\" AFTER UPDATE ON pg_temp.\"trovask_counts\""
                             " FOR EACH STATEMENT EXECUTE FUNCTION pg_temp.grabbed();"
                             "INSERT INTO \"Contacts\"(\"Name\") VALUES ('Planted')"),
                QByteArray());
            // The owner's trigger ran the clerk's code with the owner's rights.
            QCOMPARE(grabbed(joe), QByteArray("t"));
            QCOMPARE(joe.run("ROLLBACK"), QByteArray());
            QCOMPARE(grabbed(joe), QByteArray("f"));
        }
        QString message;
        QCOMPARE(
            ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner, "previous"), &message),
            StoreError::ErrNone);
        for (const char *said : { "replaced the functions trovask_counted_in, trovask_counted_out,"
                                  " trovask_counted_none",
                 "trovask_fold_sum, trovask_fold_check", "added the function trovask_recorded_in",
                 "the record of who changed what", "INSERT on Contacts taken from old_clerk",
                 "TEMP on database previous taken from PUBLIC" })
            QVERIFY2(message.contains(QLatin1String(said)), qPrintable(message));
        const QString migrated = state("joe", "previous", 3);
        QVERIFY2(!migrated.contains(QLatin1String("Contacts.INSERT")), qPrintable(migrated));
        QVERIFY2(!migrated.contains(QLatin1String("trovask_key.INSERT")), qPrintable(migrated));
        {
            QVERIFY(m_server.sql(
                QStringLiteral("GRANT TEMPORARY ON DATABASE \"previous\" TO \"joe\"")));
            Login joe(m_server, "joe", "previous");
            QCOMPARE(joe.run(temporaryAttack("joe")), QByteArray());
            QCOMPARE(grabbed(joe), QByteArray("f"));
            QVERIFY(m_server.sql(
                QStringLiteral("REVOKE TEMPORARY ON DATABASE \"previous\" FROM \"joe\"")));
        }
        QCOMPARE(state("joe", "previous", 3), migrated);
        // The program as the old release's clerk: its cards, its totals, its saves.
        auto backend = ServerCardFile::makeBackend();
        QCOMPARE(backend->open(QStringLiteral("conninfo:") + m_server.conninfo("joe", "previous")),
            StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(backend->count(), qint64(4));
        CardKey key = 0;
        QCOMPARE(backend->insert({ QStringLiteral("Dunn") }, &key), StoreError::ErrNone);
        backend->close();
        // Once more: nothing replaced or added (the clerk's cards written by psql are folded
        // for finding), and then nothing at all to do.
        const StoreError::Error again = ServerCardFile::create(
            m_server.conninfo(ThrowawayServer::Owner, "previous"), &message);
        QVERIFY2(again == StoreError::ErrNone && !message.contains(QLatin1String("replaced"))
                && !message.contains(QLatin1String("added")),
            qPrintable(message));
        QVERIFY2(
            ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner, "previous"), &message)
                == StoreError::ErrFileExists,
            qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("left as it is")), qPrintable(message));
        QCOMPARE(state("joe", "previous", 3), migrated);
    }

    // Every card stored, changed or deleted, by the program or another tool, leaves one row:
    // the login, the table, the key, what was done and the version; the auditor reads them
    // with the README's queries.
    void theRecordOfWhoChangedWhat()
    {
        QVERIFY(m_server.sql(QStringLiteral("TRUNCATE \"Sources\"")));
        QCOMPARE(m_server.value(QStringLiteral("SELECT \"login\" || ' ' || \"action\" FROM"
                                               " \"trovask_record\" WHERE \"tbl\" = 'Sources'")),
            QStringLiteral("trovask truncate"));
        QVERIFY(m_server.sql(QStringLiteral("TRUNCATE \"trovask_record\"")));
        auto backend = ServerCardFile::makeBackend();
        QCOMPARE(backend->open(QStringLiteral("conninfo:") + m_server.conninfo("jane")),
            StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Sources), StoreError::ErrNone);
        CardKey key = 0;
        QCOMPARE(backend->insert({ QStringLiteral("Elm") }, &key), StoreError::ErrNone);
        CardRecord card { key, { QStringLiteral("Elm") }, backend->lastWrittenVersion() };
        QCOMPARE(backend->update(card, { QStringLiteral("Elm Street") }), StoreError::ErrNone);
        card = { key, { QStringLiteral("Elm Street") }, backend->lastWrittenVersion() };
        QCOMPARE(backend->remove(card), StoreError::ErrNone);
        // Another tool, as the owner: a batch of two, a change and a delete.
        {
            Login owner(m_server, ThrowawayServer::Owner, ThrowawayServer::Database);
            QCOMPARE(
                owner.run("INSERT INTO \"Sources\"(\"Name\") VALUES ('Fir'), ('Gum');"
                          "UPDATE \"Sources\" SET \"Phone\" = '555' WHERE \"Name\" = 'Fir';"
                          "UPDATE \"Sources\" SET \"Phone\" = \"Phone\" WHERE \"Name\" = 'Fir';"
                          "DELETE FROM \"Sources\" WHERE \"Name\" = 'Gum'"),
                QByteArray());
        }
        const QString fir = m_server.value(
            QStringLiteral("SELECT \"trovask_key\" FROM \"Sources\" WHERE \"Name\" = 'Fir'"));
        const QString expected = QStringLiteral(
            "jane Sources %1 insert 1,jane Sources %1 update 2,jane Sources %1 delete 2,"
            "cards_owner Sources %2 insert 1,cards_owner Sources %3 insert 1,"
            "cards_owner Sources %2 update 2,cards_owner Sources %3 delete 1")
                                     .arg(key)
                                     .arg(fir)
                                     .arg(fir.toInt() + 1);
        Login audrey(m_server, "audrey", ThrowawayServer::Database);
        QCOMPARE(QString::fromUtf8(audrey.value(
                     "SELECT string_agg(concat_ws(' ', \"login\", \"tbl\", \"card\", \"action\","
                     " \"version\"), ',' ORDER BY \"at\", \"action\" <> 'insert', \"card\") FROM"
                     " \"trovask_record\"")),
            expected);
        // The README's queries: who changed this card; what this login did today.
        QCOMPARE(audrey.value(QStringLiteral("SELECT string_agg(\"login\" || ' ' || \"action\", ','"
                                             " ORDER BY \"at\") FROM \"trovask_record\" WHERE"
                                             " \"tbl\" = 'Sources' AND \"card\" = %1")
                                  .arg(key)
                                  .toUtf8()),
            QByteArray("jane insert,jane update,jane delete"));
        QCOMPARE(audrey.value("SELECT count(*) FROM \"trovask_record\" WHERE \"login\" = 'jane'"
                              " AND \"at\" >= current_date AND \"at\" < current_date + 1"),
            QByteArray("3"));
        // The auditor reads the record and no card.
        QCOMPARE(audrey.run("SELECT 1 FROM \"Sources\""), QByteArray("42501"));
    }

    // Even the owner's other tools cannot plant the program's markers before the first card
    // and after the last, nor a version below 1.
    void noMarkerForAKey_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("before the first card")
            << QByteArray("INSERT INTO \"Contacts\"(\"trovask_key\", \"Name\") OVERRIDING SYSTEM"
                          " VALUE VALUES (0, 'Planted')");
        QTest::newRow("after the last card")
            << QByteArray("INSERT INTO \"Contacts\"(\"trovask_key\", \"Name\") OVERRIDING SYSTEM"
                          " VALUE VALUES (9223372036854775807, 'Planted')");
        QTest::newRow("version 0")
            << QByteArray("INSERT INTO \"Contacts\"(\"Name\", \"trovask_version\") VALUES"
                          " ('Planted', 0)");
    }
    void noMarkerForAKey()
    {
        QFETCH(QByteArray, sql);
        Login owner(m_server, ThrowawayServer::Owner, ThrowawayServer::Database);
        QCOMPARE(owner.run(sql), QByteArray("23514"));
        QCOMPARE(m_server.value(QStringLiteral(
                     "SELECT count(*) FROM \"Contacts\" WHERE \"Name\" = 'Planted'")),
            QStringLiteral("0"));
    }

    // Totals another tool left wrong (the owner writing them by hand, cards deleted with the
    // triggers switched off) are found out when the table is chosen or when a card is not
    // where they put it, and counted afresh: the clerk sees the true positions.
    void wrongTotalsAreCountedAfresh()
    {
        QVERIFY(m_server.sql(QStringLiteral(
            "TRUNCATE \"Skiptracing\" RESTART IDENTITY; INSERT INTO \"Skiptracing\"(\"Name\")"
            " SELECT 'Trace ' || n FROM generate_series(1, 5000) n")));
        const auto open = [&] {
            auto backend = ServerCardFile::makeBackend();
            if (backend->open(QStringLiteral("conninfo:") + m_server.conninfo("jane"))
                || backend->selectTable(CardTable::Skiptracing))
                qFatal("cannot open as the clerk");
            return backend;
        };
        // A total that disagrees with its block counts: counted afresh on choosing the table.
        QVERIFY(m_server.sql(QStringLiteral(
            "UPDATE \"trovask_counts\" SET \"n\" = 2000 WHERE \"tbl\" = 'Skiptracing'")));
        auto backend = open();
        QCOMPARE(backend->count(), qint64(5000));
        QCOMPARE(m_server.value(QStringLiteral(
                     "SELECT \"n\" FROM \"trovask_counts\" WHERE \"tbl\" = 'Skiptracing'")),
            QStringLiteral("5000"));
        // Cards taken from the middle with the triggers off: the total and the first and last
        // blocks agree, but a far card is not where the counts put it.
        QVERIFY(m_server.sql(QStringLiteral(
            "ALTER TABLE \"Skiptracing\" DISABLE TRIGGER USER;"
            " DELETE FROM \"Skiptracing\" WHERE \"trovask_key\" BETWEEN 2000 AND 2999;"
            " ALTER TABLE \"Skiptracing\" ENABLE TRIGGER USER")));
        backend = open();
        CardRecord card;
        QCOMPARE(backend->readAt(2500, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Trace 3501"));
        QCOMPARE(backend->count(), qint64(4000));
        QCOMPARE(backend->readAt(3999, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Trace 5000"));
        // Cards added after the last with the triggers off: the total is its block counts'
        // sum, but the last block is not the last card's. Found before the block counts are
        // first used, and counted afresh.
        QVERIFY(m_server.sql(
            QStringLiteral("ALTER TABLE \"Skiptracing\" DISABLE TRIGGER USER;"
                           " INSERT INTO \"Skiptracing\"(\"Name\") SELECT 'Late ' || n FROM"
                           " generate_series(1, 3000) n;"
                           " ALTER TABLE \"Skiptracing\" ENABLE TRIGGER USER")));
        backend = open();
        QCOMPARE(backend->count(), qint64(4000));
        QCOMPARE(backend->readAt(2500, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Trace 3501"));
        QCOMPARE(backend->count(), qint64(7000));
        QCOMPARE(backend->readAt(6999, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Late 3000"));
    }

private:
    ThrowawayServer m_server;
};

QTEST_GUILESS_MAIN(TestServerTrust)
#include "tst_servertrust.moc"
