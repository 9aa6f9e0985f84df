/*
 * Times the card search against a floor, a plain scan of folded card text held in memory, and
 * checks that both give the same answers. One run works on two copies of the cached file:
 * signatures are built in the first, and the second stays without them. The build loads the
 * floor's cards, from which the search words are drawn; the searches then open the signed copy and
 * the prefix jumps go on using that open store. Last, the same writes are timed on both copies. A
 * failed call or a differing answer prints a message and skips the stages after it.
 */
#include "FindBench.h"

#include "BenchFiles.h"
#include "BenchReport.h"
#include "CardFile.h"
#include "CardSearch.h"
#include "NameJump.h"
#include "RecordStore.h"
#include "TextFold.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Words = 200;
// The first 40 of the drawn words are also searched to the end for the exact count; the rest stop
// at their first results.
constexpr int CountedWords = 40;
constexpr int FirstResults = 50;
// Cards a step of the search looks at: a slice the Find window runs between two events.
constexpr int Slice = 4096;

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// Nearest rank on a sorted copy, so the caller's order stays. For 200 values and p = 0.95: 0.95 *
// 199 + 0.5 = 189.55, cut to index 189, the 190th smallest. No values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The floor's copy of the table: every card's folded Name and Notes and the digits of its
// Phone and Fax, in UTF-8, in key order.
struct FloorCard
{
    std::string name, notes, phone, fax;
};

struct FloorWord
{
    std::string text;
    std::string digits; // a number's digits, else empty
};

// Splits the typed text with the program's own CardQuery, so a differing result can't come from
// the two sides taking different words. It runs inside the floor's timed part.
std::vector<FloorWord> floorWords(const QString &typed)
{
    std::vector<FloorWord> words;
    const CardQuery query(typed);
    for (const CardQuery::Word &word : query.words())
        words.push_back({ word.folded.toStdString(), word.digits.toStdString() });
    return words;
}

// Each word has to be found somewhere in the card, though not all in the same field: "ann" may sit
// in the name while "555" is found only in the phone's digits. One word found nowhere rejects the
// card.
bool floorMatches(const FloorCard &card, const std::vector<FloorWord> &words)
{
    for (const FloorWord &word : words) {
        if (card.name.find(word.text) != std::string::npos
            || card.notes.find(word.text) != std::string::npos)
            continue;
        // The test for empty digits is needed because find() of an empty string succeeds at 0,
        // which would make a word without digits match every card.
        if (word.digits.empty()
            || (card.phone.find(word.digits) == std::string::npos
                && card.fax.find(word.digits) == std::string::npos))
            return false;
    }
    // Without this, a query with no words would pass the loop untouched and match every card.
    return !words.empty();
}

// Holds what one stage leaves for the next, so the stages depend on the order in which run() calls
// them.
class Runner
{
public:
    Runner(const QString &cached, const QString &folder, qint64 records, const QString &at,
        bool targeted, BenchReport &report, QTextStream &err)
        : m_cached(cached)
        , m_folder(folder)
        , m_records(records)
        , m_at(at)
        , m_targeted(targeted)
        , m_report(report)
        , m_err(err)
        , m_random(2025)
    { }

    bool run();

private:
    // Returns false so that a caller can report and give up in one return statement.
    bool fail(const QString &what)
    {
        m_err << m_at << ": " << what << Qt::endl;
        return false;
    }
    bool loadFloor(const QString &path, double *ms, qint64 *textBytes);
    void pickWords();
    bool build(const QString &path);
    bool searches();
    bool jumps();
    bool writes(const QString &signedPath);

    QString m_cached;
    QString m_folder;
    qint64 m_records;
    QString m_at;
    bool m_targeted;
    BenchReport &m_report;
    QTextStream &m_err;
    // Seeded with a constant, so the same cards give the same words, prefixes and positions on
    // every run. The stages share the sequence: one more draw in an early stage changes the draws
    // of the later ones.
    std::mt19937 m_random;
    // A card's index here is compared directly with the store's positions, so this must keep the
    // store's order and hold the same cards.
    std::vector<FloorCard> m_floor;
    QStringList m_words;
    // Opened by searches() and left open for jumps(), which closes it.
    std::unique_ptr<CardBackend> m_store;
};

