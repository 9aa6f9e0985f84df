/*
 * Sends HelpEngine the contents, context and quit commands through winHelp and checks the page,
 * title and windows that follow. Each test but the last builds its own engine on the stack, so
 * engine and viewer go away at the end of the test; the last reaches an installed engine through
 * QtRunTime. The window counts look through the whole application's top-level widgets, so a viewer
 * left over from one test would upset the next. Where help cannot be shown, the tests want a false
 * return and an explanation in the viewer itself.
 */
#include "HelpEngine.h"
#include "HelpViewer.h"
#include "QtRunTime.h"
#include "RunTime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
// QStringLiteral works on a literal alone, so the build has to define the macro as a quoted
// string.
const QString HelpFile = QStringLiteral(TROVASK_HELP_FILE);

// Counts viewers that can be seen; one that is hidden but still exists adds nothing.
int viewersOnScreen()
{
    int count = 0;
    // The && gives a bool, so each widget adds 0 or 1.
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<HelpViewer *>(widget) && widget->isVisible();
    return count;
}

// Visibility plays no part here, unlike in viewersOnScreen: a message box that is hidden but still
// exists counts too.
bool anyMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(widget))
            return true;
    }
    return false;
}
} // namespace

class TestHelpEngine : public QObject
{
    Q_OBJECT
private slots:
    void contentsShowsTheContentsTopic()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0x1234, HelpFile, HelpContents, 0));
        QVERIFY(engine.viewer());
        QVERIFY(engine.viewer()->isVisible());
        // The qthelp scheme is Qt Help's own, so this shows that the page came out of the help
        // file and not from a loose file on disk.
        QCOMPARE(engine.viewer()->currentTopic().scheme(), QStringLiteral("qthelp"));
        QCOMPARE(engine.viewer()->currentTopic().fileName(), QStringLiteral("index.html"));
        QVERIFY(engine.viewer()->pageText().contains(QStringLiteral("Trovask Help")));
    }

    // Every context number the program asks for leads to a topic of its own.
    void theHelpFileHoldsEveryTopic_data()
    {
        // The headings below are plain literals; QTest turns them into QString as they are
        // streamed, so they fit the second column's type.
        QTest::addColumn<int>("contextId");
        QTest::addColumn<QString>("heading");
        QTest::newRow("30, the firm") << 30 << "About Orvanel";
        QTest::newRow("210, the File menu") << 210 << "The File menu";
        QTest::newRow("220, the Options menu") << 220 << "The Options menu";
        QTest::newRow("230, Info about Orvanel") << 230 << "Options / Info about Orvanel";
        QTest::newRow("240, Find a Card") << 240 << "Options / Find a Card";
        QTest::newRow("310, the Help menu") << 310 << "The Help menu";
        QTest::newRow("330, Help / Contents") << 330 << "Help / Contents";
    }
    void theHelpFileHoldsEveryTopic()
    {
        QFETCH(int, contextId);
        QFETCH(QString, heading);
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, quintptr(contextId)));
        // The heading has to be the first text on the page, so a wrong topic that merely mentions
        // it further down fails. The title need only contain it, since it also names the program.
        QVERIFY(engine.viewer()->pageText().startsWith(heading));
        QVERIFY(engine.viewer()->windowTitle().contains(heading));
    }

    // Walks the help from its contents page, first in, first out: each page's links join the end
    // of toVisit, and seen holds the paths already read.
    void everyLinkLeadsToAPageOfTheFile()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        QList<QUrl> toVisit { engine.viewer()->currentTopic() };
        QSet<QString> seen;
        // Group 1 is the address between the double quotes: href="firm.html" gives firm.html. An
        // address in single quotes would go unnoticed.
        const QRegularExpression reference(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
        while (!toVisit.isEmpty()) {
            const QUrl page = toVisit.takeFirst();
            // A page linked from several places is queued several times. Skipping it here is also
            // what ends the walk when pages link to each other.
            if (seen.contains(page.path()))
                continue;
            seen.insert(page.path());
            const QByteArray data = engine.fileData(page);
            // No data means that a link points at something the file does not hold; the failure
            // then prints that address.
            QVERIFY2(!data.isEmpty(), qPrintable(page.toString()));
            auto matches = reference.globalMatch(QString::fromUtf8(data));
            while (matches.hasNext()) {
                // Links are relative to the page they stand on, so firm.html found on the contents
                // page becomes a full address beside it.
                const QUrl target = page.resolved(QUrl(matches.next().captured(1)));
                // A link to a web site would fail here, so such addresses can stand in the pages
                // only as text.
                QCOMPARE(target.scheme(), QStringLiteral("qthelp"));
                // The fragment names a place within a page, not a file: page.html#part is fetched
                // as page.html.
                toVisit.append(target.adjusted(QUrl::RemoveFragment));
            }
        }
        // The contents reach every page written for the help, and the file holds each: a page
        // left out of the project or linked from nowhere shows here.
        QStringList reached;
        // Only file names are kept, because the source folder is listed by bare names too. The set
        // has no order of its own, and the lists are compared position by position, so both are
        // sorted first.
        for (const QString &path : seen)
            reached << QFileInfo(path).fileName();
        reached.sort();
        QStringList written = QDir(QStringLiteral(TROVASK_HELP_SOURCES))
                                  .entryList({ QStringLiteral("*.html"), QStringLiteral("*.css"),
                                                 QStringLiteral("*.png") },
                                      QDir::Files);
        written.sort();
        // Shows at once when the source folder is wrong or empty, before the longer comparison.
        QVERIFY(written.contains(QStringLiteral("index.html")));
        QCOMPARE(reached, written);
    }

    void oneViewerServesEveryCall()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        HelpViewer *first = engine.viewer();
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 30));
        // The same pointer means that the window was reused, not closed and replaced by another.
        QCOMPARE(engine.viewer(), first);
        QCOMPARE(first->currentTopic().fileName(), QStringLiteral("firm.html"));
        QCOMPARE(viewersOnScreen(), 1);
    }

    void quitClosesTheViewer()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 210));
        QVERIFY(engine.winHelp(0, HelpFile, HelpQuit, 0));
        QVERIFY(!engine.viewer());
        // No events are processed between the quit and this count, so the viewer has to be off the
        // screen by the time winHelp returns.
        QCOMPARE(viewersOnScreen(), 0);
        // Help asked for again after quitting comes up in a new viewer.
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        QCOMPARE(viewersOnScreen(), 1);
    }

    void quitWithoutHelpEverOpenedIsHarmless()
    {
        HelpEngine engine;
        // Quitting with nothing open counts as success, and no viewer may be created just to be
        // closed.
        QVERIFY(engine.winHelp(0, HelpFile, HelpQuit, 0));
        QVERIFY(!engine.viewer());
        QCOMPARE(viewersOnScreen(), 0);
    }

    void anUnknownContextNumberIsSaidInTheViewer()
    {
        HelpEngine engine;
        // The false return tells the caller, the page tells the user; the viewer therefore has to
        // open even though there is no topic to show.
        QVERIFY(!engine.winHelp(0, HelpFile, HelpContext, 999));
        QVERIFY(engine.viewer()->isVisible());
        QVERIFY(engine.viewer()->pageText().contains(QStringLiteral("context number 999")));
    }

    void aMissingHelpFileIsSaidInTheViewer_data()
    {
        // QTest checks each streamed value against the exact type of its column, hence the casts
        // in the rows.
        QTest::addColumn<unsigned>("command");
        QTest::addColumn<quintptr>("data");
        QTest::newRow("contents") << unsigned(HelpContents) << quintptr(0);
        QTest::newRow("a context number") << unsigned(HelpContext) << quintptr(30);
    }
    void aMissingHelpFileIsSaidInTheViewer()
    {
        QFETCH(unsigned, command);
        QFETCH(quintptr, data);
        QTemporaryDir folder;
        // The temporary folder is new and empty, so the file cannot exist there.
        const QString missing = folder.filePath(QStringLiteral("ORVEL.HLP"));
        HelpEngine engine;
        QVERIFY(!engine.winHelp(0, missing, command, data));
        QVERIFY(engine.viewer()->isVisible());
        QVERIFY(
            engine.viewer()->pageText().contains(missing + QStringLiteral(" could not be found")));
        QVERIFY(!anyMessageBox());
        // Quitting succeeds although the file is missing, and it takes the problem page away as
        // well.
        QVERIFY(engine.winHelp(0, missing, HelpQuit, 0));
        QVERIFY(!engine.viewer());
    }

    void aDamagedHelpFileIsSaidInTheViewer()
    {
        QTemporaryDir folder;
        const QString damaged = folder.filePath(QStringLiteral("ORVEL.HLP"));
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a help file at all");
        // Closing writes the buffered text to disk before the engine opens the file.
        file.close();
        HelpEngine engine;
        QVERIFY(!engine.winHelp(0, damaged, HelpContents, 0));
        QVERIFY(
            engine.viewer()->pageText().contains(damaged + QStringLiteral(" could not be read")));
        QVERIFY(!anyMessageBox());
    }

    void aHelpFilePutBackIsUsedAtTheNextCall()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ORVEL.HLP"));
        HelpEngine engine;
        // The failure must not be remembered: the same engine gets the same path again below, once
        // the file is there.
        QVERIFY(!engine.winHelp(0, path, HelpContents, 0));
        QVERIFY(QFile::copy(HelpFile, path));
        QVERIFY(engine.winHelp(0, path, HelpContext, 30));
        QCOMPARE(engine.viewer()->currentTopic().fileName(), QStringLiteral("firm.html"));
    }

    void theCollectionFolderGoesWithTheEngine()
    {
        // Declared outside the block so that the path outlives the engine.
        QString folder;
        {
            HelpEngine engine;
            QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
            folder = engine.collectionFolder();
            // Finding a collection file while the engine lives gives the check after the block its
            // meaning; a folder that never existed would pass that one too.
            QVERIFY(!QDir(folder).entryList({ QStringLiteral("*.qhc") }, QDir::Files).isEmpty());
        }
        QVERIFY(!QDir(folder).exists());
        QCOMPARE(viewersOnScreen(), 0);
    }

    void theProgramsServicesReachTheInstalledEngine()
    {
        RunTime::setCurrent(nullptr);
        installHelpEngine();
        // The test holds no engine itself, so a viewer on screen shows that the call found its way
        // to the installed one.
        QVERIFY(QtRunTime::own().winHelp(0, HelpFile, HelpContext, 230));
        QCOMPARE(viewersOnScreen(), 1);
        QVERIFY(QtRunTime::own().winHelp(0, HelpFile, HelpQuit, 0));
        QCOMPARE(viewersOnScreen(), 0);
        // The running program drops the engine when it quits; here the test does.
        delete qApp->findChild<HelpEngine *>();
        // With the engine gone the call reports failure and opens no window.
        QVERIFY(!QtRunTime::own().winHelp(0, HelpFile, HelpContents, 0));
        QCOMPARE(viewersOnScreen(), 0);
    }
};

QTEST_MAIN(TestHelpEngine)
#include "tst_helpengine.moc"
