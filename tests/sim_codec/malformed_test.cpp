// Requests that are not what their opcode says: each is refused with a
// reason, never read outside its bytes (the payloads lie in blocks of
// exactly their size, so the sanitizers see any overread).
#include "codec_test.hpp"

using namespace codec_test;

namespace {

// Pairs a payload with the opcode that selects its parser, since the payload bytes do not carry
// the opcode themselves.
struct sample {
    uint32_t opcode;
    bytes payload;
};

// One well-formed request per opcode, as the library builds it.
std::vector<sample> library_samples()
{
    std::vector<sample> out;
    void *buf = nullptr;
    uint32_t len = 0;
    // Captures buf and len by reference, so it picks up whatever the latest build call left there.
    // Each add must directly follow its own build call, or a payload is filed under the wrong
    // opcode.
    auto add = [&](uint32_t op) { out.push_back({op, take(buf, len)}); };

    vsan_create_build_mts(10, "east", 3, &buf, &len);
    add(codec::opcode::create);
    vsan_remove_build_mts(10, &buf, &len);
    add(codec::opcode::remove);
    uint32_t id = 0;
    vsan_name_to_id_build_mts("east", &id, &buf, &len);
    add(codec::opcode::name_to_id);
    is_vsan_active_build_mts(10, &buf, &len);
    add(codec::opcode::state);
    char *text = nullptr;
    vsan_ascii_gen_build_mts(&text, &buf, &len);
    add(codec::opcode::ascii);
    vsan_show_debug_flags_build_mts(&text, &buf, &len);
    add(codec::opcode::debug_flags);

    uint8_t value[4] = {0, 0, 0, 1};
    // The list is built back to front because a node needs the address of its successor. The
    // request then carries attribute 1 with four value bytes and attribute 2 with none, so both
    // forms of an attribute are cut in the tests.
    vsan_attr second{nullptr, 0, 2, 0, nullptr};
    vsan_attr first{&second, 0, 1, 4, value};
    // The builders take the address of the list pointer, hence a separate variable for the head.
    vsan_attr *head = &first;
    vsan_search_and_update_build_mts(&id, &head, &buf, &len);
    add(codec::opcode::attr_update);
    vsan_search_and_update_global_build_mts(&head, &buf, &len);
    add(codec::opcode::global_attr_update);
    vsan_attr_remove_build_mts(10, 1, &buf, &len);
    add(codec::opcode::attr_remove);
    vsan_get_vsans_for_attr_value_build_mts(1, 4, value, nullptr, &buf, &len);
    add(codec::opcode::find);

    // make_unique zeroes the whole struct, so only the bitmap has to be filled in and the selector
    // goes out as 0.
    auto timers = std::make_unique<vsan_fctimer_values>();
    timers->vsans = lib_bitmap(codec::bitmap::of({1, 5}));
    vsan_get_per_vsan_fctimer_values_build_mts(timers.get(), &buf, &len);
    add(codec::opcode::fctimer);

    vsan_get_port_membership_build_mts(7, &id, &buf, &len);
    add(codec::opcode::port);
    uint32_t ports[2] = {7, 8};
    // The builder takes both lists by address. Only the first has entries, two ports, so the
    // request holds a count and two port words.
    uint32_t *list = ports, count = 2, *second_list = nullptr, second_count = 0;
    vsan_get_port_active_membership_build_mts(&list, &count, &second_list, &second_count, &buf, &len);
    add(codec::opcode::port_active);
    vsan_port_id port{{0, 0, 0, 7, 0, 0, 0, 0}};
    vsan_update_port_membership_build_mts(port, 10, &buf, &len);
    add(codec::opcode::port_update);

    vsan_bitmap vsans = lib_bitmap(codec::bitmap::of({1, 2}));
    vsan_get_port_trunking_membership_build_mts(7, &vsans, &buf, &len);
    add(codec::opcode::trunk);
    uint32_t port_value = 7;
    vsan_get_port_active_trunking_membership_build_mts(&port_value, &vsans, &buf, &len);
    add(codec::opcode::trunk_active);
    vsan_update_port_trunking_membership_build_mts(port, 9, &vsans, &buf, &len);
    add(codec::opcode::trunk_update);

    void *entries = nullptr;
    vsan_get_per_vsan_membership_info_build_mts(10, &entries, &count, &buf, &len);
    add(codec::opcode::members);
    vsan_get_per_vsan_trunking_membership_info_build_mts(10, &entries, &count, &buf, &len);
    add(codec::opcode::trunk_members);

    vsan_get_iscsidevice_vsan_list_build_mts("iqn.dev", &vsans, &buf, &len);
    add(codec::opcode::iscsi_get);
    vsan_set_iscsidevice_vsan_list_build_mts("iqn.dev", 7, &vsans, &buf, &len);
    add(codec::opcode::iscsi_set);
    return out;
}

} // namespace

