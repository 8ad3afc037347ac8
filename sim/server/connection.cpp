#include "connection.hpp"

#include "capture_sink.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/endpoint/socket.hpp"

namespace vsan::sim {

namespace {

// Given back to the system once the queues drain after holding this much.
constexpr std::size_t give_back_threshold = std::size_t{1} << 20;

} // namespace

const std::shared_ptr<const std::string> &connection::no_name()
{
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

connection::~connection()
{
    close(fd_);
    queue_.clear();
    account_.held -= held_;
}

void connection::fail(int err) noexcept
{
    dead = true;
    if (err == EMSGSIZE)
        why_dead = "a datagram to it was larger than the transport allows";
    // A peer that went away (EPIPE, ECONNRESET) needs no word.
}

void connection::drop(const char *why) noexcept
{
    dead = true;
    try {
        why_dead = why;
    } catch (...) {
        // The reason is lost; the connection goes all the same.
    }
}

bool connection::charge(std::size_t bytes) noexcept
{
    static_assert(output_cap == 20971520 && output_account::cap == 67108864, "the texts below name the caps");
    if (held_ + bytes > output_cap) {
        drop("it left more than 20971520 bytes unread");
        return false;
    }
    if (account_.held + bytes > output_account::cap) {
        drop("the output left unread by all clients passed 67108864 bytes");
        return false;
    }
    held_ += bytes;
    account_.held += bytes;
    if (account_.held > account_.peak)
        account_.peak = account_.held;
    return true;
}

void connection::release(std::size_t bytes) noexcept
{
    held_ -= bytes;
    account_.held -= bytes;
}

// True when the datagram went out or the connection is dead; false when
// the socket is full.
bool connection::try_send(const vsan::host::header &h, std::span<const uint8_t> payload) noexcept
{
    int err = vsan::host::send_datagram(fd_, h, payload.data(), payload.size(), MSG_DONTWAIT);
    if (err == 0)
        return true;
    if (err == EAGAIN || err == EWOULDBLOCK)
        return false;
    fail(err);
    return true;
}

void connection::enqueue(pending p) noexcept
{
    if (!charge(p.cost))
        return;
    try {
        queue_.push_back(std::move(p));
    } catch (...) {
        release(p.cost);
        drop("out of memory for its replies");
    }
}

void connection::send(const vsan::host::header &h, std::span<const uint8_t> payload) noexcept
{
    if (dead)
        return;
    sim_capture().record(id_, peer_pid, name(), h, payload);
    if (!has_queued() && try_send(h, payload))
        return;
    pending p;
    p.h = h;
    try {
        p.own.assign(payload.begin(), payload.end());
    } catch (...) {
        drop("out of memory for its replies");
        return;
    }
    p.cost = slot_cost + (p.own.capacity() ? p.own.capacity() + allocation_overhead : 0);
    enqueue(std::move(p));
}

void connection::send_fragments(const vsan::host::header &h, const std::shared_ptr<const std::string> &text) noexcept
{
    std::size_t off = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text->data());
    do {
        if (dead)
            return;
        std::size_t n = std::min(text->size() - off, vsan::host::kMaxPayload);
        bool last = off + n >= text->size();
        vsan::host::header fh = h;
        fh.flags = last ? uint8_t{0} : vsan::host::kFlagMore;
        if (has_queued() || !try_send(fh, {bytes + off, n})) {
            pending p;
            p.h = fh;
            p.text = text;
            p.off = off;
            p.len = n;
            // The text is paid for by its last fragment, which frees it.
            p.cost = slot_cost + (last ? text->size() + allocation_overhead : 0);
            enqueue(std::move(p));
        }
        off += n;
    } while (off < text->size());
}

void connection::flush() noexcept
{
    while (!dead && has_queued()) {
        pending &p = queue_[head_];
        std::span<const uint8_t> payload = p.payload();
        int err = vsan::host::send_datagram(fd_, p.h, payload.data(), payload.size(), MSG_DONTWAIT);
        if (err == EAGAIN || err == EWOULDBLOCK)
            return;
        if (err != 0) {
            fail(err);
            return;
        }
        release(p.cost);
        p = pending{};
        ++head_;
    }
    if (!has_queued())
        drained();
    else if (head_ >= 64 && 2 * head_ >= queue_.size()) { // what was sent goes, now and then
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// A drained queue gives its room back.
void connection::drained() noexcept
{
    queue_.clear();
    queue_.shrink_to_fit();
    head_ = 0;
}

void give_back_memory(output_account &account) noexcept
{
    if (account.held == 0 && account.peak >= give_back_threshold) {
        account.peak = 0;
        malloc_trim(0);
    }
}

} // namespace vsan::sim
