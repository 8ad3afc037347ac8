// Client processes that run rounds of requests in parallel.  Each worker is
// forked once, pinned to client_cpu(i), sets itself up (binds a session,
// forks its own raw peer, ...) and then waits; a round tells every worker
// to run its request a given number of times and waits for all of them, so
// that the time of a round is the wall time of the slowest client.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

class worker_pool {
public:
    // One request; false when it failed.
    using request = std::function<bool()>;
    // Runs in worker i after the fork and returns its request.
    using setup = std::function<request(int i)>;

    worker_pool(int count, const setup &make);
    ~worker_pool();
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // Every worker runs its request `each` times; returns the wall time in
    // seconds, or a negative number when a request failed.
    double round(uint32_t each);
    // The worker processes.
    std::vector<pid_t> pids() const;

private:
    struct worker {
        pid_t pid;
        int command; // parent writes the count of a round, 0 to stop
        int result;  // worker writes 1 byte: 1 done, 0 failed
    };
    std::vector<worker> workers_;
};

} // namespace bench
