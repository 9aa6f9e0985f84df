/*
 * Runs the converter on scratch copies of Access fixtures and checks its status, its detail text
 * and the folder it leaves behind. Each test copies a fixture to orvel1.mdb in a fresh temporary
 * folder, calls convert() with three source tables and five source fields, then compares hashes
 * and folder entries. Most refusals are rows of one data table; a taken backup name, a full disk
 * and a successful run have tests of their own.
 */
#include "ConverterRun.h"
#include "LegacyFixtures.h"

#include <QFileInfo>
#include <QTest>

#include <sys/resource.h>

using namespace ConverterRun;

// The conversion job around the reading: a refusal leaves the original byte-identical and
// nothing else in its folder; a conversion keeps the original as an exact backup.
class TestConvertJob : public QObject
{
    Q_OBJECT

private slots:
    void refusesAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");

        const QStringList projectFields { "PROJ_NAME", "PROJ_OPT_CURRENCY_SYMBOL",
            "PROJ_PROP_COMPANY", "PROJ_PROP_AUTHOR", "PROJ_CREATION_DATE" };
        // LongText holds 5000 characters, as readsALongMemoWhole checks, so a buffer of 4096
        // cannot take it; the converter has to refuse rather than store the first part.
        QTest::newRow("memo cut by a small read buffer")
            << "longtext.accdb" << thrice("Table1")
            << QStringList { "ID", "ID", "ID", "LongText", "ID" }
            << QStringList { "--bind-size", "4096" } << int(ConvertMemoTooLong)
            << "Table1.LongText";
        QTest::newRow("our own table names are not in the file")
            << "test2V2003.mdb" << QStringList { "Contacts", "Skiptracing", "Sources" }
            << QStringList { "Name", "Phone", "Fax", "Memo", "UpDate" } << QStringList()
            << int(ConvertTableMissing) << "Contacts";
        QTest::newRow("second table missing")
            << "test2V1997.mdb" << QStringList { "MSP_PROJECTS", "Skiptracing", "MSP_PROJECTS" }
            << projectFields << QStringList() << int(ConvertTableMissing) << "Skiptracing";
        // MSysObjects is found as a table, so the refusal is for its first field and not for the
        // table.
        QTest::newRow("a system object is not a card table")
            << "test2V1997.mdb" << QStringList { "MSP_PROJECTS", "MSysObjects", "MSysACEs" }
            << projectFields << QStringList() << int(ConvertFieldMissing)
            << "MSysObjects.PROJ_NAME";
        QTest::newRow("field missing")
            << "test2V1997.mdb" << thrice("MSP_PROJECTS")
            << QStringList { "PROJ_NAME", "Phone", "PROJ_PROP_COMPANY", "PROJ_PROP_AUTHOR",
                   "PROJ_CREATION_DATE" }
            << QStringList() << int(ConvertFieldMissing) << "MSP_PROJECTS.Phone";
        // The number after the colon is the length in bytes to copy. Jet 3 pages have 2048 bytes
        // and Jet 4 pages 4096, so 8 pages give 16384 and 32768.
        for (int pages : { 8, 16 }) {
            QTest::addRow("Jet 3 cut at %d pages", pages)
                << QStringLiteral("test2V1997.mdb:%1").arg(pages * 2048) << thrice("MSP_PROJECTS")
                << projectFields << QStringList() << int(ConvertDamaged) << "orvel1.mdb";
            QTest::addRow("Jet 4 cut at %d pages", pages)
                << QStringLiteral("test2V2003.mdb:%1").arg(pages * 4096) << thrice("MSP_PROJECTS")
                << projectFields << QStringList() << int(ConvertDamaged) << "orvel1.mdb";
        }
        QTest::newRow("Jet 3 cut at 32 pages")
            << QStringLiteral("test2V1997.mdb:%1").arg(32 * 2048) << thrice("MSP_PROJECTS")
            << projectFields << QStringList() << int(ConvertDamaged) << "orvel1.mdb";
    }
    void refusesAndLeavesNothing()
    {
        SKIP_WITHOUT_FIXTURES();
        QFETCH(QString, fixture);
        QFETCH(QStringList, tables);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const QStringList source = fixture.split(QLatin1Char(':'));
        QVERIFY(LegacyFixtures::copy(
            source.at(0), database(dir), source.size() > 1 ? source.at(1).toLongLong() : -1));
        // Taken after the cut, so that a shortened copy is compared with itself and not with the
        // whole fixture.
        const QByteArray before = LegacyFixtures::sha256(database(dir));

        const Run run = convert(database(dir), tables, fields, extra);
        QCOMPARE(run.status, status);
        QCOMPARE(run.detail, detail);
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
        // An exact list, so a leftover temporary file or a half-made backup fails the test as
        // well.
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    void refusesWhenTheBackupNameIsTaken()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V1997.mdb"), database(dir)));
        QFile taken(dir.filePath(QStringLiteral("orvel1-access.mdb")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("older cards");
        // Closing flushes QFile's buffer, so the text is in the file before the converter runs.
        taken.close();

        // PROJ_NAME fills all five slots: table and fields exist, so the taken backup name is the
        // one reason to refuse.
        const Run run = convert(database(dir), thrice(QStringLiteral("MSP_PROJECTS")),
            { "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME" });
        QCOMPARE(run.status, int(ConvertBackupExists));
        QCOMPARE(run.detail, QStringLiteral("orvel1-access.mdb"));
        QCOMPARE(LegacyFixtures::sha256(database(dir)),
            LegacyFixtures::sha256(LegacyFixtures::path(QStringLiteral("test2V1997.mdb"))));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("older cards"));
    }

    void reportsAFullDiskAndCleansUp()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V2003.mdb"), database(dir)));
        const QByteArray before = LegacyFixtures::sha256(database(dir));
        // The converted file fits under the limit, the copy of the original does not.
        const Run run = convert(database(dir), thrice(QStringLiteral("MSP_PROJECTS")),
            { "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME" }, {},
            QProcessEnvironment::systemEnvironment(), [] {
                // RLIMIT_FSIZE caps each file by itself, not their sum: 98304 bytes here, soft and
                // hard limit alike. A write beyond it raises SIGXFSZ, which ends a process by
                // default; the write fails with EFBIG where that signal is ignored or handled.
                const rlimit limit { 96 * 1024, 96 * 1024 };
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        QCOMPARE(run.status, int(ConvertDiskFull));
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
        // Also proves that the converted file, which did fit, is removed again.
        QCOMPARE(LegacyFixtures::entries(dir.path()), QStringList { "orvel1.mdb" });
    }

    void keepsTheOriginalAsAnExactBackup()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("test2V1997.mdb"), database(dir)));
        const Run run = convert(database(dir), thrice(QStringLiteral("MSP_PROJECTS")),
            { "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME", "PROJ_NAME" });
        QCOMPARE(run.status, int(ConvertOk));
        // The order counts in this comparison: '-' sorts before '.', so the backup comes first.
        QCOMPARE(LegacyFixtures::entries(dir.path()),
            (QStringList { "orvel1-access.mdb", "orvel1.mdb" }));
        const QString backup = dir.filePath(QStringLiteral("orvel1-access.mdb"));
        // The first 16 hex digits, 8 bytes of the hash, are pinned together with the size, so a
        // changed fixture shows up too.
        QCOMPARE(LegacyFixtures::sha256(backup).toHex().left(16), QByteArray("ac96a660d650cd61"));
        QCOMPARE(QFileInfo(backup).size(), qint64(137216));
        // Execute bits and the owner's rights are left out of the mask; a read or write bit for
        // group or others makes the results below non-zero.
        const auto othersMayNotRead
            = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFileInfo(database(dir)).permissions() & othersMayNotRead, QFile::Permissions());
        QCOMPARE(QFileInfo(backup).permissions() & othersMayNotRead, QFile::Permissions());
    }
};

// No window is needed, so the test runs on a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestConvertJob)
#include "tst_convertjob.moc"
