/*
 * Times inserts, updates and deletes made by RecordStore and by a bare SqliteFloors::Writer on one
 * file, and hands the median of each side to BenchReport. WriteBench::run builds a Runner, which
 * goes through the three kinds of write warm and then cold; both sides take turns in short rounds.
 * One success flag runs through everything: after the first failure no further round starts and no
 * further figures are reported.
 */
#include "WriteBench.h"

#include "BenchCards.h"
#include "BenchReport.h"
#include "RecordStore.h"
#include "SqliteFloors.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

enum class Write { Insert, Update, Delete };

// Runs the work even when ok is already false, and only ever lowers ok, so one flag can gather the
// result of many calls. The clock is read before the flag is touched.
double timedMs(const std::function<bool()> &work, bool *ok)
{
    QElapsedTimer clock;
    clock.start();
    const bool done = work();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    *ok = *ok && done;
    return ms;
}

SqliteFloors::Fields card(int n)
{
    return { QStringLiteral("Bench, New Card %1").arg(n), QStringLiteral("(555) 010-0000"),
        QString(), QStringLiteral("changed on leaving %1").arg(n), QStringLiteral("1/2/2025") };
}

// Keeps a reference to the caller's keys, report and error stream, so these must outlive it. The
// random generator has a fixed seed and serves both the shuffle and the later choice of positions.
class Runner
{
public:
    Runner(const QString &path, const BenchFiles::Cards &cards, const QString &at, bool targeted,
        BenchReport &report, QTextStream &err)
        : m_path(path)
        , m_keys(cards.keys)
        , m_at(at)
        , m_targeted(targeted)
        , m_report(report)
        , m_err(err)
        , m_random(1996)
    {
        // The floor updates and deletes cards of the first half, ours of the second, so that
        // neither meets a card the other deleted. Each delete takes another card.
        m_floorTargets.resize(m_keys.size() / 2);
        std::iota(m_floorTargets.begin(), m_floorTargets.end(), size_t(0));
        std::shuffle(m_floorTargets.begin(), m_floorTargets.end(), m_random);
    }

    bool run();

private:
    void measure(Write write, bool cold, int reps);
    // Walks the shuffled indices and wraps at the end, so it needs at least two keys in the file.
    // A full run draws 224: for updates and for deletes, 2 x (31 + 7) warm and 2 x (15 + 3) cold.
    // With a first half at least that large, no card comes up twice.
    qint64 nextFloorKey() { return m_keys[m_floorTargets[m_nextFloor++ % m_floorTargets.size()]]; }
    void dropIfCold(bool cold)
    {
        if (cold)
            BenchFiles::dropFromCache(m_path);
    }

    QString m_path;
    const std::vector<qint64> &m_keys;
    QString m_at;
    bool m_targeted;
    BenchReport &m_report;
    QTextStream &m_err;
    std::mt19937 m_random;
    std::vector<size_t> m_floorTargets;
    size_t m_nextFloor = 0;
    // Numbers the cards across both sides and all rounds, so that each write carries text no
    // earlier one had.
    int m_edit = 0;
    bool m_ok = true;
};

