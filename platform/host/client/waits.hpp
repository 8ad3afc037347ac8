// How a blocking call waits: until its deadline, while neither the calling
// thread's interrupt check nor vsan_host_interrupt on its session says to
// give up.  A wait polls in slices of at most kCheckIntervalMs so that the
// check runs often enough, and so that an interruption whose wake-up another
// waiter consumed is still seen within one slice.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <poll.h>

#include "vsan_host.h"

namespace vsan::host {

// The longest a wait goes without looking at its interrupt check.
inline constexpr int kCheckIntervalMs = 40;

// A session's interruption, reachable from a signal handler: a handle
// lookup and a counter, no lock and no allocation.
struct interrupt_slot {
    std::atomic<uint32_t> handle{0};     // the session's handle; 0 while free
    std::atomic<uint64_t> generation{0}; // raised by every vsan_host_interrupt
    std::atomic<int> fd{-1};             // the session's eventfd, written by every interrupt while the slot is taken
    std::atomic<int> busy{0};            // interruptions under way: the slot's fd stays open meanwhile
    interrupt_slot *next_free = nullptr; // under the sessions' lock
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// A slot for handle, whose interruptions write to fd (an eventfd of the
// session): one given back earlier, else a new one.  0, or ENOMEM.  Called
// under the sessions' lock.
int claim_interrupt_slot(uint32_t handle, int fd, interrupt_slot *&out) noexcept;
// Gives the slot back for another session; once it returns, no
// interruption writes to the slot's descriptor any more.  Called under the
// sessions' lock.
void release_interrupt_slot(interrupt_slot *slot) noexcept;
// Makes every wait in progress on the session of handle give up: 0, or
// EBADF when no session has that handle.  Async-signal-safe.
int interrupt_session(uint32_t handle) noexcept;

// The calling thread's receive limit (set_thread_timeout): -1 when it has none.
int thread_timeout_ms() noexcept;
void set_thread_timeout_ms(int ms) noexcept;
void set_thread_check(vsan_host_interrupt_check check, void *ctx) noexcept;

// Milliseconds left until deadline_ms (a CLOCK_MONOTONIC time), for poll:
// -1 when there is no deadline (deadline_ms < 0), never below 0.
int remaining_ms(long long deadline_ms) noexcept;
// The deadline of a wait of timeout_ms from now (-1 for none).
long long deadline_after(int timeout_ms) noexcept;

// One blocking call's rules, fixed when it starts: its deadline, the
// thread's check, and its session's interruptions from then on.
class wait_plan {
public:
    // timeout_ms < 0: no deadline.  slot may be null (a session not yet
    // filed under a handle).
    wait_plan(int timeout_ms, const interrupt_slot *slot) noexcept;

    // ECANCELED once the check fired or the session was interrupted, else 0.
    int cancelled() const noexcept;
    // Polls fds (at most 3) for one slice: 0 with ready set to the number of
    // them with events (0 when the slice ended without any), ECANCELED, or
    // the errno of poll (EINTR for a signal).
    int poll(pollfd *fds, nfds_t n, int &ready) const noexcept;
    // True while a receive that blocks for a slice of kReceiveSliceMs, with
    // none of the interruptions in view, ends well before the deadline.
    bool may_block_in_receive() const noexcept
    {
        return deadline_ < 0 || remaining_ms(deadline_) > kCheckIntervalMs;
    }
    // What a wait broken off by a signal (err: EINTR) gives: ECANCELED when
    // the session was interrupted meanwhile (a signal handler's
    // vsan_host_interrupt), else err.
    int after_signal(int err) const noexcept { return cancelled() ? ECANCELED : err; }
    // True once the deadline has passed.
    bool expired() const noexcept { return deadline_ >= 0 && remaining_ms(deadline_) == 0; }
    long long deadline() const noexcept { return deadline_; }

private:
    long long deadline_;
    const interrupt_slot *slot_;
    uint64_t start_generation_ = 0;
    vsan_host_interrupt_check check_;
    void *ctx_;
};

} // namespace vsan::host
