/*
 * Drives the card file's main window with simulated mouse and key events and checks what follows
 * from them. QtTest calls init() before a test function runs, once per data row, so a test starts
 * on a fresh window over three Contacts cards, and cleanup() closes it again. Results are read in
 * three places: the widgets, the store behind the window, and the scripted run time, which records
 * messages, help calls and pointer changes. What reached the file is read through stored(), which
 * closes the window first, so it comes after a test's last look at the widgets.
 */
#include "CardWindowTest.h"
#include "DataControl.h"
#include "DataGrid.h"
#include "ProgressWindow.h"
#include "RecordCommands.h"
#include "ThreeDPanel.h"
#include "Twips.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>

// Identifies the file behind a path, so that a file replaced under the same name can be told from
// one rewritten in place. The name is encoded the way the file system expects, and a failed stat
// gives 0.
quint64 inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Watches the progress window of a long step, wherever the application paints it.
class ProgressWatcher : public QObject
{
public:
    // Counts paint events, not windows: a label or bar inside the progress window adds to it as
    // much as the window itself.
    int paints = 0;
    QString text;
    // Progress values in the order they were painted, with repeats in a row dropped: paints at 0,
    // 0, 500, 500 and 1000 leave 0, 500, 1000.
    QList<int> permilles;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application-wide filter also sees events of objects that are not widgets; for those
        // the cast gives null and the event is passed over.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() != QEvent::Paint || !widget)
            return false;
        // window() climbs from the painted widget to its top-level window, so paints of child
        // widgets are recognised too.
        if (auto *window = qobject_cast<ProgressWindow *>(widget->window())) {
            ++paints;
            text = window->text();
            if (permilles.isEmpty() || permilles.last() != window->permille())
                permilles << window->permille();
        }
        // Returning false hands the event on to its receiver. True would swallow the paint, and
        // the window under test would stay blank.
        return false;
    }
};

class TestMainWindow : public CardWindowTest<>
{
    Q_OBJECT

    RecordStore *store() const { return m_window->store(); }
    QTableView *gridView() const { return child<DataGrid>("DBGrid")->view(); }
    // What the file holds, read after the window has closed and let the file go.
    QStringList stored(const QString &field = QStringLiteral("Name"))
    {
        // The window is given up here, so the child lookups no longer have anything to find. A
        // test that needs a second column afterwards reads it straight from m_file.
        Forms::instance().unload(FormName::frmKE_VORNS);
        return m_file->column(QStringLiteral("Contacts"), field);
    }
    void click(const char *name) { QTest::mouseClick(child(name), Qt::LeftButton); }
    void typeInto(const char *name, const QString &text)
    {
        // The keys go in at the cursor and replace nothing: "-9" typed into a box showing "(312)
        // 555-0147" gives "(312) 555-0147-9". A test that wants only its own text clears the box
        // first.
        QWidget *box = child(name);
        box->setFocus();
        QTest::keyClicks(box, text);
    }

private slots:
    // The window opens on a card file holding Alder, Brooks, Castellane in Contacts and two
    // records in Sources; Skiptracing is empty.
    void init()
    {
        // Later tests lean on these values: Alder's date 1/2/99 must survive an edit, and its
        // phone text, split over two literals here, has 14 characters, which leaves room for two
        // more under the box's limit of 20. If the check fails, QtTest skips the test function.
        QVERIFY(openWindow(QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES('Alder & Finch','(312) "
            "555-0147','','Retainer','1/2/99'),"
            "('Brooks, Marian','555-0101','','','3/4/05'),('Castellane','555-0199','','','');"
            "INSERT INTO \"Sources\" VALUES('Source one','555-0111','','',''),"
            "('Source two','555-0112','','','');")));
    }
    void cleanup() { closeWindow(); }

