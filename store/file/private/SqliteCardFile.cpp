#include "SqliteCardFile.h"
#include "FileSchema.h"

#include "CardFile.h"
#include "SqliteErrors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using CardSchema::quoted;
using FileSchema::BlocksTable;
using FileSchema::CountsTable;

namespace {

QString fromColumn(sqlite3_stmt *stmt, int column)
{
    // Whatever another tool left in a field (a number, a blob, broken UTF-8) comes back as
    // text; NULL is the empty text.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

QByteArray storedForm(const QString &text)
{
    // Half a surrogate pair has no UTF-8 form; it is stored as U+FFFD, the replacement
    // character, rather than as the '?' that the plain conversion would leave.
    QString whole;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            if (whole.isNull())
                whole = text;
            whole[i] = QChar::ReplacementCharacter;
        }
    }
    return (whole.isNull() ? text : whole).toUtf8();
}

void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = storedForm(text);
    sqlite3_bind_text64(stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
        SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bindFields(sqlite3_stmt *stmt, const CardFields &fields)
{
    for (int field = 0; field < int(fields.size()); ++field)
        bindText(stmt, field + 1, fields[field]);
}

// Resets a statement after use, so that it holds no lock and no bound text.
void done(sqlite3_stmt *stmt)
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

// The mark of a file left clean of deleted text: one row, the header's change counter as it
// stood then, or 0 when a wipe is owed. A file without it is of unknown state.
constexpr char WipedTable[] = "\"trovask_wiped\"";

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

// The file's change counter (which every SQLite program that writes it raises) and whether it
// is in WAL mode (where writes do not raise it), read from the file's header through the
// connection's own file, under its lock: a descriptor of this process's own would drop the
// lock when closed.
bool readHeader(sqlite3 *db, quint32 *counter, bool *wal = nullptr)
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

// Sets the mark to the change counter the file has once the mark is written. A connection that
// holds its file exclusively raises the counter at its first write only (a VACUUM in place may
// raise it once more), so the mark is written again until the two agree; should they never,
// the file just counts as unknown, and is wiped again at its next close after a change.
int markWiped(sqlite3 *db)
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

StoreError::Error createCardFile(const QString &path)
{
    return SqliteCardFile::createFile(path);
}

std::unique_ptr<CardBackend> makeCardFileBackend()
{
    return std::make_unique<SqliteCardFile>();
}

SqliteCardFile::Statement::~Statement()
{
    finalize();
}

StoreError::Error SqliteCardFile::Statement::prepare(sqlite3 *db, const QString &sql)
{
    finalize();
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()),
        SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc == SQLITE_OK)
        return ErrNone;
    finalize();
    // A statement over our own tables that does not prepare means the file is not laid out as
    // a card file.
    return (rc & 0xff) == SQLITE_ERROR ? ErrNotDatabase
                                       : storeErrorOf(rc, sqlite3_system_errno(db));
}

void SqliteCardFile::Statement::finalize()
{
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

SqliteCardFile::~SqliteCardFile()
{
    close();
}

QString SqliteCardFile::tableSql(TableSql which, CardTable table)
{
    // Table and field names come from the fixed lists, never from outside.
    const QString t = quoted(CardSchema::tableName(table));
    switch (which) {
    case ReadFrom:
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT 1 OFFSET ?2")
            .arg(CardSchema::fieldList(), t);
    case ReadBackFrom:
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid<=?1 ORDER BY rowid DESC"
                              " LIMIT 1 OFFSET ?2")
            .arg(CardSchema::fieldList(), t);
    case ReadKey:
        return QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?1").arg(CardSchema::fieldList(), t);
    case KeyBackFrom:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid<=?1 ORDER BY rowid DESC"
                              " LIMIT 1 OFFSET ?2")
            .arg(t);
    case RowsFrom:
        return QStringLiteral("SELECT %1,%2 FROM %3 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT ?3 OFFSET ?2")
            .arg(quoted(CardSchema::fieldNames().at(0)), quoted(CardSchema::fieldNames().at(1)), t);
    case CountFrom:
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>=?1 AND rowid<?2").arg(t);
    case CountBackTo:
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>?1 AND rowid<=?2").arg(t);
    case CountRange:
        return QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>=?1 AND rowid<=?2").arg(t);
    case NextKey:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid>=?1 ORDER BY rowid LIMIT 1").arg(t);
    case KeyFrom:
        return QStringLiteral("SELECT rowid FROM %1 WHERE rowid>=?1 ORDER BY rowid"
                              " LIMIT 1 OFFSET ?2")
            .arg(t);
    case Insert:
        return FileSchema::insertCard(table);
    case Update: {
        QStringList sets;
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            sets << QStringLiteral("%1=?%2")
                        .arg(quoted(CardSchema::fieldNames().at(field)))
                        .arg(field + 1);
        return QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?6")
            .arg(t, sets.join(QLatin1Char(',')));
    }
    case Delete:
        return QStringLiteral("DELETE FROM %1 WHERE rowid=?1").arg(t);
    case WalkFrom:
        return QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid>=?1 ORDER BY rowid LIMIT ?2")
            .arg(CardSchema::fieldList(), t);
    case FindPut:
        return FindIndex::putSql(table);
    case FindDrop:
        return FindIndex::dropSql(table);
    case FindLoad:
        return QStringLiteral("SELECT \"id\",\"sig\" FROM %1 WHERE \"id\">?1 ORDER BY \"id\""
                              " LIMIT ?2")
            .arg(FindIndex::tableName(table));
    case TableSqlCount:
        break;
    }
    return QString();
}

