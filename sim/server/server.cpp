#include "server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "host/wire/socket.hpp"

namespace vsan::sim {

namespace {

using vsan::host::header;
using vsan::host::kind;
namespace control_op = vsan::host::control_op;

// epoll tags: a listener's tag is its VDC (1..256); connections count up from first_connection.
constexpr uint64_t signal_tag = 0x1000;
constexpr uint64_t timer_tag = 0x1001;
constexpr uint64_t first_connection = 0x10000;

// Datagrams read from one connection before the loop turns to the others.
// One: the epoll set is level-triggered, so a connection with more waiting
// is served again on the next turn, in turn with the others, and a client
// that waits for each answer costs no read that finds its socket empty.
constexpr int reads_per_turn = 1;
// How long new clients wait after the descriptors ran out, unless a connection closes first.
constexpr uint64_t listen_retry_ms = 1000;
// The connection id of a delayed action that concerns no connection: take clients again.
constexpr uint64_t no_connection = 0;
// How long a refused peer's connection stays open to drain its input.
constexpr uint64_t refused_linger_ms = 2000;
// A session name is kept to this many bytes.
constexpr std::size_t name_cap = 256;

[[noreturn]] void fail(const char *what)
{
    throw start_error(std::string(what) + ": " + std::strerror(errno));
}

// Descriptors kept free for everything but connections (state file, log,
// the sanitizers' own checks, ...).
constexpr rlim_t spare_descriptors = 32;

// The most connections at once: the descriptor limit (raised to its hard
// limit) less some to spare.  New clients beyond it wait in the listen
// queue, so the process never runs out of descriptors.
std::size_t connection_limit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1000;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            getrlimit(RLIMIT_NOFILE, &lim);
    }
    rlim_t n = lim.rlim_cur > 2 * spare_descriptors ? lim.rlim_cur - spare_descriptors : lim.rlim_cur / 2;
    return static_cast<std::size_t>(std::min<rlim_t>(n, 1u << 20));
}

std::vector<uint8_t> u32_payload(uint32_t v)
{
    std::vector<uint8_t> p(4);
    vsan::host::store_be32(p.data(), v);
    return p;
}

} // namespace

server::server(runtime_claim &claim, std::unique_ptr<model> m, fault_table faults, call_log &log,
               std::optional<gid_t> allow_group)
    : claim_(claim), model_(std::move(m)), faults_(std::move(faults)), log_(log), allow_group_(allow_group),
      next_id_(first_connection), recv_buffer_(vsan::host::kRecvBufferSize)
{
    max_connections_ = connection_limit();
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0)
        fail("epoll_create1");
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    signal_fd_ = signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0)
        fail("signalfd");
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0)
        fail("timerfd_create");
    watch(signal_fd_, signal_tag, EPOLLIN);
    watch(timer_fd_, timer_tag, EPOLLIN);
    for (std::size_t i = 0; i < claim_.listeners().size(); ++i)
        watch(claim_.listeners()[i], i + 1, EPOLLIN);
}

server::~server()
{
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
        fail("epoll_ctl");
}

void server::run()
{
    epoll_event events[64];
    while (!stopping_) {
        int n = epoll_wait(epoll_fd_, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("epoll_wait");
        }
        for (int i = 0; i < n && !stopping_; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == signal_tag) {
                stopping_ = true;
            } else if (tag == timer_tag) {
                uint64_t expirations;
                if (read(timer_fd_, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                    fail("timerfd read");
                run_due();
            } else if (tag < signal_tag) {
                accept_clients(static_cast<unsigned>(tag));
            } else if (auto it = connections_.find(tag); it != connections_.end() && !it->second->dead) {
                connection &c = *it->second;
                if (events[i].events & EPOLLOUT)
                    c.flush();
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    on_readable(c);
            }
        }
        sweep();
    }
}

// Closes the connections marked dead and has the others watched for what
// they wait for.
void server::sweep()
{
    bool closed = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
        connection &c = *it->second;
        if (c.dead) {
            if (!c.why_dead.empty())
                std::fprintf(stderr, "vsan-simd: dropped session '%s': %s\n", c.name.c_str(), c.why_dead.c_str());
            it = connections_.erase(it);
            closed = true;
        } else {
            update_events(c);
            ++it;
        }
    }
    if (closed && listeners_paused_ && connections_.size() < max_connections_)
        pause_listeners(false);
}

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

void server::pause_listeners(bool pause)
{
    for (std::size_t i = 0; i < claim_.listeners().size(); ++i) {
        epoll_event ev{};
        ev.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
        ev.data.u64 = i + 1;
        epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, claim_.listeners()[i], &ev);
    }
    listeners_paused_ = pause;
}

