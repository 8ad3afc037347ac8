// Port, trunking and per-VSAN membership requests and the FC timer read.
#include "codec_test.hpp"

#include <memory>

using namespace codec_test;

namespace {

// The same eight bytes in the library's type and, below, in the simulator's. All differ, so a
// swapped or shifted byte shows up in a comparison.
const vsan_port_id lib_port{{0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF}};
const codec::port_id sim_port{0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF};

// A bitmap whose length word is len, its bytes past len left clear, as the
// parsers hand such a set back.
codec::bitmap sized(uint32_t len)
{
    codec::bitmap b = spread_bitmap();
    b.len = len;
    // len must not exceed the size of the bit array, or the start of the fill lies past its end.
    // With 17, bytes 0 to 16 stay and those from 17 on become 0; with 512 nothing is cleared, with
    // 0 everything is.
    std::fill(b.bits.begin() + len, b.bits.end(), 0);
    return b;
}

} // namespace

TEST(SimCodecPort, ParsesWhatTheLibraryBuilds)
{
    void *buf = nullptr;
    uint32_t len = 0;
    uint32_t unused = 0;
    vsan_get_port_membership_build_mts(0xFFFFFFFFu, &unused, &buf, &len);
    EXPECT_EQ(parse(codec::parse_port, take(buf, len))->port, 0xFFFFFFFFu);

    // The vector is copied in each pass because the builder wants a pointer to non-const ports.
    // For the empty one data() may be null, which goes with a count of 0.
    for (std::vector<uint32_t> ports : {std::vector<uint32_t>{}, std::vector<uint32_t>{1, 0x01020304u, 0xFFFFFFFFu}}) {
        uint32_t *list = ports.data(), count = static_cast<uint32_t>(ports.size()), *second = nullptr, n2 = 0;
        vsan_get_port_active_membership_build_mts(&list, &count, &second, &n2, &buf, &len);
        auto got = parse(codec::parse_port_active, take(buf, len));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->ports, ports);
    }

    vsan_update_port_membership_build_mts(lib_port, 4094, &buf, &len);
    auto update = parse(codec::parse_port_update, take(buf, len));
    ASSERT_TRUE(update.ok()) << update.error();
    EXPECT_EQ(*update, (codec::port_update_args{sim_port, 4094}));
}

TEST(SimCodecPort, LibraryDecodesTheReplies)
{
    // Status 0x77 together with VSAN 12: the decoder returns the first and still fills in the
    // second, so a failing status does not suppress the output.
    exact single(codec::build_port_reply({0x77, 12}));
    uint32_t vsan = 0;
    EXPECT_EQ(vsan_get_port_membership_parse_reply(0, &vsan, single.data(), single.size()), 0x77u);
    EXPECT_EQ(vsan, 12u);

    // The first element spells out the pair type, which the braced ones after it take on. Together
    // they cover both lists empty, either one empty and both filled with different lengths, so a
    // mix-up of the two counts is noticed.
    for (auto [first, second] : {std::pair<std::vector<uint32_t>, std::vector<uint32_t>>{{}, {}},
                                 {{1, 2, 3}, {}},
                                 {{}, {9}},
                                 {{5, 0xFFFFFFFFu}, {6, 7, 8, 9}}}) {
        exact reply(codec::build_port_active_reply({0, first, second}));
        // The counts start at 99 so that a decoder which leaves them alone for an empty list fails
        // the comparison instead of passing by luck.
        uint32_t *a = nullptr, *b = nullptr, na = 99, nb = 99;
        ASSERT_EQ(vsan_get_port_active_membership_parse_reply(&a, &na, &b, &nb, reply.data(), reply.size()), 0u);
        EXPECT_EQ(std::vector<uint32_t>(a, a + na), first);
        EXPECT_EQ(std::vector<uint32_t>(b, b + nb), second);
        // Both lists belong to the caller after decoding; free accepts the null pointer an empty
        // list may leave.
        std::free(a);
        std::free(b);
    }

    exact updated(codec::build_port_update_reply({3}));
    EXPECT_EQ(vsan_update_port_membership_parse_reply(lib_port, 0, updated.data(), updated.size()), 3u);
}

