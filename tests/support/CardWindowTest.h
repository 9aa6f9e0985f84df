#pragma once

#include "DataControl.h"
#include "Forms.h"
#include "MainWindow.h"
#include "OpenCardWindow.h"
#include "ScriptedRunTime.h"
#include "TempCardFile.h"

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTest>

#include <memory>

// A control of a window by its object name. A missing one ends the run at once, naming it: a
// renamed control would otherwise show up as a crash far from its cause.
template <class T = QWidget> T *controlOf(const QWidget *window, const QString &name)
{
    T *found = window->findChild<T *>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

// The base of the tests that drive the card file window: a fresh card file, scripted run-time
// services of type RT whose program folder holds it, and the window opened on them as the
// program opens it. Each test's init() calls openWindow(), its cleanup() closeWindow().
template <class RT = ScriptedRunTime> class CardWindowTest : public QObject
{
protected:
    // Runs `seed` (SQL) on the new file before the window opens. False when the file could not
    // be filled or the window did not come up.
    [[nodiscard]] bool openWindow(const QString &seed = QString())
    {
        m_file = std::make_unique<TempCardFile>();
        if (!seed.isEmpty() && !m_file->exec(seed))
            return false;
        m_rt = std::make_unique<RT>();
        m_rt->folder = m_file->folder();
        m_window = openCardWindow(*m_rt);
        return m_window != nullptr;
    }
    // Unloads every window, which lets the file go, then removes the services and the file.
    void closeWindow()
    {
        Forms::instance().reset();
        m_window = nullptr;
        m_rt.reset();
        m_file.reset();
    }

    template <class T = QWidget> T *child(const QString &name) const
    {
        return controlOf<T>(m_window, name);
    }
    template <class T = QWidget> T *child(const char *name) const
    {
        return controlOf<T>(m_window, QLatin1String(name));
    }

    // The navigation bar's "Record n of m".
    QString caption() const { return child<DataControl>("Data1")->caption(); }
    QString text(const char *name) const { return child<QLineEdit>(name)->text(); }
    void click(const char *name) { QTest::mouseClick(child(name), Qt::LeftButton); }
    // Types at the end of what the box holds, as a user who clicks into it and goes on.
    void typeInto(const char *name, const QString &typed)
    {
        child(name)->setFocus();
        QTest::keyClick(child(name), Qt::Key_End);
        QTest::keyClicks(child(name), typed);
    }

    std::unique_ptr<TempCardFile> m_file;
    std::unique_ptr<RT> m_rt;
    MainWindow *m_window = nullptr;
};
