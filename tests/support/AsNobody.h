#pragma once

// A check as an ordinary user sees it. Run as root (as in CI), every file is readable and every
// folder writable: the check then runs in a child process that has become 'nobody'.

#include <functional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The exit code of `check`: its result in this process when the tests do not run as root; else
// the code the child that became 'nobody' ended with, `cannotBecome` when it could not become
// nobody, and -1 when the child could not be made or did not end by exiting.
inline int asOrdinaryUser(const std::function<int()> &check, int cannotBecome)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(cannotBecome);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
