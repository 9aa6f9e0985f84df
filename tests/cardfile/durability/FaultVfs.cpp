/*
 * Wraps SQLite's default VFS so that tests can count, observe and fail its file calls. Each file
 * SQLite opens gets a wrapper with the real file object behind it in the same memory, and calls
 * are forwarded to that object. Writes, syncs and truncates of watched files first pass through
 * one gate, which counts them against a shared plan and may answer with an I/O error in place of
 * the real call. Journal writes and the calls that end a journal also drive a flag from which the
 * listener is told of each transaction. Installing must come before opening the databases to be
 * watched.
 */
#include "FaultVfs.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cstring>

namespace {

struct Plan
{
    int failAt = 0;
    FaultVfs::Mode mode = FaultVfs::Mode::Once;
    int calls = 0;
    int failures = 0;
    bool paused = false;
    bool readsFail = false;
    int failedReads = 0;
    QList<unsigned> journalModes;
    void (*listener)(FaultVfs::JournalEvent) = nullptr;
    void (*beforeCall)() = nullptr;
    bool inTransaction = false; // the journal has been written and not yet ended
};

// One plan serves every file opened through this VFS, without a lock: two databases open at once
// share the call count and the transaction flag.
Plan plan;
sqlite3_vfs *realVfs = nullptr;
sqlite3_vfs faultVfs;

// SQLite sees only the leading base, so it must stay the first member for the casts to hold. The
// real VFS's file object starts right after this struct, in the extra room that szOsFile asks for.
struct FaultFile
{
    sqlite3_file base;
    bool watched;
    bool journal;
    bool mainDb;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

FaultFile *asFault(sqlite3_file *file)
{
    return reinterpret_cast<FaultFile *>(file);
}

// True when this call is the one (or one of those) to fail.
bool shouldFail(sqlite3_file *file)
{
    if (!asFault(file)->watched || plan.paused)
        return false;
    // The hook runs before the count goes up, so calls() read inside it does not yet include the
    // call about to be made.
    if (plan.beforeCall)
        plan.beforeCall();
    ++plan.calls;
    // With failAt 3, Once fails call 3 alone, while Persistent fails 3, 4, 5 and so on. With 0 the
    // calls are counted but none fails.
    const bool fail = plan.failAt > 0
        && (plan.calls == plan.failAt
            || (plan.mode == FaultVfs::Mode::Persistent && plan.calls > plan.failAt));
    if (fail)
        ++plan.failures;
    return fail;
}

void tell(FaultVfs::JournalEvent event)
{
    if (plan.listener)
        plan.listener(event);
}

// The journal is about to be ended by this call: the transaction commits (or, after a
// failure, is given up) with it.
void journalEnding()
{
    // One transaction may meet several ending calls, such as a zeroed header and a later delete;
    // only the first is told. The flag drops before the call is made, whether or not that call
    // then succeeds.
    if (plan.inTransaction)
        tell(FaultVfs::JournalEvent::Committing);
    plan.inTransaction = false;
}

// Ending a transaction zeroes the journal's 28-byte header when it is neither cut nor deleted.
bool zeroesHeader(const void *buffer, int amount, sqlite3_int64 offset)
{
    if (offset != 0 || amount != 28)
        return false;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    for (int i = 0; i < amount; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

int xClose(sqlite3_file *file)
{
    const int rc = asFault(file)->real()->pMethods->xClose(asFault(file)->real());
    file->pMethods = nullptr;
    return rc;
}
int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    // Failing reads are separate from the armed count: they add nothing to calls(), and journals
    // stay readable.
    if (asFault(file)->mainDb && plan.readsFail && !plan.paused) {
        ++plan.failedReads;
        return SQLITE_IOERR_READ;
    }
    return asFault(file)->real()->pMethods->xRead(asFault(file)->real(), buffer, amount, offset);
}
int xWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    const bool journal = asFault(file)->journal;
    const bool ending = journal && zeroesHeader(buffer, amount, offset);
    if (ending)
        journalEnding();
    if (shouldFail(file))
        return SQLITE_IOERR_WRITE;
    const int rc
        = asFault(file)->real()->pMethods->xWrite(asFault(file)->real(), buffer, amount, offset);
    // Only a write that succeeded begins a transaction. The zeroed header is left out, or the
    // write that ends one transaction would at once begin the next.
    if (journal && !ending && rc == SQLITE_OK && !plan.inTransaction) {
        plan.inTransaction = true;
        tell(FaultVfs::JournalEvent::WriteBegun);
    }
    return rc;
}
int xTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    // Cutting the journal to any other size leaves the transaction open.
    if (asFault(file)->journal && size == 0)
        journalEnding();
    if (shouldFail(file))
        return SQLITE_IOERR_TRUNCATE;
    return asFault(file)->real()->pMethods->xTruncate(asFault(file)->real(), size);
}
int xSync(sqlite3_file *file, int flags)
{
    if (shouldFail(file))
        return SQLITE_IOERR_FSYNC;
    return asFault(file)->real()->pMethods->xSync(asFault(file)->real(), flags);
}
// This and the methods below are neither counted nor failed. They must hand on the real file
// object, since the real methods expect their own layout behind the pointer.
int xFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return asFault(file)->real()->pMethods->xFileSize(asFault(file)->real(), size);
}
int xLock(sqlite3_file *file, int lock)
{
    return asFault(file)->real()->pMethods->xLock(asFault(file)->real(), lock);
}
int xUnlock(sqlite3_file *file, int lock)
{
    return asFault(file)->real()->pMethods->xUnlock(asFault(file)->real(), lock);
}
int xCheckReservedLock(sqlite3_file *file, int *out)
{
    return asFault(file)->real()->pMethods->xCheckReservedLock(asFault(file)->real(), out);
}
int xFileControl(sqlite3_file *file, int op, void *arg)
{
    return asFault(file)->real()->pMethods->xFileControl(asFault(file)->real(), op, arg);
}
int xSectorSize(sqlite3_file *file)
{
    return asFault(file)->real()->pMethods->xSectorSize(asFault(file)->real());
}
int xDeviceCharacteristics(sqlite3_file *file)
{
    return asFault(file)->real()->pMethods->xDeviceCharacteristics(asFault(file)->real());
}

