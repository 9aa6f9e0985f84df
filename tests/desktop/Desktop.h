#pragma once

#include "Forms.h"
#include "MainWindow.h"
#include "Program.h"
#include "QtRunTime.h"
#include "ScriptedRunTime.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

// What the window tests on a real desktop share: the scripted run-time services, the
// program's own windows opened as the program opens them, and where pictures go.

// Skips the test outside the desktop of scripts/desktop-session; inside it, the platform must
// be the real X one.
#define REQUIRE_DESKTOP()                                                                          \
    do {                                                                                           \
        if (qgetenv("TROVASK_DESKTOP_SESSION") != "1")                                             \
            QSKIP("needs the desktop of scripts/desktop-session");                                 \
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));                          \
    } while (false)

// Scripted message boxes and program end; help commands are recorded and, when asked for,
// also carried out by the program's help engine so that its viewer opens.
class DesktopRunTime : public ScriptedRunTime
{
public:
    bool realHelp = false;

    bool winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data) override
    {
        ScriptedRunTime::winHelp(owner, helpFile, command, data);
        return realHelp ? QtRunTime::own().winHelp(owner, helpFile, command, data) : true;
    }
};

// Waits until the window manager has put the window where it stays: maximised, its frame in
// the corner of the screen's free area.
[[nodiscard]] inline bool waitForMaximised(QWidget *window)
{
    return QTest::qWaitFor([window] {
        return window->isMaximized()
            && window->frameGeometry().topLeft() == window->screen()->availableGeometry().topLeft()
            && window->frameGeometry().width() == window->screen()->availableGeometry().width();
    });
}

// The card window from the program's own list of windows, shown maximised and active, with
// the focus in it and the two start-up keys done. nullptr when it did not come up.
[[nodiscard]] inline MainWindow *openProgramWindow(ScriptedRunTime &runTime)
{
    defineForms();
    const int before = runTime.pointerHistory.size();
    auto *window = qobject_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    window->activateWindow();
    const bool ready = QTest::qWaitForWindowActive(window) && waitForMaximised(window)
        && QTest::qWaitFor([&] { return runTime.pointerHistory.size() >= before + 5; });
    return ready ? window : nullptr;
}

// A folder of the test's output, made if need be: build/test-output/<name>.
inline QString outputFolder(const QString &name)
{
    QString root = qEnvironmentVariable("TROVASK_TEST_OUTPUT");
    if (root.isEmpty())
        root = QDir::currentPath() + QStringLiteral("/test-output");
    const QString folder = root + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

// The scale the test runs at, as a percentage: 100 or 200.
inline int scalePercent()
{
    const double factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
        : 1.0;
    return qRound(factor * 100);
}

// What the screen shows of the window, its frame and title bar included, as a person sees it.
inline bool saveScreenshot(QWidget *window, const QString &name)
{
    QScreen *screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString folder = outputFolder(QStringLiteral("screens/%1").arg(scalePercent()));
    return !shot.isNull() && shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Reads this process's windows through AT-SPI as a screen reader does (atspi_walk.py): the
// windows given ("frame=Title", "dialog=Title", "alert=Title") must be the ones showing, every
// control named, and each text of `says` read out by some object. The tree read goes to
// build/test-output/atspi/<name>-<scale>.txt; the walk's report to *report.
[[nodiscard]] inline bool readByScreenReader(
    const QString &name, const QStringList &windows, const QStringList &says, QString *report)
{
    QStringList arguments { QStringLiteral(TROVASK_ATSPI_WALK), QStringLiteral("--pid"),
        QString::number(QCoreApplication::applicationPid()), QStringLiteral("--tree"),
        outputFolder(QStringLiteral("atspi"))
            + QStringLiteral("/%1-%2.txt").arg(name).arg(scalePercent()) };
    for (const QString &window : windows)
        arguments << QStringLiteral("--window") << window;
    for (const QString &text : says)
        arguments << QStringLiteral("--says") << text;
    QProcess walker;
    walker.setProcessChannelMode(QProcess::MergedChannels);
    // The walk asks this process over the bus, object by object: the event loop runs
    // meanwhile, without the pauses of a polling wait.
    QEventLoop loop;
    QObject::connect(&walker, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&walker, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    walker.start(QStringLiteral("/usr/bin/python3"), arguments);
    loop.exec();
    if (walker.state() != QProcess::NotRunning) {
        walker.kill();
        walker.waitForFinished();
        *report = QStringLiteral("the walk did not end in time");
        return false;
    }
    *report = QString::fromUtf8(walker.readAll()).trimmed();
    if (report->isEmpty())
        *report = walker.errorString();
    return walker.exitStatus() == QProcess::NormalExit && walker.exitCode() == 0
        && report->contains(QLatin1String(" windows read in "));
}
