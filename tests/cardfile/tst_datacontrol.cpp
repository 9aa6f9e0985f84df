#include "DataControl.h"
#include "RecordStore.h"
#include "ScriptedRunTime.h"
#include "TempCardFile.h"

#include <QFile>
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
        QTest::newRow("Response left at 1") << 1 << true;
        QTest::newRow("Response set to 0") << 0 << false;
    }
    void showsTheErrorUnlessTheHandlerTookIt()
    {
        QFETCH(int, response);
        QFETCH(bool, shown);
        TempCardFile file;
        QVERIFY(QFile::remove(file.path()));
        ScriptedRunTime runTime;
        RecordStore store;
        DataControl bar(&store);
        QList<int> raised;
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
};

QTEST_MAIN(TestDataControl)
#include "tst_datacontrol.moc"
