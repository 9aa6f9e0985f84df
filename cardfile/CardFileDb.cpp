#include "CardFileDb.h"

#include "LegacyFormat.h"
#include "RecordStore.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BlockShift = 10;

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

QString quoted(const QString &identifier)
{
    // Identifiers come only from the fixed lists of tables and fields; quoting keeps names
    // such as UpDate (the keyword UPDATE) from being read as SQL.
    QString out = identifier;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString fieldList()
{
    QStringList quotedNames;
    for (const QString &name : RecordStore::fieldNames())
        quotedNames << quoted(name);
    return quotedNames.join(QLatin1Char(','));
}

QString tableName(int table)
{
    return RecordStore::tableNames().at(table);
}

QString triggerName(const QString &table, const char *kind)
{
    return QStringLiteral("trovask_%1_%2").arg(table, QLatin1String(kind));
}

const char BlocksTable[] = "\"trovask_blocks\"";
const char CountsTable[] = "\"trovask_counts\"";

} // namespace

CardFileDb::~CardFileDb()
{
    close();
}

int CardFileDb::lastFailure(int code) const
{
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return RecordStore::ErrInUse;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return RecordStore::ErrReadOnly;
    case SQLITE_CANTOPEN: {
        const int sysErrno = m_db ? sqlite3_system_errno(m_db) : 0;
        if (sysErrno == EACCES || sysErrno == EROFS || sysErrno == EPERM)
            return RecordStore::ErrReadOnly;
        if (sysErrno == ENOENT)
            return RecordStore::ErrFileMissing;
        return RecordStore::ErrDiskIo;
    }
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
        return RecordStore::ErrNotDatabase;
    case SQLITE_FULL:
        return RecordStore::ErrDiskFull;
    case SQLITE_TOOBIG:
        return RecordStore::ErrTooBig;
    case SQLITE_NOMEM:
        return RecordStore::ErrOutOfMemory;
    default:
        return RecordStore::ErrDiskIo;
    }
}

int CardFileDb::exec(const char *sql)
{
    return lastFailure(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt *CardFileDb::prepare(const QString &sql, int *error)
{
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        *error = 0;
        return found->second;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), static_cast<int>(utf8.size()),
        SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        // A statement over our own tables that does not prepare means the file is not laid out
        // as a card file.
        *error = (rc & 0xff) == SQLITE_ERROR ? RecordStore::ErrNotDatabase : lastFailure(rc);
        return nullptr;
    }
    m_statements.emplace(sql, stmt);
    *error = 0;
    return stmt;
}

int CardFileDb::stepDone(sqlite3_stmt *stmt)
{
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    const int result = lastFailure(rc);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return result;
}

int CardFileDb::createFile(const QString &path, QString *detail)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL: an existing card file is never overwritten, whatever happens between the test
    // and the creation.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno == EEXIST ? RecordStore::ErrFileExists : RecordStore::ErrReadOnly;
        if (detail)
            *detail = RecordStore::errorText(error);
        return error;
    }
    ::close(fd);

    CardFileDb db;
    int rc = sqlite3_open_v2(name.constData(), &db.m_db, SQLITE_OPEN_READWRITE, nullptr);
    int error = db.lastFailure(rc);
    if (!error)
        error = db.exec("PRAGMA journal_mode=DELETE; PRAGMA secure_delete=ON; BEGIN;");
    for (int table = 0; !error && table < RecordStore::tableNames().size(); ++table) {
        QStringList columns;
        for (const QString &field : RecordStore::fieldNames())
            columns << quoted(field) + QLatin1String(" TEXT");
        const QString sql = QStringLiteral("CREATE TABLE %1(%2)")
                                .arg(quoted(tableName(table)), columns.join(QLatin1Char(',')));
        error = db.exec(sql.toUtf8().constData());
        if (!error)
            error = db.buildIndex(tableName(table));
    }
    if (!error)
        error = db.exec("COMMIT");
    db.close();
    if (error) {
        ::unlink(name.constData());
        if (detail)
            *detail = RecordStore::errorText(error);
    }
    return error;
}

