/*
 * Checks the library's by-attribute query (opcode 107), its advanced reply, the bulk attribute
 * walk and the drivers that send queries. Request tests call a builder and compare its bytes;
 * reply tests hand-build payloads and decode them into structs prefilled with marker values, so
 * that a write the decoder should not have made shows up. The bulk tests carry one cursor from
 * call to call, since the decoder keeps its place there. The driver tests queue replies on the
 * fake platform before the call, then inspect the recorded sends and drops. Allocation failures
 * are armed right before a call and disarmed before the checks.
 */
#include <array>
#include <cstring>
#include <vector>

#include "platform_test.hpp"

namespace {

// Cursor value that asks the bulk decoder for the first record, and that it hands back when the
// walk is over.
constexpr uint32_t kStart = 0xFFFFFFFFu;
constexpr uint32_t kSession = 0x33;

// The length word is independent of the bitmap's real size, so a row can claim 511 or 513 while
// still carrying 512 bytes. A regular reply is 4 + 4 + 512 = 520 bytes.
fake::bytes reply107(uint32_t status, const fake::bytes &bitmap, uint32_t bitmap_len = 512)
{
    return fake::words({status, bitmap_len}) + bitmap;
}

// A bitmap that no decoder would leave behind, to see what it writes.
vsan_bitmap dirty_bitmap()
{
    vsan_bitmap b;
    // Neither 7 nor 0xAA matches a decoded or an emptied bitmap here, so an untouched field can be
    // told from a written one.
    b.len = 7;
    std::memset(b.bits, 0xAA, sizeof b.bits);
    return b;
}

fake::bytes bits_of(const vsan_bitmap &b) { return fake::bytes(b.bits, b.bits + sizeof b.bits); }

// An empty bitmap still has length 512; only its bits are zero. A struct zeroed as a whole would
// fail this check.
bool is_empty(const vsan_bitmap &b) { return b.len == 512 && bits_of(b) == fake::bytes(512, 0); }

// ---- 107 request ---------------------------------------------------------

TEST(QueryBuild, CarriesOneAttributeTlv)
{
    // The value is copied byte for byte and gets no padding: the 3-byte row gives an 11-byte
    // request. The row of length 0 has a null value and gives just the 8-byte head.
    const uint8_t one[4] = {0, 0, 0, 1};
    const uint8_t odd[3] = {0xde, 0xad, 0x01};
    struct row {
        uint32_t id, len;
        const void *value;
        fake::bytes want;
    } rows[] = {
        {1, 4, one, {0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1}},
        {0x01020304, 3, odd, {1, 2, 3, 4, 0, 0, 0, 3, 0xde, 0xad, 0x01}},
        {9, 0, nullptr, {0, 0, 0, 9, 0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_get_vsans_for_attr_value_build_mts(r.id, r.len, r.value, nullptr, &buf, &len);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(fake::bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len), r.want);
        // The builder hands over a malloc block that the caller must release with free.
        std::free(buf);
    }
}

TEST(QueryBuild, LengthThatWouldWrapLeavesNoBuffer)
{
    // The request size is 8 + value_len in 32 bits. 0xFFFFFFF8 would wrap to 0 and 0xFFFFFFFF to
    // 7, giving a block far smaller than the copy. The builder must refuse before it reads the
    // value, which holds just one byte here.
    const uint8_t value[1] = {0};
    for (uint32_t value_len : {0xFFFFFFF8u, 0xFFFFFFFFu}) {
        // A non-null start value and a length of 99 prove that the builder resets both outputs on
        // failure. The pointer is never dereferenced or freed.
        void *buf = reinterpret_cast<void *>(1);
        uint32_t len = 99;
        vsan_get_vsans_for_attr_value_build_mts(1, value_len, value, nullptr, &buf, &len);
        EXPECT_EQ(buf, nullptr) << value_len;
        EXPECT_EQ(len, 0u);
    }
}

TEST(QueryBuild, NoMemoryLeavesNoBuffer)
{
    const uint8_t one[4] = {0, 0, 0, 1};
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 99;
    // Fails the next allocation, which is the builder's own. Disarming comes before the checks
    // because the test framework may allocate too.
    failmalloc::fail_nth(1);
    vsan_get_vsans_for_attr_value_build_mts(1, 4, one, nullptr, &buf, &len);
    failmalloc::disarm();
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

// ---- 107 reply -----------------------------------------------------------

struct reply_row {
    const char *what;
    fake::bytes payload;
    // The status word from the reply when it is well formed, else VSAN_ERR_FAILURE.
    uint32_t result;
    fake::bytes bits; // what the caller's bitmap holds afterwards
};

std::vector<reply_row> plain_rows()
{
    const fake::bytes some = bitmap_of({0, 7, 4095});
    // 519 bytes: the length word still says 512, but the last bitmap byte is absent.
    fake::bytes cut = reply107(0, some);
    cut.pop_back();
    // The order of the decoder's checks shows in these rows. A wrong length word gives
    // VSAN_ERR_FAILURE even when the status is 0x1234, while a well-formed reply returns its
    // status and still delivers the bitmap. Extra bytes after offset 520 do no harm.
    return {
        {"empty payload", {}, VSAN_ERR_FAILURE, bitmap_of({})},
        {"7 bytes", fake::bytes(7, 0), VSAN_ERR_FAILURE, bitmap_of({})},
        {"head only", fake::words({0, 512}), VSAN_ERR_FAILURE, bitmap_of({})},
        {"length 511", reply107(0, some, 511), VSAN_ERR_FAILURE, bitmap_of({})},
        {"length 513", reply107(0, some, 513), VSAN_ERR_FAILURE, bitmap_of({})},
        {"bad length beats status", reply107(0x1234, some, 511), VSAN_ERR_FAILURE, bitmap_of({})},
        {"bitmap cut short", cut, VSAN_ERR_FAILURE, bitmap_of({})},
        {"well formed", reply107(0, some), 0, some},
        {"trailing bytes ignored", reply107(0, some) + fake::words({5}), 0, some},
        {"status with body", reply107(0x1234, some), 0x1234, some},
    };
}

TEST(QueryReply, EmptiesTheBitmapFirstAndCopiesOnlyAWellFormedBody)
{
    for (const auto &r : plain_rows()) {
        // A fresh dirty bitmap for each row, so that an empty result must come from this call and
        // not from the row before.
        vsan_bitmap b = dirty_bitmap();
        uint32_t st = vsan_get_vsans_for_attr_value_parse_reply(1, 4, nullptr, &b, r.payload.data(),
                                                                static_cast<uint32_t>(r.payload.size()));
        EXPECT_EQ(st, r.result) << r.what;
        EXPECT_EQ(b.len, 512u) << r.what;
        EXPECT_EQ(bits_of(b), r.bits) << r.what;
    }
}

TEST(QueryReply, NullPayloadIsAFailureWithAnEmptyBitmap)
{
    vsan_bitmap b = dirty_bitmap();
    // 520 is the full size of a well-formed reply, so the size gives no ground for refusal and the
    // null pointer alone must cause it.
    EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply(1, 4, nullptr, &b, nullptr, 520), VSAN_ERR_FAILURE);
    EXPECT_TRUE(is_empty(b));
}

// ---- advanced 107 reply --------------------------------------------------

fake::bytes tlv(uint32_t id, const fake::bytes &value, uint32_t len_word)
{
    // The length word is passed separately from the value, which lets a record claim more bytes
    // than it carries.
    return fake::words({id, len_word}) + value;
}
fake::bytes tlv(uint32_t id, const fake::bytes &value)
{
    return tlv(id, value, static_cast<uint32_t>(value.size()));
}

// Outputs of the advanced decoders, each prefilled with a marker. The value array is larger than
// the values used, so a byte written past the copied length is visible.
struct advanced_out {
    uint32_t id = 0xA1A1A1A1, len = 0xB2B2B2B2;
    std::array<uint8_t, 16> value{};
    vsan_bitmap bitmap = dirty_bitmap();
    advanced_out() { value.fill(0xEE); }
};

TEST(QueryAdvancedReply, MalformedRepliesLeaveAnEmptyBitmapAndTheOutputsUntouched)
{
    const fake::bytes body = reply107(0, bitmap_of({3}));
    // The attribute head sits at offset 520 and its value at 528. A value claiming 4 bytes needs
    // 532, but the payload with 3 has 531. In 32-bit arithmetic 528 + 0xFFFFFDF0 is exactly 0 and
    // 528 + 0xFFFFFFFF is 527, so a check on the sum would accept both; the length has to be
    // compared with the bytes left.
    const fake::bytes rows[] = {
        fake::bytes(7, 0),
        reply107(0, bitmap_of({3}), 513) + tlv(1, {1, 2}),
        body,                                         // no attribute at all
        body + fake::words({1}),                      // attribute head cut short
        body + fake::bytes(7, 0),
        body + tlv(1, {1, 2, 3}, 4),                  // value one byte short
        body + tlv(1, {1, 2, 3}, 0xFFFFFFFFu),        // a length that would wrap 528 + L
        body + tlv(1, {1, 2, 3}, 0xFFFFFDF0u),
    };
    for (const auto &p : rows) {
        // Both variants must refuse the same payloads. The bounded one gets the array's true
        // capacity of 16, so capacity is not what refuses the short rows.
        for (bool bounded : {false, true}) {
            advanced_out o;
            uint32_t st = bounded ? vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
                                        &o.id, &o.len, o.value.data(), 16, &o.bitmap, p.data(),
                                        static_cast<uint32_t>(p.size()))
                                  : vsan_get_vsans_for_attr_value_parse_reply_advanced(
                                        &o.id, &o.len, o.value.data(), &o.bitmap, p.data(),
                                        static_cast<uint32_t>(p.size()));
            EXPECT_EQ(st, VSAN_ERR_FAILURE) << p.size();
            // The bitmap is emptied even when its own part of the reply was well formed, as in the
            // rows that start with body.
            EXPECT_TRUE(is_empty(o.bitmap)) << p.size();
            EXPECT_EQ(o.id, 0xA1A1A1A1u);
            EXPECT_EQ(o.len, 0xB2B2B2B2u);
            EXPECT_EQ(o.value[0], 0xEE);
        }
    }
}

TEST(QueryAdvancedReply, CopiesBitmapAndAttributeAlsoWithAStatus)
{
    // A nonzero status is returned but does not stop the copying, as with the plain 107 reply.
    for (uint32_t status : {0u, 0x4242u}) {
        const fake::bytes p = reply107(status, bitmap_of({1, 4095})) + tlv(0x77, {9, 8, 7});
        advanced_out o;
        EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply_advanced(&o.id, &o.len, o.value.data(), &o.bitmap,
                                                                     p.data(), static_cast<uint32_t>(p.size())),
                  status);
        EXPECT_EQ(bits_of(o.bitmap), bitmap_of({1, 4095}));
        EXPECT_EQ(o.bitmap.len, 512u);
        EXPECT_EQ(o.id, 0x77u);
        EXPECT_EQ(o.len, 3u);
        // The fourth byte must keep its marker: three bytes were announced, so three are written.
        EXPECT_EQ(fake::bytes(o.value.begin(), o.value.begin() + 4), (fake::bytes{9, 8, 7, 0xEE}));
    }
}

