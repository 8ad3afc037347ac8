// A session: one client's conversation with the managers, shared by every
// thread that uses its handle.  It owns a connection per VDC, the exchanges
// in flight (matched by token), and the notifications not yet read.
//
// Threads never block while holding the session's lock.  A waiting thread
// that finds its connection free takes it for one blocking receive of at
// most kReceiveSliceMs (the common case: one system call for a reply);
// otherwise, and once such a receive found nothing, it polls its connection
// (unless another thread holds it) and a wake-up descriptor of its own.
// Whoever reads a datagram files it under its token (or queues it as a
// notification) with the lock held and wakes every waiter, so each datagram
// reaches exactly the one who asked for it, and only one thread at a time
// reads a connection, so that what it brings is filed in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/connection.hpp"
#include "client/records.hpp"
#include "client/waits.hpp"
#include "host/endpoint/frame.hpp"
#include "host/endpoint/socket.hpp"

namespace vsan::host {

// Bytes from malloc, released with free unless handed over.
class owned_bytes {
public:
    owned_bytes() = default;
    owned_bytes(const owned_bytes &) = delete;
    owned_bytes &operator=(const owned_bytes &) = delete;
    owned_bytes(owned_bytes &&o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
    owned_bytes &operator=(owned_bytes &&o) noexcept;
    ~owned_bytes();

    // Makes this a copy of n bytes (a 1-byte block for n = 0, so that a
    // received payload is never a null pointer); false when out of memory.
    bool assign(const uint8_t *p, size_t n) noexcept;
    // Appends n bytes; false when out of memory.
    bool append(const uint8_t *p, size_t n) noexcept;
    uint8_t *release() noexcept;
    uint8_t *data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// What a finished exchange brought: the reply's opcode and payload.
struct answer {
    uint32_t opcode = 0;
    owned_bytes payload;
};

class session {
public:
    // connect_limit_ms bounds the connect and hello of a new connection when
    // the session's receive limit does not (< 0: no limit).
    session(std::string name, std::string runtime_dir, int connect_limit_ms = -1);
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session();

    // Sets up the session's descriptors and connects to the manager of vdc
    // (which then takes the session's VDC-1 requests), within plan.
    int open(unsigned vdc, const wait_plan &plan) noexcept;

    // Files the session under its handle (which its records carry) with its
    // interruption; set once, before the session is shared.
    void file_under(uint32_t handle, const interrupt_slot *slot) noexcept
    {
        handle_ = handle;
        slot_ = slot;
    }
    const interrupt_slot *slot() const noexcept { return slot_; }
    // The eventfd that interruptions of this session write to.
    int interrupt_fd() const noexcept { return interrupt_fd_; }

    // Sends a request to the manager of vdc (1: the session's VDC-1
    // manager), connecting first when need be, and fills sent as its record.
    int request(unsigned vdc, uint32_t opcode, const void *payload, size_t len, mts_msg &sent);

    // Waits with the receive limit for the reply to token and fills reply as
    // its record.  A signal or a timeout leaves the request waiting (its
    // sent record still names it); an interruption abandons it (its reply
    // is dropped when it comes).
    int receive(uint32_t token, mts_msg &reply);

    // Releases one of the session's records for caller (its handle or
    // VSAN_LIB_SESSION); a sent one's token is forgotten and its reply, if
    // any, dropped.
    int release(uint32_t caller, mts_msg &msg) noexcept;

    // A control exchange with the manager that the session's VDC-1 requests
    // go to: sends op with the payload and waits for its whole answer.
    int control(uint32_t op, const void *payload, size_t len, owned_bytes &out);

    // Makes the manager send every notification to this session.
    int subscribe();

    // Waits up to timeout_ms (< 0: no limit, 0: only what has arrived) for
    // the next notification and fills msg as its record.
    int next_notification(int timeout_ms, mts_msg &msg);

    // Closes every connection; whoever waits gets EBADF.
    void close() noexcept;

    // What the session knows it lost since it was opened: messages its
    // queue had no room for, and the connections of its subscription that
    // went away (whatever the manager sent meanwhile is gone).
    void lost(uint64_t &dropped, uint64_t &gaps) noexcept;

    int notification_fd() const noexcept { return epoll_fd_; }
    // The receive limit of a wait that starts now: the calling thread's,
    // else the one set with set_timeout_ms, else VSAN_TIMEOUT_MS as it is
    // now (EINVAL when that is malformed).
    int timeout_ms(int &out) noexcept;
    void set_timeout_ms(int ms) noexcept;
    // The VDC that requests for VDC 1 go to.
    unsigned vdc_for(unsigned vdc) noexcept;
    void set_default_vdc(unsigned vdc) noexcept;

private:
    using lock_t = std::unique_lock<std::mutex>;

    // Hands an answer over to its reader while the session is locked;
    // returns 0 when the answer is taken, or an errno value to leave it
    // waiting.
    using deliver_fn = int (*)(void *ctx, answer &a) noexcept;

    // Sends a request (kind::request) or a control operation to the manager
    // of vdc, connecting first when need be; the token chosen in token.
    int send(unsigned vdc, kind k, uint32_t opcode, const void *payload, size_t len, uint32_t &token);
    // Waits within plan for the answer to token and hands it to deliver.
    // keep leaves a signal or a timeout in place for a later wait on the
    // same token; an interruption abandons the exchange; without keep the
    // token is finished whatever happens.
    int await(uint32_t token, const wait_plan &plan, bool keep, deliver_fn deliver, void *ctx);
    // One blocking receive on c, which the calling thread holds meanwhile,
    // filed before it returns.  0 (whatever came, or nothing within the
    // slice: blocking is then false), or ECANCELED / EINTR.
    int receive_blocking(lock_t &lk, const std::shared_ptr<connection> &c, const wait_plan &plan,
                         bool &blocking) noexcept;
    // Forgets token and drops its answer, if any.
    void forget(uint32_t token) noexcept;

    struct pending {
        std::shared_ptr<connection> conn;
        kind expect = kind::reply;
        uint32_t opcode = 0; // control operation of a control exchange
        bool done = false;
        int err = 0;
        answer result;
    };
    struct waiter {
        int fd;
        waiter *prev = nullptr, *next = nullptr;
    };

    int timeout_locked(int &out) noexcept;
    // The limit of the connect and hello of a connection that a send
    // opens: the receive limit when it is above 0, else the session's own.
    int hello_limit(int receive_limit) const noexcept;
    int connection_for(lock_t &lk, unsigned vdc, const wait_plan &plan, std::shared_ptr<connection> &out,
                       bool &fresh);
    uint32_t new_token() noexcept;
    // Files what c has to read, up to a batch; with until, stops as soon as
    // the answer to that token is filed, sparing the read that would only
    // find the socket empty.
    void read_available(const std::shared_ptr<connection> &c, uint32_t until = 0) noexcept;
    // True once the exchange of token has its answer (or is gone).
    bool answered(uint32_t token) const noexcept;
    void dispatch(const std::shared_ptr<connection> &c, const received &r) noexcept;
    // buf: where r was read to.
    void dispatch_invalid(const std::shared_ptr<connection> &c, const received &r, const uint8_t *buf) noexcept;
    void queue_notification(const received &r) noexcept;
    void fail(pending &p, int err) noexcept;
    void kill(const std::shared_ptr<connection> &c, int err) noexcept;
    void wake_all() noexcept;
    void resubscribe(connection &c) noexcept;

    std::mutex lock_;
    const std::string name_;
    const std::string dir_;
    const int connect_limit_ms_;
    const interrupt_slot *slot_ = nullptr;
    uint32_t handle_ = 0;
    int timeout_ms_ = -1;
    bool timeout_set_ = false; // else VSAN_TIMEOUT_MS applies
    unsigned default_vdc_ = 1;
    bool closed_ = false;
    bool subscribed_ = false;
    unsigned subscribed_vdc_ = 1;
    uint64_t dropped_ = 0; // notifications the queue could not take
    uint64_t gaps_ = 0;    // connections of the subscription lost
    uint32_t next_token_ = 1;
    std::map<unsigned, std::shared_ptr<connection>> conns_;
    std::unordered_map<uint32_t, pending> pending_;
    // Entries of answered requests, kept for the next ones: once a session
    // is warm, a request's entry costs no allocation.
    std::vector<std::unordered_map<uint32_t, pending>::node_type> spare_pending_;
    void add_pending(uint32_t token, pending p);
    void erase_pending(std::unordered_map<uint32_t, pending>::iterator it) noexcept;
    void erase_pending(uint32_t token) noexcept;
    std::deque<answer> notes_;
    waiter *waiters_ = nullptr;
    int note_fd_ = -1;   // eventfd: readable while notes_ is not empty
    int epoll_fd_ = -1;  // note_fd_ and every connection: readable when a notification may be waiting
    int interrupt_fd_ = -1; // written by vsan_host_interrupt; in every wait's poll
    uint8_t *buf_ = nullptr; // receive buffer, used under lock_
};

} // namespace vsan::host
