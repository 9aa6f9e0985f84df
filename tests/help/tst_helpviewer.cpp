/*
 * Opens topics through HelpEngine and then works the viewer by its buttons, found by object name,
 * checking the topic, the title and which buttons are enabled. The names helpBack, helpForward,
 * helpContents and helpPage are thus part of what the viewer must keep. Each test has its own
 * engine, so the history of topics starts empty.
 */
#include "HelpEngine.h"
#include "HelpViewer.h"
#include "RunTime.h"

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

namespace {
const QString HelpFile = QStringLiteral(TROVASK_HELP_FILE);
}

class TestHelpViewer : public QObject
{
    Q_OBJECT
private slots:
    void backAndForwardStepThroughTheTopicsSeen()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 30));
        HelpViewer *viewer = engine.viewer();
        auto *back = viewer->findChild<QPushButton *>(QStringLiteral("helpBack"));
        auto *forward = viewer->findChild<QPushButton *>(QStringLiteral("helpForward"));
        // findChild gives null for an unknown name, so this has to come before the buttons are
        // used.
        QVERIFY(back && forward);
        // Two topics were opened, contents and then firm, so there is one step back and none
        // forward.
        QVERIFY(back->isEnabled());
        QVERIFY(!forward->isEnabled());

        // The click is handled before mouseClick returns, so the results can be checked without
        // waiting.
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(viewer->currentTopic().fileName(), QStringLiteral("index.html"));
        QVERIFY(!back->isEnabled());
        QVERIFY(forward->isEnabled());

        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(viewer->currentTopic().fileName(), QStringLiteral("firm.html"));
        QVERIFY(viewer->pageText().contains(QStringLiteral("www.orvanel.example")));
    }

    void theContentsButtonShowsTheContents()
    {
        HelpEngine engine;
        // Starts on a page other than the contents, so that the click has something to change.
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 310));
        auto *contents = engine.viewer()->findChild<QPushButton *>(QStringLiteral("helpContents"));
        QVERIFY(contents);
        QTest::mouseClick(contents, Qt::LeftButton);
        QCOMPARE(engine.viewer()->currentTopic().fileName(), QStringLiteral("index.html"));
    }

    void aProblemPageOffersNoWayBack()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 30));
        // The two topics before this gave Back somewhere to go; the failed call has to disable it
        // all the same.
        QVERIFY(!engine.winHelp(0, HelpFile, HelpContext, 12345));
        auto *back = engine.viewer()->findChild<QPushButton *>(QStringLiteral("helpBack"));
        QVERIFY(!back->isEnabled());
        QVERIFY(engine.viewer()->pageText().startsWith(QStringLiteral("Help is not available")));
    }

    void theTitleNamesTheTopic()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContext, 220));
        QCOMPARE(engine.viewer()->windowTitle(),
            RunTime::title() + QStringLiteral(" Help - The Options menu"));
    }

    void everyControlHasAnAccessibleName()
    {
        HelpEngine engine;
        QVERIFY(engine.winHelp(0, HelpFile, HelpContents, 0));
        const auto buttons = engine.viewer()->findChildren<QPushButton *>();
        // Back, Forward and Contents. A button added to the viewer has to be counted here, and the
        // loop then asks it for an accessible name too.
        QCOMPARE(buttons.size(), 3);
        for (const QPushButton *button : buttons)
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        const auto *page = engine.viewer()->findChild<QTextBrowser *>(QStringLiteral("helpPage"));
        QVERIFY(page);
        QVERIFY(!page->accessibleName().isEmpty());
    }
};

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
