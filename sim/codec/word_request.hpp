// Requests that are one big-endian word (a VSAN id or a port value): the
// argument struct has that word as its only member.
#pragma once

#include <span>

#include "codec/request_reader.hpp"

namespace vsan::sim::codec::detail {

template <class Args>
result<Args> parse_word(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(4))
        return *e;
    if (auto e = r.ends_at(4))
        return *e;
    return Args{r.u32(0)};
}

} // namespace vsan::sim::codec::detail
