/*
 * Turns a store error number into the message text for it. A single switch pairs each named fault
 * with its entry in MessageTexts, and a number without a case still yields a message.
 */
#include "StoreError.h"

#include "MessageTexts.h"

QString StoreError::errorText(int number)
{
    using namespace MessageTexts;
    // The switch runs over a plain int, so the usual compiler warning about unhandled enumerators
    // does not apply: a new error in the enum needs its own case here, or it is reported as
    // unexpected.
    switch (number) {
    case ErrNoCurrentRecord:
        return text(NoCurrentRecord);
    case ErrFileMissing:
        return text(FileMissing);
    case ErrFileExists:
        return text(FileExists);
    case ErrFileMoved:
        return text(FileMoved);
    case ErrDiskFull:
        return text(DiskFull);
    case ErrDiskIo:
        return text(DiskIo);
    case ErrInUse:
        return text(InUse);
    case ErrReadOnly:
        return text(ReadOnly);
    case ErrTableMissing:
        return text(TableMissing);
    case ErrTooBig:
        return text(TooBig);
    case ErrRecordGone:
        return text(RecordGone);
    case ErrRecordChanged:
        return text(RecordChanged);
    case ErrServerUnreachable:
        return text(ServerUnreachable);
    case ErrServerFailed:
        return text(ServerFailed);
    case ErrServerTimeout:
        return text(ServerTimeout);
    case ErrLoginFailed:
        return text(LoginFailed);
    case ErrServerSettings:
        return text(ServerSettings);
    case ErrFieldMissing:
        return text(FieldMissing);
    case ErrNotDatabase:
        return text(NotDatabase);
    case ErrAccessFile:
        return text(AccessFile);
    case ErrAccessNewer:
        return text(AccessNewer);
    case ErrAccessDamaged:
        return text(AccessDamaged);
    case ErrNotOpen:
        return text(NotOpen);
    case ErrFolderNotOwn:
        return text(FolderNotOwn);
    case ErrWipeDiskFull:
        return text(WipeDiskFull);
    case ErrWipeFailed:
        return text(WipeFailed);
    case ErrOutOfMemory:
        return text(OutOfMemory);
    // ErrNone has no case, so 0 ends up here too. arg() puts the number into the text, which keeps
    // unlisted errors distinguishable.
    default:
        return text(UnexpectedError).arg(number);
    }
}
