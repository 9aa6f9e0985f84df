#include "ExchangeBench.h"

#include "BenchCards.h"
#include "BenchFiles.h"
#include "BenchReport.h"
#include "CardExport.h"
#include "CardFileOpening.h"
#include "CardImport.h"
#include "RecordStore.h"
#include "RunTime.h"
#include "StartupBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ExportRuns = 7;
constexpr int ImportRuns = 5;
constexpr int MemoryRuns = 3;
constexpr double MemoryAllowanceMiB = 50;

QString at(qint64 records)
{
    return QStringLiteral("@%1").arg(records);
}

QString subFolder(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// ---- The export's floor: the sqlite3 library and POSIX calls, nothing of ours ----------------
//
// The rules of the file, written out by hand: UTF-8 with a byte order mark, the header row, CR LF
// after every row; a cell in double quotes (its quotes doubled) when it holds a comma, a quote or
// a line break or begins or ends with a blank; an apostrophe before a cell that is apostrophes
// (none or more) followed by = + - @, a tab or a carriage return.

// A blank as the toolkit tells one (QChar::isSpace): the ASCII blanks and the Unicode separators.
bool isBlank(long c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
        || c == 0x3000;
}

// The character whose UTF-8 sequence begins at `s`.
long decoded(const unsigned char *s, const unsigned char *end)
{
    const unsigned lead = s[0];
    if (lead < 0x80)
        return long(lead);
    const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (end - s < length)
        return -1;
    long c = long(lead & (0x3fu >> (length - 1)));
    for (int n = 1; n < length; ++n)
        c = (c << 6) | long(s[n] & 0x3fu);
    return c;
}

bool isTrigger(unsigned char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

void appendCell(std::string &out, const unsigned char *s, size_t n)
{
    const unsigned char *end = s + n;
    size_t first = 0;
    while (first < n && s[first] == '\'')
        ++first;
    const bool guard = first < n && isTrigger(s[first]);
    bool quote = false;
    if (n > 0) {
        const unsigned char *last = end - 1;
        while (last > s && (*last & 0xc0) == 0x80)
            --last;
        quote = isBlank(decoded(s, end)) || isBlank(decoded(last, end));
    }
    for (size_t i = 0; i < n && !quote; ++i)
        quote = s[i] == ',' || s[i] == '"' || s[i] == '\n' || s[i] == '\r';
    if (quote)
        out += '"';
    if (guard)
        out += '\'';
    if (!quote) {
        out.append(reinterpret_cast<const char *>(s), n);
        return;
    }
    const unsigned char *from = s;
    for (const void *q; (q = std::memchr(from, '"', size_t(end - from))) != nullptr;) {
        const auto *quote = static_cast<const unsigned char *>(q);
        out.append(reinterpret_cast<const char *>(from), size_t(quote + 1 - from));
        out += '"';
        from = quote + 1;
    }
    out.append(reinterpret_cast<const char *>(from), size_t(end - from));
    out += '"';
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

// A connection held open on the card file; export() writes the table (its first `limit` cards,
// or all) to `target` as a temporary file of the owner's only beside it, synced, then renamed.
class FloorExport
{
public:
    explicit FloorExport(const std::string &file)
    {
        // One thread, as the store's connection: no mutex around each call.
        if (sqlite3_open_v2(
                file.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
                != SQLITE_OK
            || sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr)
                != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~FloorExport() { sqlite3_close(m_db); }
    FloorExport(const FloorExport &) = delete;
    FloorExport &operator=(const FloorExport &) = delete;

    // The number of cards written, or -1.
    long long exportTo(const std::string &target, long long limit = -1)
    {
        sqlite3_stmt *all = nullptr;
        if (!m_db
            || sqlite3_prepare_v2(m_db,
                   "SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM \"Contacts\""
                   " ORDER BY rowid LIMIT ?1",
                   -1, &all, nullptr)
                != SQLITE_OK)
            return -1;
        sqlite3_bind_int64(all, 1, limit);
        std::string temporary = target + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data()); // 0600
        if (fd < 0) {
            sqlite3_finalize(all);
            return -1;
        }
        std::string out;
        out.reserve(size_t(1) << 17);
        out = "\xef\xbb\xbfName,Phone,Fax,Notes,Last Update\r\n";
        long long cards = 0;
        bool ok = true;
        int rc;
        while (ok && (rc = sqlite3_step(all)) == SQLITE_ROW) {
            for (int field = 0; field < 5; ++field) {
                if (field > 0)
                    out += ',';
                appendCell(
                    out, sqlite3_column_text(all, field), size_t(sqlite3_column_bytes(all, field)));
            }
            out += "\r\n";
            ++cards;
            if (out.size() >= size_t(1) << 16) {
                ok = writeAll(fd, out);
                out.clear();
            }
        }
        ok = ok && rc == SQLITE_DONE && writeAll(fd, out) && ::fsync(fd) == 0;
        sqlite3_finalize(all);
        ok = ::close(fd) == 0 && ok && ::rename(temporary.c_str(), target.c_str()) == 0;
        if (!ok) {
            ::unlink(temporary.c_str());
            return -1;
        }
        return cards;
    }

private:
    sqlite3 *m_db = nullptr;
};

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// ---- The import's floor: Qt reads and parses, bare SQLite inserts -----------------------------

// A connection to a new card file with the store's settings (exclusive lock, rollback journal,
// full syncs) and, like the store's connection, the file's triggers off; importFrom() parses
// the CSV file with a minimal RFC 4180 loop and inserts its rows in one transaction.
class FloorImport
{
public:
    explicit FloorImport(const QString &file)
    {
        // One thread, as the store's connection: no mutex around each call.
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        if (sqlite3_exec(m_db,
                "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;"
                " PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;"
                " SELECT count(*) FROM sqlite_master;",
                nullptr, nullptr, nullptr)
            != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~FloorImport() { sqlite3_close(m_db); }
    FloorImport(const FloorImport &) = delete;
    FloorImport &operator=(const FloorImport &) = delete;

    // The number of cards stored, or -1. With `store` false the rows are only counted, as a
    // preview that says how many cards the file will add: the same reading and parsing.
    qint64 importFrom(const QString &csv, const QString &date, bool store = true)
    {
        QFile file(csv);
        if (!m_db || !file.open(QIODevice::ReadOnly))
            return -1;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        sqlite3_stmt *insert = nullptr;
        if (store
            && (sqlite3_prepare_v2(m_db,
                    "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
                    " VALUES(?1,?2,?3,?4,?5)",
                    -1, &insert, nullptr)
                    != SQLITE_OK
                || sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)) {
            sqlite3_finalize(insert);
            return -1;
        }
        qint64 rows = 0;
        bool header = true;
        bool ok = true;
        QStringList row;
        const auto endRow = [&] {
            if (header) {
                header = false;
                return;
            }
            if (!store) {
                ++rows;
                return;
            }
            for (int field = 0; field < 4; ++field) {
                QString &cell = row[field];
                // One apostrophe off a cell of apostrophes followed by a formula's first sign.
                qsizetype first = 0;
                while (first < cell.size() && cell.at(first) == QLatin1Char('\''))
                    ++first;
                if (first > 0 && first < cell.size() && cell.at(first).unicode() < 0x80
                    && isTrigger(uchar(cell.at(first).unicode())))
                    cell.remove(0, 1);
                sqlite3_bind_text16(
                    insert, field + 1, cell.utf16(), int(cell.size() * 2), SQLITE_STATIC);
            }
            sqlite3_bind_text16(insert, 5, date.utf16(), int(date.size() * 2), SQLITE_STATIC);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
            ++rows;
        };
        const QChar *const begin = text.constData();
        const QChar *const end = begin + text.size();
        const QChar *p = begin;
        if (p < end && p->unicode() == 0xfeff)
            ++p;
        while (ok && p < end) {
            // One cell: quoted, its quotes doubled, or plain up to the comma or line break.
            QString cell;
            if (*p == QLatin1Char('"')) {
                const QChar *from = ++p;
                bool doubled = false;
                while (p < end) {
                    if (*p == QLatin1Char('"')) {
                        if (p + 1 == end || p[1] != QLatin1Char('"'))
                            break;
                        doubled = true;
                        ++p;
                    }
                    ++p;
                }
                cell = QString(from, p - from);
                if (doubled)
                    cell.replace(QLatin1String("\"\""), QLatin1String("\""));
                if (p < end)
                    ++p; // the closing quote
            } else {
                const QChar *from = p;
                while (p < end && *p != QLatin1Char(',') && *p != QLatin1Char('\r')
                    && *p != QLatin1Char('\n'))
                    ++p;
                cell = QString(from, p - from);
            }
            row.append(cell);
            if (p < end && *p == QLatin1Char(',')) {
                ++p;
                continue;
            }
            if (p < end && *p == QLatin1Char('\r'))
                ++p;
            if (p < end && *p == QLatin1Char('\n'))
                ++p;
            while (row.size() < 5)
                row.append(QString());
            endRow();
            row.clear();
        }
        if (!store)
            return ok ? rows : -1;
        sqlite3_finalize(insert);
        ok = ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ok ? rows : -1;
    }

private:
    sqlite3 *m_db = nullptr;
};

// ---- Checks -----------------------------------------------------------------------------------

bool sameBytes(const QString &ours, const QString &floor, QTextStream &err)
{
    QFile a(ours);
    QFile b(floor);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) {
        err << "exchange: cannot read " << ours << " or " << floor << Qt::endl;
        return false;
    }
    qint64 offset = 0;
    for (;;) {
        const QByteArray x = a.read(1 << 20);
        const QByteArray y = b.read(1 << 20);
        if (x != y) {
            qsizetype at = 0;
            while (at < x.size() && at < y.size() && x.at(at) == y.at(at))
                ++at;
            const auto around = [at](const QByteArray &bytes) {
                return QString::fromUtf8(
                    bytes.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding(" ,;:()'/"));
            };
            err << "exchange: the export differs from the floor's at byte " << offset + at
                << ":\n  ours:  " << around(x) << "\n  floor: " << around(y) << Qt::endl;
            return false;
        }
        if (x.isEmpty())
            return true;
        offset += x.size();
    }
}

// The five fields of every card of Contacts, in key order, of both files.
bool sameCards(const QString &ours, const QString &floor, qint64 expected, QTextStream &err)
{
    sqlite3 *db[2] = { nullptr, nullptr };
    sqlite3_stmt *all[2] = { nullptr, nullptr };
    bool ok = true;
    const QString paths[2] = { ours, floor };
    for (int side = 0; side < 2; ++side) {
        ok = ok
            && sqlite3_open_v2(QFile::encodeName(paths[side]).constData(), &db[side],
                   SQLITE_OPEN_READONLY, nullptr)
                == SQLITE_OK
            && sqlite3_prepare_v2(db[side],
                   "SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\" FROM \"Contacts\""
                   " ORDER BY rowid",
                   -1, &all[side], nullptr)
                == SQLITE_OK;
    }
    qint64 cards = 0;
    while (ok) {
        const int a = sqlite3_step(all[0]);
        const int b = sqlite3_step(all[1]);
        if (a != b) {
            err << "exchange: the imported table holds " << (a == SQLITE_ROW ? "more" : "fewer")
                << " cards than the floor's after " << cards << Qt::endl;
            ok = false;
            break;
        }
        if (a != SQLITE_ROW) {
            ok = a == SQLITE_DONE;
            break;
        }
        for (int field = 0; field < 5 && ok; ++field) {
            const int n = sqlite3_column_bytes(all[0], field);
            const auto *x = sqlite3_column_text(all[0], field);
            const auto *y = sqlite3_column_text(all[1], field);
            if (n != sqlite3_column_bytes(all[1], field)
                || (n > 0 && std::memcmp(x, y, size_t(n)) != 0)) {
                err << "exchange: imported card " << cards + 1 << ", field " << field
                    << ", differs from the floor's: \""
                    << QString::fromUtf8(reinterpret_cast<const char *>(x), n) << "\" against \""
                    << QString::fromUtf8(
                           reinterpret_cast<const char *>(y), sqlite3_column_bytes(all[1], field))
                    << "\"" << Qt::endl;
                ok = false;
            }
        }
        ++cards;
    }
    for (int side = 0; side < 2; ++side) {
        sqlite3_finalize(all[side]);
        sqlite3_close(db[side]);
    }
    if (ok && cards != expected) {
        err << "exchange: both tables hold " << cards << " cards, not " << expected << Qt::endl;
        ok = false;
    }
    return ok;
}

// ---- Ours -------------------------------------------------------------------------------------

// The table of the card file exported through CardExport as the export window drives it; the
// store is opened untimed (the card file is open when the user exports). -1 on failure.
double oursExport(
    const QString &file, const QString &target, qint64 records, bool cold, QTextStream &err)
{
    RecordStore store;
    OursBar bar(&store);
    store.setDatabaseName(file);
    if (!store.refresh()) {
        err << "exchange: the store cannot open " << file << ": "
            << RecordStore::errorText(store.lastError()) << Qt::endl;
        return -1;
    }
    if (cold)
        BenchFiles::dropFromCache(file);
    QElapsedTimer clock;
    clock.start();
    CardExport exporting(&store, target, CardWriter::Format::Csv);
    while (exporting.step())
        QCoreApplication::processEvents();
    const double ms = msSince(clock);
    store.close();
    if (exporting.stage() != CardExport::Stage::Written || exporting.written() != records) {
        err << "exchange: the export wrote " << exporting.written() << " of " << records
            << " cards: " << exporting.message() << Qt::endl;
        return -1;
    }
    return ms;
}

double floorExport(
    const QString &file, const QString &target, qint64 records, bool cold, QTextStream &err)
{
    FloorExport floor(native(file));
    if (cold)
        BenchFiles::dropFromCache(file);
    QElapsedTimer clock;
    clock.start();
    const long long cards = floor.exportTo(native(target));
    const double ms = msSince(clock);
    if (cards != records) {
        err << "exchange: the floor's export wrote " << cards << " of " << records << " cards"
            << Qt::endl;
        return -1;
    }
    return ms;
}

// Cards whose cells meet every rule of the writer: formulas and guards, quotes, line breaks,
// blanks at either end (ASCII and Unicode), accents, other scripts, empty cells.
const char *const AwkwardCells[] = { "=1+2", "+1 555 0100", "-5", "@SUM(A1)", "\tafter a tab",
    "\rafter a CR", "'=already guarded", "''+two", "'90s", "'", "a, b", "say \"hi\"", "\"",
    "line one\r\nline two", "line\nfeed", "carriage\rreturn", " leading", "trailing ",
    "\xc2\xa0no-break space", "ideographic space\xe3\x80\x80", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80 smile", "", ",", "\r\n", "plain", "-",
    "a\tb", "end\"" };

bool awkwardCardsAlike(const QString &folder, QTextStream &err)
{
    const QString file
        = subFolder(folder, QStringLiteral("awkward")) + QStringLiteral("/orvel1.mdb");
    QFile::remove(file);
    QString message;
    if (!CardFileOpening::createFile(file, &message)) {
        err << "exchange: cannot make " << file << ": " << message << Qt::endl;
        return false;
    }
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok
        = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK
        && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db,
               "INSERT INTO \"Contacts\"(\"Name\",\"Phone\",\"Fax\",\"Memo\",\"UpDate\")"
               " VALUES(?1,?2,?3,?4,?5)",
               -1, &insert, nullptr)
            == SQLITE_OK;
    const int count = int(std::size(AwkwardCells));
    // Each cell in each of the five fields, beside the others.
    for (int card = 0; ok && card < count; ++card) {
        for (int field = 0; field < 5; ++field)
            sqlite3_bind_text(
                insert, field + 1, AwkwardCells[(card + field * 7) % count], -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const QString ours = folder + QStringLiteral("/awkward-ours.csv");
    const QString floor = folder + QStringLiteral("/awkward-floor.csv");
    ok = ok && oursExport(file, ours, count, false, err) >= 0
        && floorExport(file, floor, count, false, err) >= 0 && sameBytes(ours, floor, err);
    QFile::remove(ours);
    QFile::remove(floor);
    QFile::remove(file);
    return ok;
}

// ---- Import ------------------------------------------------------------------------------------

// The CSV file of the first `cards` cards of the cached file, made once beside it.
QString importFile(const QString &cached, qint64 cards, QTextStream &err)
{
    const QString path
        = QStringLiteral("%1/contacts-first-%2.csv").arg(BenchFiles::cacheFolder()).arg(cards);
    if (QFile::exists(path))
        return path;
    err << "making " << path << " ..." << Qt::endl;
    // Written by the floor, whose bytes are held against the export's every run; renamed into
    // place whole.
    if (FloorExport(native(cached)).exportTo(native(path), cards) != cards) {
        err << "exchange: cannot make " << path << Qt::endl;
        return QString();
    }
    return path;
}

QString newCardFile(const QString &folder, QTextStream &err)
{
    const QString file = folder + QStringLiteral("/orvel1.mdb");
    QFile::remove(file);
    QFile::remove(file + QStringLiteral("-journal"));
    QString message;
    if (!CardFileOpening::createFile(file, &message)) {
        err << "exchange: cannot make " << file << ": " << message << Qt::endl;
        return QString();
    }
    return file;
}

struct ImportTimes
{
    double totalMs = -1; // the preview and the import
    double importMs = -1; // the import alone
};

// The preview and then the import, through CardImport as the import window drives them, into
// the empty Contacts of a new card file that the store holds open (untimed).
ImportTimes oursImport(
    const QString &file, const QString &csv, qint64 cards, const QString &date, QTextStream &err)
{
    ImportTimes times;
    RecordStore store;
    OursBar bar(&store);
    store.setDatabaseName(file);
    if (!store.refresh()) {
        err << "exchange: the store cannot open " << file << ": "
            << RecordStore::errorText(store.lastError()) << Qt::endl;
        return times;
    }
    QElapsedTimer clock;
    clock.start();
    CardImport importing(&store, csv);
    while (importing.step())
        QCoreApplication::processEvents();
    const bool previewed
        = importing.stage() == CardImport::Stage::Ready && importing.toAdd() == cards;
    const double previewMs = msSince(clock);
    if (previewed && importing.start(date)) {
        while (importing.step())
            QCoreApplication::processEvents();
    }
    const double totalMs = msSince(clock);
    const QString shown = bar.caption();
    store.close();
    const QString expected = QStringLiteral("Record 1 of %1").arg(cards);
    if (importing.stage() != CardImport::Stage::Imported || importing.added() != cards
        || shown != expected) {
        err << "exchange: the import added " << importing.added() << " of " << cards
            << " cards (preview found " << importing.cardsFound() << ", left out "
            << importing.leftOut() << ") and shows \"" << shown << "\": " << importing.message()
            << Qt::endl;
        return times;
    }
    times.totalMs = totalMs;
    times.importMs = totalMs - previewMs;
    return times;
}

// The floor's preview (the file read and parsed, its rows counted) and then its import.
ImportTimes floorImport(
    const QString &file, const QString &csv, qint64 cards, const QString &date, QTextStream &err)
{
    ImportTimes times;
    FloorImport floor(file);
    QElapsedTimer clock;
    clock.start();
    const qint64 counted = floor.importFrom(csv, date, false);
    const double previewMs = msSince(clock);
    const qint64 stored = counted == cards ? floor.importFrom(csv, date) : -1;
    const double ms = msSince(clock);
    if (stored != cards) {
        err << "exchange: the floor's preview counted " << counted << " and its import stored "
            << stored << " of " << cards << " cards" << Qt::endl;
        return times;
    }
    times.totalMs = ms;
    times.importMs = ms - previewMs;
    return times;
}

// ---- Memory -----------------------------------------------------------------------------------

// A folder laid out as the start-up bench lays out its own: the probe as `trovask`, so that the
// program finds its card file beside itself, and the help file.
QString probeFolder(const QString &folder, QTextStream &err)
{
    const QString here = QCoreApplication::applicationDirPath();
    const QString program = folder + QStringLiteral("/trovask");
    QFile::remove(program);
    if (!QFile::copy(here + QStringLiteral("/trovask-bench-startup"), program)) {
        err << "exchange: cannot lay out " << folder << Qt::endl;
        return QString();
    }
    QFile::copy(here + QStringLiteral("/ORVEL.HLP"), folder + QStringLiteral("/ORVEL.HLP"));
    return program;
}

bool probed(const StartupRun &run, const QString &done)
{
    return run.paintedMs >= 0 && run.lines.value(0).startsWith(QLatin1String("painted: Record "))
        && (done.isEmpty() || run.lines.contains(done));
}

} // namespace

bool ExchangeBench::exportLines(const QString &cached, const QString &folder, qint64 records,
    const QString &label, bool targeted, BenchReport &report, QTextStream &err)
{
    if (!awkwardCardsAlike(folder, err))
        return false;
    const QString file = BenchFiles::workingCopy(cached, subFolder(folder, QStringLiteral("out")));
    if (file.isEmpty()) {
        err << "exchange: cannot copy " << cached << Qt::endl;
        return false;
    }
    bool ok = true;
    bool compared = false;
    int turn = 0;
    for (const bool cold : { false, true }) {
        if (!cold)
            BenchFiles::warm(file);
        std::vector<double> oursMs, floorMs;
        QStringList written;
        for (int run = 0; run < ExportRuns && ok; ++run) {
            // Taking turns, each to a file of its own.
            const QString ours = QStringLiteral("%1/ours-%2.csv").arg(folder).arg(++turn);
            const QString floor = QStringLiteral("%1/floor-%2.csv").arg(folder).arg(turn);
            // Whoever went second goes first next, across the warm and the cold runs.
            const bool oursFirst = turn % 2 == 1;
            for (const bool mine : { oursFirst, !oursFirst }) {
                const double ms = mine ? oursExport(file, ours, records, cold, err)
                                       : floorExport(file, floor, records, cold, err);
                ok = ok && ms >= 0;
                (mine ? oursMs : floorMs).push_back(ms);
            }
            if (ok && !compared) {
                ok = sameBytes(ours, floor, err);
                compared = true;
            }
            // Removed once the round is over: freeing (and, on a disk mounted with discard,
            // trimming) what a run wrote would fall into the next run.
            written << ours << floor;
        }
        for (const QString &csv : std::as_const(written))
            QFile::remove(csv);
        ::sync();
        if (!ok)
            break;
        report.line(QStringLiteral("export to CSV, %1 %2")
                        .arg(cold ? QStringLiteral("cold") : QStringLiteral("warm"), label),
            BenchReport::median(oursMs), BenchReport::median(floorMs), QStringLiteral("ms"),
            targeted ? 1.5 : 0);
    }
    QFile::remove(file);
    return ok;
}

bool ExchangeBench::importLines(const QString &cached, const QString &folder, qint64 records,
    BenchReport &report, QTextStream &err)
{
    const qint64 cards = std::min(records, ImportCards);
    const QString csv = importFile(cached, cards, err);
    if (csv.isEmpty())
        return false;
    const QString date = rt().todayText();
    const QString oursFolder = subFolder(folder, QStringLiteral("ours"));
    const QString floorFolder = subFolder(folder, QStringLiteral("floor"));
    std::vector<double> totalMs, importMs, floorTotalMs, floorImportMs;
    bool ok = true;
    for (int run = 0; run < ImportRuns && ok; ++run) {
        const QString oursFile = newCardFile(oursFolder, err);
        const QString floorFile = newCardFile(floorFolder, err);
        ok = !oursFile.isEmpty() && !floorFile.isEmpty();
        BenchFiles::warm(csv);
        for (const bool mine : { run % 2 == 0, run % 2 != 0 }) {
            if (!ok)
                break;
            if (mine) {
                const ImportTimes times = oursImport(oursFile, csv, cards, date, err);
                ok = times.totalMs >= 0;
                totalMs.push_back(times.totalMs);
                importMs.push_back(times.importMs);
            } else {
                const ImportTimes times = floorImport(floorFile, csv, cards, date, err);
                ok = times.totalMs >= 0;
                floorTotalMs.push_back(times.totalMs);
                floorImportMs.push_back(times.importMs);
            }
        }
        ok = ok && sameCards(oursFile, floorFile, cards, err);
        QFile::remove(oursFile);
        QFile::remove(floorFile);
        ::sync();
    }
    if (!ok)
        return false;
    const double target = cards == ImportCards ? 2.0 : 0;
    report.line(QStringLiteral("import of a CSV file into a new card file (preview and import), "
                               "warm %1")
                    .arg(at(cards)),
        BenchReport::median(totalMs), BenchReport::median(floorTotalMs), QStringLiteral("ms"),
        target);
    report.line(QStringLiteral("  the import alone, after the preview, warm %1").arg(at(cards)),
        BenchReport::median(importMs), BenchReport::median(floorImportMs), QStringLiteral("ms"),
        target);
    return true;
}

namespace {

// The peak of a start-up that goes on to do `work` (its probe's arguments, ending with the line
// `done`), against the same start-up alone, MemoryRuns of each in turns in the folder `here`;
// `prepare` runs before each start (a new card file, no file of the last export).
bool memoryLine(const QString &program, const QString &here, const std::function<bool()> &prepare,
    const QStringList &work, const QString &done, const QString &name, bool targeted,
    BenchReport &report, QTextStream &err)
{
    std::vector<double> oursMiB, startMiB;
    for (int run = 0; run < MemoryRuns; ++run) {
        bool ok = prepare();
        const StartupRun start = StartupBench::run(program, here);
        ok = ok && prepare();
        const StartupRun ours = StartupBench::run(program, here, work);
        if (!ok || !probed(start, QString()) || !probed(ours, done)) {
            err << "exchange: the start that ends with \"" << done << "\" did not get through ("
                << ours.lines.join(QLatin1String(" / ")) << "; "
                << start.lines.join(QLatin1String(" / ")) << ")" << Qt::endl;
            return false;
        }
        startMiB.push_back(start.peakRssMiB);
        oursMiB.push_back(ours.peakRssMiB);
    }
    const double startPeak = BenchReport::median(startMiB);
    const double limit = startPeak + MemoryAllowanceMiB;
    report.lineWithLimit(name, BenchReport::median(oursMiB), startPeak, QStringLiteral("MiB"),
        targeted ? limit : 0, QStringLiteral("<= floor + 50 MiB = %1 MiB").arg(limit, 0, 'f', 1));
    return true;
}

} // namespace

bool ExchangeBench::memoryLines(const QString &cached, const QString &folder, qint64 records,
    bool targeted, BenchReport &report, QTextStream &err)
{
    // The export: the program started on a copy of the cached file, then its table written
    // out; against the same start that writes nothing.
    {
        const QString here = subFolder(folder, QStringLiteral("memory-export"));
        const QString program = probeFolder(here, err);
        const QString target = here + QStringLiteral("/exported.csv");
        if (program.isEmpty() || BenchFiles::workingCopy(cached, here).isEmpty())
            return false;
        const bool ok = memoryLine(
            program, here,
            [&target] {
                QFile::remove(target);
                return true;
            },
            { QStringLiteral("--export"), target }, QStringLiteral("exported: %1").arg(records),
            QStringLiteral("peak resident memory of a start-up that exports to CSV, floor: the "
                           "start-up alone %1")
                .arg(at(records)),
            targeted, report, err);
        QFile::remove(target);
        QFile::remove(here + QStringLiteral("/orvel1.mdb"));
        if (!ok)
            return false;
    }
    // The import: the program started on a new card file, then the CSV file previewed and
    // imported; against the same start that imports nothing.
    const qint64 cards = std::min(records, ImportCards);
    const QString csv = importFile(cached, cards, err);
    const QString here = subFolder(folder, QStringLiteral("memory-import"));
    const QString program = probeFolder(here, err);
    if (csv.isEmpty() || program.isEmpty())
        return false;
    const bool ok = memoryLine(
        program, here, [&] { return !newCardFile(here, err).isEmpty(); },
        { QStringLiteral("--import"), csv }, QStringLiteral("imported: %1").arg(cards),
        QStringLiteral("peak resident memory of a start-up that imports a CSV file (preview and "
                       "import), floor: the start-up alone %1")
            .arg(at(cards)),
        cards == ImportCards, report, err);
    QFile::remove(here + QStringLiteral("/orvel1.mdb"));
    return ok;
}