QString SqliteCardFile::fileSql(FileSql which)
{
    switch (which) {
    case LookAtSchema:
        // Whether the table is there (by its exact name, as the triggers name it), and how many
        // of the index's two tables and three triggers are in place, the triggers that add and
        // delete rows counting them too (earlier files lack the count).
        return QStringLiteral("SELECT type='table' AND name=?1, count(*) FROM sqlite_master WHERE"
                              " (type='table' AND name IN (?1,'trovask_blocks','trovask_counts'))"
                              " OR (type='trigger' AND tbl_name=?1 AND (name=?4"
                              " OR (name IN (?2,?3) AND sql LIKE '%\"trovask_counts\"%')))"
                              " GROUP BY 1");
    case LoadTotal:
        return QStringLiteral("SELECT \"n\" FROM %1 WHERE \"tbl\"=?1")
            .arg(QLatin1String(CountsTable));
    case ReadBlocks:
        return QStringLiteral("SELECT \"blk\",\"n\" FROM %1 WHERE \"tbl\"=?1 AND \"n\">0"
                              " ORDER BY \"blk\"")
            .arg(QLatin1String(BlocksTable));
    case StoreBlock:
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3)").arg(QLatin1String(BlocksTable));
    case SetBlock:
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3) ON CONFLICT(\"tbl\",\"blk\")"
                              " DO UPDATE SET \"n\"=excluded.\"n\"")
            .arg(QLatin1String(BlocksTable));
    case DropBlock:
        return QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1 AND \"blk\"=?2")
            .arg(QLatin1String(BlocksTable));
    case SetTotal:
        return QStringLiteral("INSERT INTO %1 VALUES(?1,?2) ON CONFLICT(\"tbl\") DO UPDATE"
                              " SET \"n\"=excluded.\"n\"")
            .arg(QLatin1String(CountsTable));
    case TakeOutTotal:
        return QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1").arg(QLatin1String(CountsTable));
    case JournalCut:
        return QStringLiteral("PRAGMA journal_size_limit=0");
    case JournalKept:
        return QStringLiteral("PRAGMA journal_size_limit=-1");
    case OweWipe:
        return QStringLiteral("UPDATE %1 SET \"n\"=0").arg(QLatin1String(WipedTable));
    case FileSqlCount:
        break;
    }
    return QString();
}

StoreError::Error SqliteCardFile::failure(int code) const
{
    return storeErrorOf(code, m_db ? sqlite3_system_errno(m_db) : 0);
}

StoreError::Error SqliteCardFile::exec(const char *sql)
{
    return failure(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt *SqliteCardFile::fileStatement(FileSql which, Error *error)
{
    Statement &statement = m_fileSql[which];
    *error = statement ? ErrNone : statement.prepare(m_db, fileSql(which));
    return statement.get();
}

sqlite3_stmt *SqliteCardFile::tableStatement(TableSql which, Error *error)
{
    Statement &statement = m_tableSql[which];
    *error = statement ? ErrNone : statement.prepare(m_db, tableSql(which, m_table));
    return statement.get();
}

StoreError::Error SqliteCardFile::stepDone(sqlite3_stmt *stmt)
{
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    const Error result = failure(rc);
    done(stmt);
    return result;
}

StoreError::Error SqliteCardFile::createFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (const Error error = FileChecks::createEmpty(name))
        return error;

    SqliteCardFile file;
    const int rc = sqlite3_open_v2(name.constData(), &file.m_db, SQLITE_OPEN_READWRITE, nullptr);
    Error error = file.failure(rc);
    // Held exclusively, so that the mark below can match the change counter.
    if (!error)
        error = file.exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;"
                          " PRAGMA secure_delete=ON; BEGIN;");
    for (int table = 0; !error && table < CardSchema::TableCount; ++table) {
        file.forgetTable();
        file.m_table = CardTable(table);
        error = file.exec(FileSchema::createTable(file.m_table).toUtf8().constData());
        if (!error)
            error = file.buildIndex(file.m_table);
        if (!error)
            error = file.exec(
                FileSchema::setUpFind(file.m_table, CardSignature::Format).toUtf8().constData());
    }
    if (!error)
        error = file.exec("COMMIT");
    // A new file holds no deleted text: it is marked clean, and closing it leaves it as it is.
    if (!error)
        error = file.failure(markWiped(file.m_db));
    if (!error && !readHeader(file.m_db, &file.m_counterAtOpen))
        error = ErrDiskIo;
    file.close();
    if (error)
        ::unlink(name.constData());
    return error;
}

StoreError::Error SqliteCardFile::open(const QString &path)
{
    if (m_wiping)
        return ErrInUse;
    close();
    const QByteArray name = QFile::encodeName(path);
    if (const Error refused = FileChecks::beforeOpening(name))
        return refused;

    const int rc = sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    Error error = failure(rc);
    if (!error) {
        sqlite3_extended_result_codes(m_db, 1);
        // The file's triggers count rows for other tools; this connection keeps the counts
        // itself and writes them back when it leaves the table (saveCounts).
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        // Exclusive from the first read until close: BEGIN EXCLUSIVE takes the lock and
        // locking_mode keeps it after COMMIT. Reading the schema inside tells a damaged file.
        error = exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                     " SELECT count(*) FROM sqlite_master; COMMIT;");
    }
    if (!error) {
        // Whether closing must wipe is told from the header as it is before anything here
        // writes (an unreadable one: as if another program had written the file). A wipe that
        // a crash stopped halfway left a copy beside the file, which goes now that the file is
        // held: the file in place is whole either way.
        if (!readHeader(m_db, &m_counterAtOpen, &m_walAtOpen))
            m_walAtOpen = true;
        removeWipeLeftovers(QFile::encodeName(wipeFileOf(path)));
    }
    if (!error) {
        // A rollback journal with full syncs: when a write returns it is in the file itself.
        // Deleted text lingers neither in the card file (secure_delete) nor beside it: the
        // journal is cut at the commit of every write that replaces or deletes text
        // (setJournalTruncation).
        error = exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                     " PRAGMA secure_delete=ON; PRAGMA journal_size_limit=0;");
    }
    // No whole-file check here (quick_check read every page: 2.5 times SQLite's own count(*)
    // at a million cards). Damage still shows as "not a card file" on the first read of the
    // damaged page: the table's root and first record at once, other pages when reached.
    if (!error && !m_identity.take(name))
        error = ErrFileMoved;
    if (error) {
        close();
        return error;
    }
    m_held = true;
    return ErrNone;
}

void SqliteCardFile::forgetTable()
{
    // A build left undone is rolled back: the file as it was.
    m_build.reset();
    forgetSignatures();
    m_signatures = Signatures::NeedBuild;
    m_pending = false;
    m_hasTable = false;
    for (Statement &statement : m_tableSql)
        statement.finalize();
    m_index.clear();
    m_mark = Mark::Clean;
    m_countsInDoubt = false;
    // The counts are read afresh from the file, which holds whatever an uncertain insert left
    // (or is marked, and then counted from the table).
    m_uncertainKey = 0;
}

void SqliteCardFile::close()
{
    closeTelling({});
}

