#include "connection.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "host/endpoint/socket.hpp"

namespace vsan::sim {

const std::shared_ptr<const std::string> &connection::no_name()
{
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

connection::~connection()
{
    close(fd_);
}

void connection::fail(int err)
{
    dead = true;
    if (err == EMSGSIZE)
        why_dead = "a datagram to it was larger than the transport allows";
    // A peer that went away (EPIPE, ECONNRESET) needs no word.
}

void connection::send(const vsan::host::header &h, std::span<const uint8_t> payload)
{
    if (dead)
        return;
    if (queue_.empty()) {
        int err = vsan::host::send_datagram(fd_, h, payload.data(), payload.size(), MSG_DONTWAIT);
        if (err == 0)
            return;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            fail(err);
            return;
        }
    }
    std::size_t bytes = vsan::host::kHeaderSize + payload.size();
    if (queued_bytes_ + bytes > output_cap) {
        dead = true;
        why_dead = "it left more than " + std::to_string(output_cap) + " bytes unread";
        return;
    }
    queue_.push_back({h, std::vector<uint8_t>(payload.begin(), payload.end())});
    queued_bytes_ += bytes;
}

void connection::flush()
{
    while (!dead && !queue_.empty()) {
        const pending &p = queue_.front();
        int err = vsan::host::send_datagram(fd_, p.h, p.payload.data(), p.payload.size(), MSG_DONTWAIT);
        if (err == EAGAIN || err == EWOULDBLOCK)
            return;
        if (err != 0) {
            fail(err);
            return;
        }
        queued_bytes_ -= vsan::host::kHeaderSize + p.payload.size();
        queue_.pop_front();
    }
}

} // namespace vsan::sim
