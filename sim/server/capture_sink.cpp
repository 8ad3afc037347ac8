#include "capture_sink.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "capture/pcapng.hpp"

namespace vsan::sim {

namespace {

namespace pcapng = vsan::capture::pcapng;

uint64_t clock_ns(clockid_t clock) noexcept
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Requests waiting for their replies, beyond which the oldest are forgotten
// (their replies then carry no latency).
constexpr std::size_t max_waiting = 65536;

} // namespace

capture_sink &sim_capture() noexcept
{
    static capture_sink sink;
    return sink;
}

bool capture_sink::open(const std::string &path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0)
        return false;
    path_ = path;
    block_.resize(pcapng::shb_size("vsan-simd"));
    pcapng::write_shb(block_.data(), "vsan-simd");
    write_block();
    return true;
}

void capture_sink::write_block() noexcept
{
    size_t done = 0;
    while (done < block_.size()) {
        ssize_t n = ::write(fd_, block_.data() + done, block_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            if (done > 0)
                (void)!ftruncate(fd_, static_cast<off_t>(size_));
            (void)lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            lost_++;
            if (!said_) {
                said_ = true;
                (void)std::fprintf(stderr, "vsan-simd: --capture %s: cannot write: %s; records lost are counted\n",
                                   path_.c_str(), std::strerror(e));
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
    size_ += block_.size();
}

void capture_sink::record(uint64_t connection, uint32_t peer_pid, const std::string &session,
                          const vsan::host::header &h, std::span<const uint8_t> payload) noexcept
{
    using vsan::host::kind;
    if (fd_ < 0 || (h.type != kind::request && h.type != kind::reply && h.type != kind::notification))
        return;
    try {
        auto iface = interfaces_.find(connection);
        if (iface == interfaces_.end()) {
            const std::string description =
                "pid " + std::to_string(peer_pid) + " connection " + std::to_string(connection);
            block_.resize(pcapng::idb_size(session, description));
            pcapng::write_idb(block_.data(), session, description);
            write_block();
            iface = interfaces_.emplace(connection, static_cast<uint32_t>(interfaces_.size())).first;
        }
        capture::header r;
        r.flags = capture::flag_manager;
        r.pid = peer_pid;
        r.session = static_cast<uint32_t>(connection);
        r.opcode = h.opcode;
        r.token = h.token;
        r.payload_length = static_cast<uint32_t>(payload.size());
        const uint64_t key = (connection << 32) ^ h.token;
        if (h.type == kind::request) {
            r.kind = capture::kind::request;
            r.direction = capture::direction::to_manager;
            if (waiting_.size() >= max_waiting)
                waiting_.clear();
            waiting_[key] = clock_ns(CLOCK_MONOTONIC);
        } else {
            r.kind = h.type == kind::reply ? capture::kind::reply : capture::kind::notification;
            r.direction = capture::direction::from_manager;
            if (h.type == kind::reply)
                if (auto w = waiting_.find(key); w != waiting_.end()) {
                    r.latency_ns = clock_ns(CLOCK_MONOTONIC) - w->second;
                    waiting_.erase(w);
                }
        }
        const auto stored = static_cast<uint32_t>(payload.size());
        block_.resize(pcapng::epb_size(stored));
        pcapng::write_epb(block_.data(), iface->second, clock_ns(CLOCK_REALTIME), r, payload.data(), stored);
        write_block();
    } catch (const std::bad_alloc &) {
        lost_++;
    }
}

} // namespace vsan::sim
