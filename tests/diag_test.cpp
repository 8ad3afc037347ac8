/*
 * Exercises two library calls that fetch a text, at three levels: the request builder, the reply
 * decoder, and the whole call over the fixture's fake transport. Tests on the fixture prepare a
 * reply or a failure, make the call, then look at the result and the bytes sent, while the others
 * feed builders and decoders directly. Output pointers mostly start at a sentinel, so a pointer
 * set to null can be told from one left alone. Allocation failures are armed just before a call
 * and disarmed before the outputs are checked.
 */
#include <cstdlib>
#include <memory>

#include "platform_test.hpp"

namespace {

class DiagTest : public PlatformTest {};

// A text handed out by the library, released with free.
struct freed {
    void operator()(char *p) const { std::free(p); }
};
using text_ptr = std::unique_ptr<char, freed>;

// An address that is neither null nor from malloc, so it must not be dereferenced or freed.
char *const kUntouched = reinterpret_cast<char *>(0x1);

TEST_F(DiagTest, BothRequestsSendFourZeroBytes)
{
    reply(text_bytes("flags"));
    char *text = nullptr;
    ASSERT_EQ(vsan_show_debug_flags(VSAN_LIB_SESSION, &text), 0u);
    // Takes the first text over before the second call overwrites the pointer.
    text_ptr own(text);
    EXPECT_STREQ(text, "flags");
    EXPECT_EQ(last_send().opcode, 134u);
    EXPECT_EQ(last_send().payload, fake::bytes(4, 0));

    reply(fake::words({0, 5}) + text_bytes("ascii"));
    ASSERT_EQ(vsan_ascii_gen(VSAN_LIB_SESSION, &text), 0u);
    text_ptr own2(text);
    EXPECT_STREQ(text, "ascii");
    EXPECT_EQ(last_send().opcode, 113u);
    EXPECT_EQ(last_send().payload, fake::bytes(4, 0));
}

TEST(DiagBuilders, NoMemoryLeavesNullBufferWithLengthFour)
{
    for (auto build : {&vsan_show_debug_flags_build_mts, &vsan_ascii_gen_build_mts}) {
        char *text = kUntouched;
        void *buf = kUntouched;
        uint32_t len = 0;
        failmalloc::fail_nth(1);
        EXPECT_EQ(build(&text, &buf, &len), nullptr);
        failmalloc::disarm();
        EXPECT_EQ(buf, nullptr);
        // The length is set even when the buffer is null, so only the buffer tells a failed build.
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(text, kUntouched);
    }
}

TEST(DebugFlagsDecoder, CopiesUpToTheTerminatorWithinThePayload)
{
    char *text = kUntouched;
    fake::bytes nul{0};
    ASSERT_EQ(vsan_show_debug_flags_parse_reply(&text, nul.data(), 1), 0u);
    EXPECT_STREQ(text_ptr(text).get(), "");

    // Five bytes: the copy stops at the zero at index 2 and leaves out both z.
    fake::bytes b = text_bytes("ab") + fake::bytes{'z', 'z'};
    ASSERT_EQ(vsan_show_debug_flags_parse_reply(&text, b.data(), static_cast<uint32_t>(b.size())), 0u);
    EXPECT_STREQ(text_ptr(text).get(), "ab");
}

TEST(DebugFlagsDecoder, UnterminatedTextFailsWithNullText)
{
    fake::bytes b = text_bytes("abc", false);
    char *text = kUntouched;
    EXPECT_EQ(vsan_show_debug_flags_parse_reply(&text, b.data(), 3), VSAN_ERR_FAILURE);
    EXPECT_EQ(text, nullptr);
    text = kUntouched;
    EXPECT_EQ(vsan_show_debug_flags_parse_reply(&text, nullptr, 0), VSAN_ERR_FAILURE);
    EXPECT_EQ(text, nullptr);
}

TEST(DebugFlagsDecoder, NoMemoryForTheCopyIsAFailure)
{
    fake::bytes b = text_bytes("abc");
    char *text = kUntouched;
    failmalloc::fail_nth(1);
    // Length 4 covers three letters and the terminator, so only the allocation can fail.
    EXPECT_EQ(vsan_show_debug_flags_parse_reply(&text, b.data(), 4), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_EQ(text, nullptr);
}

struct ascii_case {
    const char *name;
    fake::bytes reply;
    uint32_t status;
    const char *text; // null: no text handed out
};

TEST(AsciiGenDecoder, TableOfReplies)
{
    // A reply is a status word, a length n without the terminator, then at least n + 1 bytes
    // holding a terminator. With n = 5, "ab", its zero and "xyz" make the 6 bytes needed and yield
    // "ab"; with n = 4, "abc" and its zero are one short. For 0xFFFFFFFF, n + 1 wraps to 0 in 32
    // bits and must still fail. A nonzero status is returned as it stands, with or without text.
    const ascii_case cases[] = {
        {"empty text", fake::words({0, 0}) + fake::bytes{0}, 0, ""},
        {"exact text", fake::words({0, 3}) + text_bytes("abc"), 0, "abc"},
        {"trailing bytes ignored", fake::words({0, 3}) + text_bytes("abc") + fake::bytes{'x'}, 0, "abc"},
        {"text ends before n", fake::words({0, 5}) + text_bytes("ab") + fake::bytes{'x', 'y', 'z'}, 0, "ab"},
        {"3 bytes", {0, 0, 0}, VSAN_ERR_FAILURE, nullptr},
        {"status without length", fake::words({0}), VSAN_ERR_FAILURE, nullptr},
        {"manager status", fake::words({0x4242}), 0x4242, nullptr},
        {"manager status with text", fake::words({0x4242, 3}) + text_bytes("abc"), 0x4242, nullptr},
        {"text longer than n", fake::words({0, 2}) + text_bytes("abc"), VSAN_ERR_FAILURE, nullptr},
        {"n + 1 past the payload", fake::words({0, 4}) + text_bytes("abc"), VSAN_ERR_FAILURE, nullptr},
        {"no terminator", fake::words({0, 3}) + text_bytes("abcd", false), VSAN_ERR_FAILURE, nullptr},
        {"n of 0xFFFFFFFF", fake::words({0, 0xFFFFFFFF}) + text_bytes("abc"), VSAN_ERR_FAILURE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heap_payload reply(c.reply);
        char *text = kUntouched;
        EXPECT_EQ(vsan_ascii_gen_parse_reply(&text, reply.data(), reply.size()), c.status);
        // The sentinel must not reach free, even when the decoder wrongly leaves it in place.
        text_ptr own(text == kUntouched ? nullptr : text);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
    }
}

TEST(AsciiGenDecoder, AllocatesOnlyWhatTheLengthWordAnnounces)
{
    fake::bytes b = fake::words({0, 3}) + text_bytes("abc");
    char *text = kUntouched;
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_ascii_gen_parse_reply(&text, b.data(), static_cast<uint32_t>(b.size())), VSAN_ERR_FAILURE);
    // One attempt in all: the decoder does not try again after the failure.
    EXPECT_EQ(failmalloc::count(), 1);
    failmalloc::disarm();
    EXPECT_EQ(text, nullptr);
}

TEST_F(DiagTest, ExchangeFailureLeavesTheTextPointerAlone)
{
    // No reply gets as far as a decoder, so the pointer is not nulled as it is on a decoding
    // failure.
    fp().send_result = -1;
    char *text = kUntouched;
    EXPECT_EQ(vsan_ascii_gen(3, &text), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(vsan_show_debug_flags(3, &text), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(text, kUntouched);
}

TEST_F(DiagTest, FailedReleaseKeepsTheCopy)
{
    // The first release succeeds and the second fails, after the text was copied. The caller gets
    // an error and still has a text to free.
    fp().drop_results = {0, -1};
    reply(fake::words({0, 2}) + text_bytes("ok"));
    char *text = nullptr;
    EXPECT_EQ(vsan_ascii_gen(3, &text), VSAN_ERR_TRANSPORT);
    EXPECT_STREQ(text_ptr(text).get(), "ok");
}

} // namespace