void server::accept_clients(unsigned vdc)
{
    int listener = claim_.listeners()[vdc - 1];
    for (int i = 0; i < 64; ++i) {
        if (connections_.size() >= max_connections_) {
            std::fprintf(stderr, "vsan-simd: %zu clients, the most the descriptor limit allows; new ones wait\n",
                         connections_.size());
            pause_listeners(true);
            return;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: take no more until a connection closes.
                std::fprintf(stderr, "vsan-simd: no descriptor left for a new client; waiting for one to close\n");
                pause_listeners(true);
                schedule(listen_retry_ms, {no_connection, false, std::nullopt, {}}); // or until then
            }
            return;
        }
        auto c = std::make_unique<connection>(next_id_++, fd, vdc);
        uid_t uid = 0;
        if (!peer_allowed(fd, uid)) {
            // The refusal, then end of file.  The connection stays open a
            // moment, its input dropped: closing a socket with unread input
            // would reset it, and the peer could lose the refusal.
            std::string text = "refused: peer uid " + std::to_string(uid) + " is not allowed";
            std::fprintf(stderr, "vsan-simd: %s\n", text.c_str());
            send_error(*c, 0, text);
            shutdown(fd, SHUT_WR);
            c->refused = true;
            schedule(refused_linger_ms, {c->id(), true, std::nullopt, {}});
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id();
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0)
            continue;
        connections_.emplace(c->id(), std::move(c));
    }
}

// The simulator's own uid, and the members of --allow-group.
bool server::peer_allowed(int fd, uid_t &uid)
{
    ucred cred{};
    if (vsan::host::peer_credentials(fd, cred) != 0) {
        uid = static_cast<uid_t>(-1);
        return false;
    }
    uid = cred.uid;
    if (cred.uid == geteuid())
        return true;
    if (!allow_group_)
        return false;
    if (cred.gid == *allow_group_)
        return true;
    gid_t groups[256];
    socklen_t len = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &len) != 0)
        return false;
    for (std::size_t i = 0; i < len / sizeof(gid_t); ++i)
        if (groups[i] == *allow_group_)
            return true;
    return false;
}

void server::on_readable(connection &c)
{
    for (int i = 0; i < reads_per_turn && !c.dead; ++i) {
        auto r = vsan::host::recv_datagram(c.fd(), recv_buffer_.data(), recv_buffer_.size(), MSG_DONTWAIT);
        switch (r.what) {
        case vsan::host::received::status::datagram:
            if (!c.refused)
                on_datagram(c, r.h, {r.payload, r.size});
            break;
        case vsan::host::received::status::invalid:
            if (!c.refused)
                send_error(c, 0, std::string("invalid datagram: ") + vsan::host::describe(r.fault));
            break;
        case vsan::host::received::status::closed:
            c.dead = true;
            return;
        case vsan::host::received::status::error:
            if (r.err != EAGAIN && r.err != EWOULDBLOCK && r.err != EINTR)
                c.dead = true;
            return;
        }
    }
}

void server::on_datagram(connection &c, const header &h, std::span<const uint8_t> payload)
{
    switch (h.type) {
    case kind::request:
        serve_request(c, h, payload);
        return;
    case kind::control:
        on_control(c, h, payload);
        return;
    case kind::reply:
    case kind::notification:
        break;
    }
    send_error(c, h.token, "unexpected datagram: a client sends requests and control datagrams only");
}

void server::on_control(connection &c, const header &h, std::span<const uint8_t> payload)
{
    header answer{kind::control, 0, h.opcode, h.token, 0};
    switch (h.opcode) {
    case control_op::hello:
        c.name.assign(reinterpret_cast<const char *>(payload.data()), std::min(payload.size(), name_cap));
        c.send(answer, u32_payload(0));
        return;
    case control_op::subscribe:
        c.subscribed = true;
        c.send(answer, u32_payload(0));
        return;
    case control_op::control: {
        nlohmann::json request = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
        if (request.is_discarded() || !request.is_object())
            send_control_answer(c, h.token, {{"ok", false}, {"error", "a control request is one JSON object"}});
        else
            send_control_answer(c, h.token, control(request));
        return;
    }
    default:
        send_error(c, h.token, "unknown control operation " + std::to_string(h.opcode));
    }
}

void server::send_error(connection &c, uint32_t token, const std::string &text)
{
    header h{kind::control, 0, control_op::error, token, 0};
    c.send(h, {reinterpret_cast<const uint8_t *>(text.data()), text.size()});
}

void server::schedule(uint64_t delay_ms, delayed action)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t due = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) +
                   delay_ms * 1000000u;
    timers_.emplace(due, std::move(action));
    arm_timer();
}

void server::arm_timer()
{
    itimerspec spec{};
    if (!timers_.empty()) {
        uint64_t due = timers_.begin()->first;
        spec.it_value.tv_sec = static_cast<time_t>(due / 1000000000u);
        spec.it_value.tv_nsec = static_cast<long>(due % 1000000000u);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1; // zero would disarm it
    }
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
        fail("timerfd_settime");
}

void server::run_due()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t t = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    while (!timers_.empty() && timers_.begin()->first <= t) {
        delayed action = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        if (action.connection_id == no_connection) {
            if (listeners_paused_ && connections_.size() < max_connections_)
                pause_listeners(false);
            continue;
        }
        auto it = connections_.find(action.connection_id);
        if (it == connections_.end())
            continue; // the client has gone meanwhile
        if (action.close)
            it->second->dead = true;
        else if (action.h)
            it->second->send(*action.h, action.payload);
    }
    arm_timer();
}

} // namespace vsan::sim
