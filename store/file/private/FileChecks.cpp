/*
 * Judges a card file by path and file status before SQLite gets it, and later tells whether the
 * path still leads to the same file. The checks run from cheapest to most specific, and the first
 * that fails decides the error. Identity::take() records what check() later compares against, so
 * it has to succeed first.
 */
#include "FileChecks.h"

#include "LegacyFormat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileChecks {

StoreError::Error beforeOpening(const QByteArray &name)
{
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? StoreError::ErrFileMissing
                                                   : StoreError::ErrReadOnly;
    // Tested before the open below, since opening a named pipe for reading would wait for a
    // writer.
    if (!S_ISREG(info.st_mode))
        return StoreError::ErrNotDatabase;
    char header[LegacyHeaderSize] = {};
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? StoreError::ErrReadOnly : StoreError::ErrDiskIo;
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    // A failed read is judged as a header of no bytes, alongside the file's real size.
    switch (detectCardFileFormat(QByteArray(header, got < 0 ? 0 : int(got)), info.st_size)) {
    case LegacyFormat::SQLite:
        break;
    case LegacyFormat::Jet3:
    case LegacyFormat::Jet4:
        return StoreError::ErrAccessFile;
    case LegacyFormat::DamagedJet:
        return StoreError::ErrAccessDamaged;
    case LegacyFormat::Ace:
        return StoreError::ErrAccessNewer;
    case LegacyFormat::Unknown:
        return StoreError::ErrNotDatabase;
    }
    if (::access(name.constData(), R_OK | W_OK) != 0)
        return StoreError::ErrReadOnly;
    // "/home/cards.db" gives "/home"; in "/cards.db" the slash is at 0, so the folder is "/"
    // itself.
    const int slash = name.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : name.left(slash);
    // SQLite creates its journal beside the database, so a writable file alone is not enough.
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return StoreError::ErrReadOnly;
    return StoreError::ErrNone;
}

StoreError::Error createEmpty(const QByteArray &name)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? StoreError::ErrFileExists : StoreError::ErrReadOnly;
    ::close(fd);
    return StoreError::ErrNone;
}

bool Identity::take(const QByteArray &name)
{
    struct stat info
    {
    };
    // On failure the identity taken earlier stays as it was.
    if (::stat(name.constData(), &info) != 0)
        return false;
    m_name = name;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return true;
}

void Identity::clear()
{
    m_name.clear();
    m_device = 0;
    m_inode = 0;
}

StoreError::Error Identity::check() const
{
    struct stat now
    {
    };
    // Inode numbers are unique only within one device, so both must match; a file renamed over
    // this path shows up as another inode.
    if (::stat(m_name.constData(), &now) != 0 || now.st_dev != m_device || now.st_ino != m_inode)
        return StoreError::ErrFileMoved;
    return StoreError::ErrNone;
}

} // namespace FileChecks
