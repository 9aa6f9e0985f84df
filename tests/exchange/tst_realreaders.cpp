/*
 * Writes the round-trip cases once as CSV and once as vCard, has a Python script read both files,
 * and compares what it reports with the cards. initTestCase() does all the writing and reading;
 * the two tests then only look up their case by index in m_read and m_cases. Files, report and
 * cases therefore have to keep one order.
 */
#include "CardWriter.h"
#include "CsvFormat.h"
#include "RecordStore.h"
#include "RoundTripCases.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Python = QStringLiteral(TROVASK_PYTHON);
const QString Script = QStringLiteral(TROVASK_READ_EXPORTS);

// A value that is not an array gives an empty list, and a cell that is not a string an empty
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
// csv module (the excel dialect), the vCard through Debian's python3-vobject.
class TestRealReaders : public QObject
{
    Q_OBJECT

    QJsonObject m_read;
    QVector<RoundTripCases::Case> m_cases;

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
    QTemporaryDir dir;
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    for (const auto format : { CardWriter::Format::Csv, CardWriter::Format::Vcard }) {
        // The file is closed at the end of each pass, after the writer declared below it is gone,
        // so both files are complete on disk before Python starts.
        QFile file(dir.filePath(format == CardWriter::Format::Csv ? "cards.csv" : "cards.vcf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const std::unique_ptr<CardWriter> writer = CardWriter::create(format, &file, us);
        QVERIFY(writer->begin());
        for (const RoundTripCases::Case &c : m_cases) {
            CardFields fields = c.fields;
            // One known date for all cards, set on a copy, so that the tests can expect 12/14/25
            // from the CSV and 2025-12-14 from the vCard.
            fields[RecordStore::UpDate] = QStringLiteral("12/14/25");
            QVERIFY(writer->write(fields));
        }
        QVERIFY(writer->finish());
    }
    QProcess python;
    python.start(Python, { Script, dir.filePath("cards.csv"), dir.filePath("cards.vcf") });
    QVERIFY2(python.waitForFinished(60000), qPrintable(Python + ": " + python.errorString()));
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
        python.readAllStandardError().constData());
    QJsonParseError error;
    m_read = QJsonDocument::fromJson(python.readAllStandardOutput(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(strings(m_read.value("header")),
        (QStringList { "Name", "Phone", "Fax", "Notes", "Last Update" }));
    // A line break in a field that split a record in two would show here as a count too high.
    QCOMPARE(m_read.value("csv").toArray().size(), m_cases.size());
    QCOMPARE(m_read.value("vcard").toArray().size(), m_cases.size());
}

void TestRealReaders::csvByPythonsCsvModule_data()
{
    QTest::addColumn<int>("index");
    // The index is used on m_cases, so cases() has to give the same order on each call.
    const QVector<RoundTripCases::Case> cases = RoundTripCases::cases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::addRow("%s", qPrintable(cases.at(i).what)) << i;
}

void TestRealReaders::csvByPythonsCsvModule()
{
    QFETCH(int, index);
    const CardFields &card = m_cases.at(index).fields;
    // written has to be the guarded cell as it stands in the file, read the field with the guard
    // taken off again.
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
    QCOMPARE(read.at(4), QStringLiteral("12/14/25"));
}

void TestRealReaders::vcardByVobject_data()
{
    csvByPythonsCsvModule_data();
}

void TestRealReaders::vcardByVobject()
{
    QFETCH(int, index);
    const CardFields &card = m_cases.at(index).fields;
    const QStringList read = strings(m_read.value("vcard").toArray().at(index));
    QCOMPARE(read.size(), 5);
    // Fields are expected in the form withVcardBreaks() gives them, while the CSV must return them
    // unchanged.
    for (int field = 0; field < 4; ++field)
        QCOMPARE(read.at(field), RoundTripCases::withVcardBreaks(card[field]));
    QCOMPARE(read.at(4), QStringLiteral("2025-12-14"));
}

QTEST_GUILESS_MAIN(TestRealReaders)
#include "tst_realreaders.moc"
