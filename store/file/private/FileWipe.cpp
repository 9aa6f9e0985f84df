#include "FileWipe.h"
#include "FileChecks.h"
#include "FileJournal.h"
#include "FileSchema.h"
#include "FileStatements.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FileSchema::WipedTable;

// The file's change counter (which every SQLite program that writes it raises) and whether it
// is in WAL mode (where writes do not raise it), read from the file's header through the
// connection's own file, under its lock: a descriptor of this process's own would drop the
// lock when closed.
bool FileWipe::readHeader(sqlite3 *db, quint32 *counter, bool *wal)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods)
        return false;
    unsigned char header[100] = {};
    if (file->pMethods->xRead(file, header, int(sizeof header), 0) != SQLITE_OK)
        return false;
    *counter = qFromBigEndian<quint32>(header + 24);
    if (wal)
        *wal = header[18] == 2 || header[19] == 2;
    return true;
}

namespace {

QByteArray createWipedSql()
{
    return QByteArrayLiteral("CREATE TABLE IF NOT EXISTS ") + WipedTable
        + "(\"one\" INTEGER PRIMARY KEY CHECK(\"one\"=1), \"n\" INTEGER NOT NULL)";
}

QByteArray setWipedSql()
{
    return QByteArrayLiteral("INSERT INTO ") + WipedTable
        + " VALUES(1,?1) ON CONFLICT(\"one\") DO UPDATE SET \"n\"=excluded.\"n\"";
}

// How many tables, indexes and triggers the file has; -1 when it cannot be read.
qint64 schemaSize(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    qint64 size = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr)
            == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        size = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return size;
}

