// Build step: leaves a fresh card file with the three empty tables where there is none.
#include "RecordStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: trovask-mkdb PATH/orvel1.mdb\n";
        return 2;
    }
    const QString path = args.at(1);
    // An existing file, even an empty or foreign one, is the user's: never touched.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return 0;
    QString message;
    // A file that appeared meanwhile is left alone all the same.
    if (!RecordStore::createFile(path, &message) && !QFileInfo::exists(path)) {
        err << "trovask-mkdb: " << path << ": " << message << '\n';
        return 1;
    }
    return 0;
}
