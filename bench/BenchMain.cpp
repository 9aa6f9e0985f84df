// trovask-bench: speed and memory of the card file against the floor that SQLite and Qt set
// on the same machine, in the same run. See README.md.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "SqliteFloors.h"
#include "StartupBench.h"
#include "StoreBench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

constexpr qint64 Largest = 1000000;

QString label(const char *measure, qint64 records)
{
    return QStringLiteral("%1 @%2").arg(QLatin1String(measure)).arg(records);
}

// Targets count at the largest file only; the smaller ones show how the figures grow.
double at(qint64 records, double target)
{
    return records == Largest ? target : 0;
}

bool benchSize(qint64 records, BenchReport &report, QTextStream &err, double *countFloorMs,
               QString *workCopy, QTemporaryDir &work)
{
    QString message;
    const QString cached = BenchFiles::cachedFile(records, &message);
    if (cached.isEmpty()) {
        err << "cannot make the " << records << "-card file: " << message << Qt::endl;
        return false;
    }
    const QString folder = work.path() + QStringLiteral("/%1").arg(records);
    QDir().mkpath(folder);
    const QString path = BenchFiles::workingCopy(cached, folder);
    if (path.isEmpty()) {
        err << "cannot copy " << cached << " to " << folder << Qt::endl;
        return false;
    }
    *workCopy = path;

    // Warm the OS cache once, so that every figure, ours and the floor's, reads from memory.
    SqliteFloors::countMs(path, 1);
    const double count = SqliteFloors::countMs(path, 7);
    *countFloorMs = count;

    StoreFigures figures;
    StoreBench::measureReads(path, records, &figures);
    if (!figures.failure.isEmpty()) {
        err << records << " cards: " << figures.failure << Qt::endl;
        return false;
    }
    report.line(label("open+Refresh to \"Record 1 of N\"", records), figures.openRefreshMs, count,
                QStringLiteral("ms"), at(records, 1.0));
    report.line(label("MoveLast", records), figures.moveLastMs, count, QStringLiteral("ms"),
                at(records, 0.1));
    report.line(label("MoveFirst", records), figures.moveFirstMs, count, QStringLiteral("ms"),
                at(records, 0.1));
    report.line(label("grid jump to the middle row", records), figures.gridJumpMs, count,
                QStringLiteral("ms"), at(records, 0.1));
    report.line(label("grid 1000 PageDown", records), figures.gridPagesMs, count,
                QStringLiteral("ms"), at(records, 1.0));

    StoreBench::measureWrites(path, records, &figures);
    if (!figures.failure.isEmpty()) {
        err << records << " cards: " << figures.failure << Qt::endl;
        return false;
    }
    const SqliteFloors::Writes bare = SqliteFloors::writesMs(path, 31);
    report.line(label("AddNew+UpdateRecord (durable)", records), figures.addUpdateMs,
                bare.insertMs, QStringLiteral("ms"), at(records, 1.5));
    report.line(label("save on leaving (durable)", records), figures.saveOnLeavingMs,
                bare.updateMs, QStringLiteral("ms"), at(records, 1.5));
    report.line(label("Delete+MovePrevious (durable)", records), figures.deleteMovePreviousMs,
                bare.deleteMs, QStringLiteral("ms"), at(records, 1.5));
    return true;
}

void benchStartup(const QString &cachedLargest, double countFloorMs, BenchReport &report,
                  QTextStream &err, QTemporaryDir &work)
{
    // The program finds its card file beside itself: a copy of the binary (a symlink would
    // resolve to the build folder) with a copy of the largest file. The binary is trovask's
    // start-up with a probe that ends it once the first record is painted.
    const QString folder = work.path() + QStringLiteral("/startup");
    QDir().mkpath(folder);
    const QString here = QCoreApplication::applicationDirPath();
    const QString program = folder + QStringLiteral("/trovask");
    if (!QFile::copy(here + QStringLiteral("/trovask-bench-startup"), program)
        || BenchFiles::workingCopy(cachedLargest, folder).isEmpty()) {
        err << "cannot lay out the start-up folder " << folder << Qt::endl;
        return;
    }
    QFile::copy(here + QStringLiteral("/ORVEL.HLP"), folder + QStringLiteral("/ORVEL.HLP"));

    const StartupRun bare = StartupBench::median(here + QStringLiteral("/trovask-bench-barewindow"),
                                                 folder, 5);
    const StartupRun ours = StartupBench::median(program, folder, 5);
    const QString expected = QStringLiteral("painted: Record 1 of %1").arg(Largest);
    if (bare.paintedMs < 0 || ours.paintedMs < 0 || ours.line != expected) {
        err << "start-up did not paint (" << ours.line << ")" << Qt::endl;
        return;
    }
    report.lineWithLimit(label("start-up to the painted first record", Largest), ours.paintedMs,
                         bare.paintedMs + countFloorMs, QStringLiteral("ms"),
                         1.5 * bare.paintedMs + countFloorMs,
                         QStringLiteral("<= 1.5 x bare window + count(*) = %1 ms")
                                 .arg(1.5 * bare.paintedMs + countFloorMs, 0, 'f', 1));
    report.lineWithLimit(label("start-up peak resident memory", Largest), ours.peakRssMiB,
                         bare.peakRssMiB, QStringLiteral("MiB"), bare.peakRssMiB + 64,
                         QStringLiteral("<= bare window + 64 MiB = %1 MiB")
                                 .arg(bare.peakRssMiB + 64, 0, 'f', 1));
    QFile::remove(folder + QStringLiteral("/orvel1.mdb"));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // Working copies go beside the cache (same disk, no /tmp in memory) and are removed at the end.
    QDir().mkpath(BenchFiles::cacheFolder());
    QTemporaryDir work(BenchFiles::cacheFolder() + QStringLiteral("/work-XXXXXX"));
    if (!work.isValid()) {
        err << "cannot make a working folder in " << BenchFiles::cacheFolder() << Qt::endl;
        return 1;
    }

    BenchReport report(out);
    bool ok = true;
    double countFloor = -1;
    // TROVASK_BENCH_SIZES=100000,... narrows a run to some sizes (start-up needs the largest).
    QList<qint64> sizes { 1000, 100000, Largest };
    if (qEnvironmentVariableIsSet("TROVASK_BENCH_SIZES")) {
        sizes.clear();
        for (const QString &size : qEnvironmentVariable("TROVASK_BENCH_SIZES").split(QLatin1Char(',')))
            sizes << size.toLongLong();
    }
    for (const qint64 records : sizes) {
        QString copy;
        ok = benchSize(records, report, err, &countFloor, &copy, work) && ok;
        if (!copy.isEmpty())
            QFile::remove(copy);
    }
    QString message;
    if (countFloor > 0 && sizes.contains(Largest))
        benchStartup(BenchFiles::cachedFile(Largest, &message), countFloor, report, err, work);
    report.summary();
    return ok ? 0 : 1;
}
