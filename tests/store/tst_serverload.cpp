#include "CardBackend.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// One save as a client made it: the card as the client saw it, what it wrote, and the answer.
struct Save
{
    CardKey key = 0;
    qint64 seenVersion = 0;
    QString seenName;
    QString written;
    StoreError::Error answer = StoreError::ErrNone;
    qint64 newVersion = 0; // acknowledged saves only
};

std::unique_ptr<CardBackend> openedOn(const QString &conninfo)
{
    auto backend = ServerCardFile::makeBackend();
    if (backend->open(QStringLiteral("conninfo:") + conninfo)
        || backend->selectTable(CardTable::Contacts))
        return nullptr;
    return backend;
}

// A client: reads a card at random, then saves a text of its own over what it read.
Save saveOne(CardBackend *backend, QRandomGenerator *random, const QString &token, int cards)
{
    Save save;
    CardRecord seen;
    save.answer = backend->readAt(random->bounded(cards), &seen);
    if (save.answer)
        return save;
    save.key = seen.key;
    save.seenVersion = seen.version;
    save.seenName = seen.fields[0];
    save.written = token;
    // Give the others a moment to get in between the read and the write.
    if (random->bounded(2))
        QThread::yieldCurrentThread();
    CardFields fields = seen.fields;
    fields[0] = token;
    save.answer = backend->update(seen, fields);
    if (!save.answer)
        save.newVersion = backend->lastWrittenVersion();
    return save;
}

} // namespace

// Many users on one server card file at once, and a server that goes away: every
// acknowledged save is in the table, every refused one was reported, nothing is overwritten
// unseen. Bounded in count: a fixed number of saves, and each call gives up within the
// connection's time limits.
class TestServerLoad : public QObject
{
    Q_OBJECT

    static constexpr int Cards = 100;

    // The table as it is now: key -> (version, name).
    QHash<CardKey, QPair<qint64, QString>> table()
    {
        QHash<CardKey, QPair<qint64, QString>> out;
        PGconn *conn = PQconnectdb(m_server.conninfo().toUtf8().constData());
        PGresult *result = PQexec(
            conn, "SELECT \"trovask_key\", \"trovask_version\", \"Name\" FROM \"Contacts\"");
        for (int row = 0; row < PQntuples(result); ++row)
            out.insert(QByteArray(PQgetvalue(result, row, 0)).toLongLong(),
                { QByteArray(PQgetvalue(result, row, 1)).toLongLong(),
                    QString::fromUtf8(PQgetvalue(result, row, 2)) });
        PQclear(result);
        PQfinish(conn);
        return out;
    }

    // Every version each card went through, as the test's own trigger logged it on the
    // server: (key, version) -> the name it held.
    QHash<QPair<CardKey, qint64>, QString> history()
    {
        QHash<QPair<CardKey, qint64>, QString> out;
        PGconn *conn = PQconnectdb(m_server.conninfo().toUtf8().constData());
        PGresult *result = PQexec(conn, "SELECT \"k\", \"v\", \"name\" FROM \"test_history\"");
        for (int row = 0; row < PQntuples(result); ++row)
            out.insert({ QByteArray(PQgetvalue(result, row, 0)).toLongLong(),
                           QByteArray(PQgetvalue(result, row, 1)).toLongLong() },
                QString::fromUtf8(PQgetvalue(result, row, 2)));
        PQclear(result);
        PQfinish(conn);
        return out;
    }

