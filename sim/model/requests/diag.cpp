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

void add_diag(table &t)
{
    t[opcode::ascii] = make(parse_ascii, ascii);
    t[opcode::debug_flags] = make(parse_debug_flags, debug_flags);
}

} // namespace vsan::sim::requests