TEST(QueryAdvancedReply, EmptyValueWritesNoValueByte)
{
    // The payload ends right after the attribute head, at 528 bytes. Length 0 is valid, so id and
    // length are delivered.
    const fake::bytes p = reply107(0, bitmap_of({2})) + tlv(5, {});
    advanced_out o;
    EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply_advanced(&o.id, &o.len, o.value.data(), &o.bitmap,
                                                                 p.data(), static_cast<uint32_t>(p.size())),
              0u);
    EXPECT_EQ(o.id, 5u);
    EXPECT_EQ(o.len, 0u);
    EXPECT_EQ(o.value[0], 0xEE);
}

TEST(QueryAdvancedBounded, ValueThatFitsIsCopiedAndItsLengthHandedBack)
{
    // Four bytes into a capacity of 4: the limit is inclusive.
    const fake::bytes p = reply107(0, bitmap_of({1})) + tlv(0x77, {9, 8, 7, 6});
    advanced_out o;
    EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
                  &o.id, &o.len, o.value.data(), 4, &o.bitmap, p.data(), static_cast<uint32_t>(p.size())),
              0u);
    EXPECT_EQ(o.id, 0x77u);
    EXPECT_EQ(o.len, 4u);
    EXPECT_EQ(fake::bytes(o.value.begin(), o.value.begin() + 5), (fake::bytes{9, 8, 7, 6, 0xEE}));
    EXPECT_EQ(bits_of(o.bitmap), bitmap_of({1}));
}

