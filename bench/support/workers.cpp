/*
 * Forks the client processes and drives them over two pipes each: a 4-byte count goes down, a
 * single status byte comes back. The constructor returns once each worker has reported that its
 * request is ready, so setup time stays out of the measured rounds. A round writes the count to
 * the workers in turn, then collects their bytes. A zero count or a closed command pipe ends a
 * worker.
 */
#include "workers.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cpus.hpp"

namespace bench {

namespace {

bool read_all(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        // End of file counts as failure too, which is how a worker notices that the parent has
        // gone.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Leaves through _exit, so the child never unwinds into the parent's code or runs its exit
// handlers.
[[noreturn]] void work(int i, const worker_pool::setup &make, int command, int result)
{
    pin_self(client_cpu(i));
    worker_pool::request req = make(i);
    char ready = req ? 1 : 0;
    if (write(result, &ready, 1) != 1 || !req)
        _exit(1);
    uint32_t each = 0;
    while (read_all(command, &each, sizeof each) && each > 0) {
        char ok = 1;
        for (uint32_t k = 0; k < each; k++)
            if (!req()) {
                ok = 0;
                break;
            }
        if (write(result, &ok, 1) != 1)
            break;
    }
    // The request's closure may own a session or a peer process: its
    // destructor ends them.
    req = nullptr;
    _exit(0);
}

} // namespace

worker_pool::worker_pool(int count, const setup &make)
{
    for (int i = 0; i < count; i++) {
        int cmd[2], res[2];
        if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        (void)std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(cmd[1]);
            close(res[0]);
            // Earlier workers' pipes stay with the parent alone.
            for (const worker &w : workers_) {
                close(w.command);
                close(w.result);
            }
            work(i, make, cmd[0], res[1]);
        }
        // With the parent's copy of the write end closed, a worker that dies shows up as end of
        // file on its result pipe.
        close(cmd[0]);
        close(res[1]);
        workers_.push_back({pid, cmd[1], res[0]});
    }
    // Waiting starts after the last fork, so the workers set themselves up in parallel.
    for (const worker &w : workers_) {
        char ready = 0;
        if (!read_all(w.result, &ready, 1) || !ready) {
            (void)std::fprintf(stderr, "a benchmark client could not set itself up\n");
            std::exit(1);
        }
    }
}

worker_pool::~worker_pool()
{
    for (const worker &w : workers_) {
        uint32_t stop = 0;
        (void)!write(w.command, &stop, sizeof stop);
        close(w.command);
    }
    // Reaping comes after the stop words, so the workers wind down side by side.
    for (const worker &w : workers_) {
        close(w.result);
        waitpid(w.pid, nullptr, 0);
    }
}

std::vector<pid_t> worker_pool::pids() const
{
    std::vector<pid_t> out;
    for (const worker &w : workers_)
        out.push_back(w.pid);
    return out;
}

// The count must be at least 1: zero is the stop word, so the workers would exit.
double worker_pool::round(uint32_t each)
{
    auto start = std::chrono::steady_clock::now();
    for (const worker &w : workers_)
        if (write(w.command, &each, sizeof each) != sizeof each)
            return -1;
    bool ok = true;
    // Reading goes on after a failure, so that no stale byte is left to answer the next round.
    for (const worker &w : workers_) {
        char r = 0;
        if (!read_all(w.result, &r, 1) || !r)
            ok = false;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ok ? took.count() : -1;
}

} // namespace bench
