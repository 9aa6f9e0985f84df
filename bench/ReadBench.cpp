/*
 * Times opening a card file and moving through it with the real data control and grid, beside a
 * floor that does the same on the same file, once with the file warmed and once with it dropped
 * from the cache. Runner::run builds the floor's window from ours and then goes through the
 * measures. Ours and the floor take turns on the file and never have it open together, which is
 * why the cards live in narrow scopes. Each result is checked outside the timed part; the first
 * failure clears m_ok, which ends the loops and suppresses later report lines.
 * ReadBench::firstOpen stands apart and makes a fresh copy for each repetition.
 */
#include "ReadBench.h"

#include "BenchCards.h"
#include "BenchReport.h"
#include "RecordStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTest>
#include <QTextStream>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

enum class Cache { Warm, Cold };

QString cacheName(Cache cache)
{
    return cache == Cache::Warm ? QStringLiteral("warm") : QStringLiteral("cold");
}

struct Samples
{
    std::vector<double> ours;
    std::vector<double> floor;
};

// One repetition's parts: `prepare` and `check` run untimed, `act` is timed up to the paint.
struct Step
{
    // The argument is the repetition's number over all rounds, which picks the same target row for
    // ours and for the floor.
    std::function<void(int)> prepare;
    std::function<void(int)> act;
    std::function<bool(int)> check;
};

class Runner
{
public:
    Runner(const ReadBench::Setup &setup, BenchReport &report, QTextStream &err)
        : m_setup(setup)
        , m_cards(*setup.cards)
        , m_report(report)
        , m_err(err)
    { }

    bool run();

private:
    qint64 records() const { return qint64(m_cards.rows.size()); }
    // Rows count from 0 and the caption from 1: row 0 of 5000 cards reads "Record 1 of 5000".
    QString caption(qint64 row) const
    {
        return QStringLiteral("Record %1 of %2").arg(row + 1).arg(records());
    }
    std::vector<int> targets(unsigned seed, int count, qint64 below) const;
    bool fail(const QString &what);
    void prepareCache(Cache cache);
    void dropIfCold(Cache cache);
    void report(const QString &measure, Cache cache, const Samples &samples, double target);

    Samples open(Cache cache, int reps);
    Samples moveLastAfterOpening(Cache cache, int reps);
    // Repetitions in rounds: each round opens ours afresh and runs its share of the targets,
    // closes it (it holds the file exclusively), then the floor runs the same targets.
    Samples held(Cache cache, int reps, int rounds, const std::function<Step(OursCard &)> &ours,
        const std::function<Step(FloorCard &)> &floor);
    Samples moveNext(Cache cache, int reps);
    Samples gridJump(Cache cache, int reps);
    Samples paging(Cache cache, int reps);

    const ReadBench::Setup &m_setup;
    const BenchFiles::Cards &m_cards;
    BenchReport &m_report;
    QTextStream &m_err;
    std::unique_ptr<FloorCard> m_floor;
    // Set by run() from the real grid before paging uses it to keep clear of the table's end.
    int m_rowsPerPage = 1;
    // Once false it stays false for the rest of the run.
    bool m_ok = true;
};

// Only what happens inside the work is counted, so a caller that wants the paint included must
// call settle() in it.
double timedMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// A fixed seed gives the same rows on every run. They lie from 0 to below - 1; the lower bound of
// 1 keeps the modulo valid, so a file too small for the measure yields row 0 each time.
std::vector<int> Runner::targets(unsigned seed, int count, qint64 below) const
{
    std::mt19937 random(seed);
    std::vector<int> rows;
    for (int n = 0; n < count; ++n)
        rows.push_back(int(random() % quint64(qMax<qint64>(1, below))));
    return rows;
}

// Prints just the first failure, as later ones mostly follow from it. It returns false so that a
// check can end in "|| fail(...)".
bool Runner::fail(const QString &what)
{
    if (m_ok)
        m_err << m_setup.at << ": " << what << Qt::endl;
    m_ok = false;
    return false;
}

// Warming is done once ahead of the repetitions, whereas the cold case has to be set up anew right
// before each timed part by dropIfCold.
void Runner::prepareCache(Cache cache)
{
    if (cache == Cache::Warm)
        BenchFiles::warm(m_setup.path);
}

void Runner::dropIfCold(Cache cache)
{
    if (cache == Cache::Cold)
        BenchFiles::dropFromCache(m_setup.path);
}

// Writes nothing after a failure, so samples taken up to a wrong answer never appear as a result.
// Without targets the line gets 0 in place of the factor.
void Runner::report(const QString &measure, Cache cache, const Samples &samples, double target)
{
    if (!m_ok || samples.ours.empty() || samples.floor.empty())
        return;
    m_report.line(QStringLiteral("%1, %2 %3").arg(measure, cacheName(cache), m_setup.at),
        BenchReport::median(samples.ours), BenchReport::median(samples.floor), QStringLiteral("ms"),
        m_setup.targeted ? target : 0);
}

