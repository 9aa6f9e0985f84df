#include "CardWindowTest.h"
#include "DataControl.h"
#include "DataGrid.h"
#include "RecordStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include <sqlite3.h>

namespace {

// The store's own connection, caught as SQLite opens it, so that a test can make SQLite drop
// its cached pages and meet a damaged file on the next read.
sqlite3 *lastConnection = nullptr;
int catchConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    lastConnection = db;
    return SQLITE_OK;
}

// Also notes what the pointer was while each message was up.
class PointerWatchingRunTime : public ScriptedRunTime
{
public:
    int msgBox(const QString &prompt, int style, const QString &title) override
    {
        pointerAtMessage.append(pointer);
        return ScriptedRunTime::msgBox(prompt, style, title);
    }
    QList<int> pointerAtMessage;
};

} // namespace

// What the card window shows and keeps when a command's store work fails: the pointer, the
// navigation bar's position text, and what was typed when the window is closed.
class TestCommandFailures : public CardWindowTest<PointerWatchingRunTime>
{
    Q_OBJECT

    QString movedPath() const { return m_file->path() + QStringLiteral(".moved"); }
    // Every write now fails: the file the program holds is no longer where it was.
    void moveFileAway() { QVERIFY(QFile::rename(m_file->path(), movedPath())); }
    void putFileBack() { QVERIFY(QFile::rename(movedPath(), m_file->path())); }
    // A disk fault from outside: the header of the file's first page is wiped by another
    // process, and SQLite lets go of the pages it had cached, so the next read meets it.
    void damageFile()
    {
        QCOMPARE(
            QProcess::execute(QStringLiteral("dd"),
                { QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + m_file->path(),
                    QStringLiteral("bs=1"), QStringLiteral("seek=100"), QStringLiteral("count=8"),
                    QStringLiteral("conv=notrunc"), QStringLiteral("status=none") }),
            0);
        QVERIFY(lastConnection);
        sqlite3_db_release_memory(lastConnection);
    }
    // A pick from the table selector's drop-down list.
    void pickTable(const QString &table)
    {
        QComboBox *selector = child<QComboBox>("Combo1");
        selector->showPopup();
        QAbstractItemView *list = selector->view();
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        const QModelIndex item = list->model()->index(selector->findText(table), 0);
        QVERIFY(item.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        QCOMPARE(selector->currentText(), table);
    }
    void exitCommand() { m_window->findChild<QAction *>(QStringLiteral("mnuExit"))->trigger(); }

private slots:
    void initTestCase() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catchConnection)); }
    void cleanupTestCase() { sqlite3_reset_auto_extension(); }

    // Contacts holds Card 1 to Card 5, Sources two cards; the file has no Skiptracing table.
    // The window stands on the second card.
    void init()
    {
        QVERIFY(openWindow(
            QStringLiteral("INSERT INTO \"Contacts\" VALUES('Card 1','555-0101','','',''),"
                           "('Card 2','555-0102','','',''),('Card 3','555-0103','','',''),"
                           "('Card 4','555-0104','','',''),('Card 5','555-0105','','','');"
                           "INSERT INTO \"Sources\" VALUES('Source 1','555-0111','','',''),"
                           "('Source 2','555-0112','','','');"
                           "DROP TABLE \"Skiptracing\";")));
        click("Data1Next");
        QCOMPARE(caption(), QStringLiteral("Record 2 of 5"));
        m_rt->messages.clear();
        m_rt->pointerAtMessage.clear();
    }
    void cleanup()
    {
        // The window lets the file go before a file moved away is put back.
        Forms::instance().reset();
        if (QFile::exists(movedPath()))
            QFile::rename(movedPath(), m_file->path());
        closeWindow();
    }

    void thePointerIsNormalAfterEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("fails");
        const QStringList commands { "Add", "Delete", "Update", "Cancel", "table switch",
            "next record", "closing" };
        for (const QString &command : commands) {
            QTest::addRow("%s", qPrintable(command)) << command << false;
            if (command != QLatin1String("closing"))
                QTest::addRow("%s that fails", qPrintable(command)) << command << true;
        }
    }
    void thePointerIsNormalAfterEveryCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, fails);
        typeInto("txtFields1", QStringLiteral("-9"));
        if (fails && command == QLatin1String("Cancel"))
            damageFile();
        else if (fails && command != QLatin1String("table switch"))
            moveFileAway();

        if (command == QLatin1String("Add")) {
            click("cmdAdd");
        } else if (command == QLatin1String("Delete")) {
            m_rt->answerNext(ResultYes);
            click("cmdDelete");
        } else if (command == QLatin1String("Update")) {
            click("cmdUpdate");
        } else if (command == QLatin1String("Cancel")) {
            click("cmdCancel");
        } else if (command == QLatin1String("table switch")) {
            pickTable(fails ? QStringLiteral("Skiptracing") : QStringLiteral("Sources"));
        } else if (command == QLatin1String("next record")) {
            click("Data1Next");
        } else {
            m_window->close();
            QVERIFY(!Forms::instance().isLoaded(FormName::frmKE_VORNS));
        }

        const int failures = fails ? 1 : 0;
        const int questions = command == QLatin1String("Delete") ? 1 : 0;
        QCOMPARE(m_rt->messages.size(), failures + questions);
        // Normal while the message is up, and after.
        for (const int pointer : qAsConst(m_rt->pointerAtMessage))
            QCOMPARE(pointer, int(PointerDefault));
        QCOMPARE(m_rt->pointer, int(PointerDefault));
    }

    void theBarNeverShowsAPositionThatIsNotTrue_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("error");
        QTest::newRow("a switch to a table the file lacks")
            << "table switch" << int(RecordStore::ErrTableMissing);
        QTest::newRow("Cancel on a card file damaged meanwhile")
            << "Cancel" << int(RecordStore::ErrNotDatabase);
    }
    void theBarNeverShowsAPositionThatIsNotTrue()
    {
        QFETCH(QString, command);
        QFETCH(int, error);
        if (command == QLatin1String("Cancel")) {
            damageFile();
            click("cmdCancel");
        } else {
            pickTable(QStringLiteral("Skiptracing"));
        }
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().prompt,
            QStringLiteral("Data error event hit err:") + RecordStore::errorText(error));
        // No record set: no position to show, and nothing in the boxes or the grid.
        QVERIFY(!m_window->store()->hasRecordSet());
        QCOMPARE(caption(), QString());
        QCOMPARE(text("txtFields0"), QString());
        QCOMPARE(child<DataGrid>("DBGrid")->view()->model()->rowCount(), 0);

        // A refresh that works shows the position again.
        if (command == QLatin1String("table switch")) {
            pickTable(QStringLiteral("Sources"));
            QCOMPARE(caption(), QStringLiteral("Record 1 of 2"));
        }
    }

    void aFailedSaveOnClosingAsksBeforeDroppingTheCard_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::addColumn<int>("answer");
        QTest::newRow("close box, No keeps the window and the text") << false << int(ResultNo);
        QTest::newRow("close box, Yes closes and drops the text") << false << int(ResultYes);
        QTest::newRow("Exit, No keeps the program running") << true << int(ResultNo);
        QTest::newRow("Exit, Yes ends the program") << true << int(ResultYes);
    }
    void aFailedSaveOnClosingAsksBeforeDroppingTheCard()
    {
        QFETCH(bool, byExit);
        QFETCH(int, answer);
        typeInto("txtFields1", QStringLiteral("-9"));
        moveFileAway();
        m_rt->answerNext(answer);
        if (byExit)
            exitCommand();
        else
            m_window->close();

        QCOMPARE(m_rt->messages.size(), 1);
        const ScriptedRunTime::Message question = m_rt->messages.first();
        QCOMPARE(question.style & 0x7, int(MsgYesNo));
        // Enter must not throw the card away.
        QVERIFY(question.style & MsgDefaultButton2);
        QVERIFY2(question.prompt.contains(RecordStore::errorText(RecordStore::ErrFileMoved)),
            qPrintable(question.prompt));
        QVERIFY2(
            question.prompt.contains(QLatin1String("Close anyway")), qPrintable(question.prompt));
        QCOMPARE(m_rt->pointerAtMessage, QList<int> { PointerDefault });
        const bool kept = answer == ResultNo;
        QCOMPARE(Forms::instance().isLoaded(FormName::frmKE_VORNS), kept);
        QCOMPARE(m_rt->programEnds, byExit && !kept ? 1 : 0);
        putFileBack();
        if (!kept) {
            QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Phone")).at(1),
                QStringLiteral("555-0102"));
            return;
        }
        // The window is as it was: once the cause is mended, the card is saved.
        QVERIFY(m_window->isVisible());
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0102-9"));
        QCOMPARE(caption(), QStringLiteral("Record 2 of 5"));
        QCOMPARE(m_rt->pointer, int(PointerDefault));
        click("cmdUpdate");
        QCOMPARE(m_rt->messages.size(), 1);
        m_window->close();
        QCOMPARE(m_rt->messages.size(), 1);
        QVERIFY(!Forms::instance().isLoaded(FormName::frmKE_VORNS));
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Phone")).at(1),
            QStringLiteral("555-0102-9"));
    }

    // Nothing changes where nothing failed: the card is saved and nothing is asked.
    void closingWithoutAFailureAsksNothing_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::addColumn<bool>("typed");
        QTest::newRow("close box, typed card saved") << false << true;
        QTest::newRow("close box, nothing typed") << false << false;
        QTest::newRow("Exit, typed card saved") << true << true;
        QTest::newRow("Exit, nothing typed") << true << false;
    }
    void closingWithoutAFailureAsksNothing()
    {
        QFETCH(bool, byExit);
        QFETCH(bool, typed);
        if (typed)
            typeInto("txtFields1", QStringLiteral("-9"));
        if (byExit)
            exitCommand();
        else
            m_window->close();
        QVERIFY(m_rt->messages.isEmpty());
        QVERIFY(!Forms::instance().isLoaded(FormName::frmKE_VORNS));
        QCOMPARE(m_rt->programEnds, byExit ? 1 : 0);
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Phone")).at(1),
            typed ? QStringLiteral("555-0102-9") : QStringLiteral("555-0102"));
    }
};

QTEST_MAIN(TestCommandFailures)
#include "tst_commandfailures.moc"
