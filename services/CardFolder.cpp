/*
 * Decides which folder holds the card file, and judges from owners, mode bits and links whether
 * someone besides the user could write to it. cardFolderFor chooses between the program folder and
 * a per-user one through a callback whose signature programFolderKeepsCards fits. checkCardFolder
 * runs checkFolder first and then looks at two files inside; both leave the mode bits to writers,
 * which asks isPrivateGroup about group write. A verdict carries the first fault found, and a
 * default-built one means none.
 */
#include "CardFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString cardFolderFor(const QString &programFolder,
    const std::function<bool(const QString &)> &keepsCards, const QString &dataHome,
    const QString &home)
{
    if (keepsCards(programFolder))
        return programFolder;
    // An empty dataHome is not absolute either, so with home /home/u the result is
    // /home/u/.local/share/trovask.
    const QString base = QDir::isAbsolutePath(dataHome)
        ? dataHome
        : QDir(home).filePath(QStringLiteral(".local/share"));
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("trovask")));
}

bool folderIsWritable(const QString &folder)
{
    // Creating or renaming an entry takes search permission on the directory as well as write
    // permission.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool makePrivateFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QFileInfo info(folder);
    // Only the parents are made here; the last folder is left to mkdir, which takes the mode. The
    // isDir after it accepts a folder that appeared in the meantime.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Made with its mode at once: the folder is never open to others, not even for a moment.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || QFileInfo(folder).isDir();
}

namespace {

QString userName(uid_t user)
{
    const passwd *entry = ::getpwuid(user);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString groupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

// Who besides the owner may write to what `info` describes.
FolderVerdict writers(const QString &path, const struct stat &info, uid_t user)
{
    if (info.st_mode & S_IWOTH)
        return { FolderFault::OthersMayWrite, path, QString() };
    if ((info.st_mode & S_IWGRP) && !isPrivateGroup(info.st_gid, user))
        return { FolderFault::GroupMayWrite, path, groupName(info.st_gid) };
    return {};
}

} // namespace

bool isPrivateGroup(gid_t group, uid_t user)
{
    const passwd *account = ::getpwuid(user);
    if (!account)
        return false;
    // Copied, because the getpwent calls below may overwrite the storage that account points to.
    const QByteArray name = account->pw_name;
    const struct group *entry = ::getgrgid(group);
    if (!entry || name != entry->gr_name)
        return false;
    for (char **member = entry->gr_mem; member && *member; ++member) {
        if (name != *member)
            return false;
    }
    // No other account has it as its primary group.
    bool alone = true;
    ::setpwent();
    // Primary membership stands in the account entries, not in gr_mem, so the accounts are walked
    // until one with another user ID has this group.
    while (const passwd *other = ::getpwent()) {
        if (other->pw_gid == group && other->pw_uid != user) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

FolderVerdict checkFolder(const QString &folder, uid_t user)
{
    struct stat info
    {
    };
    // A folder that is not there yet is made for the user alone.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return {};
    if (info.st_uid != user)
        return { FolderFault::FolderNotOwned, folder, userName(info.st_uid) };
    return writers(folder, info, user);
}

FolderVerdict checkCardFolder(const QString &folder, uid_t user)
{
    const FolderVerdict verdict = checkFolder(folder, user);
    if (verdict.fault != FolderFault::None)
        return verdict;
    for (const char *name : { "orvel1.mdb", "orvel1.server" }) {
        const QString path = QDir(folder).filePath(QLatin1String(name));
        struct stat info
        {
        };
        // Unlike stat, lstat describes a link itself, even a dangling one, so the link test has to
        // come before owner and mode.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode))
            return { FolderFault::FileIsLink, path, QString() };
        if (info.st_uid != user)
            return { FolderFault::FileNotOwned, path, userName(info.st_uid) };
        const FolderVerdict file = writers(path, info, user);
        if (file.fault != FolderFault::None)
            return file;
    }
    return {};
}

bool programFolderKeepsCards(const QString &folder)
{
    if (!folderIsWritable(folder))
        return false;
    if (checkFolder(folder, ::geteuid()).fault == FolderFault::None)
        return true;
    const QDir dir(folder);
    for (const char *name : { "orvel1.mdb", "orvel1.server" }) {
        const QFileInfo file(dir.filePath(QLatin1String(name)));
        // exists() follows links and is false for a dangling one, hence the second test.
        if (file.exists() || file.isSymLink())
            return true;
    }
    return false;
}
