/*
 * Times bare SQLite on a card file, as a floor for other figures. openFirstMs runs on a connection
 * of its own from open to close, while Reader and Writer prepare their statements once in the
 * constructor and reuse them for each call. The five fields travel in the order of FieldList,
 * which is also their order in Fields and in the numbered parameters. Callers must check isValid()
 * before using a Reader or Writer, since a constructor that fails only leaves its statements null.
 */
#include "SqliteFloors.h"

#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

namespace {

sqlite3 *openBare(const QString &path)
{
    // SQLite usually hands back a handle even when the open fails, so the failure path has to
    // close it too. Without the CREATE flag a missing file is an error, not a new database.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

QString text(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
        sqlite3_column_bytes(stmt, column));
}

// Fills ?1 to ?5 and leaves ?6 free for the key in the update. The UTF-8 buffer dies at the end of
// each pass, so SQLite must take its own copy (SQLITE_TRANSIENT).
void bind(sqlite3_stmt *stmt, const SqliteFloors::Fields &fields)
{
    for (int f = 0; f < 5; ++f) {
        const QByteArray utf8 = fields[size_t(f)].toUtf8();
        sqlite3_bind_text(stmt, f + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
}

bool done(sqlite3_stmt *stmt)
{
    // Outside an explicit transaction the step also commits, so its result covers the durable
    // write. The reset readies the statement for new values.
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

const char FieldList[] = "\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\"";

} // namespace

double SqliteFloors::openFirstMs(const QString &path, Count count, qint64 expectedCount)
{
    // The clock starts before the open, so connecting, reading the schema and preparing both
    // statements count; finalizing and closing do not.
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = openBare(path);
    sqlite3_stmt *first = nullptr;
    sqlite3_stmt *number = nullptr;
    bool ok = db
        && sqlite3_prepare_v2(db,
               (QByteArray("SELECT ") + FieldList + " FROM \"Contacts\" ORDER BY rowid LIMIT 1")
                   .constData(),
               -1, &first, nullptr)
            == SQLITE_OK
        && sqlite3_step(first) == SQLITE_ROW;
    Fields fields;
    for (int f = 0; ok && f < 5; ++f)
        fields[size_t(f)] = text(first, f);
    ok = ok
        && sqlite3_prepare_v2(db,
               count == Count::Stored ? "SELECT \"n\" FROM \"floor_count\""
                                      : "SELECT count(*) FROM \"Contacts\"",
               -1, &number, nullptr)
            == SQLITE_OK
        && sqlite3_step(number) == SQLITE_ROW;
    const qint64 cards = ok ? sqlite3_column_int64(number, 0) : -1;
    const QString caption = QStringLiteral("Record 1 of %1").arg(cards);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    sqlite3_finalize(first);
    sqlite3_finalize(number);
    sqlite3_close(db);
    // A wrong count or an empty first Name gives -1, just as an SQL error does.
    return ok && cards == expectedCount && !fields[0].isEmpty() && !caption.isEmpty() ? ms : -1;
}

SqliteFloors::Reader::Reader(const QString &path)
    : m_db(openBare(path))
{
    if (m_db)
        sqlite3_prepare_v2(m_db,
            (QByteArray("SELECT ") + FieldList + " FROM \"Contacts\" WHERE rowid=?1").constData(),
            -1, &m_read, nullptr);
}

SqliteFloors::Reader::~Reader()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    sqlite3_finalize(m_read);
    sqlite3_close(m_db);
}

bool SqliteFloors::Reader::read(qint64 key, Fields *fields)
{
    sqlite3_bind_int64(m_read, 1, key);
    const bool found = sqlite3_step(m_read) == SQLITE_ROW;
    for (int f = 0; found && f < 5; ++f)
        (*fields)[size_t(f)] = text(m_read, f);
    // Ends the read and invalidates the column pointers, so the texts are copied out before it.
    sqlite3_reset(m_read);
    return found;
}

SqliteFloors::Writer::Writer(const QString &path)
    : m_db(openBare(path))
{
    if (!m_db)
        return;
    // The floor is SQLite's own write. The store's connection switches the file's triggers
    // off too and keeps its counts in memory; what that costs it is the store's.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // In exclusive mode a lock once taken is kept, and the closing SELECT makes the first read
    // happen here, not in the first timed write.
    if (sqlite3_exec(m_db,
            "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;"
            " PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;"
            " PRAGMA journal_size_limit=-1; SELECT count(*) FROM sqlite_master;",
            nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return;
    sqlite3_prepare_v2(m_db,
        (QByteArray("INSERT INTO \"Contacts\"(") + FieldList + ") VALUES(?1,?2,?3,?4,?5)")
            .constData(),
        -1, &m_insert, nullptr);
    sqlite3_prepare_v2(m_db,
        "UPDATE \"Contacts\" SET \"Name\"=?1,\"Phone\"=?2,\"Fax\"=?3,\"Memo\"=?4,"
        "\"UpDate\"=?5 WHERE rowid=?6",
        -1, &m_update, nullptr);
    sqlite3_prepare_v2(m_db, "DELETE FROM \"Contacts\" WHERE rowid=?1", -1, &m_remove, nullptr);
    // isValid() looks at m_update alone, so dropping it when either other statement failed makes
    // that one test cover all three.
    if (!m_insert || !m_remove) {
        sqlite3_finalize(m_update);
        m_update = nullptr;
    }
}

SqliteFloors::Writer::~Writer()
{
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_update);
    sqlite3_finalize(m_remove);
    sqlite3_close(m_db);
}

bool SqliteFloors::Writer::setCutJournal(bool cut)
{
    return sqlite3_exec(m_db, cut ? "PRAGMA journal_size_limit=0" : "PRAGMA journal_size_limit=-1",
               nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

bool SqliteFloors::Writer::insert(const Fields &fields)
{
    bind(m_insert, fields);
    return done(m_insert);
}

bool SqliteFloors::Writer::update(qint64 key, const Fields &fields)
{
    bind(m_update, fields);
    sqlite3_bind_int64(m_update, 6, key);
    // An UPDATE that matches no row still ends in SQLITE_DONE; the change count is what turns an
    // unknown key into false.
    return done(m_update) && sqlite3_changes(m_db) == 1;
}

bool SqliteFloors::Writer::remove(qint64 key)
{
    sqlite3_bind_int64(m_remove, 1, key);
    return done(m_remove) && sqlite3_changes(m_db) == 1;
}
