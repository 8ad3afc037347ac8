// The simulator's table of requests: one row per request, with its name,
// its parse-and-serve, its error reply and how its arguments are shown.
// Each family's source (requests/<family>.cpp) keeps its rows beside its
// serves; this joins them and finds a row.
// The names and opcodes are those of the library's vsan_request_table,
// written out again here on purpose (a test checks the two agree), so
// that the simulator shares no request code with the library.
//
// Error replies: the status word where the reply has one, the rest of the
// reply's fixed part zero (a bitmap length word is 512, so that a decoder
// that checks it before the status still reaches the status).  108 has no
// status: its state word is the status.  117 has the port value 0 first,
// then the status.  134 has no status word at all: status 0 gives an empty
// text, any other status an empty payload, which the library's decoder
// reads as VSAN_ERR_FAILURE (no terminated text).  An unknown opcode gets
// the status word alone.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "request.hpp"

namespace vsan::sim {
namespace {

using namespace codec;
using namespace requests;

// The families' rows, joined once and kept in opcode order (no allocation:
// the table is looked up under memory exhaustion too).
constexpr std::size_t max_rows = 64;

struct joined_rows {
    std::array<request_row, max_rows> rows{};
    std::size_t count = 0;
};

joined_rows join() noexcept
{
    joined_rows j;
    for (auto family : {attr_rows, diag_rows, fctimer_rows, iscsi_rows, lifecycle_rows, listing_rows, port_rows,
                        query_rows, trunk_rows})
        for (const request_row &r : family()) {
            if (j.count == max_rows)
                std::abort(); // more requests than max_rows: raise it
            j.rows[j.count++] = r;
        }
    std::sort(j.rows.begin(), j.rows.begin() + static_cast<std::ptrdiff_t>(j.count),
              [](const request_row &x, const request_row &y) { return x.opcode < y.opcode; });
    return j;
}

std::span<const request_row> all_rows() noexcept
{
    static const joined_rows j = join();
    return {j.rows.data(), j.count};
}

} // namespace

std::span<const request_row> request_rows() noexcept
{
    return all_rows();
}

const request_row *find_request(uint32_t opcode) noexcept
{
    std::span<const request_row> rows = all_rows();
    auto it = std::lower_bound(rows.begin(), rows.end(), opcode,
                               [](const request_row &r, uint32_t op) { return r.opcode < op; });
    return it != rows.end() && it->opcode == opcode ? &*it : nullptr;
}

namespace requests {

refusal serve_request(const env &e, uint32_t opcode, std::span<const uint8_t> payload, step &out)
{
    const request_row *r = find_request(opcode);
    if (!r)
        return refusal::unknown_opcode;
    if (e.vdc < 1 || e.vdc > e.db.globals.size())
        return refusal::no_manager;
    return r->serve(e, payload, out) ? refusal::none : refusal::malformed;
}

} // namespace requests

const request_row *find_request(std::string_view name) noexcept
{
    for (const request_row &r : all_rows())
        if (name == r.name)
            return &r;
    return nullptr;
}

const char *request_name(uint32_t opcode) noexcept
{
    const request_row *r = find_request(opcode);
    return r ? r->name : "unknown";
}

bytes error_reply(uint32_t opcode, uint32_t status)
{
    const request_row *r = find_request(opcode);
    return r ? r->error_reply(status) : status_only(status);
}

std::string request_args_text(uint32_t opcode, std::span<const uint8_t> payload)
{
    const request_row *r = find_request(opcode);
    if (!r)
        return "{}";
    result<std::string> args = r->args(payload);
    return args ? std::move(args.value()) : std::string("{}");
}

nlohmann::json request_args(uint32_t opcode, std::span<const uint8_t> payload)
{
    return nlohmann::json::parse(request_args_text(opcode, payload));
}

std::string refusal_text(refusal why, uint32_t opcode, unsigned vdc, std::span<const uint8_t> payload)
{
    switch (why) {
    case refusal::none:
        return "";
    case refusal::malformed: {
        const request_row *r = find_request(opcode);
        result<std::string> args = r ? r->args(payload) : parse_error{"unknown opcode"};
        return args ? "" : args.error();
    }
    case refusal::unknown_opcode:
        return "unknown opcode " + std::to_string(opcode);
    case refusal::no_manager:
        return "no manager of VDC " + std::to_string(vdc);
    case refusal::state_write_failed:
        return "the change could not be written to the state file";
    case refusal::no_memory:
        return "out of memory";
    }
    return "";
}

} // namespace vsan::sim