int CardFileDb::open(const QString &path)
{
    close();
    const QByteArray name = QFile::encodeName(path);

    // Look at the file before SQLite does: a missing file must not be created, and an empty
    // or foreign file must not be turned into a database. The descriptor is closed before
    // SQLite opens the file, so it cannot drop SQLite's lock later.
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? RecordStore::ErrFileMissing
                                                   : RecordStore::ErrReadOnly;
    if (!S_ISREG(info.st_mode))
        return RecordStore::ErrNotDatabase;
    {
        char header[LegacyHeaderSize] = {};
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == EACCES ? RecordStore::ErrReadOnly : RecordStore::ErrDiskIo;
        const ssize_t got = ::read(fd, header, sizeof header);
        ::close(fd);
        switch (detectCardFileFormat(QByteArray(header, got < 0 ? 0 : int(got)), info.st_size)) {
        case LegacyFormat::SQLite:
            break;
        case LegacyFormat::Jet3:
        case LegacyFormat::Jet4:
            return RecordStore::ErrAccessFile;
        case LegacyFormat::DamagedJet:
            return RecordStore::ErrAccessDamaged;
        case LegacyFormat::Ace:
            return RecordStore::ErrAccessNewer;
        case LegacyFormat::Unknown:
            return RecordStore::ErrNotDatabase;
        }
    }
    // A read-only file or folder is told at once, before anything can be typed and lost.
    if (::access(name.constData(), R_OK | W_OK) != 0)
        return RecordStore::ErrReadOnly;
    const int slash = name.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : name.left(slash);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return RecordStore::ErrReadOnly;

    int rc = sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    int error = lastFailure(rc);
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
    if (!error) {
        struct stat opened
        {
        };
        if (::stat(name.constData(), &opened) != 0)
            error = RecordStore::ErrFileMoved;
        m_path = name;
        m_device = opened.st_dev;
        m_inode = opened.st_ino;
    }
    if (error) {
        close();
        return error;
    }
    return 0;
}

int CardFileDb::checkSameFile() const
{
    struct stat now
    {
    };
    if (::stat(m_path.constData(), &now) != 0 || now.st_dev != m_device || now.st_ino != m_inode)
        return RecordStore::ErrFileMoved;
    return 0;
}

void CardFileDb::close()
{
    // A failure leaves the table's total out of the file: the next open counts afresh.
    saveCounts();
    for (auto &entry : m_statements)
        sqlite3_finalize(entry.second);
    m_statements.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_path.clear();
    m_table = -1;
    m_blocks.clear();
    m_blocksLoaded = false;
    m_placed = false;
    m_total = 0;
    m_uncertainRowid = 0;
    m_truncatingJournal = true;
    m_changedBlocks.clear();
    m_mark = Mark::Clean;
    m_countsInDoubt = false;
}