Samples Runner::open(Cache cache, int reps)
{
    Samples samples;
    prepareCache(cache);
    for (int rep = 0; rep < reps && m_ok; ++rep) {
        // Ours: a new data control on the file, opening as at start; the real Reposition
        // handler writes the position text.
        const auto ours = [&] {
            // A new store each time, since a second open through the same one would not be an
            // opening as at start. Both objects end with the lambda, before the floor gets its
            // turn.
            RecordStore store;
            OursBar bar(&store);
            store.setDatabaseName(m_setup.path);
            dropIfCold(cache);
            samples.ours.push_back(timedMs([&] { store.openAtStart(); }));
            if (bar.caption() != caption(0))
                fail(QStringLiteral("opening showed \"%1\"").arg(bar.caption()));
        };
        const auto floor = [&] {
            dropIfCold(cache);
            const double ms = SqliteFloors::openFirstMs(m_setup.path, m_setup.count, records());
            // A negative time is the floor's sign of failure. It is still stored, but the cleared
            // m_ok keeps it out of the report.
            if (ms < 0)
                fail(QStringLiteral("the floor's open did not read the first card and the count"));
            samples.floor.push_back(ms);
        };
        // Taking turns at going first.
        if (rep % 2) {
            floor();
            ours();
        } else {
            ours();
            floor();
        }
    }
    return samples;
}

// Every repetition opens ours afresh, so that the move to the last card is the first one after
// opening and nothing read by an earlier move can help it.
Samples Runner::moveLastAfterOpening(Cache cache, int reps)
{
    Samples samples;
    prepareCache(cache);
    const qint64 last = records() - 1;
    for (int rep = 0; rep < reps && m_ok; ++rep) {
        m_floor->hide();
        {
            OursCard card(m_setup.path);
            dropIfCold(cache);
            samples.ours.push_back(timedMs([&] {
                card.store()->navigate(RecordStore::ActionMoveLast);
                settle();
            }));
            // The caption and the grid's current row are checked separately, because the move has
            // to reach both.
            if (card.caption() != caption(last) || card.view()->currentIndex().row() != last)
                fail(QStringLiteral("MoveLast showed \"%1\"").arg(card.caption()));
        }
        m_floor->show();
        SqliteFloors::Reader reader(m_setup.path);
        m_floor->setReader(&reader);
        m_floor->moveTo(0);
        settle();
        // Discards the reads made on the way to the first card, so that the check below sees only
        // those of the timed move and can insist on exactly one.
        m_floor->takeReads();
        dropIfCold(cache);
        samples.floor.push_back(timedMs([&] {
            m_floor->moveTo(int(last));
            settle();
        }));
        if (m_floor->caption() != caption(last) || m_floor->takeReads() != 1)
            fail(QStringLiteral("the floor did not read and show the last card"));
        // The reader lives in this loop's body, so the window must drop its pointer before the
        // reader is gone.
        m_floor->setReader(nullptr);
    }
    return samples;
}

// Runs a measure for which one open card serves several repetitions. The two factories make the
// steps for the card they are given; those steps refer to it and must not outlive it.
Samples Runner::held(Cache cache, int reps, int rounds, const std::function<Step(OursCard &)> &ours,
    const std::function<Step(FloorCard &)> &floor)
{
    Samples samples;
    prepareCache(cache);
    for (int round = 0; round < rounds && m_ok; ++round) {
        // Shares the repetitions out without gaps or overlap even when they don't divide evenly:
        // 15 in 5 rounds gives 0 to 2, 3 to 5 and so on; 7 in 2 rounds gives 0 to 2 and 3 to 6.
        const int first = round * reps / rounds;
        const int end = (round + 1) * reps / rounds;
        m_floor->hide();
        {
            OursCard card(m_setup.path);
            const Step step = ours(card);
            for (int rep = first; rep < end && m_ok; ++rep) {
                step.prepare(rep);
                settle();
                // Comes after the preparation has settled, since its reads would put parts of the
                // file back into the cache.
                dropIfCold(cache);
                samples.ours.push_back(timedMs([&] {
                    step.act(rep);
                    settle();
                }));
                // The result needs no look here: a failed check has already cleared m_ok through
                // fail(), and the loop's condition sees that.
                step.check(rep);
            }
        }
        m_floor->show();
        SqliteFloors::Reader reader(m_setup.path);
        m_floor->setReader(&reader);
        settle();
        const Step step = floor(*m_floor);
        for (int rep = first; rep < end && m_ok; ++rep) {
            step.prepare(rep);
            settle();
            m_floor->takeReads();
            dropIfCold(cache);
            samples.floor.push_back(timedMs([&] {
                step.act(rep);
                settle();
            }));
            step.check(rep);
        }
        m_floor->setReader(nullptr);
    }
    return samples;
}

