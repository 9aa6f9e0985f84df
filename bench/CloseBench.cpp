/*
 * Times the rewriting of a card file after its deletes, through RecordStore's close and through
 * bare sqlite3, and reports the medians side by side. For each round, run() draws the cards to
 * delete, gives each side a fresh working copy and removes all but the last of them with
 * deleteAllButOne(). The side then opens the copy and makes the last delete off the clock, on the
 * same connection or store whose rewrite is timed next. VACUUM in place gets the same treatment,
 * warm only, for comparison. The timing helpers answer -1 on failure, which ends the bench before
 * a median is taken.
 */
#include "CloseBench.h"

#include "BenchFiles.h"
#include "BenchReport.h"
#include "RecordStore.h"

#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts the last delete too: deleteAllButOne() makes 999 of them and the side being timed makes
// one, so a file of 10000 cards ends with 9000.
constexpr int Deletes = 1000;

// 0 when the file cannot be examined. ours() compares the number before and after the close: a
// file renamed over the old one existed beside it, so its inode must differ.
quint64 inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The file after the deletes but the last, each card's text cleared as the store clears it
// (secure_delete), in one transaction of plain SQLite: the state both sides start from.
bool deleteAllButOne(const QString &path, const std::vector<qint64> &keys, QTextStream &err)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        == SQLITE_OK;
    // The file's triggers keep its counts, as another tool's deletes would.
    ok = ok
        && sqlite3_exec(db, "PRAGMA secure_delete=ON; BEGIN", nullptr, nullptr, nullptr)
            == SQLITE_OK;
    sqlite3_stmt *stmt = nullptr;
    ok = ok
        && sqlite3_prepare_v2(db, "DELETE FROM \"Contacts\" WHERE rowid=?1", -1, &stmt, nullptr)
            == SQLITE_OK;
    // Stops short of the last key: with 1000 keys n runs from 0 to 998. Comparing n + 1 rather
    // than size() - 1 keeps an empty list from wrapping around.
    for (size_t n = 0; ok && n + 1 < keys.size(); ++n) {
        sqlite3_bind_int64(stmt, 1, keys[n]);
        // sqlite3_changes() leaves out what triggers change, so 1 means that the card itself was
        // there and is gone.
        ok = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message belongs to the connection, so it is read before the close. Closing without a
    // COMMIT rolls the deletes back.
    if (!ok)
        err << "close: the deletes before the close failed: " << sqlite3_errmsg(db) << Qt::endl;
    sqlite3_close(db);
    return ok;
}

