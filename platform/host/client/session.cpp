// Sessions: connections, sending, and waiting for an answer.
#include "client/session.hpp"

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "client/config.hpp"
#include "host/endpoint/runtime_dir.hpp"

namespace vsan::host {

namespace {

// Spare entries of the token table a session keeps (requests in flight at
// once beyond these allocate as before).
constexpr std::size_t kSparePending = 8;

// Each thread's wake-up descriptor, made on its first wait.
struct waker {
    int fd = -1;
    ~waker()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
thread_local waker this_thread_waker;

// The descriptor is reused for every later wait of the same thread. If eventfd fails, fd stays
// negative and the next wait tries again.
int thread_waker(int &fd) noexcept
{
    if (this_thread_waker.fd < 0) {
        this_thread_waker.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (this_thread_waker.fd < 0)
            return errno;
    }
    fd = this_thread_waker.fd;
    return 0;
}

// One read resets the counter to 0, so several wake-ups collapse into one. The descriptor is
// non-blocking, so a counter already at 0 does not stall the caller.
void drain_eventfd(int fd) noexcept
{
    eventfd_t v;
    (void)eventfd_read(fd, &v);
}

// Sends one datagram, waiting within plan for room in the socket.
int send_within(int fd, const header &h, const void *payload, size_t len, const wait_plan &plan) noexcept
{
    for (;;) {
        int e = send_datagram(fd, h, payload, len, MSG_DONTWAIT);
        if (e != EAGAIN)
            return e;
        if (plan.expired())
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int n = 0;
        e = plan.poll(&p, 1, n);
        if (e && e != EINTR)
            return e;
    }
}

} // namespace

session::session(std::string name, std::string runtime_dir, int connect_limit_ms)
    : name_(std::move(name)), dir_(std::move(runtime_dir)), connect_limit_ms_(connect_limit_ms)
{
    spare_pending_.reserve(kSparePending);
}

void session::add_pending(uint32_t token, pending p)
{
    if (spare_pending_.empty()) {
        pending_.emplace(token, std::move(p));
        return;
    }
    auto node = std::move(spare_pending_.back());
    spare_pending_.pop_back();
    node.key() = token;
    node.mapped() = std::move(p);
    pending_.insert(std::move(node));
}

void session::erase_pending(std::unordered_map<uint32_t, pending>::iterator it) noexcept
{
    if (spare_pending_.size() == spare_pending_.capacity()) {
        pending_.erase(it);
        return;
    }
    auto node = pending_.extract(it);
    node.mapped() = pending{};
    spare_pending_.push_back(std::move(node)); // within the capacity reserved: no allocation
}

void session::erase_pending(uint32_t token) noexcept
{
    auto it = pending_.find(token);
    if (it != pending_.end())
        erase_pending(it);
}

session::~session()
{
    conns_.clear();
    if (note_fd_ >= 0)
        ::close(note_fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    if (interrupt_fd_ >= 0)
        ::close(interrupt_fd_);
    std::free(buf_);
}

int session::open(unsigned vdc, const wait_plan &plan) noexcept
{
    buf_ = static_cast<uint8_t *>(std::malloc(kRecvBufferSize));
    if (buf_ == nullptr)
        return ENOMEM;
    note_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    interrupt_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (note_fd_ < 0 || epoll_fd_ < 0 || interrupt_fd_ < 0)
        return errno;
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, note_fd_, &ev) != 0)
        return errno;
    try {
        lock_t lk(lock_);
        default_vdc_ = vdc;
        std::shared_ptr<connection> c;
        bool fresh = false;
        return connection_for(lk, vdc, plan, c, fresh);
    } catch (...) {
        return ENOMEM;
    }
}

// Needs lock_ held. 0 is skipped because read_available takes it to mean no token. After
// 0xFFFFFFFF the counter wraps to 0 and then 1, and the pending_ lookup passes over tokens still
// in flight.
uint32_t session::new_token() noexcept
{
    for (;;) {
        uint32_t t = next_token_++;
        if (t != 0 && pending_.find(t) == pending_.end())
            return t;
    }
}

// The live connection to the manager of vdc, made (and greeted) without
// the lock held when there is none.
int session::connection_for(lock_t &lk, unsigned vdc, const wait_plan &plan, std::shared_ptr<connection> &out,
                            bool &fresh)
{
    auto it = conns_.find(vdc);
    if (it != conns_.end() && !it->second->dead) {
        out = it->second;
        fresh = false;
        return 0;
    }
    auto c = std::make_shared<connection>();
    std::string path = manager_socket_path(dir_, vdc);
    uint32_t hello_token = new_token();
    lk.unlock();
    int e = open_manager_connection(path, name_, hello_token, plan, c->fd);
    lk.lock();
    if (e)
        return e;
    if (closed_)
        return EBADF;
    it = conns_.find(vdc);
    if (it != conns_.end() && !it->second->dead) {
        out = it->second; // another thread connected first; c closes
        fresh = false;
        return 0;
    }
    c->vdc = vdc;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = vdc;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0)
        return errno;
    conns_[vdc] = c;
    if (subscribed_ && vdc == subscribed_vdc_)
        resubscribe(*c);
    out = std::move(c);
    fresh = true;
    return 0;
}

