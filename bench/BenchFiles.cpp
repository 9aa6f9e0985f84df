#include "BenchFiles.h"

#include "RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <sqlite3.h>

#include <random>

namespace {

const char *const FirstNames[] = { "Ada",   "Bruno", "Carla", "Dmitri", "Elena", "Farid",
                                   "Greta", "Hugo",  "Ines",  "Jonas",  "Karin", "Luca" };
const char *const LastNames[] = { "Abbott", "Brandt", "Castillo", "Dubois", "Eriksen",
                                  "Fischer", "Garcia", "Hallberg", "Ivanova", "Jensen",
                                  "Kowalski", "Lindqvist", "Moreau", "Novak" };

bool fill(const QString &path, qint64 records, QString *message)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        *message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    // One transaction; the store's triggers keep the block counts as each row goes in.
    sqlite3_exec(db, "PRAGMA cache_size=-65536; PRAGMA synchronous=OFF; BEGIN;", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                       " VALUES(?1,?2,?3,?4,?5)",
                       -1, &insert, nullptr);
    std::mt19937 random(1996);
    const QByteArray words =
            "seen at the depot on tuesday; skip traced through the county records office, "
            "new address pending; employer confirms shift work; call after six; owes on a "
            "judgment; vehicle registered to a brother in law; ";
    bool ok = insert != nullptr;
    for (qint64 n = 0; ok && n < records; ++n) {
        const QByteArray name = QByteArray(LastNames[random() % 14]) + ", "
                + FirstNames[random() % 12] + ' ' + QByteArray::number(qulonglong(n));
        const QByteArray phone = "(" + QByteArray::number(200 + random() % 800) + ") "
                + QByteArray::number(200 + random() % 800) + '-'
                + QByteArray::number(1000 + random() % 9000);
        const QByteArray fax = (n % 3 == 0) ? QByteArray() : phone;
        const int start = int(random() % (words.size() / 2));
        QByteArray memo = words.mid(start);
        while (memo.size() < 200)
            memo += words;
        memo.truncate(200);
        const QByteArray date = QByteArray::number(1 + random() % 12) + '/'
                + QByteArray::number(1 + random() % 28) + "/20"
                + QByteArray::number(10 + random() % 15);
        const QByteArray *fields[] = { &name, &phone, &fax, &memo, &date };
        for (int f = 0; f < 5; ++f)
            sqlite3_bind_text(insert, f + 1, fields[f]->constData(), int(fields[f]->size()),
                              SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (ok)
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        *message = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

} // namespace

QString BenchFiles::cacheFolder()
{
    const QString fromEnv = qEnvironmentVariable("TROVASK_BENCH_CACHE");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/bench-cache")
                             : fromEnv;
}

QString BenchFiles::cachedFile(qint64 records, QString *message)
{
    const QString folder = cacheFolder();
    QDir().mkpath(folder);
    const QString path = QStringLiteral("%1/contacts-%2.mdb").arg(folder).arg(records);
    if (QFile::exists(path))
        return path;
    // Made under another name and renamed when whole, so an interrupted run leaves no half file.
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    QTextStream(stderr) << "making " << path << " ..." << Qt::endl;
    if (!RecordStore::createFile(partial, message) || !fill(partial, records, message)
        || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        return QString();
    }
    return path;
}

QString BenchFiles::workingCopy(const QString &source, const QString &folder)
{
    const QString target = folder + QStringLiteral("/orvel1.mdb");
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}
