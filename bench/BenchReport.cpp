/*
 * Times work and prints each figure beside its floor, keeping a tally of the measures that have a
 * target. line judges by ratio and lineWithLimit by an absolute limit; both end in print, the one
 * place that writes the line and moves the counters. summary reads those counters, so it belongs
 * after the last measure.
 */
#include "BenchReport.h"

#include <QElapsedTimer>

#include <algorithm>

double BenchReport::median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double BenchReport::medianMs(
    int runs, const std::function<void()> &timed, const std::function<void()> &prepare)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // Runs before the clock starts, so its cost stays out of the figure.
        if (prepare)
            prepare();
        QElapsedTimer clock;
        clock.start();
        timed();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

void BenchReport::print(const QString &name, double value, double floor, const QString &unit,
    const QString &targetText, bool counted, bool within)
{
    const double ratio = floor > 0 ? value / floor : 0;
    m_out << name << ": " << QString::number(value, 'f', 3) << ' ' << unit << "; floor "
          << QString::number(floor, 'f', 3) << ' ' << unit << "; ratio "
          << QString::number(ratio, 'f', 3) << "; target " << targetText;
    if (counted)
        m_out << (within ? "" : "  (MISSED)");
    m_out << Qt::endl;
    if (counted) {
        ++m_counted;
        if (within)
            ++m_within;
    }
}

void BenchReport::line(const QString &name, double value, double floor, const QString &unit,
    double target, const QString &targetText)
{
    const bool counted = target > 0;
    // Without a positive floor there is no ratio, and a counted measure is then missed. With
    // target 1.3, 12 ms against 10 ms is within.
    const bool within = counted && floor > 0 && value / floor <= target;
    print(name, value, floor, unit,
        counted ? (targetText.isEmpty() ? QStringLiteral("<= %1").arg(target) : targetText)
                : QStringLiteral("none"),
        counted, within);
}

void BenchReport::lineWithLimit(const QString &name, double value, double floor,
    const QString &unit, double limit, const QString &targetText)
{
    const bool counted = limit > 0;
    print(name, value, floor, unit, counted ? targetText : QStringLiteral("none"), counted,
        value <= limit);
}

void BenchReport::summary()
{
    m_out << "benchmarks: " << m_within << " of " << m_counted << " within target" << Qt::endl;
}
