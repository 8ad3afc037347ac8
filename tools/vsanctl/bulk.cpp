#include "bulk.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <vsan_host.h>

namespace vsanctl {

namespace {

constexpr size_t progress_from = 20; // fewer requests end before a line would help
constexpr auto progress_every = std::chrono::milliseconds(250);

volatile std::sig_atomic_t caught = 0;
std::atomic<uint32_t> interrupted_session{0xFFFFFFFFu};

extern "C" void on_stop_signal(int signo)
{
    caught = signo;
    // Cuts the wait in progress short; safe in a signal handler.
    (void)vsan_host_interrupt(interrupted_session.load());
}

// SIGINT and SIGTERM caught for the life of the run, the old actions back after.
class stop_on_signals {
public:
    explicit stop_on_signals(uint32_t session)
    {
        caught = 0;
        interrupted_session = session;
        struct sigaction sa{};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~stop_on_signals()
    {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        interrupted_session = 0xFFFFFFFFu;
    }
    stop_on_signals(const stop_on_signals &) = delete;
    stop_on_signals &operator=(const stop_on_signals &) = delete;

private:
    struct sigaction old_int_{}, old_term_{};
};

} // namespace

bulk_result for_each_vsan(context &ctx, const vsan_set &set, const char *verb,
                          const std::vector<uint32_t> &tolerated, const std::function<uint32_t(uint32_t)> &step)
{
    std::vector<uint32_t> ids = vsan_ids(set);
    bulk_result result;
    result.asked = ids.size();
    stop_on_signals stop(ctx.session());
    bool progress = ids.size() >= progress_from && isatty(STDERR_FILENO);
    auto last_shown = std::chrono::steady_clock::now();
    bool shown = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (caught)
            break;
        auto now = std::chrono::steady_clock::now();
        if (progress && now - last_shown >= progress_every) {
            (void)std::fprintf(stderr, "\r\033[K%s VSAN %u (%zu of %zu)", verb, ids[i], i + 1, ids.size());
            last_shown = now;
            shown = true;
        }
        uint32_t status = step(ids[i]);
        if (status == 0) {
            result.done.push_back(ids[i]);
            continue;
        }
        if (caught) {
            result.cut_short = ids[i]; // its answer never came: the manager may have made the change
            break;
        }
        if (std::find(tolerated.begin(), tolerated.end(), status) != tolerated.end()) {
            result.skipped.push_back({ids[i], status});
            continue;
        }
        result.failed = true;
        result.failure_at = {ids[i], status};
        break;
    }
    result.signal = caught;
    if (shown)
        (void)std::fprintf(stderr, "\r\033[K");
    return result;
}

} // namespace vsanctl
