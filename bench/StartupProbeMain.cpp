// trovask-bench-startup: trovask that ends once its first record is on the screen, or, given
// `--page N`, once PageDown in the grid has then paged through N rows; given `--export FILE`,
// once its table is exported to the file, or `--import FILE`, once the file is previewed and
// imported into it.
#include "CardExport.h"
#include "CardImport.h"
#include "DataControl.h"
#include "MainWindow.h"
#include "Program.h"
#include "RunTime.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <utility>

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

// Each step run as the window's zero-interval timer runs it, the events between two steps
// (painting the progress, the grid) handled before the next.
void exportTable(MainWindow *window, const QString &path)
{
    CardExport exporting(window->store(), path, CardExport::formatFor(path));
    while (exporting.step())
        QCoreApplication::processEvents();
    print("exported",
        exporting.stage() == CardExport::Stage::Written ? QString::number(exporting.written())
                                                        : exporting.message());
}

void importFile(MainWindow *window, const QString &path)
{
    CardImport importing(window->store(), path);
    while (importing.step())
        QCoreApplication::processEvents();
    if (importing.stage() == CardImport::Stage::Ready && importing.start(rt().todayText())) {
        while (importing.step())
            QCoreApplication::processEvents();
    }
    // The card window shows the first card imported.
    QCoreApplication::processEvents();
    print("imported",
        importing.stage() == CardImport::Stage::Imported ? QString::number(importing.added())
                                                         : importing.message());
}

// What the probe does once the first record is painted.
struct Job
{
    qint64 pageRows = 0;
    QString exportTo;
    QString importFrom;
};

// The program's own start-up, built from the same libraries as trovask, that prints one line
// once the card window has been painted showing its first record, so that the time and memory
// of a real start can be read from outside. The program itself reads no environment.
class PaintedProbe : public QObject
{
public:
    PaintedProbe(Job job, QObject *parent)
        : QObject(parent)
        , m_job(std::move(job))
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *window = qobject_cast<MainWindow *>(static_cast<QWidget *>(watched)->window());
            // The first record, or none on an empty card file (which an import starts on).
            const QString shown = window ? positionText(window) : QString();
            if (window && window->isVisible()
                && (shown.startsWith(QLatin1String("Record 1 of "))
                    || shown == QLatin1String("Record 0 of 0"))) {
                m_done = true;
                const QString caption = positionText(window);
                // Once this paint pass is over, not in the middle of it.
                QTimer::singleShot(0, this, [this, window, caption] {
                    print("painted", caption);
                    if (m_job.pageRows > 0)
                        pageThrough(window, m_job.pageRows);
                    if (!m_job.exportTo.isEmpty())
                        exportTable(window, m_job.exportTo);
                    if (!m_job.importFrom.isEmpty())
                        importFile(window, m_job.importFrom);
                    printPeak();
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    Job m_job;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovask"));
    QApplication::setApplicationVersion(QStringLiteral(TROVASK_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
    const auto option = [&arguments](const char *name) {
        const int at = arguments.indexOf(QLatin1String(name));
        return at > 0 ? arguments.value(at + 1) : QString();
    };
    Job job;
    job.pageRows = option("--page").toLongLong();
    job.exportTo = option("--export");
    job.importFrom = option("--import");
    app.installEventFilter(new PaintedProbe(std::move(job), &app));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    // Windows that File / Exit destroyed without their Unload go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
