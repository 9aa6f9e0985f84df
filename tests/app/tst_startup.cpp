/*
 * Starts the program inside the test process through startProgram() and inspects the windows, the
 * store and the files it leaves. A ScriptedRunTime supplies the folders, records messages, help
 * calls and pointer changes, and gives queued answers; its folders and answers must be set before
 * startProgram(). Windows are reached through the Forms singleton, which is shared by all tests
 * and therefore emptied and defined again around each one. The server tests also share one
 * throwaway server, started by the first row that needs it.
 */
#include "DataControl.h"
#include "DataGrid.h"
#include "Forms.h"
#include "MainWindow.h"
#include "Program.h"
#include "ScriptedRunTime.h"
#include "ServerCardFile.h"
#include "SplashForm.h"
#include "TempCardFile.h"
#include "ThrowawayCardFile.h"
#include "Twips.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every data row as well as every plain test, so no row finds a window left by
    // another. The forms are defined after the reset, ready for startProgram().
    void init()
    {
        Forms::instance().reset();
        defineForms();
    }
    // Also runs when a failed check has returned early from the test, so its windows do not reach
    // the next one.
    void cleanup() { Forms::instance().reset(); }

    // Both rows fit x = (width - 8205) / 2 and y = 0.45 * height - 2062.5. For 9600 x 7200 that is
    // 1395 / 2 = 697.5 and 3240 - 2062.5 = 1177.5. For 6000 x 3000 both results are negative and
    // are expected as they are, not clamped to 0.
    void theSplashIsPlacedByTheFormula_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QPointF>("place");
        QTest::newRow("9600 x 7200") << QSizeF(9600, 7200) << QPointF(697.5, 1177.5);
        QTest::newRow("a screen smaller than the splash, not moved back")
            << QSizeF(6000, 3000) << QPointF(-1102.5, -712.5);
    }
    void theSplashIsPlacedByTheFormula()
    {
        QFETCH(QSizeF, screen);
        QFETCH(QPointF, place);
        QCOMPARE(SplashForm::placeFor(screen), place);
    }

    void theSplashPictureIsItsOwnSize()
    {
        const QPixmap picture = SplashForm::picture();
        QCOMPARE(picture.size(), QSize(550, 300));
        // Lightness runs from 0 to 255, so a picture of the right size that was left white would
        // fail here.
        QVERIFY(picture.toImage().pixelColor(5, 5).lightness() < 60);
    }

    void startUpOpensContactsAndShowsTheMainWindowMaximised()
    {
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 12));
        ScriptedRunTime runTime;
        runTime.folder = file.folder();
        startProgram();
        // Checked without waiting: the splash must already be unloaded when startProgram()
        // returns.
        QVERIFY(!Forms::instance().isLoaded(FormName::frmSplash));
        auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
        QVERIFY(main);
        QVERIFY(main->isVisible());
        // The window state is a set of flags, so the maximised bit is tested alone; others, such
        // as the active one, may be set beside it.
        QVERIFY(main->windowState() & Qt::WindowMaximized);
        QCOMPARE(main->windowTitle(), QStringLiteral("Trovask"));
        // Load steps: help set up first, then the database name, then the store opens.
        QCOMPARE(runTime.helpFile(), file.folder() + QStringLiteral("/ORVEL.HLP"));
        QCOMPARE(main->store()->databaseName(), file.folder() + QStringLiteral("/orvel1.mdb"));
        QCOMPARE(main->store()->recordSource(), QStringLiteral("Contacts"));
        QCOMPARE(main->findChild<DataControl *>(QStringLiteral("Data1"))->caption(),
            QStringLiteral("Record 1 of 12"));
        // A busy pointer left on after start-up would show here.
        QCOMPARE(runTime.pointer, int(PointerDefault));
        QVERIFY(runTime.messages.isEmpty());
    }

    void aMissingCardFileIsReportedAfterTheLoadSteps()
    {
        // The store opens only once every Load step has run: when its error is shown, help is
        // set up, the selector and the grid name "Contacts", and the start keys still wait.
        struct Snapshot : ScriptedRunTime
        {
            // Copies the state at the moment the message appears, since later start-up steps would
            // change it. The call then goes on to the base class, which records the message for
            // the checks below.
            int msgBox(const QString &prompt, int style, const QString &title) override
            {
                auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
                helpAtMessage = helpFile();
                captionAtMessage = main->findChild<DataGrid *>(QStringLiteral("DBGrid"))->caption();
                pointersAtMessage = pointerHistory.size();
                return ScriptedRunTime::msgBox(prompt, style, title);
            }
            QString helpAtMessage;
            QString captionAtMessage;
            // Starts at -1 so that a message that never came cannot pass for one shown before any
            // pointer change, which gives 0.
            int pointersAtMessage = -1;
        };
        QTemporaryDir dir;
        Snapshot runTime;
        runTime.folder = dir.path();
        startProgram();
        auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
        QVERIFY(main && main->isVisible());
        QCOMPARE(runTime.messages.size(), 1);
        QCOMPARE(runTime.messages.first().prompt,
            QStringLiteral("Data error event hit err:")
                + RecordStore::errorText(RecordStore::ErrFileMissing));
        QCOMPARE(runTime.messages.first().style, 0);
        QVERIFY(runTime.messages.first().title.isEmpty());
        QCOMPARE(runTime.helpAtMessage, dir.path() + QStringLiteral("/ORVEL.HLP"));
        QCOMPARE(runTime.captionAtMessage, QStringLiteral("CONTACTS"));
        QCOMPARE(runTime.pointersAtMessage, 0);
        // The failed open must not leave a new, empty card file behind.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("orvel1.mdb"))));
    }

    void aCardFileAwayFromTheProgramIsMadePrivateOnTheFirstStartAndFoundAgain()
    {
        QTemporaryDir program;
        QTemporaryDir home;
        // Only the temporary home exists at this point; the first start has to make share/trovask
        // itself.
        const QString data = home.filePath(QStringLiteral("share/trovask"));
        const QString path = data + QStringLiteral("/orvel1.mdb");
        for (const QString &start : { QStringLiteral("first"), QStringLiteral("second") }) {
            // init() ran once for the whole test, so the second start needs its own reset and
            // definitions.
            Forms::instance().reset();
            defineForms();
            ScriptedRunTime runTime;
            runTime.folder = program.path();
            // With a data folder set, a missing card file is made there without a message; the
            // test above sets only the program folder and gets an error instead.
            runTime.dataFolder = data;
            startProgram();
            auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
            QVERIFY2(main && main->isVisible(), qPrintable(start));
            QCOMPARE(main->store()->databaseName(), path);
            // The caption may be filled in later by the event loop, so the check is repeated while
            // events are processed.
            QTRY_COMPARE(main->findChild<DataControl *>(QStringLiteral("Data1"))->caption(),
                QStringLiteral("Record 0 of 0"));
            QVERIFY2(runTime.messages.isEmpty(), qPrintable(start));
            // Help and the converter stay with the program.
            QCOMPARE(runTime.helpFile(), program.path() + QStringLiteral("/ORVEL.HLP"));
            // Owner, group and others (the "user" bits are the owner's again): 0700 and 0600.
            const auto modes
                = [](const QString &file) { return int(QFileInfo(file).permissions()) & 0x7077; };
            // Qt keeps owner, user, group and others in one hex digit each, and the mask 0x7077
            // drops the user digit. Mode 0700 reads as 0x7700 and becomes 0x7000; 0600 becomes
            // 0x6000. Read access for the group would add 0x0040 and fail.
            QCOMPARE(modes(data), 0x7000);
            QCOMPARE(modes(path), 0x6000);
            QVERIFY(!QFileInfo::exists(program.filePath(QStringLiteral("orvel1.mdb"))));
            // The window goes, and with it the file's lock, before the next start.
            Forms::instance().reset();
            // Deferred deletes normally wait for the event loop. Delivering them here destroys any
            // object queued for deletion now, before the next round opens the same file.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // orvel1.server beside the program, or in the user's own card folder: the server's cards
    // open, and orvel1.mdb is neither made, nor converted, nor read or changed, an old Access
    // one included.
    void aServerFileOpensTheServerAndLeavesOrvel1Alone_data()
    {
        QTest::addColumn<bool>("ownFolder");
        QTest::addColumn<QByteArray>("cardFile");
        // An Access 97 card file as the converter recognises it: Jet 3, three pages.
        QByteArray access(3 * 2048, '\0');
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end. Four bytes and the 15 letters of the name make 19, replacing 19, so the size stays
        // 3 * 2048 = 6144.
        access.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
        QTest::newRow("beside the program, no card file") << false << QByteArray();
        QTest::newRow("beside the program, an old Access card file") << false << access;
        // This is only the opening text of an SQLite file, not a usable database; the row relies
        // on the program leaving it unopened.
        QTest::newRow("beside the program, a card file") << false << QByteArray("SQLite format 3");
        QTest::newRow("the user's own card folder, no card file") << true << QByteArray();
        QTest::newRow("the user's own card folder, an old Access card file") << true << access;
    }
    void aServerFileOpensTheServerAndLeavesOrvel1Alone()
    {
        QFETCH(bool, ownFolder);
        QFETCH(QByteArray, cardFile);
        // The server is started and filled by the first row and kept for the others. Inserting the
        // two cards again for each row would break the expected count of 2.
        if (!m_serverUp) {
            START_THROWAWAY_CARD_FILE(m_server);
            QVERIFY(m_server.sql(
                QStringLiteral("INSERT INTO \"Contacts\"(\"Name\") VALUES('Alder'),('Brooks')")));
            // Set only after the cards are in, so a row that failed earlier does not make the next
            // one trust an empty server.
            m_serverUp = true;
        }
        QTemporaryDir program;
        QTemporaryDir home;
        const QString folder
            = ownFolder ? home.filePath(QStringLiteral("share/trovask")) : program.path();
        // The user's own folder does not exist yet; for the program folder, which does, mkpath()
        // simply succeeds.
        QVERIFY(QDir().mkpath(folder));
        QFile server(folder + QStringLiteral("/orvel1.server"));
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.write(m_server.conninfo().toUtf8() + "\n");
        server.close();
        const QString path = folder + QStringLiteral("/orvel1.mdb");
        if (!cardFile.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cardFile);
            file.close();
            // Old enough that any write or touch would show.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Setting the time needs an open file. ReadWrite keeps the content, where WriteOnly
            // alone would truncate it, and the time is set after the content was written and
            // closed so that this write cannot renew it.
            QVERIFY(file.setFileTime(
                QDateTime::currentDateTime().addDays(-400), QFileDevice::FileModificationTime));
            file.close();
        }
        // Lists path, size, modification time and content hash for each entry directly in the two
        // folders, so a new, removed, rewritten or merely touched file changes the list. When both
        // folders are the same, its entries appear twice in each list, which does not disturb the
        // comparison.
        const auto state = [&] {
            QStringList seen;
            for (const QString &dir : { program.path(), folder }) {
                // Hidden entries are included so that a temporary or lock file with a leading dot
                // is noticed too.
                const QFileInfoList entries = QDir(dir).entryInfoList(
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
                for (const QFileInfo &entry : entries) {
                    QFile file(entry.filePath());
                    const QByteArray hash = entry.isFile() && file.open(QIODevice::ReadOnly)
                        ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                              .toHex()
                        : QByteArray("-");
                    seen << QStringLiteral("%1 %2 %3 %4")
                                .arg(entry.filePath())
                                .arg(entry.size())
                                .arg(entry.lastModified().toMSecsSinceEpoch())
                                .arg(QString::fromLatin1(hash));
                }
            }
            return seen;
        };
        // Taken once the files are in place and before the start, so any difference later comes
        // from the program.
        const QStringList before = state();

        ScriptedRunTime runTime;
        runTime.folder = program.path();
        if (ownFolder)
            runTime.dataFolder = folder;
        startProgram();
        auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
        QVERIFY(main && main->isVisible());
        QTRY_COMPARE(main->findChild<DataControl *>(QStringLiteral("Data1"))->caption(),
            QStringLiteral("Record 1 of 2"));
        QVERIFY(main->store()->usesServer());
        QCOMPARE(main->store()->field(RecordStore::Name), QStringLiteral("Alder"));
        // The description may be evaluated even when the check passes, and first() is not allowed
        // on an empty list, hence the second test for emptiness.
        QVERIFY2(runTime.messages.isEmpty(),
            qPrintable(runTime.messages.isEmpty() ? QString() : runTime.messages.first().prompt));
        // Nothing beside it was made, converted, or touched, also by closing.
        QCOMPARE(state(), before);
        // Closing could still write something, so the window is destroyed completely and the
        // folders are compared a second time.
        Forms::instance().reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(state(), before);
        // The card file exists afterwards exactly when the row put one there.
        QCOMPARE(QFileInfo::exists(path), !cardFile.isEmpty());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/orvel1-access.mdb")));
    }

    void menuEntriesOpenTheirWindowsOnce_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<FormName>("form");
        QTest::newRow("Options / Social Security Number Lookup")
            << "mnuSSLookup" << FormName::frmSSLookup;
        QTest::newRow("Options / Calendar") << "mnuCalendar" << FormName::frmCalendar;
        QTest::newRow("Options / Find a Card") << "mnuFind" << FormName::frmFind;
    }
    void menuEntriesOpenTheirWindowsOnce()
    {
        QFETCH(QString, entry);
        QFETCH(FormName, form);
        TempCardFile file;
        ScriptedRunTime runTime;
        runTime.folder = file.folder();
        startProgram();
        auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
        QAction *action = main->findChild<QAction *>(entry);
        QVERIFY(action);
        action->trigger();
        // A QPointer turns null when its window is deleted. If the second trigger replaced the
        // window, the comparison would therefore fail even if the new one had the same address.
        QPointer<QWidget> first = Forms::instance().form(form);
        QVERIFY(first && first->isVisible());
        action->trigger();
        QCOMPARE(Forms::instance().form(form), first.data());
        // The main window stays usable beside it.
        QVERIFY(!first->isModal());
    }

    void theLogoPanelOpensThePriceListAndAboutIsModal()
    {
        TempCardFile file;
        ScriptedRunTime runTime;
        runTime.folder = file.folder();
        startProgram();
        auto *main = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
        QWidget *logo = main->findChild<QWidget *>(QStringLiteral("SSPanel1"));
        // The shape is looked up only for its position. The double-click goes to the top-level
        // window at the shape's centre, so Qt chooses the receiving widget as it does for a real
        // mouse.
        QWidget *shape = logo->findChild<QWidget *>(QStringLiteral("Shape1"));
        // A double-click on a white rectangle counts as one on the panel.
        QTest::mouseDClick(main->window()->windowHandle(), Qt::LeftButton, {},
            shape->mapTo(main->window(), shape->rect().center()));
        QWidget *prices = Forms::instance().form(FormName::frmPIPrice);
        QVERIFY(prices && prices->isVisible());
        QCOMPARE(runTime.modalShows, 0);
        // The trigger has to return while the modal window is still open, or the checks below
        // could not run. The run time counts the modal show: 0 after the price list, 1 after this.
        main->findChild<QAction *>(QStringLiteral("mnuAbout"))->trigger();
        QWidget *about = Forms::instance().form(FormName::frmAbout);
        QVERIFY(about && about->isVisible() && about->isModal());
        QCOMPARE(runTime.modalShows, 1);
    }

    void anOldAccessCardFileIsOfferedForConversion()
    {
        const QString fixture = QStringLiteral(TROVASK_LEGACY_FIXTURES "/test2V1997.mdb");
        if (!QFileInfo::exists(fixture))
            QSKIP("the Access fixtures are not beside the repository");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvel1.mdb"));
        // The test works on a copy under the name the program looks for, so the fixture itself
        // stays unchanged.
        QVERIFY(QFile::copy(fixture, path));
        ScriptedRunTime runTime;
        runTime.folder = dir.path();
        // Queued before the start because the question is asked during startProgram().
        runTime.answerNext(ResultNo);
        startProgram();
        // The first message offers the conversion. After the answer No the file is still an Access
        // file, so opening it raises the second message, the store's error.
        QCOMPARE(runTime.messages.size(), 2);
        QCOMPARE(runTime.messages.at(0).style, int(MsgYesNo));
        QVERIFY(runTime.messages.at(0).prompt.contains(dir.filePath("orvel1-access.mdb")));
        QCOMPARE(runTime.messages.at(1).prompt,
            QStringLiteral("Data error event hit err:")
                + RecordStore::errorText(RecordStore::ErrAccessFile));
        // Declining the conversion and the failed open still leave the main window on screen.
        QVERIFY(Forms::instance().form(FormName::frmKE_VORNS)->isVisible());
    }

    void exitEndsAtOnceButTheCloseBoxLetsOthersLive_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("File / Exit (Ctrl+E)") << true;
        QTest::newRow("the close box") << false;
    }
    void exitEndsAtOnceButTheCloseBoxLetsOthersLive()
    {
        QFETCH(bool, byExit);
        TempCardFile file;
        QVERIFY(file.fill(QStringLiteral("Contacts"), 2));
        ScriptedRunTime runTime;
        runTime.folder = file.folder();
        Forms &forms = Forms::instance();
        startProgram();
        // Another of the program's windows, open beside the card window.
        QWidget *other = forms.show(FormName::frmCalendar);
        auto *main = forms.formAs<MainWindow>(FormName::frmKE_VORNS);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // The edit is left pending here; no save is requested, so only the way out can bring it
        // into the file.
        main->store()->setField(RecordStore::Name, QStringLiteral("Saved on the way out"));
        if (byExit) {
            // Qt delivers a shortcut only in the active window, so Ctrl+E would be lost if the key
            // came before activation.
            main->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(main));
            QTest::keyClick(main, Qt::Key_E, Qt::ControlModifier);
        } else {
            main->close();
        }
        QVERIFY(!forms.isLoaded(FormName::frmKE_VORNS));
        // The run time only counts the request to end the program, so the test carries on after
        // Exit. Exit must ask once, the close box not at all.
        QCOMPARE(runTime.programEnds, byExit ? 1 : 0);
        // The calendar must still be the same window, neither closed nor opened anew.
        QCOMPARE(forms.form(FormName::frmCalendar), other);
        // Unload told help to quit, and the store saved and let the file go.
        QCOMPARE(runTime.helpCalls.size(), 1);
        // One help call in total, so unloading asks help to quit exactly once on either way out.
        QCOMPARE(runTime.helpCalls.first().command, unsigned(HelpQuit));
        QCOMPARE(file.column(QStringLiteral("Contacts"), QStringLiteral("Name")).first(),
            QStringLiteral("Saved on the way out"));
    }

private:
    // A member rather than a local, so the server lives on between data rows, until the test
    // object is destroyed.
    ThrowawayServer m_server;
    bool m_serverUp = false;
};

// Creates a full QApplication, which the widgets, shortcuts and mouse events in these tests need.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
