// trovask-bench-startup: trovask that ends once its first record is on the screen.
#include "MainWindow.h"
#include "Program.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The program's own start-up, built from the same libraries as trovask, that prints one line and
// ends once the card window has been painted showing its first record, so that the time and
// memory of a real start can be read from outside. The program itself reads no environment.
class PaintedProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *window = qobject_cast<MainWindow *>(static_cast<QWidget *>(watched)->window());
            if (window && window->isVisible()
                && window->store()->caption().startsWith(QLatin1String("Record 1 of "))) {
                m_done = true;
                const QByteArray caption = window->store()->caption().toUtf8();
                // Once this paint pass is over, not in the middle of it.
                QTimer::singleShot(0, this, [caption] {
                    std::printf("painted: %s\n", caption.constData());
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovask"));
    QApplication::setApplicationVersion(QStringLiteral(TROVASK_VERSION));
    app.installEventFilter(new PaintedProbe(&app));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    // Windows that File / Exit destroyed without their Unload go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
