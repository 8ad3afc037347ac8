/*
 * Tests two small fixed-size notification decoders: the VSAN deleted message, which yields its
 * first three words, and the FC timer message, which yields a flag. Both are given short, exact
 * and longer messages, with outputs preset to a marker so that a write on failure shows.
 */
#include "notify_message.hpp"

namespace {

constexpr uint32_t kUnset = 0xA5A5A5A5u;

const fake::bytes kDeleted = fake::words({0x11111111, 0x22222222, 0x33333333});

TEST(VsanDeleted, ShortMessageFailsAndWritesNothing)
{
    // Four and eleven bytes already contain a complete first word. It must not be stored before
    // the size check has passed.
    for (size_t n : {size_t{0}, size_t{4}, size_t{11}}) {
        message m(prefix(kDeleted, n));
        uint32_t w1 = kUnset, w2 = kUnset, w3 = kUnset;
        EXPECT_EQ(vsan_deleted_get_info(m.data(), m.size(), &w1, &w2, &w3), VSAN_ERR_FAILURE) << n;
        EXPECT_EQ(w1, kUnset);
        EXPECT_EQ(w2, kUnset);
        EXPECT_EQ(w3, kUnset);
    }
}

TEST(VsanDeleted, HandsOverTheFirstThreeWords)
{
    // Exactly 12 bytes, and a longer message whose tail is ignored.
    for (const auto &b : {kDeleted, kDeleted + fake::words({0x44444444, 0x55})}) {
        message m(b);
        uint32_t w1 = 0, w2 = 0, w3 = 0;
        ASSERT_EQ(vsan_deleted_get_info(m.data(), m.size(), &w1, &w2, &w3), 0u) << b.size();
        EXPECT_EQ(w1, 0x11111111u);
        EXPECT_EQ(w2, 0x22222222u);
        EXPECT_EQ(w3, 0x33333333u);
    }
}

// Builds the full 24 bytes: the first word, the timer word and four filler words.
fake::bytes fctimer(uint32_t first, uint32_t timer, uint32_t tail = 0)
{
    return fake::words({first, timer, tail, tail, tail, tail});
}

TEST(FcTimer, FlagIsZeroOnlyForTheUnsetTimerWord)
{
    // Only 0xFFFFFFFF gives flag 0. A timer of 0 counts as set, and 0xFFFFFFFE checks that the
    // comparison covers the whole word.
    struct {
        uint32_t timer;
        uint32_t flag;
    } cases[] = {{0xFFFFFFFFu, 0}, {0, 1}, {0xFFFFFFFEu, 1}, {1, 1}};
    for (auto c : cases) {
        // Bytes 8 to 23 play no part.
        for (uint32_t tail : {0u, 0xFFFFFFFFu}) {
            message m(fctimer(0, c.timer, tail));
            uint32_t flag = kUnset;
            ASSERT_EQ(vsan_fctimer_get_info(m.data(), m.size(), &flag), 0u);
            EXPECT_EQ(flag, c.flag) << std::hex << c.timer;
        }
    }
}

TEST(FcTimer, ShortOrMalformedMessageFailsAndWritesNothing)
{
    // Eight bytes hold both words the flag depends on and are still refused, as 24 are required.
    // The last two messages are full size but have a nonzero first word.
    const fake::bytes good = fctimer(0, 0);
    // Short messages hold a valid first word: the size alone must refuse them
    // (and nothing past their end may be read).
    for (const auto &b : {prefix(good, 0), prefix(good, 3), prefix(good, 8), prefix(good, 23),
                          fctimer(1, 0), fctimer(0x80000000u, 0xFFFFFFFFu)}) {
        message m(b);
        uint32_t flag = kUnset;
        EXPECT_EQ(vsan_fctimer_get_info(m.data(), m.size(), &flag), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(flag, kUnset);
    }
}

TEST(FcTimer, LongerMessageIsAccepted)
{
    message m(fctimer(0, 0xFFFFFFFFu) + fake::words({9}));
    uint32_t flag = kUnset;
    ASSERT_EQ(vsan_fctimer_get_info(m.data(), m.size(), &flag), 0u);
    EXPECT_EQ(flag, 0u);
}

} // namespace
