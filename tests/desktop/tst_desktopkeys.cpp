#include "CardFinder.h"
#include "DataControl.h"
#include "DataGrid.h"
#include "Desktop.h"
#include "FindWindow.h"
#include "TempCardFile.h"
#include "ThreeDPanel.h"
#include "Twips.h"
#include "XInput.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>

// What the program has taken from the window system so far: where the last pointer move it
// handled went, and the last key it saw go down or up. The tests wait on these instead of
// sleeping, so that nothing is sent before the program has taken what came before.
class InputSeen : public QObject
{
public:
    QPoint pointer { -1, -1 };
    int key = 0;
    bool keyDown = false;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every move reaches the top-level window, whichever widget then takes it.
        if (watched->isWindowType()) {
            if (event->type() == QEvent::MouseMove)
                pointer = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
                key = static_cast<QKeyEvent *>(event)->key();
                keyDown = event->type() == QEvent::KeyPress;
            }
        }
        return false;
    }
};

// Keys and mouse buttons that reach the card window through the X server, the window manager
// and the toolkit's X11 key bindings, as they do on a user's desktop.
class TestDesktopKeys : public QObject
{
    Q_OBJECT

    static constexpr int Records = 60;

    XInput m_x;
    InputSeen m_seen;
    TempCardFile *m_file = nullptr;
    DesktopRunTime *m_rt = nullptr;
    MainWindow *m_window = nullptr;

    QWidget *control(const QString &name) const
    {
        QWidget *found = m_window->findChild<QWidget *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QTableView *grid() const { return m_window->findChild<DataGrid *>()->view(); }
    QString nameBox() const { return m_window->findChild<QLineEdit *>("txtFields0")->text(); }
    QString position() const { return m_window->findChild<DataControl *>()->caption(); }
    static QString nameOf(int row)
    {
        // Every name but one starts with "Card"; the one far down the table starts with Z:
        // a search by typing would jump to it.
        return row == Records - 10 ? QStringLiteral("Zzzzq Quarry")
                                   : QStringLiteral("Card %1").arg(row + 1);
    }

    // Gives the control the keyboard focus and waits until the window system agrees.
    bool focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        QWidget *target = widget->focusProxy() ? widget->focusProxy() : widget;
        return QTest::qWaitFor([&] {
            QWidget *now = QApplication::focusWidget();
            return m_window->isActiveWindow() && (now == target || now == widget);
        });
    }

    // The grid's marked row, the store's record, the boxes and the navigation bar agree.
    void checkGridOn(int row)
    {
        QTableView *view = grid();
        QCOMPARE(view->currentIndex().row(), row);
        QCOMPARE(m_window->store()->absolutePosition(), qint64(row));
        QVERIFY(view->selectionModel()->isRowSelected(row, {}));
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(nameBox(), nameOf(row));
        QCOMPARE(position(), QStringLiteral("Record %1 of %2").arg(row + 1).arg(Records));
    }

    // Waits until the store is on the row, then checks that everything agrees.
    void waitAndCheck(int row)
    {
        (void)QTest::qWaitFor([&] { return m_window->store()->absolutePosition() == row; }, 3000);
        checkGridOn(row);
    }

    // Moves the pointer over the bare face, which empties the hint panel, and then onto the
    // Add button, and waits for its hint: the window has then handled everything sent before.
    // A move straight after a button is let go can go unseen, so each is tried a few times,
    // a pixel apart.
    bool settle()
    {
        auto *hint = m_window->findChild<ThreeDPanel *>(QStringLiteral("SSPWhatis"));
        QWidget *add = control(QStringLiteral("cmdAdd"));
        const QList<QPair<QPoint, QString>> stops {
            { onScreen(m_window->centralWidget(), Twips::point(4700, 1000)), QString() },
            { onScreen(add, add->rect().center()),
                QStringLiteral("Click this to ADD a new record") },
        };
        for (const auto &stop : stops) {
            const QString &text = stop.second;
            bool there = false;
            for (int attempt = 0; attempt < 10 && !there; ++attempt) {
                m_x.moveTo(stop.first + QPoint(attempt % 2, 0));
                there = QTest::qWaitFor([&] { return hint->caption() == text; }, 300);
            }
            if (!there)
                return false;
        }
        return true;
    }

