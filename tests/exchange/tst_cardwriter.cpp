/*
 * Checks what the CSV and vCard writers put out, byte for byte and by reading it back, and how a
 * finished file takes the place of an old one. written() takes a writer through begin(), a write()
 * per card and finish(), the order it needs, into a buffer in memory. FullDisk replaces that
 * buffer to see that a failed write is reported and lasts. The final test puts a writer on an
 * ExportFile, where the result appears under its path only after commit().
 */
#include "CardWriter.h"
#include "ReadCards.h"
#include "RecordStore.h"
#include "RoundTripCases.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives the bytes written, or an empty array if any step failed, so a test can take an empty
// result as a failure.
QByteArray written(CardWriter::Format format, const QVector<CardFields> &cards,
    const QLocale &locale = QLocale(QLocale::English, QLocale::UnitedStates))
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<CardWriter> writer = CardWriter::create(format, &buffer, locale);
    bool ok = writer->begin();
    for (const CardFields &card : cards)
        ok = writer->write(card) && ok;
    // The call stands to the left of &&, so finish() runs even after a failed step; the same order
    // is used for write() above.
    ok = writer->finish() && ok;
    return ok ? buffer.data() : QByteArray();
}

// A device that takes `room` bytes and refuses the rest, as a full disk does.
class FullDisk : public QIODevice
{
public:
    explicit FullDisk(qint64 room)
        : m_room(room)
    {
        // Opened here, so that a writer can be given the device as soon as it is built.
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A block that does not fit is refused whole and m_room stays as it was: with 10 bytes
        // left, 11 are refused but 5 would still be taken afterwards. A writer therefore has to
        // remember the failure itself.
        if (length > m_room) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_room -= length;
        return length;
    }

private:
    qint64 m_room;
};

} // namespace

class TestCardWriter : public QObject
{
    Q_OBJECT

private slots:
    void csvAsSpreadsheetsRead();
    void vcardAsAddressBooksRead_data();
    void vcardAsAddressBooksRead();
    void foldedAt75OctetsBetweenCharacters_data();
    void foldedAt75OctetsBetweenCharacters();
    void roundTrip_data();
    void roundTrip();
    void fullDiskIsReported();
    void exportFileIsTheOwnersOnlyAndReplacedWhole();
};

void TestCardWriter::csvAsSpreadsheetsRead()
{
    const QByteArray csv = written(CardWriter::Format::Csv,
        { { "Smith, John", "=1+1", "", "a \"b\"\nc", "12/14/2025" }, { " x", "", "", "", "" } });
    // The output begins with the UTF-8 byte order mark. A comma, a quote, a line break or a blank
    // at the start puts a value in quotes; "=1+1" gets an apostrophe in front instead, and the
    // break inside the notes stays a bare LF.
    QCOMPARE(csv,
        QByteArray("\xef\xbb\xbfName,Phone,Fax,Notes,Last Update\r\n"
                   "\"Smith, John\",'=1+1,,\"a \"\"b\"\"\nc\",12/14/2025\r\n"
                   "\" x\",,,,\r\n"));
}

// `date` is the card's last field, to be understood by the rules of `locale`. `rev` is the whole
// line expected from it, or nothing.
void TestCardWriter::vcardAsAddressBooksRead_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QByteArray>("rev");
    QTest::newRow("the US short date, two-digit year") << QLocale(QLocale::English,
        QLocale::UnitedStates) << "12/14/25" << QByteArray("REV;VALUE=date:2025-12-14\r\n");
    // Two-digit years fall in different centuries: 98 is 1998, while 25 in the row above is 2025.
    // In this locale the month comes first, so 3/1 is the first of March.
    QTest::newRow("an old card's date in the last century") << QLocale(QLocale::English,
        QLocale::UnitedStates) << "3/1/98" << QByteArray("REV;VALUE=date:1998-03-01\r\n");
    QTest::newRow("the German short date") << QLocale(QLocale::German,
        QLocale::Germany) << "14.12.25" << QByteArray("REV;VALUE=date:2025-12-14\r\n");
    QTest::newRow("an ISO date") << QLocale(QLocale::German, QLocale::Germany) << "2025-12-14"
                                 << QByteArray("REV;VALUE=date:2025-12-14\r\n");
    QTest::newRow("no date, no REV")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "someday" << QByteArray();
}