TEST(QueryAdvancedBounded, ValueTooLongIsRefusedWithoutWritingAByte)
{
    for (uint32_t status : {0u, 0x4242u}) {
        // Five bytes against a capacity of 4. VSAN_ERR_FAILURE replaces the reply's own status, so
        // 0x4242 is not seen by the caller.
        const fake::bytes p = reply107(status, bitmap_of({1})) + tlv(0x77, {9, 8, 7, 6, 5});
        advanced_out o;
        EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
                      &o.id, &o.len, o.value.data(), 4, &o.bitmap, p.data(), static_cast<uint32_t>(p.size())),
                  VSAN_ERR_FAILURE);
        // The length is the one output set on this refusal. It differs from the marker that a
        // malformed reply leaves, which lets a caller tell the two failures apart.
        EXPECT_EQ(o.len, 5u);              // the caller learns what to allocate
        EXPECT_EQ(o.id, 0xA1A1A1A1u);      // no attribute id
        EXPECT_TRUE(is_empty(o.bitmap));   // as for a malformed reply
        for (uint8_t c : o.value)
            EXPECT_EQ(c, 0xEE);
    }
}

// ---- bulk records ----------------------------------------------------------

struct bulk_out {
    uint32_t head = 0xC3C3C3C3, id = 0xA1A1A1A1, len = 0xB2B2B2B2;
    std::array<uint8_t, 8> value{};
    bulk_out() { value.fill(0xEE); }
    bool untouched() const
    {
        // A copy into value starts at index 0, so the first byte is enough to show that one took
        // place.
        return head == 0xC3C3C3C3 && id == 0xA1A1A1A1 && len == 0xB2B2B2B2 && value[0] == 0xEE;
    }
};

