/*
 * Checks how a card file's format is told from its first bytes and its size, and what the record
 * store does with a file that isn't its own. One table of cases feeds two tests: writeCase puts
 * the case's file into a fresh folder, then one test asks detectCardFileFormat for the format, and
 * the other opens the file through RecordStore and compares the error, the contents and the folder
 * listing. Cases built on fixtures are skipped where the fixtures are absent. A last test reads
 * the error texts without a file.
 */
#include "CardFileOpening.h"
#include "LegacyFixtures.h"
#include "LegacyFormat.h"
#include "RecordStore.h"

#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(LegacyFormat)

namespace {

// A file that starts like an Access file of the given kind, padded with zeros.
QByteArray accessFile(const char *name, char version, qint64 size)
{
    // The length has to be given: the first byte is zero, so a constructor that looks for the
    // string's end would give an empty array.
    QByteArray bytes("\x00\x01\x00\x00", 4);
    bytes += name;
    bytes += '\0';
    // Both names used here have 15 characters, so 4 + 15 + 1 bytes already reach 0x14 and the
    // version lands at offset 20. A shorter name would be padded up to it.
    bytes.resize(0x14, '\0');
    bytes += version;
    // The size includes the header, so it must be at least 21 for the version byte to survive.
    bytes.resize(size, '\0');
    return bytes;
}

QByteArray jet(char version, qint64 size)
{
    return accessFile("Standard Jet DB", version, size);
}

} // namespace

