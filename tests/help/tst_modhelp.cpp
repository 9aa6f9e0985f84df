/*
 * Tests the routines of modHelp on their own: how the help file's path is made from a folder, and
 * what each call passes on. InitHelp comes first because the later calls carry the owner and path
 * it sets up, and ScriptedRunTime records them in order.
 */
#include "ScriptedRunTime.h"
#include "modHelp.h"

#include <QTest>

class TestModHelp : public QObject
{
    Q_OBJECT
private slots:
    void thePathRule_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("a folder") << "/opt/trovask"
                                  << "/opt/trovask/ORVEL.HLP";
        // The root already ends in a separator, so no second one is added.
        QTest::newRow("the root") << "/"
                                  << "/ORVEL.HLP";
        // Blanks after the last separator are overlooked when deciding whether one is needed, yet
        // they stay in the path: "/opt/x/ " gives "/opt/x/ ORVEL.HLP".
        QTest::newRow("a closing separator before blanks") << "/opt/x/ "
                                                           << "/opt/x/ ORVEL.HLP";
        // Blanks in front are kept as well; nothing is trimmed.
        QTest::newRow("blanks before") << "  /opt/x"
                                       << "  /opt/x/ORVEL.HLP";
    }
    void thePathRule()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(helpPathFor(folder), path);
    }

    void eachRoutineReachesTheEngine()
    {
        ScriptedRunTime runTime;
        runTime.folder = QStringLiteral("/opt/trovask");
        InitHelp(0x1234);
        // Setting up must not call the engine by itself.
        QVERIFY(runTime.helpCalls.isEmpty());
        QCOMPARE(runTime.helpFile(), QStringLiteral("/opt/trovask/ORVEL.HLP"));
        ShowHelpContents();
        ShowHelpContext(30);
        QuitHelp();
        QCOMPARE(runTime.helpCalls.size(), 3);
        // Both arrays follow the order of the three calls above; only the context call carries a
        // number, 30.
        const unsigned commands[] = { HelpContents, HelpContext, HelpQuit };
        const quintptr data[] = { 0, 30, 0 };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(runTime.helpCalls.at(i).owner, quintptr(0x1234));
            QCOMPARE(runTime.helpCalls.at(i).helpFile, QStringLiteral("/opt/trovask/ORVEL.HLP"));
            QCOMPARE(runTime.helpCalls.at(i).command, commands[i]);
            QCOMPARE(runTime.helpCalls.at(i).data, data[i]);
        }
    }
};

QTEST_MAIN(TestModHelp)
#include "tst_modhelp.moc"