StoreError::Error SqliteCardFile::closeTelling(const Progress &progress)
{
    m_build.reset();
    // A failure leaves the table's total out of the file: the next open counts afresh.
    saveCounts();
    forgetTable();
    sqlite3 *replacement = nullptr;
    // Nothing else may use the connection while the progress is told (and the screen painted).
    // Only a file that was opened and held: never one that failed to open (held by another
    // program, damaged), nor one being made.
    m_wiping = true;
    const Error error = m_db && m_held ? wipe(progress, &replacement) : ErrNone;
    m_wiping = false;
    m_held = false;
    for (Statement &statement : m_fileSql)
        statement.finalize();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    // The file put in place is let go last: held from before its rename until the file it
    // replaced is closed, so that nobody can open either in between.
    if (replacement)
        sqlite3_close(replacement);
    m_identity.clear();
    m_truncatingJournal = true;
    m_counterAtOpen = 0;
    m_walAtOpen = false;
    m_replacedText = false;
    m_wipeOwed = false;
    return error;
}

std::function<StoreError::Error()> SqliteCardFile::owingWipe(std::function<Error()> sign)
{
    m_replacedText = true;
    if (m_wipeOwed)
        return sign;
    return [this, sign]() {
        Error error = sign ? sign() : ErrNone;
        if (error)
            return error;
        Error prepared = ErrNone;
        sqlite3_stmt *owe = fileStatement(OweWipe, &prepared);
        // A file without the mark owes nothing yet: its first close after a change wipes it.
        return owe ? stepDone(owe) : ErrNone;
    };
}

StoreError::Error SqliteCardFile::wipe(const Progress &progress, sqlite3 **replacement)
{
    quint32 counter = 0;
    const bool changed = !readHeader(m_db, &counter) || counter != m_counterAtOpen;
    const qint64 mark = readWiped(m_db);
    const bool owed = m_replacedText || mark == 0;
    if (!owed && !changed)
        return ErrNone;
    if (!owed && !m_walAtOpen && mark == qint64(m_counterAtOpen)) {
        // Clean when opened, and only cards added since: marked clean as it now stands. Should
        // that fail, the file counts as unknown and its next close after a change wipes it.
        setJournalTruncation(true);
        markWiped(m_db);
        return ErrNone;
    }
    // A file moved away while held is wiped where it is; so is one with other names (hard
    // links), which a rename would leave holding the old text.
    const QByteArray name = m_identity.name();
    struct stat info
    {
    };
    if (m_identity.check() || ::stat(name.constData(), &info) != 0 || info.st_nlink != 1)
        return wipeInPlace(progress);
    return wipeBesideAndRename(name, progress, replacement);
}

