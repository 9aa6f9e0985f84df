#pragma once

// What a driver process tells the test that runs it: one line at a time on its standard output,
// written whole before it goes on, so that a line the test reads was said before any kill.

#include <QByteArray>

#include <unistd.h>

inline void say(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
        if (n <= 0)
            ::_exit(3);
        done += n;
    }
}
