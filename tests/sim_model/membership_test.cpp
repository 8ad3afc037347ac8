// Port, trunking and per-VSAN membership: the updates carry the interface
// index in a vsan_port_id, the reads name it as the port value.
#include <cstring>

#include "model_fixture.hpp"
#include "model/status.hpp"

namespace st = vsan::sim::status;

namespace {

// Each helper makes one full round trip: the library builds the request, send passes it to the
// model under its opcode, and the matching library parser reads the reply. Statuses are handed
// back instead of being checked, except in active, so tests can expect refusals too.
struct membership : ModelTest {
    uint32_t port_vsan(uint32_t port, uint32_t *vsan)
    {
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_get_port_membership_build_mts(port, vsan, &buf, &len);
        outcome o = send(114, buf, len);
        return vsan_get_port_membership_parse_reply(port, vsan, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
    }
    uint32_t set_port(vsan_port_id port, uint32_t vsan)
    {
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_update_port_membership_build_mts(port, vsan, &buf, &len);
        outcome o = send(118, buf, len);
        return vsan_update_port_membership_parse_reply(port, vsan, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
    }
    // The two lists of 115 for the ports asked about.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> active(std::vector<uint32_t> ports)
    {
        // list and count work in both directions. They go in describing the caller's ports and
        // come back as the parser's result, as do second and n2 for the VSANs.
        uint32_t *list = ports.data(), count = static_cast<uint32_t>(ports.size()), *second = nullptr, n2 = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_get_port_active_membership_build_mts(&list, &count, &second, &n2, &buf, &len);
        outcome o = send(115, buf, len);
        EXPECT_EQ(vsan_get_port_active_membership_parse_reply(&list, &count, &second, &n2, o.reply.data(),
                                                              static_cast<uint32_t>(o.reply.size())),
                  0u);
        // Both lists are copied into vectors before the buffers are freed; the two steps can't be
        // swapped.
        std::pair<std::vector<uint32_t>, std::vector<uint32_t>> r{{list, list + count}, {second, second + n2}};
        std::free(list);
        std::free(second);
        return r;
    }
    // Opcode 116 asks for the configured trunk list and any other value is sent as 117, the active
    // one. The status comes back through the pointer so that the return value can be the VSAN ids.
    std::vector<uint32_t> trunk(uint32_t port, uint32_t opcode, uint32_t *status)
    {
        void *buf = nullptr;
        uint32_t len = 0, asked = port;
        vsan_bitmap b{};
        if (opcode == 116) {
            vsan_get_port_trunking_membership_build_mts(port, &b, &buf, &len);
            outcome o = send(116, buf, len);
            *status = vsan_get_port_trunking_membership_parse_reply(port, &b, o.reply.data(),
                                                                    static_cast<uint32_t>(o.reply.size()));
        } else {
            vsan_get_port_active_trunking_membership_build_mts(&port, &b, &buf, &len);
            // Cleared after the request is built, so that the comparison with asked can pass only
            // if the parser wrote the port from the reply.
            port = 0;
            outcome o = send(117, buf, len);
            *status = vsan_get_port_active_trunking_membership_parse_reply(&port, &b, o.reply.data(),
                                                                           static_cast<uint32_t>(o.reply.size()));
            EXPECT_EQ(port, asked); // the port asked about comes back
        }
        return ids_of(b);
    }
    // The bitmap is taken by value because the library wants a pointer to it; the caller can pass
    // a temporary.
    uint32_t set_trunk(vsan_port_id port, uint32_t arg, vsan_bitmap b)
    {
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_update_port_trunking_membership_build_mts(port, arg, &b, &buf, &len);
        outcome o = send(119, buf, len);
        return vsan_update_port_trunking_membership_parse_reply(port, arg, &b, o.reply.data(),
                                                                static_cast<uint32_t>(o.reply.size()));
    }
    // (port, active) pairs of a 120 or 121 listing.
    std::vector<std::pair<uint32_t, uint32_t>> members(uint32_t opcode, uint32_t vsan, uint32_t *status)
    {
        void *buf = nullptr, *entries = nullptr;
        uint32_t len = 0, count = 0;
        // The requests of 120 and 121 have the same form, so one builder serves both and only the
        // parser is chosen by opcode.
        vsan_get_per_vsan_membership_info_build_mts(vsan, &entries, &count, &buf, &len);
        outcome o = send(opcode, buf, len);
        auto parse = opcode == 120 ? vsan_get_per_vsan_membership_info_parse_reply
                                   : vsan_get_per_vsan_trunking_membership_info_parse_reply;
        *status = parse(vsan, &entries, &count, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
        std::vector<std::pair<uint32_t, uint32_t>> r;
        auto p = static_cast<const uint8_t *>(entries);
        // An entry is two big-endian words, 8 bytes in all: 00 00 10 00 00 00 00 01 gives the pair
        // (4096, 1). The test of p covers a listing that left no buffer.
        for (uint32_t i = 0; i < count && p; ++i, p += 8)
            r.emplace_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3],
                           uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7]);
        std::free(entries);
        return r;
    }
};

using pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using ids = std::vector<uint32_t>;

} // namespace