Samples Runner::moveNext(Cache cache, int reps)
{
    // The navigation bar's Next from a card drawn at random.
    const std::vector<int> from = targets(cache == Cache::Warm ? 11 : 12, reps, records() - 1);
    return held(
        cache, reps, 5,
        [&](OursCard &card) {
            return Step {
                [&](int rep) {
                    card.store()->navigate(RecordStore::ActionBookmark, from[size_t(rep)]);
                },
                [&](int) { card.store()->navigate(RecordStore::ActionMoveNext); },
                [&](int rep) {
                    return card.caption() == caption(from[size_t(rep)] + 1)
                        || fail(QStringLiteral("MoveNext showed \"%1\"").arg(card.caption()));
                },
            };
        },
        [&](FloorCard &floor) {
            return Step {
                [&](int rep) { floor.moveTo(from[size_t(rep)]); },
                [&](int rep) { floor.moveTo(from[size_t(rep)] + 1); },
                [&](int rep) {
                    return (floor.caption() == caption(from[size_t(rep)] + 1)
                               && floor.takeReads() == 1)
                        || fail(
                            QStringLiteral("the floor's next showed \"%1\"").arg(floor.caption()));
                },
            };
        });
}

// The user scrolls the row into the middle of the grid and clicks it; the store follows.
void clickRow(QTableView *view, int row)
{
    // The scroll has to come before visualRect is asked, because the click needs the place of the
    // row after it has moved into view.
    const QModelIndex target = view->model()->index(row, 0);
    view->scrollTo(target, QAbstractItemView::PositionAtCenter);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(target).center());
}

Samples Runner::gridJump(Cache cache, int reps)
{
    // Nothing is prepared between jumps, so each one starts where the previous one ended.
    const std::vector<int> rows = targets(cache == Cache::Warm ? 21 : 22, reps, records());
    return held(
        cache, reps, 5,
        [&](OursCard &card) {
            return Step {
                [](int) {},
                [&](int rep) { clickRow(card.view(), rows[size_t(rep)]); },
                [&](int rep) {
                    // Checks that the click reached the store and not just the grid: both the
                    // store's position and the caption must follow.
                    return (card.store()->absolutePosition() == rows[size_t(rep)]
                               && card.caption() == caption(rows[size_t(rep)]))
                        || fail(QStringLiteral("the grid jump showed \"%1\"").arg(card.caption()));
                },
            };
        },
        [&](FloorCard &floor) {
            return Step {
                [](int) {},
                [&](int rep) { clickRow(floor.view(), rows[size_t(rep)]); },
                [&](int rep) {
                    return (floor.caption() == caption(rows[size_t(rep)]) && floor.takeReads() == 1)
                        || fail(
                            QStringLiteral("the floor's jump showed \"%1\"").arg(floor.caption()));
                },
            };
        });
}

// Settles after every press, so that each page is handled and shown on its own and the presses
// cannot merge into one long jump.
void pageDown(QTableView *view)
{
    for (int page = 0; page < ReadBench::GridPages; ++page) {
        QTest::keyClick(view, Qt::Key_PageDown);
        settle();
    }
}

Samples Runner::paging(Cache cache, int reps)
{
    // From a row drawn at random, far enough from the end for every press to move a page.
    const std::vector<int> from = targets(cache == Cache::Warm ? 31 : 32, reps,
        records() - qint64(ReadBench::GridPages + 1) * m_rowsPerPage);
    // Ours and the floor page the same height, so they must end on the same row.
    std::vector<int> ended(size_t(reps), -1);
    // As many rounds as repetitions: ours and the floor alternate page run by page run, and each
    // of ours starts on a newly opened card.
    return held(
        cache, reps, reps,
        [&](OursCard &card) {
            return Step {
                [&](int rep) {
                    card.store()->navigate(RecordStore::ActionBookmark, from[size_t(rep)]);
                },
                [&](int) { pageDown(card.view()); },
                [&](int rep) {
                    const int row = int(card.store()->absolutePosition());
                    ended[size_t(rep)] = row;
                    return (row > from[size_t(rep)] && card.view()->currentIndex().row() == row
                               && card.caption() == caption(row))
                        || fail(QStringLiteral("paging ended on \"%1\"").arg(card.caption()));
                },
            };
        },
        [&](FloorCard &floor) {
            return Step {
                [&](int rep) {
                    // held() gives the window a reader at the start of each round, so it has to be
                    // taken away here every time.
                    floor.setReader(nullptr); // the floor's paging only pages the view
                    floor.moveTo(from[size_t(rep)]);
                },
                [&](int) { pageDown(floor.view()); },
                [&](int rep) {
                    const int row = floor.view()->currentIndex().row();
                    return (row == ended[size_t(rep)] && floor.caption() == caption(row))
                        || fail(QStringLiteral("the floor's paging ended on \"%1\", ours on row %2")
                                    .arg(floor.caption())
                                    .arg(ended[size_t(rep)] + 1));
                },
            };
        });
}