// Version 1: no shared memory and no memory mapping, which a rollback journal never uses.
const sqlite3_io_methods faultMethods = { 1, xClose, xRead, xWrite, xTruncate, xSync, xFileSize,
    xLock, xUnlock, xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr };

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    FaultFile *fault = asFault(file);
    // Other files, such as temporary ones, go through the wrapper too, but uncounted.
    fault->watched = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    fault->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    fault->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = realVfs->xOpen(realVfs, name, fault->real(), flags, outFlags);
    // SQLite calls xClose even after a failed open if pMethods is set, so this mirrors what the
    // real open left there.
    file->pMethods = fault->real()->pMethods ? &faultMethods : nullptr;
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
        struct stat info
        {
        };
        // The mask drops the file type bits: 0100600 is kept as 0600.
        if (::stat(name, &info) == 0)
            plan.journalModes << unsigned(info.st_mode & 07777);
    }
    return rc;
}

int xDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    // Only a name is given here, so the journal is known by its suffix. The delete itself is not
    // counted and cannot be made to fail.
    if (name && QByteArray(name).endsWith("-journal"))
        journalEnding();
    return realVfs->xDelete(realVfs, name, syncDir);
}
// The methods from here on swap in realVfs for the VFS argument, because the real functions may
// read their own data from it.
int xAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return realVfs->xAccess(realVfs, name, flags, out);
}
int xFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void *xDlOpen(sqlite3_vfs *, const char *name)
{
    return realVfs->xDlOpen(realVfs, name);
}
void xDlError(sqlite3_vfs *, int size, char *out)
{
    realVfs->xDlError(realVfs, size, out);
}
void (*xDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void xDlClose(sqlite3_vfs *, void *handle)
{
    realVfs->xDlClose(realVfs, handle);
}
int xRandomness(sqlite3_vfs *, int size, char *out)
{
    return realVfs->xRandomness(realVfs, size, out);
}
int xSleep(sqlite3_vfs *, int micro)
{
    return realVfs->xSleep(realVfs, micro);
}
int xCurrentTime(sqlite3_vfs *, double *out)
{
    return realVfs->xCurrentTime(realVfs, out);
}
int xGetLastError(sqlite3_vfs *, int size, char *out)
{
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, size, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

} // namespace

namespace FaultVfs {

void install()
{
    // A second run would find faultVfs as the default and make it forward to itself without end.
    if (realVfs)
        return;
    realVfs = sqlite3_vfs_find(nullptr);
    std::memset(&faultVfs, 0, sizeof faultVfs);
    faultVfs.iVersion = 2;
    // SQLite allocates this many bytes for each file: the wrapper plus the real object behind it.
    faultVfs.szOsFile = int(sizeof(FaultFile)) + realVfs->szOsFile;
    faultVfs.mxPathname = realVfs->mxPathname;
    faultVfs.zName = "trovask-fault";
    faultVfs.xOpen = xOpen;
    faultVfs.xDelete = xDelete;
    faultVfs.xAccess = xAccess;
    faultVfs.xFullPathname = xFullPathname;
    faultVfs.xDlOpen = xDlOpen;
    faultVfs.xDlError = xDlError;
    faultVfs.xDlSym = xDlSym;
    faultVfs.xDlClose = xDlClose;
    faultVfs.xRandomness = xRandomness;
    faultVfs.xSleep = xSleep;
    faultVfs.xCurrentTime = xCurrentTime;
    faultVfs.xGetLastError = xGetLastError;
    faultVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    sqlite3_vfs_register(&faultVfs, 1);
}

// Pausing, failing reads, the hook, the listener and the recorded journal modes carry over from
// before.
void arm(int failAt, Mode mode)
{
    plan.failAt = failAt;
    plan.mode = mode;
    plan.calls = 0;
    plan.failures = 0;
}

// Counting goes on, and calls() and failures() keep their values until the next arm().
void disarm()
{
    plan.failAt = 0;
}

// Pausing also holds back the hook and the failing reads, but the journal listener is still told.
void setPaused(bool paused)
{
    plan.paused = paused;
}

void setReadsFail(bool fail)
{
    plan.readsFail = fail;
}

// Counts up over the whole process; arming does not reset it.
int failedReads()
{
    return plan.failedReads;
}

void setJournalListener(void (*listener)(JournalEvent))
{
    plan.listener = listener;
}

void setBeforeCall(void (*hook)())
{
    plan.beforeCall = hook;
}

int calls()
{
    return plan.calls;
}

int failures()
{
    return plan.failures;
}

QList<unsigned> journalModes()
{
    return plan.journalModes;
}

} // namespace FaultVfs