TEST(SimCodecTrunk, ParsesWhatTheLibraryBuilds)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_bitmap vsans{};
    vsan_get_port_trunking_membership_build_mts(0x10203040u, &vsans, &buf, &len);
    EXPECT_EQ(parse(codec::parse_trunk, take(buf, len))->port, 0x10203040u);
    uint32_t port = 0x50607080u;
    vsan_get_port_active_trunking_membership_build_mts(&port, &vsans, &buf, &len);
    EXPECT_EQ(parse(codec::parse_trunk_active, take(buf, len))->port, 0x50607080u);

    for (uint32_t bitmap_len : {512u, 0u, 1u, 300u}) {
        SCOPED_TRACE(bitmap_len);
        vsans = lib_bitmap(spread_bitmap());
        // Shortens the length word but leaves the bits beyond it set. Since sized() expects those
        // bits clear, the parser has to honour the length: with 1, the bits of the first byte
        // alone may come back.
        vsans.len = bitmap_len;
        vsan_update_port_trunking_membership_build_mts(lib_port, 0xDEADBEEFu, &vsans, &buf, &len);
        auto got = parse(codec::parse_trunk_update, take(buf, len));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, (codec::trunk_update_args{sim_port, 0xDEADBEEFu, sized(bitmap_len)}));
    }
}

TEST(SimCodecTrunk, LibraryDecodesTheReplies)
{
    for (uint32_t status : {0u, 0x42u}) {
        exact plain(codec::build_trunk_reply({status, spread_bitmap()}));
        vsan_bitmap got{};
        // The bitmap is compared for status 0x42 too, so it is decoded whether or not the request
        // succeeded.
        EXPECT_EQ(vsan_get_port_trunking_membership_parse_reply(0, &got, plain.data(), plain.size()), status);
        EXPECT_EQ(sim_bitmap(got), spread_bitmap());

        exact active(codec::build_trunk_active_reply({0xA1B2C3D4u, status, spread_bitmap()}));
        uint32_t port = 0;
        // Cleared so that the bitmap from the plain reply cannot satisfy the check on the active
        // one.
        got = {};
        EXPECT_EQ(vsan_get_port_active_trunking_membership_parse_reply(&port, &got, active.data(), active.size()),
                  status);
        EXPECT_EQ(port, 0xA1B2C3D4u);
        EXPECT_EQ(sim_bitmap(got), spread_bitmap());
    }
    exact updated(codec::build_trunk_update_reply({8}));
    vsan_bitmap unused{};
    EXPECT_EQ(vsan_update_port_trunking_membership_parse_reply(lib_port, 0, &unused, updated.data(), updated.size()),
              8u);
}

TEST(SimCodecListing, BothOpcodesBothWays)
{
    void *buf = nullptr, *entries = nullptr;
    uint32_t len = 0, count = 0;
    vsan_get_per_vsan_membership_info_build_mts(4094, &entries, &count, &buf, &len);
    EXPECT_EQ(parse(codec::parse_members, take(buf, len))->vsan, 4094u);
    vsan_get_per_vsan_trunking_membership_info_build_mts(77, &entries, &count, &buf, &len);
    EXPECT_EQ(parse(codec::parse_trunk_members, take(buf, len))->vsan, 77u);

    const std::vector<codec::member_entry> list{{0, 0, 0, 1, 0, 0, 0, 0}, {0xFF, 1, 2, 3, 4, 5, 6, 0xFE}};
    for (const auto &want : {std::vector<codec::member_entry>{}, list}) {
        // Both builders share one signature, which lets them stand in one list, and both replies
        // are read by the one library decoder below. A change to either layout alone would break
        // this loop.
        for (auto build : {codec::build_members_reply, codec::build_trunk_members_reply}) {
            exact reply(build({0, want}));
            entries = nullptr;
            count = 99;
            ASSERT_EQ(vsan_get_per_vsan_membership_info_parse_reply(0, &entries, &count, reply.data(), reply.size()),
                      0u);
            // The count must be right before the loop, which uses the wanted size to index the
            // decoded entries. They lie back to back, 8 bytes each, so entry 1 starts at byte 8.
            ASSERT_EQ(count, want.size());
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(entries) + 8 * i, want[i].data(), 8), 0);
            std::free(entries);
        }
    }
}

TEST(SimCodecFctimer, RequestBothWays)
{
    auto record = std::make_unique<vsan_fctimer_values>();
    record->selector = 0xCAFE;
    void *buf = nullptr;
    uint32_t len = 0;
    for (uint32_t bitmap_len : {512u, 0u, 100u}) {
        SCOPED_TRACE(bitmap_len);
        record->vsans = lib_bitmap(spread_bitmap());
        record->vsans.len = bitmap_len;
        vsan_get_per_vsan_fctimer_values_build_mts(record.get(), &buf, &len);
        auto got = parse(codec::parse_fctimer, take(buf, len));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, (codec::fctimer_args{0xCAFE, sized(bitmap_len)}));
    }
}

