// trovask-bench-startup: trovask that ends once its first record is on the screen, or, given
// `--page N`, once PageDown in the grid has then paged through N rows.
#include "DataControl.h"
#include "MainWindow.h"
#include "Program.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// What the navigation bar shows.
QString positionText(MainWindow *window)
{
    return window->findChild<DataControl *>(QStringLiteral("Data1"))->caption();
}

void print(const char *what, const QString &caption)
{
    std::printf("%s: %s\n", what, caption.toUtf8().constData());
    std::fflush(stdout);
}

// The process's own peak resident memory (VmHWM), which counts only what it used since it
// started; the rusage a parent gets at wait also counts the parent's memory from before exec.
void printPeak()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                print("peak", QString::fromLatin1(line.mid(6).simplified()));
        }
    }
}

// PageDown in the grid, each press painted before the next, until the store stands N rows on.
void pageThrough(MainWindow *window, qint64 rows)
{
    auto *grid = window->findChild<QTableView *>(QStringLiteral("DBGridTable"));
    qint64 before = -1;
    while (grid && window->store()->absolutePosition() < rows
        && window->store()->absolutePosition() != before) {
        before = window->store()->absolutePosition();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(grid, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(grid, &release);
        QCoreApplication::processEvents();
    }
    print("paged", positionText(window));
}

// The program's own start-up, built from the same libraries as trovask, that prints one line
// once the card window has been painted showing its first record, so that the time and memory
// of a real start can be read from outside. The program itself reads no environment.
class PaintedProbe : public QObject
{
public:
    PaintedProbe(qint64 pageRows, QObject *parent)
        : QObject(parent)
        , m_pageRows(pageRows)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *window = qobject_cast<MainWindow *>(static_cast<QWidget *>(watched)->window());
            if (window && window->isVisible()
                && positionText(window).startsWith(QLatin1String("Record 1 of "))) {
                m_done = true;
                const QString caption = positionText(window);
                // Once this paint pass is over, not in the middle of it.
                QTimer::singleShot(0, this, [this, window, caption] {
                    print("painted", caption);
                    if (m_pageRows > 0)
                        pageThrough(window, m_pageRows);
                    printPeak();
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    qint64 m_pageRows;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovask"));
    QApplication::setApplicationVersion(QStringLiteral(TROVASK_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
    const int page = arguments.indexOf(QStringLiteral("--page"));
    const qint64 pageRows = page > 0 ? arguments.value(page + 1).toLongLong() : 0;
    app.installEventFilter(new PaintedProbe(pageRows, &app));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    // Windows that File / Exit destroyed without their Unload go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
