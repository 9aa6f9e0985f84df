#include "CardBackend.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The card file on a server that has a certificate, over the loopback address: the
// connection is encrypted without asking, verify-full with the authority's certificate opens
// the cards, and a certificate of another authority or for another name is refused at once
// with the reason.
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

private slots:
    void initTestCase()
    {
        m_server.useTls();
        START_THROWAWAY_CARD_FILE(m_server);
        QVERIFY(m_server.sql(QStringLiteral("INSERT INTO \"Contacts\"(\"Name\") VALUES('Alder')")));
        QString why;
        QVERIFY2(m_server.makeAuthority(QStringLiteral("other"), &why), qPrintable(why));
    }

    // libpq's default, sslmode=prefer: encrypted when the server offers it.
    void theDefaultConnectionIsEncrypted()
    {
        StoreError::Error error = StoreError::ErrNone;
        auto backend = openThroughFile(m_server.tcpConninfo(QStringLiteral("localhost")), &error);
        QCOMPARE(error, StoreError::ErrNone);
        QCOMPARE(backend->selectTable(CardTable::Contacts), StoreError::ErrNone);
        QCOMPARE(encryption(), QStringLiteral("true 1"));
        backend->close();
        QCOMPARE(encryption(), QStringLiteral("- 0"));
    }

    // Verifying the server's certificate and its name, as the README tells the office.
    void verifyFullWithTheAuthorityOpensTheCards()
    {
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
    ThrowawayServer m_server;
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestServerTls)
#include "tst_servertls.moc"
