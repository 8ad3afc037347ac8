// Per-VSAN FC timer values (8002): the value of the selector for each VSAN
// asked about that has one.  The flag byte is 1 when every VSAN asked about
// has a value, 0 when some were left out.
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

step fctimer(const env &e, const fctimer_args &a)
{
    fctimer_reply r;
    r.selector = a.selector;
    r.flag = 1;
    for (uint32_t v : a.vsans.vsans()) {
        auto it = e.db.fctimers.find({a.selector, v});
        if (it == e.db.fctimers.end())
            r.flag = 0;
        else
            r.values[v] = it->second;
    }
    return answer(status::ok, build_fctimer_reply(r));
}

} // namespace

bool serve_fctimer(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_fctimer, fctimer, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> fctimer_rows() noexcept
{
    static constexpr std::array rows{
        request_row{opcode::fctimer, "fctimer", serve_fctimer,
                    [](uint32_t s) { return build_fctimer_reply({s, 0, 0, {}}); }, shown<parse_fctimer>,
                    shown_default<parse_fctimer>},
    };
    return rows;
}

} // namespace vsan::sim::requests
