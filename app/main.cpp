#include "CommandLine.h"
#include "Program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Answered before Qt starts: no display is needed to print the version.
    const int status = handleCommandLine(argc, argv, stdout, stderr);
    if (status >= 0)
        return status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovask"));
    QApplication::setApplicationVersion(QStringLiteral(TROVASK_VERSION));
    // The menu entry the windows belong to, for the dock and the window switcher.
    QApplication::setDesktopFileName(QStringLiteral(TROVASK_APP_ID));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    // Windows that File / Exit destroyed without their Unload go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
