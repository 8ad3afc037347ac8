// Delayed actions (a late reply, a late close, taking clients again, the
// limits of handlers' requests and of waits) on one timerfd, armed for the
// earliest one due.  A parked reply is charged to its connection as if it
// were queued, and is dropped with it; its room on the timer is reserved
// before its request is served (reserve_timer), so parking it never fails.
#include "server.hpp"

#include <cstdio>
#include <new>

#include <sys/timerfd.h>

namespace vsan::sim {

namespace {

// A multimap node around the action, roughly.
constexpr std::size_t timer_node_cost = 64;

} // namespace

timer_slot reserve_timer()
{
    timer_map one;
    one.emplace(0, delayed{});
    return one.extract(one.begin());
}

uint64_t server::schedule(uint64_t delay_ms, delayed action)
{
    return schedule(delay_ms, std::move(action), reserve_timer());
}

uint64_t server::schedule(uint64_t delay_ms, delayed action, timer_slot slot)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t due = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) +
                   delay_ms * 1000000u;
    connection *c = nullptr;
    if (action.connection_id != no_connection) {
        auto it = connections_.find(action.connection_id);
        if (it == connections_.end() || it->second->dead)
            return due;
        c = it->second.get();
        action.cost = sizeof(delayed) + timer_node_cost +
                      (action.payload.capacity() ? action.payload.capacity() + connection::allocation_overhead : 0);
        if (!c->charge(action.cost))
            return due; // dropped: it held too much already
        ++c->parked;
    }
    slot.key() = due;
    slot.mapped() = std::move(action);
    timers_.insert(std::move(slot));
    arm_timer();
    return due;
}

void server::forget_parked(const connection &c)
{
    std::erase_if(timers_, [&](const auto &t) { return t.second.connection_id == c.id(); });
    arm_timer();
}

// Drops the limit of a handler's request or of a wait that ended before it.
void server::unschedule(uint64_t due, uint64_t handler_call, uint64_t wait_call) noexcept
{
    auto [first, last] = timers_.equal_range(due);
    for (auto it = first; it != last; ++it) {
        if (it->second.handler_call == handler_call && it->second.wait_call == wait_call) {
            timers_.erase(it);
            return;
        }
    }
}

void server::arm_timer()
{
    // Stays zero when no action is waiting, which disarms the timer.
    itimerspec spec{};
    if (!timers_.empty()) {
        uint64_t due = timers_.begin()->first;
        spec.it_value.tv_sec = static_cast<time_t>(due / 1000000000u);
        spec.it_value.tv_nsec = static_cast<long>(due % 1000000000u);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1; // zero would disarm it
    }
    // As the time is absolute, one that has already passed fires at once.
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
        throw_errno("timerfd_settime");
}

// Each action fails alone (a bad_alloc is all an action can meet that the
// loop lives through), so the timer is always armed again for what remains.
void server::run_due()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t t = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    while (!timers_.empty() && timers_.begin()->first <= t) {
        auto node = timers_.extract(timers_.begin());
        try {
            run_action(node.mapped());
        } catch (const std::bad_alloc &) {
            (void)std::fputs("vsan-simd: out of memory\n", stderr);
        }
    }
    arm_timer();
}

void server::run_action(delayed &action)
{
    if (action.handler_call != 0) {
        handler_timed_out(action.handler_call);
        return;
    }
    if (action.wait_call != 0) {
        wait_timed_out(action.wait_call);
        return;
    }
    if (action.connection_id == no_connection) {
        if (listeners_paused_ && connections_.size() < max_connections_)
            pause_listeners(false);
        return;
    }
    auto it = connections_.find(action.connection_id);
    if (it == connections_.end())
        return; // the client has gone meanwhile
    connection &c = *it->second;
    c.release(action.cost);
    --c.parked;
    if (action.close)
        c.dead = true;
    else if (action.h)
        c.send(*action.h, action.payload);
}

} // namespace vsan::sim
