#include "client/connection.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "host/endpoint/socket.hpp"

namespace vsan::host {

connection::~connection()
{
    if (fd >= 0)
        close(fd);
    std::free(buf);
}

namespace {

// Waits for the answer to hello on a connection that nobody else uses yet.
int await_hello(int fd, uint32_t token, const wait_plan &plan) noexcept
{
    auto *buf = static_cast<uint8_t *>(std::malloc(kRecvBufferSize));
    if (buf == nullptr)
        return ENOMEM;
    int result = 0;
    bool reset_seen = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = 0;
        int e = plan.poll(&p, 1, n);
        if (e == EINTR)
            continue; // a bind is not given up for a signal, only for its check
        if (e) {
            result = e;
            break;
        }
        if (n == 0) {
            if (plan.expired()) {
                result = ETIMEDOUT;
                break;
            }
            continue;
        }
        received r = recv_datagram(fd, buf, kRecvBufferSize, MSG_DONTWAIT);
        if (r.what == received::status::error && (r.err == EAGAIN || r.err == EINTR))
            continue;
        if (r.what == received::status::error && r.err == ECONNRESET && !reset_seen) {
            // A manager that closes before reading hello makes the reset come
            // first; its refusal may still be waiting behind it.
            reset_seen = true;
            continue;
        }
        if (r.what == received::status::error || r.what == received::status::closed) {
            result = ECONNRESET;
            break;
        }
        if (r.what == received::status::invalid) {
            result = r.fault == frame_error::too_long ? EMSGSIZE : EBADMSG;
            break;
        }
        if (r.h.type != kind::control)
            continue; // nothing else is due before the answer; not ours to keep
        if (r.h.opcode == control_op::error) {
            result = EACCES;
            break;
        }
        if (r.h.opcode != control_op::hello || r.h.token != token)
            continue;
        if (r.size < 4)
            result = EBADMSG;
        else
            result = load_be32(r.payload) == 0 ? 0 : EACCES;
        break;
    }
    std::free(buf);
    return result;
}

// Connects without blocking: a manager that accepts nobody fills its
// backlog, and a blocking connect would then wait past any deadline.
int connect_within(const std::string &path, const wait_plan &plan, int &fd) noexcept
{
    for (;;) {
        int e = connect_seqpacket(path.c_str(), fd, true);
        if (e == ENOENT)
            return ECONNREFUSED; // no socket file: no manager runs there
        if (e != EAGAIN)
            return e;
        if (plan.expired())
            return ETIMEDOUT;
        int n = 0;
        e = plan.poll(nullptr, 0, n); // one slice, then try again
        if (e && e != EINTR)
            return e;
    }
}

// From here on a waiting thread may block in a receive of its own, for at
// most kReceiveSliceMs at a time.  A receive with a timeout is never
// restarted after a signal handler (SA_RESTART or not), so a signal ends
// that wait as it ends a poll.
int block_with_receive_timeout(int fd) noexcept
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    timeval slice{0, static_cast<suseconds_t>(kReceiveSliceMs) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0)
        return errno;
    return 0;
}

} // namespace

int open_manager_connection(const std::string &path, const std::string &name, uint32_t token,
                            const wait_plan &plan, int &fd) noexcept
{
    if (name.size() > kMaxPayload)
        return ENAMETOOLONG;
    if (int e = plan.cancelled())
        return e;
    int s = -1;
    if (int e = connect_within(path, plan, s))
        return e;
    header h{kind::control, 0, control_op::hello, token, 0};
    // The first datagram of a new connection: there is room for it.
    int e = send_datagram(s, h, name.data(), name.size(), MSG_DONTWAIT);
    if (e == EPIPE)
        e = ECONNRESET;
    if (e == 0)
        e = await_hello(s, token, plan);
    if (e == 0)
        e = block_with_receive_timeout(s);
    if (e) {
        close(s);
        return e;
    }
    fd = s;
    return 0;
}

} // namespace vsan::host
