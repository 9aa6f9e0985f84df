// trovask-bench-exchange: trovask's start-up, as trovask-bench-startup runs it, that once the card
// window is painted exports its table (`--export FILE`) or previews and imports a CSV or vCard
// file into it (`--import FILE`), then prints its peak resident memory and ends. Without either
// it ends once painted: the start-up the other two are held against.
#include "CardExport.h"
#include "CardImport.h"
#include "DataControl.h"
#include "MainWindow.h"
#include "Program.h"
#include "RunTime.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

QString positionText(MainWindow *window)
{
    return window->findChild<DataControl *>(QStringLiteral("Data1"))->caption();
}

void print(const char *what, const QString &text)
{
    std::printf("%s: %s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

// The process's own peak resident memory (VmHWM), since it started.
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

class PaintedProbe : public QObject
{
public:
    PaintedProbe(const QString &exportTo, const QString &importFrom, QObject *parent)
        : QObject(parent)
        , m_exportTo(exportTo)
        , m_importFrom(importFrom)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *window = qobject_cast<MainWindow *>(static_cast<QWidget *>(watched)->window());
            if (window && window->isVisible()
                && positionText(window).startsWith(QLatin1String("Record "))) {
                m_done = true;
                QTimer::singleShot(0, this, [this, window] {
                    print("painted", positionText(window));
                    if (!m_exportTo.isEmpty())
                        exportTable(window, m_exportTo);
                    if (!m_importFrom.isEmpty())
                        importFile(window, m_importFrom);
                    printPeak();
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    QString m_exportTo;
    QString m_importFrom;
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
    app.installEventFilter(new PaintedProbe(option("--export"), option("--import"), &app));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
