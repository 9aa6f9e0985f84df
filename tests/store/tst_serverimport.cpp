#include "CardBackend.h"
#include "PgCardFile.h"
#include "RecordStore.h"
#include "SearchCases.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <sys/socket.h>

#include <memory>
#include <thread>

// Many cards read and added as one on the office's server, as clerks: a batch the server
// refuses a card of, the record of who added them, the connection killed in the middle, the
// answer to the commit lost, and a reading that sees one moment's table while others write.
class TestServerImport : public QObject
{
    Q_OBJECT

    // The storage as a clerk, on a table; null (the test failed) when it cannot be had.
    std::unique_ptr<PgCardFile> clerk(const char *login, CardTable table)
    {
        auto file = std::make_unique<PgCardFile>();
        const StoreError::Error opened
            = file->open(QStringLiteral("conninfo:") + m_server.conninfo(login));
        if (opened != StoreError::ErrNone || file->selectTable(table) != StoreError::ErrNone) {
            QTest::qFail(qPrintable(file->errorDetail()), __FILE__, __LINE__);
            return nullptr;
        }
        return file;
    }
    // A store as the clerk "jane" on Contacts, its storage handed out for the hook.
    std::unique_ptr<RecordStore> janesStore(PgCardFile **file)
    {
        *file = new PgCardFile;
        auto store = std::make_unique<RecordStore>(std::unique_ptr<CardBackend>(*file));
        store->setDatabaseName(QStringLiteral("conninfo:") + m_server.conninfo("jane"));
        return store->refresh() ? std::move(store) : nullptr;
    }
    // SQL run as the card file's owner, as another tool of the office would.
    bool asOwner(const QString &sql)
    {
        PGconn *conn = PQconnectdb(m_server.conninfo(ThrowawayServer::Owner).toUtf8().constData());
        PGresult *result = PQexec(conn, sql.toUtf8().constData());
        const bool done = PQresultStatus(result) == PGRES_COMMAND_OK
            || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!done)
            qWarning("%s", PQresultErrorMessage(result));
        PQclear(result);
        PQfinish(conn);
        return done;
    }
    QString value(const QString &sql) const { return m_server.value(sql); }
    QString count(const char *table) const
    {
        return value(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
    }
    // Whether a table's total and block counts agree with its cards.
    QString countsAgree(const char *table) const
    {
        return value(QStringLiteral(
            "SELECT (SELECT \"n\" FROM \"trovask_counts\" WHERE \"tbl\" = '%1') = (SELECT"
            " count(*) FROM \"%1\") AND NOT EXISTS (SELECT 1 FROM (SELECT \"trovask_key\" >> 10"
            " AS \"blk\", count(*) AS \"n\" FROM \"%1\" GROUP BY 1) AS \"r\" FULL JOIN (SELECT"
            " \"blk\", \"n\" FROM \"trovask_blocks\" WHERE \"tbl\" = '%1' AND \"n\" > 0) AS \"b\""
            " USING (\"blk\") WHERE \"r\".\"n\" IS DISTINCT FROM \"b\".\"n\")")
                         .arg(QLatin1String(table)));
    }
    // Ends the program's connections of a login from the server's side.
    bool kill(const char *login)
    {
        const QString sql = QStringLiteral("SELECT pg_terminate_backend(\"pid\") FROM"
                                           " pg_stat_activity WHERE \"usename\" = '%1' AND"
                                           " \"application_name\" = 'trovask'")
                                .arg(QLatin1String(login));
        if (!m_server.sql(sql))
            return false;
        const QDeadlineTimer deadline(10000);
        while (value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE \"usename\" ="
                                    " '%1'")
                         .arg(QLatin1String(login)))
            != QLatin1String("0")) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // `count` numbered cards from `from` on.
    static QVector<CardFields> cards(
        int from, int count, const QString &prefix = QStringLiteral("Imported"))
    {
        QVector<CardFields> made;
        for (int n = from; n < from + count; ++n)
            made << CardFields { QStringLiteral("%1 %2").arg(prefix).arg(n),
                QStringLiteral("555-%1").arg(n, 4, 10, QLatin1Char('0')), QString(),
                QStringLiteral("note %1").arg(n), QStringLiteral("12/14/2026") };
        return made;
    }

