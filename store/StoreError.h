#pragma once

#include <QString>

// The store's error numbers, one for each fault the store tells apart. They are the numbers of
// the old data control's errors for the same faults (3021 no current record, 3024 file not
// found, 3045 file in use, ...), so that the Error handler, the messages page of the help file
// and a number a user reads out to the office keep their meaning; 0 is no error. Each has one
// message text, errorText(). A backend reports these and no others. RecordStore
// derives from this class, which puts the names in its scope (RecordStore::ErrInUse).
class StoreError
{
public:
    enum Error : int {
        ErrNone = 0,
        ErrNoCurrentRecord = 3021,
        ErrFileMissing = 3024,
        ErrFileExists = 3204,
        ErrFileMoved = 3044,
        ErrDiskFull = 3026,
        ErrDiskIo = 3043,
        ErrInUse = 3045,
        ErrReadOnly = 3051,
        ErrTableMissing = 3078,
        ErrRecordGone = 3167,
        ErrRecordChanged = 3197,
        ErrServerUnreachable = 3151,
        ErrServerFailed = 3146,
        ErrServerTimeout = 3046,
        ErrLoginFailed = 3029,
        ErrServerSettings = 3031,
        ErrFieldMissing = 3265,
        ErrNotDatabase = 3343,
        ErrAccessFile = 3344,
        ErrAccessNewer = 3345,
        ErrAccessDamaged = 3346,
        ErrNotOpen = 3420,
        ErrFolderNotOwn = 3033,
        ErrWipeDiskFull = 3347,
        ErrWipeFailed = 3348,
        ErrTooBig = 3163,
        ErrOutOfMemory = 7,
    };

    // The message for an error number, as the Error event's message box shows it.
    static QString errorText(int number);
};
