#include "raw_peer.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cpus.hpp"

namespace bench {

namespace {

[[noreturn]] void serve(int fd, int cpu, size_t reply_bytes)
{
    pin_self(cpu);
    // Room for one byte more than the largest datagram, as a real receiver
    // reads, so that the kernel copies what arrives and nothing more.
    std::vector<unsigned char> in(kMaxDatagram + 1), out(reply_bytes, 0);
    for (;;) {
        ssize_t n = recv(fd, in.data(), in.size(), 0);
        if (n <= 0)
            _exit(0);
        if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            _exit(0);
    }
}

} // namespace

raw_peer::raw_peer(int cpu, size_t request_bytes, size_t reply_bytes)
    : request_(request_bytes, 0), reply_(kMaxDatagram + 1)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(sv[0]);
        serve(sv[1], cpu, reply_bytes);
    }
    close(sv[1]);
    fd_ = sv[0];
}

raw_peer::~raw_peer()
{
    close(fd_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

bool raw_peer::round_trip()
{
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) < 0)
        return false;
    return recv(fd_, reply_.data(), reply_.size(), 0) > 0;
}

} // namespace bench
