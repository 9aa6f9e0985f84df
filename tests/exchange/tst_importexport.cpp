#include "CardExport.h"
#include "CardFile.h"
#include "CardFileOpening.h"
#include "CardImport.h"
#include "ReadCards.h"
#include "RecordStore.h"
#include "RoundTripCases.h"
#include "ServerCardFile.h"
#include "TempCardFile.h"
#include "ThrowawayCardFile.h"
#include "ThrowawayServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Today = QStringLiteral("1/3/27");

// The card file, or the card file on a server of the test's own (made once, its tables
// emptied for each case), opened by a record store as the card window opens it.
class Storage
{
public:
    explicit Storage(bool onServer)
        : m_onServer(onServer)
    { }

    static ThrowawayServer *server()
    {
        QString why;
        return sharedCardFileServer(&why);
    }
    static bool serverReady(QString *why) { return sharedCardFileServer(why) != nullptr; }

    bool prepare(QString *why)
    {
        if (!m_onServer)
            return true;
        if (!serverReady(why))
            return false;
        QFile file(m_file.folder() + QStringLiteral("/orvel1.server"));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(server()->conninfo().toUtf8() + "\n") <= 0) {
            *why = QStringLiteral("the server file could not be written");
            return false;
        }
        return server()->superuserExec(
            QStringLiteral("TRUNCATE \"Contacts\", \"Skiptracing\", \"Sources\" RESTART IDENTITY"),
            why);
    }

    std::unique_ptr<RecordStore> open(const QString &table)
    {
        auto store = std::make_unique<RecordStore>();
        store->setDatabaseName(m_file.path());
        if (m_onServer)
            CardFileOpening::useServerFile(
                *store, m_file.folder() + QStringLiteral("/orvel1.server"));
        store->setRecordSource(table);
        if (!store->refresh())
            qWarning("%s", qPrintable(RecordStore::errorText(store->lastError())));
        return store;
    }

    QString folder() const { return m_file.folder(); }

private:
    bool m_onServer;
    TempCardFile m_file;
};

#define OPEN_STORAGE(storage)                                                                      \
    QFETCH(bool, onServer);                                                                        \
    Storage storage(onServer);                                                                     \
    {                                                                                              \
        QString why_;                                                                              \
        QVERIFY2(storage.prepare(&why_), qPrintable(why_));                                        \
    }

// Every card of the open table, in its order.
QVector<CardFields> cardsOf(RecordStore &store)
{
    QVector<CardRecord> records;
    QVector<CardFields> cards;
    if (!store.beginReadingCards())
        return { { QStringLiteral("<unreadable>") } };
    while (store.readCards(97, &records) && !records.isEmpty()) {
        for (const CardRecord &record : std::as_const(records))
            cards << record.fields;
        records.clear();
    }
    store.endReadingCards();
    return cards;
}

bool importFile(RecordStore &store, const QString &path, QString *message)
{
    CardImport import(&store, path);
    while (import.step(2)) { }
    if (import.stage() != CardImport::Stage::Ready) {
        *message = import.message();
        return false;
    }
    if (!import.start(Today)) {
        *message = import.message();
        return false;
    }
    while (import.step(2)) { }
    *message = import.message();
    return import.stage() == CardImport::Stage::Imported;
}

bool exportTable(RecordStore &store, const QString &path, QString *message)
{
    CardExport exporting(&store, path, CardExport::formatFor(path));
    while (exporting.step(2)) { }
    *message = exporting.message();
    return exporting.stage() == CardExport::Stage::Written;
}

// Adds the cards to the store's open table as one.
bool addAll(RecordStore &store, const QVector<CardFields> &cards)
{
    return store.beginAddingCards() && store.addCards(cards) && store.commitAddedCards();
}

} // namespace