// A rename is an entry in the folder, so it is the folder that must be synced for the new name to
// survive a power cut.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Opened with the store's settings (and `pragmas` more), then the last delete: the card at
// `position`, in one durable transaction. Null when either failed.
sqlite3 *openAndDeleteAt(const QByteArray &name, qint64 position, const char *pragmas)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(
                  name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        == SQLITE_OK;
    ok = ok
        && sqlite3_exec(db,
               "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
               " PRAGMA secure_delete=ON; PRAGMA journal_size_limit=0",
               nullptr, nullptr, nullptr)
            == SQLITE_OK
        && sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *stmt = nullptr;
    // The position counts from 0 among the cards still in the file, in rowid order. One past the
    // end deletes nothing, which the check for exactly one change below turns into a failure.
    ok = ok
        && sqlite3_prepare_v2(db,
               "DELETE FROM \"Contacts\" WHERE rowid=(SELECT rowid FROM \"Contacts\""
               " ORDER BY rowid LIMIT 1 OFFSET ?1)",
               -1, &stmt, nullptr)
            == SQLITE_OK;
    // No BEGIN here: the DELETE commits by itself, so its own syncs are over before the caller
    // starts its clock.
    if (ok) {
        sqlite3_bind_int64(stmt, 1, position);
        ok = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    sqlite3_finalize(stmt);
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The store: the last delete through it (of the card at `position`), then its close, timed.
double ours(const QString &path, qint64 position, qint64 records, bool cold, QTextStream &err)
{
    const quint64 before = inodeOf(path);
    if (cold)
        BenchFiles::dropFromCache(path);
    RecordStore store;
    store.setDatabaseName(path);
    if (!store.refresh() || !store.moveTo(position) || !store.deleteRecord()) {
        err << "close: the store's delete failed: " << RecordStore::errorText(store.lastError())
            << Qt::endl;
        return -1;
    }
    // Opening, moving and deleting stay off the clock. In a cold run the pages they read are
    // therefore back in the cache by now, as they are on the floor's side.
    QElapsedTimer clock;
    clock.start();
    store.close();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // A close that reports no error but leaves the old inode did not replace the file, and its
    // time would measure something else.
    if (store.lastError() || inodeOf(path) == before) {
        err << "close: the store did not write the file afresh ("
            << RecordStore::errorText(store.lastError()) << ")" << Qt::endl;
        return -1;
    }
    RecordStore check;
    check.setDatabaseName(path);
    // Reopened off the clock to prove that the new file kept the other cards.
    if (!check.refresh() || check.recordCount() != records - Deletes) {
        err << "close: the file written afresh holds " << check.recordCount() << " cards"
            << Qt::endl;
        return -1;
    }
    check.close();
    return ms;
}

// Plain SQLite: the last delete, then the same copy beside the file, synced, renamed over it and
// the folder synced, timed.
double floor(const QString &path, const QString &folder, qint64 position, bool cold)
{
    if (cold)
        BenchFiles::dropFromCache(path);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray copy = name + "-copy";
    sqlite3 *db = openAndDeleteAt(name, position, "");
    bool ok = db != nullptr;
    QElapsedTimer clock;
    clock.start();
    // Made by hand first so that the copy is readable by its owner only; VACUUM INTO accepts an
    // existing file if it is empty. O_EXCL refuses a leftover copy.
    const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ok = ok && fd >= 0;
    if (fd >= 0)
        ::close(fd);
    sqlite3_stmt *stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &stmt, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(stmt, 1, copy.constData(), int(copy.size()), SQLITE_STATIC);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    // The order matters: the name moves only once the copy is complete, and the folder is synced
    // only once the name has moved.
    ok = ok && ::rename(copy.constData(), name.constData()) == 0 && syncFolder(folder);
    // Inside the timing, as the store's close is: the connection still holds the replaced file
    // open, and its space is freed only here.
    sqlite3_close(db);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

// For the choice of the mechanism: the same wipe by SQLite's VACUUM in place (held exclusively,
// its copy in memory), which journals every page it writes back.
double inPlace(const QString &path, qint64 position)
{
    sqlite3 *db = openAndDeleteAt(QFile::encodeName(path), position, "PRAGMA temp_store=MEMORY");
    bool ok = db != nullptr;
    QElapsedTimer clock;
    clock.start();
    ok = ok && sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

} // namespace

bool CloseBench::run(const QString &cached, const QString &folder, qint64 records,
    const QString &at, bool targeted, BenchReport &report, QTextStream &err)
{
    // Too small a file gives no line and counts as success. Past this point records - Deletes is
    // at least 1001, so the modulo below never divides by zero.
    if (records <= Deletes * 2)
        return true;
    BenchFiles::Cards cards;
    if (!BenchFiles::readCards(cached, &cards)) {
        err << "close: cannot read " << cached << Qt::endl;
        return false;
    }
    // A fixed seed, so that repeated runs over the same file delete the same cards.
    std::mt19937 random(1000);
    std::vector<double> inPlaceMs;
    for (const bool cold : { false, true }) {
        std::vector<double> oursMs, floorMs;
        // Taking turns: a copy of the file each, the same cards deleted on both.
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<qint64> keys;
            std::sample(
                cards.keys.begin(), cards.keys.end(), std::back_inserter(keys), Deletes, random);
            // std::sample keeps the keys in file order; shuffled, the deletes jump about the file.
            std::shuffle(keys.begin(), keys.end(), random);
            // Rounds 0 and 2 start with the store, round 1 with the floor.
            for (const bool mine : { rep % 2 == 0, rep % 2 != 0 }) {
                const QString path = BenchFiles::workingCopy(cached, folder);
                if (path.isEmpty() || !deleteAllButOne(path, keys, err))
                    return false;
                if (!cold)
                    BenchFiles::warm(path);
                // The last key only serves as a random number here. With 10000 records, 9001 cards
                // remain and the position falls between 0 and 8999, so it always exists, and both
                // sides get the same one.
                const qint64 position = qint64(keys.back() % (records - Deletes));
                const double ms = mine ? ours(path, position, records, cold, err)
                                       : floor(path, folder, position, cold);
                QFile::remove(path);
                if (ms < 0) {
                    err << "close: a run failed" << Qt::endl;
                    return false;
                }
                (mine ? oursMs : floorMs).push_back(ms);
            }
            if (!cold) {
                const QString path = BenchFiles::workingCopy(cached, folder);
                if (path.isEmpty() || !deleteAllButOne(path, keys, err))
                    return false;
                BenchFiles::warm(path);
                const double ms = inPlace(path, qint64(keys.back() % (records - Deletes)));
                QFile::remove(path);
                // A journal left behind could be taken for that of a later copy with the same name
                // and rolled back into it.
                QFile::remove(path + QStringLiteral("-journal"));
                if (ms < 0) {
                    err << "close: VACUUM in place failed" << Qt::endl;
                    return false;
                }
                inPlaceMs.push_back(ms);
            }
        }
        report.line(QStringLiteral("closing after %1 deletes (the file written afresh), %2 %3")
                        .arg(Deletes)
                        .arg(cold ? QStringLiteral("cold") : QStringLiteral("warm"), at),
            BenchReport::median(oursMs), BenchReport::median(floorMs), QStringLiteral("ms"),
            targeted ? 1.2 : 0);
        // The warm pass comes first, so floorMs here still holds the warm figures that inPlaceMs
        // is set against.
        if (!cold)
            report.line(QStringLiteral("  VACUUM in place instead, bare SQLite, warm %1").arg(at),
                BenchReport::median(inPlaceMs), BenchReport::median(floorMs), QStringLiteral("ms"),
                0);
    }
    return true;
}