    // Held against the history of every card:
    // - each acknowledged save is in it, as the version after the one its client saw, and
    //   that version held what the client was shown: it overwrote nothing it had not seen;
    // - each version in it was written by a save of a client, acknowledged or reported as
    //   cut off with the connection (which may have reached the server): nothing else wrote;
    // - no save refused as changed by another user is in it;
    // - the stored card is its last version.
    void checkHistory(const QList<Save> &saves)
    {
        const auto versions = history();
        QHash<QString, Save> byText;
        int acknowledged = 0;
        for (const Save &save : saves) {
            if (save.written.isEmpty())
                continue;
            byText.insert(save.written, save);
            if (save.answer != StoreError::ErrNone)
                continue;
            ++acknowledged;
            QCOMPARE(save.newVersion, save.seenVersion + 1);
            QCOMPARE(versions.value({ save.key, save.newVersion }), save.written);
            QCOMPARE(versions.value({ save.key, save.seenVersion }), save.seenName);
        }
        QVERIFY(acknowledged > 0);
        for (auto version = versions.cbegin(); version != versions.cend(); ++version) {
            if (version.key().second == 1)
                continue;
            QVERIFY2(byText.contains(version.value()), qPrintable(version.value()));
            const Save &writer = byText.value(version.value());
            QCOMPARE(writer.key, version.key().first);
            QVERIFY2(writer.answer == StoreError::ErrNone
                    || writer.answer == StoreError::ErrServerUnreachable,
                qPrintable(version.value()));
            QCOMPARE(versions.value({ writer.key, version.key().second - 1 }), writer.seenName);
        }
        const auto now = table();
        QCOMPARE(now.size(), Cards);
        for (auto card = now.cbegin(); card != now.cend(); ++card) {
            QCOMPARE(versions.value({ card.key(), card.value().first }), card.value().second);
            QVERIFY(!versions.contains({ card.key(), card.value().first + 1 }));
        }
    }

    QHash<CardKey, QString> fillCards()
    {
        [&] {
            QVERIFY(m_server.sql(
                QStringLiteral("TRUNCATE \"Contacts\" RESTART IDENTITY;"
                               "INSERT INTO \"Contacts\"(\"Name\") SELECT 'Card ' || n "
                               "FROM generate_series(1, %1) n")
                    .arg(Cards)));
        }();
        [&] {
            QVERIFY(m_server.sql(QStringLiteral(
                "TRUNCATE \"test_history\";"
                "INSERT INTO \"test_history\" SELECT \"trovask_key\", \"trovask_version\","
                " \"Name\" FROM \"Contacts\"")));
        }();
        QHash<CardKey, QString> initial;
        const auto now = table();
        for (auto card = now.cbegin(); card != now.cend(); ++card)
            initial.insert(card.key(), card.value().second);
        return initial;
    }

private slots:
    void initTestCase()
    {
        START_THROWAWAY_CARD_FILE(m_server);
        // The test's own record of every version of every card, written by the server.
        QVERIFY(m_server.sql(QStringLiteral(
            "CREATE TABLE \"test_history\"(\"k\" bigint, \"v\" bigint, \"name\" text,"
            " PRIMARY KEY(\"k\", \"v\"));"
            "CREATE FUNCTION \"test_log\"() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN"
            " INSERT INTO \"test_history\" VALUES(NEW.\"trovask_key\", NEW.\"trovask_version\","
            " NEW.\"Name\"); RETURN NULL; END $f$;"
            "CREATE TRIGGER \"test_log\" AFTER UPDATE ON \"Contacts\" FOR EACH ROW"
            " EXECUTE FUNCTION \"test_log\"()")));
    }

