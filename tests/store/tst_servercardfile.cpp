#include "CardBackend.h"
#include "PgCardFile.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "TempCardFile.h"
#include "ThrowawayCardFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

// What only the card file on a server has: the server file, its time limits, the login, the
// clerk's role, and setting up and copying with trovask-mkdb, on a server of the test's own.
class TestServerCardFile : public QObject
{
    Q_OBJECT

    static std::unique_ptr<CardBackend> opened(const QString &conninfo, StoreError::Error *error)
    {
        auto backend = ServerCardFile::makeBackend();
        *error = backend->open(QStringLiteral("conninfo:") + conninfo);
        return backend;
    }
    // trovask-mkdb run to its end; one that does not end in time fails the test (its exit
    // code would read as 0).
    QProcess *mkdb(const QStringList &args)
    {
        auto *process = new QProcess(this);
        process->start(QStringLiteral(TROVASK_MKDB), args);
        if (!process->waitForFinished(120000) || process->exitStatus() != QProcess::NormalExit) {
            process->kill();
            process->waitForFinished();
            QTest::qFail("trovask-mkdb did not finish", __FILE__, __LINE__);
        }
        return process;
    }

    // The card file as set up now, with the new cards' tokens, or as set up before they came.
    void setUpWithTokens(bool tokens)
    {
        if (tokens) {
            QString message;
            const auto made
                = ServerCardFile::create(m_server.conninfo(ThrowawayServer::Owner), &message);
            QVERIFY2(made == StoreError::ErrNone || made == StoreError::ErrFileExists,
                qPrintable(message));
            // Run again on a card file set up before the token came, the set-up adds it.
            QCOMPARE(m_server.value(QStringLiteral(
                         "SELECT count(*) FROM pg_catalog.pg_index WHERE \"indisunique\" AND"
                         " \"indrelid\"='\"Contacts\"'::regclass AND \"indkey\"::text=(SELECT"
                         " \"attnum\"::text FROM pg_catalog.pg_attribute WHERE"
                         " \"attrelid\"='\"Contacts\"'::regclass AND"
                         " \"attname\"='trovask_token')")),
                QStringLiteral("1"));
        } else {
            QVERIFY(m_server.sql(QStringLiteral(
                "ALTER TABLE \"Contacts\" DROP COLUMN IF EXISTS \"trovask_token\"")));
        }
    }
    int storedWith(const QString &field, const QString &value)
    {
        return m_server
            .value(QStringLiteral("SELECT count(*) FROM \"Contacts\" WHERE %1='%2'")
                       .arg(CardSchema::quoted(field), value))
            .toInt();
    }
    // A store on the server as the clerk "jane", on a card file with tokens or without, its
    // storage handed out for the hook; null when it cannot be had.
    std::unique_ptr<RecordStore> clerksStore(bool tokens, PgCardFile **file)
    {
        setUpWithTokens(tokens);
        if (QTest::currentTestFailed())
            return nullptr;
        *file = new PgCardFile;
        auto store = std::make_unique<RecordStore>(std::unique_ptr<CardBackend>(*file));
        store->setDatabaseName(QStringLiteral("conninfo:") + m_server.conninfo("jane"));
        return store->refresh() ? std::move(store) : nullptr;
    }
    // Adds a card named `name` and saves it with the connection cut right after the save is
    // sent: the save fails as lost.
    static void saveWithTheAnswerLost(PgCardFile *file, RecordStore *store, const QString &name)
    {
        auto cut = std::make_shared<bool>(true);
        file->setAfterCommitSent([cut](pg_conn *conn) {
            if (std::exchange(*cut, false))
                ::shutdown(PQsocket(conn), SHUT_RDWR);
        });
        QVERIFY(store->addNew());
        store->setField(RecordStore::Name, name);
        QVERIFY(!store->updateRecord());
        QCOMPARE(store->lastError(), int(StoreError::ErrServerUnreachable));
        QVERIFY(!*cut);
    }

private slots:
    // The card file and the clerk "jane" in the role the set-up prints, for every case that
    // works as a clerk, whichever runs alone.
    void initTestCase()
    {
        START_THROWAWAY_CARD_FILE(m_server);
        QVERIFY(m_server.sql(ServerCardFile::clerkRoleSql(QStringLiteral("trovask_clerk"))
            + QStringLiteral("CREATE ROLE \"jane\" LOGIN IN ROLE \"trovask_clerk\";")));
    }

