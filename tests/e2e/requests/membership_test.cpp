// Plain and trunking membership of ports and the per-VSAN listings.  The
// seed's ports: 16777216 and 16777217 in VSAN 10, 16777218 in 20, 16777219
// in the suspended 30, 16781312 in 1, trunking 1, 10, 20 and 30, and the
// port channel 67108864 in 20.
#include "requests_fixture.hpp"

namespace {

// These must agree with the seed. p4 is the port that drops out of the active lists, because its
// VSAN is suspended.
constexpr uint32_t p1 = 16777216, p2 = 16777217, p3 = 16777218, p4 = 16777219, trunk_port = 16781312,
                   channel = 67108864;

// (interface index, active) of each listing entry.
std::vector<std::pair<uint32_t, uint32_t>> entries_of(const void *entries, uint32_t count)
{
    // An entry is eight bytes: two 32-bit numbers, most significant byte first. The bytes 1, 0, 0,
    // 2 give 16777218, which is p3. The bytes are widened before the shift, since a byte of 128 or
    // more shifted by 24 would not fit an int. A count of 0 reads nothing.
    std::vector<std::pair<uint32_t, uint32_t>> r;
    auto p = static_cast<const uint8_t *>(entries);
    for (uint32_t i = 0; i < count; ++i, p += 8)
        r.emplace_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3],
                       uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7]);
    return r;
}

using pairs = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace

TEST_F(E2eRequests, PlainMembership)
{
    uint32_t vsan = 0;
    ASSERT_EQ(vsan_get_port_membership(lib, p3, &vsan), 0u);
    EXPECT_EQ(vsan, 20u);
    // The move from 20 to 10 stays in force, and the active lists further down depend on it.
    ASSERT_EQ(vsan_update_port_membership(lib, port_id(p3), 10), 0u);
    ASSERT_EQ(vsan_get_port_membership(lib, p3, &vsan), 0u);
    EXPECT_EQ(vsan, 10u);
    EXPECT_EQ(vsan_get_port_membership(lib, 5, &vsan), manager::port_not_found);
    // With a 1 in bytes[5] the whole id is refused, rather than the byte being ignored and p3
    // updated.
    vsan_port_id odd = port_id(p3);
    odd.bytes[5] = 1;
    EXPECT_EQ(vsan_update_port_membership(lib, odd, 10), manager::port_id_invalid);
    EXPECT_EQ(vsan_update_port_membership(lib, port_id(p3), 0), manager::vsan_id_invalid);

    // The active lists: asked ports that are active, and the VSAN of each.
    uint32_t asked[] = {p4, p3, 7, p1};
    // ports and count go in as the question and come back as the answer. The call points ports at
    // a new list that the caller frees, so the array on the stack is never passed to free.
    uint32_t *ports = asked, count = 4, *second = nullptr, second_count = 0;
    ASSERT_EQ(vsan_get_port_active_membership(lib, &ports, &count, &second, &second_count), 0u);
    // p4 is in a suspended VSAN and 7 is no port, so two of the four remain, in the order they
    // were asked.
    EXPECT_EQ(std::vector<uint32_t>(ports, ports + count), (ids{p3, p1}));
    EXPECT_EQ(std::vector<uint32_t>(second, second + second_count), (ids{10, 10}));
    std::free(ports);
    std::free(second);
    // None asked: every active port.
    ports = nullptr;
    // Both need resetting: ports still points at freed memory and count still holds 2, and the
    // call reads them as its input.
    count = 0;
    ASSERT_EQ(vsan_get_port_active_membership(lib, &ports, &count, &second, &second_count), 0u);
    EXPECT_EQ(std::vector<uint32_t>(ports, ports + count), (ids{p1, p2, p3, trunk_port, channel}));
    // Entry i is the VSAN of port i in the list above. p3 shows 10 because of the earlier move,
    // and p4 is missing from both lists.
    EXPECT_EQ(std::vector<uint32_t>(second, second + second_count), (ids{10, 10, 10, 1, 20}));
    std::free(ports);
    std::free(second);
}

