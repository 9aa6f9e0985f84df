#include "ConversionFiles.h"
#include "JetReader.h"
#include "LegacyFixtures.h"

#include <QDate>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <sys/resource.h>

// The converter run for real, as the program runs it, over the Access fixtures. The fixtures
// hold none of our tables, so the reader is given their own table and field names; each lands
// in our three tables and five fields in the order given.
class TestJetReader : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int status = -1;
        QString detail;
    };

    static QString database(const QTemporaryDir &dir)
    {
        return dir.filePath(QStringLiteral("orvel1.mdb"));
    }

    static Run convert(const QString &path, const QStringList &tables, const QStringList &fields,
        const QStringList &extra = {},
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        const std::function<void()> &childSetup = {})
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (childSetup)
            process.setChildProcessModifier(childSetup);
        QStringList arguments = extra;
        arguments << QStringLiteral("--tables") << tables.join(QLatin1Char(','))
                  << QStringLiteral("--fields") << fields.join(QLatin1Char(',')) << path;
        process.start(QStringLiteral(TROVASK_CONVERT), arguments);
        Run run;
        // The fixtures are whole: a converter that does not end here is a fault of its own.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.detail = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return run;
    }

    // Every row of a table of the converted file, fields in our order.
    static QList<QStringList> rows(const QString &path, const QString &table)
    {
        QList<QStringList> out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        const QByteArray sql
            = QStringLiteral("SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\""
                             " FROM \"%1\" ORDER BY rowid")
                  .arg(table)
                  .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                QStringList row;
                for (int i = 0; i < 5; ++i) {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                    row << QString::fromUtf8(text ? text : "");
                }
                out << row;
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    static QStringList thrice(const QString &table) { return { table, table, table }; }

    static QString shortDate(int y, int m, int d)
    {
        return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat);
    }

