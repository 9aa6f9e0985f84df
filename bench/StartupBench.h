#pragma once

#include <QString>
#include <QStringList>

// Starts a program the way the user does and waits for the line it prints once its main window
// has been painted (trovask-bench-startup prints it), under the offscreen platform.
struct StartupRun
{
    double paintedMs = -1;   // from start to the line
    double peakRssMiB = -1;  // the child's peak resident memory
    QString line;            // what it printed
};

namespace StartupBench {

StartupRun run(const QString &program, const QString &workingFolder, int timeoutMs = 120000);
// Median time and median peak of `runs` starts.
StartupRun median(const QString &program, const QString &workingFolder, int runs);

} // namespace StartupBench
