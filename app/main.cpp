#include "Program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovask"));
    QApplication::setApplicationVersion(QStringLiteral(TROVASK_VERSION));
    defineForms();
    startProgram();
    const int code = QApplication::exec();
    // Windows that File / Exit destroyed without their Unload go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
