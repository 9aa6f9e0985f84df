#pragma once

#include <QString>
#include <QTextStream>

#include <functional>
#include <vector>

// Timing and the one-line-a-measure report: every figure is the median of a few runs, set
// beside the figure of the floor it is judged against.
class BenchReport
{
public:
    explicit BenchReport(QTextStream &out)
        : m_out(out)
    { }

    // Median wall time of `runs` calls, in milliseconds; `prepare` runs untimed before each.
    static double medianMs(
        int runs, const std::function<void()> &timed, const std::function<void()> &prepare = {});
    static double median(std::vector<double> values);

    // name: value unit; floor value unit; ratio R; target T  (target <= 0: none, not counted)
    void line(const QString &name, double value, double floor, const QString &unit, double target,
        const QString &targetText = QString());
    // A measure whose limit is not a ratio (memory: floor + an allowance); limit <= 0: none.
    void lineWithLimit(const QString &name, double value, double floor, const QString &unit,
        double limit, const QString &targetText);
    void summary();

private:
    void print(const QString &name, double value, double floor, const QString &unit,
        const QString &targetText, bool counted, bool within);

    QTextStream &m_out;
    int m_counted = 0;
    int m_within = 0;
};
