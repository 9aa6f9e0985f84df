// Loaded into the installed program with LD_PRELOAD: it prints the menu entry the program's
// windows say they belong to, then, once the main window is up, what the navigation bar says,
// and the text of any message box (which it closes), then ends the program the ordinary way.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
int g_looks = 0;

void look()
{
    QLabel *caption = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible()) {
            std::printf("message: %s\n", qPrintable(box->text()));
            box->done(QMessageBox::Ok);
        }
        if (!caption && window->isVisible())
            caption = window->findChild<QLabel *>(QStringLiteral("Data1Caption"));
    }
    if (caption && !caption->text().isEmpty()) {
        std::printf("caption: %s\n", qPrintable(caption->text()));
        std::fflush(stdout);
        QCoreApplication::quit();
        return;
    }
    if (++g_looks > 300) {
        std::printf("no main window\n");
        std::fflush(stdout);
        QCoreApplication::exit(3);
        return;
    }
    QTimer::singleShot(100, look);
}

void start()
{
    // Set by main() after the application object is made, so read once the loop runs.
    QTimer::singleShot(0, [] {
        std::printf("desktop entry: %s\n", qPrintable(QGuiApplication::desktopFileName()));
        look();
    });
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