void TestCardWriter::vcardAsAddressBooksRead()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, date);
    QFETCH(QByteArray, rev);
    const QByteArray vcf = written(CardWriter::Format::Vcard,
        { { "Smith, John; Jr.", "555 0100", "555 0199", "a\\b\r\nc", date },
            { "Ann", "", "", "", "" } },
        locale);
    // The whole name goes into the first part of N, with its own semicolons escaped and the four
    // that part the fields left bare. CR LF in the notes becomes a single \n escape. The second
    // card shows that empty fields give no line at all.
    QCOMPARE(vcf,
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith\\, John\\; Jr.;;;;\r\nFN:Smith\\, John\\; Jr.\r\n"
        "TEL;TYPE=VOICE:555 0100\r\nTEL;TYPE=FAX:555 0199\r\nNOTE:a\\\\b\\nc\r\n"
            + rev
            + "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Ann;;;;\r\nFN:Ann\r\nEND:VCARD\r\n");
}

void TestCardWriter::foldedAt75OctetsBetweenCharacters_data()
{
    QTest::addColumn<QString>("note");
    QTest::newRow("ASCII") << QString(400, QLatin1Char('x'));
    QTest::newRow("two-byte characters") << QString(300, QChar(0x00e9));
    // A folded line begins with a blank, which leaves 74 octets. Three does not divide that: 24
    // characters fit, and a fold that counted octets alone would cut through the 25th.
    QTest::newRow("three-byte characters, one byte off")
        << QLatin1Char('x') + QString(300, QChar(0x6771));
    QTest::newRow("four-byte characters, two bytes off") << QStringLiteral("xy")
            + QString::fromUtf8(QByteArray(400, 'x').replace("x", "\xf0\x9f\x99\x82"));
    // Each line break is written as two characters, a backslash and an n, so the 200 of them take
    // 400 octets.
    QTest::newRow("escapes") << QString(200, QLatin1Char('\n'));
}

void TestCardWriter::foldedAt75OctetsBetweenCharacters()
{
    QFETCH(QString, note);
    const QByteArray vcf = written(CardWriter::Format::Vcard, { { "A", "", "", note, "" } });
    QVERIFY(!vcf.isEmpty());
    const QList<QByteArray> lines = vcf.split('\n');
    for (QByteArray line : lines) {
        // The text ends in a line break, so the last piece of the split is empty and has no CR to
        // take off.
        QVERIFY(line.isEmpty() || line.endsWith('\r'));
        line.chop(1);
        QVERIFY2(line.size() <= 75, line.constData());
        // Half a character does not survive decoding: it becomes a replacement character, and
        // encoding that again gives other bytes.
        QVERIFY2(QString::fromUtf8(line).toUtf8() == line, "a character split between lines");
    }
    QByteArray unfolded = vcf;
    // Undoes the folding by taking out each CR LF with the blank after it. The note's own line
    // breaks are escaped by then and are not touched.
    unfolded.replace("\r\n ", "");
    QVERIFY(unfolded.contains("NOTE:" + VcardWriter::escaped(note).toUtf8() + "\r\n"));
}

// A row holds the format as an int and the index of a case; roundTrip() looks the card up again by
// that index.
void TestCardWriter::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("index");
    const QVector<RoundTripCases::Case> cases = RoundTripCases::cases();
    for (int i = 0; i < cases.size(); ++i) {
        QTest::addRow("CSV: %s", qPrintable(cases.at(i).what)) << int(CardWriter::Format::Csv) << i;
        QTest::addRow("vCard: %s", qPrintable(cases.at(i).what))
            << int(CardWriter::Format::Vcard) << i;
    }
}

