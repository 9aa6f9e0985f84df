#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// A PostgreSQL 15 server of the test's own: initdb and pg_ctl in a temporary folder, listening
// only on a Unix socket in that folder (no TCP port at all), removed with the object. The
// server refuses to run as root, so as root it runs as 'nobody'. A server that cannot be made
// or started fails the test with the reason; nothing is skipped.
//
// With useTls() before start(), the server has a certificate of a throwaway authority
// (openssl, in the same folder) and listens on the loopback address as well, on a free port,
// since TLS does not run over a Unix socket.
//
// A watchdog process started with the server stops it and removes the folder when the test
// process ends without doing so itself, killed from outside or crashed.
class ThrowawayServer
{
public:
    static constexpr char Bin[] = "/usr/lib/postgresql/15/bin/";
    static constexpr char Database[] = "cards";
    static constexpr char Superuser[] = "trovask";
    // The card file's owner: the database's, a login without superuser rights, as the
    // set-up wants it.
    static constexpr char Owner[] = "cards_owner";

    ThrowawayServer() = default;
    ~ThrowawayServer()
    {
        stop(QStringLiteral("immediate"));
        releaseWatchdog();
    }
    ThrowawayServer(const ThrowawayServer &) = delete;
    ThrowawayServer &operator=(const ThrowawayServer &) = delete;

    // Before start(): a certificate, and the loopback address on a free port besides the
    // socket.
    void useTls() { m_tls = true; }

    // Makes the cluster and the database `cards`, owned by Owner, and starts the server.
    bool start(QString *why)
    {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        // From here on the folder goes with this process, however it ends.
        if (!startWatchdog(why))
            return false;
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
        if (m_tls && !makeCertificates(why))
            return false;
        if (!startServer(why))
            return false;
        return superuserExec(QStringLiteral("CREATE ROLE \"cards_owner\" LOGIN"), why, "postgres")
            && superuserExec(
                QStringLiteral("CREATE DATABASE \"cards\" OWNER \"cards_owner\""), why, "postgres");
    }

