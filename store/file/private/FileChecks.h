#pragma once

#include "StoreError.h"

#include <QByteArray>
#include <QtGlobal>

// What the store checks of a card file before SQLite opens it, and the file's identity while
// it is held.
namespace FileChecks {

// Looks at the file before SQLite does: a missing file must not be created, and an empty or
// foreign file must not be turned into a database; an old Access file is told by its header;
// a read-only file or folder is told at once, before anything can be typed and lost. The
// file's descriptor is closed again before SQLite opens the file, so that it cannot drop
// SQLite's lock later. `name` is the path in the file system's encoding.
StoreError::Error beforeOpening(const QByteArray &name);

// Makes an empty file where there is none; never touches an existing one, whatever happens
// between a test and the creation (O_EXCL). Owner's read and write only.
StoreError::Error createEmpty(const QByteArray &name);

// The file a path names, by device and inode: a write is refused once the path names another
// file or none, since it would go to a file that nobody will open again.
class Identity
{
public:
    // False when the path names no file.
    bool take(const QByteArray &name);
    void clear();
    // ErrFileMoved when the path no longer names the file taken.
    StoreError::Error check() const;
    const QByteArray &name() const { return m_name; }

private:
    QByteArray m_name;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace FileChecks
