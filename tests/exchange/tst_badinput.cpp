/*
 * Feeds damaged, oversized, missing and changing input to the card readers and checks the error,
 * the line it is reported on and the text shown to the user. Most input is built in memory by
 * card() and rows(); FailingDevice stands in for a disk that stops answering, and temporary files
 * are used where a path or another program's change matters. The tests rely on a reader going
 * through its input in steps, by repeated read() calls until one returns false. After that the
 * error, its text and the refusal to restart() are looked at on the same reader.
 */
#include "ReadCards.h"
#include "RecordStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets the error be a column of a test table, whose values travel as QVariant. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(CardReader::Error)

namespace {

QByteArray card(const QByteArray &properties)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + properties + "END:VCARD\r\n";
}

// A device that reads like a file and fails after `good` bytes, as a disk or a network share
// that goes away does.
class FailingDevice : public QIODevice
{
public:
    FailingDevice(const QByteArray &data, qint64 good)
        : m_data(data)
        , m_good(good)
    { }
    bool isSequential() const override { return false; }
    // The full length is reported although only `good` bytes can be had, so a reader cannot tell
    // from the size that the input will fail.
    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 at) override
    {
        // readData() serves its bytes from m_at, so a seek has to move that as well as the
        // position QIODevice keeps.
        m_at = at;
        return QIODevice::seek(at);
    }

protected:
    qint64 readData(char *out, qint64 most) override
    {
        // The failure comes when the position reaches m_good, not before: with `good` at 100, a
        // first request for 4096 bytes gets 100 and the next one gets -1. The string set here is
        // what the error text must repeat.
        if (m_at >= m_good) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = qMin(most, qMin<qint64>(m_data.size(), m_good) - m_at);
        memcpy(out, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_good;
    qint64 m_at = 0;
};

QByteArray rows(int count)
{
    QByteArray file("Name,Phone,Notes\r\n");
    for (int i = 0; i < count; ++i)
        file += "Card number " + QByteArray::number(i) + ",555 0100,some notes about it\r\n";
    return file;
}

} // namespace

// Qt Test calls a slot whose name ends in _data first, then runs the slot of the same name once
// for each row it added.
class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void refusedWithReason_data();
    void refusedWithReason();
    void missingFile();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();
    void fileChangedBeforeRestart();
    void deviceFailsMidFile();
    void largeFileInBoundedSteps();
};

