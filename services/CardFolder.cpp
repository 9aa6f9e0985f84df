#include "CardFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString cardFolderFor(const QString &programFolder,
    const std::function<bool(const QString &)> &canWrite, const QString &dataHome,
    const QString &home)
{
    if (canWrite(programFolder))
        return programFolder;
    const QString base = QDir::isAbsolutePath(dataHome)
        ? dataHome
        : QDir(home).filePath(QStringLiteral(".local/share"));
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("trovask")));
}

bool folderIsWritable(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool makePrivateFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Made with its mode at once: the folder is never open to others, not even for a moment.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || QFileInfo(folder).isDir();
}
