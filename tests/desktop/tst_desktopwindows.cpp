#include "DataControl.h"
#include "Desktop.h"
#include "HelpViewer.h"
#include "TempCardFile.h"
#include "ThreeDPanel.h"
#include "Twips.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>

// Every window of the program on a real desktop, at the scale the test runs at (100 % or
// 200 %): what a screen reader reads of it through AT-SPI, a picture of it for a person to
// look at, and the navigation bar's position text.
class TestDesktopWindows : public QObject
{
    Q_OBJECT

    TempCardFile *m_file = nullptr;
    DesktopRunTime *m_rt = nullptr;
    MainWindow *m_window = nullptr;

    // Runs the AT-SPI walk over this process's windows; the ones given must be showing, each
    // with its role. The walk's report is the failure message.
    void walk(const QString &name, const QStringList &windows)
    {
        QString report;
        const bool read = readByScreenReader(name, windows, {}, &report);
        qInfo().noquote() << report;
        QVERIFY2(read, qPrintable(report));
    }

    QWidget *showForm(FormName name)
    {
        QWidget *form = Forms::instance().form(name);
        if (!form || !QTest::qWaitForWindowExposed(form))
            return nullptr;
        QTest::qWait(150); // the window manager's frame is drawn
        return form;
    }

    void trigger(const char *action)
    {
        QAction *found = m_window->findChild<QAction *>(QLatin1String(action));
        QVERIFY2(found, action);
        found->trigger();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_DESKTOP();
        m_file = new TempCardFile;
        QVERIFY(m_file->exec(QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES('Alder & Finch','(312) "
            "555-0147','','Retainer. Bail bonds in Peoria.','1/2/99'),"
            "('Brooks, Marian','555-0101','','',''),('Castellane','555-0199','','',''),"
            "('Dunmore','555-0123','','','');")));
        QVERIFY(QFile::copy(
            QStringLiteral(TROVASK_HELP_FILE), m_file->folder() + QStringLiteral("/ORVEL.HLP")));
        m_rt = new DesktopRunTime;
        m_rt->folder = m_file->folder();
        m_rt->realHelp = true;
        m_window = openProgramWindow(*m_rt);
        QVERIFY(m_window);
    }

    void cleanupTestCase()
    {
        // Its Unload closes the help viewer, which must go while the application is up.
        Forms::instance().unload(FormName::frmKE_VORNS);
        Forms::instance().reset();
        QTest::qWait(20);
        delete m_rt;
        delete m_file;
    }

