/*
 * Tests the navigation bar alone, with a store and a scripted run time but no card window. Each
 * test builds the three on the stack, the bar last, so the bar goes before the store it points to.
 * One test drives a real open failure from the store through the bar to the message list; the
 * others set a caption and read back what the bar's Data1Caption child holds.
 */
#include "DataControl.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"
#include "TempCardFile.h"

#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

// The navigation bar raises the store's Error event as its own, and shows the error's text
// itself unless a handler set Response to 0.
class TestDataControl : public QObject
{
    Q_OBJECT

private slots:
    void showsTheErrorUnlessTheHandlerTookIt_data()
    {
        QTest::addColumn<int>("response");
        QTest::addColumn<bool>("shown");
        // The handler writes 1 over the 1 it was given, which stands for a handler that leaves
        // Response alone.
        QTest::newRow("Response left at 1") << 1 << true;
        QTest::newRow("Response set to 0") << 0 << false;
    }
    void showsTheErrorUnlessTheHandlerTookIt()
    {
        QFETCH(int, response);
        QFETCH(bool, shown);
        TempCardFile file;
        // The path stays valid but names nothing, so opening fails with ErrFileMissing.
        QVERIFY(QFile::remove(file.path()));
        // Passed to neither the store nor the bar, yet their messages land here, so it must exist
        // before the store opens.
        ScriptedRunTime runTime;
        RecordStore store;
        DataControl bar(&store);
        QList<int> raised;
        // Connected before openAtStart(), as the error is raised during that call and the answer
        // is read back through the pointer.
        connect(&bar, &DataControl::error, this, [&](RecordStore::Error dataErr, int *answer) {
            raised << dataErr;
            QCOMPARE(*answer, 1);
            *answer = response;
        });
        store.setDatabaseName(file.path());
        store.openAtStart();
        QCOMPARE(raised, QList<int> { RecordStore::ErrFileMissing });
        QCOMPARE(runTime.messages.size(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(runTime.messages.first().prompt,
                RecordStore::errorText(RecordStore::ErrFileMissing));
    }

    void theCaptionIsWhatTheHandlerSets()
    {
        ScriptedRunTime runTime;
        RecordStore store;
        DataControl bar(&store);
        bar.setCaption(QStringLiteral("Record 3 of 7"));
        QCOMPARE(bar.caption(), QStringLiteral("Record 3 of 7"));
        QCOMPARE(bar.findChild<QWidget *>(QStringLiteral("Data1Caption"))->accessibleName(),
            QStringLiteral("Record 3 of 7"));
    }

    // A position text too wide for the room between the buttons is shown a quarter point
    // smaller at a time, and no smaller than it must: the largest such size that fits.
    void aWideTextGetsTheLargestSizeThatFits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width"); // of the bar, in pixels
        for (const char *text : { "Record 1 of 4", "Record 741272 of 1000000",
                 "Record 1000000 of 1000000", "Record 9999999 of 9999999" }) {
            for (const int width : { 140, 170, 201, 240, 320 })
                QTest::addRow("%s, %d px", text, width) << QString::fromLatin1(text) << width;
        }
    }
    void aWideTextGetsTheLargestSizeThatFits()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        ScriptedRunTime runTime;
        RecordStore store;
        DataControl bar(&store);
        QFont font = bar.font();
        font.setPointSizeF(8.25);
        bar.setFont(font);
        bar.resize(width, 20);
        bar.show();
        bar.setCaption(text);
        const auto *label = bar.findChild<QLabel *>(QStringLiteral("Data1Caption"));
        // The contents rectangle leaves out the label's frame and margins.
        const qreal room = label->contentsRect().width();
        const auto advance = [&](qreal points) {
            QFont sized = font;
            sized.setPointSizeF(points);
            return QFontMetricsF(sized, label).horizontalAdvance(text);
        };
        const qreal shown = label->font().pointSizeF();
        // 6 points is the floor: a text too wide even there may overflow, so its width is not
        // checked.
        if (shown > 6.0)
            QVERIFY2(advance(shown) <= room,
                qPrintable(QStringLiteral("%1 px at %2 pt in %3 px")
                               .arg(advance(shown))
                               .arg(shown)
                               .arg(room)));
        // With 7.5 shown, 7.5 must fit and 7.75 must not; at 8.25 there is no larger size to try.
        if (shown < 8.25)
            QVERIFY2(advance(shown + 0.25) > room,
                qPrintable(
                    QStringLiteral("%1 pt shown, %2 pt fits too").arg(shown).arg(shown + 0.25)));
    }
};

QTEST_MAIN(TestDataControl)
#include "tst_datacontrol.moc"