StoreError::Error SqliteCardFile::wipeBesideAndRename(
    const QByteArray &name, const Progress &progress, sqlite3 **replacement)
{
    // First the mark says a wipe is owed, in a transaction whose commit also cuts the journal,
    // which may hold old pages: a stop from here on leaves the file whole, owing the wipe, and
    // nothing beside it. The row is deleted and written anew, so that the transaction writes
    // (an update to the value it holds already would not) and the journal is opened and cut.
    setJournalTruncation(true);
    Error error = exec(createWipedSql().constData());
    sqlite3_stmt *owe = nullptr;
    if (!error)
        error = failure(sqlite3_prepare_v2(m_db, setWipedSql().constData(), -1, &owe, nullptr));
    if (!error)
        error = exec((QByteArrayLiteral("BEGIN; DELETE FROM ") + WipedTable).constData());
    if (!error) {
        sqlite3_bind_int64(owe, 1, 0);
        error = stepDone(owe);
    }
    sqlite3_finalize(owe);
    if (!error)
        error = exec("COMMIT");
    if (error)
        return wipeError(rollbackIfOpen(error));

    // The cards written afresh into a new file beside it (0600, made here, so never anyone
    // else's), with no temporary database: VACUUM INTO copies the live cells alone, and never
    // the unused space of a page.
    const QByteArray wipeName = QFile::encodeName(wipeFileOf(QFile::decodeName(name)));
    removeWipeLeftovers(wipeName);
    if (FileChecks::createEmpty(wipeName))
        return ErrWipeFailed;
    CopyProgress copy;
    copy.progress = &progress;
    copy.file = wipeName;
    sqlite3_stmt *size = nullptr;
    if (sqlite3_prepare_v2(m_db,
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
    wipeStep("copy");
    sqlite3_stmt *vacuum = nullptr;
    error = exec("PRAGMA temp_store=MEMORY");
    if (!error)
        error = failure(sqlite3_prepare_v2(m_db, "VACUUM INTO ?1", -1, &vacuum, nullptr));
    if (!error) {
        sqlite3_bind_text(vacuum, 1, wipeName.constData(), int(wipeName.size()), SQLITE_STATIC);
        sqlite3_progress_handler(m_db, 1000, &CopyProgress::tick, &copy);
        error = stepDone(vacuum);
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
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
        error
            = failure(sqlite3_open_v2(wipeName.constData(), &held, SQLITE_OPEN_READWRITE, nullptr));
    if (!error)
        error = failure(sqlite3_exec(held,
            "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL;"
            " BEGIN EXCLUSIVE; SELECT 1 FROM sqlite_master; COMMIT;",
            nullptr, nullptr, nullptr));
    if (!error && schemaSize(held) != schemaSize(m_db))
        error = ErrDiskIo;
    if (!error)
        error = failure(markWiped(held));
    // Put in place in one rename, unless the path has come to name another file meanwhile.
    if (!error)
        error = m_identity.check();
    bool renamed = false;
    if (!error) {
        wipeStep("rename");
        renamed = ::rename(wipeName.constData(), name.constData()) == 0;
    }
    if (!renamed) {
        sqlite3_close(held);
        removeWipeLeftovers(wipeName);
        // A file that cannot be replaced (a mount on its name, say) is wiped where it is.
        return error ? wipeError(error) : wipeInPlace(progress);
    }
    *replacement = held;
    // Until the folder is synced, a power cut may bring back either file, each whole.
    wipeStep("sync");
    if (!syncFolderOf(name))
        return ErrWipeFailed;
    wipeStep("synced");
    if (progress)
        progress(copy.total, copy.total);
    return ErrNone;
}

StoreError::Error SqliteCardFile::wipeInPlace(const Progress &progress)
{
    // SQLite's own VACUUM, through the journal (cut at its commit), its copy in memory rather
    // than in a temporary file.
    setJournalTruncation(true);
    CopyProgress copy;
    copy.progress = &progress;
    if (progress)
        progress(0, 0);
    copy.clock.start();
    Error error = exec("PRAGMA temp_store=MEMORY");
    if (!error) {
        sqlite3_progress_handler(m_db, 1000, &CopyProgress::tick, &copy);
        error = exec("VACUUM");
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    }
    if (!error)
        error = failure(markWiped(m_db));
    return wipeError(error);
}

StoreError::Error SqliteCardFile::selectTable(CardTable table)
{
    if (m_wiping)
        return ErrNotOpen;
    m_build.reset();
    // The counts of the table left behind go back to the file, or it stays marked and is
    // counted afresh below or when next opened.
    saveCounts();
    forgetTable();
    if (!m_db)
        return ErrNotOpen;
    const QString name = CardSchema::tableName(table);
    Error error = ErrNone;
    sqlite3_stmt *look = fileStatement(LookAtSchema, &error);
    if (!look)
        return error;
    bindText(look, 1, name);
    bindText(look, 2, CardSchema::triggerName(table, "ins"));
    bindText(look, 3, CardSchema::triggerName(table, "del"));
    bindText(look, 4, CardSchema::triggerName(table, "upd"));
    bool found = false;
    qint64 indexObjects = 0;
    int rc;
    while ((rc = sqlite3_step(look)) == SQLITE_ROW) {
        if (sqlite3_column_int(look, 0))
            found = true;
        else
            indexObjects = sqlite3_column_int64(look, 1);
    }
    done(look);
    if (rc != SQLITE_DONE)
        return failure(rc);
    if (!found)
        return ErrTableMissing;
    // The five fields, named in any case, as SQL reads them; straight from the parsed schema.
    const QByteArray tableUtf8 = name.toUtf8();
    for (const QString &field : CardSchema::fieldNames()) {
        rc = sqlite3_table_column_metadata(m_db, "main", tableUtf8.constData(),
            field.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return (rc & 0xff) == SQLITE_ERROR ? ErrFieldMissing : failure(rc);
    }

    m_table = table;
    bool counted = false;
    if (indexObjects == 5)
        error = loadTotal(&counted);
    // A file made by another tool, or one whose index is missing or older, or a table whose
    // total was taken out by a copy of the program that stopped before it wrote its counts
    // back (a crash, a power cut, a kill): build the index from the table, then read its count.
    if (!error && !counted) {
        error = buildIndex(table);
        if (!error)
            error = loadTotal(&counted);
        if (!error && !counted)
            error = ErrNotDatabase;
    }
    if (error) {
        forgetTable();
        return error;
    }
    m_hasTable = true;
    // The signatures are looked at when first wanted (a search, a write): "Record 1 of N"
    // needs none of them.
    m_signatures = Signatures::Unseen;
    return ErrNone;
}

StoreError::Error SqliteCardFile::buildIndex(CardTable table)
{
    Error error = exec(FileSchema::clearIndex(table).toUtf8().constData());
    if (!error)
        error = countBlocks(table);
    if (!error)
        error
            = exec(FileSchema::finishIndex(table, PositionIndex::BlockShift).toUtf8().constData());
    if (error)
        exec("ROLLBACK TO trovask_index; RELEASE trovask_index;");
    return error;
}

StoreError::Error SqliteCardFile::countBlocks(CardTable table)
{
    // Block by block in key order: where the next row lies, then how many rows its block holds.
    // One pass over the table, like count(*), with no sorting. A block that holds all its 1024
    // keys (every block of a table only ever added to) is told by the key 1023 cards on from
    // its first: SQLite steps over those cards without looking at them, at some 140
    // instructions a card where counting them looks at each key, some 350. Other blocks are
    // counted; after one with gaps the next is counted at once, so that a table thinned
    // everywhere is stepped over once, as before.
    Error error = ErrNone;
    sqlite3_stmt *store = fileStatement(StoreBlock, &error);
    sqlite3_stmt *next = store ? tableStatement(NextKey, &error) : nullptr;
    sqlite3_stmt *count = next ? tableStatement(CountRange, &error) : nullptr;
    sqlite3_stmt *probe = count ? tableStatement(KeyFrom, &error) : nullptr;
    if (!probe)
        return error;
    const QString name = CardSchema::tableName(table);
    qint64 from = std::numeric_limits<qint64>::min();
    bool probing = true;
    for (;;) {
        sqlite3_bind_int64(next, 1, from);
        int rc = sqlite3_step(next);
        const qint64 key = rc == SQLITE_ROW ? sqlite3_column_int64(next, 0) : 0;
        done(next);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ErrNone : failure(rc);
        const qint64 block = PositionIndex::blockOf(key);
        const qint64 first = PositionIndex::firstKeyOf(block);
        const qint64 last = PositionIndex::lastKeyOf(block);
        qint64 rows = 0;
        if (probing && key == first) {
            // The keys are whole numbers, one a card: the 1024th from the first key is the
            // last key of the block only when none between is missing.
            sqlite3_bind_int64(probe, 1, first);
            sqlite3_bind_int64(probe, 2, PositionIndex::BlockSpan - 1);
            rc = sqlite3_step(probe);
            if (rc == SQLITE_ROW && sqlite3_column_int64(probe, 0) == last)
                rows = PositionIndex::BlockSpan;
            done(probe);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return failure(rc);
        }
        if (rows == 0) {
            sqlite3_bind_int64(count, 1, first);
            sqlite3_bind_int64(count, 2, last);
            rc = sqlite3_step(count);
            rows = rc == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
            done(count);
            if (rc != SQLITE_ROW)
                return failure(rc);
        }
        probing = rows == PositionIndex::BlockSpan;
        bindText(store, 1, name);
        sqlite3_bind_int64(store, 2, block);
        sqlite3_bind_int64(store, 3, rows);
        if ((error = stepDone(store)))
            return error;
        if (last == std::numeric_limits<qint64>::max())
            return ErrNone;
        from = last + 1;
    }
}

StoreError::Error SqliteCardFile::loadTotal(bool *found)
{
    // The one number that "Record 1 of N" needs; the blocks are read when a position is.
    Error error = ErrNone;
    sqlite3_stmt *stmt = fileStatement(LoadTotal, &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, tableName());
    const int rc = sqlite3_step(stmt);
    *found = rc == SQLITE_ROW;
    m_index.setTotal(*found ? std::max<qint64>(0, sqlite3_column_int64(stmt, 0)) : 0);
    done(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ErrNone : failure(rc);
}

StoreError::Error SqliteCardFile::readBlocks(qint64 *rows)
{
    m_index.dropBlocks();
    Error error = ErrNone;
    sqlite3_stmt *stmt = fileStatement(ReadBlocks, &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, tableName());
    std::vector<PositionIndex::Block> blocks;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        blocks.push_back({ sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1) });
    done(stmt);
    if (rc != SQLITE_DONE)
        return failure(rc);
    *rows = m_index.setBlocks(std::move(blocks));
    return ErrNone;
}

StoreError::Error SqliteCardFile::loadBlocks()
{
    if (m_index.hasBlocks())
        return ErrNone;
    if (!m_hasTable)
        return ErrNotOpen;
    qint64 rows = 0;
    Error error = readBlocks(&rows);
    // The same triggers keep the blocks and the count, in the same statements: blocks that do
    // not add up to the count were changed behind the program's back. The index is built
    // afresh from the table, as for a file that has none.
    if (!error && rows != m_index.total()) {
        // Positions worked out from the total so far may be wrong too.
        m_index.forgetKnown();
        bool counted = false;
        error = buildIndex(m_table);
        if (!error)
            error = loadTotal(&counted);
        if (!error)
            error = readBlocks(&rows);
        if (!error && (!counted || rows != m_index.total()))
            error = ErrNotDatabase;
    }
    if (error) {
        m_index.dropBlocks();
        return error;
    }
    return ErrNone;
}

void SqliteCardFile::knowPosition(CardKey key, qint64 position)
{
    // While a write may have reached the file unseen, the counts are not the file's: the
    // place of a card read then would not follow them.
    if (m_uncertainKey == 0 && !m_countsInDoubt)
        m_index.know(key, position);
}

StoreError::Error SqliteCardFile::locate(qint64 position, PositionIndex::Anchor *anchor)
{
    if (!m_hasTable)
        return ErrNotOpen;
    if (position < 0 || position >= m_index.total())
        return ErrNoCurrentRecord;
    if (m_index.needsBlocks(position)) {
        if (const Error error = loadBlocks())
            return error;
    }
    *anchor = m_index.locate(position);
    return ErrNone;
}

StoreError::Error SqliteCardFile::readAt(qint64 position, CardRecord *record)
{
    PositionIndex::Anchor anchor;
    if (const Error error = locate(position, &anchor))
        return error;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(anchor.backwards ? ReadBackFrom : ReadFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        record->key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < int(record->fields.size()); ++field)
            record->fields[field] = fromColumn(stmt, field + 1);
        knowPosition(record->key, position);
    }
    done(stmt);
    if (rc == SQLITE_ROW)
        return ErrNone;
    return rc == SQLITE_DONE ? ErrNoCurrentRecord : failure(rc);
}

StoreError::Error SqliteCardFile::positionOf(CardKey key, qint64 *position)
{
    if (!m_hasTable)
        return ErrNotOpen;
    if (const Error error = loadBlocks())
        return error;
    PositionIndex::Count count;
    if (!m_index.countFor(key, &count))
        return ErrRecordGone;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(count.fromEnd ? CountBackTo : CountFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, count.fromEnd ? key : count.edge);
    sqlite3_bind_int64(stmt, 2, count.fromEnd ? count.edge : key);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const qint64 counted = sqlite3_column_int64(stmt, 0);
        *position = count.fromEnd ? count.base - counted : count.base + counted;
        knowPosition(key, *position);
    }
    done(stmt);
    return rc == SQLITE_ROW ? ErrNone : failure(rc);
}

StoreError::Error SqliteCardFile::read(CardKey key, CardFields *fields)
{
    if (!m_hasTable)
        return ErrNotOpen;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(ReadKey, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, key);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        for (int field = 0; field < int(fields->size()); ++field)
            (*fields)[field] = fromColumn(stmt, field);
    }
    done(stmt);
    if (rc == SQLITE_ROW)
        return ErrNone;
    return rc == SQLITE_DONE ? ErrRecordGone : failure(rc);
}

StoreError::Error SqliteCardFile::insert(const CardFields &fields, CardKey *key)
{
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_build)
        return ErrInUse;
    if (const Error moved = m_identity.check())
        return moved;
    lookAtSignatures();
    // Read before anything can leave the file unsure of a row (an uncertain insert below), so
    // that the blocks always count what the program counts.
    Error error = loadBlocks();
    if (error)
        return error;
    if (m_uncertainKey > 0) {
        // An earlier attempt at this record failed where it may have reached the file: look
        // for it before storing the record again.
        const CardKey candidate = m_uncertainKey;
        CardFields stored;
        error = read(candidate, &stored);
        if (error && error != ErrRecordGone)
            return error;
        m_uncertainKey = 0;
        if (!error && stored == m_uncertainFields) {
            m_index.add(candidate, +1);
            error = stored == fields ? ErrNone : update({ candidate, stored }, fields);
            if (error) {
                m_index.add(candidate, -1);
                m_uncertainKey = candidate;
                return error;
            }
            *key = candidate;
            return ErrNone;
        }
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(Insert, &prepared);
    if (!stmt)
        return prepared;
    bindFields(stmt, fields);
    setJournalTruncation(false);
    sqlite3_set_last_insert_rowid(m_db, 0);
    std::function<Error()> sign;
    if (m_signatures == Signatures::Usable) {
        sign = [this, &fields]() {
            Error prepared = ErrNone;
            sqlite3_stmt *put = tableStatement(FindPut, &prepared);
            return put ? FindIndex::put(put, sqlite3_last_insert_rowid(m_db), fields) : prepared;
        };
    }
    bool marking = false;
    error = countedWrite(stmt, &marking, sign);
    const Landed stored
        = error ? outcome(error, sqlite3_last_insert_rowid(m_db), &fields) : Landed::Yes;
    afterCountedWrite(marking, stored);
    if (stored != Landed::Yes) {
        m_index.forgetKnown();
        m_uncertainKey = sqlite3_last_insert_rowid(m_db);
        m_uncertainFields = fields;
        forgetSignatures();
        return error;
    }
    *key = sqlite3_last_insert_rowid(m_db);
    m_index.add(*key, +1);
    signaturesFollow(*key, &fields);
    return ErrNone;
}

StoreError::Error SqliteCardFile::update(const CardRecord &seen, const CardFields &fields)
{
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_build)
        return ErrInUse;
    if (const Error moved = m_identity.check())
        return moved;
    lookAtSignatures();
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(Update, &prepared);
    if (!stmt)
        return prepared;
    bindFields(stmt, fields);
    sqlite3_bind_int64(stmt, 6, seen.key);
    setJournalTruncation(true);
    bool gone = false;
    const auto write = [this, stmt, &gone]() {
        const Error error = stepDone(stmt);
        gone = !error && sqlite3_changes(m_db) != 1;
        // Nothing changed: nothing to sign, and the transaction is rolled back.
        return gone ? ErrRecordGone : error;
    };
    std::function<Error()> sign;
    if (m_signatures == Signatures::Usable) {
        sign = [this, &seen, &fields]() {
            Error prepared = ErrNone;
            sqlite3_stmt *put = tableStatement(FindPut, &prepared);
            return put ? FindIndex::put(put, seen.key, fields) : prepared;
        };
    }
    // The text replaced stays in the file until closing wipes it.
    const bool owing = !m_wipeOwed;
    sign = owingWipe(std::move(sign));
    const Error error = sign ? signedWrite(write, sign) : write();
    if (gone)
        return ErrRecordGone;
    if (error && !landed(error, seen.key, &fields)) {
        forgetSignatures();
        return error;
    }
    m_wipeOwed = m_wipeOwed || owing;
    signaturesFollow(seen.key, &fields);
    return ErrNone;
}

