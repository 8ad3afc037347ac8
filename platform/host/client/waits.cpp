// Deadlines, the calling thread's interrupt check, and the interruption of
// a session's waits from another thread or a signal handler.
#include "client/waits.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vsan::host {

namespace {

struct thread_rules {
    vsan_host_interrupt_check check = nullptr;
    void *ctx = nullptr;
    int timeout_ms = -1;
};
thread_local thread_rules this_thread_rules;

// Slots live in chunks that are never freed, linked so that a signal
// handler can walk them while another thread adds one.
constexpr size_t kSlotsPerChunk = 64;
struct slot_chunk {
    interrupt_slot slots[kSlotsPerChunk];
    size_t used = 0; // under the sessions' lock
    std::atomic<slot_chunk *> next{nullptr};
};
std::atomic<slot_chunk *> first_chunk{nullptr};
slot_chunk *last_chunk = nullptr;   // under the sessions' lock
interrupt_slot *free_slots = nullptr; // under the sessions' lock

// The monotonic clock in whole milliseconds, rounded down, or up for a
// deadline: a wait then never ends before its full time.
long long now_ms(bool round_up = false) noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + (now.tv_nsec + (round_up ? 999999 : 0)) / 1000000;
}

} // namespace

int claim_interrupt_slot(uint32_t handle, int fd, interrupt_slot *&out) noexcept
{
    interrupt_slot *s = free_slots;
    if (s != nullptr) {
        free_slots = s->next_free;
    } else {
        if (last_chunk == nullptr || last_chunk->used == kSlotsPerChunk) {
            auto *c = new (std::nothrow) slot_chunk;
            if (c == nullptr)
                return ENOMEM;
            if (last_chunk)
                last_chunk->next.store(c);
            else
                first_chunk.store(c);
            last_chunk = c;
        }
        s = &last_chunk->slots[last_chunk->used++];
    }
    s->next_free = nullptr;
    s->fd.store(fd);
    s->handle.store(handle);
    out = s;
    return 0;
}

void release_interrupt_slot(interrupt_slot *slot) noexcept
{
    if (slot == nullptr)
        return;
    slot->handle.store(0);
    // An interruption that found the handle before it was cleared is still
    // writing to the descriptor; one that starts now finds no handle.
    while (slot->busy.load() != 0)
        sched_yield();
    slot->fd.store(-1); // the session's to close
    slot->next_free = free_slots;
    free_slots = slot;
}

int interrupt_session(uint32_t handle) noexcept
{
    if (handle == 0)
        return EBADF;
    for (slot_chunk *c = first_chunk.load(); c; c = c->next.load()) {
        for (auto &s : c->slots) {
            s.busy.fetch_add(1);
            bool mine = s.handle.load() == handle;
            if (mine) {
                s.generation.fetch_add(1);
                int saved = errno; // a signal handler leaves errno as it found it
                uint64_t one = 1;
                (void)!write(s.fd.load(), &one, sizeof one);
                errno = saved;
            }
            s.busy.fetch_sub(1);
            if (mine)
                return 0;
        }
    }
    return EBADF;
}

int thread_timeout_ms() noexcept { return this_thread_rules.timeout_ms; }

void set_thread_timeout_ms(int ms) noexcept { this_thread_rules.timeout_ms = ms < 0 ? -1 : ms; }

void set_thread_check(vsan_host_interrupt_check check, void *ctx) noexcept
{
    this_thread_rules.check = check;
    this_thread_rules.ctx = check ? ctx : nullptr;
}

long long deadline_after(int timeout_ms) noexcept
{
    return timeout_ms < 0 ? -1 : now_ms(true) + timeout_ms;
}

int remaining_ms(long long deadline_ms) noexcept
{
    if (deadline_ms < 0)
        return -1;
    long long left = deadline_ms - now_ms();
    return left <= 0 ? 0 : static_cast<int>(left);
}

wait_plan::wait_plan(int timeout_ms, const interrupt_slot *slot) noexcept
    : deadline_(deadline_after(timeout_ms)), slot_(slot), check_(this_thread_rules.check),
      ctx_(this_thread_rules.ctx)
{
    if (slot_)
        start_generation_ = slot_->generation.load(std::memory_order_acquire);
}

int wait_plan::cancelled() const noexcept
{
    if (slot_ && slot_->generation.load(std::memory_order_acquire) != start_generation_)
        return ECANCELED;
    if (check_ && check_(ctx_) != 0)
        return ECANCELED;
    return 0;
}

int wait_plan::poll(pollfd *fds, nfds_t n, int &ready) const noexcept
{
    ready = 0;
    if (n > 3)
        return EINVAL;
    if (int e = cancelled())
        return e;
    pollfd all[4];
    if (n)
        std::memcpy(all, fds, n * sizeof *fds);
    nfds_t total = n;
    if (slot_)
        all[total++] = pollfd{slot_->fd.load(), POLLIN, 0};
    int left = remaining_ms(deadline_);
    int slice = left < 0 || left > kCheckIntervalMs ? kCheckIntervalMs : left;
    int r = ::poll(all, total, slice);
    if (r < 0) {
        int e = errno;
        // A signal handler that interrupted the session ends this wait,
        // which a caller that retries after EINTR would otherwise begin anew.
        return cancelled() ? ECANCELED : e;
    }
    for (nfds_t i = 0; i < n; i++)
        fds[i].revents = all[i].revents;
    if (slot_ && all[n].revents) {
        r--;
        if (int e = cancelled())
            return e;
        // A wake-up of an interruption from before this wait began.
        eventfd_t v;
        (void)eventfd_read(all[n].fd, &v);
    }
    ready = r;
    return 0;
}

} // namespace vsan::host
