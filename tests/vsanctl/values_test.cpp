/*
 * Checks how attribute values travel between command-line text and stored bytes. A table of
 * accepted texts is parsed, compared with the expected bytes, printed, named and parsed again; a
 * second table holds texts that must throw a usage_error. The attribute id matters throughout,
 * because it decides which words are known and whether four letters count as text or as a number.
 * The last tests cover attribute ids and the JSON form, which shows one value in several ways at
 * once.
 */
#include <gtest/gtest.h>

#include "errors.hpp"
#include "values.hpp"

namespace vsanctl {
namespace {

// The printed text may differ from the given one, as 0x10 prints as 16. An empty meaning says that
// value_name knows no word for the value.
struct good_value {
    uint32_t attr;
    const char *text;
    bytes stored;
    const char *printed;
    const char *meaning;
};

TEST(Values, GoodValuesAreStoredAndPrintedBack)
{
    // Numbers are stored as four bytes, highest first, so 0a0b0c0d prints as 168496141. Under
    // attribute 7 the bytes of abcd print as text, but under attribute 1 the same bytes are
    // 0x61626364, which is 1633837924.
    const good_value cases[] = {
        {7, "42", {0, 0, 0, 42}, "42", ""},
        {7, "0x10", {0, 0, 0, 0x10}, "16", ""},
        {7, "4294967295", {0xff, 0xff, 0xff, 0xff}, "4294967295", ""},
        {7, "str:blue sky", {'b', 'l', 'u', 'e', ' ', 's', 'k', 'y'}, "str:blue sky", ""},
        {7, "str:abcd", {'a', 'b', 'c', 'd'}, "str:abcd", ""}, // four letters stay text
        {7, "str0:ab", {'a', 'b', 0}, "str0:ab", ""},
        {7, "str0:", {0}, "str0:", ""},
        {7, "hex:0102ff", {1, 2, 0xff}, "hex:0102ff", ""},
        {7, "hex:00", {0}, "str0:", ""}, // the same bytes as str0:
        {7, "hex:6100620063", {'a', 0, 'b', 0, 'c'}, "hex:6100620063", ""},
        {7, "hex:0a0b0c0d", {10, 11, 12, 13}, "168496141", ""}, // four bytes are a number
        {1, "active", {0, 0, 0, 1}, "1", "active"},
        {1, "1", {0, 0, 0, 1}, "1", "active"},
        {1, "str:abcd", {'a', 'b', 'c', 'd'}, "1633837924", ""}, // state is always a number
        {2, "fc", {0, 0, 0, 1}, "1", "fc"},
        {2, "5", {0, 0, 0, 5}, "5", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        bytes stored = parse_attr_value(c.attr, c.text);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(format_attr_value(c.attr, stored), c.printed);
        EXPECT_EQ(value_name(c.attr, stored), c.meaning);
        // The printed text must give the same bytes, even where it is not the text that was typed:
        // hex:00 comes back as str0: and still means one zero byte.
        EXPECT_EQ(parse_attr_value(c.attr, format_attr_value(c.attr, stored)), stored) << "prints as it reads";
    }
}

TEST(Values, BadValuesAreUsageErrors)
{
    // Among the edges are 4294967296, one more than 32 bits hold, and hex:0, half a byte. The word
    // active belongs to attribute 1 alone, so it is refused for both 7 and 2.
    const std::pair<uint32_t, const char *> cases[] = {
        {7, ""},      {7, "str:"},  {7, "hex:"},        {7, "hex:0"},  {7, "hex:zz"},
        {7, "-1"},    {7, "12abc"}, {7, "4294967296"},  {7, "active"}, {2, "active"},
        {7, "0x"},    {7, " 1"},
    };
    for (const auto &[attr, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_attr_value(attr, text), usage_error);
    }
}

TEST(Values, AttributeIdsByNumberOrName)
{
    EXPECT_EQ(parse_attr_id("state"), 1u);
    EXPECT_EQ(parse_attr_id("media-type"), 2u);
    // Any number is accepted as an id, in hex as well: 0x20 is 32. Only words have to be known.
    EXPECT_EQ(parse_attr_id("0x20"), 32u);
    EXPECT_THROW(parse_attr_id("colour"), usage_error);
    EXPECT_THROW(parse_attr_id("010x"), usage_error);
}

TEST(Values, JsonCarriesEveryFormOfTheValue)
{
    auto state = attr_json(1, {0, 0, 0, 1});
    EXPECT_EQ(state["id"], 1);
    EXPECT_EQ(state["name"], "state");
    EXPECT_EQ(state["length"], 4);
    EXPECT_EQ(state["value"], "1");
    EXPECT_EQ(state["hex"], "00000001");
    EXPECT_EQ(state["number"], 1);
    EXPECT_EQ(state["meaning"], "active");

    // Attribute 9 has no name, and five bytes are too long for a number, so those members are null
    // instead of being left out.
    auto text = attr_json(9, {'e', 'a', 's', 't', '!'});
    EXPECT_TRUE(text["name"].is_null());
    EXPECT_EQ(text["value"], "str:east!");
    EXPECT_TRUE(text["number"].is_null());
    EXPECT_TRUE(text["meaning"].is_null());
}

} // namespace
} // namespace vsanctl