// The cursor is taken by reference because the decoder moves it; the caller passes the same
// variable and payload again for the next record.
uint32_t bulk(uint32_t &cursor, bulk_out &o, const fake::bytes &p)
{
    return vsan_get_attr_value_bulk_parse_reply(&cursor, &o.head, &o.id, &o.len, o.value.data(), p.data(),
                                                static_cast<uint32_t>(p.size()));
}

uint32_t bulk_bounded(uint32_t &cursor, bulk_out &o, uint32_t capacity, const fake::bytes &p)
{
    return vsan_get_attr_value_bulk_parse_reply_bounded(&cursor, &o.head, &o.id, &o.len, o.value.data(),
                                                        capacity, p.data(), static_cast<uint32_t>(p.size()));
}

// An 8-byte head (a word handed back as head, then the status) and two records with no padding
// between them. The first spans offsets 8 to 20, the second 20 to 30, which are the cursor values
// the tests expect.
const fake::bytes kTwoRecords =
    fake::words({0x0BADF00D, 0}) + tlv(11, {1, 2, 3, 4}) + tlv(12, {5, 6});

TEST(BulkReply, WalksTheRecordsInOrderAndStartsOver)
{
    uint32_t cursor = kStart;
    // The second round begins with the cursor that the first one left, which shows that the end of
    // a walk rewinds it.
    for (int round = 0; round < 2; ++round) {
        bulk_out o;
        ASSERT_EQ(bulk(cursor, o, kTwoRecords), 0u);
        EXPECT_EQ(cursor, 20u);
        EXPECT_EQ(o.head, 0x0BADF00Du);
        EXPECT_EQ(o.id, 11u);
        EXPECT_EQ(o.len, 4u);
        EXPECT_EQ(fake::bytes(o.value.begin(), o.value.begin() + 5), (fake::bytes{1, 2, 3, 4, 0xEE}));

        bulk_out o2;
        ASSERT_EQ(bulk(cursor, o2, kTwoRecords), 0u);
        EXPECT_EQ(cursor, 30u);
        EXPECT_EQ(o2.head, 0x0BADF00Du);
        EXPECT_EQ(o2.id, 12u);
        EXPECT_EQ(o2.len, 2u);
        EXPECT_EQ(fake::bytes(o2.value.begin(), o2.value.begin() + 3), (fake::bytes{5, 6, 0xEE}));

        // The cursor now equals the payload size, 30. The end also returns 0, as a record does, so
        // the cursor going back to kStart is what tells a caller to stop and not use the outputs.
        bulk_out end;
        ASSERT_EQ(bulk(cursor, end, kTwoRecords), 0u);
        EXPECT_EQ(cursor, kStart);
        EXPECT_TRUE(end.untouched());
    }
}

TEST(BulkReply, PayloadWithoutRecordsEndsAtOnce)
{
    uint32_t cursor = kStart;
    bulk_out o;
    // With no record, not even the head word 1 is delivered: head is written only along with a
    // record.
    EXPECT_EQ(bulk(cursor, o, fake::words({1, 0})), 0u);
    EXPECT_EQ(cursor, kStart);
    EXPECT_TRUE(o.untouched());

    cursor = 4000; // past the end, whatever it was
    EXPECT_EQ(bulk(cursor, o, kTwoRecords), 0u);
    EXPECT_EQ(cursor, kStart);
    EXPECT_TRUE(o.untouched());
}

