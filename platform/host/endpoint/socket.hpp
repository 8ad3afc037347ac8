// One datagram at a time on an AF_UNIX SOCK_SEQPACKET socket, for both ends
// of the host transport.  Every function returns an errno value (0 for
// success) instead of throwing, and none of them raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "host/endpoint/frame.hpp"

namespace vsan::host {

// Sends one datagram: h (its length word taken from len), then len payload
// bytes.  EMSGSIZE, with nothing sent, when it would exceed kMaxDatagram.
// flags are added to MSG_NOSIGNAL (e.g. MSG_DONTWAIT).
int send_datagram(int fd, const header &h, const void *payload, size_t len, int flags = 0) noexcept;

// What one receive brought.
struct received {
    enum class status {
        datagram, // a valid datagram: h, payload, size
        closed,   // the peer closed the connection (end of file)
        invalid,  // a datagram that is not valid: fault says why
        error,    // the receive failed: err holds the errno (EINTR, EAGAIN, ...)
    } what = status::error;
    header h;
    const uint8_t *payload = nullptr; // inside the caller's buffer
    size_t size = 0;                  // payload bytes
    size_t bytes = 0;                 // bytes read into the buffer (an invalid one's too)
    frame_error fault = frame_error::none;
    int err = 0;
};

// Receives one datagram into buf, which holds at least kRecvBufferSize
// bytes (EINVAL otherwise).  A datagram longer than kMaxDatagram is
// invalid (too_long), never taken as a shorter one.  flags are passed to
// recvmsg (e.g. MSG_DONTWAIT).
received recv_datagram(int fd, uint8_t *buf, size_t cap, int flags = 0) noexcept;

// Fills addr with the AF_UNIX address of path; ENAMETOOLONG when it does not fit.
int unix_address(const char *path, sockaddr_un &addr, socklen_t &len) noexcept;

// Connects a new SOCK_SEQPACKET socket (close-on-exec) to path; the
// descriptor in fd on success, the errno of socket or connect otherwise.
// A blocking connect waits while the listener's backlog is full (a manager
// that accepts nobody); a nonblocking one fails with EAGAIN then and leaves
// the descriptor nonblocking when it connects.
int connect_seqpacket(const char *path, int &fd, bool nonblocking = false) noexcept;

// The peer's credentials (pid, uid, gid) of a connected AF_UNIX socket.
int peer_credentials(int fd, ucred &out) noexcept;

} // namespace vsan::host
