// New clients: the peer check, and the cap on connections that keeps the
// simulator clear of its descriptor limit.
#include "server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture_sink.hpp"
#include "host/endpoint/socket.hpp"

namespace vsan::sim {

namespace {

// Descriptors kept free for everything but connections (state file, log,
// the sanitizers' own checks, ...).
constexpr rlim_t spare_descriptors = 32;
// How long new clients wait after the descriptors ran out, unless a connection closes first.
constexpr uint64_t listen_retry_ms = 1000;
// How long a refused peer's connection stays open to drain its input.
constexpr uint64_t refused_linger_ms = 2000;

} // namespace

// The most connections at once: the descriptor limit (raised to its hard
// limit) less some to spare.  New clients beyond it wait in the listen
// queue, so the process never runs out of descriptors.
std::size_t server::connection_limit()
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
            (void)std::fprintf(stderr, "vsan-simd: %zu clients, the most the descriptor limit allows; new ones wait\n",
                         connections_.size());
            pause_listeners(true);
            return;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: take no more until a connection closes.
                (void)std::fprintf(stderr, "vsan-simd: no descriptor left for a new client; waiting for one to close\n");
                pause_listeners(true);
                schedule(listen_retry_ms, {no_connection, false, std::nullopt, {}}); // or until then
            }
            return;
        }
        std::unique_ptr<connection> owned;
        try {
            owned = std::make_unique<connection>(next_id_++, fd, vdc, output_);
        } catch (const std::bad_alloc &) {
            close(fd); // the client sees its connection closed and may try again
            return;
        }
        connection &c = *owned;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c.id();
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0)
            continue; // owned closes it
        connections_.emplace(c.id(), std::move(owned));
        if (ucred cred{}; sim_capture().is_open() && vsan::host::peer_credentials(fd, cred) == 0)
            c.peer_pid = static_cast<uint32_t>(cred.pid);
        uid_t uid = 0;
        if (!peer_allowed(fd, uid)) {
            // The refusal, then end of file.  The connection stays open a
            // moment, its input dropped: closing a socket with unread input
            // would reset it, and the peer could lose the refusal.
            std::string text = "refused: peer uid " + std::to_string(uid) + " is not allowed";
            (void)std::fprintf(stderr, "vsan-simd: %s\n", text.c_str());
            send_error(c, 0, text);
            shutdown(fd, SHUT_WR);
            c.refused = true;
            schedule(refused_linger_ms, {c.id(), true, std::nullopt, {}});
        }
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

} // namespace vsan::sim
