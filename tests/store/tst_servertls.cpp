#include "CardBackend.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

// The card file on a server that has a certificate, over the loopback address: by default the
// server must prove it is the office's (verify-full) with the CA certificate in
// ~/.postgresql/root.crt, and one that cannot (no CA certificate, an impostor's certificate, no
// TLS at all) is refused before any login is sent, with the reason; an sslmode named in
// orvel1.server is taken; a Unix socket needs none. A certificate of another authority or for
// another name is refused at once with the reason.
class TestServerTls : public QObject
{
    Q_OBJECT

    // Opens the storage as the program does, through an orvel1.server holding `line`.
    std::unique_ptr<CardBackend> openThroughFile(const QString &line, StoreError::Error *error)
    {
        QFile file(m_folder.filePath(QLatin1String(ServerCardFile::FileName)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write orvel1.server");
        file.write(line.toUtf8() + "\n");
        file.close();
        auto backend = ServerCardFile::makeBackend();
        *error = backend->open(file.fileName());
        return backend;
    }

    // Whether the program's connections are encrypted, as the server sees them:
    // "t 1" for one encrypted connection.
    QString encryption() const
    {
        return m_server.value(QStringLiteral(
            "SELECT coalesce(bool_and(\"s\".\"ssl\")::text, '-') || ' ' || count(*)"
            " FROM pg_stat_ssl \"s\" JOIN pg_stat_activity \"a\" ON \"a\".\"pid\" = \"s\".\"pid\""
            " WHERE \"a\".\"application_name\" = 'trovask'"));
    }

    // The office's CA certificate where libpq looks for it by default, or none there.
    void placeAuthority(const QString &file)
    {
        const QString folder = m_home.filePath(QStringLiteral(".postgresql"));
        QDir().mkpath(folder);
        QFile::remove(folder + QStringLiteral("/root.crt"));
        if (!file.isEmpty())
            QVERIFY(QFile::copy(file, folder + QStringLiteral("/root.crt")));
    }

private slots:
    void initTestCase()
    {
        // libpq looks for the CA certificate in $HOME/.postgresql: a home of the test's own.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        m_server.useTls();
        START_THROWAWAY_CARD_FILE(m_server);
        QVERIFY(m_server.sql(QStringLiteral("INSERT INTO \"Contacts\"(\"Name\") VALUES('Alder')")));
        QString why;
        QVERIFY2(m_server.makeAuthority(QStringLiteral("other"), &why), qPrintable(why));
    }
    void init() { placeAuthority(m_server.authorityFile()); }

    // Without sslmode in orvel1.server, the server must prove it is the office's
    // (verify-full): with the office's CA certificate in ~/.postgresql/root.crt the
    // connection is made, encrypted.
    void theDefaultChecksTheServer()
    {
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.tcpConninfo(QStringLiteral("localhost")), &error);
        QVERIFY2(error == StoreError::ErrNone, qPrintable(backend->errorDetail()));
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(backend->count(), qint64(1));
        QCOMPARE(encryption(), QStringLiteral("true 1"));
        backend->close();
        QCOMPARE(encryption(), QStringLiteral("- 0"));
    }

    // Without the CA certificate, or with another authority's in its place (an impostor's
    // self-made certificate), the default refuses before any login is sent and says why and
    // what to do.
    void theDefaultRefusesAServerItCannotCheck_data()
    {
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no CA certificate") << QString() << QStringLiteral("~/.postgresql/root.crt");
        QTest::newRow("another authority's")
            << QStringLiteral("other.crt") << QStringLiteral("not signed by the office's CA");
    }
    void theDefaultRefusesAServerItCannotCheck()
    {
        QFETCH(QString, authority);
        QFETCH(QString, reason);
        placeAuthority(
            authority.isEmpty() ? QString() : m_server.folder() + QLatin1Char('/') + authority);
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.tcpConninfo(QStringLiteral("localhost")), &error);
        QCOMPARE(error, StoreError::ErrServerUnreachable);
        QVERIFY2(backend->errorDetail().contains(reason), qPrintable(backend->errorDetail()));
        QCOMPARE(encryption(), QStringLiteral("- 0"));
        QCOMPARE(m_server.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE"
                                               " \"application_name\" = 'trovask'")),
            QStringLiteral("0"));
    }

    // A machine posing as the server that offers no TLS: the default says so and sends it
    // nothing after asking for TLS (no login, no user name); sslmode=prefer, named in
    // orvel1.server, would have sent it the login.
    void aServerWithoutTls_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<bool>("loginSent");
        QTest::newRow("the default") << QString() << false;
        QTest::newRow("sslmode=prefer, named") << QStringLiteral(" sslmode=prefer") << true;
    }
    void aServerWithoutTls()
    {
        QFETCH(QString, sslmode);
        QFETCH(bool, loginSent);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        QCOMPARE(::listen(listener, 1), 0);
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        // Answers the request for TLS with "N" and keeps what comes after, for up to 3 s.
        QByteArray received;
        std::thread impostor([&] {
            pollfd waiting { listener, POLLIN, 0 };
            if (::poll(&waiting, 1, 10000) != 1)
                return;
            const int client = ::accept(listener, nullptr, nullptr);
            char request[8];
            if (::recv(client, request, sizeof request, MSG_WAITALL) == 8
                && ::send(client, "N", 1, MSG_NOSIGNAL) == 1) {
                pollfd more { client, POLLIN, 0 };
                char buffer[512];
                while (::poll(&more, 1, 3000) == 1) {
                    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                    if (got <= 0)
                        break;
                    received.append(buffer, int(got));
                }
            }
            ::close(client);
        });
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(
            QStringLiteral("host=localhost hostaddr=127.0.0.1 port=%1 dbname=cards user=jane%2")
                .arg(ntohs(address.sin_port))
                .arg(sslmode),
            &error);
        impostor.join();
        ::close(listener);
        QVERIFY(error != StoreError::ErrNone);
        QCOMPARE(received.contains("jane"), loginSent);
        if (!loginSent) {
            QCOMPARE(received, QByteArray());
            QVERIFY2(backend->errorDetail().contains(QLatin1String("offers no TLS")),
                qPrintable(backend->errorDetail()));
        }
    }

    // sslmode named in orvel1.server is the user's choice: prefer connects, encrypted, without
    // checking whom it talks to.
    void anSslModeNamedInTheFileIsTaken()
    {
        placeAuthority(QString());
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(
            m_server.tcpConninfo(QStringLiteral("localhost")) + QStringLiteral(" sslmode=prefer"),
            &error);
        QVERIFY2(error == StoreError::ErrNone, qPrintable(backend->errorDetail()));
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(encryption(), QStringLiteral("true 1"));
    }

    // The server's Unix socket needs no certificate: no TLS runs there.
    void aUnixSocketNeedsNoTls()
    {
        placeAuthority(QString());
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.conninfo(), &error);
        QVERIFY2(error == StoreError::ErrNone, qPrintable(backend->errorDetail()));
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(encryption(), QStringLiteral("false 1"));
    }

    // Verifying the server's certificate and its name, named in the file with the CA's file.
    void verifyFullWithTheAuthorityOpensTheCards()
    {
        placeAuthority(QString());
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.tcpConninfo(QStringLiteral("localhost"))
                + QStringLiteral(" sslmode=verify-full sslrootcert=") + m_server.authorityFile(),
            &error);
        QVERIFY2(error == StoreError::ErrNone, qPrintable(backend->errorDetail()));
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(backend->count(), qint64(1));
        CardRecord card;
        QCOMPARE(backend->readAt(0, &card), StoreError::ErrNone);
        QCOMPARE(card.fields.at(0), QStringLiteral("Alder"));
        QCOMPARE(encryption(), QStringLiteral("true 1"));
    }

    void aCertificateThatDoesNotProveTheServerIsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another authority")
            << QStringLiteral("localhost") << QStringLiteral("other.crt")
            << QStringLiteral("certificate verify failed");
        QTest::newRow("another host name")
            << QStringLiteral("cards.office.example") << QStringLiteral("ca.crt")
            << QStringLiteral("does not match host name \"cards.office.example\"");
    }
    void aCertificateThatDoesNotProveTheServerIsRefused()
    {
        QFETCH(QString, host);
        QFETCH(QString, authority);
        QFETCH(QString, reason);
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.tcpConninfo(host)
                + QStringLiteral(" sslmode=verify-full sslrootcert=%1/%2")
                      .arg(m_server.folder(), authority),
            &error);
        QCOMPARE(error, StoreError::ErrServerUnreachable);
        QVERIFY(!backend->isOpen());
        // The certificate's fault, not the connection time limit running out.
        QVERIFY2(backend->errorDetail().contains(reason), qPrintable(backend->errorDetail()));
        QVERIFY(RecordStore::errorText(error).contains(QLatin1String("server")));
        QCOMPARE(encryption(), QStringLiteral("- 0"));
    }

private:
    QTemporaryDir m_home;
    ThrowawayServer m_server;
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestServerTls)
#include "tst_servertls.moc"
