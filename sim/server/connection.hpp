// One client connection of the server: its session, and the datagrams it
// has not yet taken off its socket.
//
// Memory held for a connection (its queued datagrams and its parked, i.e.
// delayed, replies) is counted as allocated (the buffers' capacity, the
// allocator's own header and the bookkeeping around them), against the
// connection's cap and against one bound on all connections together
// (output_account).  A connection that would pass either is dropped; what
// it held is freed with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/endpoint/frame.hpp"

namespace vsan::sim {

// What all connections hold together, and the bound on it.
struct output_account {
    // More than one connection's cap, so that one largest answer always
    // fits beside some others.
    static constexpr std::size_t cap = std::size_t{64} << 20;
    std::size_t held = 0;
    std::size_t peak = 0; // since the memory was last given back
};

class connection {
public:
    // Held bytes beyond which a client that does not read is dropped: more
    // than the largest control answer, so that one always fits.
    static constexpr std::size_t output_cap = vsan::host::kMaxControlAnswer + (std::size_t{4} << 20);
    // What an allocation costs beyond its bytes (the allocator's header).
    static constexpr std::size_t allocation_overhead = 16;

    connection(uint64_t id, int fd, unsigned vdc, output_account &account) noexcept
        : id_(id), fd_(fd), vdc_(vdc), account_(account)
    {
    }
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    uint64_t id() const noexcept { return id_; }
    int fd() const noexcept { return fd_; }
    unsigned vdc() const noexcept { return vdc_; }

    // The session's name from hello ("" until then), shared with the call
    // log's entries of its calls.
    const std::string &name() const noexcept { return *session_; }
    const std::shared_ptr<const std::string> &session() const noexcept { return session_; }
    void set_name(std::string name) { session_ = std::make_shared<const std::string>(std::move(name)); }

    bool subscribed = false; // sent every notification
    bool refused = false;    // a peer that failed the check: its datagrams are dropped unread
    bool dead = false;       // to be closed; nothing more is sent or read
    uint32_t peer_pid = 0;   // the client's process, for --capture
    std::string why_dead;    // for stderr, when it is worth saying

    // Sends one datagram, or queues a copy when the socket is full.  Marks
    // the connection dead when the peer is gone, the copy cannot be made,
    // or it would pass a cap.  Never throws.
    void send(const vsan::host::header &h, std::span<const uint8_t> payload) noexcept;
    // Sends text as datagrams of at most kMaxPayload bytes under h, each but
    // the last flagged "more"; what the socket does not take is queued
    // without a copy (the fragments share text).  Never throws.
    void send_fragments(const vsan::host::header &h, const std::shared_ptr<const std::string> &text) noexcept;
    // Sends what is queued, as far as the socket takes it.
    void flush() noexcept;
    bool has_queued() const noexcept { return head_ < queue_.size(); }
    bool watching_output = false; // epoll reports when the socket takes more

    // Memory held elsewhere for this connection (its parked replies):
    // counted as if queued.  charge() is false, and the connection is
    // dead, when it would pass a cap; release() gives it back.
    bool charge(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;
    std::size_t held() const noexcept { return held_; }
    std::size_t parked = 0; // replies parked for it (delays.cpp)

private:
    struct pending {
        vsan::host::header h;
        std::vector<uint8_t> own;                // a copied payload, or
        std::shared_ptr<const std::string> text; // a fragment of a shared text
        std::size_t off = 0, len = 0;
        std::size_t cost = 0;
        std::span<const uint8_t> payload() const noexcept
        {
            if (text)
                return {reinterpret_cast<const uint8_t *>(text->data()) + off, len};
            return own;
        }
    };

    // A queue element's room: the vector grows by doubling, so up to twice
    // the element itself.
    static constexpr std::size_t slot_cost = 2 * sizeof(pending);

    static const std::shared_ptr<const std::string> &no_name();
    void fail(int err) noexcept;
    void drop(const char *why) noexcept;
    bool try_send(const vsan::host::header &h, std::span<const uint8_t> payload) noexcept;
    void enqueue(pending p) noexcept;
    void drained() noexcept;

    uint64_t id_;
    int fd_;
    unsigned vdc_;
    output_account &account_;
    std::shared_ptr<const std::string> session_ = no_name();
    std::vector<pending> queue_; // from queue_[head_] on: what the socket has not taken yet
    std::size_t head_ = 0;
    std::size_t held_ = 0;
};

// Gives memory back to the system once queues that held much have drained.
void give_back_memory(output_account &account) noexcept;

} // namespace vsan::sim
