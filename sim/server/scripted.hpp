// What the server keeps for scripted answers and waits: the handler of
// each request (a test's session that answers it), the requests parked
// until their handler answers, and the wait_call requests parked until a
// matching call is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_log.hpp"
#include "delayed.hpp"
#include "fault.hpp"
#include "request_args.hpp"
#include "host/endpoint/frame.hpp"

namespace vsan::sim {

struct request_handler {
    uint64_t session = 0;     // the connection that answers
    uint32_t timeout_ms = 0;  // how long a request waits for its answer
};

// A request waiting for its handler's answer.
struct parked_call {
    uint64_t client = 0;      // the connection that sent it
    uint64_t handler = 0;     // the connection it was forwarded to
    vsan::host::header h;
    std::vector<uint8_t> payload;
    std::optional<fault> f;   // a fault that acts on its reply (truncate, delay_ms)
    call_entry entry;         // its call-log entry so far
    uint32_t timeout_ms = 0;
    uint64_t due = 0;         // of its limit on the server's timer
    timer_slot late;          // for its late reply under delay_ms, reserved when it came
};

// What a handler answered (or what stood in for its answer).
struct handler_answer {
    enum class kind { serve, status, payload, fail, timeout } what = kind::fail;
    uint32_t status = 0;         // status
    std::vector<uint8_t> reply;  // payload
    std::string error;           // fail, timeout: the call log's "error"
};

// A wait_call waiting for its call.  It first looks through the log as it
// stands, a piece per turn of the loop (a long log holds no one up), then
// waits in the index for the calls logged after.
struct call_waiter {
    uint64_t session = 0;
    uint32_t token = 0;
    uint32_t opcode = 0;
    arg_pattern pattern;      // arguments to match
    uint64_t since = 0;       // the first log index that counts
    uint64_t due = 0;         // of its limit on the timer (none with once)
    bool once = false;        // timeout_ms 0: it looks at the log as it stands, then times out
    bool scanning = true;     // still looking through the log; else in the index
    uint64_t next = 0;        // scanning: the log index to look at next
    uint64_t clears = 0;      // scanning: the log's clears() when next was set
};

// The parked waits by what they wait for: a call's request, and the first
// argument of its pattern with that argument's value as JSON text (none for
// a wait on any call of the request).  A logged call looks up only the
// waits of its request that its own arguments name, so that the number of
// waits does not slow it.
class wait_index {
public:
    // Throws std::bad_alloc (the index then as it was).
    void add(uint64_t id, const call_waiter &w);
    void remove(uint64_t id, const call_waiter &w) noexcept;
    bool waits_for(uint32_t opcode) const noexcept { return opcodes_.contains(opcode); }
    // The ids of the waits that a call of opcode with these arguments (an
    // object, null when they cannot be shown) may meet, in the order they
    // were parked.  Throws std::bad_alloc.
    std::vector<uint64_t> candidates(uint32_t opcode, const nlohmann::json &args) const;

private:
    static std::string key_of(const call_waiter &w);
    std::map<std::pair<uint32_t, std::string>, std::vector<uint64_t>> by_key_;
    std::map<uint32_t, std::size_t> opcodes_; // waits per request
};

struct scripted {
    // Bounds: a client that sends without end parks no more than this.
    static constexpr std::size_t max_parked_calls = 1024;
    static constexpr std::size_t max_waiters = 1024;
    static constexpr uint32_t default_timeout_ms = 5000;

    std::map<uint32_t, request_handler> handlers; // by opcode
    std::map<uint64_t, parked_call> calls;        // by the id the handler is given
    std::map<uint64_t, call_waiter> waiters;      // by id, every wait parked
    wait_index index;                             // those done looking through the log
    std::vector<uint64_t> scanning;               // those still looking, oldest first
    uint64_t next_id = 1;
};

} // namespace vsan::sim
