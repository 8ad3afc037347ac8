#include "server.hpp"

#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "request_args.hpp"
#include "vsan_host.h"

namespace vsan::sim {

namespace {

// epoll tags: a listener's tag is its VDC (1..256); connections count up from first_connection.
constexpr uint64_t signal_tag = 0x1000;
constexpr uint64_t timer_tag = 0x1001;
// The ranges must stay apart, since run() takes a tag below signal_tag (4096) for a VDC, and the
// highest VDC is 256.
constexpr uint64_t first_connection = 0x10000;

} // namespace

server::server(runtime_claim &claim, std::unique_ptr<model> m, fault_table faults, call_log &log,
               std::optional<gid_t> allow_group)
    : claim_(claim), model_(std::move(m)), faults_(std::move(faults)), log_(log), allow_group_(allow_group),
      next_id_(first_connection), recv_buffer_(vsan::host::kRecvBufferSize)
{
    max_connections_ = connection_limit();
    (void)arguments(codec::opcode::create); // the table of arguments, made now rather than under load
    for (const request_row &row : request_rows())
        no_memory_replies_.emplace_back(row.opcode, row.error_reply(VSAN_HOST_STATUS_NO_MEMORY));
    out_of_memory_ = std::make_shared<const std::string>(dump_json({{"ok", false}, {"error", "out of memory"}}));
    timed_out_ = std::make_shared<const std::string>(dump_json({{"ok", false}, {"error", "wait_call: timed out"}}));
    log_.set_observer([this](uint64_t index, const call_entry &entry) { on_call_logged(index, entry); });
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0)
        throw_errno("epoll_create1");
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    signal_fd_ = signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0)
        throw_errno("signalfd");
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0)
        throw_errno("timerfd_create");
    watch(signal_fd_, signal_tag, EPOLLIN);
    watch(timer_fd_, timer_tag, EPOLLIN);
    for (std::size_t i = 0; i < claim_.listeners().size(); ++i)
        watch(claim_.listeners()[i], i + 1, EPOLLIN);
}

server::~server()
{
    log_.set_observer(nullptr);
    connections_.clear();
    for (int fd : {timer_fd_, signal_fd_, epoll_fd_})
        if (fd >= 0)
            close(fd);
}

void server::watch(int fd, uint64_t tag, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw_errno("epoll_ctl");
}

void server::run()
{
    while (!stopping_)
        turn(-1);
}

bool server::turn(int timeout_ms)
{
    epoll_event events[64];
    // With an answer being written or a wait looking through the log, the
    // loop only looks for events between their pieces.
    bool pieces = !answers_.empty() || !scripted_.scanning.empty();
    int n = epoll_wait(epoll_fd_, events, 64, pieces ? 0 : timeout_ms);
    if (n < 0) {
        if (errno == EINTR)
            return !stopping_;
        throw_errno("epoll_wait");
    }
    for (int i = 0; i < n && !stopping_; ++i) {
        try {
            on_event(events[i]);
        } catch (const std::bad_alloc &) {
            // Whatever could not get its memory failed on its own (a
            // request got its error reply); the loop goes on.
            (void)std::fputs("vsan-simd: out of memory\n", stderr);
        }
    }
    // A piece may queue an answer or drop its client: the sweep comes after.
    if (!answers_.empty())
        step_answers();
    if (!scripted_.scanning.empty())
        step_scans();
    sweep();
    return !stopping_;
}

void server::on_event(const epoll_event &event)
{
    uint64_t tag = event.data.u64;
    if (tag == signal_tag) {
        stopping_ = true;
    } else if (tag == timer_tag) {
        uint64_t expirations;
        if (read(timer_fd_, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
            throw_errno("timerfd read");
        run_due();
    } else if (tag < signal_tag) {
        accept_clients(static_cast<unsigned>(tag));
    } else if (auto it = connections_.find(tag); it != connections_.end() && !it->second->dead) {
        connection &c = *it->second;
        if (event.events & EPOLLOUT)
            c.flush();
        if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            on_readable(c);
    }
}

// Closes the connections marked dead and has the others watched for what
// they wait for.
void server::sweep()
{
    bool closed = false;
    // What a closed connection leaves (its handlers' requests, answered
    // now) can cost another connection its life: sweep until none is dead.
    for (bool again = true; again;) {
        again = false;
        for (auto it = connections_.begin(); it != connections_.end();) {
            connection &c = *it->second;
            if (!c.dead) {
                ++it;
                continue;
            }
            if (c.parked > 0)
                forget_parked(c);
            if (!c.why_dead.empty())
                (void)std::fprintf(stderr, "vsan-simd: dropped session '%s': %s\n", c.name().c_str(), c.why_dead.c_str());
            uint64_t id = it->first;
            it = connections_.erase(it);
            forget_connection(id);
            closed = again = true;
        }
    }
    for (auto &[id, c] : connections_)
        update_events(*c);
    if (closed && listeners_paused_ && connections_.size() < max_connections_)
        pause_listeners(false);
    give_back_memory(output_);
}

// Calls epoll_ctl only when the queue has changed between empty and not empty. EPOLLOUT is
// level-triggered, so leaving it on with nothing queued would wake the loop without end.
void server::update_events(connection &c)
{
    if (c.has_queued() == c.watching_output)
        return;
    c.watching_output = c.has_queued();
    epoll_event ev{};
    ev.events = EPOLLIN | (c.has_queued() ? EPOLLOUT : 0u);
    ev.data.u64 = c.id();
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd(), &ev);
}

} // namespace vsan::sim
