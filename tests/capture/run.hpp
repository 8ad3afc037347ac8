// Runs a program as a child with extra environment, its stdout and stderr
// on pipes; waits on the pipes and the child, never on a clock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace capture_test {

struct ran {
    // Stays -1 when no child was started or waited for. A child killed by SIGKILL (9) gives 137.
    int status = -1; // exit status, 128 + n for a signal n
    std::string out, err;
};

// The constructor starts the child and keeps the read ends of its pipes. out_line() can then
// follow stdout while the child runs, and finish() collects the rest and reaps it. The object owns
// the child: one not finished is killed on destruction.
class process {
public:
    // env: variables to set ("" unsets one).
    process(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
    {
        // Starts from the parent's own environment, so the child inherits whatever env does not
        // override.
        std::map<std::string, std::string> all;
        for (char **e = environ; *e; e++) {
            const char *eq = std::strchr(*e, '=');
            if (eq)
                all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
        for (const auto &[k, v] : env) {
            if (v.empty())
                all.erase(k);
            else
                all[k] = v;
        }
        std::vector<std::string> env_text;
        env_text.reserve(all.size());
        for (const auto &[k, v] : all)
            env_text.push_back(std::string(k).append("=").append(v));
        // These arrays only point into env_text and copy, so both must be complete before the
        // pointers are taken and must live until the spawn returns.
        std::vector<char *> envp, argv;
        for (auto &s : env_text)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = args;
        for (auto &s : copy)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        // Close-on-exec keeps the pipe ends themselves out of the child. The duplicates made as 1
        // and 2 do not carry the flag, so they survive the exec.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // posix_spawn does not search PATH, so args[0] has to be a path to the program.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its copies of the write ends, or the reads would not see end of
        // file after the child has gone.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~process()
    {
        // After finish() pid_ is -1 and nothing is left to do. Otherwise finish() is called for
        // its side effects: closing the pipes and reaping the killed child.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    int pid() const { return pid_; }

    // Reads stdout up to its next newline; "" when it closed first.
    std::string out_line()
    {
        for (;;) {
            if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
                std::string line = out_buf_.substr(0, nl);
                // One read may bring several lines; what follows the newline stays buffered for
                // the next call or for finish().
                out_buf_.erase(0, nl + 1);
                return line;
            }
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            out_buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads both pipes to their end and waits for the exit.
    ran finish()
    {
        ran r;
        // Text that out_line() read but did not return comes first, keeping stdout in order.
        r.out = out_buf_;
        out_buf_.clear();
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string *into[2] = {&r.out, &r.err};
        int open = 2;
        // Both pipes are polled together, so a child that fills one is not left blocked while the
        // other is being read.
        while (open > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; i++) {
                // A closed pipe with no data left may report only POLLHUP; the read of 0 bytes
                // that follows is what retires it.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char chunk[4096];
                ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    into[i]->append(chunk, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other pipe can still be waited on
                    // with the same array.
                    fds[i].fd = -1;
                    open--;
                }
            }
        }
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Forgetting the reaped pid keeps the destructor from signalling a number the system may
        // have given to another process.
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_buf_;
};

inline ran run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
{
    process p(args, env);
    return p.finish();
}

} // namespace capture_test