void Runner::measure(Write write, bool cold, int reps)
{
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> kept; // the floor without cutting its journal
    // Small rounds, so that a busy moment of the disk falls on both sides. Each side holds the
    // file exclusively for its round and first makes one write untimed, which creates its
    // journal: the timed writes are the steady state of a program that stays open.
    const int rounds = std::max(1, reps / 4);
    const qint64 half = qint64(m_keys.size()) / 2;
    for (int round = 0; round < rounds && m_ok; ++round) {
        // Shares the repetitions out without losing the remainder: 31 in 7 rounds gives 4, 4, 5,
        // 4, 5, 4, 5.
        const int count = (round + 1) * reps / rounds - round * reps / rounds;
        {
            // The enclosing block ends the store's life before the bare writer opens the same
            // file, which the store holds exclusively.
            RecordStore store;
            OursBar bar(&store);
            store.setDatabaseName(m_path);
            m_ok = store.refresh() && m_ok;
            for (int rep = -1; rep < count && m_ok; ++rep) {
                const SqliteFloors::Fields fields = card(++m_edit);
                if (write != Write::Insert) {
                    // The highest result is recordCount() - 2, so that a zero-based position still
                    // has a record after it for moveNext(). With 1000 records and half at 500 the
                    // range is 500 to 998. The store must hold more than half + 1 records, or the
                    // divisor is not positive.
                    const qint64 at
                        = half + qint64(m_random() % quint64(store.recordCount() - half - 1));
                    m_ok = store.navigate(RecordStore::ActionBookmark, at) && m_ok;
                    // The edit is made before the clock starts; the timed part is the move that
                    // leaves the changed card.
                    if (write == Write::Update)
                        store.setField(RecordStore::Memo, fields[RecordStore::Memo]);
                }
                // Comes after navigate(), whose reads would otherwise bring pages back into the
                // cache before a cold write.
                dropIfCold(cold);
                const double ms = timedMs(
                    [&] {
                        switch (write) {
                        case Write::Insert:
                            if (!store.addNew())
                                return false;
                            store.setField(RecordStore::Name, fields[RecordStore::Name]);
                            store.setField(RecordStore::Phone, fields[RecordStore::Phone]);
                            store.setField(RecordStore::UpDate, fields[RecordStore::UpDate]);
                            return store.updateRecord();
                        case Write::Update:
                            return store.moveNext();
                        case Write::Delete:
                            return store.deleteRecord() && store.movePrevious();
                        }
                        return false;
                    },
                    &m_ok);
                if (rep >= 0)
                    ours.push_back(ms);
                if (!m_ok)
                    m_err << m_at << ": a write through the store failed: "
                          << RecordStore::errorText(store.lastError()) << Qt::endl;
            }
        }
        for (const bool cut : { true, false }) {
            // Inserts keep their journal, as the store does; updates and deletes cut it, and
            // are measured once more keeping it, for the cost of the cut.
            if (write == Write::Insert && cut)
                continue;
            SqliteFloors::Writer writer(m_path);
            m_ok = writer.isValid() && writer.setCutJournal(cut) && m_ok;
            for (int rep = -1; rep < count && m_ok; ++rep) {
                const SqliteFloors::Fields fields = card(++m_edit);
                const qint64 key = write == Write::Insert ? 0 : nextFloorKey();
                dropIfCold(cold);
                const double ms = timedMs(
                    [&] {
                        switch (write) {
                        case Write::Insert:
                            return writer.insert(fields);
                        case Write::Update:
                            return writer.update(key, fields);
                        case Write::Delete:
                            return writer.remove(key);
                        }
                        return false;
                    },
                    &m_ok);
                // Inserts run only with the journal kept, yet their times belong in floor, since
                // that is the list compared with the store's.
                if (rep >= 0)
                    (write == Write::Insert || cut ? floor : kept).push_back(ms);
                if (!m_ok)
                    m_err << m_at << ": a bare write failed" << Qt::endl;
            }
        }
    }
    // The lists may be short or empty after a failure, so no median is taken from them.
    if (!m_ok)
        return;
    const QString cache = cold ? QStringLiteral("cold") : QStringLiteral("warm");
    const double target = m_targeted ? 1.2 : 0;
    const auto name = [&](const char *what) {
        return QStringLiteral("%1 (durable), %2 %3").arg(QLatin1String(what), cache, m_at);
    };
    switch (write) {
    case Write::Insert:
        m_report.line(name("AddNew+UpdateRecord"), BenchReport::median(ours),
            BenchReport::median(floor), QStringLiteral("ms"), target);
        break;
    case Write::Update:
        m_report.line(name("save on leaving"), BenchReport::median(ours),
            BenchReport::median(floor), QStringLiteral("ms"), target);
        // Here the floor takes the place of the store's figure and is set against the same writes
        // with the journal kept.
        m_report.line(QStringLiteral("  cutting the journal after an update, bare SQLite, %1 %2")
                          .arg(cache, m_at),
            BenchReport::median(floor), BenchReport::median(kept), QStringLiteral("ms"), 0);
        break;
    case Write::Delete:
        m_report.line(name("Delete+MovePrevious"), BenchReport::median(ours),
            BenchReport::median(floor), QStringLiteral("ms"), target);
        m_report.line(QStringLiteral("  cutting the journal after a delete, bare SQLite, %1 %2")
                          .arg(cache, m_at),
            BenchReport::median(floor), BenchReport::median(kept), QStringLiteral("ms"), 0);
        break;
    }
}

bool Runner::run()
{
    for (const bool cold : { false, true }) {
        // Warming once is enough for the three warm measures; the cold ones drop the cache before
        // each write instead.
        if (!cold)
            BenchFiles::warm(m_path);
        for (const Write write : { Write::Insert, Write::Update, Write::Delete })
            measure(write, cold, cold ? 15 : 31);
    }
    return m_ok;
}

} // namespace

// Changes the file for good: a full run adds 112 cards (56 by each side) and deletes 168 (56 by
// the store, 112 by the bare writer), so it ends with 56 fewer.
bool WriteBench::run(const QString &path, const BenchFiles::Cards &cards, const QString &at,
    bool targeted, BenchReport &report, QTextStream &err)
{
    return Runner(path, cards, at, targeted, report, err).run();
}
