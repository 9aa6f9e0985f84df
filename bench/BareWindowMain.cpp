// trovask-bench-barewindow: the floor for the program's start-up, an empty Qt main window
// shown maximised and painted by the same build; it prints one line and ends once painted.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class PaintedProbe : public QObject
{
public:
    explicit PaintedProbe(QWidget *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched == m_window) {
            m_done = true;
            QTimer::singleShot(0, this, [] {
                std::printf("painted: bare window\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trovask"));
    app.installEventFilter(new PaintedProbe(&window));
    window.showMaximized();
    return QApplication::exec();
}