// A new connection to a manager whose notifications the session took asks
// for them again.  Its answer is nobody's and is dropped when it comes.
void session::resubscribe(connection &c) noexcept
{
    header h{kind::control, 0, control_op::subscribe, new_token(), 0};
    (void)send_datagram(c.fd, h, nullptr, 0, MSG_DONTWAIT);
}

int session::send(unsigned vdc, kind k, uint32_t opcode, const void *payload, size_t len, uint32_t &token)
{
    lock_t lk(lock_);
    int timeout = -1;
    if (int e = timeout_locked(timeout))
        return e;
    const wait_plan room(timeout, slot_), hello(hello_limit(timeout), slot_);
    for (int attempt = 0;; attempt++) {
        if (closed_)
            return EBADF;
        std::shared_ptr<connection> c;
        bool fresh = false;
        if (int e = connection_for(lk, vdc, hello, c, fresh))
            return e;
        uint32_t t = new_token();
        pending p;
        p.conn = c;
        p.expect = k == kind::request ? kind::reply : kind::control;
        p.opcode = opcode;
        add_pending(t, std::move(p));
        lk.unlock();
        int e = send_within(c->fd, header{k, 0, opcode, t, 0}, payload, len, room);
        lk.lock();
        if (e == 0) {
            token = t;
            return 0;
        }
        erase_pending(t);
        if (e != EPIPE && e != ECONNRESET && e != ENOTCONN)
            return e;
        kill(c, ECONNRESET);
        // A manager that went away between requests: nothing was sent, so
        // one new connection (the manager may have been restarted) is tried.
        if (fresh || attempt > 0)
            return ECONNRESET;
    }
}

