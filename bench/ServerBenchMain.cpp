// trovask-bench-server: the card file on a PostgreSQL server at 1 000 000 cards, each figure
// beside a floor that does the same work for the user with bare libpq, on the same server in
// the same run. The server is a throwaway one of the benchmark's own (as the tests start it).
#include "CardFileOpening.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ServerFindBench.h"
#include "ThrowawayServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace {

QTextStream out(stdout);

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double percentile(QVector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0
                            : values.at(qMin(int(values.size() * share), int(values.size()) - 1));
}

void line(const QString &name, double ours, double floor, double target)
{
    const double ratio = floor > 0 ? ours / floor : 0;
    out << QStringLiteral("%1: %2 ms; floor %3 ms; %4; target %5 %6\n")
               .arg(name)
               .arg(ours, 0, 'f', 3)
               .arg(floor, 0, 'f', 3)
               .arg(ratio, 0, 'f', 2)
               .arg(target, 0, 'f', 1)
               .arg(ratio <= target ? QStringLiteral("within") : QStringLiteral("MISSED"));
    out.flush();
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A held libpq connection with one prepared statement, as the floors use it.
struct Bare
{
    explicit Bare(const QString &conninfo)
        : conn(PQconnectdb(conninfo.toUtf8().constData()))
    { }
    ~Bare() { PQfinish(conn); }
    bool prepare(const char *name, const char *sql)
    {
        PGresult *result = PQprepare(conn, name, sql, 0, nullptr);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return ok;
    }
    QByteArray one(const char *name, const QVector<QByteArray> &values)
    {
        std::array<const char *, 8> pointers {};
        for (int at = 0; at < values.size(); ++at)
            pointers[size_t(at)] = values.at(at).constData();
        PGresult *result
            = PQexecPrepared(conn, name, int(values.size()), pointers.data(), nullptr, nullptr, 0);
        QByteArray value;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
            value = PQgetvalue(result, 0, 0);
        else if (PQresultStatus(result) != PGRES_COMMAND_OK)
            qFatal("floor: %s", PQresultErrorMessage(result));
        PQclear(result);
        return value;
    }
    PGconn *conn;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 cards = qEnvironmentVariableIsSet("TROVASK_BENCH_SERVER_CARDS")
        ? qEnvironmentVariableIntValue("TROVASK_BENCH_SERVER_CARDS")
        : 1000000;
    ThrowawayServer server;
    QString why;
    if (!server.start(&why))
        qFatal("the server could not start: %s", qPrintable(why));
    QString message;
    if (ServerCardFile::create(server.conninfo(ThrowawayServer::Owner), &message))
        qFatal("set-up: %s", qPrintable(message));
    // Finding alone, or after the other lines.
    const bool findOnly = qEnvironmentVariable("TROVASK_BENCH_ONLY") == QLatin1String("find");
    if (findOnly) {
        out << "trovask-bench-server: PostgreSQL 15 on a Unix socket, finding alone\n";
        if (!serverFindBench(server, cards, out, &why))
            qFatal("find: %s", qPrintable(why));
        return 0;
    }
    if (!server.superuserExec(QStringLiteral("INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\","
                                             "\"Memo\",\"UpDate\") SELECT 'Card ' || n,"
                                             " '555-' || lpad((n % 10000)::text, 4, '0'), '',"
                                             " 'note ' || n, '12/13/2026'"
                                             " FROM generate_series(1, %1) n")
                                  .arg(cards),
            &why)
        || !server.superuserExec(QStringLiteral("VACUUM ANALYZE \"Contacts\""), &why))
        qFatal("filling: %s", qPrintable(why));
    // The record's floor: Sources, the same cards, with the triggers that write the record
    // switched off (the totals', the version's and finding's stay).
    if (!server.superuserExec(
            QStringLiteral("ALTER TABLE \"Sources\" DISABLE TRIGGER \"trovask_Sources_rec_ins\","
                           " DISABLE TRIGGER \"trovask_Sources_rec_upd\","
                           " DISABLE TRIGGER \"trovask_Sources_rec_del\";"
                           "INSERT INTO \"Sources\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                           " SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM"
                           " \"Contacts\" ORDER BY \"trovask_key\""),
            &why)
        || !server.superuserExec(QStringLiteral("VACUUM ANALYZE \"Sources\""), &why))
        qFatal("filling: %s", qPrintable(why));
    QTemporaryDir folder;
    const QString serverFile = folder.filePath(QStringLiteral("orvel1.server"));
    {
        QFile file(serverFile);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(serverFile));
        file.write(server.conninfo().toUtf8() + '\n');
    }
    const QString at = QStringLiteral(" @%1").arg(cards);
    out << "trovask-bench-server: PostgreSQL 15 on a Unix socket, " << cards << " cards\n";
    constexpr int Repetitions = 30;
    // Moves take a tenth of a millisecond: enough of them for a median that holds still.
    constexpr int MoveRepetitions = 400;
    QRandomGenerator random(16);

    // Open to "Record 1 of N".
    {
        QVector<double> ours;
        QVector<double> floor;
        for (int round = 0; round < Repetitions; ++round) {
            QElapsedTimer timer;
            const auto timeOurs = [&] {
                timer.start();
                RecordStore store;
                CardFileOpening::useServerFile(store, serverFile);
                if (!store.refresh())
                    qFatal("open: %d", store.lastError());
                const QString text = QStringLiteral("Record %1 of %2")
                                         .arg(store.absolutePosition() + 1)
                                         .arg(store.recordCount());
                if (text != QStringLiteral("Record 1 of %1").arg(cards))
                    qFatal("open showed %s", qPrintable(text));
                ours << msSince(timer);
            };
            const auto timeFloor = [&] {
                timer.start();
                Bare bare(server.conninfo());
                PGresult *first = PQexec(bare.conn,
                    "SELECT \"trovask_key\",\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM"
                    " \"Contacts\" ORDER BY \"trovask_key\" LIMIT 1");
                PGresult *count = PQexec(
                    bare.conn, "SELECT \"n\" FROM \"trovask_counts\" WHERE \"tbl\"='Contacts'");
                const QString text = QStringLiteral("Record 1 of %1")
                                         .arg(QByteArray(PQgetvalue(count, 0, 0)).toLongLong());
                PQclear(first);
                PQclear(count);
                floor << msSince(timer);
                if (text != QStringLiteral("Record 1 of %1").arg(cards))
                    qFatal("floor open showed %s", qPrintable(text));
            };
            // Taking turns at going first, as the moves below do.
            if (round % 2 == 0) {
                timeOurs();
                timeFloor();
            } else {
                timeFloor();
                timeOurs();
            }
        }
        line(QStringLiteral("open to \"Record 1 of N\"") + at, median(ours), median(floor), 1.5);
    }

    // Moves and jumps on held connections: ours through the store, the floor reading the
    // target card by its key (keys are positions + 1 here). Both connections are made afresh
    // every few dozen repetitions: on a small machine where each server process runs decides
    // how long a wake-up takes, and that must not favour one side for a whole run.
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<Bare> bare;
    const auto connectBoth = [&] {
        store = std::make_unique<RecordStore>();
        CardFileOpening::useServerFile(*store, serverFile);
        if (!store->refresh())
            qFatal("open: %d", store->lastError());
        bare = std::make_unique<Bare>(server.conninfo());
        if (!bare->prepare("byKey",
                "SELECT \"trovask_key\",\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM "
                "\"Contacts\" WHERE \"trovask_key\"=$1::bigint")
            || !bare->prepare("write",
                "UPDATE \"Contacts\" SET \"Name\"=$1,\"Phone\"=$2,\"Fax\"=$3,\"Memo\"=$4,"
                "\"UpDate\"=$5 WHERE \"trovask_key\"=$6::bigint")
            || !bare->prepare("insert",
                "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                " VALUES($1,$2,$3,$4,$5)"))
            qFatal("floor statements: %s", PQerrorMessage(bare->conn));
        // Each side's first far read, untimed: ours reads its block counts there.
        const qint64 somewhere = qint64(random.bounded(quint32(cards - 2)));
        if (!store->moveTo(somewhere))
            qFatal("move: %d", store->lastError());
        bare->one("byKey", { QByteArray::number(somewhere + 1) });
    };
    // With `placed`, each side is first shown the card at the random position (untimed, right
    // before its timed step, on its own connection), as a user looks at a card before moving.
    const auto place = [&](qint64 position) {
        if (!store->moveTo(position))
            qFatal("move: %d", store->lastError());
    };
    const auto measure
        = [&](const QString &name, double target, bool placed,
              const std::function<void(qint64)> &ours, const std::function<void(qint64)> &floor) {
              QVector<double> oursTimes;
              QVector<double> floorTimes;
              // Two fresh cards each repetition, one for ours and one for the floor, swapped at
              // every
              // repetition along with who goes first: both sides read the same cards in the end,
              // each one before the other side has brought it into the server's cache. Builds
              // running meanwhile slow both alike.
              for (int round = 0; round < MoveRepetitions; ++round) {
                  if (round % 50 == 0)
                      connectBoth();
                  const qint64 one = qint64(random.bounded(quint32(cards - 2)));
                  const qint64 other = qint64(random.bounded(quint32(cards - 2)));
                  QElapsedTimer timer;
                  const auto timeOurs = [&](qint64 position) {
                      if (placed)
                          place(position);
                      timer.start();
                      ours(position);
                      oursTimes << msSince(timer);
                  };
                  const auto timeFloor = [&](qint64 position) {
                      if (placed)
                          bare->one("byKey", { QByteArray::number(position + 1) });
                      timer.start();
                      floor(position);
                      floorTimes << msSince(timer);
                  };
                  if (round % 2 == 0) {
                      timeOurs(one);
                      timeFloor(other);
                  } else {
                      timeFloor(one);
                      timeOurs(other);
                  }
              }
              line(name + at, median(oursTimes), median(floorTimes), target);
          };
    const auto expect = [&](qint64 position) {
        if (store->field(RecordStore::Name) != QStringLiteral("Card %1").arg(position + 1))
            qFatal("at %lld the store shows %s", position,
                qPrintable(store->field(RecordStore::Name)));
    };
    measure(
        QStringLiteral("MoveNext from a random card"), 1.5, true,
        [&](qint64 position) {
            if (!store->moveNext())
                qFatal("next: %d", store->lastError());
            expect(position + 1);
        },
        [&](qint64 position) { bare->one("byKey", { QByteArray::number(position + 2) }); });
    measure(
        QStringLiteral("MoveLast"), 1.5, true,
        [&](qint64) {
            if (!store->moveLast())
                qFatal("last: %d", store->lastError());
            expect(cards - 1);
        },
        [&](qint64) { bare->one("byKey", { QByteArray::number(cards) }); });
    measure(
        QStringLiteral("jump to a card near the current one (grid page)"), 1.5, true,
        [&](qint64 position) {
            if (!store->moveTo(position + 20))
                qFatal("jump: %d", store->lastError());
            expect(position + 20);
        },
        [&](qint64 position) { bare->one("byKey", { QByteArray::number(position + 21) }); });
    measure(
        QStringLiteral("grid jump to a random card"), 1.5, false,
        [&](qint64 position) {
            if (!store->moveTo(position))
                qFatal("jump: %d", store->lastError());
            expect(position);
        },
        [&](qint64 position) { bare->one("byKey", { QByteArray::number(position + 1) }); });
    // Durable writes: each its own transaction, synchronous_commit as the server has it.
    measure(
        QStringLiteral("UpdateRecord of a random card (durable)"), 1.3, true,
        [&](qint64 position) {
            store->setField(RecordStore::Memo, QStringLiteral("changed %1").arg(position));
            if (!store->updateRecord())
                qFatal("update: %d", store->lastError());
        },
        [&](qint64 position) {
            bare->one("write",
                { QByteArray("Card ") + QByteArray::number(position + 2), "555-0000", "", "changed",
                    "12/13/2026", QByteArray::number(position + 2) });
        });
    // A new card: Add, the boxes filled, Update (ours stores it with its token, which makes a
    // second save after a lost answer find it, and places it) beside a bare single-row INSERT.
    // Last of the lines, since both add cards to the table.
    measure(
        QStringLiteral("AddNew and Update, a new card (durable)"), 1.3, false,
        [&](qint64 position) {
            if (!store->addNew())
                qFatal("add: %d", store->lastError());
            store->setField(RecordStore::Name, QStringLiteral("New card %1").arg(position));
            store->setField(RecordStore::Phone, QStringLiteral("555-0000"));
            if (!store->updateRecord())
                qFatal("new card: %d", store->lastError());
        },
        [&](qint64 position) {
            bare->one("insert",
                { QByteArray("New card ") + QByteArray::number(position), "555-0000", "", "",
                    "12/13/2026" });
        });

    // The record's cost: the same durable saves through the store on Contacts, which keeps
    // the record, and on Sources, whose record triggers are off, in turns, at the same random
    // position, each side first in every other round; both stores made afresh every 50 rounds.
    {
        std::unique_ptr<RecordStore> with;
        std::unique_ptr<RecordStore> without;
        const auto openOn = [&](const char *table) {
            auto opened = std::make_unique<RecordStore>();
            CardFileOpening::useServerFile(*opened, serverFile);
            opened->setRecordSource(QLatin1String(table));
            if (!opened->refresh())
                qFatal("open %s: %d", table, opened->lastError());
            return opened;
        };
        const auto pair = [&](const QString &name,
                              const std::function<void(RecordStore *, qint64)> &step) {
            QVector<double> withTimes;
            QVector<double> withoutTimes;
            for (int round = 0; round < MoveRepetitions; ++round) {
                if (round % 50 == 0) {
                    with = openOn("Contacts");
                    without = openOn("Sources");
                }
                const qint64 fewest = qMin(with->recordCount(), without->recordCount());
                const qint64 position = qint64(random.bounded(quint32(fewest - 2)));
                QElapsedTimer timer;
                const auto time = [&](RecordStore *store, QVector<double> *times) {
                    if (!store->moveTo(position))
                        qFatal("move: %d", store->lastError());
                    timer.start();
                    step(store, position);
                    *times << msSince(timer);
                };
                if (round % 2 == 0) {
                    time(with.get(), &withTimes);
                    time(without.get(), &withoutTimes);
                } else {
                    time(without.get(), &withoutTimes);
                    time(with.get(), &withTimes);
                }
            }
            const double ratio = median(withTimes) / median(withoutTimes);
            out << QStringLiteral("%1, with the record @%2: %3 ms; floor (the same without it)"
                                  " %4 ms; %5; target 1.3 %6\n")
                       .arg(name)
                       .arg(cards)
                       .arg(median(withTimes), 0, 'f', 3)
                       .arg(median(withoutTimes), 0, 'f', 3)
                       .arg(ratio, 0, 'f', 2)
                       .arg(ratio <= 1.3 ? QStringLiteral("within") : QStringLiteral("MISSED"));
            out.flush();
        };
        pair(QStringLiteral("UpdateRecord of a random card (durable)"),
            [](RecordStore *store, qint64 position) {
                store->setField(RecordStore::Memo, QStringLiteral("recorded %1").arg(position));
                if (!store->updateRecord())
                    qFatal("update: %d", store->lastError());
            });
        pair(QStringLiteral("AddNew and Update, a new card (durable)"),
            [](RecordStore *store, qint64 position) {
                if (!store->addNew())
                    qFatal("add: %d", store->lastError());
                store->setField(RecordStore::Name, QStringLiteral("Recorded %1").arg(position));
                if (!store->updateRecord())
                    qFatal("new card: %d", store->lastError());
            });
        pair(QStringLiteral("Delete of a random card (durable)"), [](RecordStore *store, qint64) {
            if (!store->deleteRecord())
                qFatal("delete: %d", store->lastError());
        });
        with.reset();
        without.reset();
    }

    // 8 clients saving at once on the first 100 cards, each save a read and a write.
    {
        constexpr int Clients = 8;
        constexpr int SavesEach = 125;
        QVector<double> latencies;
        QMutex lock;
        std::atomic<int> refused { 0 };
        QList<QThread *> threads;
        QElapsedTimer wall;
        for (int client = 0; client < Clients; ++client) {
            threads << QThread::create([&, client] {
                auto backend = ServerCardFile::makeBackend();
                if (backend->open(serverFile) || backend->selectTable(CardTable::Contacts))
                    qFatal("client could not open");
                QRandomGenerator mine(quint32(client + 100));
                for (int n = 0; n < SavesEach; ++n) {
                    QElapsedTimer timer;
                    timer.start();
                    CardRecord seen;
                    if (backend->readAt(mine.bounded(100), &seen))
                        qFatal("client read");
                    CardFields fields = seen.fields;
                    fields[3] = QStringLiteral("client %1 save %2").arg(client).arg(n);
                    const auto error = backend->update(seen, fields);
                    if (error == StoreError::ErrRecordChanged)
                        ++refused;
                    else if (error)
                        qFatal("client write: %d", int(error));
                    QMutexLocker locked(&lock);
                    latencies << msSince(timer);
                }
            });
        }
        wall.start();
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        const double seconds = msSince(wall) / 1000;
        out << QStringLiteral("8 clients, read and save of one of 100 cards, %1 saves: %2 saves/s;"
                              " latency median %3 ms, 95th percentile %4 ms; %5 refused as changed"
                              " by another client\n")
                   .arg(Clients * SavesEach)
                   .arg(Clients * SavesEach / seconds, 0, 'f', 0)
                   .arg(median(latencies), 0, 'f', 2)
                   .arg(percentile(latencies, 0.95), 0, 'f', 2)
                   .arg(refused.load());
    }
    // The card lines alone, without finding's long filling.
    if (qEnvironmentVariable("TROVASK_BENCH_ONLY") == QLatin1String("cards"))
        return 0;
    if (!serverFindBench(server, cards, out, &why))
        qFatal("find: %s", qPrintable(why));
    return 0;
}
