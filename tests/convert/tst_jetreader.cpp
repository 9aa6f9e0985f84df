/*
 * Converts whole Access fixtures and reads the resulting card file back through rows(), comparing
 * it field by field with the expected text. The fields passed to convert() decide the column
 * order, so index 0 is the first field named and index 3 the memo. The date test stands apart: it
 * calls JetReader::dateText() directly with day numbers, including the ends of the range and NaN.
 */
#include "ConverterRun.h"
#include "JetReader.h"
#include "LegacyFixtures.h"

#include <QDate>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace ConverterRun;

// What the converter reads from the Access fixtures and writes into the card file: both Jet
// versions, text in any encoding, long memos, dates.
class TestJetReader : public QObject
{
    Q_OBJECT

    static QString shortDate(int y, int m, int d)
    {
        // Expected dates follow the machine's locale, since the same day reads 2/3/06 in US
        // English and 03.02.06 in German.
        return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat);
    }

private slots:
    void readsBothJetVersions_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("expected");
        // Only 348 sends the fourth field through the separate memo checks; with 1 the memo is the
        // plain "T" of the expected list.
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

        // One source table feeds all three target tables, so each has to end up with the same
        // single row.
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
                // Emptied to match the "" in the expected list, so that one comparison covers the
                // other four fields.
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
        // MDBICONV tells libmdb which encoding to hand text out in. ISO-8859-1 has no Cyrillic,
        // Greek or Chinese characters, so those rows would come out wrong if the setting were
        // obeyed.
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("ISO-8859-1"));

        // Unicode goes into the first slot and the memo slot, so both are tested; ID in the second
        // slot gives the row number.
        const Run run = convert(database(dir), thrice(QStringLiteral("Table")),
            { "Unicode", "ID", "ID", "Unicode", "ID" }, {}, env);
        QCOMPARE(run.status, int(ConvertOk));

        // U+0001 to U+00FF, 255 characters; zero is left out.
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
        // Without --bind-size the converter's default has to hold all 5000 characters; the
        // conversion job's test has the same memo refused at 4096.
        const Run run = convert(database(dir), thrice(QStringLiteral("Table1")),
            { "ID", "ID", "ID", "LongText", "ID" });
        QCOMPARE(run.status, int(ConvertOk));
        const QList<QStringList> got = rows(database(dir), QStringLiteral("Contacts"));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().at(3).size(), 5000);
        QVERIFY(got.first().at(3).startsWith(QLatin1String("Lorem ipsum")));
    }

    void turnsDaysIntoShortDates_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("the epoch") << 0.0 << shortDate(1899, 12, 30);
        // Whole days count from 30 December 1899 and the fraction is the time of day: .924305556
        // of a day is 22:11, which the date leaves out.
        QTest::newRow("an evening in 2006") << 38751.924305556 << shortDate(2006, 2, 3);
        // -1.25 is day -1 plus a quarter day forwards, 06:00 on 29 December; rounding down to -2
        // would give the 28th.
        QTest::newRow("before the epoch, time of day counted forwards")
            << -1.25 << shortDate(1899, 12, 29);
        QTest::newRow("the first day Access takes") << -657434.0 << shortDate(100, 1, 1);
        // The fraction must not round up, as the next day would fall in the year 10000.
        QTest::newRow("the last day Access takes") << 2958465.999 << shortDate(9999, 12, 31);
        QTest::newRow("past 4637, where libmdb's own formatting breaks")
            << 1000000.0 << shortDate(4637, 11, 26);
        QTest::newRow("not a number is kept as written")
            << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("nan");
    }
    void turnsDaysIntoShortDates()
    {
        // Needs neither converter nor fixture, so this test is not skipped when the fixtures are
        // absent.
        QFETCH(double, days);
        QFETCH(QString, text);
        QCOMPARE(JetReader::dateText(days), text);
    }
};

QTEST_GUILESS_MAIN(TestJetReader)
#include "tst_jetreader.moc"
