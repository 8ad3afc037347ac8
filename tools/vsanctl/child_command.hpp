// The command "monitor -- COMMAND" runs once its subscription is in force,
// so that a script sees every notification that command causes.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vsanctl {

class child_command {
public:
    // Starts argv (looked up in PATH) with the signal mask mask, stdin,
    // stdout and stderr shared; throws failure when it cannot be started.
    child_command(const std::vector<std::string> &argv, const sigset_t &mask);
    child_command(const child_command &) = delete;
    child_command &operator=(const child_command &) = delete;
    // Waits for the command if it still runs.
    ~child_command();

    // Reaps the command when it has ended; true once it has.
    bool ended();
    // Passes a signal on to the command while it runs.
    void forward(int signo) const;
    // Waits for the end and returns its exit status (128+N for signal N).
    int wait();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

} // namespace vsanctl