int CardFileDb::selectTable(int table)
{
    // The counts of the table left behind go back to the file, or it stays marked and is
    // counted afresh below or when next opened.
    saveCounts();
    m_table = -1;
    m_blocks.clear();
    m_blocksLoaded = false;
    m_placed = false;
    m_total = 0;
    m_changedBlocks.clear();
    m_mark = Mark::Clean;
    m_countsInDoubt = false;
    // The counts are read afresh from the file, which holds whatever an uncertain insert left
    // (or is marked, and then counted from the table).
    m_uncertainRowid = 0;
    if (!m_db)
        return RecordStore::ErrNotOpen;
    const QString name = tableName(table);
    // One look at the schema: whether the table is there (by its exact name, as the triggers
    // name it), and how many of the index's two tables and three triggers are in place, the
    // triggers that add and delete rows counting them too (earlier files lack the count).
    int error = 0;
    sqlite3_stmt *look = prepare(
        QStringLiteral("SELECT type='table' AND name=?1, count(*) FROM sqlite_master WHERE"
                       " (type='table' AND name IN (?1,'trovask_blocks','trovask_counts'))"
                       " OR (type='trigger' AND tbl_name=?1 AND (name=?4"
                       " OR (name IN (?2,?3) AND sql LIKE '%\"trovask_counts\"%')))"
                       " GROUP BY 1"),
        &error);
    if (!look)
        return error;
    bindText(look, 1, name);
    bindText(look, 2, triggerName(name, "ins"));
    bindText(look, 3, triggerName(name, "del"));
    bindText(look, 4, triggerName(name, "upd"));
    bool found = false;
    qint64 indexObjects = 0;
    int rc;
    while ((rc = sqlite3_step(look)) == SQLITE_ROW) {
        if (sqlite3_column_int(look, 0))
            found = true;
        else
            indexObjects = sqlite3_column_int64(look, 1);
    }
    sqlite3_reset(look);
    sqlite3_clear_bindings(look);
    if (rc != SQLITE_DONE)
        return lastFailure(rc);
    if (!found)
        return RecordStore::ErrTableMissing;
    // The five fields, named in any case, as SQL reads them; straight from the parsed schema.
    const QByteArray tableUtf8 = name.toUtf8();
    for (const QString &field : RecordStore::fieldNames()) {
        rc = sqlite3_table_column_metadata(m_db, "main", tableUtf8.constData(),
            field.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return (rc & 0xff) == SQLITE_ERROR ? RecordStore::ErrFieldMissing : lastFailure(rc);
    }

    m_table = table;
    bool counted = false;
    error = indexObjects == 5 ? loadCount(&counted) : 0;
    // A file made by another tool, or one whose index is missing or older, or a table whose
    // total was taken out by a copy of the program that stopped before it wrote its counts
    // back (a crash, a power cut, a kill): build the index from the table, then read its count.
    if (!error && !counted) {
        error = buildIndex(name);
        if (!error)
            error = loadCount(&counted);
        if (!error && !counted)
            error = RecordStore::ErrNotDatabase;
    }
    if (error)
        m_table = -1;
    return error;
}

int CardFileDb::buildIndex(const QString &table)
{
    // The table name in these statements comes from the fixed list, never from outside.
    const QString q = quoted(table);
    const QString lit = QLatin1Char('\'') + table + QLatin1Char('\'');
    const QString clear
        = QStringLiteral(
            "SAVEPOINT trovask_index;"
            "CREATE TABLE IF NOT EXISTS %1(\"tbl\" TEXT NOT NULL, \"blk\" INTEGER NOT NULL,"
            " \"n\" INTEGER NOT NULL, PRIMARY KEY(\"tbl\",\"blk\")) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS %6(\"tbl\" TEXT NOT NULL PRIMARY KEY,"
            " \"n\" INTEGER NOT NULL) WITHOUT ROWID;"
            "DROP TRIGGER IF EXISTS %3; DROP TRIGGER IF EXISTS %4; DROP TRIGGER IF EXISTS %5;"
            "DELETE FROM %1 WHERE \"tbl\"=%2; DELETE FROM %6 WHERE \"tbl\"=%2;")
              .arg(QLatin1String(BlocksTable), lit, quoted(triggerName(table, "ins")),
                  quoted(triggerName(table, "del")), quoted(triggerName(table, "upd")),
                  QLatin1String(CountsTable));
    const QString finish
        = QStringLiteral(
            "INSERT INTO %8 SELECT %3, coalesce(sum(\"n\"), 0) FROM %1 WHERE \"tbl\"=%3;"
            "CREATE TRIGGER %4 AFTER INSERT ON %2 BEGIN"
            " INSERT INTO %1 VALUES(%3, new.rowid >> %7, 1)"
            " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE SET \"n\"=\"n\"+1;"
            " UPDATE %8 SET \"n\"=\"n\"+1 WHERE \"tbl\"=%3; END;"
            "CREATE TRIGGER %5 AFTER DELETE ON %2 BEGIN"
            " UPDATE %1 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3 AND \"blk\"=old.rowid >> %7;"
            " UPDATE %8 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3; END;"
            "CREATE TRIGGER %6 AFTER UPDATE ON %2 WHEN old.rowid IS NOT new.rowid BEGIN"
            " UPDATE %1 SET \"n\"=\"n\"-1 WHERE \"tbl\"=%3 AND \"blk\"=old.rowid >> %7;"
            " INSERT INTO %1 VALUES(%3, new.rowid >> %7, 1)"
            " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE SET \"n\"=\"n\"+1; END;"
            "RELEASE trovask_index;")
              .arg(QLatin1String(BlocksTable), q, lit, quoted(triggerName(table, "ins")),
                  quoted(triggerName(table, "del")), quoted(triggerName(table, "upd")))
              .arg(BlockShift)
              .arg(QLatin1String(CountsTable));
    int error = exec(clear.toUtf8().constData());
    if (!error)
        error = countBlocks(table);
    if (!error)
        error = exec(finish.toUtf8().constData());
    if (error)
        exec("ROLLBACK TO trovask_index; RELEASE trovask_index;");
    return error;
}

int CardFileDb::countBlocks(const QString &table)
{
    // Block by block in key order: where the next row lies, then how many rows its block holds,
    // counted inside SQLite. One pass over the table, like count(*), with no sorting.
    const QString q = quoted(table);
    int error = 0;
    sqlite3_stmt *next = prepare(
        QStringLiteral("SELECT rowid FROM %1 WHERE rowid>=?1 ORDER BY rowid LIMIT 1").arg(q),
        &error);
    sqlite3_stmt *count = next ? prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE"
                                                        " rowid>=?1 AND rowid<=?2")
                                             .arg(q),
                              &error)
                               : nullptr;
    sqlite3_stmt *store = count
        ? prepare(QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3)").arg(QLatin1String(BlocksTable)),
            &error)
        : nullptr;
    if (!store)
        return error;
    constexpr qint64 span = qint64(1) << BlockShift;
    qint64 from = std::numeric_limits<qint64>::min();
    for (;;) {
        sqlite3_bind_int64(next, 1, from);
        int rc = sqlite3_step(next);
        const qint64 rowid = rc == SQLITE_ROW ? sqlite3_column_int64(next, 0) : 0;
        sqlite3_reset(next);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? 0 : lastFailure(rc);
        const qint64 block = rowid >> BlockShift;
        const qint64 first = block * span;
        const qint64 last = first + (span - 1);
        sqlite3_bind_int64(count, 1, first);
        sqlite3_bind_int64(count, 2, last);
        rc = sqlite3_step(count);
        const qint64 rows = rc == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
        sqlite3_reset(count);
        if (rc != SQLITE_ROW)
            return lastFailure(rc);
        bindText(store, 1, table);
        sqlite3_bind_int64(store, 2, block);
        sqlite3_bind_int64(store, 3, rows);
        if ((error = stepDone(store)))
            return error;
        if (last == std::numeric_limits<qint64>::max())
            return 0;
        from = last + 1;
    }
}

