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

} // namespace vsan::sim::requests
