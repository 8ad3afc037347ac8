// The simulator's request parsers, on any payload under any opcode.  Each
// must refuse with a reason or accept; what it accepts must be a request
// in its one exact layout: the library's builder, fed the parsed
// arguments, gives back the very payload (the 4 bytes of 113 and 134, and
// the bitmap bytes past the length word of 8002, carry nothing).
//
// Input: opcode selector byte, then the request payload.
#include <span>

#include "sim_bridge.hpp"

namespace {

namespace codec = fuzz::sim::codec;
using fuzz::sim::bytes;
using fuzz::sim::lib_request;

// The opcode that a selector byte stands for: the public table's row
// selector % VSAN_REQUEST_COUNT (the seeds are written in the same order).
uint32_t opcode_of(uint8_t selector)
{
    size_t count = 0;
    const vsan_request_kind *table = vsan_request_table(&count);
    return table[selector % count].opcode;
}

template <class Args>
void accepted_is_exact(const codec::result<Args> &r, std::span<const uint8_t> payload)
{
    if (!r.ok()) {
        FUZZ_CHECK(!r.error().empty());
        return;
    }
    bytes again = lib_request(r.value());
    FUZZ_CHECK(again.size() == payload.size());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin()));
}

void parse(uint32_t op, std::span<const uint8_t> p)
{
    switch (op) {
    case VSAN_OP_ATTR_UPDATE: accepted_is_exact(codec::parse_attr_update(p), p); break;
    case VSAN_OP_GLOBAL_ATTR_UPDATE: accepted_is_exact(codec::parse_global_attr_update(p), p); break;
    case VSAN_OP_FIND: accepted_is_exact(codec::parse_find(p), p); break;
    case VSAN_OP_STATE: accepted_is_exact(codec::parse_state(p), p); break;
    case VSAN_OP_NAME_TO_ID: accepted_is_exact(codec::parse_name_to_id(p), p); break;
    case VSAN_OP_CREATE: accepted_is_exact(codec::parse_create(p), p); break;
    case VSAN_OP_REMOVE: accepted_is_exact(codec::parse_remove(p), p); break;
    case VSAN_OP_ATTR_REMOVE: accepted_is_exact(codec::parse_attr_remove(p), p); break;
    case VSAN_OP_ASCII: FUZZ_CHECK(codec::parse_ascii(p).ok() == (p.size() == 4)); break;
    case VSAN_OP_PORT: accepted_is_exact(codec::parse_port(p), p); break;
    case VSAN_OP_PORT_ACTIVE: accepted_is_exact(codec::parse_port_active(p), p); break;
    case VSAN_OP_TRUNK: accepted_is_exact(codec::parse_trunk(p), p); break;
    case VSAN_OP_TRUNK_ACTIVE: accepted_is_exact(codec::parse_trunk_active(p), p); break;
    case VSAN_OP_PORT_UPDATE: accepted_is_exact(codec::parse_port_update(p), p); break;
    case VSAN_OP_TRUNK_UPDATE: accepted_is_exact(codec::parse_trunk_update(p), p); break;
    case VSAN_OP_MEMBERS:
    case VSAN_OP_TRUNK_MEMBERS: {
        auto r = op == VSAN_OP_MEMBERS ? codec::parse_members(p) : codec::parse_trunk_members(p);
        if (!r.ok()) {
            FUZZ_CHECK(!r.error().empty());
            break;
        }
        bytes again = lib_request(r.value(), op == VSAN_OP_TRUNK_MEMBERS);
        FUZZ_CHECK(again.size() == p.size() && std::equal(again.begin(), again.end(), p.begin()));
        break;
    }
    case VSAN_OP_DEBUG_FLAGS: FUZZ_CHECK(codec::parse_debug_flags(p).ok() == (p.size() == 4)); break;
    case VSAN_OP_ISCSI_GET: accepted_is_exact(codec::parse_iscsi_get(p), p); break;
    case VSAN_OP_ISCSI_SET: accepted_is_exact(codec::parse_iscsi_set(p), p); break;
    case VSAN_OP_FCTIMER: {
        auto r = codec::parse_fctimer(p);
        if (!r.ok()) {
            FUZZ_CHECK(!r.error().empty());
            break;
        }
        bytes again = lib_request(r.value());
        FUZZ_CHECK(again.size() == p.size() && p.size() == 520);
        uint32_t used = 8 + r.value().vsans.len; // selector, length word, the bytes it names
        FUZZ_CHECK(std::equal(again.begin(), again.begin() + used, p.begin()));
        for (size_t i = used; i < again.size(); i++)
            FUZZ_CHECK(again[i] == 0);
        break;
    }
    default: fuzz::fail("a request of the public table that this target does not parse", __FILE__, __LINE__);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint32_t op = opcode_of(in.byte());
    fuzz::payload pl(in.rest());
    std::span<const uint8_t> p(pl.data(), pl.size());
    parse(op, p);
    // The call log's view of the same request: never throws, and agrees.
    const vsan::sim::request_row *row = vsan::sim::find_request(op);
    FUZZ_CHECK(row != nullptr);
    auto j = row->args(p);
    FUZZ_CHECK(j.ok() || !j.error().empty());
    return 0;
}