int CardFileDb::loadCount(bool *found)
{
    // The one number that "Record 1 of N" needs; the blocks are read when a position is.
    int error = 0;
    sqlite3_stmt *stmt = prepare(
        QStringLiteral("SELECT \"n\" FROM %1 WHERE \"tbl\"=?1").arg(QLatin1String(CountsTable)),
        &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, tableName(m_table));
    const int rc = sqlite3_step(stmt);
    *found = rc == SQLITE_ROW;
    m_total = *found ? std::max<qint64>(0, sqlite3_column_int64(stmt, 0)) : 0;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : lastFailure(rc);
}

int CardFileDb::readBlocks(qint64 *rows)
{
    m_blocks.clear();
    m_placed = false;
    int error = 0;
    sqlite3_stmt *stmt = prepare(QStringLiteral("SELECT \"blk\",\"n\" FROM %1 WHERE \"tbl\"=?1"
                                                " AND \"n\">0 ORDER BY \"blk\"")
                                     .arg(QLatin1String(BlocksTable)),
        &error);
    if (!stmt)
        return error;
    bindText(stmt, 1, tableName(m_table));
    int rc;
    qint64 start = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const qint64 count = sqlite3_column_int64(stmt, 1);
        m_blocks.push_back({ sqlite3_column_int64(stmt, 0), count, start });
        start += count;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) {
        m_blocks.clear();
        return lastFailure(rc);
    }
    m_placed = true;
    *rows = start;
    return 0;
}

int CardFileDb::loadBlocks()
{
    if (m_blocksLoaded)
        return 0;
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    qint64 rows = 0;
    int error = readBlocks(&rows);
    // The same triggers keep the blocks and the count, in the same statements: blocks that do
    // not add up to the count were changed behind the program's back. The index is built
    // afresh from the table, as for a file that has none.
    if (!error && rows != m_total) {
        bool counted = false;
        error = buildIndex(tableName(m_table));
        if (!error)
            error = loadCount(&counted);
        if (!error)
            error = readBlocks(&rows);
        if (!error && (!counted || rows != m_total))
            error = RecordStore::ErrNotDatabase;
    }
    if (error) {
        m_blocks.clear();
        return error;
    }
    m_blocksLoaded = true;
    return 0;
}

