/*
 * Builds the benchmark's card files, then copies, syncs, evicts, warms and reads them. A request
 * for a cached file returns the existing one or runs a chain of steps on a partial file, each
 * opening its own connection, committing and closing it, before a rename publishes the result. A
 * thinned file starts as a copy of the made one, so asking for it may make both. Failures travel
 * as false or an empty path, with SQLite's text in the message where a database call failed.
 */
#include "BenchFiles.h"

#include "CardFileOpening.h"
#include "CardSchema.h"
#include "CardSignature.h"
#include "FileSchema.h"

#include "RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <unistd.h>

namespace {

// Twelve first names and fourteen last names: fill() has these lengths as literal moduli, so a
// change here needs the same change there.
const char *const FirstNames[] = { "Ada", "Bruno", "Carla", "Dmitri", "Elena", "Farid", "Greta",
    "Hugo", "Ines", "Jonas", "Karin", "Luca" };
const char *const LastNames[] = { "Abbott", "Brandt", "Castillo", "Dubois", "Eriksen", "Fischer",
    "Garcia", "Hallberg", "Ivanova", "Jensen", "Kowalski", "Lindqvist", "Moreau", "Novak" };

// The caller owns the returned connection and must close it. The default flags do not create a
// missing file.
sqlite3 *openFile(const QString &path, QString *message, int flags = SQLITE_OPEN_READWRITE)
{
    sqlite3 *db = nullptr;
    // One thread, as the store's connection: no mutex around each call.
    if (sqlite3_open_v2(
            QFile::encodeName(path).constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        *message = QString::fromUtf8(sqlite3_errmsg(db));
        // SQLite usually hands back a handle even when opening fails, and it has to be released
        // too.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool exec(sqlite3 *db, const char *sql, QString *message)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    *message = QString::fromUtf8(sqlite3_errmsg(db));
    return false;
}

// `records` cards into Contacts, in one transaction; whatever triggers the file has keep
// their tables right as each row goes in.
bool fill(const QString &path, qint64 records, QString *message)
{
    sqlite3 *db = openFile(path, message);
    if (!db)
        return false;
    // The cards as an earlier version of the program left them: no signatures for finding
    // (the find benchmark builds them on its copy), and no list of cards to sign.
    QString unsigned_ = QStringLiteral("PRAGMA cache_size=-65536; PRAGMA synchronous=OFF; BEGIN;");
    // The triggers go before the table they write to, inside the transaction just begun. IF EXISTS
    // lets the same statements run on a foreign file, which has neither.
    for (const char *kind : { "ins", "del", "upd" })
        unsigned_
            += QStringLiteral("DROP TRIGGER IF EXISTS %1;")
                   .arg(CardSchema::quoted(FileSchema::findTriggerName(CardTable::Contacts, kind)));
    unsigned_ += QStringLiteral("DROP TABLE IF EXISTS %1;")
                     .arg(FileSchema::findTable(CardTable::Contacts, CardSignature::Format));
    bool ok = exec(db, unsigned_.toUtf8().constData(), message);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
        " VALUES(?1,?2,?3,?4,?5)",
        -1, &insert, nullptr);
    // A fixed seed repeats the same sequence on each run, so a deleted cache file is made again
    // with the same cards.
    std::mt19937 random(1996);
    const QByteArray words
        = "seen at the depot on tuesday; skip traced through the county records office, "
          "new address pending; employer confirms shift work; call after six; owes on a "
          "judgment; vehicle registered to a brother in law; ";
    ok = ok && insert != nullptr;
    for (qint64 n = 0; ok && n < records; ++n) {
        // The running number at the end keeps names distinct even when both name parts repeat, as
        // in "Abbott, Ada 0" and "Abbott, Ada 12".
        const QByteArray name = QByteArray(LastNames[random() % 14]) + ", "
            + FirstNames[random() % 12] + ' ' + QByteArray::number(qulonglong(n));
        const QByteArray phone = "(" + QByteArray::number(200 + random() % 800) + ") "
            + QByteArray::number(200 + random() % 800) + '-'
            + QByteArray::number(1000 + random() % 9000);
        // Cards 0, 3, 6 and so on get an empty fax, stored as empty text and not as NULL.
        const QByteArray fax = (n % 3 == 0) ? QByteArray() : phone;
        // The text has 204 characters, so the start lies between 0 and 101. From 50, 154
        // characters remain; one more round makes 358, which is cut to 200. Every memo is thus
        // exactly 200 bytes long.
        const int start = int(random() % (words.size() / 2));
        QByteArray memo = words.mid(start);
        while (memo.size() < 200)
            memo += words;
        memo.truncate(200);
        // Days stop at 28 so that the date exists in every month; years run from 2010 to 2024.
        const QByteArray date = QByteArray::number(1 + random() % 12) + '/'
            + QByteArray::number(1 + random() % 28) + "/20"
            + QByteArray::number(10 + random() % 15);
        // The order must match ?1 to ?5 in the INSERT. SQLITE_TRANSIENT makes SQLite copy each
        // value, since these arrays last for one pass only.
        const QByteArray *fields[] = { &name, &phone, &fax, &memo, &date };
        for (int f = 0; f < 5; ++f)
            sqlite3_bind_text(
                insert, f + 1, fields[f]->constData(), int(fields[f]->size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!ok && message->isEmpty())
        *message = QString::fromUtf8(sqlite3_errmsg(db));
    ok = ok && exec(db, "COMMIT", message);
    sqlite3_close(db);
    return ok;
}

// The number of cards, kept beside the tables the way the simplest program that keeps its own
// count would keep it.
bool storeFloorCount(const QString &path, QString *message)
{
    sqlite3 *db = openFile(path, message);
    if (!db)
        return false;
    // Emptying the table first leaves one row however often this runs. A thinned file needs that:
    // its copy arrives with the made file's count, say 1000, which becomes 700 here.
    const bool ok = exec(db,
        "BEGIN; CREATE TABLE IF NOT EXISTS \"floor_count\"(\"n\" INTEGER);"
        " DELETE FROM \"floor_count\";"
        " INSERT INTO \"floor_count\" SELECT count(*) FROM \"Contacts\"; COMMIT;",
        message);
    sqlite3_close(db);
    return ok;
}

// 30 % of the cards, chosen at random, deleted through plain SQLite; the store's triggers keep
// its block counts right.
bool thin(const QString &path, qint64 records, QString *message)
{
    sqlite3 *db = openFile(path, message);
    if (!db)
        return false;
    // Relies on keys running from 1 to `records` without gaps, as a fresh fill leaves them.
    // Shuffling the whole list and keeping its head gives distinct keys.
    std::vector<qint64> keys(static_cast<size_t>(records));
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(1930));
    // Multiplied before dividing, as 3 / 10 alone is 0 in integers: 1000 cards give 300 deletions.
    keys.resize(size_t(records * 3 / 10));
    bool ok = exec(db, "PRAGMA cache_size=-65536; PRAGMA synchronous=OFF; BEGIN;", message);
    sqlite3_stmt *remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM \"Contacts\" WHERE rowid=?1", -1, &remove, nullptr);
    ok = ok && remove;
    for (size_t n = 0; ok && n < keys.size(); ++n) {
        sqlite3_bind_int64(remove, 1, keys[n]);
        // Exactly one row must go, so a key that is not there fails the whole step. Rows changed
        // by triggers are not in this count.
        ok = sqlite3_step(remove) == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    if (!ok && message->isEmpty())
        *message = QString::fromUtf8(sqlite3_errmsg(db));
    ok = ok && exec(db, "COMMIT", message);
    sqlite3_close(db);
    return ok;
}

// The three tables and nothing else, as another SQLite tool would make them.
bool createForeign(const QString &path, QString *message)
{
    sqlite3 *db = openFile(path, message, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db)
        return false;
    const bool ok = exec(db,
        "BEGIN;"
        "CREATE TABLE \"Contacts\"(\"Name\" TEXT,\"Phone\" TEXT,\"Fax\" TEXT,"
        " \"Memo\" TEXT,\"UpDate\" TEXT);"
        "CREATE TABLE \"Skiptracing\"(\"Name\" TEXT,\"Phone\" TEXT,\"Fax\" TEXT,"
        " \"Memo\" TEXT,\"UpDate\" TEXT);"
        "CREATE TABLE \"Sources\"(\"Name\" TEXT,\"Phone\" TEXT,\"Fax\" TEXT,"
        " \"Memo\" TEXT,\"UpDate\" TEXT);"
        "COMMIT;",
        message);
    sqlite3_close(db);
    return ok;
}

// The name holds only the kind and the card count, for a thinned file the count before deletion. A
// change to how cards are generated does not change it, so files already cached stay in use until
// deleted.
QString cachedName(BenchFiles::Kind kind, qint64 records)
{
    const char *prefix = kind == BenchFiles::Kind::Made ? "contacts"
        : kind == BenchFiles::Kind::Sparse              ? "contacts-thinned"
                                                        : "contacts-foreign";
    return QStringLiteral("%1/%2-%3.mdb")
        .arg(BenchFiles::cacheFolder(), QLatin1String(prefix))
        .arg(records);
}

// A file that cannot be opened is passed over silently.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString BenchFiles::cacheFolder()
{
    const QString fromEnv = qEnvironmentVariable("TROVASK_BENCH_CACHE");
    return fromEnv.isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/bench-cache")
        : fromEnv;
}

// An existing file is returned without looking inside it.
QString BenchFiles::cachedFile(Kind kind, qint64 records, QString *message)
{
    QDir().mkpath(cacheFolder());
    const QString path = cachedName(kind, records);
    if (QFile::exists(path))
        return path;
    // Made under another name and renamed when whole, so an interrupted run leaves no half file.
    const QString partial = path + QStringLiteral(".partial");
    // A leftover from an interrupted run would make QFile::copy refuse, or CREATE TABLE fail.
    QFile::remove(partial);
    QTextStream(stderr) << "making " << path << " ..." << Qt::endl;
    bool ok = false;
    switch (kind) {
    case Kind::Made:
        ok = CardFileOpening::createFile(partial, message) && fill(partial, records, message)
            && storeFloorCount(partial, message);
        break;
    case Kind::Sparse: {
        // This call works on a partial file of its own name, so the two do not collide.
        const QString made = cachedFile(Kind::Made, records, message);
        ok = !made.isEmpty() && QFile::copy(made, partial) && thin(partial, records, message)
            && storeFloorCount(partial, message);
        break;
    }
    case Kind::Foreign:
        ok = createForeign(partial, message) && fill(partial, records, message);
        break;
    }
    // QFile::rename does not overwrite: if the target has appeared meanwhile, this copy is
    // discarded and the call fails.
    if (!ok || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        return QString();
    }
    return path;
}

QString BenchFiles::workingCopy(const QString &source, const QString &folder, const QString &name)
{
    const QString target = folder + QLatin1Char('/') + name;
    // QFile::copy refuses an existing target. The old journal must go as well, or SQLite could
    // roll its pages back into the new copy.
    QFile::remove(target);
    QFile::remove(target + QStringLiteral("-journal"));
    if (!QFile::copy(source, target))
        return QString();
    // On the disk before anything is measured: the first durable write must not pay for it.
    syncFile(target);
    return target;
}

bool BenchFiles::markCountsStale(const QString &path, QString *message)
{
    sqlite3 *db = openFile(path, message);
    if (!db)
        return false;
    // Succeeds also when no such row exists, since only an SQL error counts as failure.
    const bool ok = exec(db, "DELETE FROM \"trovask_counts\" WHERE \"tbl\"='Contacts'", message);
    sqlite3_close(db);
    if (ok)
        syncFile(path);
    return ok;
}

void BenchFiles::dropFromCache(const QString &path)
{
    // The journal often does not exist; it is then skipped.
    for (const QString &file : { path, path + QStringLiteral("-journal") }) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd); // dirty pages would stay
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void BenchFiles::warm(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The contents are thrown away; reading in blocks of 1 MiB ends at the end of the file or at
    // an error.
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) { }
    ::close(fd);
}

// Keys and rows are filled in step, so one index gives a card's position, key and text. An empty
// table succeeds with both empty.
bool BenchFiles::readCards(const QString &path, Cards *cards)
{
    QString message;
    sqlite3 *db = openFile(path, &message, SQLITE_OPEN_READONLY);
    if (!db)
        return false;
    sqlite3_stmt *all = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT rowid,\"Name\",\"Phone\" FROM \"Contacts\" ORDER BY rowid", -1, &all, nullptr);
    cards->keys.clear();
    cards->rows.clear();
    // Stays an error if the statement could not be prepared.
    int rc = SQLITE_ERROR;
    if (all) {
        while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
            cards->keys.push_back(sqlite3_column_int64(all, 0));
            cards->rows.push_back(
                { QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(all, 1)),
                      sqlite3_column_bytes(all, 1)),
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(all, 2)),
                        sqlite3_column_bytes(all, 2)) });
        }
    }
    sqlite3_finalize(all);
    sqlite3_close(db);
    // Only a scan that reached the end counts; after a failure midway the cards read so far remain
    // in `cards`.
    return rc == SQLITE_DONE;
}
