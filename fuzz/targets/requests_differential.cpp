// Request arguments -> the library's builder -> the simulator's parser:
// every request must come back with the arguments it was built from.
//
// Input: request selector byte (a row of the public table of requests), then
// the bytes the arguments are drawn from.
#include <string>

#include "sim_bridge.hpp"

namespace {

namespace codec = fuzz::sim::codec;
using fuzz::sim::bytes;
using fuzz::sim::lib_request;

// A name as the library's callers hold it: bytes up to a NUL (or the end).
std::string name(fuzz::input &in)
{
    std::vector<uint8_t> b = in.bytes(in.byte() % 64);
    std::string s(b.begin(), b.end());
    return s.c_str();
}

// A bitmap whose length word is at most 512 and whose bytes past it are 0,
// the form the parser hands back.
codec::bitmap bitmap(fuzz::input &in)
{
    codec::bitmap b;
    b.len = in.word() % (codec::bitmap_bytes + 1);
    std::vector<uint8_t> bits = in.bytes(b.len);
    std::copy(bits.begin(), bits.end(), b.bits.begin());
    return b;
}

std::vector<codec::attr> attrs(fuzz::input &in)
{
    std::vector<codec::attr> out;
    for (int n = in.byte() % 6; n > 0; n--) {
        codec::attr a;
        a.id = in.word();
        a.value = in.bytes(in.byte() % 16);
        out.push_back(a);
    }
    return out;
}

codec::port_id port_id(fuzz::input &in)
{
    codec::port_id p{};
    std::vector<uint8_t> b = in.bytes(8);
    std::copy(b.begin(), b.end(), p.begin());
    return p;
}

template <class Args, class Parse>
void round_trip(const Args &a, Parse parse)
{
    bytes wire = lib_request(a);
    auto r = parse(std::span<const uint8_t>(wire));
    if (!r.ok())
        fuzz::fail(r.error().c_str(), __FILE__, __LINE__);
    FUZZ_CHECK(r.value() == a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    size_t count = 0;
    const vsan_request_kind *table = vsan_request_table(&count);
    uint32_t op = table[in.byte() % count].opcode; // the seeds are named after the rows
    switch (op) {
    case VSAN_OP_ATTR_UPDATE: round_trip(codec::attr_update_args{in.word(), attrs(in)}, codec::parse_attr_update); break;
    case VSAN_OP_GLOBAL_ATTR_UPDATE: round_trip(codec::global_attr_update_args{attrs(in)}, codec::parse_global_attr_update); break;
    case VSAN_OP_FIND: {
        codec::find_args a;
        a.wanted.id = in.word();
        a.wanted.value = in.bytes(in.byte());
        round_trip(a, codec::parse_find);
        break;
    }
    case VSAN_OP_STATE: round_trip(codec::state_args{in.word()}, codec::parse_state); break;
    case VSAN_OP_NAME_TO_ID: round_trip(codec::name_to_id_args{name(in)}, codec::parse_name_to_id); break;
    case VSAN_OP_CREATE: {
        codec::create_args a;
        a.vsan = in.word();
        a.create_arg = in.word();
        a.name = name(in);
        round_trip(a, codec::parse_create);
        break;
    }
    case VSAN_OP_REMOVE: round_trip(codec::remove_args{in.word()}, codec::parse_remove); break;
    case VSAN_OP_ATTR_REMOVE: {
        uint32_t vsan = in.word();
        round_trip(codec::attr_remove_args{vsan, in.word()}, codec::parse_attr_remove);
        break;
    }
    case VSAN_OP_ASCII: round_trip(codec::ascii_args{}, codec::parse_ascii); break;
    case VSAN_OP_DEBUG_FLAGS: round_trip(codec::debug_flags_args{}, codec::parse_debug_flags); break;
    case VSAN_OP_PORT: round_trip(codec::port_args{in.word()}, codec::parse_port); break;
    case VSAN_OP_PORT_ACTIVE: {
        codec::port_active_args a;
        for (int n = in.byte() % 16; n > 0; n--)
            a.ports.push_back(in.word());
        round_trip(a, codec::parse_port_active);
        break;
    }
    case VSAN_OP_PORT_UPDATE: {
        codec::port_update_args a;
        a.port = port_id(in);
        a.vsan = in.word();
        round_trip(a, codec::parse_port_update);
        break;
    }
    case VSAN_OP_TRUNK: round_trip(codec::trunk_args{in.word()}, codec::parse_trunk); break;
    case VSAN_OP_TRUNK_ACTIVE: round_trip(codec::trunk_active_args{in.word()}, codec::parse_trunk_active); break;
    case VSAN_OP_TRUNK_UPDATE: {
        codec::trunk_update_args a;
        a.port = port_id(in);
        a.trunking_arg = in.word();
        a.vsans = bitmap(in);
        round_trip(a, codec::parse_trunk_update);
        break;
    }
    case VSAN_OP_MEMBERS:
    case VSAN_OP_TRUNK_MEMBERS: {
        bool trunking = op == VSAN_OP_TRUNK_MEMBERS;
        codec::members_args a{in.word()};
        bytes wire = lib_request(a, trunking);
        auto r = trunking ? codec::parse_trunk_members(wire) : codec::parse_members(wire);
        FUZZ_CHECK(r.ok() && r.value() == a);
        break;
    }
    case VSAN_OP_ISCSI_GET: round_trip(codec::iscsi_get_args{name(in)}, codec::parse_iscsi_get); break;
    case VSAN_OP_ISCSI_SET: {
        codec::iscsi_set_args a;
        a.name = name(in);
        a.list_word = in.word();
        a.vsans = bitmap(in);
        round_trip(a, codec::parse_iscsi_set);
        break;
    }
    case VSAN_OP_FCTIMER: {
        codec::fctimer_args a;
        a.selector = in.word();
        a.vsans = bitmap(in);
        round_trip(a, codec::parse_fctimer);
        break;
    }
    default: fuzz::fail("a request of the public table that this target does not build", __FILE__, __LINE__);
    }
    return 0;
}
