/*
 * Checks two groups of membership calls: the per-VSAN listings and the port-list codec. The
 * listing tests run once for each of two opcodes through a table of function pointers, covering
 * the full exchange, the builder and the decoder. The port-list tests encode records and decode
 * payloads directly, watching which interface indices pass through the fake conversion. Both
 * groups fill outputs with marker values first, so a test can tell an output that was cleared from
 * one left alone. Buffers handed out belong to the caller and are freed by the tests.
 */
#include <vector>

#include "membership_support.hpp"

namespace {

using fake::words;
using membership::heap_payload;
using membership::reply_released_with;
using membership::take;

constexpr uint32_t kSession = 0x33;
// Marks a count the code under test has not written; no reply here carries this value as its
// count.
constexpr uint32_t kUnset = 0xDEADBEEF;

// ---- 120 and 121: one request under two opcodes ------------------------------------

struct Listing {
    // Also becomes the test name suffix, so it must be unique in the table and use characters
    // GoogleTest accepts in names.
    const char *name;
    uint32_t opcode;
    uint32_t (*request)(uint32_t, uint32_t, void **, uint32_t *);
    void *(*build)(uint32_t, void **, uint32_t *, void **, uint32_t *);
    uint32_t (*parse)(uint32_t, void **, uint32_t *, const void *, uint32_t);
};

const Listing kListings[] = {
    {"Plain", 120, vsan_get_per_vsan_membership_info, vsan_get_per_vsan_membership_info_build_mts,
     vsan_get_per_vsan_membership_info_parse_reply},
    {"Trunking", 121, vsan_get_per_vsan_trunking_membership_info,
     vsan_get_per_vsan_trunking_membership_info_build_mts, vsan_get_per_vsan_trunking_membership_info_parse_reply},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Listing &l, std::ostream *os) { *os << l.name; }

class ListingTest : public PlatformTest, public ::testing::WithParamInterface<Listing> {
protected:
    uint32_t parse(const fake::bytes &reply_bytes, void **entries, uint32_t *count)
    {
        heap_payload p(reply_bytes);
        return GetParam().parse(1, entries, count, p.data(), p.size());
    }
};

fake::bytes entry_bytes(uint32_t n)
{
    // An entry is 8 bytes. The values rise from 0xA0, so 3 entries are 24 bytes, 0xA0 to 0xB7, and
    // a shifted or reordered copy would show.
    fake::bytes b(size_t{8} * n);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(0xA0 + i);
    return b;
}

TEST_P(ListingTest, DriverSendsTheVsanAndHandsOutTheEntries)
{
    reply(words({0, 3}) + entry_bytes(3) + fake::bytes{0xEE}); // trailing byte ignored
    void *entries = nullptr;
    uint32_t count = kUnset;
    // Asserted rather than expected, because the lines below read and free the array, which exists
    // only on success.
    ASSERT_EQ(GetParam().request(kSession, 0x0FFF, &entries, &count), 0u);
    EXPECT_EQ(last_send().opcode, GetParam().opcode);
    EXPECT_EQ(last_send().payload, words({0x0FFF}));
    EXPECT_TRUE(reply_released_with(kSession));
    ASSERT_EQ(count, 3u);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(take(entries, 24), entry_bytes(3));
}

TEST_P(ListingTest, BuilderWritesTheVsanAndTouchesNoOutput)
{
    // Pointing entries at itself gives a non-null marker without an allocation, so even a write of
    // null would be noticed.
    void *entries = &entries, *buf = nullptr;
    uint32_t count = kUnset, len = 0;
    // GoogleTest takes both operands by reference, so buf is compared after the call has stored
    // the new buffer in it.
    EXPECT_EQ(GetParam().build(0x01020304, &entries, &count, &buf, &len), buf);
    EXPECT_EQ(take(buf, len), words({0x01020304}));
    EXPECT_EQ(entries, &entries);
    EXPECT_EQ(count, kUnset);

    failmalloc::fail_nth(1);
    // The first buffer was already freed by take(), so a fresh marker replaces the stale pointer
    // before the failing call must clear it.
    buf = &buf;
    len = 99;
    EXPECT_EQ(GetParam().build(1, &entries, &count, &buf, &len), nullptr);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

// A reply that ends right after its last entry is whole (one byte less
// fails, see below).
TEST_P(ListingTest, ReplyEndingAtTheLastEntrySucceeds)
{
    void *entries = nullptr;
    uint32_t count = kUnset;
    // Two header words and three entries make 8 + 24 = 32 bytes, the smallest reply that can carry
    // a count of 3.
    ASSERT_EQ(parse(words({0, 3}) + entry_bytes(3), &entries, &count), 0u);
    EXPECT_EQ(count, 3u);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(take(entries, 24), entry_bytes(3));
}

TEST_P(ListingTest, EmptyListingIsNullWithCountZero)
{
    // Starts non-null, so the null below proves the decoder cleared it.
    void *entries = &entries;
    uint32_t count = kUnset;
    EXPECT_EQ(parse(words({0, 0}), &entries, &count), 0u);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_P(ListingTest, RepliesThatFailOrCarryAStatus)
{
    struct Case {
        const char *what;
        fake::bytes payload;
        uint32_t result;
        uint32_t count_after;
    };
    // The count is stored before it is checked against the reply size, so a short reply leaves the
    // claimed count beside a null array. A nonzero status stops earlier and leaves count alone.
    // For 0x20000000 entries, 8 x count is 0x100000000, which is 0 in 32 bits; the size check has
    // to work without that wrap or the reply would pass.
    const Case cases[] = {
        {"7 bytes", fake::bytes(7, 0), VSAN_ERR_FAILURE, kUnset},
        {"manager status", words({0x55, 3}), 0x55, kUnset},
        {"count 3 in 31 bytes", words({0, 3}) + fake::bytes(23, 0), VSAN_ERR_FAILURE, 3},
        {"8 x count past 32 bits", words({0, 0x20000000}) + entry_bytes(2), VSAN_ERR_FAILURE, 0x20000000},
        {"count all ones", words({0, 0xFFFFFFFF}), VSAN_ERR_FAILURE, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        void *entries = &entries;
        uint32_t count = kUnset;
        EXPECT_EQ(parse(c.payload, &entries, &count), c.result) << c.what;
        EXPECT_EQ(entries, nullptr) << c.what;
        EXPECT_EQ(count, c.count_after) << c.what;
    }
}

TEST_P(ListingTest, AllocationFailureLeavesNoArrayAndCountZero)
{
    void *entries = &entries;
    uint32_t count = kUnset;
    failmalloc::fail_nth(1);
    EXPECT_EQ(parse(words({0, 2}) + entry_bytes(2), &entries, &count), VSAN_ERR_FAILURE);
    EXPECT_EQ(failmalloc::count(), 1);
    EXPECT_EQ(entries, nullptr);
    // Differs from a reply too short for its count: here the count is reset to 0 along with the
    // null array.
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothListings, ListingTest, ::testing::ValuesIn(kListings),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- port-list codec ----------------------------------------------------------------

class PortListTest : public PlatformTest {
protected:
    // A heap record of the given entries.
    static vsan_port_list *make_record(const std::vector<vsan_port_list_entry> &entries)
    {
        // The block is sized for exactly these entries and the caller frees it.
        auto *r = static_cast<vsan_port_list *>(std::malloc(VSAN_PORT_LIST_SIZE(entries.size())));
        r->count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            r->entries[i] = entries[i];
        return r;
    }
    static fake::bytes record_bytes(const vsan_port_list *r)
    {
        auto *p = reinterpret_cast<const uint8_t *>(r);
        // The size comes from the record's own count, so that count must match what the block
        // really holds.
        return fake::bytes(p, p + VSAN_PORT_LIST_SIZE(r->count));
    }
    // The if_index word as a payload holds it: the converted value as it
    // stands in memory.
    static fake::bytes raw_word(uint32_t v)
    {
        fake::bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    }
    static fake::bytes build(const vsan_port_list *r)
    {
        void *buf = nullptr;
        uint32_t len = 0;
        // The result is taken from buf and len alone; take() copies the bytes and frees the
        // buffer.
        vsan_get_port_list_membership_build_mts(r, &buf, &len);
        return take(buf, len);
    }
};

const std::vector<vsan_port_list_entry> kTwo = {
    {0x01020304, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0x0000A0B0, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}},
};

TEST_F(PortListTest, EmptyRecordIsTheCountAloneWithNoConversion)
{
    vsan_port_list *r = make_record({});
    EXPECT_EQ(build(r), words({0}));
    // With no entries, the conversion log must stay empty; the count word does not go through the
    // interface conversion.
    EXPECT_TRUE(fp().hton_args.empty());
    std::free(r);
}

TEST_F(PortListTest, TwoEntriesMakeTwentyEightBytes)
{
    vsan_port_list *r = make_record(kTwo);
    fake::bytes before = record_bytes(r);
    fake::bytes payload = build(r);
    // The fake conversion XORs an index with this value, which makes a skipped conversion visible
    // and lets the test compute the expected words.
    uint32_t x = fp().if_index_xor;
    fake::bytes expected = words({2}) + raw_word(0x01020304 ^ x) + fake::bytes{1, 2, 3, 4, 5, 6, 7, 8} +
                           raw_word(0x0000A0B0 ^ x) + fake::bytes{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
    EXPECT_EQ(payload, expected);
    // One conversion per entry, in record order, each given the caller's unconverted index.
    EXPECT_EQ(fp().hton_args, (std::vector<uint32_t>{0x01020304, 0x0000A0B0}));
    EXPECT_TRUE(fp().ntoh_args.empty());
    EXPECT_EQ(record_bytes(r), before); // the caller's record is not changed
    std::free(r);
}

TEST_F(PortListTest, RoundTripGivesBackTheRecordByteForByte)
{
    vsan_port_list *r = make_record(kTwo);
    fake::bytes payload = build(r);
    heap_payload p(payload);
    vsan_port_list *out = nullptr;
    vsan_get_port_list_membership_parse_reply(&out, p.data(), p.size());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(record_bytes(out), record_bytes(r));
    uint32_t x = fp().if_index_xor;
    // The decoder is handed the converted words, and applying the same XOR again restores the
    // original indices.
    EXPECT_EQ(fp().ntoh_args, (std::vector<uint32_t>{0x01020304 ^ x, 0x0000A0B0 ^ x}));
    EXPECT_EQ(fp().hton_args.size(), 2u);
    std::free(out);
    std::free(r);
}

TEST_F(PortListTest, DecodedBlockKeepsBytesAfterTheLastEntry)
{
    // 4 bytes of count, 12 of entry and 3 extra make 19, so the extra bytes start at offset 16 and
    // must survive there in the decoded block.
    fake::bytes payload = words({1}) + raw_word(7) + fake::bytes(8, 0x33) + fake::bytes{0xC1, 0xC2, 0xC3};
    heap_payload p(payload);
    vsan_port_list *out = nullptr;
    vsan_get_port_list_membership_parse_reply(&out, p.data(), p.size());
    ASSERT_NE(out, nullptr);
    auto *bytes = reinterpret_cast<const uint8_t *>(out);
    EXPECT_EQ(out->count, 1u);
    EXPECT_EQ(out->entries[0].if_index, 7u ^ fp().if_index_xor);
    EXPECT_EQ(fake::bytes(bytes + 16, bytes + 19), (fake::bytes{0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(fp().ntoh_args.size(), 1u);
    std::free(out);
}

TEST_F(PortListTest, BlocksTooShortForTheirCountHandOutNoRecord)
{
    const std::pair<const char *, fake::bytes> cases[] = {
        {"empty", {}},
        {"3 bytes", {0, 0, 0}},
        {"count 2 in 27 bytes", words({2}) + fake::bytes(23, 0)},
        {"count 1 with 4 bytes", words({1})},
        {"count all ones", words({0xFFFFFFFF}) + fake::bytes(24, 0)},
    };
    for (const auto &[what, bytes] : cases) {
        heap_payload p(bytes);
        vsan_port_list *out = make_record({});
        // The decoder must replace out with null without freeing the old record, so a second
        // pointer is kept to release it.
        vsan_port_list *mine = out;
        vsan_get_port_list_membership_parse_reply(&out, p.data(), p.size());
        EXPECT_EQ(out, nullptr) << what;
        std::free(mine);
    }
    // Size checks come before conversion: no index of a rejected block is converted.
    EXPECT_TRUE(fp().ntoh_args.empty());
}

TEST_F(PortListTest, DecoderWithoutMemoryHandsOutNoRecord)
{
    heap_payload p(words({0}));
    vsan_port_list *out = make_record({});
    vsan_port_list *mine = out;
    failmalloc::fail_nth(1);
    vsan_get_port_list_membership_parse_reply(&out, p.data(), p.size());
    EXPECT_EQ(failmalloc::count(), 1);
    // The tests read no status from this decoder; a null record is how they see failure.
    EXPECT_EQ(out, nullptr);
    std::free(mine);
}

TEST_F(PortListTest, BuilderWithoutMemoryKeepsTheLength)
{
    vsan_port_list *r = make_record(kTwo);
    void *buf = r;
    uint32_t len = 0;
    failmalloc::fail_nth(1);
    vsan_get_port_list_membership_build_mts(r, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    // The length, 4 + 2 x 12 = 28, stays set although there is no buffer, unlike the listing
    // builders, which reset it to 0. Failure has to be recognised by the null buffer.
    EXPECT_EQ(len, 28u);
    EXPECT_TRUE(fp().hton_args.empty());
    std::free(r);
}

TEST_F(PortListTest, BuilderLengthNeverWraps)
{
    vsan_port_list *r = make_record(kTwo);
    // 12 x 0x15555556 + 4 is 0x10000000C, which would wrap to 12 in 32 bits. The record holds just
    // two entries, so the builder must refuse before it allocates or reads any.
    r->count = 0x15555556; // 4 + 12 * count passes 32 bits
    void *buf = r;
    uint32_t len = 99;
    failmalloc::fail_nth(0); // count allocations
    vsan_get_port_list_membership_build_mts(r, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(failmalloc::count(), 0);
    EXPECT_TRUE(fp().hton_args.empty());
    std::free(r);
}

} // namespace