private slots:
    void readsBothJetVersions_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("memoLength");

        for (const QString &fixture : LegacyFixtures::bothJetVersions()) {
            QTest::addRow(
                "%s: text, currency sign, inline and long memo, date", qPrintable(fixture))
                << fixture
                << QStringList { "PROJ_NAME", "PROJ_OPT_CURRENCY_SYMBOL", "PROJ_PROP_COMPANY",
                       "PROJ_PROP_AUTHOR", "PROJ_CREATION_DATE" }
                << QStringList { "Project1", QStringLiteral("\u00a3"), "T", "",
                       shortDate(2006, 2, 3) }
                << 348;
            // Names in another case still match; NULL memo and NULL date become empty text.
            QTest::addRow("%s: names in other case, NULL memo and NULL date", qPrintable(fixture))
                << fixture
                << QStringList { "proj_info_cal_name", "Proj_Prop_Title", "PROJ_PROP_CATEGORY",
                       "proj_prop_company", "PROJ_CHECKEDOUTDATE" }
                << QStringList { "Standard", "Project1", "", "T", "" } << 1;
        }
    }
    void readsBothJetVersions()
    {
        SKIP_WITHOUT_FIXTURES();
        QFETCH(QString, fixture);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, expected);
        QFETCH(int, memoLength);
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(fixture, database(dir)));

        const Run run = convert(database(dir), thrice(QStringLiteral("MSP_PROJECTS")), fields);
        QCOMPARE(run.status, int(ConvertOk));
        for (const char *table : { "Contacts", "Skiptracing", "Sources" }) {
            const QList<QStringList> got = rows(database(dir), table);
            QCOMPARE(got.size(), 1);
            QStringList row = got.first();
            // The long memo is checked by its ends and length, as the fixture documents it.
            if (memoLength == 348) {
                QCOMPARE(row.at(3).size(), memoLength);
                QVERIFY(row.at(3).startsWith(QLatin1String("Jon Iles this is a a vawesrasoih")));
                QVERIFY(row.at(3).endsWith(QLatin1String("jflksjadf as")));
                row[3].clear();
            }
            QCOMPARE(row, expected);
        }
    }

    void decodesUnicodeWhateverMdbiconvSays()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("testUnicodeCompV2003.mdb"), database(dir)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("ISO-8859-1"));

        const Run run = convert(database(dir), thrice(QStringLiteral("Table")),
            { "Unicode", "ID", "ID", "Unicode", "ID" }, {}, env);
        QCOMPARE(run.status, int(ConvertOk));

        QString allLatin1;
        for (char32_t c = 1; c <= 0xff; ++c)
            allLatin1 += QChar(c);
        const QStringList expected {
            QStringLiteral("only ascii chars"),
            QStringLiteral("\u00e4\u00e4kk\u00f6si\u00e4"),
            QStringLiteral("\u041c\u0438\u0440"),
            QStringLiteral("\u03f0\u03b1\u1f76 \u03c4\u1f79\u03c4' \u1f10\u03b3\u1f7c "
                           "\u039a\u1f7b\u03f0\u03bb\u03c9\u03c0\u03b1"),
            QStringLiteral("\u6f22\u5b57\u4eee\u540d\u4ea4\u3058\u308a\u6587"),
            QStringLiteral("3L9\u001d52\u0002_AB(\u00a5\u0005!!V"),
            QStringLiteral("\u00fcmlaut"),
            allLatin1,
        };
        const QList<QStringList> got = rows(database(dir), QStringLiteral("Contacts"));
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).at(1), QString::number(i + 1)); // the file's own order
            QCOMPARE(got.at(i).at(0), expected.at(i));
            QCOMPARE(got.at(i).at(3), expected.at(i));
        }
    }

    void readsALongMemoWhole()
    {
        SKIP_WITHOUT_FIXTURES();
        QTemporaryDir dir;
        QVERIFY(LegacyFixtures::copy(QStringLiteral("longtext.accdb"), database(dir)));
        const Run run = convert(database(dir), thrice(QStringLiteral("Table1")),
            { "ID", "ID", "ID", "LongText", "ID" });
        QCOMPARE(run.status, int(ConvertOk));
        const QList<QStringList> got = rows(database(dir), QStringLiteral("Contacts"));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().at(3).size(), 5000);
        QVERIFY(got.first().at(3).startsWith(QLatin1String("Lorem ipsum")));
    }

    // Refusals: each leaves the original byte-identical and nothing else in its folder.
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
        QTest::newRow("a system object is not a card table")
            << "test2V1997.mdb" << QStringList { "MSP_PROJECTS", "MSysObjects", "MSysACEs" }
            << projectFields << QStringList() << int(ConvertFieldMissing)
            << "MSysObjects.PROJ_NAME";
        QTest::newRow("field missing")
            << "test2V1997.mdb" << thrice("MSP_PROJECTS")
            << QStringList { "PROJ_NAME", "Phone", "PROJ_PROP_COMPANY", "PROJ_PROP_AUTHOR",
                   "PROJ_CREATION_DATE" }
            << QStringList() << int(ConvertFieldMissing) << "MSP_PROJECTS.Phone";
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
        const QByteArray before = LegacyFixtures::sha256(database(dir));

        const Run run = convert(database(dir), tables, fields, extra);
        QCOMPARE(run.status, status);
        QCOMPARE(run.detail, detail);
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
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
        taken.close();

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
                const rlimit limit { 96 * 1024, 96 * 1024 };
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        QCOMPARE(run.status, int(ConvertDiskFull));
        QCOMPARE(LegacyFixtures::sha256(database(dir)), before);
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
        QCOMPARE(LegacyFixtures::entries(dir.path()),
            (QStringList { "orvel1-access.mdb", "orvel1.mdb" }));
        const QString backup = dir.filePath(QStringLiteral("orvel1-access.mdb"));
        QCOMPARE(LegacyFixtures::sha256(backup).toHex().left(16), QByteArray("ac96a660d650cd61"));
        QCOMPARE(QFileInfo(backup).size(), qint64(137216));
        const auto othersMayNotRead
            = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFileInfo(database(dir)).permissions() & othersMayNotRead, QFile::Permissions());
        QCOMPARE(QFileInfo(backup).permissions() & othersMayNotRead, QFile::Permissions());
    }

    void turnsDaysIntoShortDates_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("the epoch") << 0.0 << shortDate(1899, 12, 30);
        QTest::newRow("an evening in 2006") << 38751.924305556 << shortDate(2006, 2, 3);
        QTest::newRow("before the epoch, time of day counted forwards")
            << -1.25 << shortDate(1899, 12, 29);
        QTest::newRow("the first day Access takes") << -657434.0 << shortDate(100, 1, 1);
        QTest::newRow("the last day Access takes") << 2958465.999 << shortDate(9999, 12, 31);
        QTest::newRow("past 4637, where libmdb's own formatting breaks")
            << 1000000.0 << shortDate(4637, 11, 26);
        QTest::newRow("not a number is kept as written")
            << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("nan");
    }
    void turnsDaysIntoShortDates()
    {
        QFETCH(double, days);
        QFETCH(QString, text);
        QCOMPARE(JetReader::dateText(days), text);
    }
};

QTEST_GUILESS_MAIN(TestJetReader)
#include "tst_jetreader.moc"
