// The seam between the simulator's server (socket loop, sessions, faults,
// call log, control dispatch) and its model (database, request parsing and
// reply building per request family, seed and state files).  The server
// owns descriptors and sessions; the model owns every byte of VSAN state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/types.hpp"

namespace vsan::sim {

// A notification for every subscribed session; kind is a VSAN_HOST_NOTIFY_*.
struct notification {
    uint32_t kind = 0;
    std::vector<uint8_t> payload;
};

// Why a request was answered with an error reply without being served;
// the call log's "error" text is made from it (refusal_text) when read.
enum class refusal : uint8_t {
    none,               // served (its status may still be a refusal of the manager's own)
    malformed,          // the payload is not what its opcode says
    unknown_opcode,     // no row for the opcode
    no_manager,         // no manager of that VDC
    state_write_failed, // the change could not be made durable
    no_memory,          // an allocation failed; the database is unchanged
};

// What serving one request produced.  Nothing here is for display: the
// call log keeps the request's bytes and shows its arguments when read.
struct outcome {
    std::vector<uint8_t> reply;      // reply payload in the layout of its opcode; empty with no_memory
                                     // when even the error reply could not be built
    uint32_t status = 0;             // the status word the reply carries
    refusal why = refusal::none;
    std::vector<notification> notes; // to send after the reply
};

namespace requests {
struct env;
struct step;
} // namespace requests

// One row of the simulator's own table of requests (model/requests/
// table.cpp).  It is written apart from the library's table on purpose,
// so that the two can be checked against each other; names and opcodes
// are those of vsan_request_table.
struct request_row {
    uint32_t opcode;
    const char *name;
    // Parses payload and serves it against the database into out; false
    // for a malformed request.  Throws only std::bad_alloc.
    bool (*serve)(const requests::env &e, std::span<const uint8_t> payload, requests::step &out);
    // The reply that the library's decoder of this opcode reads as status.
    codec::bytes (*error_reply)(uint32_t status);
    // The arguments as the call log shows them (JSON text of an object:
    // {"vsan":10}), or why the payload is malformed.
    codec::result<std::string> (*args)(std::span<const uint8_t> payload);
    // The same for a request whose values are all defaults: the names of
    // its arguments and the kind of each, for what matches on them.
    std::string (*default_args)();
};

// Every row, by ascending opcode.
std::span<const request_row> request_rows() noexcept;
// The row of an opcode or of a request name ("create"); nullptr for none.
const request_row *find_request(uint32_t opcode) noexcept;
const request_row *find_request(std::string_view name) noexcept;
// The request name of an opcode; "unknown" for none.
const char *request_name(uint32_t opcode) noexcept;
// The row's error reply; the status word alone for an unknown opcode.
codec::bytes error_reply(uint32_t opcode, uint32_t status);
// The arguments of a request as the call log shows them; {} for an unknown
// opcode or a malformed payload.  As JSON text, and as a JSON value (for
// comparisons; the value costs the JSON library, the text does not).
std::string request_args_text(uint32_t opcode, std::span<const uint8_t> payload);
nlohmann::json request_args(uint32_t opcode, std::span<const uint8_t> payload);
// The call log's "error" of a refusal ("" for none): the parser's sentence
// for a malformed payload, "unknown opcode 7", "no manager of VDC 3", ...
std::string refusal_text(refusal why, uint32_t opcode, unsigned vdc, std::span<const uint8_t> payload);

// A seed or state file that cannot be used: file, where in it, what is wrong.
class load_error : public std::runtime_error {
public:
    load_error(const std::string &file, const std::string &where, const std::string &what)
        : std::runtime_error(file + ": " + where + ": " + what)
    {
    }
};

// Makes room in an answer's text for a piece of budget more bytes: it grows
// by half at least, and never past limit and two pieces, so that a text
// holds about what it needs (grown by the string alone it would double, to
// up to twice the largest answer).  Throws std::bad_alloc.
inline void room_for_piece(std::string &text, std::size_t budget, std::size_t limit)
{
    constexpr std::size_t largest_piece = std::size_t{1} << 20;
    budget = std::min(budget, largest_piece);
    std::size_t need = text.size() + 2 * budget;
    if (need <= text.capacity())
        return;
    std::size_t grown = std::max(need, text.capacity() + text.capacity() / 2);
    // A fresh string, as reserve() on this one would double it all the same.
    std::string bigger;
    bigger.reserve(std::min(grown, limit + 2 * budget));
    bigger.append(text);
    text.swap(bigger);
}

// A control answer written in pieces between the loop's other work: the
// dump's (model::start_dump), the call log's (call_log::start_answer).
class answer_job {
public:
    enum class progress { more, done, too_large };
    virtual ~answer_job() = default;
    // Writes about budget more bytes of the answer; too_large once it
    // passed its limit (nothing more is written).  Throws only
    // std::bad_alloc.
    //
    // The dump's: a change to the database meanwhile starts it again (after
    // two such starts it finishes in one step), so that the answer is the
    // database at one moment.
    virtual progress step(std::size_t budget) = 0;
    // The answer's text ({"ok":true,"state":{...}} for the dump), once
    // step() said done.
    virtual std::string take() noexcept = 0;
    // The memory the answer holds so far (its text's allocated size): it
    // counts against the bounds on what is held for clients.
    virtual std::size_t held() const noexcept = 0;
};

class model {
public:
    virtual ~model() = default;

    // Serves one request addressed to the manager of VDC vdc.  Never throws:
    // a short or malformed request, an unknown opcode or a lack of memory is
    // an error reply (and the database is unchanged).  A change is durable
    // (committed to the state file, when there is one) before this returns.
    virtual outcome handle(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload) noexcept = 0;

    // The control verbs that concern the database (the server's table of
    // verbs calls them).  Each returns the answer object ({"ok": ...});
    // notifications to send go to notes.  They throw only std::bad_alloc,
    // and leave the database unchanged when they do.
    virtual nlohmann::json reset() = 0;
    virtual nlohmann::json dump() = 0;
    // The dump as a job of pieces whose text stays within limit bytes; the
    // model must outlive it.
    virtual std::unique_ptr<answer_job> start_dump(std::size_t limit) = 0;
    virtual nlohmann::json emit(const nlohmann::json &request, std::vector<notification> &notes) = 0;
    virtual nlohmann::json fctimer_set(const nlohmann::json &request, std::vector<notification> &notes) = 0;

    // The seed's "faults" array (empty when it has none), for the server to
    // put in force at start; the model only checks that it is an array.
    virtual nlohmann::json seed_faults() const = 0;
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
