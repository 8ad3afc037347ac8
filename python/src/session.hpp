// One transport session of the host platform and the waits on it.
//
// The library's own exchange waits without a limit and repeats its receive
// on every interrupt, so a Python caller could never get out of it with
// Ctrl-C.  The client therefore runs the exchange step itself, with the
// platform's calls that the library would make (mts_send, mts_rr_token_get,
// mts_recv, mts_drop) and the library's builders and decoders on both
// sides of it.  It waits with the GIL released, in slices: the session's
// receive limit is one slice, and between slices (or at once after an
// interrupt) the main thread runs Python's signal handlers.  A
// KeyboardInterrupt then drops the request; its late reply is discarded by
// token, so the session stays usable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "values.hpp"
#include "vsan_host.h"

namespace vsan_py {

// When a wait of seconds (none: no limit) that starts now must end.
std::optional<std::chrono::steady_clock::time_point> deadline_of(std::optional<double> seconds);
bool passed(const std::optional<std::chrono::steady_clock::time_point> &deadline);

// A received message, released with mts_drop when it goes out of scope.
class received {
public:
    received(uint32_t session) : session_(session) {}
    received(received &&other) noexcept;
    received(const received &) = delete;
    received &operator=(const received &) = delete;
    ~received();

    mts_msg *msg() { return &msg_; }
    const uint8_t *data() const { return static_cast<const uint8_t *>(mts_payload_get(&msg_)); }
    uint32_t size() const { return mts_payload_size(&msg_); }
    uint32_t opcode() const { return vsan_host_msg_opcode(&msg_); }
    void hold() { held_ = true; }
    // Releases the message now; false when the platform refused.
    bool release();

private:
    uint32_t session_;
    mts_msg msg_{};
    bool held_ = false;
};

class client {
public:
    static constexpr int slice_ms = 50;

    client(const std::string &name, uint32_t vdc, std::optional<double> timeout,
           std::optional<std::string> runtime_dir);
    ~client();
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    // Closes the session; waits for calls in flight, which end with a
    // TransportError within a slice.  Closing twice does nothing.
    void close();
    bool closed() const { return closed_; }
    const std::string &name() const { return name_; }
    uint32_t vdc() const { return vdc_; }
    std::optional<double> timeout() const { return timeout_; }

    // Sends the payload with opcode and returns the reply, or raises:
    // status_error with the library's status, or the Python error of a
    // signal handler.  A payload the builder could not make is
    // VSAN_ERR_FAILURE with nothing sent.
    received exchange(uint32_t opcode, const payload &request);

    // exchange, then decode(data, size) with the reply, then its release.
    template <typename Decode>
    py::object request(uint32_t opcode, const payload &request, Decode &&decode)
    {
        received reply = exchange(opcode, request);
        py::object result = decode(reply.data(), reply.size());
        if (!reply.release())
            throw status_error{VSAN_ERR_TRANSPORT, "releasing the reply failed", false};
        return result;
    }

    // A second session of the same name for requests that the library's
    // own request functions make and wait for (bound on first use, with
    // the client's timeout as its receive limit).  Such a wait cannot be
    // cut into slices: Ctrl-C is seen once it ends.
    uint32_t library_session();

    // Subscribes the session to every notification (once).
    void subscribe();
    // The next notification, or nothing when timeout (seconds; none: no
    // limit) passes first.
    std::optional<received> next_notification(std::optional<double> timeout);
    // A descriptor that polls readable when a notification may be waiting.
    int notification_fd();

    // One request of the simulator's control interface (JSON text in and
    // out).  The platform waits for the answer in one piece, so the wait is
    // bounded by timeout (seconds) rather than cut into slices.
    std::string sim_control(const std::string &request, double timeout);

private:
    using clock = std::chrono::steady_clock;
    // Runs Python's signal handlers (main thread) and the closing check
    // between two slices of a wait; raises what they raise.
    void between_slices();
    uint32_t live_handle() const;
    uint32_t bind(int limit_ms) const;

    std::string name_;
    uint32_t vdc_;
    std::optional<double> timeout_;
    std::optional<std::string> runtime_dir_;
    uint32_t handle_ = VSAN_HOST_BIND_FAILED;
    uint32_t library_handle_ = VSAN_HOST_BIND_FAILED;
    std::mutex library_lock_;
    bool subscribed_ = false;
    std::atomic<bool> closed_{false};
    std::mutex subscribe_lock_;
    std::mutex control_lock_;
    // Calls hold it shared; close() takes it alone.
    std::shared_mutex use_;
};

// A shared hold on a client for the length of one call.
class in_use {
public:
    explicit in_use(std::shared_mutex &m);
    ~in_use() { lock_.unlock(); }

private:
    std::shared_mutex &lock_;
};

} // namespace vsan_py