TEST(BulkReply, NonZeroStatusIsReturnedWhateverTheCursor)
{
    // The status is the second word here, not the first as in a 107 reply.
    const fake::bytes p = fake::words({0, 0x5151}) + tlv(1, {1});
    // Covers the start, the first record at 8, the exact end at 17 and a place past the end. With
    // status 0 the last two would end the walk and reset the cursor; the status is checked first,
    // so the cursor stays.
    for (uint32_t at : {kStart, 8u, 17u, 1000u}) {
        uint32_t cursor = at;
        bulk_out o;
        EXPECT_EQ(bulk(cursor, o, p), 0x5151u);
        EXPECT_EQ(cursor, at);
        EXPECT_TRUE(o.untouched());
    }
}

TEST(BulkReply, ShortPayloadOrCutRecordLeavesCursorAndOutputsUntouched)
{
    const fake::bytes head = fake::words({7, 0});
    struct row {
        fake::bytes payload;
        uint32_t cursor;
    } rows[] = {
        {{}, kStart},
        {fake::bytes(7, 0), kStart},
        {head + fake::words({1}), kStart},              // record head cut short
        {head + tlv(1, {1, 2}, 3), kStart},             // value cut short
        {head + tlv(1, {1, 2}, 0xFFFFFFFFu), kStart},   // a length that would wrap
        {kTwoRecords + fake::bytes(7, 0), 30},          // a trailing fragment
        {kTwoRecords, 25},                              // a cursor inside the last record
    };
    for (const auto &r : rows) {
        for (bool bounded : {false, true}) {
            uint32_t cursor = r.cursor;
            bulk_out o;
            // Capacity 8 is the size of the value array, so the bounded decoder fails here for the
            // payload's sake and not for lack of room.
            uint32_t st = bounded ? bulk_bounded(cursor, o, 8, r.payload) : bulk(cursor, o, r.payload);
            EXPECT_EQ(st, VSAN_ERR_FAILURE) << r.payload.size();
            EXPECT_EQ(cursor, r.cursor);
            EXPECT_TRUE(o.untouched());
        }
    }
}

TEST(BulkBounded, TooLongValueHandsBackItsLengthAndKeepsTheCursorForARetry)
{
    // kStart and 8 both name the first record. The refusal must keep whichever was given and not
    // turn kStart into 8.
    for (uint32_t at : {kStart, 8u}) {
        uint32_t cursor = at;
        bulk_out o;
        EXPECT_EQ(bulk_bounded(cursor, o, 3, kTwoRecords), VSAN_ERR_FAILURE);
        EXPECT_EQ(cursor, at);
        // The length alone is set, so the caller can allocate 4 bytes and call again with the
        // unchanged cursor.
        EXPECT_EQ(o.len, 4u);
        EXPECT_EQ(o.head, 0xC3C3C3C3u);
        EXPECT_EQ(o.id, 0xA1A1A1A1u);
        for (uint8_t c : o.value)
            EXPECT_EQ(c, 0xEE);

        // The retry with room for the value delivers the same record.
        EXPECT_EQ(bulk_bounded(cursor, o, 4, kTwoRecords), 0u);
        EXPECT_EQ(cursor, 20u);
        EXPECT_EQ(o.id, 11u);
        EXPECT_EQ(o.len, 4u);
        EXPECT_EQ(o.head, 0x0BADF00Du);
        EXPECT_EQ(fake::bytes(o.value.begin(), o.value.begin() + 5), (fake::bytes{1, 2, 3, 4, 0xEE}));
    }
}

// ---- drivers ---------------------------------------------------------------

class QueryDriver : public PlatformTest {};

TEST_F(QueryDriver, SendsTheQueryAndFillsTheBitmap)
{
    const uint8_t value[2] = {0xAB, 0xCD};
    // The reply has to be queued before the call, since the driver sends and reads it within that
    // one call.
    reply(reply107(0, bitmap_of({10, 20})));
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_vsans_for_attr_value(kSession, 0x21, 2, value, &b), 0u);
    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 107u);
    EXPECT_EQ(last_send().session, kSession);
    EXPECT_EQ(last_send().payload, (fake::bytes{0, 0, 0, 0x21, 0, 0, 0, 2, 0xAB, 0xCD}));
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(bits_of(b), bitmap_of({10, 20}));
    // Two messages are released, and the second is the reply. Releasing it under the wrong session
    // or not at all would fail here.
    ASSERT_EQ(fp().drops.size(), 2u);
    EXPECT_EQ(fp().drops[1].kind, fake::msg_kind::reply);
    EXPECT_EQ(fp().drops[1].session, kSession);
}