// Cards out and in again, through the store as the windows drive it, on either storage.
class TestImportExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Export then import into an empty table: the same cards, byte for byte in Name, Phone,
    // Fax and Notes (vCard has one line break), each dated the day of the import.
    void exportedCardsComeBackAsTheyWere_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("file");
        for (const char *file : { "cards.csv", "cards.vcf" }) {
            QTest::addRow("card file, %s", file) << false << QString::fromLatin1(file);
            QTest::addRow("server, %s", file) << true << QString::fromLatin1(file);
        }
    }
    void exportedCardsComeBackAsTheyWere()
    {
        QFETCH(QString, file);
        OPEN_STORAGE(storage);
        QVector<CardFields> cards;
        for (const RoundTripCases::Case &c : RoundTripCases::cases()) {
            CardFields fields = c.fields;
            fields[RecordStore::UpDate] = QStringLiteral("12/14/2025");
            cards << fields;
        }
        const QString path = QDir(storage.folder()).filePath(file);
        {
            auto store = storage.open(QStringLiteral("Skiptracing"));
            QVERIFY2(addAll(*store, cards), qPrintable(RecordStore::errorText(store->lastError())));
            QString message;
            QVERIFY2(exportTable(*store, path, &message), qPrintable(message));
            QCOMPARE(message,
                QStringLiteral("Cards exported from Skiptracing to %1: %2.")
                    .arg(file)
                    .arg(cards.size()));
            store->close();
        }
        auto store = storage.open(QStringLiteral("Sources"));
        QCOMPARE(store->recordCount(), 0);
        QString message;
        QVERIFY2(importFile(*store, path, &message), qPrintable(message));
        QCOMPARE(message,
            QStringLiteral("Cards imported into Sources from %1: %2.").arg(file).arg(cards.size()));
        const QVector<CardFields> back = cardsOf(*store);
        QCOMPARE(back.size(), cards.size());
        const bool vcard = file.endsWith(QLatin1String(".vcf"));
        for (int i = 0; i < cards.size(); ++i) {
            CardFields expected = cards.at(i);
            for (int field = 0; vcard && field < RecordStore::UpDate; ++field)
                expected[field] = RoundTripCases::withVcardBreaks(expected[field]);
            expected[RecordStore::UpDate] = Today;
            QVERIFY2(back.at(i) == expected,
                qPrintable(QStringLiteral("card %1: %2 came back as %3")
                               .arg(i)
                               .arg(QStringList(expected.begin(), expected.end()).join(u'|'),
                                   QStringList(back.at(i).begin(), back.at(i).end()).join(u'|'))));
        }
        // The card window shows the first card imported.
        QCOMPARE(store->absolutePosition(), 0);
        QCOMPARE(store->field(RecordStore::Name), cards.first()[RecordStore::Name]);
    }

    // Imported after the cards a table holds: the first imported one is current, at its
    // position, and the cards already there are left out unless asked for.
    void importAfterTheCardsThere_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("card file") << false;
        QTest::newRow("server") << true;
    }
    void importAfterTheCardsThere()
    {
        OPEN_STORAGE(storage);
        auto store = storage.open(QStringLiteral("Contacts"));
        QVector<CardFields> there;
        for (int n = 0; n < 1200; ++n)
            there << CardFields { QStringLiteral("Card %1").arg(n), QStringLiteral("555-%1").arg(n),
                QString(), QString(), QStringLiteral("1/1/27") };
        QVERIFY(addAll(*store, there));
        const QString path = QDir(storage.folder()).filePath(QStringLiteral("more.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Two cards the table has (the phone written otherwise: only its digits count), two
            // it has not.
            file.write("Name,Phone,Fax\r\n"
                       "card 7,555 7,\r\n"
                       "New One,1,\r\n"
                       "CARD 1199,(555) 1199,\r\n"
                       "New Two,2,\r\n");
        }
        {
            CardImport import(store.get(), path);
            while (import.step(1)) { }
            QCOMPARE(import.stage(), CardImport::Stage::Ready);
            QCOMPARE(import.cardsFound(), 4);
            QCOMPARE(import.alreadyHere(), 2);
            QCOMPARE(import.toAdd(), 2);
            QCOMPARE(import.firstCards().size(), 4);
            QVERIFY(import.firstCards().at(0).alreadyHere);
            QVERIFY(!import.firstCards().at(1).alreadyHere);
            QVERIFY(import.start(Today));
            while (import.step(1)) { }
            QCOMPARE(import.stage(), CardImport::Stage::Imported);
            QCOMPARE(import.added(), 2);
        }
        QCOMPARE(store->recordCount(), 1202);
        QCOMPARE(store->absolutePosition(), 1200);
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("New One"));
        QVERIFY(store->moveNext());
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("New Two"));
        {
            CardImport import(store.get(), path);
            while (import.step(1)) { }
            QCOMPARE(import.alreadyHere(), 4);
            import.setSkipAlreadyHere(false);
            QCOMPARE(import.toAdd(), 4);
            QVERIFY(import.start(Today));
            while (import.step(1)) { }
            QCOMPARE(import.added(), 4);
        }
        QCOMPARE(store->recordCount(), 1206);
        QCOMPARE(store->absolutePosition(), 1202);
        QCOMPARE(store->field(RecordStore::Name), QStringLiteral("card 7"));
    }

    // What was typed on the card and not saved yet is stored before the import, as leaving the
    // card would store it, and the import cancelled leaves the table as it was.
    void typedTextIsKeptAndACancelledImportAddsNothing_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("card file") << false;
        QTest::newRow("server") << true;
    }
    void typedTextIsKeptAndACancelledImportAddsNothing()
    {
        OPEN_STORAGE(storage);
        auto store = storage.open(QStringLiteral("Contacts"));
        QVERIFY(addAll(*store, { { "Alder", "1", "", "", "" }, { "Brooks", "2", "", "", "" } }));
        QVERIFY(store->moveFirst());
        store->setField(RecordStore::Memo, QStringLiteral("typed, not saved"));
        const QString path = QDir(storage.folder()).filePath(QStringLiteral("few.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray rows("Name\r\n");
            for (int n = 0; n < 3 * CardImport::CardsPerBatch; ++n)
                rows += "Person " + QByteArray::number(n) + "\r\n";
            file.write(rows);
        }
        CardImport import(store.get(), path);
        while (import.step(1)) { }
        QVERIFY(import.start(Today));
        QVERIFY(!store->isChanged());
        // Part of the way: some cards are stored in the import's transaction, not yet committed.
        while (import.added() < 2 * CardImport::CardsPerBatch)
            QVERIFY(import.step(0));
        // Nothing else writes meanwhile.
        store->setField(RecordStore::Name, QStringLiteral("Changed meanwhile"));
        QVERIFY(!store->updateRecord());
        QCOMPARE(store->lastError(), int(RecordStore::ErrInUse));
        QVERIFY(!store->addNew());
        QVERIFY(!store->refresh());
        import.cancel();
        QCOMPARE(import.stage(), CardImport::Stage::Cancelled);
        QCOMPARE(import.message(),
            QStringLiteral("The import was cancelled: no card was imported, and Contacts is as "
                           "it was."));
        store.reset();
        store = storage.open(QStringLiteral("Contacts"));
        const QVector<CardFields> cards = cardsOf(*store);
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0)[RecordStore::Name], QStringLiteral("Alder"));
        QCOMPARE(cards.at(0)[RecordStore::Memo], QStringLiteral("typed, not saved"));
        QCOMPARE(store->recordCount(), 2);
    }

    // An export writes the bytes the card file holds as they are, page after page into the
    // room of the page before, and the file is the one the text read card by card makes,
    // whatever another tool left in the fields: a byte order mark first, broken UTF-8, a
    // number, NULL, and fields shorter and longer than the ones before them.
    void exportedBytesAreTheTextsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("CSV") << "cards.csv";
        QTest::newRow("vCard") << "cards.vcf";
    }
    void exportedBytesAreTheTextsFile()
    {
        QFETCH(QString, file);
        TempCardFile cards;
        QVERIFY(cards.exec(QStringLiteral(
            "INSERT INTO \"Sources\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\") VALUES"
            " (char(65279) || 'Bom first', 'x', NULL, 'a much longer note than the next ones', ''),"
            " (CAST(X'41FF42C3' AS TEXT), 42, 3.5, CAST(X'EFBBBF' AS TEXT), NULL),"
            " ('', '', '', '', ''),"
            " (' =short', '1', '2', 'n,\"', 'd'),"
            " ('Zoë 東京 🙂', '555', '', char(65279), '1/1/27'),"
            " (char(12288) || 'ideographic blanks' || char(12288), '', '', 'x' || char(160), "
            "'')")));
        RecordStore store;
        store.setDatabaseName(cards.path());
        store.setRecordSource(QStringLiteral("Sources"));
        QVERIFY(store.refresh());
        QVector<CardFields> byPosition;
        for (qint64 at = 0; at < store.recordCount(); ++at) {
            QVERIFY(store.moveTo(at));
            CardFields card;
            for (int field = 0; field < RecordStore::FieldCount; ++field)
                card[field] = store.field(RecordStore::Field(field));
            byPosition << card;
        }
        QCOMPARE(byPosition.size(), 6);
        QCOMPARE(byPosition.at(0)[RecordStore::Name], QStringLiteral("\ufeffBom first"));
        QCOMPARE(cardsOf(store), byPosition);

        // What the text read card by card makes, written by the same writer.
        QBuffer expected;
        QVERIFY(expected.open(QIODevice::WriteOnly));
        const auto format = CardExport::formatFor(file);
        const std::unique_ptr<CardWriter> writer = CardWriter::create(format, &expected);
        QVERIFY(writer->begin());
        for (const CardFields &card : std::as_const(byPosition))
            QVERIFY(writer->write(card));
        QVERIFY(writer->finish());

        // Pages of two, each written into the room of the one before, read as the text.
        QVector<Utf8Card> page;
        QVector<CardFields> byPage;
        QVERIFY(store.beginReadingCards());
        while (store.readUtf8Page(2, &page) && !page.isEmpty()) {
            for (const Utf8Card &card : std::as_const(page)) {
                CardFields text;
                for (int field = 0; field < RecordStore::FieldCount; ++field) {
                    QStringDecoder decoder(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
                    text[field] = decoder.decode(card.fields[field]);
                }
                byPage << text;
            }
        }
        store.endReadingCards();
        QCOMPARE(byPage, byPosition);

        const QString path = QDir(cards.folder()).filePath(file);
        CardExport exporting(&store, path, format);
        while (exporting.step(0)) { }
        QCOMPARE(exporting.stage(), CardExport::Stage::Written);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected.data());
    }

    // The vCards that real programs exported go in as the reader makes them, each with the day
    // of the import, the cards without a name left out.
    void fixturesGoInAsRead_data()
    {
        QTest::addColumn<QString>("path");
        const QDir fixtures(QStringLiteral(TROVASK_VCARD_FIXTURES));
        const QStringList files = fixtures.entryList({ QStringLiteral("*.vcf") }, QDir::Files);
        if (files.isEmpty())
            QSKIP("the vCard fixtures are not beside the repository");
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << fixtures.filePath(file);
    }
    void fixturesGoInAsRead()
    {
        QFETCH(QString, path);
        Storage storage(false);
        auto store = storage.open(QStringLiteral("Contacts"));
        QString message;
        QVERIFY2(importFile(*store, path, &message), qPrintable(message));
        const std::unique_ptr<CardReader> reader = CardReader::open(path);
        const ReadCards::Result read = ReadCards::readAll(*reader);
        QCOMPARE(read.error, CardReader::Error::None);
        QVector<CardFields> expected;
        for (const ImportedCard &card : read.cards) {
            if (card.skipped)
                continue;
            CardFields fields = card.fields;
            fields[RecordStore::UpDate] = Today;
            expected << fields;
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(cardsOf(*store), expected);
    }
};

QTEST_GUILESS_MAIN(TestImportExport)
#include "tst_importexport.moc"