    void startsOnTheFirstRecordAfterTheStartKeys()
    {
        // Two busy stretches, each starting with the hourglass and ending with the default
        // pointer, follow the first default. With an empty card file only that first default is
        // recorded.
        QCOMPARE(m_rt->pointerHistory,
            (QList<int> { PointerDefault, PointerHourglass, PointerDefault, PointerHourglass,
                PointerDefault }));
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 1 of 3"));
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Alder & Finch"));
        QCOMPARE(child<QComboBox>("Combo1")->currentText(), QStringLiteral("Contacts"));
        QCOMPARE(child<DataGrid>("DBGrid")->caption(), QStringLiteral("CONTACTS"));
        QCOMPARE(QApplication::focusWidget(), gridView());
        QVERIFY(m_window->windowState() & Qt::WindowMaximized);
        QVERIFY(child<ThreeDPanel>("SSPWhatis")->caption().isEmpty());
    }

    void anEmptyCardFileOpensOnNoRecord()
    {
        // In place of the three cards of init(), a file with none: no move follows the
        // start-up keys, and the window is ready as soon as it shows that there is nothing.
        Forms::instance().reset();
        TempCardFile empty;
        m_rt->folder = empty.folder();
        // init() has already opened a window with this run time, so its pointer changes are
        // dropped before the second opening is measured.
        m_rt->pointerHistory.clear();
        m_window = openCardWindow(*m_rt);
        QVERIFY(m_window);
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 0 of 0"));
        QVERIFY(child<QLineEdit>("txtFields0")->text().isEmpty());
        QVERIFY(!gridView()->currentIndex().isValid());
        QCOMPARE(m_rt->pointerHistory, QList<int> { PointerDefault });
        QVERIFY(m_rt->messages.isEmpty());
        // The window works on a file object local to this function, so it has to go before that
        // object leaves scope.
        Forms::instance().reset();
    }

    void controlsSitWhereTheLayoutPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        // Positions are relative to the parent widget, as geometry() reports them, so a control
        // inside a frame is measured from the frame's corner and not from the window's.
        QTest::newRow("Combo1 inside its frame") << "Combo1" << QRect(120, 240, 1215, 315);
        QTest::newRow("Name box") << "txtFields0" << QRect(360, 1080, 3615, 360);
        QTest::newRow("grid") << "DBGrid" << QRect(240, 2400, 4215, 2775);
        QTest::newRow("navigation bar") << "Data1" << QRect(720, 5760, 3015, 300);
        QTest::newRow("Shape1 on the logo") << "Shape1" << QRect(840, 240, 2295, 975);
        QTest::newRow("hint panel") << "SSPWhatis" << QRect(5280, 5640, 4095, 495);
    }
    void controlsSitWhereTheLayoutPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        QWidget *widget = m_window->findChild<QWidget *>(name);
        QVERIFY(widget);
        // The expected rectangle goes through the Twips conversion first, because geometry() is in
        // pixels while the rows stay in layout units.
        QCOMPARE(
            widget->geometry(), Twips::rect(twips.x(), twips.y(), twips.width(), twips.height()));
    }

    // Moving off an edited record stores the edit but leaves its date alone. Coming back with
    // Previous shows the longer phone text beside the old 1/2/99, and the file agrees after
    // closing.
    void savingOnLeaveKeepsTheDate()
    {
        typeInto("txtFields1", QStringLiteral("-9"));
        click("Data1Next");
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Brooks, Marian"));
        click("Data1Previous");
        QCOMPARE(child<QLineEdit>("txtFields1")->text(), QStringLiteral("(312) 555-0147-9"));
        QCOMPARE(child<QLineEdit>("txtUpDate")->text(), QStringLiteral("1/2/99"));
        QCOMPARE(stored(QStringLiteral("UpDate")).first(), QStringLiteral("1/2/99"));
    }

    void addShowsTodayAndCancelStoresNothing()
    {
        click("cmdAdd");
        QCOMPARE(QApplication::focusWidget(), child("txtFields0"));
        QVERIFY(child<QLineEdit>("txtFields0")->text().isEmpty());
        QCOMPARE(child<QLineEdit>("txtUpDate")->text(), m_rt->todayText());
        // While a new record is open it has no position and is not counted: the three stored cards
        // give "0 of 3". Cancel returns to the card that was current before the add.
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 0 of 3"));
        QTest::keyClicks(child("txtFields0"), QStringLiteral("Never kept"));
        click("cmdCancel");
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Alder & Finch"));
        QCOMPARE(stored().size(), 3);
    }

    // The refusal of an empty name belongs to cmdUpdate. A move away from a new record stores it
    // even when only the date was filled in, so the Name column ends with an empty string as its
    // fourth entry.
    void addThenAMoveWithNothingTypedStoresTheDate()
    {
        click("cmdAdd");
        click("Data1First");
        QCOMPARE(stored(QStringLiteral("UpDate")).last(), m_rt->todayText());
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Name")),
            (QStringList { "Alder & Finch", "Brooks, Marian", "Castellane", "" }));
    }

    void updateRefusesOnlyTheEmptyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isStored");
        QTest::newRow("empty name is refused") << QString() << false;
        // The name is not trimmed before the check: three blanks count as a name and are stored as
        // three blanks.
        QTest::newRow("a name of blanks is stored") << QStringLiteral("   ") << true;
        QTest::newRow("a name is stored") << QStringLiteral("Dunmore") << true;
    }
    void updateRefusesOnlyTheEmptyName()
    {
        QFETCH(QString, name);
        QFETCH(bool, isStored);
        click("cmdAdd");
        QTest::keyClicks(child("txtFields0"), name);
        // The focus leaves the name box before the click, so that finding it there again after a
        // refusal shows that the refusal brought it back.
        child("cmdUpdate")->setFocus();
        click("cmdUpdate");
        if (isStored) {
            QVERIFY(m_rt->messages.isEmpty());
            // The stored record becomes the current one at the end of the table, so three cards
            // become "Record 4 of 4".
            QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 4 of 4"));
            QCOMPARE(stored().last(), name);
            QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("UpDate")).last(),
                m_rt->todayText());
            // stored() has closed the window by now, and the checks below concern a refusal, which
            // leaves it open.
            return;
        }
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().prompt, QStringLiteral("Cannot add a Blank Record!"));
        QCOMPARE(m_rt->messages.first().style, 16);
        QCOMPARE(m_rt->messages.first().title, QStringLiteral("Error!!"));
        // A refusal empties the date that cmdAdd had filled in but does not end the add: the store
        // is still adding and still counts three records.
        QVERIFY(child<QLineEdit>("txtUpDate")->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), child("txtFields0"));
        QVERIFY(store()->isAdding());
        QCOMPARE(store()->recordCount(), 3);
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("answered No, nothing changes")
            << QString() << int(ResultNo) << "Are you sure you want to delete  BROOKS, MARIAN ?"
            << QStringList { "Alder & Finch", "Brooks, Marian", "Castellane" };
        QTest::newRow("answered Yes, the record goes")
            << QString() << int(ResultYes) << "Are you sure you want to delete  BROOKS, MARIAN ?"
            << QStringList { "Alder & Finch", "Castellane" };
        // The question is built from two blanks, the name in capitals, one blank and the mark, so
        // an empty name leaves three blanks in a row. Answering No spares the record but not its
        // old name: the cleared box is an edit, and the file holds "" in Brooks's place once the
        // window has closed.
        QTest::newRow("an empty name leaves three blanks before the mark")
            << "<empty>" << int(ResultNo) << "Are you sure you want to delete   ?"
            << QStringList { "Alder & Finch", "", "Castellane" };
    }
    void deleteAsksFirst()
    {
        QFETCH(QString, typedName);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, left);
        click("Data1Next");
        // An empty typedName means that the box is left as it is, so clearing it needs a marker of
        // its own.
        if (typedName == QLatin1String("<empty>"))
            child<QLineEdit>("txtFields0")->clear();
        // The answer is queued before the click because the question is asked and answered while
        // the click is being handled.
        m_rt->answerNext(answer);
        click("cmdDelete");
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().prompt, question);
        QCOMPARE(m_rt->messages.first().style, 4);
        QCOMPARE(m_rt->messages.first().title, QStringLiteral("Caution!!!"));
        if (answer == ResultYes) {
            // After the second of three cards is deleted the window shows the first, not
            // Castellane, which has moved up into second place.
            QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Alder & Finch"));
            QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 1 of 2"));
        }
        QCOMPARE(stored(), left);
    }

    // Closing after a delete writes the card file afresh without the deleted card: its progress
    // shows in a small window of its own, painted while the work goes on, and gone with the
    // card file window.
    void closingAfterADeleteShowsItsProgress()
    {
        const QString path = m_file->path();
        // Taken before anything is deleted, to compare with the file found under the same path
        // after closing.
        const quint64 before = inodeOf(path);
        click("Data1Next");
        m_rt->answerNext(ResultYes);
        click("cmdDelete");
        ProgressWatcher watcher;
        // Installed on the application, the filter needs no pointer to the progress window. It
        // goes in after the delete, so what it records belongs to the closing.
        qApp->installEventFilter(&watcher);
        Forms::instance().unload(FormName::frmKE_VORNS);
        qApp->removeEventFilter(&watcher);
        // This check must come before permilles.last() below: with no paint the list is empty, and
        // last() may not be called on an empty list.
        QVERIFY(watcher.paints > 0);
        QCOMPARE(
            watcher.text, QStringLiteral("Wiping deleted and changed text from the card file..."));
        QCOMPARE(watcher.permilles.last(), 1000);
        // The list of top-level widgets includes hidden ones, so a progress window that was merely
        // hidden would still be found here.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != QLatin1String("frmProgress"));
        QCOMPARE(m_rt->messages.size(), 1); // the question before the delete
        // A different inode under the same path shows that the card file was replaced by a new one
        // rather than changed in place.
        QVERIFY(inodeOf(path) != before);
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Name")),
            QStringList({ QStringLiteral("Alder & Finch"), QStringLiteral("Castellane") }));
    }

    void deleteInAnEmptyTableAsksNothing()
    {
        QComboBox *selector = child<QComboBox>("Combo1");
        selector->setFocus();
        // Skiptracing sits between Contacts and Sources in the sorted list.
        QTest::keyClick(selector, Qt::Key_Down);
        QCOMPARE(selector->currentText(), QStringLiteral("Skiptracing"));
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 0 of 0"));
        click("cmdDelete");
        // The notice is the only message: no question follows it, which is why no answer was
        // queued for this click.
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().prompt, QStringLiteral("No Records to DELETE!"));
        QCOMPARE(m_rt->messages.first().style, 0);
        QVERIFY(m_rt->messages.first().title.isEmpty());
    }

    // Switching tables throws away what was typed, unlike moving to another record, which saves
    // it. The last check reads Contacts, although Sources is on show by then, and finds the first
    // name without " (edited)".
    void aTableSwitchDropsEdits()
    {
        typeInto("txtFields0", QStringLiteral(" (edited)"));
        QComboBox *selector = child<QComboBox>("Combo1");
        const int sources = selector->findText(QStringLiteral("Sources"));
        selector->setFocus();
        // The first press lands on the empty Skiptracing table and the second on Sources, so the
        // switch also passes through a table without records.
        QTest::keyClick(selector, Qt::Key_Down);
        QTest::keyClick(selector, Qt::Key_Down);
        QCOMPARE(selector->currentIndex(), sources);
        QCOMPARE(child<DataGrid>("DBGrid")->caption(), QStringLiteral("SOURCES"));
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Source one"));
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 1 of 2"));
        QCOMPARE(gridView()->model()->rowCount(), 2);
        QCOMPARE(stored().first(), QStringLiteral("Alder & Finch"));
    }

    void typingIntoTheSelectorOpensNothing()
    {
        QComboBox *selector = child<QComboBox>("Combo1");
        selector->setFocus();
        // The old text is selected so that the typed name replaces it. Even a complete, existing
        // table name followed by Return must leave the store on Contacts.
        selector->lineEdit()->selectAll();
        QTest::keyClicks(selector, QStringLiteral("Sources"));
        QTest::keyClick(selector, Qt::Key_Return);
        QCOMPARE(store()->recordSource(), QStringLiteral("Contacts"));
        QCOMPARE(child<DataGrid>("DBGrid")->caption(), QStringLiteral("CONTACTS"));
    }

    void tabVisitsTheControlsInOrder()
    {
        const QStringList expected { "txtFields0", "txtFields1", "txtFax", "txtNotes", "cmdAdd",
            "cmdDelete", "cmdUpdate", "cmdCancel", "txtUpDate", "Combo1", "DBGridTable" };
        // Starting on the grid, which is also the last name expected, makes the eleven presses go
        // once round the whole ring. It also requires the grid and the Notes box to pass Tab on
        // instead of using it to change cells or insert a tab.
        gridView()->setFocus();
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            // The selector's text field stands for the selector.
            if (focus && focus->parentWidget() && qobject_cast<QComboBox *>(focus->parentWidget()))
                focus = focus->parentWidget();
            // A lost focus is noted as an empty name, which then shows up as a difference in the
            // comparison.
            visited << (focus ? focus->objectName() : QString());
        }
        QCOMPARE(visited, expected);
    }

    void enterAndEscPressNoButton()
    {
        for (const char *name : { "cmdAdd", "cmdDelete", "cmdUpdate", "cmdCancel" }) {
            QWidget *button = child(name);
            button->setFocus();
            // Return and Enter are separate key codes in Qt, the second being the one on the
            // keypad, so both are tried.
            QTest::keyClick(button, Qt::Key_Return);
            QTest::keyClick(button, Qt::Key_Enter);
            QTest::keyClick(button, Qt::Key_Escape);
        }
        // An add started by a key would show in the store, a delete or a refused update as a
        // message, and a stored record in the count.
        QVERIFY(!store()->isAdding());
        QVERIFY(m_rt->messages.isEmpty());
        QCOMPARE(stored().size(), 3);
    }

    void accessKeysPressTheButtons()
    {
        child("txtFax")->setFocus();
        // The key goes to the Fax box, not to the button: an access key must work from wherever
        // the focus is in the window.
        QTest::keyClick(child("txtFax"), Qt::Key_A, Qt::AltModifier);
        // An access key presses its button as a click would, a moment later.
        QTRY_VERIFY(store()->isAdding());
        // Starting the add moved the focus, so the next key is sent to whichever widget holds it
        // now.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(!store()->isAdding());
    }

    void theBoxesKeepTheirLimits()
    {
        QLineEdit *name = child<QLineEdit>("txtFields0");
        QLineEdit *phone = child<QLineEdit>("txtFields1");
        // Both boxes are emptied so that only typed characters count; "Alder & Finch" would
        // already take 13 of the 30. Of 35 and 25 characters typed, 30 and 20 stay, while the Fax
        // box takes all 60.
        name->clear();
        phone->clear();
        typeInto("txtFields0", QString(35, QLatin1Char('n')));
        typeInto("txtFields1", QString(25, QLatin1Char('5')));
        QCOMPARE(name->text().size(), 30);
        QCOMPARE(phone->text().size(), 20);
        typeInto("txtFax", QString(60, QLatin1Char('7')));
        QCOMPARE(child<QLineEdit>("txtFax")->text().size(), 60);
        const QString before = child<QLineEdit>("txtUpDate")->text();
        typeInto("txtUpDate", QStringLiteral("12/12/12"));
        // The date box accepts the focus and so remains a Tab stop, but typing does not change it.
        QCOMPARE(QApplication::focusWidget(), child("txtUpDate"));
        QCOMPARE(child<QLineEdit>("txtUpDate")->text(), before);
    }

    void theGridRefusesEdits()
    {
        // For as long as it lives, the tester checks that the model's answers and signals fit
        // together, and reports a breach as a failure of this test.
        QAbstractItemModelTester tester(
            gridView()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTableView *view = gridView();
        view->setFocus();
        QTest::keyClicks(view, QStringLiteral("xyz"));
        QTest::keyClick(view, Qt::Key_Delete);
        QTest::keyClick(view, Qt::Key_F2);
        const QRect cell = view->visualRect(view->model()->index(0, 0));
        // visualRect() gives viewport coordinates, so the mouse events go to the viewport and not
        // to the view itself.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        // indexWidget() also returns an open editor, so null means that none of the attempts above
        // started one on the current cell. The flags check below holds however a view is set to
        // begin editing.
        QVERIFY(!view->indexWidget(view->currentIndex()));
        QVERIFY(!(view->model()->flags(view->model()->index(0, 0)) & Qt::ItemIsEditable));
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(stored(), (QStringList { "Alder & Finch", "Brooks, Marian", "Castellane" }));
    }

    void theGridAndTheBoxesFollowEachOther()
    {
        QTableView *view = gridView();
        // Rows count from 0 and the navigation caption from 1, so row 2 is "Record 3 of 3".
        const QRect third = view->visualRect(view->model()->index(2, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Castellane"));
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 3 of 3"));
        click("Data1First");
        QCOMPARE(view->currentIndex().row(), 0);
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(child<QLineEdit>("txtFields0")->text(), QStringLiteral("Brooks, Marian"));
        // A stored new record appears in the grid as its current row.
        click("cmdAdd");
        QTest::keyClicks(child("txtFields0"), QStringLiteral("Dunmore"));
        click("cmdUpdate");
        QCOMPARE(view->model()->rowCount(), 4);
        QCOMPARE(view->currentIndex().row(), 3);
        QCOMPARE(view->model()->index(3, 0).data().toString(), QStringLiteral("Dunmore"));
    }

    void shortcutsWorkFromATextBox()
    {
        child("txtNotes")->setFocus();
        QTest::keyClick(child("txtNotes"), Qt::Key_F1);
        QCOMPARE(m_rt->helpCalls.size(), 1);
        QCOMPARE(m_rt->helpCalls.first().command, unsigned(HelpContents));
        QTest::keyClick(child("txtFields0"), Qt::Key_E, Qt::ControlModifier);
        // The run time only counts the request to end the program, so the test goes on and can see
        // that the window was unloaded.
        QCOMPARE(m_rt->programEnds, 1);
        QVERIFY(!Forms::instance().isLoaded(FormName::frmKE_VORNS));
    }

    void menuEntriesCarryTheirHelpContexts()
    {
        const QList<QPair<const char *, int>> expected { { "mnuFiles", 210 }, { "mnuOptions", 220 },
            { "mnuInfoAbout", 230 }, { "mnuFind", 240 }, { "mnuHelp", 310 }, { "mnuContents", 330 },
            { "mnuExit", 0 }, { "mnuAbout", 0 } };
        for (const auto &[name, context] : expected) {
            QAction *action = m_window->findChild<QAction *>(QLatin1String(name));
            QVERIFY2(action, name);
            // An absent property reads as 0 here, so a row with 0 stands for an entry without a
            // help context.
            QCOMPARE(action->property("helpContextId").toInt(), context);
        }
        // The topic asked for when this entry is chosen, 30, is separate from the entry's own
        // context, 230.
        m_window->findChild<QAction *>(QStringLiteral("mnuInfoAbout"))->trigger();
        QCOMPARE(m_rt->helpCalls.last().command, unsigned(HelpContext));
        QCOMPARE(m_rt->helpCalls.last().data, quintptr(30));
    }

    void hintsFollowTheMouse()
    {
        ThreeDPanel *hint = child<ThreeDPanel>("SSPWhatis");
        // A negative x, the default, means the middle of the widget. The frame needs an explicit
        // point near its edge, because its middle may be covered by the controls inside it.
        const auto moveOver = [this](const char *name, QPoint at = QPoint(-1, -1)) {
            QWidget *widget = child(name);
            QTest::mouseMove(widget, at.x() < 0 ? widget->rect().center() : at);
        };
        moveOver("cmdAdd");
        QCOMPARE(hint->caption(), QStringLiteral("Click this to ADD a new record"));
        // The steps build on each other: the name box has no hint, so it keeps whatever was shown
        // last, first the one for ADD and later that of its frame. Only the window's bare face
        // empties the panel.
        moveOver("txtFields0");
        QCOMPARE(hint->caption(), QStringLiteral("Click this to ADD a new record"));
        moveOver("SSFrame2", QPoint(3, 20));
        QCOMPARE(hint->caption(), QStringLiteral("Name / Company Name"));
        moveOver("txtFields0");
        QCOMPARE(hint->caption(), QStringLiteral("Name / Company Name"));
        moveOver("Shape1");
        QCOMPARE(hint->caption(), QStringLiteral("www.orvanel.example"));
        moveOver("SSPWhatis");
        QCOMPARE(hint->caption(), QStringLiteral("www.orvanel.example"));
        moveOver("Data1Next");
        QCOMPARE(hint->caption(), QStringLiteral("Use this to navigate through records"));
        moveOver("lblUpDate");
        QCOMPARE(hint->caption(), QStringLiteral("Use this to navigate through records"));
        QTest::mouseMove(m_window->centralWidget(), Twips::point(4700, 1000));
        QCOMPARE(hint->caption(), QString());
        moveOver("DBGridTable");
        QCOMPARE(hint->caption(), QStringLiteral("Grid View of multiple records"));
        // The rule along the top is the bare face.
        QTest::mouseMove(m_window->centralWidget(), QPoint(100, 0));
        QCOMPARE(hint->caption(), QString());
    }

    // Entered from a control with a hint, these keep it on show: they have none of their own,
    // not even the hint of the frame around them.
    void controlsWithoutAHintKeepThePanel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("at"); // (-1, -1): the middle
        QTest::newRow("Name box") << "txtFields0" << QPoint(-1, -1);
        QTest::newRow("Phone box") << "txtFields1" << QPoint(-1, -1);
        QTest::newRow("Fax box") << "txtFax" << QPoint(-1, -1);
        QTest::newRow("table selector's text") << "Combo1" << QPoint(-1, -1);
        // An x below -1 counts back from the right edge, which is how this row reaches the arrow:
        // in a control 100 wide, -4 becomes 96.
        QTest::newRow("table selector's arrow") << "Combo1" << QPoint(-4, -1);
        QTest::newRow("Notes frame's edge") << "SSFrame1" << QPoint(3, 20);
        QTest::newRow("Last Update label") << "lblUpDate" << QPoint(-1, -1);
        QTest::newRow("hint panel") << "SSPWhatis" << QPoint(-1, -1);
    }
    void controlsWithoutAHintKeepThePanel()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, at);
        ThreeDPanel *hint = child<ThreeDPanel>("SSPWhatis");
        // Gives the panel a known text first; without it a control that cleared or replaced the
        // hint could not be told from one that leaves it alone.
        QTest::mouseMove(child("cmdAdd"), child("cmdAdd")->rect().center());
        QCOMPARE(hint->caption(), QStringLiteral("Click this to ADD a new record"));
        QWidget *control = m_window->findChild<QWidget *>(name);
        QVERIFY(control);
        const QPoint middle = control->rect().center();
        const QPoint point(
            at.x() == -1 ? middle.x() : (at.x() < 0 ? control->width() + at.x() : at.x()),
            at.y() == -1 ? middle.y() : at.y());
        QTest::mouseMove(control, point);
        QCOMPARE(hint->caption(), QStringLiteral("Click this to ADD a new record"));
        // The selector's frame itself still has its hint.
        QTest::mouseMove(child("SSFrame3"), QPoint(3, 20));
        QCOMPARE(hint->caption(), QStringLiteral("Choose a Database"));
    }

    // Find a Card is the Options menu's last entry, with Ctrl+F; the entries before it keep
    // their order.
    void findACardIsTheLastOptionsEntry()
    {
        auto *options = m_window->findChild<QMenu *>(QStringLiteral("mnuOptions"));
        QVERIFY(options);
        QStringList names;
        for (const QAction *action : options->actions())
            names << action->objectName();
        QCOMPARE(names, (QStringList { "mnuCalendar", "mnuInfoAbout", "mnuSSLookup", "mnuFind" }));
        QAction *find = options->actions().last();
        QCOMPARE(find->text(), QStringLiteral("&Find a Card..."));
        QCOMPARE(find->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        // With a window shortcut the key works from any control while the window is active,
        // without opening the menu.
        QCOMPARE(find->shortcutContext(), Qt::WindowShortcut);
    }

    // The File menu begins with its separator line, above Exit; the import and the export
    // follow Exit, after a line of their own.
    void theFileMenuShowsItsLeadingSeparator()
    {
        auto *files = m_window->findChild<QMenu *>(QStringLiteral("mnuFiles"));
        QVERIFY(files);
        QAction *separator = m_window->findChild<QAction *>(QStringLiteral("mnuSepartor10"));
        QAction *exit = m_window->findChild<QAction *>(QStringLiteral("mnuExit"));
        QAction *cardsLine = m_window->findChild<QAction *>(QStringLiteral("mnuSeparator20"));
        QAction *import = m_window->findChild<QAction *>(QStringLiteral("mnuImport"));
        QAction *exportCards = m_window->findChild<QAction *>(QStringLiteral("mnuExport"));
        // The pointers are checked before the lists are compared, so a missing entry fails here
        // under its own condition.
        QVERIFY(separator && separator->isSeparator() && exit);
        QVERIFY(cardsLine && cardsLine->isSeparator() && import && exportCards);
        QCOMPARE(files->actions(),
            (QList<QAction *> { separator, exit, cardsLine, import, exportCards }));
        files->popup(m_window->mapToGlobal(QPoint(0, 0)));
        // The entries have their final places only once the menu is laid out and on screen. QMenu
        // by default collapses a separator at the very top, which would leave this one without
        // height.
        QVERIFY(QTest::qWaitForWindowExposed(files));
        const QRect line = files->actionGeometry(separator);
        QVERIFY2(line.height() > 0, "the separator takes no room in the menu");
        QVERIFY(line.bottom() < files->actionGeometry(exit).top());
        // An open popup takes mouse and key input, so it is closed before the next test.
        files->hide();
    }

    void everyControlHasAnAccessibleName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        QTest::newRow("Name box") << "txtFields0"
                                  << "Name / Company Name";
        QTest::newRow("Phone box") << "txtFields1"
                                   << "Phone";
        QTest::newRow("Fax box") << "txtFax"
                                 << "Fax";
        QTest::newRow("Notes box") << "txtNotes"
                                   << "Notes";
        QTest::newRow("date box") << "txtUpDate"
                                  << "Last Update:";
        QTest::newRow("table selector") << "Combo1"
                                        << "Database";
        // This name follows the table on show, as the grid's caption does, and the navigation
        // caption's follows the current record. Both rows therefore hold only for the state that
        // init() leaves.
        QTest::newRow("grid") << "DBGridTable"
                              << "CONTACTS";
        QTest::newRow("first") << "Data1First"
                               << "First record";
        QTest::newRow("previous") << "Data1Previous"
                                  << "Previous record";
        QTest::newRow("next") << "Data1Next"
                              << "Next record";
        QTest::newRow("last") << "Data1Last"
                              << "Last record";
        QTest::newRow("navigation caption") << "Data1Caption"
                                            << "Record 1 of 3";
        // The trailing blank belongs to the name; the comparison is exact.
        QTest::newRow("logo panel") << "SSPanel1"
                                    << "Orvanel ";
    }
    void everyControlHasAnAccessibleName()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessible);
        QWidget *widget = m_window->findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->accessibleName(), accessible);
    }
};

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