// Written and read back, each card comes back as it was, byte for byte in Name, Phone, Fax
// and Notes, in a file of its own and among the others.
void TestCardWriter::roundTrip()
{
    QFETCH(int, format);
    QFETCH(int, index);
    const CardFields card = RoundTripCases::cases().at(index).fields;
    const auto kind = CardWriter::Format(format);
    const bool vcard = kind == CardWriter::Format::Vcard;
    QVector<CardFields> all;
    for (const RoundTripCases::Case &c : RoundTripCases::cases())
        all.append(c.fields);
    for (const QVector<CardFields> &cards : { QVector<CardFields> { card }, all }) {
        const QByteArray file = written(kind, cards);
        const ReadCards::Result read
            = ReadCards::readAll(file, vcard ? QStringLiteral("x.vcf") : QStringLiteral("x.csv"));
        QCOMPARE(read.error, CardReader::Error::None);
        QCOMPARE(read.cards.size(), cards.size());
        // Alone in its file the card is the first one. Among all of them it stands at its index,
        // which holds because no card may be lost or added.
        const ImportedCard &back = read.cards.at(cards.size() == 1 ? 0 : index);
        for (int field = 0; field < 4; ++field) {
            const QString expected
                = vcard ? RoundTripCases::withVcardBreaks(card[field]) : card[field];
            QCOMPARE(back.fields[field], expected);
        }
        // The date is not taken over from the file, even for the case that has 12/14/2025 in it.
        QVERIFY(back.fields[RecordStore::UpDate].isEmpty());
        QVERIFY(!back.cut);
        QVERIFY(!back.skipped);
    }
}

void TestCardWriter::fullDiskIsReported()
{
    for (const auto format : { CardWriter::Format::Csv, CardWriter::Format::Vcard }) {
        FullDisk disk(100 * 1000);
        const std::unique_ptr<CardWriter> writer = CardWriter::create(format, &disk);
        bool ok = writer->begin();
        int written = 0;
        // Each card has a note of 100 characters, so 10 000 cards would need over a million bytes
        // where there is room for 100 000. Stopping short of 10 000 shows that the failure is seen
        // while writing, not only in finish().
        for (; ok && written < 10000; ++written)
            ok = writer->write({ "A name", "555 0100", "", QString(100, 'x'), "" });
        ok = ok && writer->finish();
        QVERIFY(!ok);
        QVERIFY(written < 10000);
        QCOMPARE(writer->errorString(), QStringLiteral("No space left on device"));
        // This small card might fit in the room that is left, but a writer that has failed must
        // refuse it, and finish() as well.
        QVERIFY(!writer->write({ "B", "", "", "", "" }));
        QVERIFY(!writer->finish());
    }
}

void TestCardWriter::exportFileIsTheOwnersOnlyAndReplacedWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.csv");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\n");
    old.close();
    // The old file can be read by everyone, so the 0600 found at the end cannot have been taken
    // over from it.
    QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    // Opens the path afresh on each call. The text for a missing file keeps that apart from an
    // empty one.
    const auto read = [&path]() {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    {
        ExportFile cancelled(path);
        QVERIFY(cancelled.open());
        cancelled.device()->write("half of it");
        cancelled.cancel();
        // Once cancelled, an ExportFile cannot be committed, and the old file keeps its content.
        QVERIFY(!cancelled.commit());
    }
    QCOMPARE(read(), QByteArray("old\n"));

    ExportFile file(path);
    QVERIFY(file.open());
    struct stat info;
    const QString temporary = dir.path();
    const std::unique_ptr<CardWriter> writer
        = CardWriter::create(CardWriter::Format::Csv, file.device());
    QVERIFY(writer->begin() && writer->write({ "A", "", "", "", "" }) && writer->finish());
    // The writer has finished, but until commit() the path still shows the old file whole.
    QCOMPARE(read(), QByteArray("old\n"));
    QVERIFY(file.commit());
    QVERIFY(read().endsWith("A,,,,\r\n"));
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves only the permission bits; st_mode also holds the type of the file.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(QDir(temporary).entryList(QDir::Files), QStringList { "cards.csv" });
}

QTEST_GUILESS_MAIN(TestCardWriter)
#include "tst_cardwriter.moc"