void CardFileDb::addToBlock(qint64 rowid, qint64 delta)
{
    m_total += delta;
    // Every write that adds or removes a record reads the blocks first.
    if (!m_blocksLoaded)
        return;
    const qint64 block = rowid >> BlockShift;
    m_changedBlocks.insert(block);
    auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), block,
        [](const Block &entry, qint64 b) { return entry.block < b; });
    if (it == m_blocks.end() || it->block != block)
        it = m_blocks.insert(it, { block, 0, 0 });
    it->rows += delta;
    if (it->rows <= 0)
        m_blocks.erase(it);
    m_placed = false;
}

void CardFileDb::placeBlocks() const
{
    if (m_placed)
        return;
    qint64 start = 0;
    for (const Block &entry : m_blocks) {
        entry.first = start;
        start += entry.rows;
    }
    m_placed = true;
}

int CardFileDb::locate(qint64 position, Anchor *anchor)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    if (position < 0 || position >= m_total)
        return RecordStore::ErrNoCurrentRecord;
    constexpr qint64 span = qint64(1) << BlockShift;
    const qint64 fromEnd = m_total - 1 - position;
    if (!m_blocksLoaded && std::min(position, fromEnd) < span) {
        // Near either end of the table no blocks are needed: opening, the first moves and
        // MoveLast read no more than they show.
        if (position <= fromEnd)
            *anchor = { std::numeric_limits<qint64>::min(), position, false };
        else
            *anchor = { std::numeric_limits<qint64>::max(), fromEnd, true };
        return 0;
    }
    if (const int error = loadBlocks())
        return error;
    placeBlocks();
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), position,
        [](qint64 p, const Block &entry) { return p < entry.first; });
    --it;
    const qint64 offset = position - it->first;
    if (it->rows == span) {
        // A full block holds every key of its range: the key is found by seeking, not by
        // stepping over the rows before it (which reads their pages).
        *anchor = { it->block * span + offset, 0, false };
    } else if (offset < it->rows / 2) {
        *anchor = { it->block * span, offset, false };
    } else {
        // From the block's far end when that is nearer.
        *anchor = { it->block * span + (span - 1), it->rows - 1 - offset, true };
    }
    return 0;
}

int CardFileDb::readAt(qint64 position, qint64 *rowid, Fields *fields)
{
    Anchor anchor;
    int error = locate(position, &anchor);
    if (error)
        return error;
    sqlite3_stmt *stmt
        = prepare(QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid%3?1 ORDER BY rowid%4"
                                 " LIMIT 1 OFFSET ?2")
                      .arg(fieldList(), quoted(tableName(m_table)),
                          anchor.backwards ? QStringLiteral("<=") : QStringLiteral(">="),
                          anchor.backwards ? QStringLiteral(" DESC") : QString()),
            &error);
    if (!stmt)
        return error;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *rowid = sqlite3_column_int64(stmt, 0);
        for (int field = 0; field < int(fields->size()); ++field)
            (*fields)[field] = fromColumn(stmt, field + 1);
    }
    sqlite3_reset(stmt);
    if (rc == SQLITE_ROW)
        return 0;
    return rc == SQLITE_DONE ? RecordStore::ErrNoCurrentRecord : lastFailure(rc);
}