StoreError::Error SqliteCardFile::remove(const CardRecord &seen)
{
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_build)
        return ErrInUse;
    if (const Error moved = m_identity.check())
        return moved;
    lookAtSignatures();
    Error error = loadBlocks();
    if (error)
        return error;
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(Delete, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, seen.key);
    setJournalTruncation(true);
    std::function<Error()> sign;
    if (m_signatures == Signatures::Usable) {
        sign = [this, &seen]() {
            Error prepared = ErrNone;
            sqlite3_stmt *drop = tableStatement(FindDrop, &prepared);
            if (!drop)
                return prepared;
            sqlite3_bind_int64(drop, 1, seen.key);
            return stepDone(drop);
        };
    }
    // The text deleted stays in the file until closing wipes it.
    const bool owing = !m_wipeOwed;
    sign = owingWipe(std::move(sign));
    bool marking = false;
    error = countedWrite(stmt, &marking, sign);
    const Landed gone = error ? outcome(error, seen.key, nullptr) : Landed::Yes;
    afterCountedWrite(marking, gone);
    // No row deleted: an earlier Delete of this record reached the file though it failed
    // after its commit point. The record is gone, as the user asked.
    if (gone != Landed::Yes) {
        m_index.forgetKnown();
        forgetSignatures();
        return error;
    }
    m_wipeOwed = m_wipeOwed || owing;
    m_index.add(seen.key, -1);
    signaturesFollow(seen.key, nullptr);
    return ErrNone;
}

