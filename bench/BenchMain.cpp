// trovask-bench: speed and memory of the card file, each beside a floor that does the same work
// for the user with the least machinery, on the same file in the same run. See README.md.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "CloseBench.h"
#include "ExchangeBench.h"
#include "FindBench.h"
#include "QtRunTime.h"
#include "ReadBench.h"
#include "StartupBench.h"
#include "WriteBench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr qint64 Million = 1000000;
constexpr qint64 PagedRows = 100000;

// The program's own run-time services, except that a message box is written to stderr instead
// of waiting for an answer that never comes offscreen.
class BenchRunTime : public QtRunTime
{
public:
    int msgBox(const QString &prompt, int style, const QString &) override
    {
        QTextStream(stderr) << "message box: " << prompt << Qt::endl;
        return (style & 0x7) == MsgYesNo ? ResultNo : ResultOk;
    }
};

QString at(qint64 records)
{
    return QStringLiteral("@%1").arg(records);
}

QString workFolder(const QTemporaryDir &work, const QString &name)
{
    const QString folder = work.path() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

// Reads, moves, paging and writes on one file; `writes` adds the durable writes.
bool benchFile(BenchFiles::Kind kind, qint64 records, const QString &label, const QString &folder,
    bool writes, BenchReport &report, QTextStream &err, const QTemporaryDir &work)
{
    QString message;
    const QString cached = BenchFiles::cachedFile(kind, records, &message);
    if (cached.isEmpty()) {
        err << "cannot make the file for " << label << ": " << message << Qt::endl;
        return false;
    }
    const QString path = BenchFiles::workingCopy(cached, workFolder(work, folder));
    BenchFiles::Cards cards;
    if (path.isEmpty() || !BenchFiles::readCards(path, &cards)) {
        err << "cannot copy and read " << cached << Qt::endl;
        return false;
    }
    ReadBench::Setup setup;
    setup.path = path;
    setup.cards = &cards;
    setup.at = label;
    setup.targeted = records == Million;
    bool ok = ReadBench::run(setup, report, err);
    if (ok && writes)
        ok = WriteBench::run(path, cards, label, records == Million, report, err);
    QFile::remove(path);
    return ok;
}

void benchStartup(qint64 records, BenchReport &report, QTextStream &err, const QTemporaryDir &work)
{
    // The program finds its card file beside itself: a copy of the binary (a symlink would
    // resolve to the build folder) with a copy of the file. The binary is trovask's start-up
    // with a probe that ends it once the first record is painted.
    const QString folder = workFolder(work, QStringLiteral("startup"));
    const QString here = QCoreApplication::applicationDirPath();
    const QString program = folder + QStringLiteral("/trovask");
    QString message;
    const QString cached = BenchFiles::cachedFile(BenchFiles::Kind::Made, records, &message);
    if (!QFile::copy(here + QStringLiteral("/trovask-bench-startup"), program)
        || BenchFiles::workingCopy(cached, folder).isEmpty()) {
        err << "cannot lay out the start-up folder " << folder << Qt::endl;
        return;
    }
    QFile::copy(here + QStringLiteral("/ORVEL.HLP"), folder + QStringLiteral("/ORVEL.HLP"));
    const QString bareWindow = here + QStringLiteral("/trovask-bench-barewindow");

    StartupRun bare;
    StartupRun ours;
    {
        // Taking turns, so that a busy moment of the machine falls on both.
        std::vector<double> oursMs, bareMs, oursMiB, bareMiB;
        for (int n = 0; n < 7; ++n) {
            bare = StartupBench::run(bareWindow, folder);
            ours = StartupBench::run(program, folder);
            if (bare.paintedMs < 0 || ours.paintedMs < 0)
                break;
            bareMs.push_back(bare.paintedMs);
            oursMs.push_back(ours.paintedMs);
            bareMiB.push_back(bare.peakRssMiB);
            oursMiB.push_back(ours.peakRssMiB);
        }
        const QString expected = QStringLiteral("painted: Record 1 of %1").arg(records);
        if (bare.paintedMs < 0 || ours.paintedMs < 0 || ours.lines.value(0) != expected) {
            err << "start-up did not paint (" << ours.lines.join(QLatin1String(" / ")) << "; "
                << bare.lines.join(QLatin1String(" / ")) << ")" << Qt::endl;
            return;
        }
        const bool targeted = records == Million;
        report.line(QStringLiteral("start-up to the painted first record %1").arg(at(records)),
            BenchReport::median(oursMs), BenchReport::median(bareMs), QStringLiteral("ms"),
            targeted ? 1.3 : 0);
        report.line(QStringLiteral("start-up peak resident memory %1").arg(at(records)),
            BenchReport::median(oursMiB), BenchReport::median(bareMiB), QStringLiteral("MiB"), 0);
    }

    // Paging through 100 000 rows: the grid's and the store's caches must stay bounded.
    const qint64 rows = std::min(PagedRows, records - 1);
    const QStringList page { QStringLiteral("--page"), QString::number(rows) };
    bare = StartupBench::run(bareWindow, folder, page);
    ours = StartupBench::run(program, folder, page);
    const QString paged = ours.lines.value(1);
    const qint64 reached = paged.section(QLatin1Char(' '), 2, 2).toLongLong();
    if (bare.paintedMs < 0 || ours.paintedMs < 0 || !paged.startsWith(QLatin1String("paged: "))
        || reached <= rows) {
        err << "paging did not get through " << rows << " rows ("
            << ours.lines.join(QLatin1String(" / ")) << "; "
            << bare.lines.join(QLatin1String(" / ")) << ")" << Qt::endl;
        return;
    }
    const double limit = bare.peakRssMiB + 40;
    report.lineWithLimit(QStringLiteral("peak resident memory after paging through %1 rows %2")
                             .arg(rows)
                             .arg(at(records)),
        ours.peakRssMiB, bare.peakRssMiB, QStringLiteral("MiB"), records == Million ? limit : 0,
        QStringLiteral("<= floor + 40 MiB = %1 MiB").arg(limit, 0, 'f', 1));
    QFile::remove(folder + QStringLiteral("/orvel1.mdb"));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    BenchRunTime runTime;
    RunTime::setCurrent(&runTime);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // Working copies go beside the cache (same disk, no /tmp in memory) and are removed at the end.
    QDir().mkpath(BenchFiles::cacheFolder());
    QTemporaryDir work(BenchFiles::cacheFolder() + QStringLiteral("/work-XXXXXX"));
    if (!work.isValid()) {
        err << "cannot make a working folder in " << BenchFiles::cacheFolder() << Qt::endl;
        return 1;
    }

    // TROVASK_BENCH_SIZES=1000,100000,... narrows a run to some sizes. The thinned and the
    // foreign file, start-up and memory are measured at the largest.
    QList<qint64> sizes { 1000, 100000, Million };
    if (qEnvironmentVariableIsSet("TROVASK_BENCH_SIZES")) {
        sizes.clear();
        for (const QString &size :
            qEnvironmentVariable("TROVASK_BENCH_SIZES").split(QLatin1Char(',')))
            if (size.toLongLong() > 1)
                sizes << size.toLongLong();
    }
    if (sizes.isEmpty()) {
        err << "TROVASK_BENCH_SIZES names no size" << Qt::endl;
        return 1;
    }
    const qint64 largest = *std::max_element(sizes.begin(), sizes.end());

    // TROVASK_BENCH_ONLY=find runs the find lines alone, =close the closing lines alone,
    // =exchange the import and export lines alone and =cards every line but finding's.
    const QString only = qEnvironmentVariable("TROVASK_BENCH_ONLY");
    const bool findOnly = only == QLatin1String("find");
    const bool closeOnly = only == QLatin1String("close");
    const bool exchangeOnly = only == QLatin1String("exchange");
    const bool cardsOnly = only == QLatin1String("cards");
    BenchReport report(out);
    bool ok = true;
    // An import takes at most ExchangeBench::ImportCards cards, so larger sizes share one. A
    // file or a table that differs from the floor's stops the exchange lines.
    QList<qint64> imported;
    bool exchangeOk = true;
    const auto exchange = [&](qint64 records) {
        QString message;
        const QString cached = BenchFiles::cachedFile(BenchFiles::Kind::Made, records, &message);
        const QString folder = workFolder(work, QStringLiteral("exchange-%1").arg(records));
        exchangeOk = exchangeOk && !cached.isEmpty()
            && ExchangeBench::exportLines(
                cached, folder, records, at(records), records == Million, report, err);
        const qint64 cards = std::min(records, ExchangeBench::ImportCards);
        if (exchangeOk && !imported.contains(cards)) {
            imported << cards;
            exchangeOk = ExchangeBench::importLines(cached, folder, records, report, err);
        }
        ok = ok && exchangeOk;
    };
    const auto exchangeMemory = [&] {
        QString message;
        const QString cached = BenchFiles::cachedFile(BenchFiles::Kind::Made, largest, &message);
        exchangeOk = exchangeOk && !cached.isEmpty()
            && ExchangeBench::memoryLines(cached, workFolder(work, QStringLiteral("exchange")),
                largest, largest == Million, report, err);
        ok = ok && exchangeOk;
    };
    if (exchangeOnly) {
        for (const qint64 records : sizes)
            exchange(records);
        exchangeMemory();
        report.summary();
        RunTime::setCurrent(nullptr);
        return ok ? 0 : 1;
    }
    for (const qint64 records : sizes) {
        if (!findOnly) {
            QString message;
            const QString cached
                = BenchFiles::cachedFile(BenchFiles::Kind::Made, records, &message);
            ok = !cached.isEmpty()
                && CloseBench::run(cached,
                    workFolder(work, QStringLiteral("close-%1").arg(records)), records, at(records),
                    records == Million, report, err)
                && ok;
        }
        if (closeOnly)
            continue;
        if (!findOnly)
            ok = benchFile(BenchFiles::Kind::Made, records, at(records), QString::number(records),
                     true, report, err, work)
                && ok;
        if (!findOnly)
            exchange(records);
        if (cardsOnly)
            continue;
        QString message;
        const QString cached = BenchFiles::cachedFile(BenchFiles::Kind::Made, records, &message);
        ok = !cached.isEmpty()
            && FindBench::run(cached, workFolder(work, QStringLiteral("find-%1").arg(records)),
                records, at(records), records == Million, report, err)
            && ok;
    }
    if (findOnly || closeOnly) {
        report.summary();
        RunTime::setCurrent(nullptr);
        return ok ? 0 : 1;
    }
    // Keys with gaps: the largest file after 30 % of its cards were deleted at random.
    ok = benchFile(BenchFiles::Kind::Sparse, largest,
             QStringLiteral("%1 less 30 %").arg(at(largest)), QStringLiteral("thinned"), false,
             report, err, work)
        && ok;
    QString message;
    const QString foreign = BenchFiles::cachedFile(BenchFiles::Kind::Foreign, largest, &message);
    ok = !foreign.isEmpty()
        && ReadBench::firstOpen(foreign, workFolder(work, QStringLiteral("foreign")), largest,
            at(largest), largest == Million, false, report, err)
        && ok;
    // The made file as a crash after writing leaves it: its counts are marked, and rebuilt.
    const QString made = BenchFiles::cachedFile(BenchFiles::Kind::Made, largest, &message);
    ok = !made.isEmpty()
        && ReadBench::firstOpen(made, workFolder(work, QStringLiteral("crashed")), largest,
            at(largest), largest == Million, true, report, err)
        && ok;
    benchStartup(largest, report, err, work);
    exchangeMemory();
    report.summary();
    RunTime::setCurrent(nullptr);
    return ok ? 0 : 1;
}