    // Each position text, up to seven digits both sides, fits whole between the buttons at
    // a size that can be read; the buttons stay where they are.
    void theNavigationBarShowsEveryPositionWhole_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : { "Record 1 of 4", "Record 0 of 0", "Record 741272 of 1000000",
                 "Record 9999999 of 9999999", "Record 8888888 of 8888888" })
            QTest::newRow(text) << text;
    }
    void theNavigationBarShowsEveryPositionWhole()
    {
        QFETCH(QString, text);
        auto *bar = m_window->findChild<DataControl *>(QStringLiteral("Data1"));
        auto *label = bar->findChild<QLabel *>(QStringLiteral("Data1Caption"));
        const QString before = bar->caption();
        bar->setCaption(text);
        QCOMPARE(label->text(), text);
        QTest::qWait(50);

        const QFontMetricsF metrics(label->font());
        QVERIFY2(metrics.horizontalAdvance(text) <= label->contentsRect().width(),
            qPrintable(QStringLiteral("%1 px of text in %2 px")
                           .arg(metrics.horizontalAdvance(text))
                           .arg(label->contentsRect().width())));
        QVERIFY(metrics.height() <= label->contentsRect().height());
        QVERIFY2(label->font().pointSizeF() >= 7.0,
            qPrintable(QString::number(label->font().pointSizeF())));
        // The label lies between the buttons, which keep their places.
        const int side = Twips::toPixels(300);
        const QStringList buttons { "Data1First", "Data1Previous", "Data1Next", "Data1Last" };
        const QList<int> lefts { 0, side, bar->width() - 2 * side, bar->width() - side };
        for (int i = 0; i < buttons.size(); ++i) {
            auto *button = bar->findChild<QAbstractButton *>(buttons.at(i));
            QCOMPARE(button->geometry(), QRect(lefts.at(i), 0, side, side));
            QVERIFY(!button->geometry().intersects(label->geometry()));
        }
        QCOMPARE(bar->geometry(), Twips::rect(720, 5760, 3015, 300));

        const QPoint corner = bar->mapToGlobal(QPoint(0, 0));
        const QPixmap shot
            = bar->screen()->grabWindow(0, corner.x(), corner.y(), bar->width(), bar->height());
        QString file = text;
        file.replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(shot.save(outputFolder(QStringLiteral("screens/%1").arg(scalePercent()))
            + QStringLiteral("/navigation-") + file + QStringLiteral(".png")));
        bar->setCaption(before);
    }

    // The small window a long close shows its progress in: a dialog named by the program's
    // title over the card window, its text and its bar named as the text reads.
    void theProgressWindowReadsRightToAScreenReader()
    {
        m_rt->showProgress(
            QStringLiteral("Wiping deleted and changed text from the card file..."), 300, 1000);
        QWidget *progress = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("frmProgress"))
                progress = top;
        }
        QVERIFY(progress);
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        QTest::qWait(150);
        QVERIFY(saveScreenshot(progress, QStringLiteral("progress")));
        walk(QStringLiteral("progress"),
            { QStringLiteral("frame=Trovask"), QStringLiteral("dialog=Trovask") });
        m_rt->endProgress();
    }

    // The way a screen reader reads the program: every window a frame (or, the modal About
    // box, a dialog) named by its title, no frame inside a window, every control named. A
    // picture of each window goes to build/test-output/screens/<scale>/.
    void everyWindowReadsRightToAScreenReader()
    {
        QTest::qWait(100);
        QVERIFY(saveScreenshot(m_window, QStringLiteral("main")));

        Forms::instance().show(FormName::frmPIPrice);
        QWidget *prices = showForm(FormName::frmPIPrice);
        QVERIFY(prices);
        QVERIFY(saveScreenshot(prices, QStringLiteral("price-list")));

        trigger("mnuCalendar");
        QWidget *calendar = showForm(FormName::frmCalendar);
        QVERIFY(calendar);
        QVERIFY(saveScreenshot(calendar, QStringLiteral("calendar")));

        trigger("mnuSSLookup");
        QWidget *lookup = showForm(FormName::frmSSLookup);
        QVERIFY(lookup);
        QVERIFY(saveScreenshot(lookup, QStringLiteral("lookup")));

        trigger("mnuFind");
        QWidget *find = showForm(FormName::frmFind);
        QVERIFY(find);
        QTest::keyClicks(
            find->findChild<QWidget *>(QStringLiteral("txtFind")), QStringLiteral("peoria"));
        QTRY_VERIFY(m_window->store()->isSearchDone());
        QTest::qWait(100);
        QVERIFY(saveScreenshot(find, QStringLiteral("find")));

        trigger("mnuContents");
        HelpViewer *help = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if ((help = qobject_cast<HelpViewer *>(top)) && help->isVisible())
                    return true;
            }
            return false;
        }));
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QTRY_VERIFY(help->windowTitle().contains(QLatin1String(" - ")));
        QTest::qWait(150);
        QVERIFY(saveScreenshot(help, QStringLiteral("help")));

        // Modal: the scripted run time returns at once and leaves it showing.
        trigger("mnuAbout");
        QWidget *about = showForm(FormName::frmAbout);
        QVERIFY(about);
        QVERIFY(about->isModal());
        QTest::qWait(800); // the credits scroll up
        QVERIFY(saveScreenshot(about, QStringLiteral("about")));

        const QStringList always {
            QStringLiteral("frame=Trovask"),
            QStringLiteral("frame=Orvanel - PI Price List"),
            QStringLiteral("frame=Calendar"),
            QStringLiteral("frame=Social Security Number Lookup"),
            QStringLiteral("frame=Find a Card"),
            QStringLiteral("frame=") + help->windowTitle(),
        };
        walk(QStringLiteral("with-about"),
            always + QStringList { QStringLiteral("dialog=Trovask v1.0 ") });
        if (QTest::currentTestFailed())
            return;

        // A double-click on the firm's name swaps the About box for the picture window.
        auto *name = about->findChild<ThreeDPanel *>(QStringLiteral("SSPanel1"));
        QTest::mouseDClick(name, Qt::LeftButton);
        QWidget *picture = showForm(FormName::frmVex);
        QVERIFY(picture);
        QVERIFY(!about->isVisible());
        QVERIFY(saveScreenshot(picture, QStringLiteral("picture")));
        walk(QStringLiteral("with-picture"),
            always + QStringList { QStringLiteral("frame=Vex Calloway  -  Fanatasy Agent") });
    }
};

QTEST_MAIN(TestDesktopWindows)
#include "tst_desktopwindows.moc"
