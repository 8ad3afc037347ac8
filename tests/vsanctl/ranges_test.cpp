/*
 * Checks how VSAN range texts become sets, how sets are printed, and how they are carried as
 * bitmaps. Good texts are parsed, counted, printed folded and parsed again, and must give the same
 * set; bad ones must throw a usage_error that quotes the argument and the part at fault. A sweep
 * over range ends and strides compares the parser with a plain loop in 64-bit arithmetic. The last
 * tests cover the stricter parser for a single id and the bit order of the bitmap in both
 * directions.
 */
#include <gtest/gtest.h>

#include "errors.hpp"
#include "ranges.hpp"

namespace vsanctl {
namespace {

// printed is the folded form, which may differ from text, and count is the number of distinct ids,
// so overlaps count once.
struct good_range {
    const char *text;
    const char *printed;
    size_t count;
};

TEST(Ranges, GoodSetsParseAndPrintFolded)
{
    // The count of "1-10,20,4000-4094" is 10 + 1 + 95 = 106. Order and overlap do not matter:
    // "1-4:2,2-4:2" gives 1, 3 and 2, 4, printed as 1-4. A stride longer than the range leaves
    // just its start, as in "30-40:4093".
    const good_range cases[] = {
        {"1", "1", 1},
        {"1-10,20,4000-4094", "1-10,20,4000-4094", 106},
        {"1-4094", "1-4094", 4094},
        {"4094", "4094", 1},
        {"7-7", "7", 1},
        {"5,3,4", "3-5", 3},
        {"1-3,2-5", "1-5", 5},
        {"10-20:5", "10,15,20", 3},
        {"1-10:3", "1,4,7,10", 4},
        {"100-103:1", "100-103", 4},
        {"1-4:2,2-4:2", "1-4", 4},
        {"1-4094:4093", "1,4094", 2},
        {"30-40:4093", "30", 1},
        {"4090-4094:3", "4090,4093", 2},
        {"none", "none", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        vsan_set set = parse_vsan_set(c.text);
        EXPECT_EQ(set.count(), c.count);
        EXPECT_EQ(format_vsan_set(set), c.printed);
        EXPECT_EQ(parse_vsan_set(format_vsan_set(set)), set) << "printing reads back as the same set";
    }
}

struct bad_range {
    const char *text;
    const char *named; // the part the message points at, "" for the whole
    const char *why;
};

// Every message quotes the whole argument first, then the part at fault.
TEST(Ranges, BadSetsAreUsageErrorsQuotingTheArgumentAndThePart)
{
    // The largest stride is 4093, the distance from 1 to 4094. 4294967296 is 2 to the power 32 and
    // would become 0 if cut to 32 bits, so it must be refused as too large. "-1" is a range
    // without a start, not a negative number, and "1-2-3" splits at its first hyphen, leaving
    // "2-3" as the end.
    const bad_range cases[] = {
        {"5-3", "", "start is above the end"},
        {"0", "", "1 to 4094"},
        {"4095", "", "1 to 4094"},
        {"4096", "", "1 to 4094"},
        {"1-4096", "", "4096 is no VSAN id"},
        {"10,0-5", "\"0-5\": 0 is no VSAN id", "1 to 4094"},
        {"1,99999999999999999999999", "\"99999999999999999999999\"", "1 to 4094"},
        {"1,abc", "\"abc\"", "not a number"},
        {"1-5x", "\"5x\"", "not a number"},
        {" 1", "\" 1\"", "not a number"},
        {"+1", "\"+1\"", "not a number"},
        {"1,,2", "part 2", "is empty"},
        {"1,", "part 2", "is empty"},
        {",1", "part 1", "is empty"},
        {"", "", "empty"},
        {"1-", "", "missing"},
        {"-1", "", "missing"},
        {"1-2-3", "\"2-3\"", "not a number"},
        {"1-5:0", "", "at least 1"},
        {"30-40:4294967295", "", "stride 4294967295 is too large (at most 4093)"},
        {"30-40:4294967296", "", "too large"},
        {"30-40:99999999999999999999999", "", "too large"},
        {"1-4094:4094", "", "too large"},
        {"1-5:-1", "", "not a number"},
        {"1-5:x,7", "\"1-5:x\": stride \"x\"", "not a number"},
        {"3:2", "", "needs a range"},
        {"1-5:", "", "stride is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_vsan_set(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const usage_error &e) {
            std::string what = e.what();
            std::string head = "bad VSAN range \"" + std::string(c.text) + "\": ";
            EXPECT_EQ(what.rfind(head, 0), 0u) << what;
            // The search begins after the quoted argument, which would otherwise match the part by
            // itself. An empty named matches at once.
            EXPECT_NE(what.find(c.named, head.size()), std::string::npos) << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
        }
    }
}

// A stride steps without wrapping: every set holds the ids a-b:s asks for,
// counted in wide arithmetic, and no id outside 1-4094.
TEST(Ranges, StridesNeverWrapPastTheEnd)
{
    // The values sit at both ends of the id space. Pairs that are no valid range, such as 4094 to
    // 4095, are skipped below.
    for (uint32_t first : {1u, 2u, 30u, 4000u, 4093u, 4094u})
        for (uint32_t last : {first, first + 1, 4093u, 4094u})
            for (uint32_t stride : {1u, 2u, 3u, 7u, 4092u, 4093u}) {
                if (last < first || last > 4094)
                    continue;
                std::string text = std::to_string(first) + "-" + std::to_string(last) + ":" + std::to_string(stride);
                SCOPED_TRACE(text);
                vsan_set want;
                // The 64-bit counter cannot wrap when the stride carries it past last, so the loop
                // ends and want is a sound reference.
                for (uint64_t id = first; id <= last; id += stride)
                    want.set(id);
                vsan_set got = parse_vsan_set(text);
                EXPECT_EQ(got, want);
                EXPECT_FALSE(got.test(0));
                EXPECT_FALSE(got.test(4095));
            }
}

TEST(Ranges, OneVsanIdRefusesSets)
{
    // Both ends of the id space are accepted; a range or list is refused even though
    // parse_vsan_set takes it.
    EXPECT_EQ(parse_vsan_id("4094"), 4094u);
    EXPECT_EQ(parse_vsan_id("1"), 1u);
    EXPECT_THROW(parse_vsan_id("0"), usage_error);
    EXPECT_THROW(parse_vsan_id("4095"), usage_error);
    EXPECT_THROW(parse_vsan_id("1-2"), usage_error);
    EXPECT_THROW(parse_vsan_id("1,2"), usage_error);
    EXPECT_THROW(parse_vsan_id("4096"), usage_error);
    EXPECT_THROW(parse_vsan_id(""), usage_error);
}

TEST(Ranges, BitmapsCarryTheLibrarysBitOrder)
{
    // An id lives in byte id / 8 under the mask 0x80 >> (id % 8). For 4094 that is byte 511,
    // remainder 6, so 0x02; 512 bytes hold 4096 bits.
    vsan_bitmap b = to_bitmap(parse_vsan_set("1,8,4094"));
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(b.bits[0], 0x40); // VSAN 1
    EXPECT_EQ(b.bits[1], 0x80); // VSAN 8
    EXPECT_EQ(b.bits[511], 0x02); // VSAN 4094
    EXPECT_EQ(format_vsan_set(from_bitmap(b)), "1,8,4094");
}

} // namespace
} // namespace vsanctl