// Replaces the floor's cards with those of the file. The time given back covers opening, reading
// and folding; the byte count is of the text as stored, before folding.
bool Runner::loadFloor(const QString &path, double *ms, qint64 *textBytes)
{
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(db);
        return fail(QStringLiteral("cannot open %1").arg(path));
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT \"Name\",\"Phone\",\"Fax\",\"Memo\" FROM \"Contacts\" ORDER BY rowid", -1, &stmt,
        nullptr);
    m_floor.clear();
    m_floor.reserve(size_t(m_records));
    *textBytes = 0;
    const auto text = [stmt, textBytes](int column) {
        *textBytes += sqlite3_column_bytes(stmt, column);
        // The text belongs to SQLite and lasts only until the next step, so it is copied into a
        // QString here. A NULL column comes out as an empty string.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
            sqlite3_column_bytes(stmt, column));
    };
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const QString name = text(0), phone = text(1), fax = text(2), notes = text(3);
        // FloorCard's order is name, notes, phone, fax, not the order of the selected columns.
        m_floor.push_back({ TextFold::fold(name).toStdString(), TextFold::fold(notes).toStdString(),
            TextFold::digits(phone).toStdString(), TextFold::digits(fax).toStdString() });
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    *ms = msSince(clock);
    // An empty table counts as a failure because the later stages draw cards with a remainder by
    // the number of cards, which must not be zero.
    return !m_floor.empty() || fail(QStringLiteral("no cards in %1").arg(path));
}

void Runner::pickWords()
{
    // A random card's random word of Name or Notes with 3 or more characters and a letter,
    // signs stripped: words of many cards are drawn as often as a user would type them.
    m_words.clear();
    // Words drawn twice are kept, and rejected draws are simply repeated until the list is full.
    while (m_words.size() < Words) {
        const FloorCard &card = m_floor[m_random() % m_floor.size()];
        const QString field = QString::fromStdString(m_random() % 2 ? card.name : card.notes);
        const QStringList words = field.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // "smith," becomes "smith"; "(555)" becomes "555" and is dropped for having no letter;
        // "ab." is too short. A word with a sign inside loses it too, so it need not be found in
        // the card it came from. That does no harm, as only agreement with the floor is checked.
        QString word;
        for (const QChar c : words.at(int(m_random() % words.size())))
            if (c.isLetterOrNumber())
                word += c;
        if (word.size() >= 3
            && std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }))
            m_words << word;
    }
}

bool Runner::build(const QString &path)
{
    // The floor reads and folds every card once, as any build must.
    double floorMs = 0;
    qint64 textBytes = 0;
    if (!loadFloor(path, &floorMs, &textBytes))
        return false;
    // Taken before the build, so that the growth of the file gives the size of the signatures.
    const qint64 before = QFileInfo(path).size();
    m_store = makeCardFileBackend();
    if (m_store->open(path) || m_store->selectTable(CardTable::Contacts))
        return fail(QStringLiteral("the store cannot open %1").arg(path));
    // The copy must start without signatures, or there would be no full build to time.
    if (!m_store->findIndexNeedsBuild())
        return fail(QStringLiteral("the file already has signatures"));
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    // Any value other than done's 0 serves to enter the loop; the first step then sets both.
    qint64 total = 1;
    qint64 longest = 0;
    while (done != total) {
        QElapsedTimer slice;
        slice.start();
        if (m_store->findIndexBuildStep(1000, &done, &total))
            return fail(QStringLiteral("the build failed"));
        longest = std::max(longest, slice.nsecsElapsed());
    }
    const double buildMs = msSince(clock);
    // Closed before the size is read, and before searches() opens the same file with a store of
    // its own.
    m_store->close();
    const double signatureMiB = double(QFileInfo(path).size() - before) / 1048576.0;
    m_report.line(
        QStringLiteral("find: building the signatures of a file that lacks them %1").arg(m_at),
        buildMs, floorMs, QStringLiteral("ms"), 0);
    // The floor here is the share of the whole load that falls to 1000 cards: 500 ms for 100000
    // cards gives 5 ms.
    m_report.line(QStringLiteral("  its longest slice of 1000 cards (between two Cancel checks) %1")
                      .arg(m_at),
        double(longest) / 1e6, floorMs * 1000.0 / double(m_records), QStringLiteral("ms"), 0);
    m_report.line(
        QStringLiteral("find: signature bytes beside the text bytes they index %1").arg(m_at),
        signatureMiB, double(textBytes) / 1048576.0, QStringLiteral("MiB"), 0);
    return true;
}