int CardFileDb::positionOf(qint64 rowid, qint64 *position)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    if (const int error = loadBlocks())
        return error;
    placeBlocks();
    const qint64 block = rowid >> BlockShift;
    auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), block,
        [](const Block &entry, qint64 b) { return entry.block < b; });
    if (it == m_blocks.end() || it->block != block)
        return RecordStore::ErrRecordGone;
    // The rows before it in its block, or after it when that end is nearer (a card just
    // added at the end has none after it).
    constexpr qint64 span = qint64(1) << BlockShift;
    const qint64 first = block * span;
    const bool fromEnd = rowid - first > first + (span - 1) - rowid;
    int error = 0;
    sqlite3_stmt *stmt = prepare(fromEnd ? QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>?1"
                                                          " AND rowid<=?2")
                                               .arg(quoted(tableName(m_table)))
                                         : QStringLiteral("SELECT count(*) FROM %1 WHERE rowid>=?1"
                                                          " AND rowid<?2")
                                               .arg(quoted(tableName(m_table))),
        &error);
    if (!stmt)
        return error;
    sqlite3_bind_int64(stmt, 1, fromEnd ? rowid : first);
    sqlite3_bind_int64(stmt, 2, fromEnd ? first + (span - 1) : rowid);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const qint64 counted = sqlite3_column_int64(stmt, 0);
        *position = fromEnd ? it->first + it->rows - 1 - counted : it->first + counted;
    }
    sqlite3_reset(stmt);
    return rc == SQLITE_ROW ? 0 : lastFailure(rc);
}

int CardFileDb::read(qint64 rowid, Fields *fields)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    int error = 0;
    sqlite3_stmt *stmt = prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?1")
                                     .arg(fieldList(), quoted(tableName(m_table))),
        &error);
    if (!stmt)
        return error;
    sqlite3_bind_int64(stmt, 1, rowid);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        for (int field = 0; field < int(fields->size()); ++field)
            (*fields)[field] = fromColumn(stmt, field);
    }
    sqlite3_reset(stmt);
    if (rc == SQLITE_ROW)
        return 0;
    return rc == SQLITE_DONE ? RecordStore::ErrRecordGone : lastFailure(rc);
}

int CardFileDb::insert(const Fields &fields, qint64 *rowid)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    if (const int moved = checkSameFile())
        return moved;
    // Read before anything can leave the file unsure of a row (an uncertain insert below), so
    // that the blocks always count what the program counts.
    int error = loadBlocks();
    if (error)
        return error;
    sqlite3_stmt *stmt = prepare(QStringLiteral("INSERT INTO %1(%2) VALUES(?1,?2,?3,?4,?5)")
                                     .arg(quoted(tableName(m_table)), fieldList()),
        &error);
    if (!stmt)
        return error;
    for (int field = 0; field < int(fields.size()); ++field)
        bindText(stmt, field + 1, fields[field]);
    if (m_uncertainRowid > 0) {
        // An earlier attempt at this record failed where it may have reached the file: look
        // for it before storing the record again.
        const qint64 candidate = m_uncertainRowid;
        Fields stored;
        error = read(candidate, &stored);
        if (error && error != RecordStore::ErrRecordGone)
            return error;
        m_uncertainRowid = 0;
        if (!error && stored == m_uncertainFields) {
            addToBlock(candidate, +1);
            error = stored == fields ? 0 : update(candidate, fields);
            if (error) {
                addToBlock(candidate, -1);
                m_uncertainRowid = candidate;
                return error;
            }
            *rowid = candidate;
            return 0;
        }
    }
    setJournalTruncation(false);
    sqlite3_set_last_insert_rowid(m_db, 0);
    bool marking = false;
    error = countedWrite(stmt, &marking);
    const Landed stored
        = error ? outcome(error, sqlite3_last_insert_rowid(m_db), &fields) : Landed::Yes;
    afterCountedWrite(marking, stored);
    if (stored != Landed::Yes) {
        m_uncertainRowid = sqlite3_last_insert_rowid(m_db);
        m_uncertainFields = fields;
        return error;
    }
    *rowid = sqlite3_last_insert_rowid(m_db);
    addToBlock(*rowid, +1);
    return 0;
}

int CardFileDb::update(qint64 rowid, const Fields &fields)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    if (const int moved = checkSameFile())
        return moved;
    int error = 0;
    QStringList sets;
    for (int field = 0; field < int(fields.size()); ++field)
        sets << QStringLiteral("%1=?%2")
                    .arg(quoted(RecordStore::fieldNames().at(field)))
                    .arg(field + 1);
    sqlite3_stmt *stmt = prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?6")
                                     .arg(quoted(tableName(m_table)), sets.join(QLatin1Char(','))),
        &error);
    if (!stmt)
        return error;
    for (int field = 0; field < int(fields.size()); ++field)
        bindText(stmt, field + 1, fields[field]);
    sqlite3_bind_int64(stmt, 6, rowid);
    setJournalTruncation(true);
    error = stepDone(stmt);
    if (error)
        return landed(error, rowid, &fields) ? 0 : error;
    return sqlite3_changes(m_db) == 1 ? 0 : int(RecordStore::ErrRecordGone);
}

