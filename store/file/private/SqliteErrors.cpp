/*
 * Turns SQLite's many result codes into the few errors the store tells apart; a code not listed
 * counts as a disk error.
 */
#include "SqliteErrors.h"

#include <sqlite3.h>

#include <cerrno>

StoreError::Error storeErrorOf(int sqliteCode, int systemErrno)
{
    // The low byte is the primary code: SQLITE_READONLY_DBMOVED, 1032, gives 8, SQLITE_READONLY.
    switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return StoreError::ErrNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreError::ErrInUse;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreError::ErrReadOnly;
    case SQLITE_CANTOPEN:
        // SQLite has one code for all failed opens, so errno decides; with the default 0 the
        // answer is ErrDiskIo.
        if (systemErrno == EACCES || systemErrno == EROFS || systemErrno == EPERM)
            return StoreError::ErrReadOnly;
        if (systemErrno == ENOENT)
            return StoreError::ErrFileMissing;
        return StoreError::ErrDiskIo;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
        return StoreError::ErrNotDatabase;
    case SQLITE_FULL:
        return StoreError::ErrDiskFull;
    case SQLITE_TOOBIG:
        return StoreError::ErrTooBig;
    case SQLITE_NOMEM:
        return StoreError::ErrOutOfMemory;
    default:
        return StoreError::ErrDiskIo;
    }
}