// Leaves m_store open on the signed file when it succeeds, since jumps() needs it.
bool Runner::searches()
{
    m_store = makeCardFileBackend();
    if (m_store->open(m_folder + QStringLiteral("/signed.mdb"))
        || m_store->selectTable(CardTable::Contacts))
        return fail(QStringLiteral("the store cannot open the signed file"));
    // Loading the signatures when Find first opens, beside the floor's loading of the text.
    QElapsedTimer clock;
    clock.start();
    for (bool loaded = false; !loaded;)
        if (m_store->findIndexLoadStep(65536, &loaded))
            return fail(QStringLiteral("loading the signatures failed"));
    const double loadMs = msSince(clock);
    double floorLoadMs = 0;
    qint64 textBytes = 0;
    {
        // The store holds the file: the floor reads its copy made before (same cards).
        if (!loadFloor(m_folder + QStringLiteral("/unsigned.mdb"), &floorLoadMs, &textBytes))
            return false;
    }
    m_report.line(QStringLiteral("find: loading the signatures when Find first opens %1").arg(m_at),
        loadMs, floorLoadMs, QStringLiteral("ms"), 0);

    CardSearch search(m_store.get());
    std::vector<double> firstOurs, firstFloor, countOurs, countFloor;
    for (int w = 0; w < m_words.size(); ++w) {
        const QString &typed = m_words.at(w);
        const bool counting = w < CountedWords;
        // Ours: from the last keystroke until 50 results (or all there are), then the count.
        clock.start();
        search.start(typed);
        // Stops only between slices, so there may be more than 50 matches by then, or fewer if the
        // search came to its end.
        while (!search.isDone() && search.matches().size() < FirstResults)
            if (search.step(Slice))
                return fail(QStringLiteral("a search failed"));
        firstOurs.push_back(msSince(clock));
        QVector<qint64> first;
        // Cuts off what the last slice found beyond 50, so that the list can be compared with the
        // floor's.
        for (int n = 0; n < std::min<int>(FirstResults, search.matches().size()); ++n)
            first << search.matches().at(n).position;
        // The clock isn't restarted: the count's time runs from the keystroke and includes finding
        // the first results. The floor is timed the same way.
        if (counting) {
            while (!search.isDone())
                if (search.step(Slice))
                    return fail(QStringLiteral("a search failed"));
            countOurs.push_back(msSince(clock));
        }
        // The floor: the folded copy scanned in memory.
        clock.start();
        const std::vector<FloorWord> words = floorWords(typed);
        QVector<qint64> floorFirst;
        // Declared outside the loop so that the count below goes on from the card after the last
        // one looked at, adding to the matches already found.
        size_t at = 0;
        for (; at < m_floor.size() && floorFirst.size() < FirstResults; ++at)
            if (floorMatches(m_floor[at], words))
                floorFirst << qint64(at);
        firstFloor.push_back(msSince(clock));
        qint64 floorCount = floorFirst.size();
        if (counting) {
            for (; at < m_floor.size(); ++at)
                floorCount += floorMatches(m_floor[at], words) ? 1 : 0;
            countFloor.push_back(msSince(clock));
            if (floorCount != search.matches().size())
                return fail(QStringLiteral("\"%1\": %2 cards found, the floor %3")
                                .arg(typed)
                                .arg(search.matches().size())
                                .arg(floorCount));
        }
        // Compares positions in sequence, so the same cards in another order fail too.
        if (first != floorFirst)
            return fail(
                QStringLiteral("\"%1\": the first results differ from the floor's").arg(typed));
    }
    // Only a targeted run is held to the 50 ms; others pass 0.
    const double limit = m_targeted ? 50 : 0;
    m_report.lineWithLimit(
        QStringLiteral("find: first 50 results after the last keystroke, median of %1 words %2")
            .arg(Words)
            .arg(m_at),
        BenchReport::median(firstOurs), BenchReport::median(firstFloor), QStringLiteral("ms"),
        limit, QStringLiteral("<= 50 ms"));
    m_report.lineWithLimit(
        QStringLiteral("find: first 50 results after the last keystroke, 95th percentile %1")
            .arg(m_at),
        percentile(firstOurs, 0.95), percentile(firstFloor, 0.95), QStringLiteral("ms"), limit,
        QStringLiteral("<= 50 ms"));
    m_report.line(
        QStringLiteral("find: the exact count, median of %1 words %2").arg(CountedWords).arg(m_at),
        BenchReport::median(countOurs), BenchReport::median(countFloor), QStringLiteral("ms"), 0);
    m_report.line(QStringLiteral("find: the exact count, 95th percentile %1").arg(m_at),
        percentile(countOurs, 0.95), percentile(countFloor, 0.95), QStringLiteral("ms"), 0);
    return true;
}

