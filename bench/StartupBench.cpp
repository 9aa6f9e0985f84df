/*
 * Times a program's start from outside: the child's standard output goes into a pipe, and the
 * clock is read when its first full line has arrived. Reading goes on until the child closes its
 * output, and the child is then waited for. A paintedMs of -1 marks a failed run, even if other
 * fields were filled. median repeats such runs one after another.
 */
#include "StartupBench.h"

#include "BenchReport.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

StartupRun StartupBench::run(const QString &program, const QString &workingFolder,
    const QStringList &arguments, int timeoutMs)
{
    StartupRun result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(workingFolder);
    std::vector<QByteArray> args { path };
    for (const QString &argument : arguments)
        args.push_back(argument.toUtf8());
    // These pointers point into `args`, so it must not change from here on.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // The folder changes before execv, so a relative program path is looked up from the
        // working folder. Exit code 127 reaches the parent as a failed run.
        if (::chdir(folder.constData()) != 0)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 1);
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return result;
    }
    QByteArray printed;
    bool timedOut = false;
    for (;;) {
        pollfd wait { out[0], POLLIN, 0 };
        // The limit covers the whole run, not each wait.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0) {
            timedOut = true;
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        // Only the read that completes the first line sets the time, so a line arriving in pieces
        // counts once it is whole.
        const bool firstLine = !printed.contains('\n');
        printed.append(buffer, got);
        if (firstLine && printed.contains('\n'))
            result.paintedMs = double(clock.nsecsElapsed()) / 1e6;
    }
    if (timedOut)
        ::kill(child, SIGKILL); // our own child, which never finished
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.paintedMs = -1;
    for (const QByteArray &line : printed.split('\n')) {
        // Nine characters surround the number: "peak: 51200 kB" has 14, so five are taken, giving
        // 50 MiB.
        if (line.startsWith("peak: ") && line.endsWith(" kB"))
            result.peakRssMiB = line.mid(6, line.size() - 9).toDouble() / 1024.0;
        else if (!line.isEmpty())
            result.lines << QString::fromUtf8(line);
    }
    // Without a peak line the child did not get to its proper end.
    if (result.peakRssMiB < 0)
        result.paintedMs = -1;
    return result;
}

StartupRun StartupBench::median(
    const QString &program, const QString &workingFolder, int runs, const QStringList &arguments)
{
    std::vector<double> times;
    std::vector<double> peaks;
    StartupRun last;
    for (int n = 0; n < runs; ++n) {
        last = run(program, workingFolder, arguments);
        if (last.paintedMs < 0)
            return last;
        times.push_back(last.paintedMs);
        peaks.push_back(last.peakRssMiB);
    }
    // The medians replace the last run's figures, while its printed lines stay.
    last.paintedMs = BenchReport::median(times);
    last.peakRssMiB = BenchReport::median(peaks);
    return last;
}
