/*
 * Sends and receives framed datagrams on AF_UNIX sequenced-packet sockets and opens such
 * connections. connect_seqpacket builds its address with unix_address; send_datagram and
 * recv_datagram then carry one header and its payload per datagram. No state is kept between
 * calls, and the caller owns the descriptor and the receive buffer.
 */
#include "host/endpoint/socket.hpp"

#include <cerrno>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

namespace vsan::host {

int send_datagram(int fd, const header &h, const void *payload, size_t len, int flags) noexcept
{
    if (len > kMaxPayload)
        return EMSGSIZE;
    uint8_t head[kHeaderSize];
    // Works on a copy, so the caller's header keeps its own length field.
    header framed = h;
    framed.length = static_cast<uint32_t>(len);
    encode_header(framed, head);

    iovec iov[2];
    iov[0].iov_base = head;
    iov[0].iov_len = sizeof head;
    iov[1].iov_base = const_cast<void *>(payload);
    iov[1].iov_len = len;
    msghdr msg{};
    msg.msg_iov = iov;
    // With len 0 only the header goes out, and payload may then be null.
    msg.msg_iovlen = len ? 2 : 1;
    for (;;) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | flags);
        if (n >= 0)
            return 0; // a SOCK_SEQPACKET datagram goes whole or not at all
        if (errno != EINTR)
            return errno;
    }
}

received recv_datagram(int fd, uint8_t *buf, size_t cap, int flags) noexcept
{
    received r;
    if (cap < kRecvBufferSize) {
        r.err = EINVAL;
        return r;
    }
    iovec iov{buf, kRecvBufferSize};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
    if (n < 0) {
        r.err = errno;
        return r;
    }
    if (n == 0) {
        // A zero-byte datagram cannot be told from end of file here; a
        // header-less datagram is invalid anyway, so both close the line.
        r.what = received::status::closed;
        return r;
    }
    size_t size = static_cast<size_t>(n);
    // If the caller passes MSG_TRUNC in flags, recvmsg can return the datagram's full length, more
    // than the buffer holds, hence the clamp.
    r.bytes = size < kRecvBufferSize ? size : kRecvBufferSize;
    // The flag catches a datagram cut to fit the buffer; the size test catches one that fits the
    // buffer but is still over the limit.
    if ((msg.msg_flags & MSG_TRUNC) != 0 || size > kMaxDatagram) {
        r.what = received::status::invalid;
        r.fault = frame_error::too_long;
        return r;
    }
    r.fault = decode_header(buf, size, r.h);
    if (r.fault != frame_error::none) {
        r.what = received::status::invalid;
        return r;
    }
    r.what = received::status::datagram;
    r.payload = buf + kHeaderSize;
    r.size = size - kHeaderSize;
    return r;
}

int unix_address(const char *path, sockaddr_un &addr, socklen_t &len) noexcept
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t n = std::strlen(path);
    // A path exactly as long as sun_path is refused too, because its NUL must fit.
    if (n == 0 || n >= sizeof addr.sun_path)
        return n == 0 ? EINVAL : ENAMETOOLONG;
    std::memcpy(addr.sun_path, path, n + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return 0;
}

int connect_seqpacket(const char *path, int &fd, bool nonblocking) noexcept
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (int e = unix_address(path, addr, len))
        return e;
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (s < 0)
        return errno;
    for (;;) {
        if (connect(s, reinterpret_cast<const sockaddr *>(&addr), len) == 0)
            break;
        // Kept before close, which may overwrite errno. fd is written only on success, so a
        // failure leaves nothing for the caller to close.
        int e = errno;
        if (e == EINTR)
            continue; // an AF_UNIX connect either completes, fails, or waits for room in the backlog
        close(s);
        return e;
    }
    fd = s;
    return 0;
}

int peer_credentials(int fd, ucred &out) noexcept
{
    socklen_t len = sizeof out;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &out, &len) != 0)
        return errno;
    // A shorter result would leave part of out unfilled, so it counts as a failure.
    return len == sizeof out ? 0 : EPROTO;
}

} // namespace vsan::host
