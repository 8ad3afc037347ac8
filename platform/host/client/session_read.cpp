// Sessions: reading what the managers send and filing it for its reader.
#include <cerrno>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include "client/session.hpp"

namespace vsan::host {

namespace {
// Notifications kept for a session that does not read them; beyond this
// the newest are dropped rather than let memory grow without end.
constexpr size_t kMaxQueuedNotifications = 65536;
// Datagrams read in one go before other threads get the lock again.
constexpr int kReadBatch = 64;
} // namespace

void session::wake_all() noexcept
{
    for (waiter *w = waiters_; w; w = w->next)
        (void)eventfd_write(w->fd, 1);
}

void session::fail(pending &p, int err) noexcept
{
    p.done = true;
    p.err = err;
    p.result.payload = owned_bytes();
}

void session::kill(const std::shared_ptr<connection> &c, int err) noexcept
{
    if (c->dead)
        return;
    c->dead = true;
    (void)epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
    auto it = conns_.find(c->vdc);
    if (it != conns_.end() && it->second == c) {
        conns_.erase(it);
        // Counted when the loss is seen rather than at the reconnect, so
        // that a reader that finds the session without a connection knows.
        if (subscribed_ && c->vdc == subscribed_vdc_)
            gaps_++;
    }
    for (auto &[token, p] : pending_)
        if (p.conn == c && !p.done)
            fail(p, err);
    wake_all();
}

bool session::answered(uint32_t token) const noexcept
{
    auto it = pending_.find(token);
    return it == pending_.end() || it->second.done;
}

void session::read_available(const std::shared_ptr<connection> &c, uint32_t until) noexcept
{
    if (c->reading)
        return; // another thread reads it: it files what comes, in order
    bool reset_seen = false;
    for (int i = 0; i < kReadBatch && !c->dead; i++) {
        if (until != 0 && answered(until))
            return; // what else is queued wakes its own reader
        received r = recv_datagram(c->fd, buf_, kRecvBufferSize, MSG_DONTWAIT);
        switch (r.what) {
        case received::status::datagram:
            dispatch(c, r);
            break;
        case received::status::invalid:
            dispatch_invalid(c, r, buf_);
            break;
        case received::status::closed:
            kill(c, ECONNRESET);
            return;
        case received::status::error:
            if (r.err == EAGAIN || r.err == EINTR)
                return;
            if (r.err == ECONNRESET && !reset_seen) {
                // The manager closed with our requests unread: what it sent
                // before that may still be queued behind the reset.
                reset_seen = true;
                continue;
            }
            kill(c, r.err == ECONNRESET ? ECONNRESET : r.err);
            return;
        }
    }
}

void session::dispatch(const std::shared_ptr<connection> &c, const received &r) noexcept
{
    if (r.h.type == kind::notification) {
        queue_notification(r);
        return;
    }
    auto it = pending_.find(r.h.token);
    if (it == pending_.end() || it->second.conn != c || it->second.done || it->second.expect != r.h.type)
        return; // late (its request was released), duplicated, or nobody's
    pending &p = it->second;
    if (r.h.type == kind::reply) {
        if (r.h.opcode != p.opcode) {
            // The token is this request's, the reply another request's: it
            // is no answer to this one, and the manager's answers to the
            // token can no longer be trusted.
            fail(p, EPROTO);
        } else if (!p.result.payload.assign(r.payload, r.size)) {
            fail(p, ENOMEM);
        } else {
            p.result.opcode = r.h.opcode;
            p.done = true;
        }
    } else if (r.h.opcode == control_op::error) {
        fail(p, EPROTO); // the manager could not take the control request
    } else if (r.h.opcode == p.opcode) {
        if (p.result.payload.size() + r.size > kMaxControlAnswer)
            fail(p, EMSGSIZE);
        else if (!p.result.payload.append(r.payload, r.size))
            fail(p, ENOMEM);
        else if ((r.h.flags & kFlagMore) == 0) {
            p.result.opcode = r.h.opcode;
            p.done = true;
        }
    } else {
        return;
    }
    if (p.done)
        wake_all();
}

// An invalid datagram fails the exchange whose token it carries; when its
// token cannot be read or names none, every exchange waiting on that
// connection, since the manager's answers can no longer be trusted to
// reach them.
void session::dispatch_invalid(const std::shared_ptr<connection> &c, const received &r, const uint8_t *buf) noexcept
{
    int err = r.fault == frame_error::too_long ? EMSGSIZE : EBADMSG;
    uint32_t token = 0;
    if (peek_token(buf, r.bytes, token)) {
        auto it = pending_.find(token);
        if (it != pending_.end() && it->second.conn == c && !it->second.done) {
            fail(it->second, err);
            wake_all();
            return;
        }
    }
    for (auto &[t, p] : pending_)
        if (p.conn == c && !p.done)
            fail(p, err);
    wake_all();
}

void session::queue_notification(const received &r) noexcept
{
    if (notes_.size() >= kMaxQueuedNotifications) {
        dropped_++;
        return;
    }
    answer a;
    a.opcode = r.h.opcode;
    if (!a.payload.assign(r.payload, r.size)) {
        dropped_++;
        return;
    }
    try {
        notes_.push_back(std::move(a));
    } catch (...) {
        dropped_++;
        return;
    }
    if (notes_.size() == 1)
        (void)eventfd_write(note_fd_, 1);
}

void session::lost(uint64_t &dropped, uint64_t &gaps) noexcept
{
    lock_t lk(lock_);
    dropped = dropped_;
    gaps = gaps_;
}

int session::next_notification(int timeout_ms, mts_msg &msg)
{
    // The calling thread's limit, when it has one, bounds this wait too.
    if (int mine = thread_timeout_ms(); mine >= 0 && (timeout_ms < 0 || mine < timeout_ms))
        timeout_ms = mine;
    const wait_plan plan(timeout_ms, slot_);
    bool timed_out = timeout_ms == 0;
    lock_t lk(lock_);
    for (;;) {
        if (!notes_.empty()) {
            answer &a = notes_.front();
            if (int e = record_received(msg, handle_, a.opcode, 0, a.payload.data(), a.payload.size()))
                return e; // it stays first in line
            (void)a.payload.release();
            notes_.pop_front();
            if (notes_.empty()) {
                eventfd_t v;
                (void)eventfd_read(note_fd_, &v);
            }
            return 0;
        }
        if (closed_)
            return EBADF;
        // Whatever is readable now may hold one.
        std::vector<std::shared_ptr<connection>> live;
        for (auto &[vdc, c] : conns_)
            live.push_back(c);
        for (auto &c : live)
            read_available(c);
        if (!notes_.empty())
            continue;
        if (conns_.empty())
            return ECONNRESET; // nothing can come until a send connects again
        if (timed_out)
            return ETIMEDOUT;
        lk.unlock();
        pollfd p{epoll_fd_, POLLIN, 0};
        int n = 0;
        int poll_err = plan.poll(&p, 1, n);
        lk.lock();
        if (poll_err)
            return poll_err;
        if (n == 0 && plan.expired())
            timed_out = true;
    }
}

} // namespace vsan::host