// Checks each jump against a scan that starts at the given card and wraps round the end of the
// table. Needs the store that searches() left open and the floor it loaded.
bool Runner::jumps()
{
    // 200 jumps from random cards to a prefix of 1 to 4 letters of a random card's name, and 20
    // to prefixes few names or none start with.
    NameJump jump(m_store.get());
    const QStringList rare { QStringLiteral("qq"), QStringLiteral("zzq"), QStringLiteral("xw"),
        QStringLiteral("qxj"), QStringLiteral("vvq") };
    std::vector<double> ours, floor, rareOurs, rareFloor;
    for (int n = 0; n < Words + 20; ++n) {
        QString prefix;
        if (n < Words) {
            const std::string &name = m_floor[m_random() % m_floor.size()].name;
            prefix = QString::fromStdString(name).left(1 + int(m_random() % 4));
        } else {
            // n runs from 200 to 219 here, so each of the five prefixes is tried four times, from
            // different cards.
            prefix = rare.at(n % rare.size());
        }
        const qint64 start = qint64(m_random() % m_floor.size());
        QElapsedTimer clock;
        clock.start();
        // Stays -1 unless the jump sets it, to match the floor's answer when no name has the
        // prefix.
        qint64 position = -1;
        if (jump.find(prefix, start, &position))
            return fail(QStringLiteral("a jump failed"));
        (n < Words ? ours : rareOurs).push_back(msSince(clock));
        clock.start();
        const std::string folded = TextFold::fold(prefix).toStdString();
        qint64 floorPosition = -1;
        for (size_t k = 0; k < m_floor.size(); ++k) {
            // The start card itself is tried first. With 10 cards and start 8 the order is 8, 9,
            // 0, 1 and so on to 7.
            const size_t at = (size_t(start) + k) % m_floor.size();
            // A name shorter than the prefix compares as unequal, so it needs no length check.
            if (m_floor[at].name.compare(0, folded.size(), folded) == 0) {
                floorPosition = qint64(at);
                break;
            }
        }
        (n < Words ? floor : rareFloor).push_back(msSince(clock));
        if (position != floorPosition)
            return fail(QStringLiteral("jump to \"%1\" from %2: %3, the floor %4")
                            .arg(prefix)
                            .arg(start)
                            .arg(position)
                            .arg(floorPosition));
    }
    const double limit = m_targeted ? 20 : 0;
    m_report.lineWithLimit(
        QStringLiteral("find: grid prefix jump, median of %1 %2").arg(Words).arg(m_at),
        BenchReport::median(ours), BenchReport::median(floor), QStringLiteral("ms"), limit,
        QStringLiteral("<= 20 ms"));
    m_report.lineWithLimit(QStringLiteral("find: grid prefix jump, 95th percentile %1").arg(m_at),
        percentile(ours, 0.95), percentile(floor, 0.95), QStringLiteral("ms"), limit,
        QStringLiteral("<= 20 ms"));
    m_report.lineWithLimit(
        QStringLiteral("find: grid prefix jump to a rare prefix, median of 20 %1").arg(m_at),
        BenchReport::median(rareOurs), BenchReport::median(rareFloor), QStringLiteral("ms"), limit,
        QStringLiteral("<= 20 ms"));
    // Ends the session begun in searches(), before writes() opens the signed file again.
    m_store->close();
    return true;
}

