#pragma once

#include <QDate>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>

class ProgressWindow;
class QWidget;

// Message box styles and results, mouse pointer shapes and help engine commands keep the
// numbers the card file's handlers were written against.
// MsgDefaultButton2 makes the second button (No) the one that Enter presses: for questions
// whose Yes loses something.
enum MsgStyle { MsgOk = 0, MsgYesNo = 4, MsgCritical = 16, MsgDefaultButton2 = 256 };
enum MsgResult { ResultOk = 1, ResultYes = 6, ResultNo = 7 };
enum MousePointer { PointerDefault = 0, PointerHourglass = 11 };
enum HelpCommand : unsigned { HelpContext = 0x0001, HelpQuit = 0x0002, HelpContents = 0x0003 };
// What a file chooser asks for: a file to read from, or a name to write to.
enum class FileChoice { Open, Save };

// The services every window uses. The program runs on QtRunTime; a test installs a scripted
// one that answers message boxes, keeps a fixed date and never blocks on a modal window.
class RunTime
{
public:
    virtual ~RunTime();

    // Shows the prompt and waits; an empty title is the program's title, "Trovask".
    virtual int msgBox(const QString &prompt, int style = MsgOk, const QString &title = {}) = 0;

    // The screen-wide pointer: the shape holds over every window until it is set again.
    virtual void setMousePointer(int shape) = 0;
    virtual int mousePointer() const = 0;

    // The folder that holds the program, with no closing separator unless it is the root.
    virtual QString appPath() const = 0;
    // The folder that holds the card file: the program's folder unless the user cannot write
    // there (an installed program) or others can too, then the user's data folder
    // (CardFolder.h).
    virtual QString cardFolder() const { return appPath(); }

    virtual QDate today() const = 0;
    // Today's date in the system's short date form of the moment.
    QString todayText() const;

    // Asks the user for a file, over the active window: one that exists to read (Open), or a
    // name to write to (Save: a file already there is confirmed first, and a name typed without
    // an extension gets the one of the filter in force). `filters` as a file dialog takes them
    // ("CSV (*.csv)"), the first in force at first; `suggested` a file name or a path (a bare
    // name stands in the user's home folder). Returns the path chosen, or an empty text when
    // the user cancelled; *selectedFilter, when given, is the filter in force at the choice.
    virtual QString chooseFile(FileChoice kind, const QString &title, const QStringList &filters,
        const QString &suggested = {}, QString *selectedFilter = nullptr)
        = 0;

    // Returns once the form is hidden or destroyed; other windows take no input meanwhile.
    virtual void runModal(QWidget *form) = 0;

    // Ends the program at once; no window's Unload runs.
    virtual void endProgram() = 0;

    // A step the user waits for that may take more than a moment (closing a large card file),
    // called now and then while it runs: once it has run for progressDelayMs(), a small window
    // shows `text` and how far it is (`done` of `total`; a bar that keeps moving when total is
    // 0). Each call brings the window up to date and paints the screen, taking no input, so that
    // the program never looks hung. endProgress() takes the window away; so does a message box.
    void showProgress(const QString &text, qint64 done, qint64 total);
    void endProgress();
    virtual int progressDelayMs() const { return 400; }

    // Hands a command to the help engine; the result is only advisory.
    virtual bool winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data)
        = 0;

    // The application's help file, set once by the help module and read back by it.
    void setHelpFile(const QString &path) { m_helpFile = path; }
    QString helpFile() const { return m_helpFile; }

    static RunTime &current();
    // Installs the given services (not owned); nullptr goes back to the program's own.
    static void setCurrent(RunTime *runTime);

    static QString title();

private:
    QString m_helpFile;
    QElapsedTimer m_progressClock;
    QPointer<ProgressWindow> m_progress;
};

inline RunTime &rt()
{
    return RunTime::current();
}