int CardFileDb::remove(qint64 rowid)
{
    if (m_table < 0)
        return RecordStore::ErrNotOpen;
    if (const int moved = checkSameFile())
        return moved;
    int error = loadBlocks();
    if (error)
        return error;
    sqlite3_stmt *stmt = prepare(
        QStringLiteral("DELETE FROM %1 WHERE rowid=?1").arg(quoted(tableName(m_table))), &error);
    if (!stmt)
        return error;
    sqlite3_bind_int64(stmt, 1, rowid);
    setJournalTruncation(true);
    bool marking = false;
    error = countedWrite(stmt, &marking);
    const Landed gone = error ? outcome(error, rowid, nullptr) : Landed::Yes;
    afterCountedWrite(marking, gone);
    // No row deleted: an earlier Delete of this record reached the file though it failed
    // after its commit point. The record is gone, as the user asked.
    if (gone != Landed::Yes)
        return error;
    addToBlock(rowid, -1);
    return 0;
}

int CardFileDb::rollbackIfOpen(int error)
{
    // After a failed statement SQLite may or may not have rolled the transaction back itself.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
}

int CardFileDb::countedWrite(sqlite3_stmt *stmt, bool *marking)
{
    // Once the file is known to be marked, a record stored or deleted is its own transaction
    // and writes the pages that bare SQLite writes for it.
    *marking = m_mark != Mark::Marked;
    if (!*marking)
        return stepDone(stmt);
    int error = 0;
    sqlite3_stmt *mark = prepare(
        QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1").arg(QLatin1String(CountsTable)), &error);
    if (!mark)
        return error;
    bindText(mark, 1, tableName(m_table));
    error = exec("BEGIN");
    if (!error)
        error = stepDone(mark);
    if (!error)
        error = stepDone(stmt);
    if (!error)
        error = exec("COMMIT");
    return error ? rollbackIfOpen(error) : 0;
}

void CardFileDb::afterCountedWrite(bool marking, Landed landed)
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

int CardFileDb::saveCounts()
{
    if (!m_db || m_table < 0 || m_mark == Mark::Clean)
        return 0;
    // Counts that may be wrong are not written: the file stays marked. So is a file that the
    // path no longer names, which nobody opens again under that name.
    if (m_countsInDoubt || !m_blocksLoaded)
        return RecordStore::ErrDiskIo;
    if (const int moved = checkSameFile())
        return moved;
    int error = 0;
    if (m_uncertainRowid > 0) {
        // A record whose insert failed where it may have reached the file all the same.
        Fields stored;
        error = read(m_uncertainRowid, &stored);
        if (error && error != RecordStore::ErrRecordGone)
            return error;
        if (!error && stored == m_uncertainFields)
            addToBlock(m_uncertainRowid, +1);
        m_uncertainRowid = 0;
    }
    const QString table = tableName(m_table);
    sqlite3_stmt *setBlock = prepare(QStringLiteral("INSERT INTO %1 VALUES(?1,?2,?3)"
                                                    " ON CONFLICT(\"tbl\",\"blk\") DO UPDATE"
                                                    " SET \"n\"=excluded.\"n\"")
                                         .arg(QLatin1String(BlocksTable)),
        &error);
    sqlite3_stmt *dropBlock = setBlock
        ? prepare(QStringLiteral("DELETE FROM %1 WHERE \"tbl\"=?1 AND \"blk\"=?2")
                      .arg(QLatin1String(BlocksTable)),
            &error)
        : nullptr;
    sqlite3_stmt *setTotal = dropBlock
        ? prepare(QStringLiteral("INSERT INTO %1 VALUES(?1,?2) ON CONFLICT(\"tbl\") DO UPDATE"
                                 " SET \"n\"=excluded.\"n\"")
                      .arg(QLatin1String(CountsTable)),
            &error)
        : nullptr;
    if (!setTotal)
        return error;
    error = exec("BEGIN");
    for (auto changed = m_changedBlocks.begin(); !error && changed != m_changedBlocks.end();
         ++changed) {
        const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), *changed,
            [](const Block &entry, qint64 b) { return entry.block < b; });
        const bool empty = it == m_blocks.end() || it->block != *changed;
        sqlite3_stmt *stmt = empty ? dropBlock : setBlock;
        bindText(stmt, 1, table);
        sqlite3_bind_int64(stmt, 2, *changed);
        if (!empty)
            sqlite3_bind_int64(stmt, 3, it->rows);
        error = stepDone(stmt);
    }
    if (!error) {
        bindText(setTotal, 1, table);
        sqlite3_bind_int64(setTotal, 2, m_total);
        error = stepDone(setTotal);
    }
    if (!error)
        error = exec("COMMIT");
    if (error) {
        // It may have reached the file all the same: the next write marks it again.
        m_mark = Mark::Unsure;
        return rollbackIfOpen(error);
    }
    m_changedBlocks.clear();
    m_mark = Mark::Clean;
    return 0;
}