bool Runner::writes(const QString &signedPath)
{
    // The same durable writes through the store on the file with signatures and on the file
    // without (today's writes), in turns of a few, to random cards of the second half (the
    // first half is for the other file).
    const QString unsignedPath = m_folder + QStringLiteral("/unsigned.mdb");
    // Kinds is no write but their number, which sizes the arrays and ends the loops.
    enum { Insert, Update, Delete, Kinds };
    // The first index is the bool of the loop below: 0 without signatures, 1 with them. Each list
    // ends up with 8 * 4 = 32 times.
    std::vector<double> times[2][Kinds];
    const int rounds = 8;
    const int perRound = 4;
    for (int round = 0; round < rounds; ++round) {
        // Taking turns spreads any drift in the disk's speed over both files instead of charging
        // it to one.
        for (const bool signatures : { false, true }) {
            const QString &path = signatures ? signedPath : unsignedPath;
            BenchFiles::warm(path);
            auto store = makeCardFileBackend();
            if (store->open(path) || store->selectTable(CardTable::Contacts))
                return fail(QStringLiteral("the store cannot open %1").arg(path));
            // Guards against measuring the wrong file: a file meant to have signatures must not
            // need a build, and one meant to lack them must need it. Equal values mean the
            // opposite of what was meant.
            if (store->findIndexNeedsBuild() == signatures)
                return fail(QStringLiteral("%1 signatures where none were meant, or none")
                                .arg(signatures ? QStringLiteral("no") : QStringLiteral("")));
            // With 1000 cards the draws fall on positions 500 to 999. The upper end follows the
            // current count, which each repetition raises by one insert and lowers by one delete.
            const qint64 half = store->count() / 2;
            for (int rep = -1; rep < perRound; ++rep) {
                for (int kind = 0; kind < Kinds; ++kind) {
                    const CardFields fields { QStringLiteral("Bench, New Card %1").arg(rep),
                        QStringLiteral("(555) 010-0000"), QString(),
                        QStringLiteral("changed on leaving %1").arg(m_random()),
                        QStringLiteral("1/2/2025") };
                    CardRecord seen;
                    // An update or a delete is given the card as just read. The read comes before
                    // the clock starts, so only the write is timed.
                    if (kind != Insert
                        && store->readAt(
                            half + qint64(m_random() % quint64(store->count() - half)), &seen))
                        return fail(QStringLiteral("a read failed"));
                    QElapsedTimer clock;
                    clock.start();
                    CardKey key = 0;
                    const StoreError::Error error = kind == Insert ? store->insert(fields, &key)
                        : kind == Update                           ? store->update(seen, fields)
                                                                   : store->remove(seen);
                    // The first write of a session takes the table's total out: untimed.
                    if (rep >= 0)
                        times[signatures][kind].push_back(msSince(clock));
                    if (error)
                        return fail(QStringLiteral("a write failed: %1")
                                        .arg(RecordStore::errorText(error)));
                }
            }
            store->close();
        }
    }
    // Handed over only in a targeted run; otherwise 0.
    const double target = m_targeted ? 1.3 : 0;
    const char *names[Kinds] = { "a new card stored", "a changed card saved", "a card deleted" };
    for (int kind = 0; kind < Kinds; ++kind)
        m_report.line(QStringLiteral("find: %1 with its signature (durable), warm %2, floor: the"
                                     " same write without")
                          .arg(QLatin1String(names[kind]), m_at),
            BenchReport::median(times[1][kind]), BenchReport::median(times[0][kind]),
            QStringLiteral("ms"), target);
    return true;
}

bool Runner::run()
{
    // Both file names are written out again in searches(), and this one in writes(), so a change
    // here has to be made there too.
    const QString unsignedPath
        = BenchFiles::workingCopy(m_cached, m_folder, QStringLiteral("unsigned.mdb"));
    const QString signedPath
        = BenchFiles::workingCopy(m_cached, m_folder, QStringLiteral("signed.mdb"));
    if (unsignedPath.isEmpty() || signedPath.isEmpty())
        return fail(QStringLiteral("cannot copy %1").arg(m_cached));
    BenchFiles::warm(signedPath);
    bool ok = build(signedPath);
    if (ok) {
        pickWords();
        ok = searches() && jumps();
    }
    // From here on neither the floor nor the shared store is needed. The store must let go of the
    // signed file even if a stage failed with it open, because writes() opens its own and the
    // copies are deleted below.
    m_floor = {};
    m_store.reset();
    // Skipped after a failure, while the removal of the copies still takes place.
    ok = ok && writes(signedPath);
    QFile::remove(unsignedPath);
    QFile::remove(signedPath);
    return ok;
}

} // namespace

bool FindBench::run(const QString &cached, const QString &folder, qint64 records, const QString &at,
    bool targeted, BenchReport &report, QTextStream &err)
{
    return Runner(cached, folder, records, at, targeted, report, err).run();
}