TEST_F(E2eRequests, TrunkingMembership)
{
    vsan_bitmap b{};
    ASSERT_EQ(vsan_get_port_trunking_membership(lib, trunk_port, &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{1, 10, 20, 30}));
    // The port is passed by address and must come back unchanged, both here and in the failing
    // call below.
    uint32_t port = trunk_port;
    ASSERT_EQ(vsan_get_port_active_trunking_membership(lib, &port, &b), 0u);
    EXPECT_EQ(port, trunk_port);
    EXPECT_EQ(ids_of(b), (ids{1, 10, 20})); // 30 is suspended

    // The configured list gives back all three ids, including 100, which does not exist. The
    // active list is where such an id is left out.
    vsan_bitmap wanted = bitmap_of({20, 40, 100});
    ASSERT_EQ(vsan_update_port_trunking_membership(lib, port_id(p1), 3, &wanted), 0u);
    ASSERT_EQ(vsan_get_port_trunking_membership(lib, p1, &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{20, 40, 100}));
    port = p1;
    ASSERT_EQ(vsan_get_port_active_trunking_membership(lib, &port, &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{20, 40})); // 100 does not exist

    EXPECT_EQ(vsan_get_port_trunking_membership(lib, 5, &b), manager::port_not_found);
    port = 5;
    EXPECT_EQ(vsan_get_port_active_trunking_membership(lib, &port, &b), manager::port_not_found);
    EXPECT_EQ(port, 5u);
    vsan_bitmap zero = bitmap_of({0});
    EXPECT_EQ(vsan_update_port_trunking_membership(lib, port_id(p1), 0, &zero), manager::vsan_id_invalid);
    vsan_port_id odd = port_id(p1);
    odd.bytes[4] = 1;
    EXPECT_EQ(vsan_update_port_trunking_membership(lib, odd, 0, &wanted), manager::port_id_invalid);
}

TEST_F(E2eRequests, PerVsanListings)
{
    // The listings allocate entries, and the caller frees them before the pointer is used for the
    // next call.
    void *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(vsan_get_per_vsan_membership_info(lib, 10, &entries, &count), 0u);
    EXPECT_EQ(entries_of(entries, count), (pairs{{p1, 1}, {p2, 1}}));
    std::free(entries);
    ASSERT_EQ(vsan_get_per_vsan_membership_info(lib, 30, &entries, &count), 0u);
    EXPECT_EQ(entries_of(entries, count), (pairs{{p4, 0}})); // configured, not active
    std::free(entries);
    ASSERT_EQ(vsan_get_per_vsan_trunking_membership_info(lib, 20, &entries, &count), 0u);
    EXPECT_EQ(entries_of(entries, count), (pairs{{trunk_port, 1}}));
    std::free(entries);
    // A VSAN without trunking ports is a success with zero entries, not an error.
    ASSERT_EQ(vsan_get_per_vsan_trunking_membership_info(lib, 40, &entries, &count), 0u);
    EXPECT_EQ(count, 0u);
    std::free(entries);

    // An update is seen by the listing.
    ASSERT_EQ(vsan_update_port_membership(lib, port_id(p3), 10), 0u);
    ASSERT_EQ(vsan_get_per_vsan_membership_info(lib, 10, &entries, &count), 0u);
    EXPECT_EQ(entries_of(entries, count), (pairs{{p1, 1}, {p2, 1}, {p3, 1}}));
    std::free(entries);

    EXPECT_EQ(vsan_get_per_vsan_membership_info(lib, 99, &entries, &count), manager::vsan_not_found);
    // The last free left the old address in entries, so a null here can only have been stored by
    // the failing call.
    EXPECT_EQ(entries, nullptr);
    // 4095 is refused as an id, while 99 above is a valid id that no VSAN has.
    EXPECT_EQ(vsan_get_per_vsan_trunking_membership_info(lib, 4095, &entries, &count), manager::vsan_id_invalid);
}