private slots:
    void initTestCase()
    {
        START_THROWAWAY_CARD_FILE(m_server);
        QVERIFY(m_server.sql(ServerCardFile::clerkRoleSql(QStringLiteral("trovask_clerk"))
            + QStringLiteral("CREATE ROLE \"jane\" LOGIN IN ROLE \"trovask_clerk\";"
                             "CREATE ROLE \"joe\" LOGIN IN ROLE \"trovask_clerk\";"
                             "CREATE ROLE \"audrey\" LOGIN IN ROLE \"trovask_auditor\";")));
    }
    void init() { QVERIFY(m_server.sql(twoContactsSql())); }

    // One card of many that the server refuses, in the middle of the third call, for a trigger,
    // a constraint or a right (a row-level security policy) of the owner's: the whole batch is
    // refused with the server's reason, nothing of it is stored (nor recorded, nor counted), and
    // the storage goes on from the table as it was.
    void aCardTheServerRefuses_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("undo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a trigger")
            << QStringLiteral("CREATE FUNCTION \"no_refused\"() RETURNS trigger LANGUAGE plpgsql"
                              " AS $$BEGIN IF NEW.\"Name\" = 'Refused' THEN RAISE EXCEPTION"
                              " 'no card may be named Refused'; END IF; RETURN NEW; END$$;"
                              " CREATE TRIGGER \"no_refused\" BEFORE INSERT ON \"Contacts\" FOR"
                              " EACH ROW EXECUTE FUNCTION \"no_refused\"()")
            << QStringLiteral("DROP TRIGGER \"no_refused\" ON \"Contacts\";"
                              " DROP FUNCTION \"no_refused\"()")
            << QStringLiteral("no card may be named Refused");
        QTest::newRow("a trigger that passes over a card without a word")
            << QStringLiteral("CREATE FUNCTION \"no_refused\"() RETURNS trigger LANGUAGE plpgsql"
                              " AS $$BEGIN IF NEW.\"Name\" = 'Refused' THEN RETURN NULL; END IF;"
                              " RETURN NEW; END$$; CREATE TRIGGER \"no_refused\" BEFORE INSERT ON"
                              " \"Contacts\" FOR EACH ROW EXECUTE FUNCTION \"no_refused\"()")
            << QStringLiteral("DROP TRIGGER \"no_refused\" ON \"Contacts\";"
                              " DROP FUNCTION \"no_refused\"()")
            << QStringLiteral("stored 199 of 200 cards");
        QTest::newRow("a check constraint")
            << QStringLiteral("ALTER TABLE \"Contacts\" ADD CONSTRAINT \"no_refused_name\" CHECK"
                              " (\"Name\" <> 'Refused')")
            << QStringLiteral("ALTER TABLE \"Contacts\" DROP CONSTRAINT \"no_refused_name\"")
            << QStringLiteral("no_refused_name");
        QTest::newRow("a right") << QStringLiteral(
            "CREATE POLICY \"no_refused\" ON \"Contacts\" USING (true) WITH"
            " CHECK (\"Name\" <> 'Refused');"
            " ALTER TABLE \"Contacts\" ENABLE ROW LEVEL SECURITY")
                                 << QStringLiteral(
                                        "ALTER TABLE \"Contacts\" DISABLE ROW LEVEL SECURITY;"
                                        " DROP POLICY \"no_refused\" ON \"Contacts\"")
                                 << QStringLiteral("row-level security policy");
    }
    void aCardTheServerRefuses()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, undo);
        QFETCH(QString, reason);
        QVERIFY(m_server.sql(QStringLiteral("TRUNCATE \"trovask_record\"")));
        auto file = clerk("jane", CardTable::Contacts);
        QVERIFY(file);
        QVERIFY(asOwner(refusal));
        bool undone = false;
        const auto undoing = qScopeGuard([&] {
            if (!undone)
                asOwner(undo);
        });
        QCOMPARE(file->beginBatch(), StoreError::ErrNone);
        QCOMPARE(file->addBatch(cards(0, 200)), StoreError::ErrNone);
        QCOMPARE(file->addBatch(cards(200, 200)), StoreError::ErrNone);
        QVector<CardFields> third = cards(400, 200);
        third[100][0] = QStringLiteral("Refused");
        QCOMPARE(file->addBatch(third), StoreError::ErrServerFailed);
        QVERIFY2(file->errorDetail().contains(reason), qPrintable(file->errorDetail()));
        // The batch is over: nothing more of it reaches the table.
        QCOMPARE(file->addBatch(cards(600, 10)), StoreError::ErrNotOpen);
        CardKey first = 0;
        QCOMPARE(file->commitBatch(&first), StoreError::ErrNotOpen);
        QCOMPARE(first, CardKey(0));
        QCOMPARE(count("\"Contacts\""), QStringLiteral("2"));
        QCOMPARE(countsAgree("Contacts"), QStringLiteral("t"));
        QCOMPARE(
            value(QStringLiteral("SELECT count(*) FROM \"trovask_record\"")), QStringLiteral("0"));
        QCOMPARE(file->count(), qint64(2));
        CardRecord card;
        QCOMPARE(file->readAt(1, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Brooks"));
        QVERIFY(asOwner(undo));
        undone = true;
        CardKey key = 0;
        QCOMPARE(file->insert(cards(0, 1).first(), &key), StoreError::ErrNone);
        QCOMPARE(count("\"Contacts\""), QStringLiteral("3"));
    }

    // The record of who changed what, read as the auditor, names the importing clerk for each
    // card added, with the card's key and first version; the totals and the block counts follow.
    void theRecordNamesTheImportingClerk()
    {
        auto file = clerk("jane", CardTable::Sources);
        QVERIFY(file);
        QVERIFY(m_server.sql(
            QStringLiteral("TRUNCATE \"Sources\" RESTART IDENTITY; TRUNCATE \"trovask_record\"")));
        QCOMPARE(file->selectTable(CardTable::Sources), StoreError::ErrNone);
        QCOMPARE(file->beginBatch(), StoreError::ErrNone);
        for (const int from : { 0, 500, 1000 })
            QCOMPARE(file->addBatch(cards(from, from == 1000 ? 300 : 500)), StoreError::ErrNone);
        // Nor is anything else written meanwhile, which would go into the batch's transaction.
        CardKey key = 0;
        QCOMPARE(file->insert(cards(0, 1).first(), &key), StoreError::ErrInUse);
        CardRecord card;
        QCOMPARE(file->readAt(0, &card), StoreError::ErrNone);
        QCOMPARE(file->update(card, cards(1, 1).first()), StoreError::ErrInUse);
        QCOMPARE(file->remove(card), StoreError::ErrInUse);
        QCOMPARE(file->selectTable(CardTable::Contacts), StoreError::ErrInUse);
        CardKey first = 0;
        QCOMPARE(file->commitBatch(&first), StoreError::ErrNone);
        QCOMPARE(first, CardKey(1));
        QCOMPARE(count("\"Sources\""), QStringLiteral("1300"));
        PGconn *audrey = PQconnectdb(m_server.conninfo("audrey").toUtf8().constData());
        const auto closeAudrey = qScopeGuard([&] { PQfinish(audrey); });
        PGresult *record = PQexec(audrey,
            "SELECT count(*), count(DISTINCT \"card\"), min(\"login\"), max(\"login\"),"
            " string_agg(DISTINCT \"action\", ','), min(\"card\"), max(\"card\"),"
            " min(\"version\"), max(\"version\") FROM \"trovask_record\" WHERE \"tbl\" = "
            "'Sources'");
        QCOMPARE(PQresultStatus(record), PGRES_TUPLES_OK);
        QStringList said;
        for (int column = 0; column < PQnfields(record); ++column)
            said << QString::fromUtf8(PQgetvalue(record, 0, column));
        PQclear(record);
        QCOMPARE(
            said.join(QLatin1Char(' ')), QStringLiteral("1300 1300 jane jane insert 1 1300 1 1"));
        // The auditor reads no card; the keys recorded are the cards' own.
        PGresult *cardsRead = PQexec(audrey, "SELECT 1 FROM \"Sources\"");
        QCOMPARE(QByteArray(PQresultErrorField(cardsRead, PG_DIAG_SQLSTATE)), QByteArray("42501"));
        PQclear(cardsRead);
        QCOMPARE(value(QStringLiteral("SELECT min(\"trovask_key\") || ' ' || max(\"trovask_key\")"
                                      " FROM \"Sources\"")),
            QStringLiteral("1 1300"));
        QCOMPARE(countsAgree("Sources"), QStringLiteral("t"));
    }

    // A table that carries finding's folded text gets it from a batch as a single save writes
    // it: the same fold and checksum for the same card, none left empty.
    void theFoldedTextAsASingleSaveWritesIt()
    {
        QVERIFY(
            m_server.sql(QStringLiteral("TRUNCATE \"Contacts\", \"Sources\" RESTART IDENTITY")));
        auto file = clerk("jane", CardTable::Contacts);
        QVERIFY(file);
        QRandomGenerator random(7);
        QVector<CardFields> cards = SearchCases::fixture();
        for (int n = 0; n < 50; ++n)
            cards << SearchCases::randomCard(random);
        QCOMPARE(file->beginBatch(), StoreError::ErrNone);
        QCOMPARE(file->addBatch(cards), StoreError::ErrNone);
        CardKey first = 0;
        QCOMPARE(file->commitBatch(&first), StoreError::ErrNone);
        QCOMPARE(file->selectTable(CardTable::Sources), StoreError::ErrNone);
        for (const CardFields &card : std::as_const(cards)) {
            CardKey key = 0;
            QCOMPARE(file->insert(card, &key), StoreError::ErrNone);
        }
        const auto folds = [&](const char *table) {
            return value(QStringLiteral("SELECT string_agg(coalesce(\"trovask_fold\", '<none>')"
                                        " || ':' || coalesce(\"trovask_fold_of\"::text, '<none>'),"
                                        " '|' ORDER BY \"trovask_key\") FROM \"%1\"")
                             .arg(QLatin1String(table)));
        };
        const QString batched = folds("Contacts");
        QVERIFY(!batched.isEmpty());
        QVERIFY2(!batched.contains(QLatin1String("<none>")), qPrintable(batched));
        QCOMPARE(batched, folds("Sources"));
    }

    // The connection killed by the server in the middle of a batch, found out by the next call,
    // by a read of the grid's in between, or by the commit: the batch fails, nothing is stored,
    // and nothing the batch sends afterwards lands outside a transaction; the storage then goes
    // on as usual on a new connection.
    void aConnectionKilledMidBatch_data()
    {
        QTest::addColumn<QString>("noticedBy");
        QTest::newRow("the next call") << QStringLiteral("call");
        QTest::newRow("a read in between") << QStringLiteral("read");
        QTest::newRow("the commit") << QStringLiteral("commit");
    }
    void aConnectionKilledMidBatch()
    {
        QFETCH(QString, noticedBy);
        auto file = clerk("jane", CardTable::Contacts);
        QVERIFY(file);
        QCOMPARE(file->beginBatch(), StoreError::ErrNone);
        QCOMPARE(file->addBatch(cards(0, 300)), StoreError::ErrNone);
        if (noticedBy == QLatin1String("commit"))
            QCOMPARE(file->addBatch(cards(300, 300)), StoreError::ErrNone);
        QVERIFY(kill("jane"));
        CardKey first = 0;
        if (noticedBy == QLatin1String("commit")) {
            QCOMPARE(file->commitBatch(&first), StoreError::ErrServerUnreachable);
            QVERIFY(!file->batchUnsure());
        } else {
            if (noticedBy == QLatin1String("read")) {
                CardRecord card;
                QCOMPARE(file->readAt(0, &card), StoreError::ErrServerUnreachable);
            }
            QCOMPARE(file->addBatch(cards(300, 300)), StoreError::ErrServerUnreachable);
        }
        // What the batch is asked to do after that goes nowhere.
        QVERIFY(file->addBatch(cards(600, 300)) != StoreError::ErrNone);
        QVERIFY(file->commitBatch(&first) != StoreError::ErrNone);
        file->cancelBatch();
        QCOMPARE(first, CardKey(0));
        QCOMPARE(count("\"Contacts\""), QStringLiteral("2"));
        QCOMPARE(countsAgree("Contacts"), QStringLiteral("t"));
        QCOMPARE(file->count(), qint64(2));
        CardRecord card;
        QCOMPARE(file->readAt(1, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Brooks"));
        QCOMPARE(file->beginBatch(), StoreError::ErrNone);
        QCOMPARE(file->addBatch(cards(0, 10)), StoreError::ErrNone);
        QCOMPARE(file->commitBatch(&first), StoreError::ErrNone);
        QCOMPARE(count("\"Contacts\""), QStringLiteral("12"));
    }

    // The answer to the commit lost (the connection cut right after it was sent): the server is
    // asked what became of the transaction, on a new connection, waiting while it is still at
    // it. Committed: reported stored, the first card current. Rolled back: reported not stored.
    // The server gone: reported as unsure, and the table holds all the cards or none.
    void theAnswerToTheCommitLost_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what happens to the commit on the server
        QTest::addColumn<int>("stored"); // 1 all, 0 none, -1 either
        QTest::newRow("committed") << QString() << 1;
        QTest::newRow("still at it, then committed") << QStringLiteral("finish") << 1;
        QTest::newRow("still at it, then stopped") << QStringLiteral("stop") << 0;
        QTest::newRow("the server gone") << QStringLiteral("gone") << -1;
    }
    void theAnswerToTheCommitLost()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, stored);
        const bool held
            = meanwhile == QLatin1String("finish") || meanwhile == QLatin1String("stop");
        const auto dropHold = qScopeGuard([&] {
            if (held)
                m_server.sql(QStringLiteral("DROP TRIGGER \"hold\" ON \"Contacts\""));
        });
        PGconn *holder = nullptr;
        const auto closeHolder = qScopeGuard([&] { PQfinish(holder); });
        if (held) {
            // The commit is held up by a deferred trigger waiting on a lock the test holds.
            QVERIFY(m_server.sql(QStringLiteral(
                "CREATE OR REPLACE FUNCTION \"hold\"() RETURNS trigger LANGUAGE plpgsql AS"
                " $$BEGIN PERFORM pg_advisory_xact_lock(4343); RETURN NULL; END$$;"
                " CREATE CONSTRAINT TRIGGER \"hold\" AFTER INSERT ON \"Contacts\" DEFERRABLE"
                " INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION \"hold\"()")));
            holder = PQconnectdb(m_server.conninfo().toUtf8().constData());
            QCOMPARE(PQstatus(holder), CONNECTION_OK);
            PQclear(PQexec(holder, "SELECT pg_advisory_lock(4343)"));
        }
        PgCardFile *file = nullptr;
        auto store = janesStore(&file);
        QVERIFY(store);
        QVERIFY(store->beginAddingCards());
        const QVector<CardFields> added = cards(0, 300);
        for (int from = 0; from < added.size(); from += 100)
            QVERIFY2(store->addCards(added.mid(from, 100)), qPrintable(store->lastErrorReason()));
        auto cut = std::make_shared<bool>(true);
        file->setAfterCommitSent([&, cut](pg_conn *conn) {
            if (!std::exchange(*cut, false))
                return;
            ::shutdown(PQsocket(conn), SHUT_RDWR);
            if (meanwhile == QLatin1String("gone"))
                m_server.stop(QStringLiteral("immediate"));
        });
        // Once the commit waits on the server: let it finish, or stop it.
        std::thread settling;
        bool waited = false;
        if (held) {
            settling = std::thread([&] {
                const QString waiting = QStringLiteral(
                    "SELECT string_agg(\"pid\"::text, ',') FROM pg_stat_activity WHERE"
                    " \"usename\" = 'jane' AND \"wait_event_type\" = 'Lock'");
                const QDeadlineTimer deadline(5000);
                QString pid;
                while (pid.isEmpty() && !deadline.hasExpired()) {
                    pid = value(waiting);
                    if (pid.isEmpty())
                        QThread::msleep(10);
                }
                waited = !pid.isEmpty();
                const QByteArray ending = meanwhile == QLatin1String("finish") || !waited
                    ? QByteArray("SELECT pg_advisory_unlock(4343)")
                    : "SELECT pg_terminate_backend(" + pid.toLatin1()
                        + "), pg_advisory_unlock(4343)";
                PQclear(PQexec(holder, ending.constData()));
            });
        }
        const bool committed = store->commitAddedCards();
        if (settling.joinable())
            settling.join();
        QVERIFY(!*cut);
        QCOMPARE(waited, held);
        if (meanwhile == QLatin1String("gone")) {
            QVERIFY(!committed);
            QVERIFY(store->addedCardsUnsure());
            QCOMPARE(store->lastError(), int(StoreError::ErrServerUnreachable));
            QString why;
            QVERIFY2(m_server.startServer(&why), qPrintable(why));
            const QString total = count("\"Contacts\"");
            QVERIFY2(
                total == QLatin1String("2") || total == QLatin1String("302"), qPrintable(total));
            QCOMPARE(countsAgree("Contacts"), QStringLiteral("t"));
            return;
        }
        QCOMPARE(store->addedCardsUnsure(), false);
        if (stored) {
            QVERIFY2(committed, qPrintable(store->lastErrorReason()));
            QCOMPARE(count("\"Contacts\""), QStringLiteral("302"));
            QCOMPARE(store->recordCount(), qint64(302));
            QCOMPARE(store->absolutePosition(), qint64(2));
            QCOMPARE(store->field(RecordStore::Name), added.first()[0]);
            QVERIFY(store->moveLast());
            QCOMPARE(store->field(RecordStore::Name), added.last()[0]);
        } else {
            QVERIFY(!committed);
            QCOMPARE(store->lastError(), int(StoreError::ErrServerUnreachable));
            QCOMPARE(count("\"Contacts\""), QStringLiteral("2"));
            QCOMPARE(store->recordCount(), qint64(2));
            QVERIFY(store->moveLast());
            QCOMPARE(store->field(RecordStore::Name), QStringLiteral("Brooks"));
        }
        QCOMPARE(countsAgree("Contacts"), QStringLiteral("t"));
    }

    // A reading sees the table as it stood when it began: the cards another clerk adds and
    // deletes meanwhile (some read already, some not yet) do not show in it, and the reading
    // writes nothing meanwhile. The next reading sees them.
    void aReadingSeesOneMoment()
    {
        QVERIFY(m_server.sql(QStringLiteral(
            "TRUNCATE \"Sources\" RESTART IDENTITY; INSERT INTO \"Sources\"(\"Name\") SELECT"
            " 'Source ' || n FROM generate_series(1, 1500) n")));
        auto joe = clerk("joe", CardTable::Sources);
        QVERIFY(joe);
        PgCardFile *file = new PgCardFile;
        RecordStore store { std::unique_ptr<CardBackend>(file) };
        store.setDatabaseName(QStringLiteral("conninfo:") + m_server.conninfo("jane"));
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        QVERIFY2(store.beginReadingCards(), qPrintable(store.lastErrorReason()));
        // The moment is the beginning's, not the first read's: Joe deletes the first card at once.
        CardRecord seen;
        QCOMPARE(joe->readAt(0, &seen), StoreError::ErrNone);
        QCOMPARE(joe->remove(seen), StoreError::ErrNone);
        QVector<CardRecord> read;
        QVERIFY(store.readCards(500, &read));
        // Then he adds thirty cards, and deletes one card read already and five not yet read.
        for (int n = 0; n < 10; ++n) {
            CardKey key = 0;
            QCOMPARE(joe->insert({ QStringLiteral("Added meanwhile %1").arg(n) }, &key),
                StoreError::ErrNone);
        }
        QCOMPARE(joe->beginBatch(), StoreError::ErrNone);
        QCOMPARE(
            joe->addBatch(cards(0, 20, QStringLiteral("Batch meanwhile"))), StoreError::ErrNone);
        CardKey first = 0;
        QCOMPARE(joe->commitBatch(&first), StoreError::ErrNone);
        for (const qint64 position :
            { qint64(1200), qint64(1000), qint64(1001), qint64(1002), qint64(1003), qint64(100) }) {
            CardRecord seen;
            QCOMPARE(joe->readAt(position, &seen), StoreError::ErrNone);
            QCOMPARE(joe->remove(seen), StoreError::ErrNone);
        }
        QCOMPARE(count("\"Sources\""), QStringLiteral("1523"));
        // Nothing is written from inside the reading.
        QCOMPARE(file->readAt(5, &seen), StoreError::ErrNone);
        QCOMPARE(file->update(seen, { QStringLiteral("Changed") }), StoreError::ErrInUse);
        while (true) {
            const qsizetype before = read.size();
            QVERIFY2(store.readCards(500, &read), qPrintable(store.lastErrorReason()));
            if (read.size() == before)
                break;
        }
        QCOMPARE(read.size(), 1500);
        for (int n = 0; n < read.size(); ++n)
            QCOMPARE(read.at(n).fields[0], QStringLiteral("Source %1").arg(n + 1));
        store.endReadingCards();
        read.clear();
        QVERIFY(store.beginReadingCards());
        QVERIFY(store.readCards(5000, &read));
        store.endReadingCards();
        QCOMPARE(read.size(), 1523);
        QCOMPARE(read.last().fields[0], QStringLiteral("Batch meanwhile 19"));
        // And writing goes through again.
        QCOMPARE(file->readAt(5, &seen), StoreError::ErrNone);
        QCOMPARE(file->update(seen, { QStringLiteral("Changed") }), StoreError::ErrNone);
    }

    // The connection killed in the middle of a reading: that read fails, and so does every read
    // after it until the reading ends, rather than going on outside the moment it sees. A new
    // reading goes on a new connection.
    void aReadingCutOff()
    {
        QVERIFY(m_server.sql(QStringLiteral(
            "TRUNCATE \"Sources\" RESTART IDENTITY; INSERT INTO \"Sources\"(\"Name\") SELECT"
            " 'Source ' || n FROM generate_series(1, 1200) n")));
        RecordStore store { ServerCardFile::makeBackend() };
        store.setDatabaseName(QStringLiteral("conninfo:") + m_server.conninfo("jane"));
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        QVERIFY(store.beginReadingCards());
        QVector<CardRecord> read;
        QVERIFY(store.readCards(500, &read));
        QVERIFY(kill("jane"));
        QVERIFY(!store.readCards(500, &read));
        QCOMPARE(store.lastError(), int(StoreError::ErrServerUnreachable));
        QVERIFY(!store.readCards(500, &read));
        QCOMPARE(store.lastError(), int(StoreError::ErrServerUnreachable));
        QVector<GridRow> rows;
        QVERIFY(!store.gridRows(600, 10, &rows));
        QCOMPARE(read.size(), 500);
        store.endReadingCards();
        read.clear();
        QVERIFY(store.beginReadingCards());
        QVERIFY2(store.readCards(5000, &read), qPrintable(store.lastErrorReason()));
        store.endReadingCards();
        QCOMPARE(read.size(), 1200);
    }

    // A read the server refuses in the middle of a reading (the clerks' right to read taken away
    // meanwhile): that read fails, the reads after it fail too rather than go on outside the
    // moment, and once the reading ends the next one reads the table whole.
    void aReadRefusedInTheMiddle()
    {
        QVERIFY(m_server.sql(QStringLiteral(
            "TRUNCATE \"Sources\" RESTART IDENTITY; INSERT INTO \"Sources\"(\"Name\") SELECT"
            " 'Source ' || n FROM generate_series(1, 700) n")));
        RecordStore store { ServerCardFile::makeBackend() };
        store.setDatabaseName(QStringLiteral("conninfo:") + m_server.conninfo("jane"));
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        QVERIFY(store.beginReadingCards());
        const QString grant = QStringLiteral("GRANT SELECT ON \"Sources\" TO \"trovask_clerk\"");
        QVERIFY(asOwner(QStringLiteral("REVOKE SELECT ON \"Sources\" FROM \"trovask_clerk\"")));
        const auto granted = qScopeGuard([&] { asOwner(grant); });
        QVector<CardRecord> read;
        QVERIFY(!store.readCards(500, &read));
        QVERIFY2(store.lastErrorReason().contains(QLatin1String("permission denied")),
            qPrintable(store.lastErrorReason()));
        QVERIFY(asOwner(grant));
        QVERIFY(!store.readCards(500, &read));
        QVERIFY(read.isEmpty());
        store.endReadingCards();
        QVERIFY(store.beginReadingCards());
        QVERIFY2(store.readCards(5000, &read), qPrintable(store.lastErrorReason()));
        store.endReadingCards();
        QCOMPARE(read.size(), 700);
        QVERIFY(store.moveLast());
        QCOMPARE(store.field(RecordStore::Name), QStringLiteral("Source 700"));
    }

private:
    ThrowawayServer m_server;
};

QTEST_GUILESS_MAIN(TestServerImport)
#include "tst_serverimport.moc"
