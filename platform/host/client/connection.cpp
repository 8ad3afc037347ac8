#include "client/connection.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "host/wire/socket.hpp"

namespace vsan::host {

connection::~connection()
{
    if (fd >= 0)
        close(fd);
}

long long deadline_after(int timeout_ms) noexcept
{
    if (timeout_ms < 0)
        return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000 + timeout_ms;
}

int remaining_ms(long long deadline_ms) noexcept
{
    if (deadline_ms < 0)
        return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = deadline_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    return left <= 0 ? 0 : static_cast<int>(left);
}

namespace {

// Waits for the answer to hello on a connection that nobody else uses yet.
int await_hello(int fd, uint32_t token, long long deadline) noexcept
{
    auto *buf = static_cast<uint8_t *>(std::malloc(kRecvBufferSize));
    if (buf == nullptr)
        return ENOMEM;
    int result = 0;
    bool reset_seen = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR)
            continue; // a bind is not given up for a signal
        if (n < 0) {
            result = errno;
            break;
        }
        if (n == 0) {
            result = ETIMEDOUT;
            break;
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

} // namespace

int open_manager_connection(const std::string &path, const std::string &name, uint32_t token,
                            int timeout_ms, int &fd) noexcept
{
    if (name.size() > kMaxPayload)
        return ENAMETOOLONG;
    int s = -1;
    int e = connect_seqpacket(path.c_str(), s);
    if (e == ENOENT)
        e = ECONNREFUSED; // no socket file: no manager runs there
    if (e)
        return e;
    long long deadline = deadline_after(timeout_ms);
    header h{kind::control, 0, control_op::hello, token, 0};
    e = send_datagram(s, h, name.data(), name.size());
    if (e == EPIPE)
        e = ECONNRESET;
    if (e == 0)
        e = await_hello(s, token, deadline);
    if (e) {
        close(s);
        return e;
    }
    fd = s;
    return 0;
}

} // namespace vsan::host
