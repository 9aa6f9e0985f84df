/*
 * Exports the round-trip cases from one card file to CSV and vCard, has a Python script read both
 * files back, and compares the JSON it prints with the cards that went in. initTestCase does all
 * the slow work once and leaves the script's answer, the cases and the date in members. The two
 * data-driven tests then just look up their row by index. That works as long as the case list, the
 * cards in the store and the script's arrays keep the same order.
 */
#include "CardExport.h"
#include "CardWriter.h"
#include "CsvFormat.h"
#include "RecordStore.h"
#include "RoundTripCases.h"
#include "TempCardFile.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Python = QStringLiteral(TROVASK_PYTHON);
const QString Script = QStringLiteral(TROVASK_READ_EXPORTS);

// A value that is not an array gives an empty list, and a cell that is not a string gives an empty
// string, so a missing row shows up as a wrong size.
QStringList strings(const QJsonValue &row)
{
    QStringList out;
    for (const QJsonValue &cell : row.toArray())
        out << cell.toString();
    return out;
}

} // namespace

// What this program exports, other programs read as it was meant: the CSV through Python's
// csv module (the excel dialect), the vCard through Debian's python3-vobject, both exported
// from a card file as the export window writes them.
class TestRealReaders : public QObject
{
    Q_OBJECT

    QJsonObject m_read;
    // The _data functions call RoundTripCases::cases() again for their rows, so an index fits this
    // list only if each call gives the same order.
    QVector<RoundTripCases::Case> m_cases;
    QString m_date;

private slots:
    void initTestCase();
    void csvByPythonsCsvModule_data();
    void csvByPythonsCsvModule();
    void vcardByVobject_data();
    void vcardByVobject();
};

void TestRealReaders::initTestCase()
{
    m_cases = RoundTripCases::cases();
    // The cards in a card file, exported through the store as File / Export Cards does, the
    // Last Update in the system's short date form as the program writes it.
    m_date = QLocale::system().toString(QDate(2025, 12, 14), QLocale::ShortFormat);
    TempCardFile cards;
    RecordStore store;
    store.setDatabaseName(cards.path());
    QVERIFY(store.refresh());
    QVector<CardFields> all;
    for (const RoundTripCases::Case &c : std::as_const(m_cases)) {
        CardFields fields = c.fields;
        fields[RecordStore::UpDate] = m_date;
        all << fields;
    }
    // One batch for all cards: && stops at the first step that fails, and the commit has to come
    // before the export.
    QVERIFY(store.beginAddingCards() && store.addCards(all) && store.commitAddedCards());
    QTemporaryDir dir;
    for (const char *name : { "cards.csv", "cards.vcf" }) {
        const QString path = dir.filePath(QLatin1String(name));
        CardExport exporting(&store, path, CardExport::formatFor(path));
        // The end of the steps does not by itself mean success; the stage checked next tells
        // whether the file was written.
        while (exporting.step()) { }
        QVERIFY2(exporting.stage() == CardExport::Stage::Written, qPrintable(exporting.message()));
    }
    QProcess python;
    python.start(Python, { Script, dir.filePath("cards.csv"), dir.filePath("cards.vcf") });
    // False for a program that could not be started as well as for one still running after 60
    // seconds; errorString() tells which.
    QVERIFY2(python.waitForFinished(60000), qPrintable(Python + ": " + python.errorString()));
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
        python.readAllStandardError().constData());
    QJsonParseError error;
    m_read = QJsonDocument::fromJson(python.readAllStandardOutput(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(strings(m_read.value("header")),
        (QStringList { "Name", "Phone", "Fax", "Notes", "Last Update" }));
    // Equal sizes give each case index a row in both answers.
    QCOMPARE(m_read.value("csv").toArray().size(), m_cases.size());
    QCOMPARE(m_read.value("vcard").toArray().size(), m_cases.size());
}

void TestRealReaders::csvByPythonsCsvModule_data()
{
    QTest::addColumn<int>("index");
    const QVector<RoundTripCases::Case> cases = RoundTripCases::cases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::addRow("%s", qPrintable(cases.at(i).what)) << i;
}

void TestRealReaders::csvByPythonsCsvModule()
{
    QFETCH(int, index);
    const CardFields &card = m_cases.at(index).fields;
    // Two views of the same cells: "written" still has the formula guard, while "csv" has to equal
    // the card's own text.
    const QStringList written = strings(m_read.value("written").toArray().at(index));
    const QStringList read = strings(m_read.value("csv").toArray().at(index));
    QCOMPARE(read.size(), 5);
    for (int field = 0; field < 4; ++field) {
        // The cell as a spreadsheet gets it: never what it would run as a formula.
        QCOMPARE(written.at(field), CsvFormat::guarded(card[field]));
        QVERIFY(!written.at(field).startsWith('=') && !written.at(field).startsWith('+')
            && !written.at(field).startsWith('-') && !written.at(field).startsWith('@')
            && !written.at(field).startsWith('\t') && !written.at(field).startsWith('\r'));
        QCOMPARE(read.at(field), card[field]);
    }
    QCOMPARE(read.at(4), m_date);
}

void TestRealReaders::vcardByVobject_data()
{
    // The same rows as the CSV test, so an index means the same card in both.
    csvByPythonsCsvModule_data();
}

void TestRealReaders::vcardByVobject()
{
    QFETCH(int, index);
    const CardFields &card = m_cases.at(index).fields;
    const QStringList read = strings(m_read.value("vcard").toArray().at(index));
    QCOMPARE(read.size(), 5);
    for (int field = 0; field < 4; ++field)
        QCOMPARE(read.at(field), RoundTripCases::withVcardBreaks(card[field]));
    // The vCard has the date in ISO form, not in the locale's form kept in m_date. Day 14 cannot
    // be a month, so a swap of day and month would show.
    QCOMPARE(read.at(4), QStringLiteral("2025-12-14"));
}

QTEST_GUILESS_MAIN(TestRealReaders)
#include "tst_realreaders.moc"
