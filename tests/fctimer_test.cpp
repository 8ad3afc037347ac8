/*
 * Exercises the per-VSAN FC timer calls at three levels: the request builder alone, the reply
 * parser alone, and the driver call that joins them over the fake platform. The parser tests build
 * reply payloads byte by byte and compare the decoded record slot by slot. Records usually start
 * out filled with a marker byte, so a field that was left alone can be told from one that was
 * written as zero. The driver tests queue a reply first, make the call, and then look at what the
 * fake recorded as sent and released.
 */
#include <cstring>
#include <memory>
#include <vector>

#include "platform_test.hpp"

namespace {

constexpr uint32_t kSession = 0x33;

// Reply 8002: status, selector, flag byte, 512 bitmap bytes, count, values.
fake::bytes reply8002(uint32_t status, uint32_t selector, uint8_t flag, const fake::bytes &bitmap, uint32_t count,
                      std::initializer_list<uint32_t> values)
{
    // The single flag byte puts what follows off word alignment: the bitmap starts at offset 9,
    // the count at 521 and the values at 525.
    fake::bytes b = fake::words({status, selector});
    b.push_back(flag);
    // The count is passed apart from the values, so a test can state a count that disagrees with
    // the words that follow.
    return b + bitmap + fake::words({count}) + fake::words(values);
}

// A record full of marks, so that every byte the decoder writes shows.
std::unique_ptr<vsan_fctimer_values> marked_record()
{
    auto r = std::make_unique<vsan_fctimer_values>();
    // Any untouched 32-bit field then reads 0xC5C5C5C5. Zero would not do as a mark, because the
    // parser stores zeros in unused slots.
    std::memset(r.get(), 0xC5, sizeof *r);
    return r;
}

fake::bytes record_bytes(const vsan_fctimer_values &r)
{
    // Covers the whole object, padding included, which compares reliably because both sides come
    // from marked_record's memset.
    auto p = reinterpret_cast<const uint8_t *>(&r);
    return fake::bytes(p, p + sizeof r);
}

fake::bytes bits_of(const vsan_bitmap &b) { return fake::bytes(b.bits, b.bits + sizeof b.bits); }

uint32_t parse(vsan_fctimer_values *r, const fake::bytes &p)
{
    return vsan_get_per_vsan_fctimer_values_parse_reply(r, p.data(), static_cast<uint32_t>(p.size()));
}

// ---- request ---------------------------------------------------------------

TEST(FctimerBuild, SendsSelectorAndTheWholeBitmapAsItStands)
{
    auto r = marked_record();
    r->selector = 3;
    r->vsans.len = 512;
    std::memset(r->vsans.bits, 0, 512);
    // Bits count from the most significant end of each byte, so VSAN 1 is 0x80 >> 1 = 0x40 in byte
    // 0.
    r->vsans.bits[0] = 0x40;
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_get_per_vsan_fctimer_values_build_mts(r.get(), &buf, &len);
    ASSERT_NE(buf, nullptr);
    // Selector word (4) + length word (4) + bitmap (512) = 520 bytes.
    ASSERT_EQ(len, 520u);
    fake::bytes want = fake::words({3, 512}) + bitmap_of({1});
    EXPECT_EQ(fake::bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len), want);
    std::free(buf);

    // The length word is not the library's to correct.
    r->vsans.len = 7;
    vsan_get_per_vsan_fctimer_values_build_mts(r.get(), &buf, &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(fake::bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + 8), fake::words({3, 7}));
    std::free(buf);
}

