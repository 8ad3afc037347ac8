/*
 * Exercises the client side of three trunking requests, opcodes 116, 117 and 119, in their build,
 * exchange and parse steps. The exchange tests queue a reply on the fixture, call the request
 * function, then check the recorded opcode and payload. The parse tests hand bytes straight to the
 * parser, so they need no exchange. Output bitmaps start dirty, which lets a test tell a bitmap
 * that was emptied or filled from one that was never touched.
 */
#include "membership_support.hpp"

namespace {

using fake::words;
using membership::dirty_bitmap;
using membership::heap_payload;
using membership::is_empty_512;
using membership::pattern_bits;
using membership::reply_released_with;
using membership::take;

constexpr uint32_t kSession = 0x33;

class TrunkTest : public PlatformTest {};

// Copies the whole array whatever len says, so a comparison also catches stale bytes beyond the
// length.
fake::bytes bits_of(const vsan_bitmap &b) { return fake::bytes(b.bits, b.bits + sizeof b.bits); }

// ---- 116: a port's trunking VSANs ------------------------------------------------

TEST_F(TrunkTest, GetTrunkingMembershipFillsTheBitmap)
{
    // The reply is a status word, a length word and 512 bitmap bytes, 520 in all, before the two
    // extra ones.
    reply(words({0, 512}) + pattern_bits() + fake::bytes{9, 9}); // trailing bytes ignored
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_port_trunking_membership(kSession, 0xABCD, &b), 0u);
    EXPECT_EQ(last_send().opcode, 116u);
    EXPECT_EQ(last_send().payload, words({0xABCD}));
    EXPECT_TRUE(reply_released_with(kSession));
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(bits_of(b), pattern_bits());
}

TEST_F(TrunkTest, TrunkingReplyWithManagerStatusStillHandsOutTheBitmap)
{
    heap_payload p(words({0x66, 512}) + pattern_bits());
    vsan_bitmap b = dirty_bitmap();
    // A status from the manager is not a parse failure: the layout is sound, so 0x66 is returned
    // as it came and the bitmap is filled as well.
    EXPECT_EQ(vsan_get_port_trunking_membership_parse_reply(1, &b, p.data(), p.size()), 0x66u);
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(bits_of(b), pattern_bits());
}

TEST_F(TrunkTest, MalformedTrunkingRepliesLeaveAnEmptyBitmap)
{
    // The head is two words, so 7 bytes fall one short of it, and 519 is the 8-byte head plus 511
    // of the 512 bitmap bytes. The length word must be exactly 512 even when 512 bytes follow.
    // With status 0x66 and length 511 the result is still VSAN_ERR_FAILURE, so a bad layout
    // outranks the manager's status.
    const std::pair<const char *, fake::bytes> cases[] = {
        {"7 bytes", fake::bytes(7, 0)},
        {"length 511", words({0, 511}) + pattern_bits()},
        {"length 513", words({0, 513}) + pattern_bits()},
        {"length 511, status set", words({0x66, 511}) + pattern_bits()},
        {"head alone", words({0, 512})},
        {"519 bytes", words({0, 512}) + fake::bytes(511, 1)},
    };
    for (const auto &[what, bytes] : cases) {
        heap_payload p(bytes);
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_port_trunking_membership_parse_reply(1, &b, p.data(), p.size()), VSAN_ERR_FAILURE)
            << what;
        // The bitmap went in dirty, so the parser itself has to empty it on failure.
        EXPECT_TRUE(is_empty_512(b)) << what;
    }
}

// ---- 117: active trunking VSANs and the port value handed back --------------------

TEST_F(TrunkTest, ActiveTrunkingHandsBackThePortValueAndTheBitmap)
{
    // This reply puts the port value before the status: 0x99, status 0, length 512, then the
    // bitmap. Its head is therefore 12 bytes, not 8.
    reply(words({0x99, 0, 512}) + pattern_bits());
    // The port goes both ways: 0x1234 is sent in the request and 0x99 from the reply replaces it.
    uint32_t port = 0x1234;
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_port_active_trunking_membership(kSession, &port, &b), 0u);
    EXPECT_EQ(last_send().opcode, 117u);
    EXPECT_EQ(last_send().payload, words({0x1234}));
    EXPECT_TRUE(reply_released_with(kSession));
    EXPECT_EQ(port, 0x99u);
    EXPECT_EQ(bits_of(b), pattern_bits());
}

TEST_F(TrunkTest, ActiveTrunkingReplyChecks)
{
    struct Case {
        const char *what;
        fake::bytes payload;
        uint32_t result;
        uint32_t port_after;
        bool bitmap_filled;
    };
    // Eleven bytes do not complete the 12-byte head, so the port keeps 0x1234. Once the head is
    // whole the port becomes 0x99, even if the length or the bitmap then fails the parse. 523 is
    // 12 plus 511, one bitmap byte short.
    const Case cases[] = {
        {"11 bytes", words({0x99, 0}) + fake::bytes{0, 0, 2}, VSAN_ERR_FAILURE, 0x1234, false},
        {"bad length", words({0x99, 0, 256}) + pattern_bits(), VSAN_ERR_FAILURE, 0x99, false},
        {"head alone", words({0x99, 0, 512}), VSAN_ERR_FAILURE, 0x99, false},
        {"523 bytes", words({0x99, 0, 512}) + fake::bytes(511, 1), VSAN_ERR_FAILURE, 0x99, false},
        {"manager status", words({0x99, 0x77, 512}) + pattern_bits(), 0x77, 0x99, true},
    };
    for (const auto &c : cases) {
        heap_payload p(c.payload);
        uint32_t port = 0x1234;
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_port_active_trunking_membership_parse_reply(&port, &b, p.data(), p.size()), c.result)
            << c.what;
        EXPECT_EQ(port, c.port_after) << c.what;
        if (c.bitmap_filled)
            EXPECT_EQ(bits_of(b), pattern_bits()) << c.what;
        else
            EXPECT_TRUE(is_empty_512(b)) << c.what;
    }
}

