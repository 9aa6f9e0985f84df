/*
 * Checks two small decisions behind saving a card whose first save got no answer. Unsettled keeps
 * what is known of that save, a token or a transaction and the table it went to, and retryOn picks
 * the way to repeat it for the table now being saved on. fateOf turns the server's word on a
 * transaction into pending, committed or lost. Neither test needs a server.
 */
#include "PgNewCard.h"

#include <QTest>

// Lets CardTable be a column of the test data and be read back with QFETCH.
Q_DECLARE_METATYPE(CardTable)

// What saving a new card again does after its answer was lost: the same token again on the
// table it was meant for, the fate of its transaction asked on a card file without tokens,
// and a card stored anew when nothing is unsettled there.
class TestPgNewCard : public QObject
{
    Q_OBJECT

private slots:
    void savingAgain_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("transaction");
        QTest::addColumn<CardTable>("sentTo");
        QTest::addColumn<CardTable>("savedOn");
        QTest::addColumn<QString>("retry");

        QTest::newRow("nothing unsettled")
            << QByteArray() << QByteArray() << CardTable::Contacts << CardTable::Contacts << "anew";
        QTest::newRow("token, same table")
            << QByteArray("7f0c") << QByteArray() << CardTable::Skiptracing
            << CardTable::Skiptracing << "token";
        // The token belongs to a save on Skiptracing, so a card for Sources must not reuse it and
        // is stored as a new one.
        QTest::newRow("token, another table")
            << QByteArray("7f0c") << QByteArray() << CardTable::Skiptracing << CardTable::Sources
            << "anew";
        QTest::newRow("transaction, same table")
            << QByteArray() << QByteArray("7311") << CardTable::Sources << CardTable::Sources
            << "transaction";
        QTest::newRow("transaction, another table")
            << QByteArray() << QByteArray("7311") << CardTable::Sources << CardTable::Contacts
            << "anew";
    }
    void savingAgain()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, transaction);
        QFETCH(CardTable, sentTo);
        QFETCH(CardTable, savedOn);
        QFETCH(QString, retry);
        // The rows fill in the token or the transaction or neither, never both, so which of them
        // would win is not tested.
        PgNewCard::Unsettled unsettled;
        unsettled.token = token;
        unsettled.transaction = transaction;
        unsettled.table = sentTo;
        const auto said = unsettled.retryOn(savedOn);
        // Spelt as words so that a failure reads plainly. Whatever is neither Token nor
        // Transaction becomes "anew", so a further value of Retry would be hidden here.
        const QString spelt = said == PgNewCard::Unsettled::Retry::Token ? QStringLiteral("token")
            : said == PgNewCard::Unsettled::Retry::Transaction ? QStringLiteral("transaction")
                                                               : QStringLiteral("anew");
        QCOMPARE(spelt, retry);
    }

    void fateOfATransaction_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("fate");

        // The words are those of PostgreSQL's pg_xact_status, which gives null for a transaction
        // too old to be known.
        QTest::newRow("still running")
            << QByteArray("in progress") << int(PgNewCard::Fate::Pending);
        QTest::newRow("committed") << QByteArray("committed") << int(PgNewCard::Fate::Committed);
        QTest::newRow("rolled back") << QByteArray("aborted") << int(PgNewCard::Fate::Lost);
        // A null counts as lost, the same as a rollback, and not as still pending.
        QTest::newRow("too old to tell (null)") << QByteArray() << int(PgNewCard::Fate::Lost);
    }
    void fateOfATransaction()
    {
        QFETCH(QByteArray, status);
        QFETCH(int, fate);
        QCOMPARE(int(PgNewCard::fateOf(status)), fate);
    }
};

QTEST_GUILESS_MAIN(TestPgNewCard)
#include "tst_pgnewcard.moc"
