// The seam between the simulator's server (socket loop, sessions, faults,
// call log, control dispatch) and its model (database, request parsing and
// reply building per request family, seed and state files).  The server
// owns descriptors and sessions; the model owns every byte of VSAN state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsan::sim {

// A notification for every subscribed session; kind is a VSAN_HOST_NOTIFY_*.
struct notification {
    uint32_t kind = 0;
    std::vector<uint8_t> payload;
};

// What serving one request produced.
struct outcome {
    std::vector<uint8_t> reply;     // reply payload in the layout of its opcode
    uint32_t status = 0;            // the status word the reply carries
    std::string request = "unknown"; // request name for the call log ("create", ...)
    nlohmann::json args = nlohmann::json::object(); // decoded arguments for the call log
    std::string error;              // why a request was refused as malformed ("" when it was not)
    std::vector<notification> notes; // to send after the reply
};

// A seed or state file that cannot be used: file, where in it, what is wrong.
class load_error : public std::runtime_error {
public:
    load_error(const std::string &file, const std::string &where, const std::string &what)
        : std::runtime_error(file + ": " + where + ": " + what)
    {
    }
};

class model {
public:
    virtual ~model() = default;

    // Serves one request addressed to the manager of VDC vdc.  Never throws:
    // a short or malformed request, an unknown opcode or a lack of memory is
    // an error reply (and the database is unchanged).  A change is durable
    // (committed to the state file, when there is one) before this returns.
    virtual outcome handle(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload) noexcept = 0;

    // The control operations that concern the database: "reset", "dump",
    // "emit", "fctimer_set".  Returns the answer object ({"ok": ...});
    // notifications to send go to notes.  Never throws.
    virtual nlohmann::json control(const nlohmann::json &request, std::vector<notification> &notes) noexcept = 0;

    // The seed's "faults" array (empty when it has none), for the server to
    // put in force at start; the model only checks that it is an array.
    virtual nlohmann::json seed_faults() const = 0;

    // The request name of an opcode for the call log ("unknown" for none).
    static const char *request_name(uint32_t opcode) noexcept;
};

// Options of the model, from the command line.
struct model_options {
    std::string seed_file;   // "" for an empty database
    std::string state_file;  // "" for no persistence
    unsigned vdcs = 1;       // managers of VDC 1..vdcs
};

// Builds the model: loads the seed, then the state file when it exists (a
// state file overrides the seed; a new one is initialised from the seed).
// Throws load_error for a bad seed or a file that is not a state database
// of a known version (which is then left untouched).
std::unique_ptr<model> make_model(const model_options &options);

} // namespace vsan::sim