int session::await(uint32_t token, const wait_plan &plan, bool keep, deliver_fn deliver, void *ctx)
{
    int wake_fd = -1;
    if (int e = thread_waker(wake_fd))
        return e;
    bool timed_out = false;
    bool blocking = true; // until a blocking receive finds nothing in its slice
    lock_t lk(lock_);
    for (;;) {
        auto it = pending_.find(token);
        if (it == pending_.end())
            return EINVAL; // never sent, already answered, or forgotten
        pending &p = it->second;
        int e = 0;
        if (p.done && p.err == 0) {
            e = deliver(ctx, p.result);
            if (e == 0) {
                erase_pending(it);
                return 0;
            }
            return e; // the answer stays for another try
        }
        if (p.done)
            e = p.err;
        else if (closed_)
            e = EBADF;
        else if (timed_out)
            e = ETIMEDOUT;
        if (e) {
            if (!keep)
                erase_pending(it);
            return e;
        }

        std::shared_ptr<connection> c = p.conn;
        int wait_err = 0;
        if (blocking && !c->reading && !c->dead && plan.may_block_in_receive()) {
            wait_err = receive_blocking(lk, c, plan, blocking);
        } else {
            waiter self{wake_fd};
            self.next = waiters_;
            if (waiters_)
                waiters_->prev = &self;
            waiters_ = &self;
            // A connection that another thread reads is left to it: that
            // thread wakes this one for what it files and when it lets go.
            pollfd fds[2] = {{c->reading ? -1 : c->fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            lk.unlock();
            int n = 0;
            wait_err = plan.poll(fds, 2, n);
            lk.lock();
            (self.prev ? self.prev->next : waiters_) = self.next;
            if (self.next)
                self.next->prev = self.prev;
            if (wait_err == 0) {
                if (fds[1].revents)
                    drain_eventfd(wake_fd);
                if (!c->dead)
                    read_available(c, token);
                if (n == 0 && plan.expired())
                    timed_out = true; // one last look at what the read above filed
            }
        }
        if (wait_err) {
            auto left = pending_.find(token);
            if (left != pending_.end()) {
                if (!keep)
                    erase_pending(left);
                else if (wait_err != EINTR && !left->second.done)
                    fail(left->second, wait_err); // abandoned: its late answer finds it done and is dropped
            }
            return wait_err; // EINTR: a signal came; ECANCELED: interrupted
        }
    }
}

int session::receive_blocking(lock_t &lk, const std::shared_ptr<connection> &c, const wait_plan &plan,
                              bool &blocking) noexcept
{
    if (c->buf == nullptr) {
        c->buf = static_cast<uint8_t *>(std::malloc(kRecvBufferSize));
        if (c->buf == nullptr) {
            blocking = false; // the poll and the session's buffer do without
            return 0;
        }
    }
    c->reading = true;
    lk.unlock();
    int e = plan.cancelled();
    received r;
    if (e == 0)
        r = recv_datagram(c->fd, c->buf, kRecvBufferSize, 0);
    lk.lock();
    c->reading = false;
    if (waiters_)
        wake_all(); // one of them may take the connection over
    if (e)
        return e;
    switch (r.what) {
    case received::status::datagram:
        if (!c->dead)
            dispatch(c, r);
        break;
    case received::status::invalid:
        if (!c->dead)
            dispatch_invalid(c, r, c->buf);
        break;
    case received::status::closed:
        kill(c, ECONNRESET);
        break;
    case received::status::error:
        if (r.err == EINTR)
            return plan.after_signal(EINTR);
        // Nothing within the slice (EAGAIN), or an error that the poll
        // and the read after it will see again: polling takes over.
        blocking = false;
        break;
    }
    return 0;
}

void session::forget(uint32_t token) noexcept
{
    lock_t lk(lock_);
    erase_pending(token);
}

namespace {

struct reply_target {
    mts_msg *msg;
    uint32_t session;
    uint32_t token;
};

// Files an answer in the caller's record, which takes its payload over.
int file_in_record(void *ctx, answer &a) noexcept
{
    auto *t = static_cast<reply_target *>(ctx);
    if (int e = record_received(*t->msg, t->session, a.opcode, t->token, a.payload.data(), a.payload.size()))
        return e;
    (void)a.payload.release();
    return 0;
}

} // namespace

int session::request(unsigned vdc, uint32_t opcode, const void *payload, size_t len, mts_msg &sent)
{
    uint32_t token = 0;
    if (int e = send(vdc_for(vdc), kind::request, opcode, payload, len, token))
        return e;
    if (int e = record_sent(sent, handle_, opcode, token)) {
        forget(token);
        return e;
    }
    return 0;
}

int session::receive(uint32_t token, mts_msg &reply)
{
    int timeout = -1;
    if (int e = timeout_ms(timeout))
        return e;
    reply_target target{&reply, handle_, token};
    return await(token, wait_plan(timeout, slot_), true, file_in_record, &target);
}

int session::release(uint32_t caller, mts_msg &msg) noexcept
{
    released what;
    if (int e = record_release(caller, msg, what))
        return e;
    if (what.sent && what.session == handle_)
        forget(what.token);
    return 0;
}

int session::control(uint32_t op, const void *payload, size_t len, owned_bytes &out)
{
    uint32_t token = 0;
    if (int e = send(vdc_for(1), kind::control, op, payload, len, token))
        return e;
    auto take = [](void *ctx, answer &a) noexcept -> int {
        *static_cast<owned_bytes *>(ctx) = std::move(a.payload);
        return 0;
    };
    int timeout = -1;
    if (int e = timeout_ms(timeout)) {
        forget(token);
        return e;
    }
    return await(token, wait_plan(timeout, slot_), false, take, &out);
}

int session::subscribe()
{
    unsigned vdc = vdc_for(1);
    owned_bytes a;
    if (int e = control(control_op::subscribe, nullptr, 0, a))
        return e;
    // The answer must begin with a 4-byte big-endian status of 0.
    if (a.size() < 4 || load_be32(a.data()) != 0)
        return EPROTO;
    // Recorded only after the manager agreed; from then on connection_for repeats the subscription
    // on each new connection to this VDC. The lock is taken this late because control takes it
    // itself.
    lock_t lk(lock_);
    subscribed_ = true;
    subscribed_vdc_ = vdc;
    return 0;
}

void session::close() noexcept
{
    lock_t lk(lock_);
    closed_ = true;
    for (auto &[token, p] : pending_)
        if (!p.done)
            fail(p, EBADF);
    for (auto &[vdc, c] : conns_) {
        (void)epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
        // A thread in its blocking receive on c gets the end of file now.
        (void)shutdown(c->fd, SHUT_RDWR);
        c->dead = true;
    }
    conns_.clear();
    wake_all();
}

int session::timeout_locked(int &out) noexcept
{
    if (int mine = thread_timeout_ms(); mine >= 0) {
        out = mine;
        return 0;
    }
    if (timeout_set_) {
        out = timeout_ms_;
        return 0;
    }
    return default_timeout_ms(out);
}

int session::hello_limit(int receive_limit) const noexcept
{
    // A receive limit of 0 means "only what has arrived": a hello cannot
    // have, so it waits as the session was opened to.
    return receive_limit > 0 ? receive_limit : connect_limit_ms_;
}

int session::timeout_ms(int &out) noexcept
{
    lock_t lk(lock_);
    return timeout_locked(out);
}

void session::set_timeout_ms(int ms) noexcept
{
    lock_t lk(lock_);
    timeout_ms_ = ms < 0 ? -1 : ms;
    timeout_set_ = true;
}

unsigned session::vdc_for(unsigned vdc) noexcept
{
    lock_t lk(lock_);
    // With a default of 3, VDC 1 becomes 3 while VDC 2 stays 2.
    return vdc == 1 ? default_vdc_ : vdc;
}

void session::set_default_vdc(unsigned vdc) noexcept
{
    lock_t lk(lock_);
    default_vdc_ = vdc;
}

} // namespace vsan::host