TEST_F(QueryDriver, NoRequestBufferOrFailedExchangeLeavesTheBitmapUntouched)
{
    const uint8_t value[4] = {0, 0, 0, 1};
    vsan_bitmap b = dirty_bitmap();
    // The first allocation is the request buffer, so the driver gives up before anything is sent.
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_get_vsans_for_attr_value(kSession, 1, 4, value, &b), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());

    fp().send_result = -1;
    EXPECT_EQ(vsan_get_vsans_for_attr_value(kSession, 1, 4, value, &b), VSAN_ERR_TRANSPORT);
    // The one bitmap goes through both calls, so this covers both failures: the decoder, which
    // would have emptied it, never ran.
    EXPECT_EQ(b.len, 7u);
    EXPECT_EQ(bits_of(b), fake::bytes(512, 0xAA));
}

TEST_F(QueryDriver, FailedReleaseOfTheReplyKeepsTheDecodedBitmap)
{
    const uint8_t value[4] = {0, 0, 0, 1};
    reply(reply107(0, bitmap_of({5})));
    // The first release succeeds and the second, that of the reply, fails. By then the bitmap is
    // decoded, so the transport error replaces the reply's status 0 but the data stays.
    fp().drop_results = {0, -1};
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_vsans_for_attr_value(kSession, 1, 4, value, &b), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(bits_of(b), bitmap_of({5}));
}

TEST_F(QueryDriver, ActiveFibreChannelIsTheIntersectionOfTwoQueries)
{
    // Replies are consumed in the order queued. {1, 2} and {1, 3} share just VSAN 1.
    reply(reply107(0, bitmap_of({1, 2})));  // active
    reply(reply107(0, bitmap_of({1, 3})));  // Fibre Channel
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_active_fibre_channel_vsans(kSession, &b), 0u);
    EXPECT_EQ(b.len, 512u);
    // Bits are numbered from the top of each byte, so VSAN 1 is 0x80 >> 1 = 0x40.
    EXPECT_EQ(b.bits[0], 0x40);
    EXPECT_EQ(bits_of(b), bitmap_of({1}));

    ASSERT_EQ(fp().sends.size(), 2u);
    EXPECT_EQ(fp().sends[0].opcode, 107u);
    // Each request is attribute id, length 4 and the value 1 as a word; the id is 1 for the active
    // query and 2 for the Fibre Channel one.
    EXPECT_EQ(fp().sends[0].payload, fake::words({1, 4, 1}));
    EXPECT_EQ(fp().sends[1].opcode, 107u);
    EXPECT_EQ(fp().sends[1].payload, fake::words({2, 4, 1}));
    for (const auto &s : fp().sends)
        EXPECT_EQ(s.session, kSession);
}

TEST_F(QueryDriver, FailedSecondQueryLeavesTheActiveVsans)
{
    // One refusal is a status with a well-formed bitmap, the other a bad length word. Intersecting
    // with the first would give {1} and with an emptied bitmap nothing; expecting {1, 2} proves
    // that neither is applied.
    const fake::bytes second[] = {reply107(0x6006, bitmap_of({1})), reply107(0, bitmap_of({1}), 511)};
    const uint32_t want[] = {0x6006, VSAN_ERR_FAILURE};
    for (int i = 0; i < 2; ++i) {
        reply(reply107(0, bitmap_of({1, 2})));
        reply(second[i]);
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_active_fibre_channel_vsans(kSession, &b), want[i]);
        EXPECT_EQ(b.len, 512u);
        EXPECT_EQ(bits_of(b), bitmap_of({1, 2}));
    }
}

TEST_F(QueryDriver, FailedFirstQueryIsReturnedWithoutASecond)
{
    reply(reply107(0x6006, bitmap_of({9})));
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_active_fibre_channel_vsans(kSession, &b), 0x6006u);
    EXPECT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(bits_of(b), bitmap_of({9})); // the decoder copies a well-formed body

    fp().send_result = -1;
    b = dirty_bitmap();
    EXPECT_EQ(vsan_get_active_fibre_channel_vsans(kSession, &b), VSAN_ERR_TRANSPORT);
    // The single query leaves the caller's bitmap alone when the exchange fails; this one hands
    // back an empty bitmap.
    EXPECT_TRUE(is_empty(b));
}

} // namespace