    // A click as a hand makes it: each of the pointer's arrival, the press and the release is
    // taken by the program before the next is sent (sent at once, a later move can reach the
    // program first, and it then lets the button go wherever the pointer has gone).
    void click(const QPoint &at, int button = 1)
    {
        moveTo(at);
        press(button);
        release(button);
    }
    // Moves the pointer and waits until the program has taken the move.
    void moveTo(const QPoint &at)
    {
        // A move to where the pointer is sends nothing: it goes a pixel aside first.
        const QList<QPoint> stops
            = QCursor::pos() == at ? QList<QPoint> { at + QPoint(1, 0), at } : QList<QPoint> { at };
        for (const QPoint &stop : stops) {
            m_x.moveTo(stop);
            QVERIFY2(QTest::qWaitFor([&] { return m_seen.pointer == stop; }, 3000),
                qPrintable(QStringLiteral("the pointer's move to %1,%2 never reached the program")
                               .arg(stop.x())
                               .arg(stop.y())));
        }
    }
    // Holds a modifier down or lets it go, and waits until the program has taken it.
    void hold(const QString &modifier, bool down)
    {
        const int key = modifier == QLatin1String("ctrl") ? Qt::Key_Control : Qt::Key_Shift;
        m_x.hold(modifier, down);
        QVERIFY2(QTest::qWaitFor([&] { return m_seen.key == key && m_seen.keyDown == down; }, 3000),
            qPrintable(modifier));
    }
    void press(int button)
    {
        m_x.press(button);
        if (button <= 3)
            QVERIFY(QTest::qWaitFor(
                [&] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 3000));
    }
    void release(int button)
    {
        m_x.release(button);
        QVERIFY(
            QTest::qWaitFor([&] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 3000));
    }

    QPoint onScreen(QWidget *widget, const QPoint &at) const { return widget->mapToGlobal(at); }
    QPoint cell(int row, int column) const
    {
        QTableView *view = grid();
        return onScreen(
            view->viewport(), view->visualRect(view->model()->index(row, column)).center());
    }
    QPoint selector(int row) const
    {
        QHeaderView *rows = grid()->verticalHeader();
        return onScreen(rows->viewport(),
            QPoint(rows->width() / 2,
                rows->sectionViewportPosition(row) + rows->sectionSize(row) / 2));
    }

private slots:
    void initTestCase()
    {
        REQUIRE_DESKTOP();
        QVERIFY2(m_x.isOpen(), "the X server has no XTest extension");
        qApp->installEventFilter(&m_seen);
    }

    void init()
    {
        m_file = new TempCardFile;
        QStringList rows;
        for (int i = 0; i < Records; ++i)
            rows << QStringLiteral("('%1','555-%2','','','')").arg(nameOf(i)).arg(1000 + i);
        QVERIFY(m_file->exec(QStringLiteral("INSERT INTO \"Contacts\" VALUES ") + rows.join(',')));
        m_rt = new DesktopRunTime;
        m_rt->folder = m_file->folder();
        m_window = openProgramWindow(*m_rt);
        QVERIFY(m_window);
        checkGridOn(0);
    }

    void cleanup()
    {
        m_x.release(1);
        (void)QTest::qWaitFor([] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 3000);
        Forms::instance().reset();
        delete m_rt;
        delete m_file;
        m_rt = nullptr;
        m_file = nullptr;
        m_window = nullptr;
    }