    bool startServer(QString *why)
    {
        if (!startWatchdog(why))
            return false;
        QString options = QStringLiteral("-k %1 -c port=%2 -c max_connections=40"
                                         " -c shared_buffers=32MB")
                              .arg(m_dir.path())
                              .arg(m_port);
        if (m_tls) {
            options += QStringLiteral(" -c listen_addresses=127.0.0.1 -c ssl=on"
                                      " -c ssl_cert_file=%1 -c ssl_key_file=%2")
                           .arg(m_dir.filePath(QStringLiteral("server.crt")),
                               m_dir.filePath(QStringLiteral("server.key")));
        } else {
            options += QStringLiteral(" -c listen_addresses=''");
        }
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
        return QStringLiteral("host=%1 port=%4 dbname=%2 user=%3")
            .arg(m_dir.path(), QLatin1String(database), QLatin1String(user))
            .arg(m_port);
    }
    // Over the loopback address (useTls() only), the host named as given.
    QString tcpConninfo(const QString &host, const char *user = Superuser) const
    {
        return QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4")
            .arg(host)
            .arg(m_port)
            .arg(QLatin1String(Database), QLatin1String(user));
    }
    QString folder() const { return m_dir.path(); }
    // The certificate of the authority that signed the server's (useTls() only).
    QString authorityFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }

    // Makes another authority's certificate, NAME.crt in the folder, that signed nothing here.
    bool makeAuthority(const QString &name, QString *why) const
    {
        return run(QStringLiteral("/usr/bin/openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Trovask test authority %1").arg(name),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".crt") },
            why);
    }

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

    // Runs SQL as the superuser; a failure is logged with the server's reason.
    bool sql(const QString &statement, const char *database = Database) const
    {
        QString why;
        const bool done = superuserExec(statement, &why, database);
        if (!done)
            qWarning("%s", qPrintable(why));
        return done;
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

    // The authority "ca" and the server's certificate it signed, for the name localhost only.
    bool makeCertificates(QString *why)
    {
        // A free port on the loopback address: the system picks it, the server takes it next.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = probe >= 0
            && ::bind(probe, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0;
        if (probe >= 0)
            ::close(probe);
        if (!bound) {
            *why = QStringLiteral("no free port on the loopback address");
            return false;
        }
        m_port = ntohs(address.sin_port);
        QFile names(m_dir.filePath(QStringLiteral("server.ext")));
        if (!names.open(QIODevice::WriteOnly)
            || names.write("subjectAltName=DNS:localhost\n") < 0) {
            *why = QStringLiteral("cannot write server.ext");
            return false;
        }
        names.close();
        const QString openssl = QStringLiteral("/usr/bin/openssl");
        return makeAuthority(QStringLiteral("ca"), why)
            && run(openssl,
                { QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                    QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr") },
                why)
            && run(openssl,
                { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                    QStringLiteral("-out"), QStringLiteral("server.crt") },
                why);
    }

    // The watchdog: a shell that waits on a pipe whose only writer is this process. The end
    // of this process, however it comes, closes the pipe; the shell then stops the server at
    // once and removes the folder. Out of this process's group and deaf to the usual signals,
    // so that whatever ends the test does not end it first. releaseWatchdog() lets it go
    // without doing anything.
    bool startWatchdog(QString *why)
    {
        if (m_watchdog > 0)
            return true;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            *why = QStringLiteral("no pipe for the watchdog");
            return false;
        }
        QList<QByteArray> words { "/bin/sh", "-c",
            "trap '' HUP INT TERM QUIT PIPE\n"
            "folder=$1; shift\n"
            "IFS= read -r said\n"
            "[ \"$said\" = done ] && exit 0\n"
            "\"$@\" >/dev/null 2>&1\n"
            "rm -rf \"$folder\"\n",
            "trovask-server-watchdog", QFile::encodeName(m_dir.path()) };
        for (const QString &word : asServerUser(QLatin1String(Bin) + QStringLiteral("pg_ctl"),
                 { QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                     QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop") }))
            words << QFile::encodeName(word);
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // Only calls that are safe between fork and exec.
            ::setsid();
            ::dup2(ends[0], STDIN_FILENO);
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, STDOUT_FILENO);
            ::dup2(nowhere, STDERR_FILENO);
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            ::execv("/bin/sh", argv.data());
            ::_exit(127);
        }
        ::close(ends[0]);
        if (child < 0) {
            ::close(ends[1]);
            *why = QStringLiteral("no watchdog process");
            return false;
        }
        m_watchdog = child;
        m_watchdogPipe = ends[1];
        return true;
    }

    void releaseWatchdog()
    {
        if (m_watchdog <= 0)
            return;
        const char done[] = "done\n";
        if (::write(m_watchdogPipe, done, sizeof done - 1) < 0) {
            // It is gone already; nothing to tell.
        }
        ::close(m_watchdogPipe);
        ::waitpid(m_watchdog, nullptr, 0);
        m_watchdog = 0;
    }

    // The command line that runs `binary` as the server's user: nobody when this process is
    // root.
    static QStringList asServerUser(const QString &binary, const QStringList &args)
    {
        if (getuid() != 0)
            return QStringList { binary } + args;
        return QStringList { QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), binary }
        + args;
    }

    // A program of the server's (or openssl, given with its path), as nobody when this
    // process is root.
    bool run(const QString &program, const QStringList &args, QString *why) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList line = args;
        QString binary
            = program.startsWith(QLatin1Char('/')) ? program : QLatin1String(Bin) + program;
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
    bool m_tls = false;
    int m_port = 5432;
    pid_t m_watchdog = 0;
    int m_watchdogPipe = -1;
};

// In a test: starts the server or fails the test with the reason.
#define START_THROWAWAY_SERVER(server)                                                             \
    do {                                                                                           \
        QString why_;                                                                              \
        QVERIFY2((server).start(&why_), qPrintable(why_));                                         \
    } while (false)
