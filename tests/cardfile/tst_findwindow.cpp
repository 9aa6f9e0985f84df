#include "CardFinder.h"
#include "CardWindowTest.h"
#include "DataControl.h"
#include "DataGrid.h"
#include "FindIndexProgress.h"
#include "FindWindow.h"
#include "RecordCommands.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

namespace {
// Filler cards after the five that tell apart, so that a search takes more than one step.
constexpr int Fillers = 35;
} // namespace

// The Find window on the real card window: typing, the results and their count, going to a
// card, and the results following every change of the card file. Then F3 and Shift+F3.
class TestFindWindow : public CardWindowTest<>
{
    Q_OBJECT

    QPointer<FindWindow> m_find;

    RecordStore *store() const { return m_window->store(); }
    CardFinder *finder() const { return m_window->finder(); }
    QLineEdit *box() const { return controlOf<QLineEdit>(m_find, QStringLiteral("txtFind")); }
    QTreeView *list() const { return controlOf<QTreeView>(m_find, QStringLiteral("lstCards")); }
    QString countLine() const
    {
        return controlOf<QLabel>(m_find, QStringLiteral("lblCount"))->text();
    }
    QString nameBox() const { return child<QLineEdit>("txtFields0")->text(); }

    // The list as shown: one "Name | Phone | Notes" line a row.
    QStringList shown() const
    {
        QStringList rows;
        const QAbstractItemModel *model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows << cells.join(QStringLiteral(" | "));
        }
        return rows;
    }
    QStringList shownNames() const
    {
        QStringList names;
        for (const QString &row : shown())
            names << row.section(QStringLiteral(" | "), 0, 0);
        return names;
    }

    FindWindow *openFind()
    {
        auto *action = m_window->findChild<QAction *>(QStringLiteral("mnuFind"));
        if (!action)
            return nullptr;
        action->trigger();
        auto *find = qobject_cast<FindWindow *>(Forms::instance().form(FormName::frmFind));
        return find && QTest::qWaitForWindowActive(find) ? find : nullptr;
    }
    // Types into the Find window's box and lets the search run to its end.
    void look(const QString &text)
    {
        box()->setFocus();
        box()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(box(), Qt::Key_Backspace);
        else
            QTest::keyClicks(box(), text);
        QTRY_VERIFY(store()->isSearchDone() && !finder()->isRunning());
        QCOMPARE(store()->searchText(), text);
    }
    QByteArray fileHash() const
    {
        QFile file(m_file->path());
        return file.open(QIODevice::ReadOnly)
            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
            : QByteArray();
    }

    // Drops the signatures beside the table, as a card file made by another program lacks
    // them. The file must not be held.
    bool dropSignatures(const QString &table)
    {
        sqlite3 *db = nullptr;
        QStringList names;
        bool ok = sqlite3_open_v2(QFile::encodeName(m_file->path()).constData(), &db,
                      SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK;
        sqlite3_stmt *stmt = nullptr;
        const QByteArray query = QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                "'table' AND name GLOB 'trovask_find*_%1'")
                                     .arg(table)
                                     .toUtf8();
        ok = ok && sqlite3_prepare_v2(db, query.constData(), -1, &stmt, nullptr) == SQLITE_OK;
        while (ok && sqlite3_step(stmt) == SQLITE_ROW)
            names << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        for (const QString &name : names) {
            const QByteArray drop = QStringLiteral("DROP TABLE \"%1\"").arg(name).toUtf8();
            ok = ok && sqlite3_exec(db, drop.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_close(db);
        return ok && !names.isEmpty();
    }

    void pressKey(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(widget, key, modifiers);
    }

private slots:
    void init()
    {
        QString seed = QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES"
            "('Alder & Finch','(312) 555-0147','','Retainer paid. Bail bonds in Peoria.',''),"
            "('Brooks, Marian','555-0101','','',''),"
            "('Müller Bail Bonds','(309) 555-0142','(309) 555-9999',"
            "'Office on Adams Street, across from the county jail in Peoria; ask for Hans, "
            "who speaks German and keeps the books on Fridays. Bonds up to 50000 dollars, cash or "
            "property; none on weekends.',''),"
            "('Castellane','555-0199','','Skip traced to PEORIA in 2019',''),"
            "('Dunmore','555-0123','','','');"
            "INSERT INTO \"Sources\" VALUES('Source one','555-0111','','',''),"
            "('Peoria source','555-0112','','','');");
        for (int i = 1; i <= Fillers; ++i)
            seed += QStringLiteral(
                "INSERT INTO \"Contacts\" VALUES('Filler %1','555-2%2','','','');")
                        .arg(i)
                        .arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(openWindow(seed));
        Forms::instance().define(FormName::frmFind, &FindWindow::make);
    }
    void cleanup()
    {
        closeWindow();
        QTRY_VERIFY(!m_find);
    }

    void typingShowsTheMatchingCards_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("count");
        QTest::newRow("a word in the notes, any case")
            << "peoria" << QStringList { "Alder & Finch", "Müller Bail Bonds", "Castellane" }
            << "3 cards match.";
        QTest::newRow("accents aside")
            << "MULLER" << QStringList { "Müller Bail Bonds" } << "1 card matches.";
        QTest::newRow("the digits of a phone number")
            << "5550142" << QStringList { "Müller Bail Bonds" } << "1 card matches.";
        QTest::newRow("the digits of a fax number")
            << "555-9999" << QStringList { "Müller Bail Bonds" } << "1 card matches.";
        QTest::newRow("every word, each in any field")
            << "bail peoria" << QStringList { "Alder & Finch", "Müller Bail Bonds" }
            << "2 cards match.";
        QTest::newRow("nothing matches") << "zebra" << QStringList() << "No card matches.";
        QTest::newRow("nothing typed")
            << "" << QStringList() << "Type a name, a number or words from the notes.";
        QTest::newRow("many") << "filler" << QStringList() << "35 cards match.";
    }
    void typingShowsTheMatchingCards()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, names);
        QFETCH(QString, count);
        m_find = openFind();
        QVERIFY(m_find);
        QAbstractItemModelTester tester(
            list()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        look(QStringLiteral("x"));
        look(typed);
        if (!names.isEmpty())
            QCOMPARE(shownNames(), names);
        else if (typed == QLatin1String("filler"))
            QCOMPARE(shownNames().size(), Fillers);
        else
            QVERIFY(shown().isEmpty());
        QCOMPARE(countLine(), count);
        QCOMPARE(m_find->shownCount(), shown().size());
    }

    // Each result shows its name, its phone and, from the notes, the part around the match.
    void aResultShowsThePartOfTheNotesAroundTheMatch()
    {
        m_find = openFind();
        look(QStringLiteral("hans"));
        const QStringList rows = shown();
        QCOMPARE(rows.size(), 1);
        const QStringList cells = rows.first().split(QStringLiteral(" | "));
        QCOMPARE(cells.at(0), QStringLiteral("Müller Bail Bonds"));
        QCOMPARE(cells.at(1), QStringLiteral("(309) 555-0142"));
        const QString notes = cells.at(2);
        QVERIFY2(notes.contains(QLatin1String("ask for Hans")), qPrintable(notes));
        QVERIFY2(notes.startsWith(QLatin1String("...")), qPrintable(notes));
        QVERIFY2(notes.endsWith(QLatin1String("...")), qPrintable(notes));
        QVERIFY2(!notes.contains(QLatin1String("Office on Adams")), qPrintable(notes));
        // A match in the name shows the notes from their beginning.
        look(QStringLiteral("alder"));
        QCOMPARE(shown(),
            QStringList {
                "Alder & Finch | (312) 555-0147 | Retainer paid. Bail bonds in Peoria." });
    }

    // The count says whether it is final; a keystroke drops the search in flight at once, and
    // the search runs after the keystroke, never inside it.
    void aKeystrokeDropsTheSearchInFlight()
    {
        m_find = openFind();
        QCoreApplication::processEvents();
        box()->setFocus();
        QTest::keyClicks(box(), QStringLiteral("5"));
        // Typed, not yet looked for: the search waits for the event loop.
        QCOMPARE(store()->searchExamined(), qint64(0));
        QCOMPARE(countLine(), QStringLiteral("Looking through the cards..."));
        finder()->step(10);
        QCOMPARE(store()->searchExamined(), qint64(10));
        QCOMPARE(shownNames(),
            (QStringList { "Alder & Finch", "Brooks, Marian", "Müller Bail Bonds", "Castellane",
                "Dunmore", "Filler 1", "Filler 2", "Filler 3", "Filler 4", "Filler 5" }));
        QCOMPARE(countLine(), QStringLiteral("10 cards match so far; still looking..."));
        QTest::keyClicks(box(), QStringLiteral("550142"));
        QCOMPARE(store()->searchText(), QStringLiteral("5550142"));
        QVERIFY(shown().isEmpty());
        QCOMPARE(countLine(), QStringLiteral("Looking through the cards..."));
        finder()->step(3);
        QCOMPARE(shownNames(), QStringList { "Müller Bail Bonds" });
        QCOMPARE(countLine(), QStringLiteral("1 card matches so far; still looking..."));
        QTRY_VERIFY(store()->isSearchDone());
        QCOMPARE(shownNames(), QStringList { "Müller Bail Bonds" });
        QCOMPARE(countLine(), QStringLiteral("1 card matches."));
    }

    // Enter or a double-click on a result moves the card file there, the window stays open.
    void enterAndDoubleClickGoToTheCard()
    {
        m_find = openFind();
        look(QStringLiteral("peoria"));
        QTest::keyClick(box(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), list());
        QCOMPARE(list()->currentIndex().row(), 0);
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(list()->currentIndex().row(), 1);
        const int pointerChanges = m_rt->pointerHistory.size();
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(store()->absolutePosition(), qint64(2));
        QCOMPARE(nameBox(), QStringLiteral("Müller Bail Bonds"));
        QCOMPARE(child<DataGrid>("DBGrid")->view()->currentIndex().row(), 2);
        QCOMPARE(child<DataControl>("Data1")->caption(), QStringLiteral("Record 3 of 40"));
        // A move like any other: the busy pointer on leaving, the normal one after.
        QCOMPARE(m_rt->pointerHistory.mid(pointerChanges),
            (QList<int> { PointerHourglass, PointerDefault }));
        QVERIFY(m_find->isVisible());
        QCOMPARE(QApplication::focusWidget(), list());

        const QRect third = list()->visualRect(list()->model()->index(2, 0));
        // As the window system gives a double-click: a click, then the second press.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(store()->absolutePosition(), qint64(2)); // a click alone goes nowhere
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(store()->absolutePosition(), qint64(3));
        QCOMPARE(nameBox(), QStringLiteral("Castellane"));
        QVERIFY(m_find->isVisible());

        // Enter in the box goes to the card marked in the list, or the first one.
        look(QStringLiteral("brooks"));
        QTest::keyClick(box(), Qt::Key_Enter);
        QCOMPARE(nameBox(), QStringLiteral("Brooks, Marian"));
        QVERIFY(m_rt->messages.isEmpty());
    }

    // Going to a card leaves the typed one as any move does: saved, and the results, which
    // may have changed with it, follow; the card gone to stays marked.
    void goingToACardSavesTheCardLeft()
    {
        m_find = openFind();
        look(QStringLiteral("peoria"));
        auto *notes = child<QPlainTextEdit>("txtNotes");
        notes->setFocus();
        notes->moveCursor(QTextCursor::End);
        QTest::keyClicks(notes, QStringLiteral(" Moved to Quincy."));
        QCOMPARE(store()->field(RecordStore::Memo),
            QStringLiteral("Retainer paid. Bail bonds in Peoria. Moved to Quincy."));
        list()->setFocus();
        list()->setCurrentIndex(list()->model()->index(2, 0));
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(nameBox(), QStringLiteral("Castellane"));
        QTRY_VERIFY(store()->isSearchDone() && !finder()->isRunning());
        QCOMPARE(list()->currentIndex().row(), 2);
        QCOMPARE(shown().first(),
            QStringLiteral("Alder & Finch | (312) 555-0147 | ...paid. Bail bonds in Peoria. "
                           "Moved to Quincy."));
        look(QStringLiteral("quincy"));
        QCOMPARE(shownNames(), QStringList { "Alder & Finch" });
        Forms::instance().unload(FormName::frmKE_VORNS);
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("Memo")).first(),
            QStringLiteral("Retainer paid. Bail bonds in Peoria. Moved to Quincy."));
    }

    // Whatever changes the cards or the table makes the results stale: they are found again.
    void theResultsFollowTheCardFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("another table") << "table Sources" << QStringList { "Peoria source" };
        QTest::newRow("a card deleted")
            << "delete 3" << QStringList { "Alder & Finch", "Müller Bail Bonds" };
        QTest::newRow("a card added")
            << "add Peoria Bonding"
            << QStringList { "Alder & Finch", "Müller Bail Bonds", "Castellane", "Peoria Bonding" };
        QTest::newRow("a card changed") << "update 1 Brooks of Peoria"
                                        << QStringList { "Alder & Finch", "Brooks of Peoria",
                                               "Müller Bail Bonds", "Castellane" };
        QTest::newRow("a new card dropped by Cancel")
            << "cancel" << QStringList { "Alder & Finch", "Müller Bail Bonds", "Castellane" };
    }
    void theResultsFollowTheCardFile()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, names);
        m_find = openFind();
        look(QStringLiteral("peoria"));
        QSignalSpy restarts(finder(), &CardFinder::restarted);
        RecordCommands *commands = m_window->commands();
        const QStringList words = change.split(QLatin1Char(' '));
        const QString rest
            = words.mid(words.first() == QLatin1String("update") ? 2 : 1).join(QLatin1Char(' '));
        if (words.first() == QLatin1String("table")) {
            auto *selector = child<QComboBox>("Combo1");
            selector->setCurrentIndex(selector->findText(rest));
            emit selector->activated(selector->currentIndex());
        } else if (words.first() == QLatin1String("delete")) {
            store()->moveTo(words.at(1).toInt());
            m_rt->answerNext(ResultYes);
            commands->remove();
        } else if (words.first() == QLatin1String("add")) {
            commands->add();
            QTest::keyClicks(child("txtFields0"), rest);
            commands->update();
        } else if (words.first() == QLatin1String("update")) {
            store()->moveTo(words.at(1).toInt());
            auto *name = child<QLineEdit>("txtFields0");
            name->selectAll();
            QTest::keyClicks(name, rest);
            commands->update();
        } else if (words.first() == QLatin1String("cancel")) {
            commands->add();
            QTest::keyClicks(child("txtFields0"), QStringLiteral("Peoria never kept"));
            QCOMPARE(restarts.size(), 0); // typing alone stores nothing
            commands->cancel();
        }
        QVERIFY(restarts.size() >= 1);
        QTRY_VERIFY(store()->isSearchDone() && !finder()->isRunning());
        QCOMPARE(shownNames(), names);
        QCOMPARE(countLine(),
            names.size() == 1 ? QStringLiteral("1 card matches.")
                              : QStringLiteral("%1 cards match.").arg(names.size()));
    }

    // One window at most; Esc or its close box unloads it, and it goes with the card window.
    void atMostOneWindowAndClosingUnloadsIt()
    {
        m_find = openFind();
        QVERIFY(m_find);
        QVERIFY(QTest::qWaitForWindowExposed(m_find));
        look(QStringLiteral("dunmore"));
        QCOMPARE(openFind(), m_find.data());
        QCOMPARE(m_find->findChildren<QTreeView *>().size(), 1);
        int windows = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            windows += qobject_cast<FindWindow *>(top) != nullptr;
        QCOMPARE(windows, 1);

        QTest::keyClick(list(), Qt::Key_Escape);
        QVERIFY(!Forms::instance().isLoaded(FormName::frmFind));
        QTRY_VERIFY(!m_find);

        // Opened again, it is new, with the last search marked for typing over.
        m_find = openFind();
        QVERIFY(m_find);
        QCOMPARE(box()->text(), QStringLiteral("dunmore"));
        QCOMPARE(box()->selectedText(), QStringLiteral("dunmore"));
        QTRY_COMPARE(shownNames(), QStringList { "Dunmore" });
        QVERIFY(m_find->close());
        QVERIFY(!Forms::instance().isLoaded(FormName::frmFind));
        QTRY_VERIFY(!m_find);

        m_find = openFind();
        QVERIFY(m_find);
        Forms::instance().unload(FormName::frmKE_VORNS);
        QVERIFY(!Forms::instance().isLoaded(FormName::frmFind));
        QTRY_VERIFY(!m_find);
    }

    // Every control says what it is to a screen reader: its caption, or its frame's.
    void everyControlIsNamed()
    {
        m_find = openFind();
        QCOMPARE(m_find->windowTitle(), QStringLiteral("Find a Card"));
        QCOMPARE(box()->accessibleName(), QStringLiteral("Look for"));
        QCOMPARE(list()->accessibleName(), QStringLiteral("Matching cards"));
        QCOMPARE(m_window->findChild<QAction *>(QStringLiteral("mnuFind"))->text(),
            QStringLiteral("&Find a Card..."));
    }

    // A card file that lacks the signatures (made by another program) is made ready first,
    // in a modal window with a progress bar and Cancel; Cancel, Esc or the close box leave the
    // file as it was, and finding works either way.
    void aFileWithoutSignaturesIsMadeReadyFirst_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << "done";
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("the close box") << "close";
    }
    void aFileWithoutSignaturesIsMadeReadyFirst()
    {
        QFETCH(QString, ending);
        constexpr int Cards = 3000;
        closeWindow();
        m_file = std::make_unique<TempCardFile>();
        QVERIFY(m_file->fill(QStringLiteral("Contacts"), Cards));
        QVERIFY(dropSignatures(QStringLiteral("Contacts")));
        m_rt = std::make_unique<ScriptedRunTime>();
        m_rt->folder = m_file->folder();
        m_window = openCardWindow(*m_rt);
        QVERIFY(m_window);
        Forms::instance().define(FormName::frmFind, &FindWindow::make);
        QVERIFY(store()->findIndexNeedsBuild());
        const QByteArray before = fileHash();
        QVERIFY(!before.isEmpty());

        m_window->findChild<QAction *>(QStringLiteral("mnuFind"))->trigger();
        m_find = qobject_cast<FindWindow *>(Forms::instance().form(FormName::frmFind));
        QVERIFY(m_find);
        QPointer<FindIndexProgress> progress = m_find->progressWindow();
        QVERIFY(progress);
        // Held back, so that only the test's own calls step the work.
        auto *timer = progress->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer && timer->isActive());
        timer->setInterval(24 * 3600 * 1000);
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->windowModality(), Qt::ApplicationModal);
        QCOMPARE(m_rt->modalShows, 1);
        auto *bar = controlOf<QProgressBar>(progress, QStringLiteral("ProgressBar1"));
        auto *cancel = controlOf<QPushButton>(progress, QStringLiteral("cmdCancel"));
        QVERIFY(!bar->accessibleName().isEmpty());
        QCOMPARE(cancel->accessibleName(), QStringLiteral("Cancel"));

        progress->step(1000);
        QCOMPARE(bar->maximum(), Cards);
        QCOMPARE(bar->value(), 1000);
        QVERIFY(!progress->isOver());
        // No search runs meanwhile.
        QVERIFY(!finder()->isRunning());
        QCOMPARE(store()->searchExamined(), qint64(0));

        if (ending == QLatin1String("done")) {
            for (int guard = 0; guard < 10 && !progress->isOver(); ++guard)
                progress->step(1000);
        } else if (ending == QLatin1String("cancel")) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else if (ending == QLatin1String("escape")) {
            QTest::keyClick(cancel, Qt::Key_Escape);
        } else {
            QVERIFY(progress->close());
        }
        QVERIFY(progress->isOver());
        QVERIFY(!progress->isVisible());
        QTRY_VERIFY(!progress);
        QCOMPARE(store()->findIndexNeedsBuild(), ending != QLatin1String("done"));
        if (ending != QLatin1String("done"))
            QCOMPARE(fileHash(), before);
        QVERIFY(m_rt->messages.isEmpty());

        // Finding works either way.
        QVERIFY(QTest::qWaitForWindowActive(m_find));
        look(QStringLiteral("card 2999"));
        QCOMPARE(shownNames(), QStringList { "Card 2999" });
        // The cards whose number holds a 7: by name, and by phone (555-01 and the number's last
        // two digits).
        look(QStringLiteral("card 7"));
        int sevens = 0;
        for (int i = 1; i <= Cards; ++i)
            sevens += QString::number(i).contains(QLatin1Char('7'));
        QCOMPARE(shownNames().size(), sevens);
        QVERIFY(m_rt->messages.isEmpty());

        // The card file takes writes again.
        auto *name = child<QLineEdit>("txtFields0");
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Renamed"));
        m_window->commands()->update();
        QVERIFY(m_rt->messages.isEmpty());
        QCOMPARE(store()->field(RecordStore::Name), QStringLiteral("Renamed"));
        QVERIFY(!store()->isChanged());

        // Opened again, the window asks no more once the work is done.
        QVERIFY(m_find->close());
        QTRY_VERIFY(!m_find);
        m_window->findChild<QAction *>(QStringLiteral("mnuFind"))->trigger();
        QVERIFY(Forms::instance().isLoaded(FormName::frmFind));
        QCOMPARE(m_rt->modalShows, ending == QLatin1String("done") ? 1 : 2);
    }

    // F3 and Shift+F3 go to the next and previous match of the last search from the current
    // card, round at the ends; the Find window need not be open.
    void f3AndShiftF3GoThroughTheMatches_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("keys"); // + for F3, - for Shift+F3
        QTest::addColumn<QList<int>>("positions"); // after each key
        QTest::newRow("forward from a match, round the end")
            << "peoria" << 0 << "+++" << QList<int> { 2, 3, 0 };
        QTest::newRow("backward from a match, round the start")
            << "peoria" << 0 << "---" << QList<int> { 3, 2, 0 };
        QTest::newRow("from a card that does not match")
            << "peoria" << 1 << "+--" << QList<int> { 2, 0, 3 };
        QTest::newRow("backward from the last card") << "filler" << 39 << "-" << QList<int> { 38 };
        QTest::newRow("forward from the last card") << "filler" << 39 << "+" << QList<int> { 5 };
        QTest::newRow("the only match stays") << "dunmore" << 4 << "+-" << QList<int> { 4, 4 };
        QTest::newRow("nothing matches") << "zebra" << 2 << "+-" << QList<int> { 2, 2 };
        QTest::newRow("no last search") << "" << 2 << "+-" << QList<int> { 2, 2 };
    }
    void f3AndShiftF3GoThroughTheMatches()
    {
        QFETCH(QString, typed);
        QFETCH(int, from);
        QFETCH(QString, keys);
        QFETCH(QList<int>, positions);
        if (!typed.isEmpty()) {
            m_find = openFind();
            look(typed);
            QVERIFY(m_find->close());
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window));
        }
        // The search starts again from the first card: F3 runs it as far as it needs.
        store()->moveTo(from);
        store()->startSearch(typed);
        QCOMPARE(store()->isSearchDone(), typed.isEmpty());
        QWidget *focus = child("txtNotes");
        focus->setFocus();
        for (int i = 0; i < keys.size(); ++i) {
            pressKey(focus, Qt::Key_F3,
                keys.at(i) == QLatin1Char('-') ? Qt::ShiftModifier : Qt::NoModifier);
            QTRY_VERIFY(!finder()->isRunning());
            QCOMPARE(store()->absolutePosition(), qint64(positions.at(i)));
        }
        QCOMPARE(child<DataGrid>("DBGrid")->view()->currentIndex().row(), positions.last());
        QVERIFY(m_rt->messages.isEmpty());
    }
};

QTEST_MAIN(TestFindWindow)
#include "tst_findwindow.moc"
