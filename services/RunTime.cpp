/*
 * Holds the installed services and the progress display. current() falls back to QtRunTime::own(),
 * built at its first use, when nothing is installed. The first showProgress() starts the clock,
 * later calls open and update the window, and endProgress() resets both.
 */
#include "RunTime.h"

#include "ProgressWindow.h"
#include "QtRunTime.h"

#include <QCoreApplication>
#include <QLocale>

namespace {
RunTime *g_current = nullptr;
}

RunTime::~RunTime() = default;

void RunTime::showProgress(const QString &text, qint64 done, qint64 total)
{
    if (!m_progressClock.isValid())
        m_progressClock.start();
    // The delay counts only until the window exists: with 400 ms, calls at 0 and 300 show nothing,
    // one at 450 opens it.
    if (!m_progress && m_progressClock.elapsed() < progressDelayMs())
        return;
    if (!m_progress) {
        m_progress = new ProgressWindow;
        m_progress->setProgress(text, done, total);
        m_progress->adjustSize();
        m_progress->show();
        m_progress->raise();
    } else {
        m_progress->setProgress(text, done, total);
    }
    // Painted now, and the window system answered; what the user types waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void RunTime::endProgress()
{
    m_progressClock.invalidate();
    // The QPointer turns null by itself, and deleting null does nothing, so repeated calls are
    // fine.
    delete m_progress;
}

QString RunTime::todayText() const
{
    return QLocale::system().toString(today(), QLocale::ShortFormat);
}

QtRunTime &QtRunTime::own()
{
    static QtRunTime own;
    return own;
}

RunTime &RunTime::current()
{
    return g_current ? *g_current : QtRunTime::own();
}

void RunTime::setCurrent(RunTime *runTime)
{
    g_current = runTime;
}

QString RunTime::title()
{
    return QStringLiteral("Trovask");
}
