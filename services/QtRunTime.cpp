/*
 * Carries out requests for message boxes, file choosers, the pointer, paths and modal waits with
 * Qt's own widgets and event loops. Three things are kept between calls: the pointer shape in
 * force, the card folder once found, and the help handler. Message boxes and choosers stand over
 * the active window and block in a nested loop. A modal wait blocks the same way until its form
 * hides or is destroyed, so ending the program, which destroys the windows, releases it too.
 */
#include "QtRunTime.h"

#include "CardFolder.h"
#include "Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QWidget>

int QtRunTime::msgBox(const QString &prompt, int style, const QString &title)
{
    endProgress();
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title.isEmpty() ? RunTime::title() : title);
    box.setText(prompt);
    if (style & MsgCritical)
        box.setIcon(QMessageBox::Critical);
    // The low three bits pick the buttons and the higher ones are flags: 276 is 4 + 16 + 256, a
    // critical Yes/No question with No as the default.
    if ((style & 0x7) == MsgYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((style & MsgDefaultButton2) ? QMessageBox::No : QMessageBox::Yes);
        // Escape or the close box counts as No.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? ResultYes : ResultNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return ResultOk;
}

void QtRunTime::setMousePointer(int shape)
{
    // Qt stacks override cursors, so a second hourglass pushed over the first would outlast a
    // single return to the default.
    if (shape == m_pointer)
        return;
    if (m_pointer != PointerDefault)
        QApplication::restoreOverrideCursor();
    m_pointer = shape;
    if (shape == PointerHourglass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

QString QtRunTime::appPath() const
{
    return QCoreApplication::applicationDirPath();
}

QString QtRunTime::cardFolder() const
{
    if (m_cardFolder.isEmpty()) {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_cardFolder = cardFolderFor(appPath(), programFolderKeepsCards,
            environment.value(QStringLiteral("XDG_DATA_HOME")),
            environment.value(QStringLiteral("HOME"), QDir::homePath()));
    }
    return m_cardFolder;
}

QDate QtRunTime::today() const
{
    return QDate::currentDate();
}

namespace {
// The extension of a filter's first pattern: "csv" for "CSV (*.csv)", empty for "(*)".
QString extensionOf(const QString &filter)
{
    // The capture stops at a blank, semicolon, closing bracket or wildcard: "(*.txt *.log)" gives
    // txt, and "(*.*)" gives nothing, so no suffix is added.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^\\s;)*?]+)"));
    return pattern.match(filter).captured(1);
}

// Ends a modal wait when the form is hidden.
class HideWatcher : public QObject
{
public:
    explicit HideWatcher(QEventLoop *loop)
        : m_loop(loop)
    { }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return false;
    }

private:
    QEventLoop *m_loop;
};
} // namespace

QString QtRunTime::chooseFile(FileChoice kind, const QString &title, const QStringList &filters,
    const QString &suggested, QString *selectedFilter)
{
    QFileDialog dialog(QApplication::activeWindow(), title);
    dialog.setAcceptMode(
        kind == FileChoice::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind == FileChoice::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (kind == FileChoice::Save) {
        // A name typed without an extension gets the filter's before a file of that name is
        // looked for, so that the one asked about is the one written.
        dialog.setDefaultSuffix(extensionOf(filters.value(0)));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString &filter) { dialog.setDefaultSuffix(extensionOf(filter)); });
    }
    // The user's home folder unless the suggestion names another.
    if (suggested.isEmpty()) {
        dialog.setDirectory(QDir::homePath());
    } else {
        // A relative suggestion is taken from the home folder, an absolute one keeps its own:
        // "cards.csv" opens the home folder with that name filled in.
        const QFileInfo info(QDir::home(), suggested);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

void QtRunTime::runModal(QWidget *form)
{
    QPointer<QWidget> guard(form);
    // A form that is not on screen has no hide to wait for, and the loop might never end.
    if (!guard || !guard->isVisible())
        return;
    QEventLoop loop;
    HideWatcher watcher(&loop);
    guard->installEventFilter(&watcher);
    QObject::connect(guard.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    // The form may have been destroyed during the wait; the guard is null then.
    if (guard)
        guard->removeEventFilter(&watcher);
}

void QtRunTime::endProgram()
{
    // The windows go first; exit only tells the event loops to finish, so control still returns to
    // the caller.
    Forms::instance().destroyAll();
    QCoreApplication::exit(0);
}

bool QtRunTime::winHelp(quintptr owner, const QString &helpFile, unsigned command, quintptr data)
{
    return m_help ? m_help(owner, helpFile, command, data) : false;
}