TEST_F(TrunkTest, FailedExchangeTouchesNeitherPortNorBitmap)
{
    fp().send_result = -1;
    uint32_t port = 0x1234;
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_port_active_trunking_membership(kSession, &port, &b), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(port, 0x1234u);
    // 7 is the length dirty_bitmap gave it. A failed send leaves the bitmap alone, whereas a
    // malformed reply empties it.
    EXPECT_EQ(b.len, 7u);
}

// ---- 119: set a port's trunking VSANs ------------------------------------------------

TEST_F(TrunkTest, UpdateTrunkingSendsHeadAndBitmapBytes)
{
    reply(words({0}));
    vsan_port_id port{{1, 2, 3, 4, 5, 6, 7, 8}};
    vsan_bitmap b;
    b.len = 512;
    auto bits = pattern_bits();
    std::memcpy(b.bits, bits.data(), 512);
    EXPECT_EQ(vsan_update_port_trunking_membership(kSession, port, 0xCAFE, &b), 0u);
    EXPECT_EQ(last_send().opcode, 119u);
    EXPECT_TRUE(reply_released_with(kSession));
    const auto &sent = last_send().payload;
    // 8 bytes of port id, two words of 4 and 512 bitmap bytes make 528.
    ASSERT_EQ(sent.size(), 528u);
    EXPECT_EQ(sent, fake::bytes({1, 2, 3, 4, 5, 6, 7, 8}) + words({0xCAFE, 512}) + bits);
}

TEST_F(TrunkTest, UpdateTrunkingSendsOnlyTheBitmapsLength)
{
    vsan_bitmap b = dirty_bitmap();
    void *buf = nullptr;
    uint32_t len = 0;
    b.len = 0;
    vsan_update_port_trunking_membership_build_mts(vsan_port_id{}, 3, &b, &buf, &len);
    EXPECT_EQ(take(buf, len), fake::bytes(8, 0) + words({3, 0}));
    // The length word and the number of bytes copied both follow len: 3 yields 8 + 8 + 3 bytes,
    // the last three being the dirty bitmap's 0xFF.
    b.len = 3;
    vsan_update_port_trunking_membership_build_mts(vsan_port_id{}, 3, &b, &buf, &len);
    EXPECT_EQ(take(buf, len), fake::bytes(8, 0) + words({3, 3}) + fake::bytes({0xFF, 0xFF, 0xFF}));
}

TEST_F(TrunkTest, UpdateTrunkingRefusesABitmapLongerThanItsBytes)
{
    vsan_bitmap b = dirty_bitmap();
    // One more than the array holds, so copying len bytes would read past its end.
    b.len = 513;
    // Both outputs start non-zero to prove that the builder resets them when it refuses.
    void *buf = &b;
    uint32_t len = 99;
    vsan_update_port_trunking_membership_build_mts(vsan_port_id{}, 3, &b, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(vsan_update_port_trunking_membership(kSession, vsan_port_id{}, 3, &b), VSAN_ERR_FAILURE);
    EXPECT_TRUE(fp().sends.empty());
}

TEST_F(TrunkTest, UpdateTrunkingReplyIsItsStatusWord)
{
    vsan_bitmap b = dirty_bitmap();
    heap_payload short_reply(fake::bytes{0, 0, 0});
    EXPECT_EQ(vsan_update_port_trunking_membership_parse_reply(vsan_port_id{}, 0, &b, short_reply.data(),
                                                               short_reply.size()),
              VSAN_ERR_FAILURE);
    heap_payload status(words({0x40190099}));
    EXPECT_EQ(vsan_update_port_trunking_membership_parse_reply(vsan_port_id{}, 0, &b, status.data(),
                                                               status.size()),
              0x40190099u);
}

TEST_F(TrunkTest, BuildersWithoutMemoryLeaveNoBuffer)
{
    vsan_bitmap b = dirty_bitmap();
    b.len = 512;
    uint32_t port = 1;
    void *buf = &b;
    uint32_t len = 99;
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_get_port_trunking_membership_build_mts(1, &b, &buf, &len), nullptr);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_get_port_active_trunking_membership_build_mts(&port, &b, &buf, &len), nullptr);
    failmalloc::fail_nth(1);
    // The first builder call zeroed len, so it is set again to show that this builder clears it
    // too.
    len = 99;
    vsan_update_port_trunking_membership_build_mts(vsan_port_id{}, 0, &b, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    failmalloc::fail_nth(1);
    // The full request turns a builder that got no memory into VSAN_ERR_FAILURE and sends nothing.
    EXPECT_EQ(vsan_get_port_trunking_membership(kSession, 1, &b), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());
}

} // namespace