    void theServerFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("conninfo");
        QTest::newRow("connection string after a comment and a blank line")
            << QByteArray("# office server\n\n  host=db.office dbname=cards  \n")
            << int(StoreError::ErrNone) << QStringLiteral("host=db.office dbname=cards");
        QTest::newRow("a service name") << QByteArray("office\n") << int(StoreError::ErrNone)
                                        << QStringLiteral("service='office'");
        QTest::newRow("a service name with a quote") << QByteArray(
            "o'ffice\n") << int(StoreError::ErrNone) << QStringLiteral("service='o\\'ffice'");
        QTest::newRow("URI without a password")
            << QByteArray("postgresql://clerk@db.office/cards?sslmode=verify-full")
            << int(StoreError::ErrNone)
            << QStringLiteral("postgresql://clerk@db.office/cards?sslmode=verify-full");
        QTest::newRow("password keyword") << QByteArray("host=db password=x dbname=cards")
                                          << int(StoreError::ErrServerSettings) << QString();
        QTest::newRow("password in a URI") << QByteArray("postgres://clerk:x@db/cards")
                                           << int(StoreError::ErrServerSettings) << QString();
        QTest::newRow("password as a URI parameter")
            << QByteArray("postgresql://db/cards?password=x") << int(StoreError::ErrServerSettings)
            << QString();
        QTest::newRow("empty") << QByteArray("\n# nothing\n") << int(StoreError::ErrServerSettings)
                               << QString();
        QTest::newRow("unknown keyword")
            << QByteArray("host=db colour=blue") << int(StoreError::ErrServerSettings) << QString();
        QTest::newRow("unfinished quote")
            << QByteArray("host='db") << int(StoreError::ErrServerSettings) << QString();
    }
    void theServerFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, conninfo);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(content);
        file.close();
        QString read;
        QString message;
        QCOMPARE(int(ServerCardFile::readServerFile(file.fileName(), &read, &message)), error);
        QCOMPARE(read, conninfo);
        QVERIFY(error == StoreError::ErrNone || !message.isEmpty());
        // The password itself is never repeated.
        QVERIFY2(!message.contains(QLatin1String("=x")) && !message.contains(QLatin1String(":x@")),
            qPrintable(message));
    }

    // A line libpq cannot read: the message names the file, the line and what is wrong in our
    // words, and never repeats the text, which may hold a password typed in the wrong place:
    // not in the message, the storage's error detail, the log, nor trovask-mkdb's output.
    void aBadLineNeverRepeatsItsText_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("problem");
        const QString missing = QStringLiteral("without \"=\"");
        const QString quote = QStringLiteral("no closing quote");
        const QString unknown = QStringLiteral("setting that libpq does not know");
        const QString address = QStringLiteral("postgresql:// address cannot be read");
        QTest::newRow("a password without its keyword")
            << QByteArray("host=db dbname=cards Sekr1t-Tok3n") << missing;
        QTest::newRow("a password after a blank in place of =")
            << QByteArray("host=db password Sekr1t-Tok3n") << missing;
        QTest::newRow("an unclosed quote") << QByteArray("host=db password='Sekr1t-Tok3n") << quote;
        QTest::newRow("a password as the keyword")
            << QByteArray("Sekr1t-Tok3n=1 host=db") << unknown;
        QTest::newRow("an unclosed IPv6 address")
            << QByteArray("postgresql://clerk:Sekr1t-Tok3n@[::1/cards") << address;
        QTest::newRow("a bad percent code")
            << QByteArray("postgresql://clerk:Sekr1t-Tok3n%zz@db/cards") << address;
        QTest::newRow("a zero byte")
            << QByteArray("postgresql://clerk:Sekr1t-Tok3n%00@db/cards") << address;
        QTest::newRow("a parameter without =")
            << QByteArray("postgresql://db/cards?Sekr1t-Tok3n") << address;
        QTest::newRow("a parameter with two =")
            << QByteArray("postgresql://db/cards?sslmode=Sekr1t-Tok3n=x") << address;
        QTest::newRow("an unknown parameter")
            << QByteArray("postgresql://db/cards?Sekr1t-Tok3n=x") << address;
    }
    void aBadLineNeverRepeatsItsText()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, problem);
        const QByteArray secret("Sekr1t-Tok3n");
        static QStringList logged;
        logged.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("orvel1.server"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# the office's server\n\n" + line + "\n");
        file.close();
        QString conninfo;
        QString message;
        const StoreError::Error read = ServerCardFile::readServerFile(path, &conninfo, &message);
        auto backend = ServerCardFile::makeBackend();
        const StoreError::Error opened = backend->open(path);
        QString direct;
        const StoreError::Error given
            = ServerCardFile::checkConnectionString(QString::fromUtf8(line), &conninfo, &direct);
        QProcess *tool = mkdb({ QStringLiteral("--server"), QString::fromUtf8(line) });
        const QByteArray toolSaid = tool->readAllStandardOutput() + tool->readAllStandardError();
        qInstallMessageHandler(before);

        QCOMPARE(read, StoreError::ErrServerSettings);
        QCOMPARE(opened, StoreError::ErrServerSettings);
        QCOMPARE(given, StoreError::ErrServerSettings);
        QVERIFY(conninfo.isEmpty());
        QVERIFY2(message.startsWith(QLatin1String("orvel1.server, line 3: ")), qPrintable(message));
        QVERIFY2(message.contains(problem), qPrintable(message));
        QCOMPARE(backend->errorDetail(), message);
        QVERIFY2(direct.contains(problem), qPrintable(direct));
        QCOMPARE(tool->exitCode(), 2);
        QVERIFY2(toolSaid.contains(problem.toUtf8()), toolSaid.constData());
        for (const QString &said :
            QStringList { message, direct, QString::fromUtf8(toolSaid) } + logged) {
            QVERIFY2(!said.contains(QLatin1String(secret)), qPrintable(said));
            QVERIFY2(!said.contains(QLatin1String("Tok3n")), qPrintable(said));
        }
    }

    // Every line that carries a secret is refused, however it is written, and nothing that is
    // said about it (the message, the storage's detail, trovask-mkdb's output, the log) holds
    // any part of the secret: each keyword libpq marks as a secret, password and sslpassword by
    // name, addresses in any letter case with the password plain or percent-encoded, a line
    // that reads as a service's name.
    void aLineWithASecretIsRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("readable"); // taken for a service's name, refused on connecting
        QSet<QByteArray> secrets { "password", "sslpassword" };
        PQconninfoOption *defaults = PQconndefaults();
        for (const PQconninfoOption *option = defaults; option->keyword; ++option) {
            if (option->dispchar && std::strchr(option->dispchar, '*'))
                secrets << QByteArray(option->keyword);
        }
        PQconninfoFree(defaults);
        QCOMPARE(secrets.size(), 2); // Debian 12's libpq marks these two
        for (const QByteArray &keyword : std::as_const(secrets)) {
            QTest::addRow("%s=", keyword.constData())
                << QByteArray("host=db dbname=cards " + keyword + "=Sekr1t-Tok3n") << false;
            QTest::addRow("%s='...'", keyword.constData())
                << QByteArray(keyword + "='Sekr1t-Tok3n' host=db") << false;
            QTest::addRow("?%s=", keyword.constData())
                << QByteArray("postgresql://db/cards?" + keyword + "=Sekr1t-Tok3n") << false;
        }
        QTest::newRow("PASSWORD= in capitals")
            << QByteArray("host=db PASSWORD=Sekr1t-Tok3n") << false;
        QTest::newRow("?PASSWORD= in capitals")
            << QByteArray("postgresql://db/cards?PASSWORD=Sekr1t-Tok3n") << false;
        for (const char *scheme :
            { "postgresql", "postgres", "POSTGRESQL", "Postgres", "pOsTgReS" }) {
            QTest::addRow("%s://user:password@", scheme)
                << QByteArray(scheme) + "://jane:Sekr1t-Tok3n@db/cards" << false;
        }
        QTest::newRow("the password percent-encoded")
            << QByteArray("postgresql://jane:%53%65kr1t-%54ok3n@db/cards") << false;
        QTest::newRow("the colon percent-encoded")
            << QByteArray("postgresql://jane%3ASekr1t-Tok3n@db/cards") << false;
        QTest::newRow("the colon percent-encoded in small letters")
            << QByteArray("POSTGRESQL://jane%3aSekr1t-Tok3n@db/cards") << false;
        QTest::newRow("another scheme")
            << QByteArray("mysql://jane:Sekr1t-Tok3n@db/cards") << false;
        QTest::newRow("no scheme, a service's name") << QByteArray("jane:Sekr1t-Tok3n@db") << true;
        QTest::newRow("a password where the service's name goes")
            << QByteArray("Sekr1t-Tok3n") << true;
        QTest::newRow("a password in the SSL mode")
            << QByteArray("host=db sslmode=Sekr1t-Tok3n") << true;
    }
    void aLineWithASecretIsRefused()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, readable);
        static QStringList logged;
        logged.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("orvel1.server"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(line + "\n");
        file.close();
        QString conninfo;
        QString message;
        const StoreError::Error read = ServerCardFile::readServerFile(path, &conninfo, &message);
        auto backend = ServerCardFile::makeBackend();
        const StoreError::Error opened = backend->open(path);
        QProcess *tool = mkdb({ QStringLiteral("--server"), QString::fromUtf8(line) });
        const QByteArray toolSaid = tool->readAllStandardOutput() + tool->readAllStandardError();
        qInstallMessageHandler(before);

        QCOMPARE(read, readable ? StoreError::ErrNone : StoreError::ErrServerSettings);
        QVERIFY(opened != StoreError::ErrNone);
        QVERIFY(!backend->isOpen());
        QVERIFY(tool->exitCode() != 0);
        for (const QString &said :
            QStringList { message, backend->errorDetail(), QString::fromUtf8(toolSaid) } + logged) {
            for (const char *part : { "Sekr1t", "Tok3n", "ekr1t", "%53", "%54" })
                QVERIFY2(!said.contains(QLatin1String(part)), qPrintable(said));
        }
    }

    // A server that takes the connection and never answers: connect_timeout gives up, and
    // says so, rather than leaving the program hanging.
    void aServerThatNeverAnswers()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        QCOMPARE(listen(listener, 4), 0);
        QCOMPARE(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        StoreError::Error error = StoreError::ErrNone;
        auto backend = opened(QStringLiteral("host=127.0.0.1 port=%1 dbname=cards sslmode=disable")
                                  .arg(ntohs(address.sin_port)),
            &error);
        ::close(listener);
        QCOMPARE(error, StoreError::ErrServerUnreachable);
        QVERIFY2(backend->errorDetail().contains(QLatin1String("timeout expired")),
            qPrintable(backend->errorDetail()));
    }

    // A table held by someone else's long transaction: the statement time limit gives up.
    void aStatementThatWaitsTooLong()
    {
        PGconn *holder = PQconnectdb(m_server.conninfo().toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, "BEGIN; LOCK TABLE \"Skiptracing\" IN ACCESS EXCLUSIVE MODE"));
        StoreError::Error error = StoreError::ErrNone;
        auto backend = opened(m_server.conninfo(), &error);
        QCOMPARE(error, StoreError::ErrNone);
        error = backend->selectTable(CardTable::Skiptracing);
        PQfinish(holder);
        QCOMPARE(error, StoreError::ErrServerTimeout);
        QVERIFY2(backend->errorDetail().contains(QLatin1String("statement timeout")),
            qPrintable(backend->errorDetail()));
        // The same connection goes on once the table is free.
        QCOMPARE(backend->selectTable(CardTable::Skiptracing), StoreError::ErrNone);
    }

    void aLoginTheServerRefuses()
    {
        StoreError::Error error = StoreError::ErrNone;
        auto backend = opened(m_server.conninfo("nobody_here"), &error);
        QCOMPARE(error, StoreError::ErrLoginFailed);
        QVERIFY2(backend->errorDetail().contains(QLatin1String("nobody_here")),
            qPrintable(backend->errorDetail()));
        QVERIFY(!backend->isOpen());
    }

    // The clerk's role reads and writes cards and does nothing else.
    void theClerksRole()
    {
        StoreError::Error error = StoreError::ErrNone;
        auto backend = opened(m_server.conninfo("jane"), &error);
        QCOMPARE(error, StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Sources), StoreError::ErrNone);
        CardKey key = 0;
        QCOMPARE(backend->insert({ QStringLiteral("Clerk's card") }, &key), StoreError::ErrNone);
        CardRecord card;
        QCOMPARE(backend->readAt(backend->count() - 1, &card), StoreError::ErrNone);
        QCOMPARE(card.key, key);
        QCOMPARE(backend->update(card, { QStringLiteral("Clerk's card, changed") }),
            StoreError::ErrNone);
        card.version = backend->lastWrittenVersion();
        QCOMPARE(backend->remove(card), StoreError::ErrNone);
        // Far jumps read the block counts and their stamp.
        QVERIFY(
            m_server.sql(QStringLiteral("INSERT INTO \"Skiptracing\"(\"Name\") SELECT 'Trace ' || n"
                                        " FROM generate_series(1, 3000) n")));
        QCOMPARE(backend->selectTable(CardTable::Skiptracing), StoreError::ErrNone);
        QCOMPARE(backend->readAt(1500, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Trace 1501"));
        QVector<GridRow> rows;
        QCOMPARE(backend->rows(2100, 2, &rows), StoreError::ErrNone);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).name, QStringLiteral("Trace 2102"));
        // Nothing else: not the totals, not the tables' shape, not a table of its own.
        PGconn *jane = PQconnectdb(m_server.conninfo("jane").toUtf8().constData());
        QCOMPARE(PQstatus(jane), CONNECTION_OK);
        for (const char *refused :
            { "UPDATE \"trovask_counts\" SET \"n\" = 0", "DROP TABLE \"Contacts\"",
                "ALTER TABLE \"Contacts\" DROP COLUMN \"trovask_version\"",
                "CREATE TABLE \"mine\"(\"x\" int)", "TRUNCATE \"Contacts\"",
                "DROP TRIGGER \"trovask_Contacts_ver\" ON \"Contacts\"" }) {
            PGresult *result = PQexec(jane, refused);
            // Refused for want of the right, not for some other fault of the statement.
            QVERIFY2(PQresultStatus(result) == PGRES_FATAL_ERROR, refused);
            QCOMPARE(QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)), QByteArray("42501"));
            PQclear(result);
        }
        PQfinish(jane);
    }

    // A new card whose save reached the server while its answer was lost (the connection cut
    // right after it was sent) is stored once when it is saved again, with what was typed
    // meanwhile; a card begun after it is a card of its own. On a card file with tokens and on
    // one set up before them. As a clerk.
    void aNewCardWhoseAnswerWasLost_data()
    {
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<bool>("anotherCard");
        for (const bool tokens : { true, false }) {
            const char *kind = tokens ? "" : ", set up before tokens";
            QTest::addRow("saved again as it was%s", kind) << tokens << QString() << false;
            QTest::addRow("more typed before saving again%s", kind)
                << tokens << QStringLiteral("typed later") << false;
            QTest::addRow("left unsaved, another card added%s", kind)
                << tokens << QStringLiteral("the other card") << true;
        }
    }
    void aNewCardWhoseAnswerWasLost()
    {
        QFETCH(bool, tokens);
        QFETCH(QString, typedMeanwhile);
        QFETCH(bool, anotherCard);
        if (!typedMeanwhile.isEmpty())
            typedMeanwhile += tokens ? QStringLiteral(" (tokens)") : QStringLiteral(" (older)");
        const QString name = QStringLiteral("Lost answer %1").arg(QTest::currentDataTag());
        PgCardFile *file = nullptr;
        auto store = clerksStore(tokens, &file);
        QVERIFY(store);
        saveWithTheAnswerLost(file, store.get(), name);
        if (QTest::currentTestFailed())
            return;
        // The save did reach the server.
        QTRY_COMPARE(storedWith(QStringLiteral("Name"), name), 1);
        if (anotherCard) {
            connect(store.get(), &RecordStore::leavingRecord,
                [](RecordStore::Action, bool *save) { *save = false; });
            QVERIFY(store->addNew());
            store->setField(RecordStore::Name, typedMeanwhile);
        } else if (!typedMeanwhile.isEmpty()) {
            store->setField(RecordStore::Memo, typedMeanwhile);
        }
        QVERIFY2(store->updateRecord(), qPrintable(store->lastErrorReason()));
        QCOMPARE(storedWith(QStringLiteral("Name"), name), 1);
        if (anotherCard) {
            QCOMPARE(storedWith(QStringLiteral("Name"), typedMeanwhile), 1);
            QCOMPARE(store->field(RecordStore::Name), typedMeanwhile);
        } else {
            QCOMPARE(storedWith(QStringLiteral("Memo"), typedMeanwhile),
                typedMeanwhile.isEmpty() ? 0 : 1);
            QCOMPARE(store->field(RecordStore::Name), name);
        }
        // The card shown is the stored one, at its place, counted once.
        const QString total = m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\""));
        QCOMPARE(QString::number(store->recordCount()), total);
        QCOMPARE(store->absolutePosition(), store->recordCount() - 1);
        QVERIFY(store->moveLast());
        QCOMPARE(store->field(RecordStore::Name), anotherCard ? typedMeanwhile : name);
    }

    // The answer to a new card's save is lost while the server is still at it (its commit held
    // up by a deferred trigger waiting on a lock). With tokens, saving again waits for that
    // attempt, however it ends. On a card file set up before them, saving again says that the
    // server has not finished, stores nothing and keeps the typed text; once the attempt has
    // ended, saving again stores the card. Either way the card is stored once.
    void aNewCardTheServerIsStillStoring_data()
    {
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<bool>("finishes");
        for (const bool tokens : { true, false }) {
            const char *kind = tokens ? "" : ", set up before tokens";
            QTest::addRow("the first attempt finishes%s", kind) << tokens << true;
            QTest::addRow("the first attempt is stopped%s", kind) << tokens << false;
        }
    }
    void aNewCardTheServerIsStillStoring()
    {
        QFETCH(bool, tokens);
        QFETCH(bool, finishes);
        const QString name = QStringLiteral("Still storing %1").arg(QTest::currentDataTag());
        PgCardFile *file = nullptr;
        auto store = clerksStore(tokens, &file);
        QVERIFY(store);
        const auto dropHold = qScopeGuard([&] {
            m_server.sql(QStringLiteral("DROP TRIGGER IF EXISTS \"hold\" ON \"Contacts\""));
        });
        QVERIFY(m_server.sql(QStringLiteral(
            "CREATE OR REPLACE FUNCTION \"hold\"() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN PERFORM pg_advisory_xact_lock(4242); RETURN NULL; END$$;"
            " CREATE CONSTRAINT TRIGGER \"hold\" AFTER INSERT ON \"Contacts\" DEFERRABLE"
            " INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION \"hold\"()")));
        PGconn *holder = PQconnectdb(m_server.conninfo().toUtf8().constData());
        // The lock goes with the holder's connection, however the test ends.
        const auto closeHolder = qScopeGuard([&] { PQfinish(holder); });
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, "SELECT pg_advisory_lock(4242)"));
        saveWithTheAnswerLost(file, store.get(), name);
        if (QTest::currentTestFailed())
            return;
        // The first attempt's commit waits on the server for the lock.
        const QString waiting
            = QStringLiteral("SELECT string_agg(\"pid\"::text, ',') FROM pg_stat_activity WHERE"
                             " \"application_name\"='trovask' AND \"wait_event_type\"='Lock'");
        QTRY_VERIFY(!m_server.value(waiting).isEmpty());
        const QString first = m_server.value(waiting);
        const QByteArray ending = finishes
            ? QByteArray("SELECT pg_advisory_unlock(4242)")
            : "SELECT pg_terminate_backend(" + first.toLatin1() + "), pg_advisory_unlock(4242)";
        const auto release = [&] { PQclear(PQexec(holder, ending.constData())); };
        if (tokens) {
            // The second attempt is seen on the server waiting for the first one's transaction
            // (whose card and total it must see settled), not on the lock that holds up every
            // new card's commit here.
            const QString waitingForTheFirst
                = waiting + QStringLiteral(" AND \"wait_event\" = 'transactionid'");
            bool secondWaited = false;
            std::thread releasing([&] {
                // Once the second attempt waits too (or, should it never, after 5 s).
                const QDeadlineTimer deadline(5000);
                while (!secondWaited && !deadline.hasExpired()) {
                    secondWaited = !m_server.value(waitingForTheFirst).isEmpty();
                    if (!secondWaited)
                        QThread::msleep(10);
                }
                release();
            });
            const bool saved = store->updateRecord();
            releasing.join();
            // Saving again waited for the first attempt rather than storing the card beside it.
            QVERIFY(secondWaited);
            QVERIFY2(saved, qPrintable(store->lastErrorReason()));
        } else {
            QVERIFY(!store->updateRecord());
            QCOMPARE(store->lastError(), int(StoreError::ErrServerTimeout));
            QVERIFY2(store->lastErrorReason().contains(QStringLiteral("not finished storing")),
                qPrintable(store->lastErrorReason()));
            QCOMPARE(store->field(RecordStore::Name), name);
            QCOMPARE(storedWith(QStringLiteral("Name"), name), 0);
            release();
            QTRY_VERIFY(m_server.value(waiting).isEmpty());
            QTRY_COMPARE(storedWith(QStringLiteral("Name"), name), finishes ? 1 : 0);
            QVERIFY2(store->updateRecord(), qPrintable(store->lastErrorReason()));
        }
        QCOMPARE(storedWith(QStringLiteral("Name"), name), 1);
        QCOMPARE(store->field(RecordStore::Name), name);
        QCOMPARE(QString::number(store->recordCount()),
            m_server.value(QStringLiteral("SELECT count(*) FROM \"Contacts\"")));
    }

    // A new card whose answer was lost and that another user changed before it was saved
    // again: the save is refused as changed by another user, their text stays on the server
    // and the typed text in the boxes.
    void aLostNewCardChangedMeanwhile()
    {
        const QString name = QStringLiteral("Changed meanwhile");
        PgCardFile *file = nullptr;
        auto store = clerksStore(true, &file);
        QVERIFY(store);
        saveWithTheAnswerLost(file, store.get(), name);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(storedWith(QStringLiteral("Name"), name), 1);
        QVERIFY(m_server.sql(QStringLiteral(
            "UPDATE \"Contacts\" SET \"Memo\"='theirs' WHERE \"Name\"='Changed meanwhile'")));
        store->setField(RecordStore::Memo, QStringLiteral("mine"));
        QVERIFY(!store->updateRecord());
        QCOMPARE(store->lastError(), int(StoreError::ErrRecordChanged));
        QCOMPARE(storedWith(QStringLiteral("Memo"), QStringLiteral("theirs")), 1);
        QCOMPARE(storedWith(QStringLiteral("Memo"), QStringLiteral("mine")), 0);
        QCOMPARE(storedWith(QStringLiteral("Name"), name), 1);
        QCOMPARE(store->field(RecordStore::Memo), QStringLiteral("mine"));
    }

    // A new card's place, counted by the statement that stores it, and the moves from there:
    // at the end of the table, and before a card that another tool stored with a higher key.
    void aNewCardsPlace_data()
    {
        QTest::addColumn<bool>("higherKey");
        QTest::newRow("at the end") << false;
        QTest::newRow("before a card with a higher key") << true;
    }
    void aNewCardsPlace()
    {
        QFETCH(bool, higherKey);
        QVERIFY(m_server.sql(twoContactsSql()));
        if (higherKey) {
            QVERIFY(m_server.sql(QStringLiteral(
                "INSERT INTO \"Contacts\"(\"trovask_key\",\"Name\") OVERRIDING SYSTEM VALUE"
                " VALUES(1000000, 'Zeta')")));
        }
        PgCardFile *file = nullptr;
        auto store = clerksStore(true, &file);
        QVERIFY(store);
        QVERIFY(store->addNew());
        store->setField(RecordStore::Name, QStringLiteral("Carver"));
        QVERIFY2(store->updateRecord(), qPrintable(store->lastErrorReason()));
        QCOMPARE(store->recordCount(), higherKey ? 4 : 3);
        QCOMPARE(store->absolutePosition(), 2);
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("Carver"));
        QVERIFY(store->movePrevious());
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("Brooks"));
        QCOMPARE(store->absolutePosition(), 1);
        QVERIFY(store->moveNext());
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("Carver"));
        QCOMPARE(store->absolutePosition(), 2);
        if (higherKey) {
            QVERIFY(store->moveNext());
            QCOMPARE(store->field(RecordStore::Name), QStringLiteral("Zeta"));
            QCOMPARE(store->absolutePosition(), 3);
        }
    }

    // Far jumps go by the block counts the triggers keep: right after inserts, deletes spread
    // over the blocks, and a whole block emptied, for cards and for pages of grid rows.
    void farPositionsByTheBlockCounts()
    {
        QVERIFY(m_server.sql(
            QStringLiteral("TRUNCATE \"Sources\" RESTART IDENTITY;"
                           "INSERT INTO \"Sources\"(\"Name\") SELECT 'Source ' || n FROM "
                           "generate_series(1, 9000) n;"
                           "DELETE FROM \"Sources\" WHERE \"trovask_key\" % 7 = 3"
                           " OR \"trovask_key\" BETWEEN 3000 AND 4200;"
                           "INSERT INTO \"Sources\"(\"Name\") SELECT 'Late ' || n FROM "
                           "generate_series(1, 3000) n")));
        QStringList names;
        const auto readNames = [&] {
            names.clear();
            PGconn *conn = PQconnectdb(m_server.conninfo().toUtf8().constData());
            PGresult *result
                = PQexec(conn, "SELECT \"Name\" FROM \"Sources\" ORDER BY \"trovask_key\"");
            for (int row = 0; row < PQntuples(result); ++row)
                names << QString::fromUtf8(PQgetvalue(result, row, 0));
            PQclear(result);
            PQfinish(conn);
        };
        readNames();
        QVERIFY(names.size() > 7000);
        StoreError::Error error = StoreError::ErrNone;
        auto held = opened(m_server.conninfo(), &error);
        QCOMPARE(error, StoreError::ErrNone);
        QCOMPARE(held->selectTable(CardTable::Sources), StoreError::ErrNone);
        QCOMPARE(held->count(), names.size());
        QRandomGenerator random(9);
        CardRecord card;
        QVector<GridRow> rows;
        const auto jumps = [&] {
            for (int jump = 0; jump < 200; ++jump) {
                const qint64 position = random.bounded(int(names.size()));
                QCOMPARE(held->readAt(position, &card), StoreError::ErrNone);
                QCOMPARE(card.fields[0], names.at(int(position)));
                const qint64 page = random.bounded(int(names.size()));
                QCOMPARE(held->rows(page, 25, &rows), StoreError::ErrNone);
                QCOMPARE(rows.size(), int(qMin<qint64>(25, names.size() - page)));
                for (int row = 0; row < rows.size(); ++row)
                    QCOMPARE(rows.at(row).name, names.at(int(page) + row));
            }
        };
        jumps();
        if (QTest::currentTestFailed())
            return;
        // Another user removes cards from the first blocks and adds some at the end, while
        // this connection holds the block counts, the total and a card read before: moves
        // near that card, near the end and far all land right, the first after the change
        // as well.
        const auto othersChange = [&](int divisor) {
            QVERIFY(
                m_server.sql(QStringLiteral("DELETE FROM \"Sources\" WHERE \"trovask_key\" < 1500"
                                            " AND \"trovask_key\" % %1 = 0;"
                                            "INSERT INTO \"Sources\"(\"Name\") SELECT 'Later ' || n"
                                            " FROM generate_series(1, 30) n")
                                 .arg(divisor)));
            readNames();
        };
        QCOMPARE(held->readAt(5000, &card), StoreError::ErrNone);
        othersChange(3);
        QCOMPARE(held->rows(5003, 5, &rows), StoreError::ErrNone);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0).name, names.at(5003));
        QCOMPARE(held->readAt(5010, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], names.at(5010));
        othersChange(5);
        QCOMPARE(held->readAt(names.size() - 3, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], names.at(names.size() - 3));
        othersChange(7);
        QCOMPARE(held->readAt(2000, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], names.at(2000));
        // A card's position by its key, as an insert or Cancel asks for it.
        QCOMPARE(held->readAt(4000, &card), StoreError::ErrNone);
        othersChange(11);
        qint64 position = -1;
        QCOMPARE(held->positionOf(card.key, &position), StoreError::ErrNone);
        QCOMPARE(position, names.indexOf(card.fields[0]));
        QCOMPARE(held->count(), names.size());
        // A card removed from a block that held all its keys, where cards are read by their
        // key: its place goes to the card after it.
        const qint64 full = names.indexOf(QStringLiteral("Late 400"));
        QCOMPARE(held->readAt(full, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Late 400"));
        QVERIFY(m_server.sql(QStringLiteral("DELETE FROM \"Sources\" WHERE \"Name\"='Late 400'")));
        readNames();
        QCOMPARE(held->readAt(full, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], names.at(full));
        QCOMPARE(card.fields[0], QStringLiteral("Late 401"));
        jumps();
        // A table whose total is not kept (its row removed by hand) is counted.
        QVERIFY(
            m_server.sql(QStringLiteral("DELETE FROM \"trovask_counts\" WHERE \"tbl\"='Sources';"
                                        "DELETE FROM \"Sources\" WHERE \"Name\" LIKE 'Later %'")));
        readNames();
        QCOMPARE(held->readAt(10, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], names.at(10));
        QCOMPARE(held->count(), names.size());
        QVERIFY(
            m_server.sql(QStringLiteral("INSERT INTO \"trovask_counts\" SELECT 'Sources', count(*)"
                                        " FROM \"Sources\"")));
    }

    // trovask-mkdb sets up a server once, prints the clerk's role, and copies a card file
    // onto it only while the server's tables are empty, checking the counts.
    void settingUpAndCopying()
    {
        QVERIFY(m_server.sql(
            QStringLiteral("CREATE DATABASE \"office\" OWNER \"cards_owner\""), "postgres"));
        const QString office = m_server.conninfo(ThrowawayServer::Owner, "office");
        // Never as a superuser: any slip in the card file would then be a superuser's.
        QProcess *asSuperuser = mkdb({ QStringLiteral("--server"),
            m_server.conninfo(ThrowawayServer::Superuser, "office") });
        QCOMPARE(asSuperuser->exitCode(), 1);
        QVERIFY2(asSuperuser->readAllStandardError().contains("trovask is a superuser"), "");
        QProcess *made = mkdb({ QStringLiteral("--server"), office });
        QCOMPARE(made->exitCode(), 0);
        QVERIFY(made->readAllStandardOutput().contains(
            "GRANT SELECT, DELETE ON public.\"Contacts\", public.\"Skiptracing\","
            " public.\"Sources\""));
        QProcess *again = mkdb({ QStringLiteral("--server"), office });
        QCOMPARE(again->exitCode(), 1);
        QVERIFY2(again->readAllStandardError().contains("holds a card file already"), "");

        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 1500));
        QVERIFY(file.fill(QStringLiteral("Sources"), 3, QStringLiteral("Source ")));
        QVERIFY(file.exec(QStringLiteral(
            "UPDATE \"Contacts\" SET \"Memo\"='line 1' || char(10) || 'it''s \"quoted\"'"
            " WHERE rowid = 7; DELETE FROM \"Contacts\" WHERE rowid = 3")));
        QProcess *copied
            = mkdb({ QStringLiteral("--server"), office, QStringLiteral("--copy"), file.path() });
        QVERIFY2(copied->exitCode() == 0, copied->readAllStandardError().constData());
        const auto column = [&](const char *table, const char *field) {
            QStringList out;
            PGconn *conn = PQconnectdb(office.toUtf8().constData());
            PGresult *result = PQexec(conn,
                QStringLiteral("SELECT coalesce(\"%1\",'') FROM \"%2\" ORDER BY \"trovask_key\"")
                    .arg(QLatin1String(field), QLatin1String(table))
                    .toUtf8()
                    .constData());
            for (int row = 0; row < PQntuples(result); ++row)
                out << QString::fromUtf8(PQgetvalue(result, row, 0));
            PQclear(result);
            PQfinish(conn);
            return out;
        };
        for (const char *field : { "Name", "Phone", "Memo" }) {
            QCOMPARE(column("Contacts", field),
                file.column(QStringLiteral("Contacts"), QLatin1String(field)));
            QCOMPARE(column("Sources", field),
                file.column(QStringLiteral("Sources"), QLatin1String(field)));
        }
        QCOMPARE(column("Contacts", "Name").size(), 1499);
        QVERIFY(column("Skiptracing", "Name").isEmpty());
        // The program's count of the copy is the server's.
        StoreError::Error error = StoreError::ErrNone;
        auto backend = opened(office, &error);
        QCOMPARE(error, StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(backend->count(), 1499);
        backend->close();
        // A second copy is refused and leaves the server as it was.
        QProcess *twice
            = mkdb({ QStringLiteral("--server"), office, QStringLiteral("--copy"), file.path() });
        QCOMPARE(twice->exitCode(), 1);
        QVERIFY2(twice->readAllStandardError().contains("holds cards already"), "");
        QCOMPARE(column("Sources", "Name").size(), 3);
        QCOMPARE(column("Contacts", "Name").size(), 1499);
        // A password on the command line is refused as in orvel1.server.
        QProcess *password
            = mkdb({ QStringLiteral("--server"), office + QStringLiteral(" password=x") });
        QCOMPARE(password->exitCode(), 2);
    }

private:
    ThrowawayServer m_server;
};

QTEST_GUILESS_MAIN(TestServerCardFile)
#include "tst_servercardfile.moc"
