// The physical floor of a request round trip: two processes joined by an
// AF_UNIX SOCK_SEQPACKET socket pair, one sending a datagram of the
// request's size and the other answering with a datagram of the reply's
// size.  Nothing is framed, parsed, matched or allocated on either side:
// one send and one receive per message, as the kernel allows no less.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace bench {

// Datagram sizes of one exchange as the host transport puts them on the
// wire: its 20-byte header plus the payload.
constexpr size_t kFrameHeader = 20;
constexpr size_t kMaxDatagram = 65536;

class raw_peer {
public:
    // How each side waits: in the blocking receive itself (the floor), or
    // as the host transport and vsan-simd do, the client in poll() and the
    // server in epoll_wait(), each then receiving without blocking.  The
    // second shows what the waiting alone costs; it is not a floor.
    enum class waits { in_receive, in_poll };

    // Forks the answering process, pinned to cpu, answering every datagram
    // with reply_bytes bytes.
    raw_peer(int cpu, size_t request_bytes, size_t reply_bytes, waits how = waits::in_receive);
    ~raw_peer();
    raw_peer(const raw_peer &) = delete;
    raw_peer &operator=(const raw_peer &) = delete;

    // One round trip; false when the peer is gone.
    bool round_trip();
    // The answering process.
    pid_t pid() const { return pid_; }

private:
    waits how_;
    int fd_ = -1;
    pid_t pid_ = -1;
    std::vector<unsigned char> request_;
    std::vector<unsigned char> reply_;
};

} // namespace bench