StoreError::Error SqliteCardFile::rollbackIfOpen(Error error)
{
    // After a failed statement SQLite may or may not have rolled the transaction back itself.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
}

StoreError::Error SqliteCardFile::countedWrite(
    sqlite3_stmt *stmt, bool *marking, const std::function<Error()> &sign)
{
    // Once the file is known to be marked, a record stored or deleted is its own transaction
    // with its signature, and writes the pages that bare SQLite writes for the two.
    *marking = m_mark != Mark::Marked;
    const auto write = [this, stmt]() { return stepDone(stmt); };
    if (!*marking)
        return sign ? signedWrite(write, sign) : write();
    Error error = ErrNone;
    sqlite3_stmt *mark = fileStatement(TakeOutTotal, &error);
    if (!mark) {
        done(stmt);
        return error;
    }
    bindText(mark, 1, tableName());
    const auto markAndWrite = [this, mark, stmt]() {
        Error error = stepDone(mark);
        if (!error)
            error = stepDone(stmt);
        done(mark);
        done(stmt);
        return error;
    };
    return signedWrite(markAndWrite, sign);
}

StoreError::Error SqliteCardFile::signedWrite(
    const std::function<Error()> &write, const std::function<Error()> &sign)
{
    Error error = exec("BEGIN");
    if (!error)
        error = write();
    if (!error && sign)
        error = sign();
    if (!error)
        error = exec("COMMIT");
    return error ? rollbackIfOpen(error) : ErrNone;
}

void SqliteCardFile::afterCountedWrite(bool marking, Landed landed)
{
    if (landed == Landed::Unknown)
        m_countsInDoubt = true;
    if (!marking)
        return;
    // A transaction that did not reach the file left the mark as it was.
    if (landed == Landed::Yes)
        m_mark = Mark::Marked;
    else if (landed == Landed::Unknown)
        m_mark = Mark::Unsure;
}

StoreError::Error SqliteCardFile::saveCounts()
{
    if (!m_db || !m_hasTable || m_mark == Mark::Clean)
        return ErrNone;
    // Counts that may be wrong are not written: the file stays marked. So is a file that the
    // path no longer names, which nobody opens again under that name.
    if (m_countsInDoubt || !m_index.hasBlocks())
        return ErrDiskIo;
    if (const Error moved = m_identity.check())
        return moved;
    Error error = ErrNone;
    if (m_uncertainKey > 0) {
        // A record whose insert failed where it may have reached the file all the same.
        CardFields stored;
        error = read(m_uncertainKey, &stored);
        if (error && error != ErrRecordGone)
            return error;
        if (!error && stored == m_uncertainFields)
            m_index.add(m_uncertainKey, +1);
        m_uncertainKey = 0;
    }
    sqlite3_stmt *setBlock = fileStatement(SetBlock, &error);
    sqlite3_stmt *dropBlock = setBlock ? fileStatement(DropBlock, &error) : nullptr;
    sqlite3_stmt *setTotal = dropBlock ? fileStatement(SetTotal, &error) : nullptr;
    if (!setTotal)
        return error;
    const QString table = tableName();
    error = exec("BEGIN");
    for (auto changed = m_index.changedBlocks().begin();
         !error && changed != m_index.changedBlocks().end(); ++changed) {
        const qint64 rows = m_index.rowsIn(*changed);
        sqlite3_stmt *stmt = rows > 0 ? setBlock : dropBlock;
        bindText(stmt, 1, table);
        sqlite3_bind_int64(stmt, 2, *changed);
        if (rows > 0)
            sqlite3_bind_int64(stmt, 3, rows);
        error = stepDone(stmt);
    }
    if (!error) {
        bindText(setTotal, 1, table);
        sqlite3_bind_int64(setTotal, 2, m_index.total());
        error = stepDone(setTotal);
    }
    if (!error)
        error = exec("COMMIT");
    if (error) {
        // It may have reached the file all the same: the next write marks it again.
        m_mark = Mark::Unsure;
        return rollbackIfOpen(error);
    }
    m_index.forgetChanges();
    m_mark = Mark::Clean;
    return ErrNone;
}