TEST_F(membership, UpdateIsSeenByTheReads)
{
    uint32_t vsan = 0;
    // The port is not in the seed, so the update also has to add it. Its four bytes all differ,
    // which makes a mix-up of byte order between update and read show.
    EXPECT_EQ(set_port(port_id(0x01020304), 10), 0u);
    EXPECT_EQ(port_vsan(0x01020304, &vsan), 0u);
    EXPECT_EQ(vsan, 10u);
    // A VSAN that does not exist yet may be configured; the port is then not active.
    EXPECT_EQ(set_port(port_id(0x01020304), 77), 0u);
    EXPECT_EQ(port_vsan(0x01020304, &vsan), 0u);
    EXPECT_EQ(vsan, 77u);
    EXPECT_EQ(active({0x01020304}).first, ids{});

    EXPECT_EQ(port_vsan(5, &vsan), st::port_not_found);
    vsan_port_id odd = port_id(4096);
    // The index fills bytes 0 to 3 only; a non-zero byte after them makes the port id invalid.
    odd.bytes[7] = 1;
    EXPECT_EQ(set_port(odd, 10), st::port_id_invalid);
    EXPECT_EQ(set_port(port_id(4096), 4095), st::vsan_id_invalid);
    // Port 4096 is still in its seeded VSAN, so neither of the two refused updates touched it.
    EXPECT_EQ(port_vsan(4096, &vsan), 0u);
    EXPECT_EQ(vsan, 10u);
}

TEST_F(membership, ActiveListsPairPortsWithTheirVsan)
{
    // 4097 sits in the suspended VSAN 3; 9 is unknown.
    auto [ports, vsans] = active({4097, 4096, 9, 4096});
    // Ports are answered in the order asked and a repeated port is answered twice. Those that are
    // unknown or not active drop out without an error, and the VSAN list stays in step with the
    // port list.
    EXPECT_EQ(ports, (ids{4096, 4096}));
    EXPECT_EQ(vsans, (ids{10, 10}));
    // An empty request means every active port, not none.
    EXPECT_EQ(active({}).first, (ids{4096}));
    // Moving 4097 from the suspended VSAN 3 to the active VSAN 1 is enough to make it active.
    ASSERT_EQ(set_port(port_id(4097), 1), 0u);
    EXPECT_EQ(active({}), (std::pair<ids, ids>{{4096, 4097}, {10, 1}}));
}

TEST_F(membership, TrunkingConfiguredAndActive)
{
    uint32_t s = 9;
    EXPECT_EQ(trunk(4097, 116, &s), (ids{1, 2, 3, 10}));
    EXPECT_EQ(s, 0u);
    // The active list is the configured one less the VSANs that are not active, worked out per
    // request; the configured list keeps 3.
    EXPECT_EQ(trunk(4097, 117, &s), (ids{1, 2, 10})); // 3 is suspended
    EXPECT_EQ(s, 0u);
    trunk(7, 116, &s);
    EXPECT_EQ(s, st::port_not_found);
    trunk(7, 117, &s);
    EXPECT_EQ(s, st::port_not_found);

    // Port 7 is unknown until this call, which adds it. VSAN 3000 does not exist, so it shows in
    // the configured list but not in the active one.
    EXPECT_EQ(set_trunk(port_id(7), 0x55, bitmap_of({10, 3000})), 0u);
    EXPECT_EQ(trunk(7, 116, &s), (ids{10, 3000}));
    EXPECT_EQ(trunk(7, 117, &s), (ids{10}));
    // Port 7 comes first although it was added last, since the dump lists ports by number.
    json port = state().at("ports")[0];
    // The port was never given a VSAN of its own and gets 1. The argument 0x55 is 85 in decimal.
    EXPECT_EQ(port, json::parse(R"({"port": 7, "vsan": 1, "trunking_arg": 85, "trunk": [10, 3000]})"));
    EXPECT_EQ(set_trunk(port_id(7), 0, bitmap_of({0})), st::vsan_id_invalid);
    EXPECT_EQ(set_trunk(port_id(7), 0, bitmap_of({4095})), st::vsan_id_invalid);
    // A shorter bitmap names only the VSANs of its bytes.
    vsan_bitmap shortened = bitmap_of({2, 100});
    // One byte covers VSANs 0 to 7. VSAN 2 lies in it, while 100 is in byte 12 and is ignored even
    // though its bit is set.
    shortened.len = 1;
    EXPECT_EQ(set_trunk(port_id(7), 0, shortened), 0u);
    EXPECT_EQ(trunk(7, 116, &s), (ids{2}));
}

TEST_F(membership, PerVsanListings)
{
    uint32_t s = 9;
    ASSERT_EQ(set_port(port_id(4098), 10), 0u);
    // 120 goes by the port's own VSAN, so 4097, which only trunks VSAN 10, is left out.
    EXPECT_EQ(members(120, 10, &s), (pairs{{4096, 1}, {4098, 1}}));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(members(120, 3, &s), (pairs{{4097, 0}})); // configured, VSAN suspended
    // 121 goes by the trunk list, so here 4097 is listed and the ports that merely belong to VSAN
    // 10 are not.
    EXPECT_EQ(members(121, 10, &s), (pairs{{4097, 1}}));
    EXPECT_EQ(members(121, 3, &s), (pairs{{4097, 0}}));
    // A VSAN that exists but has no ports gives an empty list with status 0; a VSAN that does not
    // exist is refused.
    EXPECT_EQ(members(120, 2, &s), pairs{});
    EXPECT_EQ(s, 0u);
    members(120, 99, &s);
    EXPECT_EQ(s, st::vsan_not_found);
    members(121, 0, &s);
    EXPECT_EQ(s, st::vsan_id_invalid);
}