TEST(SimCodecFctimer, LibrarySpreadsTheValues)
{
    // Values for ids the bitmap cannot hold are left out of the reply.
    codec::fctimer_reply reply{0, 0x1234, 0xFF, {{4095, 10000}, {1, 2000}, {0, 7}, {4096, 5}, {0xFFFFFFFFu, 6}}};
    exact payload(codec::build_fctimer_reply(reply));
    // Five values go in and three are kept: 4096 and 0xFFFFFFFF lie beyond the last id, 4095. The
    // base of 525 is the size of a reply without values, as the last check in this test shows.
    EXPECT_EQ(payload.size(), 525u + 3 * 4);
    auto record = std::make_unique<vsan_fctimer_values>();
    ASSERT_EQ(vsan_get_per_vsan_fctimer_values_parse_reply(record.get(), payload.data(), payload.size()), 0u);
    EXPECT_EQ(record->selector, 0x1234u);
    EXPECT_EQ(record->flag, 255u);
    EXPECT_EQ(sim_bitmap(record->vsans), codec::bitmap::of({0, 1, 4095}));
    // A value takes 4 bytes on the wire, so its id is not sent and the library has to match values
    // to the set bits by position. The input is deliberately out of order (4095, 1, 0): unless the
    // builder sorts by id, 10000 would land in slot 0 instead of 7. Slots without a bit must read
    // 0.
    for (uint32_t v = 0; v < VSAN_MAX_VSANS; ++v) {
        uint32_t want = v == 0 ? 7 : v == 1 ? 2000 : v == 4095 ? 10000 : 0;
        // ASSERT ends the test at the first wrong slot, which avoids a failure line for each of
        // the others.
        ASSERT_EQ(record->values[v], want) << "slot " << v;
    }

    exact none(codec::build_fctimer_reply({0, 5, 0, {}}));
    EXPECT_EQ(none.size(), 525u);
    // Decodes into the record that still holds the three ids from before, so an empty bitmap in
    // the reply has to replace the old one.
    EXPECT_EQ(vsan_get_per_vsan_fctimer_values_parse_reply(record.get(), none.data(), none.size()), 0u);
    EXPECT_TRUE(sim_bitmap(record->vsans).vsans().empty());
}

TEST(SimCodecIscsi, BothWays)
{
    vsan_bitmap vsans = lib_bitmap(spread_bitmap());
    void *buf = nullptr;
    uint32_t len = 0;
    for (const std::string &name : {std::string("iqn.2026-12.example:disk"), std::string(""), std::string(2000, 'n')}) {
        SCOPED_TRACE(name.size());
        vsan_get_iscsidevice_vsan_list_build_mts(name.c_str(), &vsans, &buf, &len);
        EXPECT_EQ(parse(codec::parse_iscsi_get, take(buf, len))->name, name);

        for (uint32_t bitmap_len : {512u, 0u, 17u}) {
            // The bits stay as they were and just the length changes, so sized() again gives what
            // the parser may keep.
            vsans.len = bitmap_len;
            vsan_set_iscsidevice_vsan_list_build_mts(name.c_str(), 0x0BADF00Du, &vsans, &buf, &len);
            auto set = parse(codec::parse_iscsi_set, take(buf, len));
            ASSERT_TRUE(set.ok()) << set.error();
            EXPECT_EQ(*set, (codec::iscsi_set_args{name, 0x0BADF00Du, sized(bitmap_len)}));
        }

        exact reply(codec::build_iscsi_get_reply({0, spread_bitmap(), name}));
        // The decoder writes the name into the caller's buffer and is not told how large that is,
        // so the string must have the name's full length beforehand. The '?' filling exposes bytes
        // that were not written.
        std::string back(name.size(), '?');
        vsan_bitmap got{};
        ASSERT_EQ(vsan_get_iscsidevice_vsan_list_parse_reply(back.data(), &got, reply.data(), reply.size()), 0u);
        EXPECT_EQ(back, name);
        EXPECT_EQ(sim_bitmap(got), spread_bitmap());
    }
    exact set(codec::build_iscsi_set_reply({0x66}));
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list_parse_reply("", 0, &vsans, set.data(), set.size()), 0x66u);
}