void SqliteCardFile::setJournalTruncation(bool on)
{
    // Held exclusively, SQLite keeps its journal between writes, and with it the old contents
    // of the pages the last write changed. After an update or a delete those hold the text
    // that was replaced or deleted, so the journal is cut to nothing at their commit. An
    // insert's journal holds only records that are still in the file; it is left for the
    // next write to reuse, which spares a truncation and its sync.
    if (on == m_truncatingJournal)
        return;
    Error error = ErrNone;
    sqlite3_stmt *stmt = fileStatement(on ? JournalCut : JournalKept, &error);
    if (stmt && !stepDone(stmt))
        m_truncatingJournal = on;
}

SqliteCardFile::Landed SqliteCardFile::outcome(Error error, CardKey key, const CardFields *fields)
{
    // A write can fail after its commit point (syncing the emptied journal): the change is in
    // the file though SQLite reports the error. Reading the record back tells which it was,
    // so that a retry does not store a new record twice and the counts match the file.
    if (error != ErrDiskIo || key <= 0)
        return Landed::No;
    CardFields stored;
    const Error readError = read(key, &stored);
    if (readError && readError != ErrRecordGone)
        return Landed::Unknown;
    if (!fields)
        return readError ? Landed::Yes : Landed::No;
    return !readError && stored == *fields ? Landed::Yes : Landed::No;
}

StoreError::Error SqliteCardFile::rows(qint64 first, int count, QVector<GridRow> *rows)
{
    rows->clear();
    if (count <= 0 || first >= m_index.total())
        return ErrNone;
    PositionIndex::Anchor anchor;
    if (const Error error = locate(std::max<qint64>(first, 0), &anchor))
        return error;
    if (anchor.backwards) {
        // The first row's key, counted from the far end; the rows then follow in key order.
        Error prepared = ErrNone;
        sqlite3_stmt *key = tableStatement(KeyBackFrom, &prepared);
        if (!key)
            return prepared;
        sqlite3_bind_int64(key, 1, anchor.key);
        sqlite3_bind_int64(key, 2, anchor.offset);
        const int rc = sqlite3_step(key);
        const qint64 firstKey = rc == SQLITE_ROW ? sqlite3_column_int64(key, 0) : 0;
        done(key);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ErrNoCurrentRecord : failure(rc);
        anchor = { firstKey, 0, false };
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(RowsFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    sqlite3_bind_int64(stmt, 3, count);
    rows->reserve(count);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows->append({ fromColumn(stmt, 0), fromColumn(stmt, 1) });
    done(stmt);
    return rc == SQLITE_DONE ? ErrNone : failure(rc);
}

void SqliteCardFile::inspectSignatures()
{
    // Reads only: opening a table writes nothing. Cards another tool changed are signed afresh
    // when the signatures are first wanted (drainPending).
    m_signatures = Signatures::NeedBuild;
    bool usable = false;
    qint64 pending = 0;
    if (FindIndex::inspect(m_db, m_table, PendingAtMost, &usable, &pending) || !usable)
        return;
    m_signatures = Signatures::Usable;
    m_pending = pending > 0;
}

void SqliteCardFile::lookAtSignatures()
{
    if (m_hasTable && m_signatures == Signatures::Unseen)
        inspectSignatures();
}

void SqliteCardFile::drainPending()
{
    if (!m_pending || m_signatures != Signatures::Usable)
        return;
    // Cards another tool stored, changed or deleted: signed afresh as they are now.
    m_pending = false;
    setJournalTruncation(true);
    Error error = exec("BEGIN");
    if (!error)
        error = FindIndex::drainPending(m_db, m_table);
    if (!error)
        error = exec("COMMIT");
    if (error) {
        rollbackIfOpen(error);
        m_signatures = Signatures::NeedBuild;
    }
}

void SqliteCardFile::forgetSignatures()
{
    m_sigKeys = {};
    m_sigBits = {};
    m_sigHeads = {};
    m_sigLoaded = false;
    m_walkNext = -1;
}

void SqliteCardFile::signaturesFollow(CardKey key, const CardFields *fields)
{
    m_walkNext = -1;
    if (m_sigKeys.empty() && !m_sigLoaded)
        return;
    // While they load, a card past the rows loaded so far is read with the rest.
    const auto at = std::lower_bound(m_sigKeys.begin(), m_sigKeys.end(), key);
    if (!m_sigLoaded && at == m_sigKeys.end())
        return;
    const auto index = at - m_sigKeys.begin();
    const bool present = at != m_sigKeys.end() && *at == key;
    if (!fields) {
        if (present) {
            m_sigKeys.erase(at);
            m_sigBits.erase(m_sigBits.begin() + index);
            m_sigHeads.erase(m_sigHeads.begin() + index);
        }
        return;
    }
    const CardSignature::Signature signature = CardSignature::signatureOf(*fields);
    if (present) {
        m_sigBits[index] = signature.bits;
        m_sigHeads[index] = signature.heads;
        return;
    }
    m_sigKeys.insert(at, key);
    m_sigBits.insert(m_sigBits.begin() + index, signature.bits);
    m_sigHeads.insert(m_sigHeads.begin() + index, signature.heads);
}

bool SqliteCardFile::sameBlocks() const
{
    for (std::size_t at = 0; at < m_sigKeys.size();) {
        const qint64 block = PositionIndex::blockOf(m_sigKeys[at]);
        std::size_t end = at;
        while (end < m_sigKeys.size() && PositionIndex::blockOf(m_sigKeys[end]) == block)
            ++end;
        if (m_index.rowsIn(block) != qint64(end - at))
            return false;
        at = end;
    }
    return true;
}

bool SqliteCardFile::findIndexNeedsBuild()
{
    lookAtSignatures();
    if (!m_build)
        drainPending();
    return m_hasTable && m_signatures != Signatures::Usable;
}

StoreError::Error SqliteCardFile::findIndexBuildStep(int cards, qint64 *done, qint64 *total)
{
    *done = 0;
    *total = m_index.total();
    if (!m_hasTable)
        return ErrNotOpen;
    if (!m_build) {
        if (const Error moved = m_identity.check())
            return moved;
        forgetSignatures();
        m_signatures = Signatures::NeedBuild;
        // A write that stopped halfway leaves no transaction open; a build inside one could not
        // be cancelled alone.
        setJournalTruncation(true);
        m_build = std::make_unique<FindIndex::Build>(m_db, m_table);
    }
    Error error = m_build->step(std::max(cards, 1));
    if (!error && m_build->isDone())
        error = m_build->commit();
    if (error) {
        m_build.reset();
        return error;
    }
    if (!m_build->isDone()) {
        // Not committed yet: never the whole.
        *total = std::max<qint64>(*total, 1);
        *done = std::min(m_build->built(), *total - 1);
        return ErrNone;
    }
    *done = *total = m_build->built();
    m_build.reset();
    m_signatures = Signatures::Usable;
    return ErrNone;
}

void SqliteCardFile::findIndexBuildCancel()
{
    m_build.reset();
}

StoreError::Error SqliteCardFile::findIndexLoadStep(int cards, bool *loaded)
{
    *loaded = true;
    if (!m_hasTable)
        return ErrNotOpen;
    if (m_sigLoaded || m_build)
        return ErrNone;
    lookAtSignatures();
    drainPending();
    if (m_signatures != Signatures::Usable)
        return ErrNone;
    Error error = ErrNone;
    sqlite3_stmt *stmt = tableStatement(FindLoad, &error);
    if (stmt) {
        sqlite3_bind_int64(
            stmt, 1, m_sigKeys.empty() ? std::numeric_limits<qint64>::min() : m_sigKeys.back());
        sqlite3_bind_int64(stmt, 2, std::max(cards, 1));
        int rc;
        int rows = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, 1));
            const QByteArray bytes
                = QByteArray::fromRawData(blob, blob ? sqlite3_column_bytes(stmt, 1) : 0);
            if (!CardSignature::wellFormed(bytes)) {
                rc = SQLITE_CORRUPT;
                break;
            }
            const CardSignature::Signature signature = CardSignature::fromBytes(bytes);
            m_sigKeys.push_back(sqlite3_column_int64(stmt, 0));
            m_sigBits.push_back(signature.bits);
            m_sigHeads.push_back(signature.heads);
            ++rows;
        }
        done(stmt);
        if (rc == SQLITE_DONE && rows < std::max(cards, 1)) {
            // One row a card, or the rows are not the table's: as many in each block of keys
            // as the position index counts there.
            if (qint64(m_sigKeys.size()) == m_index.total() && !loadBlocks() && sameBlocks())
                m_sigLoaded = true;
            else
                rc = SQLITE_CORRUPT;
        }
        error = rc == SQLITE_DONE || rc == SQLITE_ROW ? ErrNone : failure(rc);
    }
    if (error) {
        // Damaged, or not the table's: the cards are searched one by one until a build.
        forgetSignatures();
        m_signatures = Signatures::NeedBuild;
        return ErrNone;
    }
    *loaded = m_sigLoaded;
    return ErrNone;
}

