/*
 * Checks that F1 in an open menu asks for help on the highlighted entry, or on the menu itself
 * when the entry has no number or nothing is highlighted. The filter sits on the application and
 * sees keys before the menus do; the help calls end up in ScriptedRunTime, whose list the tests
 * read, so no real viewer opens. Before each test init builds run time, filter and window in that
 * order, and cleanup takes them down in reverse.
 */
#include "MenuHelpFilter.h"
#include "ScriptedRunTime.h"
#include "modHelp.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {
// Stores the number as a dynamic property and hands the action back, so that it can wrap the call
// that creates the action.
QAction *withContext(QAction *action, int id)
{
    action->setProperty("helpContextId", id);
    return action;
}
} // namespace

// A window with the card file's menus: numbered titles and entries, and Help / Contents on F1.
class MenuWindow : public QMainWindow
{
public:
    MenuWindow()
    {
        options = menuBar()->addMenu(QStringLiteral("&Options"));
        // A menu's own number sits on its menuAction, the action that stands for it in the menu
        // bar.
        withContext(options->menuAction(), 220);
        // Left without a number on purpose: F1 on it has to fall back to the menu's 220.
        calendar = options->addAction(QStringLiteral("&Calendar"));
        infoAbout = withContext(options->addAction(QStringLiteral("&Info about Orvanel")), 230);
        help = menuBar()->addMenu(QStringLiteral("&Help"));
        withContext(help->menuAction(), 310);
        contents = withContext(help->addAction(QStringLiteral("&Contents")), 330);
        contents->setShortcut(QKeySequence(Qt::Key_F1));
        // The ordinary way to help: F1 outside a menu triggers this action by its shortcut and
        // asks for the contents, not for a context number.
        connect(contents, &QAction::triggered, this, [] { ShowHelpContents(); });
        // Neither this menu nor its entry has a number, and it is not in the menu bar.
        plain = new QMenu(this);
        plain->addAction(QStringLiteral("Copy"));
    }

    QMenu *options;
    QMenu *help;
    QMenu *plain;
    QAction *calendar;
    QAction *infoAbout;
    QAction *contents;
};

class TestMenuHelpFilter : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs this before each test function and each data row, so helpCalls starts empty every
    // time.
    void init()
    {
        m_runTime = new ScriptedRunTime;
        // Set ahead of InitHelp, so that the help path is built on this folder; the calls are
        // later expected to carry /opt/trovask/ORVEL.HLP.
        m_runTime->folder = QStringLiteral("/opt/trovask");
        InitHelp(0x42);
        m_filter = new MenuHelpFilter;
        qApp->installEventFilter(m_filter);
        m_window = new MenuWindow;
        m_window->show();
        m_window->activateWindow();
        // Shortcuts work only in an active window, so the F1 tests cannot start earlier.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    // Runs after a failed test as well. The run time goes last because the window and the filter
    // may call for help as long as they exist.
    void cleanup()
    {
        delete m_window;
        delete m_filter;
        delete m_runTime;
    }

    void f1InAnOpenMenuShowsItsTopic_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("highlighted");
        QTest::addColumn<int>("contextId");
        QTest::addColumn<bool>("fromTheMenuBar");
        // Each case runs both ways, since a menu opened from the bar leaves the bar active behind
        // it; the suffix keeps the row names distinct.
        for (const bool fromTheMenuBar : { false, true }) {
            const char *how = fromTheMenuBar ? ", opened from the menu bar" : ", popped up";
            QTest::addRow("an entry with a number%s", how) << "options"
                                                           << "infoAbout" << 230 << fromTheMenuBar;
            // Here the shortcut and the filter compete for the same key: the context number 330
            // has to win over triggering the entry.
            QTest::addRow("the entry that has F1 as its shortcut%s", how)
                << "help"
                << "contents" << 330 << fromTheMenuBar;
            QTest::addRow("an entry without a number: its menu's%s", how)
                << "options"
                << "calendar" << 220 << fromTheMenuBar;
            // An empty name matches none of the branches in the test, so no entry is made active.
            QTest::addRow("nothing highlighted: the menu's%s", how) << "help"
                                                                    << "" << 310 << fromTheMenuBar;
        }
    }
    void f1InAnOpenMenuShowsItsTopic()
    {
        QFETCH(QString, menu);
        QFETCH(QString, highlighted);
        QFETCH(int, contextId);
        QMenu *open = menu == QLatin1String("help") ? m_window->help : m_window->options;
        QFETCH(bool, fromTheMenuBar);
        if (fromTheMenuBar)
            m_window->menuBar()->setActiveAction(open->menuAction());
        else
            open->popup(QPoint(10, 10));
        // The menu has to be on screen before an entry is highlighted and the key is sent.
        QTRY_VERIFY(open->isVisible());
        if (highlighted == QLatin1String("infoAbout"))
            open->setActiveAction(m_window->infoAbout);
        else if (highlighted == QLatin1String("contents"))
            open->setActiveAction(m_window->contents);
        else if (highlighted == QLatin1String("calendar"))
            open->setActiveAction(m_window->calendar);

        QTest::keyClick(open, Qt::Key_F1);

        // Exactly one call: the key must not be answered by the filter and then also set off the
        // window's F1 shortcut.
        QCOMPARE(m_runTime->helpCalls.size(), 1);
        const ScriptedRunTime::HelpCall call = m_runTime->helpCalls.first();
        QCOMPARE(call.command, unsigned(HelpContext));
        QCOMPARE(call.data, quintptr(contextId));
        QCOMPARE(call.owner, quintptr(0x42));
        QCOMPARE(call.helpFile, QStringLiteral("/opt/trovask/ORVEL.HLP"));
        // Asking for help also closes the menu, perhaps only after some events have run, hence the
        // wait.
        QTRY_VERIFY(!open->isVisible());
    }

    void f1OutsideAMenuIsLeftToTheWindow()
    {
        QTest::keyClick(m_window, Qt::Key_F1);
        QCOMPARE(m_runTime->helpCalls.size(), 1);
        QCOMPARE(m_runTime->helpCalls.first().command, unsigned(HelpContents));
        QCOMPARE(m_runTime->helpCalls.first().data, quintptr(0));
    }

    void aMenuWithoutNumbersKeepsItsKeys()
    {
        m_window->plain->popup(QPoint(10, 10));
        QTRY_VERIFY(m_window->plain->isVisible());
        m_window->plain->setActiveAction(m_window->plain->actions().first());
        QTest::keyClick(m_window->plain, Qt::Key_F1);
        // Only a context call is ruled out; whether F1 reaches the Contents shortcut from this
        // menu is left open.
        for (const ScriptedRunTime::HelpCall &call : m_runTime->helpCalls)
            QVERIFY(call.command != HelpContext);
        // An open popup would go on taking the keys.
        m_window->plain->close();
    }

    void otherKeysPassThroughAnOpenMenu()
    {
        QMenu *open = m_window->options;
        open->popup(QPoint(10, 10));
        QTRY_VERIFY(open->isVisible());
        open->setActiveAction(m_window->calendar);
        // Down moves from Calendar to the entry after it, which shows that the menu still received
        // the key.
        QTest::keyClick(open, Qt::Key_Down);
        QCOMPARE(open->activeAction(), m_window->infoAbout);
        QVERIFY(m_runTime->helpCalls.isEmpty());
        open->close();
    }

private:
    ScriptedRunTime *m_runTime = nullptr;
    MenuHelpFilter *m_filter = nullptr;
    MenuWindow *m_window = nullptr;
};

QTEST_MAIN(TestMenuHelpFilter)
#include "tst_menuhelpfilter.moc"
