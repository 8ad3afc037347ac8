/*
 * Forks a process that answers each datagram on a socket pair with one of fixed size, and
 * exchanges messages with it in lockstep. The constructor sets up both ends, round_trip sends one
 * request and waits for its reply, and closing the parent's end makes the child leave its loop.
 */
#include "raw_peer.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cpus.hpp"

namespace bench {

namespace {

// Runs in the forked child and leaves only by _exit, so it never returns into the benchmark's code
// or runs its exit handlers.
[[noreturn]] void serve(int fd, int cpu, size_t reply_bytes, raw_peer::waits how)
{
    pin_self(cpu);
    // Room for one byte more than the largest datagram, as a real receiver
    // reads, so that the kernel copies what arrives and nothing more.
    std::vector<unsigned char> in(kMaxDatagram + 1), out(reply_bytes, 0);
    int ep = -1;
    if (how == raw_peer::waits::in_poll) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0)
            _exit(1);
    }
    for (;;) {
        if (ep >= 0) {
            epoll_event ev;
            if (epoll_wait(ep, &ev, 1, -1) < 0)
                _exit(0);
        }
        ssize_t n = recv(fd, in.data(), in.size(), ep >= 0 ? MSG_DONTWAIT : 0);
        // 0 means that the parent's end is closed, the normal way to stop.
        if (n <= 0)
            _exit(0);
        if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            _exit(0);
    }
}

} // namespace

raw_peer::raw_peer(int cpu, size_t request_bytes, size_t reply_bytes, waits how)
    : how_(how), request_(request_bytes, 0), reply_(kMaxDatagram + 1)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
        // If the child kept this copy, its own recv would never report the close and the
        // destructor would wait forever.
        close(sv[0]);
        serve(sv[1], cpu, reply_bytes, how);
    }
    close(sv[1]);
    fd_ = sv[0];
}

raw_peer::~raw_peer()
{
    // Closing must come before waitpid, as it is what ends the child. A peer forked later inherits
    // this descriptor, so peers alive together go in reverse order of construction.
    close(fd_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

bool raw_peer::round_trip()
{
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the benchmark.
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) < 0)
        return false;
    if (how_ == waits::in_poll) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, -1) != 1)
            return false;
        return recv(fd_, reply_.data(), reply_.size(), MSG_DONTWAIT) > 0;
    }
    return recv(fd_, reply_.data(), reply_.size(), 0) > 0;
}

} // namespace bench
