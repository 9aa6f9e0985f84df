#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <sys/types.h>
#include <unistd.h>

// A PostgreSQL 15 server of the test's own: initdb and pg_ctl in a temporary folder, listening
// only on a Unix socket in that folder (no TCP port at all), removed with the object. The
// server refuses to run as root, so as root it runs as 'nobody'. A server that cannot be made
// or started fails the test with the reason; nothing is skipped.
class ThrowawayServer
{
public:
    static constexpr char Bin[] = "/usr/lib/postgresql/15/bin/";
    static constexpr char Database[] = "cards";
    static constexpr char Superuser[] = "trovask";

    ThrowawayServer() = default;
    ~ThrowawayServer() { stop(QStringLiteral("immediate")); }
    ThrowawayServer(const ThrowawayServer &) = delete;
    ThrowawayServer &operator=(const ThrowawayServer &) = delete;

    // Makes the cluster and the database `cards`, and starts the server.
    bool start(QString *why)
    {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        if (getuid() == 0 && ::chown(QFile::encodeName(m_dir.path()).constData(), 65534, 65534)) {
            *why = QStringLiteral("cannot give the temporary folder to nobody");
            return false;
        }
        if (!run(QStringLiteral("initdb"),
                { QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QLatin1String(Superuser),
                    QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                    QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                    QStringLiteral("--no-sync") },
                why))
            return false;
        if (!startServer(why))
            return false;
        return superuserExec(QStringLiteral("CREATE DATABASE \"cards\""), why, "postgres");
    }

    bool startServer(QString *why)
    {
        const QString options
            = QStringLiteral("-k %1 -c listen_addresses='' -c port=5432 -c max_connections=40"
                             " -c shared_buffers=32MB")
                  .arg(m_dir.path());
        if (!run(QStringLiteral("pg_ctl"),
                { QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), logFile(),
                    QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                    QStringLiteral("-o"), options, QStringLiteral("start") },
                why)) {
            QFile log(logFile());
            if (log.open(QIODevice::ReadOnly))
                *why += QStringLiteral("\nserver log:\n") + QString::fromUtf8(log.readAll());
            return false;
        }
        m_running = true;
        return true;
    }

    // Stops the server: "fast" as an administrator would, "immediate" as if it crashed (no
    // checkpoint; the next start recovers from the write-ahead log).
    bool stop(const QString &mode = QStringLiteral("fast"))
    {
        if (!m_running)
            return true;
        QString why;
        const bool stopped = run(QStringLiteral("pg_ctl"),
            { QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), mode, QStringLiteral("-w"),
                QStringLiteral("stop") },
            &why);
        m_running = !stopped;
        return stopped;
    }

    QString conninfo(const char *user = Superuser, const char *database = Database) const
    {
        return QStringLiteral("host=%1 port=5432 dbname=%2 user=%3")
            .arg(m_dir.path(), QLatin1String(database), QLatin1String(user));
    }
    QString folder() const { return m_dir.path(); }

    // Runs SQL as the superuser with a connection of its own.
    bool superuserExec(const QString &sql, QString *why, const char *database = Database) const
    {
        PGconn *conn = PQconnectdb(conninfo(Superuser, database).toUtf8().constData());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult *result = PQexec(conn, sql.toUtf8().constData());
            ok = PQresultStatus(result) == PGRES_COMMAND_OK
                || PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
        }
        if (!ok)
            *why = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        return ok;
    }

    // One value read as the superuser; a null QString when it cannot be read.
    QString value(const QString &sql) const
    {
        PGconn *conn = PQconnectdb(conninfo().toUtf8().constData());
        QString out;
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult *result = PQexec(conn, sql.toUtf8().constData());
            if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
                out = QString::fromUtf8(PQgetvalue(result, 0, 0));
            PQclear(result);
        }
        PQfinish(conn);
        return out;
    }

private:
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    // A program of the server's, as nobody when this process is root.
    bool run(const QString &program, const QStringList &args, QString *why) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList line = args;
        QString binary = QLatin1String(Bin) + program;
        if (getuid() == 0) {
            line = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), binary }
                + args;
            binary = QStringLiteral("setpriv");
        }
        process.setWorkingDirectory(m_dir.path());
        process.start(binary, line);
        if (!process.waitForFinished(90000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            *why = QStringLiteral("%1 failed: %2")
                       .arg(program, QString::fromUtf8(process.readAll()));
            if (process.error() == QProcess::FailedToStart)
                *why += QStringLiteral(" (not started: is postgresql-15 installed?)");
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir { QDir::tempPath() + QStringLiteral("/trovask-pg-XXXXXX") };
    bool m_running = false;
};

// In a test: starts the server or fails the test with the reason.
#define START_THROWAWAY_SERVER(server)                                                             \
    do {                                                                                           \
        QString why_;                                                                              \
        QVERIFY2((server).start(&why_), qPrintable(why_));                                         \
    } while (false)
