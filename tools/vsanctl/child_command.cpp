/*
 * Starts a command with posix_spawnp, passes signals on to it and reaps it once. ended() polls and
 * wait() blocks; both record the exit status and set ended_, after which no call touches the pid
 * again, since the system may give it to another process. The destructor waits too, so no zombie
 * is left behind.
 */
#include "child_command.hpp"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "errors.hpp"

extern char **environ;

namespace vsanctl {

namespace {

// A command killed by SIGTERM (15) gives 143, as in a shell.
int exit_status_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

child_command::child_command(const std::vector<std::string> &argv, const sigset_t &mask)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end in a null pointer.
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The command gets the signals the monitor turned into a descriptor,
    // and their default actions.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself; errno is not the place to look.
    if (rc != 0) {
        pid_ = -1;
        throw failure("monitor: cannot run \"" + argv[0] + "\": " + std::strerror(rc));
    }
}

child_command::~child_command()
{
    if (pid_ > 0 && !ended_)
        (void)wait();
}

bool child_command::ended()
{
    if (ended_)
        return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = exit_status_of(status);
        ended_ = true;
    }
    return ended_;
}

void child_command::forward(int signo) const
{
    if (!ended_)
        (void)kill(pid_, signo);
}

int child_command::wait()
{
    while (!ended_) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            status_ = exit_status_of(status);
            // An EINTR result matches neither branch, so the loop simply waits again.
            ended_ = true;
        } else if (r < 0 && errno != EINTR) {
            ended_ = true; // not ours to wait for any more
            status_ = exit_failed;
        }
    }
    return status_;
}

} // namespace vsanctl
