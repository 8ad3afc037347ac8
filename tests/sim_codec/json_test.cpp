// The call-log form of decoded arguments.
#include "codec_test.hpp"

using namespace codec_test;
using nlohmann::json;

TEST(SimCodecJson, RangeText)
{
    EXPECT_EQ(codec::range_text({}), "");
    EXPECT_EQ(codec::range_text(codec::bitmap::of({0, 4095})), "0,4095");
    EXPECT_EQ(codec::range_text(codec::bitmap::of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20})), "1-10,20");
    codec::bitmap all;
    // All 512 bytes at 0xFF set all 4096 ids. The run then ends at the last id, with no clear id
    // after it to close it, so the range must be closed by the end of the map.
    all.bits.fill(0xFF);
    EXPECT_EQ(codec::range_text(all), "0-4095");
    // The text follows the order of the ids and not the order they were given in. Two neighbours
    // already form a range, so 7 and 8 give "7-8".
    EXPECT_EQ(codec::range_text(codec::bitmap::of({4094, 4095, 7, 8})), "7-8,4094-4095");
}

TEST(SimCodecJson, RangeTextReadBack)
{
    for (auto b : {codec::bitmap{}, spread_bitmap(), codec::bitmap::of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20})}) {
        auto back = codec::parse_range_text(codec::range_text(b));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, b);
    }
    // Spaces around ids, dashes and commas are skipped, and the repeated 7 sets the same bit twice
    // without an error.
    auto spaced = codec::parse_range_text(" 1 - 3 , 7,7 ");
    ASSERT_TRUE(spaced.ok()) << spaced.error();
    EXPECT_EQ(*spaced, codec::bitmap::of({1, 2, 3, 7}));
    // "00001" is refused although its value 1 is in range, and "5-3" although both ends are ids: a
    // range must ascend.
    for (const char *bad : {"4096", "5-3", "1,,2", "x", "1-", "-1", "1-2-3", "00001", "1.5"}) {
        auto got = codec::parse_range_text(bad);
        EXPECT_FALSE(got.ok()) << bad;
    }
    // The message quotes the item at fault, here "9999", and not the whole text.
    EXPECT_EQ(codec::parse_range_text("1,9999").error(), "\"9999\" is not a VSAN id (0-4095) or a range of them");
}

TEST(SimCodecJson, ArgumentsAsTheCallLogShowsThem)
{
    EXPECT_EQ(shown_json(codec::create_args{10, 0, "east"}),
              json::parse(R"({"vsan": 10, "name": "east", "create_arg": 0})"));
    EXPECT_EQ(shown_json(codec::attr_update_args{3, {{1, words({1})}, {7, {}}}}),
              json::parse(R"({"vsan": 3, "attrs": [{"id": 1, "value": "00000001"}, {"id": 7, "value": ""}]})"));
    EXPECT_EQ(shown_json(codec::trunk_update_args{{0xAB, 0, 0, 0, 0, 0, 0, 0x01}, 5, codec::bitmap::of({1, 2})}),
              json::parse(R"({"port_id": "ab00000000000001", "trunking_arg": 5, "bitmap_len": 512, "vsans": "1-2"})"));
    EXPECT_EQ(shown_json(codec::port_active_args{{4, 5}}), json::parse(R"({"ports": [4, 5]})"));

    // The payload is "d" with its NUL, the words 9 and 1, then one bitmap byte. 0x60 is binary
    // 01100000 and id 0 is the top bit, so ids 1 and 2 are set. The length shown is the 1 that was
    // sent, not 512.
    auto args = parse_json(codec::opcode::iscsi_set, cat(cat(text("d"), words({9, 1})), {0x60}));
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(*args, json::parse(R"({"name": "d", "list_word": 9, "bitmap_len": 1, "vsans": "1-2"})"));
}

TEST(SimCodecJson, NamesThatAreNotUtf8StillDump)
{
    // The literal "a\xff" "b" is split because a hex escape takes every hex digit that follows,
    // and b is one.
    for (auto [raw, shown] : {std::pair<std::string, std::string>{"caf\xc3\xa9", "caf\xc3\xa9"},
                              {"a\xff" "b", "a\\xffb"},
                              {"\xc3", "\\xc3"},
                              {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
                              {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
                              {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}}) {
        json j = shown_json(codec::name_to_id_args{raw});
        EXPECT_EQ(j["name"], shown);
        // dump() throws on a string that is not valid UTF-8, so such bytes must already be escaped
        // when the value is put into the object.
        EXPECT_NO_THROW(j.dump());
    }
}
