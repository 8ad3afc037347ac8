// One client connection of the server: its session, and the datagrams it
// has not yet taken off its socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/endpoint/frame.hpp"

namespace vsan::sim {

class connection {
public:
    // Queued bytes beyond which a client that does not read is dropped: more
    // than the largest control answer, so that one always fits.
    static constexpr std::size_t output_cap = vsan::host::kMaxControlAnswer + (std::size_t{4} << 20);

    connection(uint64_t id, int fd, unsigned vdc) noexcept : id_(id), fd_(fd), vdc_(vdc) {}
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
    std::string why_dead;    // for stderr, when it is worth saying

    // Sends one datagram, or queues it when the socket is full.  Marks the
    // connection dead when the peer is gone or the queue would pass output_cap.
    void send(const vsan::host::header &h, std::span<const uint8_t> payload);
    // Sends what is queued, as far as the socket takes it.
    void flush();
    bool has_queued() const noexcept { return !queue_.empty(); }
    bool watching_output = false; // epoll reports when the socket takes more

private:
    struct pending {
        vsan::host::header h;
        std::vector<uint8_t> payload;
    };

    void fail(int err);

    static const std::shared_ptr<const std::string> &no_name();

    uint64_t id_;
    std::shared_ptr<const std::string> session_ = no_name();
    int fd_;
    unsigned vdc_;
    std::deque<pending> queue_;
    std::size_t queued_bytes_ = 0;
};

} // namespace vsan::sim