void CardFileDb::setJournalTruncation(bool on)
{
    // Held exclusively, SQLite keeps its journal between writes, and with it the old contents
    // of the pages the last write changed. After an update or a delete those hold the text
    // that was replaced or deleted, so the journal is cut to nothing at their commit. An
    // insert's journal holds only records that are still in the file; it is left for the
    // next write to reuse, which spares a truncation and its sync.
    if (on == m_truncatingJournal)
        return;
    int error = 0;
    sqlite3_stmt *stmt = prepare(on ? QStringLiteral("PRAGMA journal_size_limit=0")
                                    : QStringLiteral("PRAGMA journal_size_limit=-1"),
        &error);
    if (stmt && !stepDone(stmt))
        m_truncatingJournal = on;
}

CardFileDb::Landed CardFileDb::outcome(int error, qint64 rowid, const Fields *fields)
{
    // A write can fail after its commit point (syncing the emptied journal): the change is in
    // the file though SQLite reports the error. Reading the record back tells which it was,
    // so that a retry does not store a new record twice and the counts match the file.
    if (error != RecordStore::ErrDiskIo || rowid <= 0)
        return Landed::No;
    Fields stored;
    const int readError = read(rowid, &stored);
    if (readError && readError != RecordStore::ErrRecordGone)
        return Landed::Unknown;
    if (!fields)
        return readError ? Landed::Yes : Landed::No;
    return !readError && stored == *fields ? Landed::Yes : Landed::No;
}

int CardFileDb::rows(qint64 firstPosition, int count, QVector<Row> *rows)
{
    rows->clear();
    if (count <= 0 || firstPosition >= m_total)
        return 0;
    Anchor anchor;
    int error = locate(std::max<qint64>(firstPosition, 0), &anchor);
    if (error)
        return error;
    if (anchor.backwards) {
        // The first row's key, counted from the far end; the rows then follow in key order.
        sqlite3_stmt *key = prepare(QStringLiteral("SELECT rowid FROM %1 WHERE rowid<=?1"
                                                   " ORDER BY rowid DESC LIMIT 1 OFFSET ?2")
                                        .arg(quoted(tableName(m_table))),
            &error);
        if (!key)
            return error;
        sqlite3_bind_int64(key, 1, anchor.key);
        sqlite3_bind_int64(key, 2, anchor.offset);
        const int rc = sqlite3_step(key);
        const qint64 first = rc == SQLITE_ROW ? sqlite3_column_int64(key, 0) : 0;
        sqlite3_reset(key);
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? RecordStore::ErrNoCurrentRecord : lastFailure(rc);
        anchor = { first, 0, false };
    }
    sqlite3_stmt *stmt
        = prepare(QStringLiteral("SELECT \"Name\",\"Phone\" FROM %1"
                                 " WHERE rowid>=?1 ORDER BY rowid LIMIT ?3 OFFSET ?2")
                      .arg(quoted(tableName(m_table))),
            &error);
    if (!stmt)
        return error;
    sqlite3_bind_int64(stmt, 1, anchor.key);
    sqlite3_bind_int64(stmt, 2, anchor.offset);
    sqlite3_bind_int64(stmt, 3, count);
    rows->reserve(count);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows->append({ fromColumn(stmt, 0), fromColumn(stmt, 1) });
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? 0 : lastFailure(rc);
}