// The mark's value, or -1 when the file has none.
qint64 readWiped(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QByteArrayLiteral("SELECT \"n\" FROM ") + WipedTable;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

// The wipe's own errors: a full disk is told apart, as the user can put it right.
StoreError::Error wipeError(StoreError::Error error)
{
    if (!error)
        return StoreError::ErrNone;
    return error == StoreError::ErrDiskFull ? StoreError::ErrWipeDiskFull
                                            : StoreError::ErrWipeFailed;
}

// What a wipe left beside the card file when it was stopped (a crash, a power cut): a copy of
// the cards that is not the card file, removed once the card file is held again.
void removeWipeLeftovers(const QByteArray &wipeName)
{
    ::unlink(wipeName.constData());
    ::unlink((wipeName + "-journal").constData());
}

// Makes what was renamed in the folder durable.
bool syncFolderOf(const QByteArray &name)
{
    const int slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : name.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Told now and then while SQLite copies the cards (its progress handler): how far the copy has
// got, as the size of the file it writes against the size it will have.
struct CopyProgress
{
    const CardBackend::Progress *progress = nullptr;
    QByteArray file; // empty: the size is unknown, and only the time passes
    qint64 total = 0;
    QElapsedTimer clock;
    qint64 lastMs = -1;

    static int tick(void *self)
    {
        auto *state = static_cast<CopyProgress *>(self);
        const qint64 now = state->clock.elapsed();
        if (!*state->progress || now - state->lastMs < 40)
            return 0;
        state->lastMs = now;
        struct stat info
        {
        };
        qint64 done = 0;
        if (!state->file.isEmpty() && ::stat(state->file.constData(), &info) == 0)
            done = std::min<qint64>(info.st_size, std::max<qint64>(state->total - 1, 0));
        (*state->progress)(done, state->file.isEmpty() ? 0 : state->total);
        return 0;
    }
};

} // namespace

// Sets the mark to the change counter the file has once the mark is written. A connection that
// holds its file exclusively raises the counter at its first write only (a VACUUM in place may
// raise it once more), so the mark is written again until the two agree; should they never,
// the file just counts as unknown, and is wiped again at its next close after a change.
int FileWipe::markClean(sqlite3 *db)
{
    int rc = sqlite3_exec(db, createWipedSql().constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, setWipedSql().constData(), -1, &stmt, nullptr);
    for (int tries = 0; rc == SQLITE_OK && tries < 3; ++tries) {
        quint32 counter = 0;
        if (!readHeader(db, &counter))
            break;
        sqlite3_bind_int64(stmt, 1, qint64(counter));
        rc = sqlite3_step(stmt);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_reset(stmt);
        quint32 after = 0;
        if (rc != SQLITE_OK || !readHeader(db, &after) || after == counter)
            break;
    }
    sqlite3_finalize(stmt);
    return rc;
}

void FileWipe::opened(const QString &path)
{
    // Whether closing must wipe is told from the header as it is before anything here writes
    // (an unreadable one: as if another program had written the file). A wipe that a crash
    // stopped halfway left a copy beside the file, which goes now that the file is held: the
    // file in place is whole either way.
    if (!readHeader(m_connection.db, &m_counterAtOpen, &m_walAtOpen))
        m_walAtOpen = true;
    removeWipeLeftovers(QFile::encodeName(fileOf(path)));
}

void FileWipe::reset()
{
    m_counterAtOpen = 0;
    m_walAtOpen = false;
    m_replacedText = false;
    m_owed = false;
}

StoreError::Error FileWipe::run(const CardBackend::Progress &progress, sqlite3 **replacement)
{
    quint32 counter = 0;
    const bool changed = !readHeader(m_connection.db, &counter) || counter != m_counterAtOpen;
    const qint64 mark = readWiped(m_connection.db);
    const bool owed = m_replacedText || mark == 0;
    if (!owed && !changed)
        return ErrNone;
    if (!owed && !m_walAtOpen && mark == qint64(m_counterAtOpen)) {
        // Clean when opened, and only cards added since: marked clean as it now stands. Should
        // that fail, the file counts as unknown and its next close after a change wipes it.
        m_journal.setTruncation(true);
        markClean(m_connection.db);
        return ErrNone;
    }
    // A file moved away while held is wiped where it is; so is one with other names (hard
    // links), which a rename would leave holding the old text.
    const QByteArray name = m_connection.identity.name();
    struct stat info
    {
    };
    if (m_connection.identity.check() || ::stat(name.constData(), &info) != 0 || info.st_nlink != 1)
        return inPlace(progress);
    return besideAndRename(name, progress, replacement);
}

StoreError::Error FileWipe::besideAndRename(
    const QByteArray &name, const CardBackend::Progress &progress, sqlite3 **replacement)
{
    // First the mark says a wipe is owed, in a transaction whose commit also cuts the journal,
    // which may hold old pages: a stop from here on leaves the file whole, owing the wipe, and
    // nothing beside it. The row is deleted and written anew, so that the transaction writes
    // (an update to the value it holds already would not) and the journal is opened and cut.
    m_journal.setTruncation(true);
    Error error = m_statements.exec(createWipedSql().constData());
    sqlite3_stmt *owe = nullptr;
    if (!error)
        error = m_statements.failure(
            sqlite3_prepare_v2(m_connection.db, setWipedSql().constData(), -1, &owe, nullptr));
    if (!error)
        error = m_statements.exec(
            (QByteArrayLiteral("BEGIN; DELETE FROM ") + WipedTable).constData());
    if (!error) {
        sqlite3_bind_int64(owe, 1, 0);
        error = m_statements.stepDone(owe);
    }
    sqlite3_finalize(owe);
    if (!error)
        error = m_statements.exec("COMMIT");
    if (error)
        return wipeError(m_statements.rollbackIfOpen(error));

    // The cards written afresh into a new file beside it (0600, made here, so never anyone
    // else's), with no temporary database: VACUUM INTO copies the live cells alone, and never
    // the unused space of a page.
    const QByteArray wipeName = QFile::encodeName(fileOf(QFile::decodeName(name)));
    removeWipeLeftovers(wipeName);
    if (FileChecks::createEmpty(wipeName))
        return ErrWipeFailed;
    CopyProgress copy;
    copy.progress = &progress;
    copy.file = wipeName;
    sqlite3_stmt *size = nullptr;
    if (sqlite3_prepare_v2(m_connection.db,
            "SELECT (SELECT page_count FROM pragma_page_count())"
            " - (SELECT freelist_count FROM pragma_freelist_count()),"
            " (SELECT page_size FROM pragma_page_size())",
            -1, &size, nullptr)
            == SQLITE_OK
        && sqlite3_step(size) == SQLITE_ROW)
        copy.total = sqlite3_column_int64(size, 0) * sqlite3_column_int64(size, 1);
    sqlite3_finalize(size);
    if (progress)
        progress(0, copy.total);
    copy.clock.start();
    step("copy");
    sqlite3_stmt *vacuum = nullptr;
    error = m_statements.exec("PRAGMA temp_store=MEMORY");
    if (!error)
        error = m_statements.failure(
            sqlite3_prepare_v2(m_connection.db, "VACUUM INTO ?1", -1, &vacuum, nullptr));
    if (!error) {
        sqlite3_bind_text(vacuum, 1, wipeName.constData(), int(wipeName.size()), SQLITE_STATIC);
        sqlite3_progress_handler(m_connection.db, 1000, &CopyProgress::tick, &copy);
        error = m_statements.stepDone(vacuum);
        sqlite3_progress_handler(m_connection.db, 0, nullptr, nullptr);
    }
    sqlite3_finalize(vacuum);
    // The copy's own journal goes when the copy is done. One left behind (its end failed) may
    // still be hot, and would empty the copy when next opened: the copy is not used.
    if (!error && ::access((wipeName + "-journal").constData(), F_OK) == 0)
        error = ErrDiskIo;

    // The new file held as the card file is, marked clean, and synced with the mark; it must
    // hold what the card file holds (the same schema), or it is not used.
    sqlite3 *held = nullptr;
    if (!error)
        error = m_statements.failure(
            sqlite3_open_v2(wipeName.constData(), &held, SQLITE_OPEN_READWRITE, nullptr));
    if (!error)
        error = m_statements.failure(sqlite3_exec(held,
            "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL;"
            " BEGIN EXCLUSIVE; SELECT 1 FROM sqlite_master; COMMIT;",
            nullptr, nullptr, nullptr));
    if (!error && schemaSize(held) != schemaSize(m_connection.db))
        error = ErrDiskIo;
    if (!error)
        error = m_statements.failure(markClean(held));
    // Put in place in one rename, unless the path has come to name another file meanwhile.
    if (!error)
        error = m_connection.identity.check();
    bool renamed = false;
    if (!error) {
        step("rename");
        renamed = ::rename(wipeName.constData(), name.constData()) == 0;
    }
    if (!renamed) {
        sqlite3_close(held);
        removeWipeLeftovers(wipeName);
        // A file that cannot be replaced (a mount on its name, say) is wiped where it is.
        return error ? wipeError(error) : inPlace(progress);
    }
    *replacement = held;
    // Until the folder is synced, a power cut may bring back either file, each whole.
    step("sync");
    if (!syncFolderOf(name))
        return ErrWipeFailed;
    step("synced");
    if (progress)
        progress(copy.total, copy.total);
    return ErrNone;
}

StoreError::Error FileWipe::inPlace(const CardBackend::Progress &progress)
{
    // SQLite's own VACUUM, through the journal (cut at its commit), its copy in memory rather
    // than in a temporary file.
    m_journal.setTruncation(true);
    CopyProgress copy;
    copy.progress = &progress;
    if (progress)
        progress(0, 0);
    copy.clock.start();
    Error error = m_statements.exec("PRAGMA temp_store=MEMORY");
    if (!error) {
        sqlite3_progress_handler(m_connection.db, 1000, &CopyProgress::tick, &copy);
        error = m_statements.exec("VACUUM");
        sqlite3_progress_handler(m_connection.db, 0, nullptr, nullptr);
    }
    if (!error)
        error = m_statements.failure(markClean(m_connection.db));
    return wipeError(error);
}