// Tries every proper prefix of each request and the request with one byte added. A parser passes
// only if it needs all the bytes that were built and accepts none beyond them.
TEST(SimCodecMalformed, EveryCutOrLengthenedRequestIsRefused)
{
    for (const sample &s : library_samples()) {
        SCOPED_TRACE(vsan::sim::request_name(s.opcode));
        auto whole = parse([&](auto p) { return parse_json(s.opcode, p); }, s.payload);
        // The uncut request has to parse first. Otherwise the refusals below would prove nothing,
        // since a broken sample is refused at any length.
        ASSERT_TRUE(whole.ok()) << whole.error();
        // n runs from 0, the empty payload, to one byte less than the whole. A 12-byte request is
        // thus tried at the twelve lengths 0 to 11.
        for (size_t n = 0; n < s.payload.size(); ++n) {
            bytes cut(s.payload.begin(), s.payload.begin() + static_cast<std::ptrdiff_t>(n));
            auto got = parse([&](auto p) { return parse_json(s.opcode, p); }, cut);
            // EXPECT and not ASSERT, so one run lists every length that was wrongly accepted.
            EXPECT_FALSE(got.ok()) << n << " bytes were accepted";
        }
        auto longer = parse([&](auto p) { return parse_json(s.opcode, p); }, cat(s.payload, {0}));
        ASSERT_FALSE(longer.ok());
        // The message must name the size that the fields add up to, which is the original size.
        // This shows that the extra byte was found after the fields had been read, and not refused
        // for some other reason.
        EXPECT_NE(longer.error().find("is longer than the " + std::to_string(s.payload.size()) + " its fields"),
                  std::string::npos)
            << longer.error();
    }
}

TEST(SimCodecMalformed, EachFaultIsNamed)
{
    // The exact text is compared, so a case fails if the parser refuses the payload for another
    // reason than the one meant, or counts the bytes differently.
    struct bad {
        const char *what;
        uint32_t opcode;
        bytes payload;
        std::string error;
    };
    namespace op = codec::opcode;
    // A complete bitmap of 512 bytes for 4096 ids. With it the length 600 meets real bitmap bytes
    // and is still refused for passing the limit, not for a short payload.
    const bytes full_bits(512, 0);
    // The sizes in the errors add up from the fields. A device set holding "ab" needs 3 bytes of
    // name and two words, so 11; with a bitmap of 512 it needs 523, and 511 bitmap bytes give 522.
    // Some counts are chosen to overflow 32-bit arithmetic: 0x40000000 ports of 4 bytes come to
    // 2^32, which wraps to 0, and a name length of 0xFFFFFFFF wraps to 0 once its NUL is added.
    // Each must still be refused with the count as sent.
    const std::vector<bad> cases{
        {"short word", op::remove, {1, 2, 3}, "request of 3 bytes is shorter than 4"},
        {"empty", op::state, {}, "request of 0 bytes is shorter than 4"},
        {"name length past the NUL", op::create, cat(words({1, 0, 5}), text("abc")),
         "name length 5 does not match the 3 bytes before the NUL"},
        {"name length before the NUL", op::name_to_id, cat(words({2}), text("abc")),
         "name length 2 does not match the 3 bytes before the NUL"},
        {"huge name length", op::name_to_id, cat(words({0xFFFFFFFFu}), text("abc")),
         "name length 4294967295 does not match the 3 bytes before the NUL"},
        {"unterminated counted name", op::create, cat(words({1, 0, 3}), {'a', 'b', 'c', 'd'}),
         "name not terminated within the payload"},
        {"unterminated device name", op::iscsi_get, {'a', 'b'}, "name not terminated within the payload"},
        {"device name alone in a set", op::iscsi_set, text("ab"), "request of 3 bytes is shorter than 11"},
        {"iscsi bitmap over 512", op::iscsi_set, cat(text("ab"), words({7, 513})), "bitmap length 513 is over 512"},
        {"iscsi bitmap cut short", op::iscsi_set, cat(cat(text("ab"), words({7, 512})), bytes(511, 0)),
         "request of 522 bytes is shorter than 523"},
        {"trunk bitmap over 512", op::trunk_update, cat(bytes(8, 0), words({0, 0xFFFFFFFFu})),
         "bitmap length 4294967295 is over 512"},
        {"fctimer bitmap over 512", op::fctimer, cat(words({3, 600}), full_bits), "bitmap length 600 is over 512"},
        {"attribute count past the TLVs", op::attr_update, cat(words({1, 3, 7, 0}), words({8, 0})),
         "count 3 claims more attributes than the payload holds (2)"},
        {"huge attribute count", op::global_attr_update, words({0xFFFFFFFFu}),
         "count 4294967295 claims more attributes than the payload holds (0)"},
        {"value past the payload", op::global_attr_update, cat(words({1, 7, 5}), {1, 2}),
         "attribute 1 (id 7) claims 5 value bytes, 2 remain"},
        {"huge value length", op::find, words({1, 0xFFFFFFFFu}),
         "attribute 1 (id 1) claims 4294967295 value bytes, 0 remain"},
        {"port count past the ports", op::port_active, words({3, 1, 2}),
         "port count 3 claims more ports than the payload holds (2)"},
        {"port count whose size passes 32 bits", op::port_active, words({0x40000000u}),
         "port count 1073741824 claims more ports than the payload holds (0)"},
        {"port update cut short", op::port_update, bytes(11, 0), "request of 11 bytes is shorter than 12"},
        {"unknown opcode", 7, {}, "unknown opcode 7"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.what);
        auto got = parse([&](auto p) { return parse_json(c.opcode, p); }, c.payload);
        // The error is read only once the refusal is certain; an accepted payload ends the test
        // here.
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}