// Sets up the floor and the page size from a real card window, then runs all measures warm before
// any of them cold.
bool Runner::run()
{
    {
        // The floor's view takes ours for its model: same places, sizes and fonts.
        OursCard like(m_setup.path);
        if (like.caption() != caption(0))
            return fail(QStringLiteral("opening showed \"%1\"").arg(like.caption()));
        const QTableView *view = like.view();
        // One row less than fits, and at least 1: a viewport of 600 pixels with rows of 24 gives
        // 24.
        m_rowsPerPage = qMax(1, view->viewport()->height() / view->rowHeight(0) - 1);
        // Built while the window it is modelled on still exists; the block then closes that
        // window, which would otherwise hold the file during the measures.
        m_floor = std::make_unique<FloorCard>(m_cards, like);
    }
    for (const Cache cache : { Cache::Warm, Cache::Cold }) {
        const bool warm = cache == Cache::Warm;
        // The measure runs while the arguments are evaluated, so by the time report() looks at
        // m_ok it already covers these samples.
        report(QStringLiteral("open to \"Record 1 of N\""), cache, open(cache, 31), 1.5);
        report(QStringLiteral("MoveLast after opening"), cache,
            moveLastAfterOpening(cache, warm ? 9 : 11), 1.5);
        report(QStringLiteral("MoveNext from a random card"), cache, moveNext(cache, 15), 1.5);
        report(QStringLiteral("grid jump to a random row"), cache, gridJump(cache, 15), 1.5);
        report(QStringLiteral("grid %1 PageDown from a random row").arg(ReadBench::GridPages),
            cache, paging(cache, warm ? 7 : 3), 1.3);
        if (!m_ok)
            break;
    }
    m_floor.reset();
    return m_ok;
}

} // namespace

bool ReadBench::run(const Setup &setup, BenchReport &report, QTextStream &err)
{
    return Runner(setup, report, err).run();
}

// Times an opening that has extra work to do, either counting afresh after a crash or building the
// index for a foreign file. That work is done once per file, so every repetition needs a new copy.
bool ReadBench::firstOpen(const QString &cached, const QString &folder, qint64 records,
    const QString &at, bool targeted, bool afterCrash, BenchReport &report, QTextStream &err)
{
    const QString expected = QStringLiteral("Record 1 of %1").arg(records);
    for (const Cache cache : { Cache::Warm, Cache::Cold }) {
        Samples samples;
        for (int rep = 0; rep < 5; ++rep) {
            const QString path = BenchFiles::workingCopy(cached, folder);
            QString message;
            // The stale mark is set only for the crash case and only once the copy exists, and
            // before the cache is prepared, because setting it touches the file.
            if (path.isEmpty() || (afterCrash && !BenchFiles::markCountsStale(path, &message))) {
                err << "cannot copy " << cached << ' ' << message << Qt::endl;
                return false;
            }
            if (cache == Cache::Warm)
                BenchFiles::warm(path);
            else
                BenchFiles::dropFromCache(path);
            // The floor goes first each time, while the file is still as it was copied; our
            // opening does the extra work and would leave it changed.
            const double floor
                = SqliteFloors::openFirstMs(path, SqliteFloors::Count::CountAll, records);
            // The floor's reading has just filled the cache again, so the cold case must drop the
            // file a second time for ours.
            if (cache == Cache::Cold)
                BenchFiles::dropFromCache(path);
            RecordStore store;
            OursBar bar(&store);
            store.setDatabaseName(path);
            samples.ours.push_back(timedMs([&] { store.openAtStart(); }));
            if (floor < 0 || bar.caption() != expected) {
                err << at << ": the first open showed \"" << bar.caption() << '"' << Qt::endl;
                return false;
            }
            samples.floor.push_back(floor);
            // Closed explicitly, because the store would otherwise still have the file open when
            // it is removed.
            store.close();
            QFile::remove(path);
        }
        report.line((afterCrash ? QStringLiteral("first open after a crash mid-session (counts"
                                                 " afresh), %1 %2")
                                : QStringLiteral("first open of a file made by another tool"
                                                 " (builds the index), %1 %2"))
                        .arg(cacheName(cache), at),
            BenchReport::median(samples.ours), BenchReport::median(samples.floor),
            QStringLiteral("ms"), targeted ? 1.5 : 0);
    }
    return true;
}
