/*
 * Checks two decisions about a failed connection or statement that need no server: errorOf turns
 * an SQLSTATE and the connection's condition into a store error, and refusedLogin tells from the
 * reason text whether the login was at fault. Both are static and get their input straight from
 * the data rows, so the tests can run in any order. The store errors are compared as int, which
 * spares declaring a meta type for them.
 */
#include "PgConnection.h"

#include <QTest>

// What the connection to the server makes of a failure: the store's error for the server's
// SQLSTATE, and whether a refused connection is the login's fault or the server's.
class TestPgConnection : public QObject
{
    Q_OBJECT

private slots:
    void errorForState_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("error");

        // Gone: the next statement connects again.
        QTest::newRow("no state: libpq's own failure")
            << QByteArray() << true << int(StoreError::ErrServerUnreachable);
        QTest::newRow("connection broken (08006)")
            << QByteArray("08006") << true << int(StoreError::ErrServerUnreachable);
        QTest::newRow("server shut down (57P01)")
            << QByteArray("57P01") << true << int(StoreError::ErrServerUnreachable);
        // The same state gives ErrServerFailed further down, where the connection holds. A lost
        // connection therefore outweighs whatever state came with it.
        QTest::newRow("a state, but the connection fell")
            << QByteArray("23505") << false << int(StoreError::ErrServerUnreachable);
        // Answered by the server.
        QTest::newRow("statement timeout (57014)")
            << QByteArray("57014") << true << int(StoreError::ErrServerTimeout);
        QTest::newRow("lock not available (55P03)")
            << QByteArray("55P03") << true << int(StoreError::ErrServerTimeout);
        QTest::newRow("no such table (42P01)")
            << QByteArray("42P01") << true << int(StoreError::ErrTableMissing);
        QTest::newRow("no such column (42703)")
            << QByteArray("42703") << true << int(StoreError::ErrFieldMissing);
        QTest::newRow("disk full (53100)")
            << QByteArray("53100") << true << int(StoreError::ErrDiskFull);
        // Shares class 53 with the full disk above but has its own error, so the whole state has
        // to be compared and not just its first two characters.
        QTest::newRow("out of memory (53200)")
            << QByteArray("53200") << true << int(StoreError::ErrOutOfMemory);
        // From here on the states have no store error of their own and end in the general
        // ErrServerFailed.
        QTest::newRow("unique violation (23505)")
            << QByteArray("23505") << true << int(StoreError::ErrServerFailed);
        QTest::newRow("no right (42501)")
            << QByteArray("42501") << true << int(StoreError::ErrServerFailed);
        // Class 57 gives three results: 57P01 means unreachable, 57014 a timeout, and 57000 the
        // general failure.
        QTest::newRow("operator intervention (57000)")
            << QByteArray("57000") << true << int(StoreError::ErrServerFailed);
    }
    void errorForState()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, connected);
        QFETCH(int, error);
        QCOMPARE(int(PgConnection::errorOf(state, connected)), error);
    }

    void refusedForTheLogin_data()
    {
        QTest::addColumn<bool>("neededPassword");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("login");

        // The flag is enough by itself: the reason is empty, yet the login is blamed.
        QTest::newRow("a password was wanted") << true << QString() << true;
        QTest::newRow("wrong password")
            << false << "FATAL: password authentication failed for user \"jane\"" << true;
        // This text comes from libpq and not from the server, so it lacks the "FATAL:" of its
        // neighbours and must be known separately.
        QTest::newRow("no password given") << false << "fe_sendauth: no password supplied" << true;
        QTest::newRow("no such login") << false << "FATAL: role \"jane\" does not exist" << true;
        // Ends just like the missing role above, so "does not exist" can't decide alone; a missing
        // database is not the login's fault.
        QTest::newRow("no such database")
            << false << "FATAL: database \"cards\" does not exist" << false;
        QTest::newRow("nobody listening")
            << false << "connection to server at \"10.0.0.5\", port 5432 failed: Connection refused"
            << false;
        QTest::newRow("certificate of another authority")
            << false << "SSL error: certificate verify failed" << false;
    }
    void refusedForTheLogin()
    {
        QFETCH(bool, neededPassword);
        QFETCH(QString, reason);
        QFETCH(bool, login);
        QCOMPARE(PgConnection::refusedLogin(neededPassword, reason), login);
    }
};

QTEST_GUILESS_MAIN(TestPgConnection)
#include "tst_pgconnection.moc"