StoreError::Error SqliteCardFile::findStep(const CardSignature::Filter &filter, qint64 from,
    int cards, QVector<FoundCard> *found, qint64 *next)
{
    *next = from = std::max<qint64>(from, 0);
    if (!m_hasTable)
        return ErrNotOpen;
    if (from >= m_index.total() || cards <= 0)
        return ErrNone;
    lookAtSignatures();
    if (m_signatures == Signatures::Usable && !m_sigLoaded && !m_build) {
        // A slice of the load; the cards are looked at once all are in.
        bool loaded = false;
        if (const Error error = findIndexLoadStep(std::max(cards, 8192), &loaded))
            return error;
        if (m_signatures == Signatures::Usable && !loaded)
            return ErrNone;
    }
    if (m_sigLoaded)
        return signatureWalk(filter, from, cards, found, next);
    return plainWalk(from, cards, found, next);
}

StoreError::Error SqliteCardFile::signatureWalk(const CardSignature::Filter &filter, qint64 from,
    int cards, QVector<FoundCard> *found, qint64 *next)
{
    // A step reads a few cards at most, so that the first results come after a few reads,
    // not after every candidate of the slice.
    constexpr int MostReads = 32;
    const qint64 end = std::min<qint64>(from + cards, qint64(m_sigKeys.size()));
    int reads = 0;
    for (qint64 at = from; at < end; ++at) {
        if (!filter.mayMatch(m_sigBits[at], m_sigHeads[at]))
            continue;
        if (reads++ == MostReads) {
            *next = at;
            return ErrNone;
        }
        FoundCard card;
        card.position = at;
        card.record.key = m_sigKeys[at];
        if (const Error error = read(card.record.key, &card.record.fields)) {
            *next = at;
            if (error != ErrRecordGone)
                return error;
            // A signature without its card: not the table's signatures after all.
            forgetSignatures();
            m_signatures = Signatures::NeedBuild;
            return ErrNone;
        }
        found->append(card);
    }
    *next = end;
    return ErrNone;
}

StoreError::Error SqliteCardFile::plainWalk(
    qint64 from, int cards, QVector<FoundCard> *found, qint64 *next)
{
    // By key from where the last walk stopped, rather than by position (each a count from an
    // anchor).
    CardKey first = std::numeric_limits<qint64>::min();
    if (from == m_walkNext) {
        if (m_walkKey == std::numeric_limits<qint64>::max())
            return ErrNone;
        first = m_walkKey + 1;
    } else if (from > 0) {
        CardRecord record;
        if (const Error error = readAt(from, &record))
            return error;
        first = record.key;
    }
    Error prepared = ErrNone;
    sqlite3_stmt *stmt = tableStatement(WalkFrom, &prepared);
    if (!stmt)
        return prepared;
    sqlite3_bind_int64(stmt, 1, first);
    sqlite3_bind_int64(stmt, 2, std::min<qint64>(cards, m_index.total() - from));
    int rc;
    qint64 at = from;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        FoundCard card;
        card.position = at++;
        card.record.key = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < CardSchema::FieldCount; ++field)
            card.record.fields[field] = fromColumn(stmt, field + 1);
        m_walkKey = card.record.key;
        found->append(card);
    }
    done(stmt);
    if (rc != SQLITE_DONE) {
        m_walkNext = -1;
        return failure(rc);
    }
    // Fewer rows than counted: the walk is at the table's end.
    *next = at == from + std::min<qint64>(cards, m_index.total() - from) ? at : m_index.total();
    m_walkNext = at > from ? *next : -1;
    return ErrNone;
}
