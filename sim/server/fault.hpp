// Faults put in force per request: what the simulator does to the next
// requests of that opcode (those whose arguments match, past the ones to
// skip) in place of, or on top of, serving them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "request_args.hpp"

namespace vsan::sim {

struct fault {
    uint32_t opcode = 0;
    std::optional<uint32_t> status;   // answer with this status word; the model is not asked
    std::optional<uint32_t> truncate; // cut the reply to this many bytes
    std::optional<uint32_t> delay_ms; // send the reply (or close) this much later
    bool no_reply = false;            // never answer; the model is not asked
    bool close = false;               // close the connection instead of answering; the model is not asked
    std::optional<uint64_t> count;    // requests it still applies to; none: until cleared
    uint64_t skip = 0;                // matching requests that still pass untouched first
    std::optional<arg_pattern> match; // none: every request; else the arguments that must be equal
    std::optional<std::string> session; // none: every client; else the session name it applies to

    // True when the request must not reach the model (the database stays unchanged).
    bool replaces_request() const noexcept { return status || no_reply || close; }
};

// "REQUEST:key[=value][,key[=value]]...", REQUEST a request name or an
// opcode, e.g. "name_to_id:status=vsan_not_found,count=2" or
// "110:status=0x40190105".  Throws std::invalid_argument naming what is wrong.
fault parse_fault_spec(std::string_view spec);

// A fault object of the control interface or of a seed's "faults" array
// (an "op" member is ignored).  Throws std::invalid_argument.
fault fault_from_json(const nlohmann::json &j);

nlohmann::json to_json(const fault &f);

// The call log's name of the fault: "status=0x40190105,delay_ms=200".
std::string describe(const fault &f);

// One fault per opcode; a new one for an opcode replaces the old.
class fault_table {
public:
    void set(const fault &f) { faults_[f.opcode] = f; }
    void clear() noexcept { faults_.clear(); }
    void clear(uint32_t opcode) noexcept { faults_.erase(opcode); }

    // True when the fault of opcode matches on arguments, so that take()
    // needs them.
    bool needs_args(uint32_t opcode) const;

    // The fault in force for one request of opcode from the session named
    // session whose call-log arguments are args (nullptr when they are not
    // needed or the request does not parse: a fault that matches on
    // arguments then does not apply), counted down (and removed once its
    // count is used up).
    std::optional<fault> take(uint32_t opcode, const nlohmann::json *args, std::string_view session);

    nlohmann::json to_json() const;

private:
    std::map<uint32_t, fault> faults_;
};

} // namespace vsan::sim
