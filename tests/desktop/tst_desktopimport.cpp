/*
 * Drives the import and export of cards with real key events and checks what the program did
 * through its run time's records, its store and the windows' focus. Before each test, init()
 * builds a fresh file of two cards and opens the card window on it; cleanup() takes both down
 * again. A test queues the file chooser's answer before choosing the menu entry, then waits for a
 * visible effect of one key before it sends the next, since keys travel through the X server and
 * arrive later. Where nothing should happen, a fixed pause stands in for the effect.
 */
#include "CardImport.h"
#include "Desktop.h"
#include "ExportProgress.h"
#include "ImportWindow.h"
#include "MessageTexts.h"
#include "TempCardFile.h"
#include "XInput.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>

namespace {
// Three rows, of which two become cards: the last has no name and is reported instead of added.
// The second row's only number is under Mobile Phone, its Phone being empty.
const QByteArray People = "Name,Phone,Mobile Phone,Notes\r\n"
                          "Carver Investigations,555-0110,,Skip trace\r\n"
                          "Delacroix Bonds,,555-0177,\r\n"
                          ",555-0199,,nobody\r\n";
} // namespace

// File / Import Cards... and File / Export Cards... on a real desktop: the windows as a screen
// reader reads them, and the keys that reach them through the X server (the menu's letters, F1
// on an entry, Tab, Enter, Esc). The file chooser is the scripted run time's.
class TestDesktopImport : public QObject
{
    Q_OBJECT

    XInput m_x;
    // The file and the run time are created in init() and deleted in cleanup(). The window is not
    // deleted through m_window, which is just cleared once the forms are reset.
    TempCardFile *m_file = nullptr;
    DesktopRunTime *m_rt = nullptr;
    MainWindow *m_window = nullptr;
    QTemporaryDir m_files;

    // The card window's direct child of type T that is still in use, or null. A finished window
    // can remain a child for a while until it is deleted, so isOver() keeps it from being taken
    // for a new one.
    template <class T> T *current() const
    {
        for (T *window : m_window->findChildren<T *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!window->isOver())
                return window;
        }
        return nullptr;
    }
    // Ends the whole run on failure, because QVERIFY cannot be used in a function that returns a
    // value. The file is closed, and so flushed, on return: its bytes are complete before the
    // caller uses the path.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return file.fileName();
    }
    // Empty while no widget has the focus, as can happen between two windows, so that a waiting
    // comparison simply tries again.
    QString focusName() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }

    // The card window's File menu opened from the keyboard, and one of its entries chosen by
    // its letter: the import window as it comes up, active and read through.
    ImportWindow *importByKeys(const QString &file)
    {
        // The answer has to be queued before the entry is chosen, as the chooser takes it from the
        // run time.
        m_rt->chooseNext(file);
        if (!m_x.key(QStringLiteral("alt+f")))
            return nullptr;
        auto *files = m_window->findChild<QMenu *>(QStringLiteral("mnuFiles"));
        // The letter waits for the open menu; sent sooner, it could go to the card window instead.
        if (!QTest::qWaitFor([files] { return files->isVisible(); }, 3000)
            || !m_x.key(QStringLiteral("i")))
            return nullptr;
        ImportWindow *window = nullptr;
        // The order matters: the first wait sets the pointer that the next two use, and a timeout
        // stops the chain. Ready means the preview is complete and nothing has been imported yet.
        if (!QTest::qWaitFor([&] { return (window = current<ImportWindow>()) != nullptr; }, 3000)
            || !QTest::qWaitForWindowActive(window)
            || !QTest::qWaitFor(
                [&] { return window->import()->stage() == CardImport::Stage::Ready; }, 5000))
            return nullptr;
        return window;
    }

    // A failed QVERIFY2 leaves this function but not the test that called it, so callers check
    // currentTestFailed() afterwards. The report is logged on success too.
    void walk(const QString &name, const QStringList &windows, const QStringList &says)
    {
        QString report;
        const bool read = readByScreenReader(name, windows, says, &report);
        qInfo().noquote() << report;
        QVERIFY2(read, qPrintable(report));
    }

