#pragma once

#include <QString>
#include <QStringList>

// Starts a program the way the user does and waits for the line it prints once its main window
// has been painted (trovask-bench-startup and trovask-bench-barewindow print it), under the
// offscreen platform; then for its end, before which it prints its peak memory.
struct StartupRun
{
    double paintedMs = -1; // from start to the first line
    double peakRssMiB = -1; // the child's peak resident memory, as it printed it at its end
    QStringList lines; // what it printed
};

namespace StartupBench {

StartupRun run(const QString &program, const QString &workingFolder,
    const QStringList &arguments = {}, int timeoutMs = 600000);
// Median time and median peak of `runs` starts; a failed start ends the series.
StartupRun median(const QString &program, const QString &workingFolder, int runs,
    const QStringList &arguments = {});

} // namespace StartupBench