// `line` is the line on which the refused card or row begins, counted from 1, or 0 where the file
// is refused as a whole. `message` needs to be only a part of the error text.
void TestBadInput::refusedWithReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<CardReader::Error>("error");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("message");

    static const char pngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    // The length is given because the data holds NULs: taken as a C string it would end after 8
    // bytes. The 1 subtracted is the NUL the compiler adds at the end.
    const QByteArray png(pngStart, sizeof pngStart - 1);
    QTest::newRow("a picture named .csv") << "clients.csv" << png << CardReader::Error::Binary
                                          << qint64(0) << "The file clients.csv is not a text file";
    QTest::newRow("a picture named .vcf")
        << "clients.vcf" << png << CardReader::Error::Binary << qint64(0) << "not a text file";
    // The NUL comes after some 950 kB of plain text, so a look at the start of the file would not
    // find it.
    QTest::newRow("a NUL deep in a long text file")
        << "x.csv" << rows(20000) + QByteArray("A,\0,x\r\n", 7) << CardReader::Error::Binary
        << qint64(0) << "not a text file";
    // Zero bytes are ordinary in UTF-16, as the upper halves of N and a. What is refused is the
    // character made of two zero bytes, between "Na" and the line break.
    QTest::newRow("a NUL in UTF-16") << "x.txt" << QByteArray("\xff\xfeN\0a\0\0\0\n\0", 10)
                                     << CardReader::Error::Binary << qint64(0) << "not a text file";
    QTest::newRow("a vCard cut off in a card")
        << "x.vcf" << card("FN:A\r\n") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:B\r\nNOTE:half o"
        << CardReader::Error::Truncated << qint64(5)
        << "The vCard file x.vcf ends in the middle of the card that begins on line 5";
    // The last line is complete and only END:VCARD is missing, so a line break at the end of the
    // file does not make the card whole.
    QTest::newRow("a vCard cut off in a folded line")
        << "x.vcf" << QByteArray("BEGIN:VCARD\r\nFN:A\r\nNOTE:a\r\n b\r\n")
        << CardReader::Error::Truncated << qint64(1) << "begins on line 1";
    QTest::newRow("not a vCard") << "x.vcf" << QByteArray("Name,Phone\r\nA,1\r\n")
                                 << CardReader::Error::NotVcard << qint64(1)
                                 << "Line 1 of the file x.vcf is not part of a vCard";
    QTest::newRow("text between the cards")
        << "x.vcf" << card("FN:A\r\n") + "oops\r\n" + card("FN:B\r\n")
        << CardReader::Error::NotVcard << qint64(5) << "Line 5";
    // The open quote takes in the rows of B and C up to the end of the file, yet the line reported
    // is 2, where the quote was opened.
    QTest::newRow("an unterminated quote")
        << "x.csv" << QByteArray("Name,Notes\r\nA,\"never closed\r\nB,2\r\nC,3\r\n")
        << CardReader::Error::UnterminatedQuote << qint64(2)
        << "The quoted value that begins on line 2 of the file x.csv has no closing quote";
    // The open value runs on for about 4.8 million characters, far beyond the limit on one card,
    // and still the missing quote is to be reported rather than TooLong.
    QTest::newRow("an unterminated quote in a long file")
        << "x.csv" << QByteArray("Name,Notes\r\nA,\"x\r\n") + rows(100000)
        << CardReader::Error::UnterminatedQuote << qint64(2) << "line 2";
    QTest::newRow("a row of 10 MB")
        << "x.csv"
        << "Name,Notes\r\nA,b\r\nC," + QByteArray(10 << 20, 'x') + "\r\n"
        << CardReader::Error::TooLong << qint64(3)
        << "The card that begins on line 3 of the file x.csv holds "
           "more than a million characters";
    QTest::newRow("a vCard line of 10 MB")
        << "x.vcf" << card("FN:A\r\nNOTE:" + QByteArray(10 << 20, 'x') + "\r\n")
        << CardReader::Error::TooLong << qint64(1) << "begins on line 1";
    // Each line is short, but they unfold to 20 000 x 70 = 1.4 million characters. The limit
    // therefore has to hold for the unfolded value and not just for a single line.
    QByteArray folded;
    for (int i = 0; i < 20000; ++i)
        folded += "\r\n " + QByteArray(70, 'x');
    QTest::newRow("a vCard note folded over 20 000 lines")
        << "x.vcf" << card("FN:A\r\n") + card("FN:B\r\nNOTE:" + folded + "\r\n")
        << CardReader::Error::TooLong << qint64(5) << "line 5";
    // 20 000 properties of 8 bytes are only 160 000 bytes, well under a million characters, so a
    // card must be held to more than its length in characters.
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "EMAIL:\r\n";
    QTest::newRow("a vCard of countless empty properties")
        << "x.vcf" << card(many) << CardReader::Error::TooLong << qint64(1) << "line 1";
    // 1001 commas make 1002 cells, over the limit of 1000.
    QTest::newRow("1001 columns") << "x.csv"
                                  << "A" + QByteArray(1001, ',') + "\r\n"
                                  << CardReader::Error::TooManyColumns << qint64(1)
                                  << "Line 1 of the file x.csv has more than 1000 columns";
}

void TestBadInput::refusedWithReason()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(CardReader::Error, error);
    QFETCH(qint64, line);
    QFETCH(QString, message);
    const ReadCards::Result read = ReadCards::readAll(file, name, 100);
    QCOMPARE(read.error, error);
    QCOMPARE(read.errorLine, line);
    // A binary file gives no card at all: its bytes are checked before any is read.
    if (error == CardReader::Error::Binary)
        QVERIFY(read.cards.isEmpty());
    // A second reader goes over the same bytes, this time kept at hand: its position, its error
    // text and its refusal to go on are asked for after the failure.
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(file, name);
    ReadCards::readAll(*reader);
    // What cannot be a card is given up on at the limit, not read (and held) to the end.
    if (file.size() > 4 * CardReader::MaxCardChars)
        QVERIFY(reader->position() < file.size() / 2);
    QVERIFY2(reader->errorText(name).contains(message), qPrintable(reader->errorText(name)));
    // Once failed, a reader stays failed.
    QVector<ImportedCard> more;
    QVERIFY(!reader->read(10, &more));
    QVERIFY(!reader->restart());
}

void TestBadInput::missingFile()
{
    QTemporaryDir dir;
    // The last path is the directory itself, which exists but cannot be read as a file. It must
    // end in the same error as the two names that do not exist.
    for (const QString &path : { dir.filePath("gone.csv"), dir.filePath("gone.vcf"), dir.path() }) {
        const std::unique_ptr<CardReader> reader = CardReader::open(path);
        const ReadCards::Result read = ReadCards::readAll(*reader);
        QCOMPARE(read.error, CardReader::Error::Unreadable);
        QVERIFY(read.cards.isEmpty());
        const QString text = reader->errorText("gone.csv");
        // The beginning is 37 characters long and the closing ")." adds 2, so an empty reason
        // would give 39. More than 40 means that a reason stands between the brackets.
        QVERIFY2(text.startsWith("The file gone.csv could not be read (") && text.size() > 40,
            qPrintable(text));
    }
}