class TestLegacyFormat : public QObject
{
    Q_OBJECT

private:
    // Writes the case's file into the folder as orvel1.mdb: bytes, a fixture, or our own.
    static QString writeCase(
        const QTemporaryDir &dir, const QByteArray &bytes, const QString &fixture, qint64 cut)
    {
        // The name is the same for each format, the .accdb fixture and the text file included, so
        // the extension can't give the format away.
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        if (fixture == QLatin1String("ours")) {
            CardFileOpening::createFile(path);
        } else if (!fixture.isEmpty()) {
            // The empty path makes the caller skip the case, since the skip has to happen in the
            // test function itself.
            if (!LegacyFixtures::available())
                return {};
            LegacyFixtures::copy(fixture, path, cut);
        } else {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
        return path;
    }

    // Both tests draw on these rows, so a new row needs the detected format as well as the store's
    // error, with 0 for a file the store opens. The cut matters only where a fixture is copied; -1
    // marks the rows that don't shorten it.
    static void cases()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<qint64>("cut");
        QTest::addColumn<LegacyFormat>("format");
        QTest::addColumn<int>("storeError");

        const QByteArray none;
        const QString bytesOnly;
        QTest::newRow("our own card file")
            << none << QStringLiteral("ours") << qint64(-1) << LegacyFormat::SQLite << 0;
        QTest::newRow("Jet 3 from Access 97")
            << none << QStringLiteral("test2V1997.mdb") << qint64(-1) << LegacyFormat::Jet3
            << int(RecordStore::ErrAccessFile);
        QTest::newRow("Jet 4 from Access 2003")
            << none << QStringLiteral("test2V2003.mdb") << qint64(-1) << LegacyFormat::Jet4
            << int(RecordStore::ErrAccessFile);
        QTest::newRow("ACE from Access 2007 on")
            << none << QStringLiteral("longtext.accdb") << qint64(-1) << LegacyFormat::Ace
            << int(RecordStore::ErrAccessNewer);
        // The cut leaves 16,484 bytes, which is eight pages of 2048 and 100 bytes over.
        QTest::newRow("Jet 3 cut in the middle of a page")
            << none << QStringLiteral("test2V1997.mdb") << qint64(8 * 2048 + 100)
            << LegacyFormat::DamagedJet << int(RecordStore::ErrAccessDamaged);
        QTest::newRow("Jet 3 of exactly three pages")
            << jet(0, 3 * 2048) << bytesOnly << qint64(-1) << LegacyFormat::Jet3
            << int(RecordStore::ErrAccessFile);
        // With the row before, this fixes the lower limit: 6144 bytes pass as Jet 3, while 4096
        // count as damaged although they are whole pages.
        QTest::newRow("Jet 3 of two pages")
            << jet(0, 2 * 2048) << bytesOnly << qint64(-1) << LegacyFormat::DamagedJet
            << int(RecordStore::ErrAccessDamaged);
        // 10,240 bytes are five pages of 2048 but only two and a half of 4096, the page size that
        // goes with version 1.
        QTest::newRow("Jet 4 with Jet 3 pages")
            << jet(1, 5 * 2048) << bytesOnly << qint64(-1) << LegacyFormat::DamagedJet
            << int(RecordStore::ErrAccessDamaged);
        QTest::newRow("Jet 4 of three pages")
            << jet(1, 3 * 4096) << bytesOnly << qint64(-1) << LegacyFormat::Jet4
            << int(RecordStore::ErrAccessFile);
        QTest::newRow("Jet name with an unknown version")
            << jet(2, 3 * 4096) << bytesOnly << qint64(-1) << LegacyFormat::Unknown
            << int(RecordStore::ErrNotDatabase);
        // 100 bytes are no whole page, yet the format is still Ace: size decides between sound and
        // damaged for the Jet names alone.
        QTest::newRow("ACE name, any size")
            << accessFile("Standard ACE DB", 3, 100) << bytesOnly << qint64(-1) << LegacyFormat::Ace
            << int(RecordStore::ErrAccessNewer);
        QTest::newRow("Jet name without the leading bytes")
            << QByteArray("Standard Jet DB").leftJustified(8192, '\0') << bytesOnly << qint64(-1)
            << LegacyFormat::Unknown << int(RecordStore::ErrNotDatabase);
        // left(0x14) keeps offsets 0 to 19, so the name is complete and the version at offset 20
        // is missing.
        QTest::newRow("header cut before the version byte")
            << jet(0, 3 * 2048).left(0x14) << bytesOnly << qint64(-1) << LegacyFormat::Unknown
            << int(RecordStore::ErrNotDatabase);
        // The x sits in the sixteenth byte, where a real SQLite header has its zero.
        QTest::newRow("SQLite name without its closing zero")
            << QByteArray("SQLite format 3x").leftJustified(4096, '\0') << bytesOnly << qint64(-1)
            << LegacyFormat::Unknown << int(RecordStore::ErrNotDatabase);
        QTest::newRow("empty file") << QByteArray() << bytesOnly << qint64(-1)
                                    << LegacyFormat::Unknown << int(RecordStore::ErrNotDatabase);
        QTest::newRow("text file")
            << QByteArray("Name;Phone\nSmith;555-0100\n") << bytesOnly << qint64(-1)
            << LegacyFormat::Unknown << int(RecordStore::ErrNotDatabase);
    }

private slots:
    void detectsFromStartAndSize_data() { cases(); }
    void detectsFromStartAndSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fixture);
        QFETCH(qint64, cut);
        QFETCH(LegacyFormat, format);
        QTemporaryDir dir;
        const QString path = writeCase(dir, bytes, fixture, cut);
        if (path.isEmpty())
            SKIP_WITHOUT_FIXTURES();
        QCOMPARE(detectCardFileFormat(path), format);
    }

    // Without a converter the store refuses every foreign file with its own error and leaves
    // it as it was.
    void storeRefusesForeignFilesUntouched_data() { cases(); }
    void storeRefusesForeignFilesUntouched()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fixture);
        QFETCH(qint64, cut);
        QFETCH(int, storeError);
        QTemporaryDir dir;
        const QString path = writeCase(dir, bytes, fixture, cut);
        if (path.isEmpty())
            SKIP_WITHOUT_FIXTURES();
        // Hash and listing are taken before the store sees the file, so a changed byte or an extra
        // file beside it would show up below.
        const QByteArray before = LegacyFixtures::sha256(path);
        const QStringList files = LegacyFixtures::entries(dir.path());

        RecordStore store;
        store.setDatabaseName(path);
        QCOMPARE(store.refresh(), storeError == 0);
        QCOMPARE(store.lastError(), storeError);
        // Closed before the comparison, so that anything written on closing would be caught too.
        store.close();
        if (storeError != 0) {
            QCOMPARE(LegacyFixtures::sha256(path), before);
            QCOMPARE(LegacyFixtures::entries(dir.path()), files);
        }
    }

    // errorText is static and no store is opened here, so the texts, file name included, come from
    // the error code alone.
    void accessErrorsSayWhatTheFileIs()
    {
        QCOMPARE(RecordStore::errorText(RecordStore::ErrAccessFile),
            QStringLiteral("The file orvel1.mdb is a Microsoft Access database, which this "
                           "program can read only after converting it."));
        QVERIFY(RecordStore::errorText(RecordStore::ErrAccessNewer).contains("Access 2007"));
        QVERIFY(RecordStore::errorText(RecordStore::ErrAccessDamaged).contains("damaged"));
    }
};

QTEST_GUILESS_MAIN(TestLegacyFormat)
#include "tst_legacyformat.moc"
