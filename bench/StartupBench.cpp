#include "StartupBench.h"

#include "BenchReport.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

StartupRun StartupBench::run(const QString &program, const QString &workingFolder, int timeoutMs)
{
    StartupRun result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(workingFolder);
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.constData()) != 0)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 1);
        ::execl(path.constData(), path.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return result;
    }
    QByteArray printed;
    while (!printed.contains('\n')) {
        pollfd wait { out[0], POLLIN, 0 };
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0)
            break;
        char buffer[256];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        printed.append(buffer, got);
    }
    if (printed.contains('\n')) {
        result.paintedMs = double(clock.nsecsElapsed()) / 1e6;
        result.line = QString::fromUtf8(printed.left(printed.indexOf('\n')));
    } else {
        ::kill(child, SIGKILL); // our own child, which never painted
    }
    ::close(out[0]);
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    result.peakRssMiB = double(usage.ru_maxrss) / 1024.0;
    return result;
}

StartupRun StartupBench::median(const QString &program, const QString &workingFolder, int runs)
{
    std::vector<double> times;
    std::vector<double> peaks;
    StartupRun last;
    for (int n = 0; n < runs; ++n) {
        last = run(program, workingFolder);
        if (last.paintedMs < 0)
            return last;
        times.push_back(last.paintedMs);
        peaks.push_back(last.peakRssMiB);
    }
    last.paintedMs = BenchReport::median(times);
    last.peakRssMiB = BenchReport::median(peaks);
    return last;
}
