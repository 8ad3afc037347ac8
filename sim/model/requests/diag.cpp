// The diagnostic texts: the generated ASCII text (113) and the debug-flag
// text (134), both as the seed gives them.
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

step ascii(const env &e, const ascii_args &) { return answer(status::ok, build_ascii_reply({status::ok, e.db.text.ascii})); }

step debug_flags(const env &e, const debug_flags_args &)
{
    return answer(status::ok, build_debug_flags_reply({e.db.text.debug_flags}));
}

} // namespace

bool serve_ascii(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_ascii, ascii, e, payload, out);
}

bool serve_debug_flags(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_debug_flags, debug_flags, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> diag_rows() noexcept
{
    static constexpr std::array rows{
        request_row{opcode::ascii, "ascii", serve_ascii, [](uint32_t s) { return build_ascii_reply({s, {}}); },
                    shown<parse_ascii>,
                    shown_default<parse_ascii>},
        request_row{opcode::debug_flags, "debug_flags", serve_debug_flags,
                    [](uint32_t s) { return s == 0 ? build_debug_flags_reply({}) : bytes{}; }, shown<parse_debug_flags>,
                    shown_default<parse_debug_flags>},
    };
    return rows;
}

} // namespace vsan::sim::requests
