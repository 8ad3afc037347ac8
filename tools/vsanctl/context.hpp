// What every command shares: the global options and the session to the
// manager, opened on first use.  --timeout is one deadline for the whole
// command (connect and hello included); without it each wait has
// default_wait_ms of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vsanctl {

constexpr int default_wait_ms = 10000;

struct options {
    bool json = false;
    bool pretty = false;
    int timeout_ms = default_wait_ms;
    bool timeout_given = false; // --timeout on the command line
};

class context {
public:
    explicit context(const options &opts);
    context(const context &) = delete;
    context &operator=(const context &) = delete;
    ~context();

    const options &opts() const { return opts_; }
    bool json() const { return opts_.json; }

    // The session, opened on the first call, with the time left of the
    // command's deadline set for the waits that follow: call it before
    // each request.  Throws failure naming the runtime directory when no
    // manager listens there, or when the deadline has passed.
    uint32_t session();
    // Whether a session is open (for the interrupt handler).
    bool is_open() const { return opened_; }
    uint32_t handle() const { return session_; }

    // ms left of --timeout (-1: no deadline).
    int remaining_ms() const;

    // Sends the session's requests for VDC 1 to the manager of VDC text
    // (1-256) instead; throws usage_error for another number, failure when
    // the host platform refuses.
    void use_vdc(const std::string &text);

    // Sends request_json to the simulator's control interface and returns
    // its answer; throws failure when it cannot, or when the answer is
    // {"ok": false}.
    std::string sim_control(const std::string &request_json, const std::string &what);

private:
    options opts_;
    std::chrono::steady_clock::time_point deadline_;
    uint32_t session_ = 0xFFFFFFFFu;
    bool opened_ = false;
};

} // namespace vsanctl
