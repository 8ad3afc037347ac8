// One transport session of the host platform, and every wait on it.
//
// Requests run the library's own request functions with the client's
// session handle.  Around each one the client gives the host platform what
// it needs to end the wait early: a per-thread limit (the client's
// timeout) and an interrupt check that runs Python's signal handlers (in
// the main thread) and sees close().  A KeyboardInterrupt then ends the
// request; its late reply is discarded by the platform, and the session
// stays usable.
//
// Locks: no lock of the client is ever waited for while holding the GIL,
// so a thread that holds one and needs the GIL can always get it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "values.hpp"
#include "vsan_host.h"

namespace vsan_py {

using clock = std::chrono::steady_clock;
using deadline = std::optional<clock::time_point>;

// When a wait of seconds (none: no limit) that starts now must end.
deadline deadline_of(std::optional<double> seconds);
bool passed(const deadline &when);
// Milliseconds until when, for a host wait (-1: no limit), at most cap.
int ms_until(const deadline &when, int cap = -1);

// A notification as a stream hands it on: its opcode and a copy of its
// bytes; or, in its place in line, the mark that notifications were lost.
struct note {
    uint32_t opcode = 0;
    std::vector<uint8_t> data;
    bool lost = false;
};

// What one stream of notifications has been handed and not yet read.
struct stream_queue {
    std::deque<note> items;
    std::atomic<bool> closed{false};
};

// What an interrupt check looks at while a thread waits on the platform.
struct wait_context {
    const std::atomic<bool> *client_closed = nullptr;
    const std::atomic<bool> *stream_closed = nullptr;
    bool main_thread = false;
    bool interrupted = false; // a signal handler raised (the error is kept)
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;

    // Runs the check now (GIL not held): true when the wait should end.
    bool check();
    // Raises what a signal handler raised, if one did (GIL held).
    void rethrow();
    ~wait_context();
};

// Installs the interrupt check and the per-thread limit for one wait of the
// calling thread (GIL not held), and removes them again.
class waiting {
public:
    waiting(wait_context &ctx, int limit_ms);
    ~waiting();
    waiting(const waiting &) = delete;
    waiting &operator=(const waiting &) = delete;
};

class client {
public:
    client(const std::string &name, uint32_t vdc, std::optional<double> timeout,
           std::optional<std::string> runtime_dir);
    ~client();
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    // Closes the session: calls still waiting end with TransportError at
    // once, and the last of them unbinds it.  Closing twice does nothing.
    void close();
    bool closed() const { return closed_; }
    const std::string &name() const { return name_; }
    uint32_t vdc() const { return vdc_; }
    std::optional<double> timeout() const { return timeout_; }
    const std::optional<std::string> &runtime_dir() const { return runtime_dir_; }

    // Runs one request of the library, run(session) -> status, with the GIL
    // released; raises for a non-zero status (naming the request and the
    // VSAN), ReplyTimeout past the client's timeout, or what a signal
    // handler raised.
    template <typename Run>
    void call(uint32_t opcode, std::optional<uint32_t> vsan, Run &&run)
    {
        in_flight hold(*this);
        wait_context ctx;
        ctx.client_closed = &closed_;
        ctx.main_thread = is_main_thread();
        uint32_t status = 0;
        int err = 0;
        auto started = clock::now();
        {
            py::gil_scoped_release unlocked;
            waiting installed(ctx, limit_ms());
            status = run(handle_);
            err = errno;
        }
        if (status != VSAN_OK)
            fail(status, err, ctx, started, opcode, vsan);
    }

    // Subscribes the session (once) and adds a stream that receives every
    // notification from now on; subscribe=false receives only what is
    // addressed to this session alone (the simulator's handler calls).
    std::shared_ptr<stream_queue> open_stream(bool subscribe);
    // Ends a stream: it gets nothing more, and a wait on it ends.
    void close_stream(const std::shared_ptr<stream_queue> &stream);
    // The stream's next notification, or nothing when the deadline passes or
    // the stream is closed first.  Raises NotificationsLost once, in its
    // place in line, for whatever the host lost since the stream's last read.
    std::optional<note> next_note(const std::shared_ptr<stream_queue> &stream, const deadline &until);
    // A descriptor that polls readable when a notification may be waiting.
    int notification_fd();

    // One request of the simulator's control interface (JSON text in and
    // out), bounded by timeout (seconds).
    std::string sim_control(const std::string &request, double timeout);

private:
    // Counts a call in flight; the last one to end after close() unbinds
    // the session, so that close() never waits (a signal handler that
    // closes the client of the call it interrupts must not hang).
    class in_flight {
    public:
        explicit in_flight(client &c);
        ~in_flight() { c_.leave(); }
        in_flight(const in_flight &) = delete;
        in_flight &operator=(const in_flight &) = delete;

    private:
        client &c_;
    };

    static bool is_main_thread();
    int limit_ms() const;
    [[noreturn]] void fail(uint32_t status, int err, wait_context &ctx, clock::time_point started, uint32_t opcode,
                           std::optional<uint32_t> vsan) const;
    void subscribe_once();
    // One read of the session's notifications, handed to every open stream
    // (reader role held, GIL and lock_ not held), with a loss that the host
    // counted meanwhile marked ahead of it.  Returns 0 once something is
    // handed on, else the errno of the wait.
    int read_one(wait_context &ctx, int wait_ms);
    // Marks every open stream when the host counted a loss since the last
    // look (reader role held, lock_ held); true when it did.
    bool mark_losses();
    // Marks every open stream: notifications were lost (lock_ held).
    void mark_lost();

    std::string name_;
    uint32_t vdc_;
    std::optional<double> timeout_;
    std::optional<std::string> runtime_dir_;
    uint32_t handle_ = VSAN_HOST_BIND_FAILED;
    std::atomic<bool> closed_{false};
    std::atomic<int> in_flight_{0};
    std::atomic<bool> unbound_{false};
    void leave();
    void unbind_once();

    std::mutex subscribe_lock_;
    std::atomic<bool> subscribed_{false}; // read without subscribe_lock_ by a stream's reader
    std::mutex control_lock_;

    // The streams and the one reader of the session's notifications.
    std::mutex lock_;
    std::condition_variable changed_;
    bool reading_ = false;
    int opening_ = 0; // streams waiting to join: a reader lets them in between its reads
    std::vector<std::shared_ptr<stream_queue>> streams_;
    uint64_t lost_seen_ = 0; // the host's counts of losses, dropped + gaps, at the last look
};

} // namespace vsan_py
