#include "SqliteFloors.h"

#include "BenchReport.h"

#include <QFile>

#include <sqlite3.h>

#include <vector>

namespace {

sqlite3 *openBare(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool run(sqlite3_stmt *stmt)
{
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

} // namespace

double SqliteFloors::countMs(const QString &path, int runs)
{
    bool ok = true;
    const double ms = BenchReport::medianMs(runs, [&] {
        sqlite3 *db = openBare(path);
        sqlite3_stmt *count = nullptr;
        ok = ok && db
                && sqlite3_prepare_v2(db, "SELECT count(*) FROM \"Contacts\"", -1, &count, nullptr)
                        == SQLITE_OK
                && sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) > 0;
        sqlite3_finalize(count);
        sqlite3_close(db);
    });
    return ok ? ms : -1;
}

SqliteFloors::Writes SqliteFloors::writesMs(const QString &path, int runs)
{
    Writes result;
    sqlite3 *db = openBare(path);
    if (!db)
        return result;
    // The floor is SQLite's own write: the block-count triggers are the store's cost.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_exec(db,
                 "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;"
                 " PRAGMA synchronous=FULL; SELECT count(*) FROM sqlite_master;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *update = nullptr;
    sqlite3_stmt *remove = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                       " VALUES('Floor, Bench','(555) 010-0000','','a new card','1/2/2025')",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db,
                       "UPDATE \"Contacts\" SET \"Memo\"=?1 WHERE rowid=(SELECT max(rowid)/2"
                       " FROM \"Contacts\")",
                       -1, &update, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM \"Contacts\" WHERE rowid=?1", -1, &remove, nullptr);
    if (insert && update && remove) {
        std::vector<qint64> added;
        bool ok = true;
        result.insertMs = BenchReport::medianMs(runs, [&] {
            ok = run(insert) && ok;
            added.push_back(sqlite3_last_insert_rowid(db));
        });
        int edit = 0;
        result.updateMs = BenchReport::medianMs(runs, [&] {
            const QByteArray memo = "changed on leaving " + QByteArray::number(++edit);
            sqlite3_bind_text(update, 1, memo.constData(), int(memo.size()), SQLITE_TRANSIENT);
            ok = run(update) && ok;
        });
        size_t next = 0;
        result.deleteMs = BenchReport::medianMs(runs, [&] {
            sqlite3_bind_int64(remove, 1, next < added.size() ? added[next++] : 0);
            ok = run(remove) && sqlite3_changes(db) == 1 && ok;
        });
        if (!ok)
            result = Writes();
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
    sqlite3_close(db);
    return result;
}
