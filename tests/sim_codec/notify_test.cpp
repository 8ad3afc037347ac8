// Notification payloads, read back by the library's notification decoders.
#include "codec_test.hpp"

#include <memory>

using namespace codec_test;

TEST(SimCodecNotify, VsanDeletedAndFctimer)
{
    exact deleted(codec::build_vsan_deleted_note({10, 0xFFFFFFFFu, 3}));
    EXPECT_EQ(deleted.size(), 12u);
    uint32_t w1 = 0, w2 = 0, w3 = 0;
    ASSERT_EQ(vsan_deleted_get_info(deleted.data(), deleted.size(), &w1, &w2, &w3), 0u);
    EXPECT_EQ(std::vector<uint32_t>({w1, w2, w3}), std::vector<uint32_t>({10, 0xFFFFFFFFu, 3}));

    // The decoder gives a flag, not the timer: 0xFFFFFFFF yields 0, while 2000 and even 0 yield 1.
    // The first pair fixes the type for the others.
    for (auto [timer, flag] : {std::pair{0xFFFFFFFFu, 0u}, {0u, 1u}, {2000u, 1u}}) {
        codec::fctimer_note note{timer, {}};
        // Fills the remaining bytes with a pattern, so a decoder that reads the timer from the
        // wrong place gets 0xEEEEEEEE and not a harmless zero.
        note.rest.fill(0xEE);
        exact payload(codec::build_fctimer_note(note));
        EXPECT_EQ(payload.size(), 24u);
        // 9 is neither of the two possible flags, so an output left unwritten fails the check.
        uint32_t got = 9;
        ASSERT_EQ(vsan_fctimer_get_info(payload.data(), payload.size(), &got), 0u);
        EXPECT_EQ(got, flag);
    }
}

TEST(SimCodecNotify, RangeConfigSingleForm)
{
    // Id 2 appears twice on purpose, with the values 1 and 9, for the list and lookup checks
    // below.
    codec::range_config_single_note note{10, 20, 30, 1, {{1, words({1})}, {2, words({1})}, {77, bytes(300, 5)}, {2, words({9})}}};
    exact payload(codec::build_range_config_single_note(note));
    uint32_t is_range = 9, i1 = 0, i2 = 0, i3 = 0, change = 0;
    // The bitmap outputs may be null in this form, which delivers its three values as words.
    ASSERT_EQ(vsan_range_config_change_get_info(payload.data(), payload.size(), &is_range, nullptr, &i1, &i2, &i3,
                                                nullptr, nullptr),
              0u);
    EXPECT_EQ(std::vector<uint32_t>({is_range, i1, i2, i3}), std::vector<uint32_t>({0, 10, 20, 30}));
    ASSERT_EQ(vsan_range_config_change_get_state_change(payload.data(), payload.size(), &change, nullptr, nullptr),
              0u);
    EXPECT_EQ(change, 1u);

    uint32_t *ids = nullptr, count = 0;
    ASSERT_EQ(vsan_range_config_change_get_attribute_list(payload.data(), payload.size(), &ids, &count), 0u);
    // The ids come in message order and the repeated 2 is kept; the list is neither sorted nor
    // reduced.
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), std::vector<uint32_t>({1, 2, 77, 2}));
    std::free(ids);
    // Exactly as large as the value of attribute 77, because this call takes no buffer size. A
    // longer value in the note needs a larger array here.
    uint8_t value[300];
    uint32_t value_len = 0;
    ASSERT_EQ(vsan_range_config_change_get_attr_values(payload.data(), payload.size(), 77, value, &value_len), 0u);
    EXPECT_EQ(bytes(value, value + value_len), bytes(300, 5));
    uint32_t media = 0;
    ASSERT_EQ(vsan_range_config_change_get_mediatype_value(payload.data(), payload.size(), &media), 0u);
    // Of the two entries with id 2 the first one counts: 1, not 9.
    EXPECT_EQ(media, 1u);

    exact bare(codec::build_range_config_single_note({}));
    EXPECT_EQ(bare.size(), 24u);
    uint32_t state = 0;
    // With no attributes the message shrinks to its fixed 24 bytes, and a lookup of the state
    // reports that it was not found.
    EXPECT_EQ(vsan_range_config_change_get_state_value(bare.data(), bare.size(), &state), VSAN_ERR_NOT_FOUND);
}