    // On X11 a focused text box takes Ctrl+E as "end of line" unless the window's shortcut
    // wins; File / Exit must end the program from every control.
    void ctrlEEndsTheProgramFromEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "DBGrid", "txtFields0", "txtFields1", "txtFax", "txtNotes",
                 "txtUpDate", "Combo1", "cmdAdd", "cmdCancel" })
            QTest::newRow(name) << name;
    }
    void ctrlEEndsTheProgramFromEveryControl()
    {
        QFETCH(QString, name);
        QVERIFY(focus(control(name)));
        QVERIFY(m_x.key(QStringLiteral("ctrl+e")));
        QTRY_COMPARE_WITH_TIMEOUT(m_rt->programEnds, 1, 3000);
        QVERIFY(!Forms::instance().isLoaded(FormName::frmKE_VORNS));
    }

    void f1OpensTheHelpContentsFromEveryControl()
    {
        for (const char *name : { "DBGrid", "txtFields0", "txtFields1", "txtFax", "txtNotes",
                 "cmdAdd", "cmdDelete", "cmdUpdate", "cmdCancel", "txtUpDate", "Combo1" }) {
            QVERIFY2(focus(control(QLatin1String(name))), name);
            const int before = m_rt->helpCalls.size();
            QVERIFY(m_x.key(QStringLiteral("F1")));
            QVERIFY2(QTest::qWaitFor([&] { return m_rt->helpCalls.size() > before; }, 3000), name);
            QCOMPARE(m_rt->helpCalls.size(), before + 1);
            QCOMPARE(m_rt->helpCalls.last().command, unsigned(HelpContents));
        }
        QCOMPARE(m_rt->programEnds, 0);
    }

    // On X11 a focused text box takes Ctrl+F as "next character" unless the window's
    // shortcut wins: Options / Find a Card must open from every control, and Esc closes it.
    void ctrlFOpensFindFromEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "DBGrid", "txtFields0", "txtFields1", "txtFax", "txtNotes",
                 "txtUpDate", "Combo1", "cmdAdd", "cmdDelete", "cmdUpdate", "cmdCancel" })
            QTest::newRow(name) << name;
    }
    void ctrlFOpensFindFromEveryControl()
    {
        QFETCH(QString, name);
        QVERIFY(focus(control(name)));
        QVERIFY(m_x.key(QStringLiteral("ctrl+f")));
        QVERIFY(
            QTest::qWaitFor([] { return Forms::instance().isLoaded(FormName::frmFind); }, 3000));
        QWidget *find = Forms::instance().form(FormName::frmFind);
        QVERIFY(QTest::qWaitForWindowActive(find));
        auto *box = find->findChild<QLineEdit *>(QStringLiteral("txtFind"));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), box, 3000);
        QVERIFY(m_x.key(QStringLiteral("Escape")));
        QVERIFY(
            QTest::qWaitFor([] { return !Forms::instance().isLoaded(FormName::frmFind); }, 3000));
        QCOMPARE(m_rt->programEnds, 0);
    }

    // The Find window by keyboard alone: type, Down into the list, Enter goes to the card,
    // the window stays open; Esc closes it.
    void theFindWindowWorksByKeyboardAlone()
    {
        QVERIFY(focus(grid()));
        QVERIFY(m_x.key(QStringLiteral("ctrl+f")));
        QVERIFY(
            QTest::qWaitFor([] { return Forms::instance().isLoaded(FormName::frmFind); }, 3000));
        QWidget *find = Forms::instance().form(FormName::frmFind);
        QVERIFY(QTest::qWaitForWindowActive(find));
        auto *list = find->findChild<QTreeView *>(QStringLiteral("lstCards"));
        QVERIFY(m_x.keys(QStringLiteral("q u a r r y")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m_window->store()->searchText() == QLatin1String("quarry")
                    && m_window->store()->isSearchDone() && list->model()->rowCount() == 1;
            },
            3000));
        QVERIFY(m_x.key(QStringLiteral("Down")));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), list, 3000);
        QVERIFY(m_x.key(QStringLiteral("Return")));
        waitAndCheck(Records - 10);
        QVERIFY(find->isVisible());
        QVERIFY(Forms::instance().isLoaded(FormName::frmFind));
        QVERIFY(m_x.key(QStringLiteral("Escape")));
        QVERIFY(
            QTest::qWaitFor([] { return !Forms::instance().isLoaded(FormName::frmFind); }, 3000));
    }

    // F3 and Shift+F3 through the window system, from the grid and from a text box: the last
    // search finds "Card 59" by its name and "Card 60" by its phone, 555-1059.
    void f3AndShiftF3GoToTheNextAndPreviousMatch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("grid") << "DBGrid";
        QTest::newRow("Notes box") << "txtNotes";
        QTest::newRow("Name box") << "txtFields0";
    }
    void f3AndShiftF3GoToTheNextAndPreviousMatch()
    {
        QFETCH(QString, name);
        m_window->finder()->search(QStringLiteral("card 59"));
        QVERIFY(focus(control(name)));
        const QList<QPair<QString, int>> steps { { "F3", 58 }, { "F3", 59 }, { "F3", 58 },
            { "shift+F3", 59 }, { "shift+F3", 58 } };
        for (const auto &[key, row] : steps) {
            QVERIFY(m_x.key(key));
            waitAndCheck(row);
        }
        QVERIFY(m_rt->messages.isEmpty());
    }

    // Every key that moves in the grid moves the store with it; typed letters go to the next
    // card whose name begins with them.
    // The last key of each row is the one whose effect is awaited, so that nothing sent before
    // it can still be on its way.
    void gridKeysKeepTheGridOnTheStoresRecord_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("row"); // -1: a page or more down, short of the last record
        QTest::newRow("Down") << "Down" << 1;
        QTest::newRow("Down Down Up") << "Down Down Up" << 1;
        QTest::newRow("Page_Down") << "Page_Down" << -1;
        QTest::newRow("Page_Down Page_Up") << "Page_Down Page_Up Down" << 1;
        QTest::newRow("ctrl+End") << "ctrl+End" << Records - 1;
        QTest::newRow("ctrl+End ctrl+Home") << "ctrl+End ctrl+Home Down" << 1;
        QTest::newRow("End and Home move along the row") << "End Home Down" << 1;
        QTest::newRow("shift+Down") << "shift+Down shift+Down" << 2;
        QTest::newRow("shift+ctrl+End") << "shift+ctrl+End" << Records - 1;
        QTest::newRow("shift+Page_Down") << "shift+Page_Down" << -1;
        QTest::newRow("ctrl+Down") << "ctrl+Down" << 1;
        QTest::newRow("typed letters go to the name") << "Z z z z q Down" << Records - 9;
        QTest::newRow("a typed letter goes to the next name with it") << "c Down" << 2;
        QTest::newRow("typed digits move nothing") << "Down 5 0 Down" << 2;
        QTest::newRow("Space and ctrl+space keep the row") << "Down space ctrl+space Down" << 2;
    }
    void gridKeysKeepTheGridOnTheStoresRecord()
    {
        QFETCH(QString, keys);
        QFETCH(int, row);
        QVERIFY(focus(grid()));
        QVERIFY(m_x.keys(keys));
        if (row >= 0) {
            waitAndCheck(row);
        } else {
            QVERIFY(
                QTest::qWaitFor([&] { return m_window->store()->absolutePosition() > 1; }, 3000));
            const int now = grid()->currentIndex().row();
            QVERIFY2(now > 1 && now < Records - 1, qPrintable(QString::number(now)));
            checkGridOn(now);
        }
    }

    // The mouse on the grid, through the window system: every way either moves the store
    // with the grid or moves nothing.
    void gridMouseKeepsTheGridOnTheStoresRecord_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("row");
        QTest::newRow("click in the Name column") << "cell 3 0" << 3;
        QTest::newRow("click in the Phone column") << "cell 3 1" << 3;
        QTest::newRow("click in the record selector") << "selector 3" << 3;
        QTest::newRow("right click") << "right 2" << 2;
        QTest::newRow("drag across rows") << "drag 1 4" << 4;
        QTest::newRow("drag down the record selector") << "dragselector 1 4" << 4;
        QTest::newRow("wheel") << "wheel" << 0;
        QTest::newRow("click on a column header") << "header" << 0;
        QTest::newRow("ctrl+click on the marked row") << "ctrlclick 0" << 0;
        QTest::newRow("shift+click") << "shiftclick 2" << 2;
    }
    void gridMouseKeepsTheGridOnTheStoresRecord()
    {
        QFETCH(QString, way);
        QFETCH(int, row);
        const QStringList words = way.split(QLatin1Char(' '));
        const auto arg = [&](int i) { return words.value(i).toInt(); };
        const QString what = words.first();
        if (what == QLatin1String("cell")) {
            click(cell(arg(1), arg(2)));
        } else if (what == QLatin1String("selector")) {
            click(selector(arg(1)));
        } else if (what == QLatin1String("right")) {
            click(cell(arg(1), 0), 3);
        } else if (what == QLatin1String("drag") || what == QLatin1String("dragselector")) {
            const auto at
                = [&](int r) { return what == QLatin1String("drag") ? cell(r, 0) : selector(r); };
            moveTo(at(arg(1)));
            press(1);
            for (int r = arg(1); r <= arg(2); ++r)
                moveTo(at(r) + QPoint(0, 2));
            release(1);
        } else if (what == QLatin1String("wheel")) {
            moveTo(cell(1, 0));
            for (const int button : { 5, 5, 5, 4 })
                click(cell(1, 0), button);
        } else if (what == QLatin1String("header")) {
            QHeaderView *columns = grid()->horizontalHeader();
            click(
                onScreen(columns, QPoint(columns->sectionPosition(1) + 10, columns->height() / 2)));
        } else if (what == QLatin1String("ctrlclick") || what == QLatin1String("shiftclick")) {
            const QString modifier = what == QLatin1String("ctrlclick") ? QStringLiteral("ctrl")
                                                                        : QStringLiteral("shift");
            hold(modifier, true);
            click(cell(arg(1), 0));
            hold(modifier, false);
        }
        QVERIFY(settle());
        checkGridOn(row);
    }
};

QTEST_MAIN(TestDesktopKeys)
#include "tst_desktopkeys.moc"