private slots:
    // Runs once before the tests; if a check fails here, none of them is run.
    void initTestCase()
    {
        REQUIRE_DESKTOP();
        QVERIFY2(m_x.isOpen(), "the X server has no XTest extension");
        QVERIFY(m_files.isValid());
    }

    void init()
    {
        m_file = new TempCardFile;
        // Later counts build on these two cards: still 2 after a cancelled import, 4 after a
        // completed one.
        QVERIFY(m_file->exec(QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES('Alder & Finch','(312) 555-0147','','',''),"
            "('Brooks, Marian','555-0101','','','');")));
        m_rt = new DesktopRunTime;
        m_rt->folder = m_file->folder();
        m_window = openProgramWindow(*m_rt);
        QVERIFY(m_window);
    }

    void cleanup()
    {
        // The window goes first because it was opened on the run time and the file. The wait then
        // runs the event loop, deferred deletions included, while both still exist.
        Forms::instance().reset();
        QTest::qWait(20);
        delete m_rt;
        delete m_file;
        m_rt = nullptr;
        m_file = nullptr;
        m_window = nullptr;
    }

    // F1 on a highlighted entry of the File menu asks for that entry's topic.
    void f1OnTheEntriesAsksForTheirTopics()
    {
        QVERIFY(m_x.key(QStringLiteral("alt+f")));
        auto *files = m_window->findChild<QMenu *>(QStringLiteral("mnuFiles"));
        QVERIFY(QTest::qWaitFor([files] { return files->isVisible(); }, 3000));
        // The help topics belonging to the entries; the import and export windows are expected to
        // ask for the same numbers.
        const QList<QPair<const char *, int>> entries { { "mnuImport", 250 },
            { "mnuExport", 260 } };
        for (const auto &[name, context] : entries) {
            QAction *entry = m_window->findChild<QAction *>(QLatin1String(name));
            // F1 closes the menu, so it has to be opened again for the second entry.
            if (!files->isVisible()) {
                QVERIFY(m_x.key(QStringLiteral("alt+f")));
                QVERIFY(QTest::qWaitFor([files] { return files->isVisible(); }, 3000));
            }
            // Steps down until the entry is highlighted, waiting for the highlight to move before
            // the next Down, which could otherwise overshoot. The limit of five turns an
            // unreachable entry into a failed comparison instead of an endless loop.
            for (int step = 0; step < 5 && files->activeAction() != entry; ++step) {
                QAction *before = files->activeAction();
                QVERIFY(m_x.key(QStringLiteral("Down")));
                QVERIFY(QTest::qWaitFor([&] { return files->activeAction() != before; }, 3000));
            }
            QCOMPARE(files->activeAction(), entry);
            // Calls add up over the loop, so the wait is for one more than before, not for any
            // call at all.
            const int calls = m_rt->helpCalls.size();
            QVERIFY(m_x.key(QStringLiteral("F1")));
            QVERIFY2(QTest::qWaitFor([&] { return m_rt->helpCalls.size() > calls; }, 3000), name);
            QCOMPARE(m_rt->helpCalls.last().command, unsigned(HelpContext));
            QCOMPARE(m_rt->helpCalls.last().data, quintptr(context));
            QVERIFY(QTest::qWaitFor([files] { return !files->isVisible(); }, 3000));
        }
        // F1 must not have chosen the entry as well: no file chooser was asked for.
        QVERIFY(m_rt->fileCalls.isEmpty());
    }

    // The preview read as a screen reader reads it; Tab goes round its controls, Enter away
    // from Import imports nothing, Esc leaves it with nothing written.
    void theImportWindowByKeysAndScreenReader()
    {
        // The pointer turns null when the window is deleted, which is how the end of the test sees
        // that Esc closed it.
        QPointer<ImportWindow> window = importByKeys(write(QStringLiteral("people.csv"), People));
        QVERIFY(window);
        QCOMPARE(m_rt->fileCalls.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("lstCards"), 3000);
        QTest::qWait(150); // the window manager's frame is drawn
        QVERIFY(saveScreenshot(window, QStringLiteral("import")));
        walk(QStringLiteral("import"),
            { QStringLiteral("frame=Trovask"), QStringLiteral("dialog=Import Cards") },
            { QStringLiteral("2 cards will be added to Contacts."),
                QStringLiteral("First cards of the file"), QStringLiteral("Carver Investigations"),
                MessageTexts::text(MessageTexts::ImportNoName), QStringLiteral("Import"),
                QStringLiteral("Cancel") });
        if (QTest::currentTestFailed())
            return;

        // Tab stops in order, starting from the list, which has the focus at first. The seventh
        // Tab is back on the list, so the ring is closed.
        const QStringList round { "cmdImport", "cmdCancel", "cboName", "cboPhone", "cboFax",
            "cboNotes", "lstCards" };
        for (const QString &next : round) {
            QVERIFY(m_x.key(QStringLiteral("Tab")));
            QTRY_COMPARE_WITH_TIMEOUT(focusName(), next, 3000);
        }
        // The focus is on the list again here. That nothing happens cannot be waited for, so the
        // key gets 100 ms to do harm before the stage is checked.
        for (const QString &key : { QStringLiteral("Return"), QStringLiteral("KP_Enter") }) {
            QVERIFY(m_x.key(key));
            QTest::qWait(100);
            QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);
        }
        // One step back from the list is the last combo box, where Enter must not start the import
        // either.
        QVERIFY(m_x.key(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("cboNotes"), 3000);
        QVERIFY(m_x.key(QStringLiteral("Return")));
        QTest::qWait(100);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);

        // F1 is the window's own topic; the card window's keys do not reach through it.
        const int calls = m_rt->helpCalls.size();
        QVERIFY(m_x.key(QStringLiteral("F1")));
        QVERIFY(QTest::qWaitFor([&] { return m_rt->helpCalls.size() > calls; }, 3000));
        // Time for a second call to turn up, should the card window have answered the same key;
        // the count must have grown by exactly one.
        QTest::qWait(100);
        QCOMPARE(m_rt->helpCalls.size(), calls + 1);
        QCOMPARE(m_rt->helpCalls.last().command, unsigned(HelpContext));
        QCOMPARE(m_rt->helpCalls.last().data, quintptr(250));
        // In the card window this chord ends the program; here it must neither do that nor close
        // the import.
        QVERIFY(m_x.key(QStringLiteral("ctrl+e")));
        QTest::qWait(100);
        QCOMPARE(m_rt->programEnds, 0);
        QVERIFY(window && window->isVisible());

        QVERIFY(m_x.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!window, 3000);
        QVERIFY(m_rt->messages.isEmpty());
        QCOMPARE(m_window->store()->recordCount(), qint64(2));
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // Tab to Import and Enter: the cards are added and the message says so.
    void enterOnImportImports()
    {
        QPointer<ImportWindow> window = importByKeys(write(QStringLiteral("people.csv"), People));
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("lstCards"), 3000);
        QVERIFY(m_x.key(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("cmdImport"), 3000);
        QVERIFY(m_x.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!window, 5000);
        // Compared without waiting: the message has to be out by the time the window is gone.
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(m_rt->messages.first().prompt,
            MessageTexts::text(MessageTexts::ImportDone)
                .arg(
                    QStringLiteral("Contacts"), QStringLiteral("people.csv"), QStringLiteral("2")));
        // The two cards from init() and the two named rows of the file; the nameless row adds
        // nothing.
        QCOMPARE(m_window->store()->recordCount(), qint64(4));
    }

    // The export's window, held at its start, read as a screen reader reads it; Esc stops it
    // and writes nothing. Let run, it writes the file.
    void theExportWindowByKeysAndScreenReader()
    {
        const QString target = m_files.filePath(QStringLiteral("contacts.csv"));
        // Both halves of the test use this path, so a file left there would spoil the check that
        // Esc writes nothing.
        QFile::remove(target);
        m_rt->chooseNext(target);
        // Triggered directly and not by keys: the window exists when trigger() returns, and the
        // timer is stopped below before the event loop can run it. The export therefore stays at
        // its start while it is read.
        m_window->findChild<QAction *>(QStringLiteral("mnuExport"))->trigger();
        QPointer<ExportProgress> window = current<ExportProgress>();
        QVERIFY(window);
        auto *timer = window->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        timer->stop();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("cmdCancel"), 3000);
        QTest::qWait(150);
        QVERIFY(saveScreenshot(window, QStringLiteral("export")));
        walk(QStringLiteral("export"),
            { QStringLiteral("frame=Trovask"), QStringLiteral("dialog=Export Cards") },
            { QStringLiteral("Exporting the cards of Contacts to contacts.csv..."),
                QStringLiteral("Cancel") });
        if (QTest::currentTestFailed())
            return;
        const int calls = m_rt->helpCalls.size();
        QVERIFY(m_x.key(QStringLiteral("F1")));
        QVERIFY(QTest::qWaitFor([&] { return m_rt->helpCalls.size() > calls; }, 3000));
        QCOMPARE(m_rt->helpCalls.last().data, quintptr(260));
        // Enter presses no button; Esc is Cancel.
        QVERIFY(m_x.key(QStringLiteral("Return")));
        QTest::qWait(100);
        // Checks both ways of ending: the window deleted, or finished but not deleted yet.
        QVERIFY(window && !window->isOver());
        QVERIFY(m_x.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!window, 3000);
        QVERIFY(m_rt->messages.isEmpty());
        QVERIFY(!QFile::exists(target));

        // The second export goes through the menu and its timer is left alone, so it runs to the
        // end and reports the two cards from init().
        m_rt->chooseNext(target);
        if (!m_x.key(QStringLiteral("alt+f")))
            QFAIL("no alt+f");
        auto *files = m_window->findChild<QMenu *>(QStringLiteral("mnuFiles"));
        QVERIFY(QTest::qWaitFor([files] { return files->isVisible(); }, 3000));
        QVERIFY(m_x.key(QStringLiteral("x")));
        QTRY_COMPARE_WITH_TIMEOUT(m_rt->messages.size(), 1, 5000);
        QCOMPARE(m_rt->messages.first().prompt,
            MessageTexts::text(MessageTexts::ExportDone)
                .arg(QStringLiteral("Contacts"), QStringLiteral("contacts.csv"),
                    QStringLiteral("2")));
        QVERIFY(QFile::exists(target));
    }
};

// The test class is defined in this source file, so its generated meta-object code has to be
// included after it.
QTEST_MAIN(TestDesktopImport)
#include "tst_desktopimport.moc"