    // 8 clients, 1 000 saves in all on the same 100 cards, at random.
    void eightClientsOnTheSameCards()
    {
        const QHash<CardKey, QString> initial = fillCards();
        QCOMPARE(initial.size(), Cards);
        Q_UNUSED(initial);
        constexpr int Clients = 8;
        constexpr int SavesEach = 125;
        QList<Save> saves;
        QMutex lock;
        std::atomic<int> failures { 0 };
        QList<QThread *> threads;
        for (int client = 0; client < Clients; ++client) {
            threads << QThread::create([&, client] {
                auto backend = openedOn(m_server.conninfo());
                if (!backend) {
                    ++failures;
                    return;
                }
                QRandomGenerator random(quint32(client + 1));
                for (int n = 0; n < SavesEach; ++n) {
                    const Save save = saveOne(backend.get(), &random,
                        QStringLiteral("client %1 save %2").arg(client).arg(n), Cards);
                    QMutexLocker locked(&lock);
                    saves << save;
                }
            });
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(QDeadlineTimer(120000)));
            delete thread;
        }
        QCOMPARE(failures.load(), 0);
        QCOMPARE(saves.size(), Clients * SavesEach);
        int refused = 0;
        for (const Save &save : saves) {
            // Every save got one of two answers: stored, or refused as changed by another.
            QVERIFY2(
                save.answer == StoreError::ErrNone || save.answer == StoreError::ErrRecordChanged,
                qPrintable(RecordStore::errorText(save.answer)));
            refused += save.answer == StoreError::ErrRecordChanged;
        }
        qInfo("%d saves acknowledged, %d refused as changed by another client",
            int(saves.size()) - refused, refused);
        QVERIFY(refused > 0);
        checkHistory(saves);
    }

    // The server goes away while a client saves and moves: killed as in a crash, stopped as
    // by an administrator, or the connection cut. Saves that fail are reported; none that
    // was acknowledged is lost; after the server is back the client goes on.
    void theServerGoesAway_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed during saves") << QStringLiteral("immediate");
        QTest::newRow("restarted during saves") << QStringLiteral("fast");
        QTest::newRow("connection cut during saves") << QStringLiteral("cut");
    }
    void theServerGoesAway()
    {
        QFETCH(QString, how);
        const QHash<CardKey, QString> initial = fillCards();
        QList<Save> saves;
        QMutex lock;
        std::atomic<bool> stop { false };
        std::atomic<int> saved { 0 };
        QThread *client = QThread::create([&] {
            auto backend = openedOn(m_server.conninfo());
            QRandomGenerator random(7);
            for (int n = 0; n < 3000 && !stop; ++n) {
                const Save save
                    = saveOne(backend.get(), &random, QStringLiteral("save %1").arg(n), Cards);
                saved += save.answer == StoreError::ErrNone;
                if (save.answer == StoreError::ErrServerUnreachable)
                    QThread::msleep(20);
                QMutexLocker locked(&lock);
                saves << save;
            }
        });
        client->start();
        QVERIFY(QTest::qWaitFor([&] { return saved > 50; }, 60000));
        if (how == QLatin1String("cut")) {
            QVERIFY(
                m_server.sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                            " WHERE application_name = 'trovask'")));
        } else {
            QVERIFY(m_server.stop(how));
            QString why;
            QVERIFY2(m_server.startServer(&why), qPrintable(why));
        }
        const int before = saved;
        QVERIFY(QTest::qWaitFor([&] { return saved > before + 50; }, 60000));
        stop = true;
        QVERIFY(client->wait(QDeadlineTimer(60000)));
        delete client;

        int lost = 0;
        for (const Save &save : saves) {
            if (save.answer != StoreError::ErrNone && save.answer != StoreError::ErrRecordChanged) {
                QCOMPARE(save.answer, StoreError::ErrServerUnreachable);
                ++lost;
            }
        }
        // The client was told, and went on once the server was back.
        QVERIFY(lost > 0);
        QVERIFY(saves.last().answer == StoreError::ErrNone);
        checkHistory(saves);
        Q_UNUSED(initial);
    }

    // Killed while the program sits idle, or between moves: the next move reports the lost
    // connection, the one after it connects again.
    void killedWhileIdle()
    {
        fillCards();
        auto backend = openedOn(m_server.conninfo());
        QVERIFY(backend);
        CardRecord card;
        QCOMPARE(backend->readAt(10, &card), StoreError::ErrNone);
        QVERIFY(m_server.stop(QStringLiteral("immediate")));
        QCOMPARE(backend->readAt(11, &card), StoreError::ErrServerUnreachable);
        QVERIFY2(backend->errorDetail().contains(QLatin1String("server closed the connection")),
            qPrintable(backend->errorDetail()));
        // Still down: the call tries to connect again, and says why that failed.
        QCOMPARE(backend->readAt(11, &card), StoreError::ErrServerUnreachable);
        QVERIFY2(backend->errorDetail().contains(QLatin1String("No such file or directory")),
            qPrintable(backend->errorDetail()));
        QString why;
        QVERIFY2(m_server.startServer(&why), qPrintable(why));
        QCOMPARE(backend->readAt(11, &card), StoreError::ErrNone);
        QCOMPARE(card.fields[0], QStringLiteral("Card 12"));
    }

private:
    ThrowawayServer m_server;
};

QTEST_GUILESS_MAIN(TestServerLoad)
#include "tst_serverload.moc"
