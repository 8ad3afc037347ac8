// VSAN-by-attribute query (107): the VSANs whose attribute has the value
// asked for; a value of no bytes asks for the VSANs that have the attribute.
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

step find(const env &e, const find_args &a)
{
    find_reply r;
    r.vsans.bits = e.db.with_attr(a.wanted.id, a.wanted.value);
    return answer(status::ok, build_find_reply(r));
}

} // namespace

bool serve_find(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_find, find, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> query_rows() noexcept
{
    static constexpr std::array rows{
        request_row{opcode::find, "find", serve_find, [](uint32_t s) { return build_find_reply({s, {}}); },
                    shown<parse_find>,
                    shown_default<parse_find>},
    };
    return rows;
}

} // namespace vsan::sim::requests