TEST(FctimerBuild, NullRecordOrNoMemoryLeavesNoBuffer)
{
    // The outputs start as non-null and non-zero, so the checks below prove that the builder
    // resets both of them when it fails.
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 99;
    vsan_get_per_vsan_fctimer_values_build_mts(nullptr, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);

    auto r = marked_record();
    buf = reinterpret_cast<void *>(1);
    len = 99;
    // Armed after the record exists and disarmed before the checks, so that the builder's own
    // allocation is the one that fails.
    failmalloc::fail_nth(1);
    vsan_get_per_vsan_fctimer_values_build_mts(r.get(), &buf, &len);
    failmalloc::disarm();
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

// ---- reply -----------------------------------------------------------------

TEST(FctimerReply, SpreadsTheValuesOverTheSlotsByVsanId)
{
    auto r = marked_record();
    // Values come packed, one for each set bit in ascending VSAN order: 2000 belongs to VSAN 1 and
    // 10000 to VSAN 4095, the last bit of the map. The flag 0xFF must come out as 255, without
    // sign extension.
    ASSERT_EQ(parse(r.get(), reply8002(0, 0x0A0B0C0D, 0xFF, bitmap_of({1, 4095}), 2, {2000, 10000})), 0u);
    EXPECT_EQ(r->selector, 0x0A0B0C0Du);
    EXPECT_EQ(r->flag, 255u);
    EXPECT_EQ(r->reserved1, 0xC5C5C5C5u); // never written
    EXPECT_EQ(r->reserved2, 0xC5C5C5C5u);
    EXPECT_EQ(r->vsans.len, 512u);
    EXPECT_EQ(bits_of(r->vsans), bitmap_of({1, 4095}));
    for (uint32_t n = 0; n < VSAN_MAX_VSANS; ++n)
        EXPECT_EQ(r->values[n], n == 1 ? 2000u : n == 4095 ? 10000u : 0u) << n;
}

// The count only has to reach the number of set bits, and one value is read for each set bit. With
// bits 8 and 9 set and a count of 3, two values are enough and a third is left unread.
TEST(FctimerReply, CountsAtOrAboveTheSetBitsAreAccepted)
{
    struct row {
        const char *what;
        fake::bytes payload;
        std::vector<std::pair<uint32_t, uint32_t>> slots; // non-zero slots afterwards
    } rows[] = {
        {"empty bitmap, count 0", reply8002(0, 1, 0, bitmap_of({}), 0, {}), {}},
        {"count 3, a third value ignored", reply8002(0, 1, 0, bitmap_of({8, 9}), 3, {1, 2, 3}), {{8, 1}, {9, 2}}},
        {"count 3, only two values", reply8002(0, 1, 0, bitmap_of({8, 9}), 3, {1, 2}), {{8, 1}, {9, 2}}},
        {"every VSAN", reply8002(0, 1, 0, fake::bytes(512, 0xFF), 4096, {}), {}},
    };
    // The last row carries 4096 values 0x100 + n.
    fake::bytes &all = rows[3].payload;
    // The row was built with a count of 4096 but no values, so they are appended here. Starting at
    // 0x100 keeps slot 0 non-zero and makes each slot's value distinct.
    for (uint32_t n = 0; n < 4096; ++n) {
        fake::append_words(all, {0x100 + n});
        rows[3].slots.push_back({n, 0x100 + n});
    }
    for (auto &rw : rows) {
        auto r = marked_record();
        ASSERT_EQ(parse(r.get(), rw.payload), 0u) << rw.what;
        std::vector<uint32_t> want(VSAN_MAX_VSANS, 0);
        for (auto [slot, v] : rw.slots)
            want[slot] = v;
        EXPECT_EQ(std::vector<uint32_t>(r->values, r->values + VSAN_MAX_VSANS), want) << rw.what;
    }
}

TEST(FctimerReply, RepliedBitmapReplacesTheRequestedOne)
{
    auto r = marked_record();
    r->vsans.len = 512;
    std::memcpy(r->vsans.bits, bitmap_of({5, 6}).data(), 512);
    // With only bit 6 set in the reply, 77 must land in slot 6. Had the requested bits been kept,
    // the first value would have gone to slot 5.
    ASSERT_EQ(parse(r.get(), reply8002(0, 1, 0, bitmap_of({6}), 1, {77})), 0u);
    EXPECT_EQ(bits_of(r->vsans), bitmap_of({6}));
    EXPECT_EQ(r->values[5], 0u);
    EXPECT_EQ(r->values[6], 77u);
}

TEST(FctimerReply, ShortOrFailedRepliesLeaveTheRecordUntouched)
{
    // Without values the reply is 525 bytes, the shortest complete one; dropping a byte cuts into
    // the count.
    fake::bytes no_count = reply8002(0, 1, 0, bitmap_of({}), 0, {});
    no_count.pop_back(); // 524 bytes
    struct row {
        const char *what;
        fake::bytes payload;
        uint32_t result;
    } rows[] = {
        {"empty", {}, VSAN_ERR_FAILURE},
        {"3 bytes", {0, 0, 0}, VSAN_ERR_FAILURE},
        {"status only", fake::words({0}), VSAN_ERR_FAILURE},
        {"524 bytes", no_count, VSAN_ERR_FAILURE},
        {"status alone", fake::words({0x7007}), 0x7007},
        {"status with body", reply8002(0x7007, 9, 9, bitmap_of({1}), 1, {5}), 0x7007},
    };
    // A non-zero status is returned as it is, even when nothing follows it. A zero status with an
    // incomplete body becomes VSAN_ERR_FAILURE.
    for (const auto &rw : rows) {
        auto r = marked_record();
        EXPECT_EQ(parse(r.get(), rw.payload), rw.result) << rw.what;
        EXPECT_EQ(record_bytes(*r), record_bytes(*marked_record())) << rw.what;
    }
    auto r = marked_record();
    // 600 exceeds the 525-byte minimum, so the length cannot be the reason for the refusal.
    EXPECT_EQ(vsan_get_per_vsan_fctimer_values_parse_reply(r.get(), nullptr, 600), VSAN_ERR_FAILURE);
    EXPECT_EQ(record_bytes(*r), record_bytes(*marked_record()));
    const fake::bytes good = reply8002(0, 1, 0, bitmap_of({}), 0, {});
    EXPECT_EQ(parse(nullptr, good), VSAN_ERR_FAILURE);
}

// Selector, flag and bitmap are stored before the count is checked, so this failure leaves a
// half-updated record. The count is compared as signed: 0x80000000 is refused even with no bit
// set, where an unsigned comparison would accept it.
TEST(FctimerReply, TooFewValuesKeepTheReplyHeadButNotTheValues)
{
    struct row {
        const char *what;
        fake::bytes bitmap;
        uint32_t count;
        std::initializer_list<uint32_t> values;
    } rows[] = {
        {"count below the set bits", bitmap_of({1, 2}), 1, {10, 20}},
        {"negative count", bitmap_of({}), 0x80000000u, {}},
        {"negative count, all bits", bitmap_of({}), 0xFFFFFFFFu, {}},
        {"fewer values than set bits", bitmap_of({1, 2}), 2, {10}},
    };
    for (const auto &rw : rows) {
        auto r = marked_record();
        EXPECT_EQ(parse(r.get(), reply8002(0, 0x11, 0x22, rw.bitmap, rw.count, rw.values)), VSAN_ERR_FAILURE)
            << rw.what;
        EXPECT_EQ(r->selector, 0x11u) << rw.what;
        EXPECT_EQ(r->flag, 0x22u) << rw.what;
        EXPECT_EQ(r->vsans.len, 512u) << rw.what;
        EXPECT_EQ(bits_of(r->vsans), rw.bitmap) << rw.what;
        // Even the value that did arrive in the last row is not stored. ASSERT stops at the first
        // wrong slot instead of reporting thousands.
        for (uint32_t v : r->values)
            ASSERT_EQ(v, 0xC5C5C5C5u) << rw.what;
    }
}

// ---- driver ----------------------------------------------------------------

class FctimerDriver : public PlatformTest {};

TEST_F(FctimerDriver, SendsTheRecordAndFillsItFromTheReply)
{
    auto r = marked_record();
    r->selector = 3;
    r->vsans.len = 512;
    std::memcpy(r->vsans.bits, bitmap_of({1, 2}).data(), 512);
    reply(reply8002(0, 3, 1, bitmap_of({2}), 1, {42}));
    EXPECT_EQ(vsan_get_per_vsan_fctimer_values(kSession, r.get()), 0u);

    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 8002u);
    EXPECT_EQ(last_send().session, kSession);
    EXPECT_EQ(last_send().payload, fake::words({3, 512}) + bitmap_of({1, 2}));
    EXPECT_EQ(r->flag, 1u);
    EXPECT_EQ(bits_of(r->vsans), bitmap_of({2}));
    EXPECT_EQ(r->values[1], 0u);
    EXPECT_EQ(r->values[2], 42u);
    // One exchange releases two messages, the reply being the second.
    ASSERT_EQ(fp().drops.size(), 2u);
    EXPECT_EQ(fp().drops[1].kind, fake::msg_kind::reply);
    EXPECT_EQ(fp().drops[1].session, kSession);
}

TEST_F(FctimerDriver, NullRecordSendsNothing)
{
    EXPECT_EQ(vsan_get_per_vsan_fctimer_values(kSession, nullptr), VSAN_ERR_FAILURE);
    EXPECT_TRUE(fp().sends.empty());
}

TEST_F(FctimerDriver, FailedReleaseOfTheReplyKeepsWhatWasDecoded)
{
    auto r = marked_record();
    reply(reply8002(0, 3, 1, bitmap_of({2}), 1, {42}));
    // The first release succeeds and the second, the reply's, fails. The call then reports a
    // transport error although the record is already filled.
    fp().drop_results = {0, -1};
    EXPECT_EQ(vsan_get_per_vsan_fctimer_values(kSession, r.get()), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(r->values[2], 42u);
}

} // namespace