void TestBadInput::fileChangedWhileRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("written on") << "append";
    QTest::newRow("deleted") << "remove";
    QTest::newRow("replaced") << "replace";
}

// The file is checked whole before a card is read: when another program changes it after
// that, the reading stops rather than give cards of two different files.
void TestBadInput::fileChangedWhileRead()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // About 4.8 MB, so that much of the file is still unread when the first cards have arrived.
    file.write(rows(100000));
    file.close();

    const std::unique_ptr<CardReader> reader = CardReader::open(path);
    QVector<ImportedCard> cards;
    // A call may return true without having given a card, as the file is first checked from end to
    // end. The loop goes on to the first cards and stops if the reader fails.
    while (cards.isEmpty() && reader->read(100, &cards)) { }
    QVERIFY(!cards.isEmpty());
    QTest::qWait(20); // a later modification time
    if (change == "truncate") {
        QVERIFY(file.resize(file.size() / 2));
    } else if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        file.write("Z,1,\r\n");
        file.close();
    } else if (change == "remove") {
        QVERIFY(QFile::remove(path));
    } else {
        QFile other(path + ".new");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(rows(10));
        other.close();
        // QFile::rename() does not overwrite an existing file, so the old one has to be removed
        // before the new one can take its name.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + ".new", path));
    }
    const ReadCards::Result read = ReadCards::readAll(*reader, 1000);
    // The same error is wanted for all four changes: a deleted file too counts as changed here,
    // not as Unreadable.
    QCOMPARE(read.error, CardReader::Error::Changed);
    QVERIFY(reader->errorText("cards.csv").contains("replaced or deleted by another program"));
}

void TestBadInput::fileChangedBeforeRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.vcf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(card("FN:A\r\n"));
    file.close();
    const std::unique_ptr<CardReader> reader = CardReader::open(path);
    // The reader gets to the end without an error first, so what follows concerns restart() alone.
    QCOMPARE(ReadCards::readAll(*reader).cards.size(), 1);
    QTest::qWait(20);
    QVERIFY(file.open(QIODevice::Append));
    file.write(card("FN:B\r\n"));
    file.close();
    // restart() itself has to notice the longer file and return false, without waiting for another
    // read().
    QVERIFY(!reader->restart());
    QCOMPARE(reader->error(), CardReader::Error::Changed);
}

void TestBadInput::deviceFailsMidFile()
{
    const QByteArray file = rows(50000);
    // One failure comes in the third row of the file, the other after more than a megabyte. Both
    // must give Unreadable with the device's own words between the brackets.
    for (const qint64 good : { qint64(100), file.size() / 2 }) {
        const std::unique_ptr<CardReader> reader
            = CardReader::open(std::make_unique<FailingDevice>(file, good), "share.csv");
        const ReadCards::Result read = ReadCards::readAll(*reader);
        QCOMPARE(read.error, CardReader::Error::Unreadable);
        QCOMPARE(reader->errorText("share.csv"),
            QStringLiteral("The file share.csv could not be read (Input/output error)."));
    }
}

// However large the file, each step reads about its share and returns, so that the window
// that calls it stays responsive; memory does not grow with the file (the cards are handed
// over as they are read).
void TestBadInput::largeFileInBoundedSteps()
{
    const QByteArray file = rows(400000); // about 20 MB
    const std::unique_ptr<CardReader> reader = ReadCards::readerOf(file, "big.csv");
    QVector<ImportedCard> cards;
    qint64 before = 0, read = 0;
    int steps = 0;
    for (bool more = true; more; ++steps) {
        // A million cards are asked for, more than the file holds, so it is the share of bytes and
        // never the number of cards that ends a step.
        more = reader->read(1000000, &cards);
        // A step may go past its share by two chunks at most.
        QVERIFY(reader->position() - before <= CardReader::StepBytes + 2 * TextInput::ChunkBytes);
        before = reader->position();
        read += cards.size();
        cards.clear();
    }
    QCOMPARE(reader->error(), CardReader::Error::None);
    QCOMPARE(read, 400000);
    // The file is gone through twice, once to check it and once to read its cards, hence the
    // factor of 2.
    QVERIFY(steps >= 2 * int(file.size() / CardReader::StepBytes));
}

// Runs with a QCoreApplication, so no display is needed. The .moc is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