TEST(SimCodecNotify, RangeConfigRangeForm)
{
    codec::range_config_range_note note;
    note.is_range = 0; // written as 1: 0 would be read as the single form
    note.info1 = codec::bitmap::of({1});
    note.info2 = codec::bitmap::of({2, 4095});
    note.info3 = spread_bitmap();
    note.state1 = codec::bitmap::of({0});
    note.state2 = codec::bitmap::of({100, 101});
    note.info2.len = 3; // replies and notifications always carry 512
    note.attrs = {{1, words({1})}};
    exact payload(codec::build_range_config_range_note(note));
    // One leading word, then five bitmaps of 4 + 512 bytes each, gives 4 + 5 * 516 = 2584; one
    // more word before the attributes makes 2588. The single attribute adds 8 bytes of id and
    // length and 4 of value.
    EXPECT_EQ(payload.size(), 2588u + 12);

    uint32_t is_range = 0;
    vsan_bitmap b1, b2, b3, s1, s2;
    // Here the word outputs are null and the bitmaps are given. Mind the order: the first bitmap
    // comes before the three words, the other two after them.
    ASSERT_EQ(vsan_range_config_change_get_info(payload.data(), payload.size(), &is_range, &b1, nullptr, nullptr,
                                                nullptr, &b2, &b3),
              0u);
    EXPECT_EQ(is_range, 1u);
    EXPECT_EQ(sim_bitmap(b1), note.info1);
    // Compares the ids alone, because the length was set to 3 in the note and comes back as 512.
    // Id 4095 lies far beyond 3 bytes, so the bits have to be sent in full.
    EXPECT_EQ(sim_bitmap(b2).vsans(), note.info2.vsans());
    EXPECT_EQ(sim_bitmap(b3), note.info3);
    ASSERT_EQ(vsan_range_config_change_get_state_change(payload.data(), payload.size(), nullptr, &s1, &s2), 0u);
    EXPECT_EQ(sim_bitmap(s1), note.state1);
    EXPECT_EQ(sim_bitmap(s2), note.state2);
    uint32_t state = 0;
    ASSERT_EQ(vsan_range_config_change_get_state_value(payload.data(), payload.size(), &state), 0u);
    EXPECT_EQ(state, 1u);
    // Every length word in the message is 512.
    for (uint32_t off : {4u, 520u, 1036u, 1552u, 2068u})
        EXPECT_EQ(bytes(static_cast<const uint8_t *>(payload.data()) + off,
                        static_cast<const uint8_t *>(payload.data()) + off + 4),
                  words({512}));
}

TEST(SimCodecNotify, IscsiListChanged)
{
    exact payload(codec::build_iscsi_list_note({"iqn.dev", 0x01020304u, spread_bitmap()}));
    // "iqn.dev" with its NUL takes 8 bytes, the list word and the bitmap length another 8, the
    // bits 512.
    EXPECT_EQ(payload.size(), 8u + 8 + 512);
    char *name = nullptr;
    uint32_t list_word = 0;
    vsan_bitmap got{};
    got.len = 512;
    parse_iscsi_vsan_list_changed_notification(payload.data(), payload.size(), &name, &list_word, &got);
    // The call's result is not looked at, so a name that is no longer null is the sign that
    // decoding worked; it must hold before the string comparison.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "iqn.dev");
    EXPECT_EQ(list_word, 0x01020304u);
    EXPECT_EQ(sim_bitmap(got), spread_bitmap());
}
