/*
 * Exercises the client calls that create, remove, look up and query a VSAN against a scripted
 * platform. A fixture test queues a reply or arms a failure, makes the call, then checks the
 * request sent, the returned status and the output arguments. The script has to be in place first,
 * because one call sends, receives, decodes and releases before it returns. The decoder tests skip
 * the exchange and pass raw bytes straight to the parse functions.
 */
#include "platform_test.hpp"

namespace {

class LifecycleTest : public PlatformTest {};

TEST_F(LifecycleTest, CreateSendsIdArgumentAndTerminatedName)
{
    reply(fake::words({0}));
    EXPECT_EQ(vsan_create(VSAN_LIB_SESSION, 10, "fabric-east", 0xA5A5), 0u);
    const auto &s = last_send();
    EXPECT_EQ(s.opcode, 110u);
    // The third word is the name length without its terminator, yet the terminator is sent: 3
    // words (12 bytes) + 11 characters + 1 = 24 bytes.
    EXPECT_EQ(s.payload, fake::words({10, 0xA5A5, 11}) + text_bytes("fabric-east"));
    EXPECT_EQ(s.payload.size(), 24u);
    // The reply is released with the caller's session value.
    EXPECT_EQ(fp().drops.back().kind, fake::msg_kind::reply);
    EXPECT_EQ(fp().drops.back().session, VSAN_LIB_SESSION);
}

TEST_F(LifecycleTest, EmptyNamesCarryLengthZeroAndTheTerminator)
{
    reply(fake::words({0}));
    EXPECT_EQ(vsan_create(5, 1, "", 0), 0u);
    EXPECT_EQ(last_send().payload, fake::words({1, 0, 0}) + fake::bytes{0});
    reply(fake::words({0, 0}));
    uint32_t id = 77;
    EXPECT_EQ(vsan_name_to_id(5, "", &id), 0u);
    EXPECT_EQ(last_send().opcode, 109u);
    EXPECT_EQ(last_send().payload, fake::words({0}) + fake::bytes{0});
}

TEST_F(LifecycleTest, RemoveAndStateSendTheVsanId)
{
    reply(fake::words({0}));
    EXPECT_EQ(vsan_remove(5, 0x1234), 0u);
    EXPECT_EQ(last_send().opcode, 111u);
    EXPECT_EQ(last_send().payload, fake::words({0x1234}));
    reply(fake::words({0}));
    EXPECT_EQ(is_vsan_active(5, 4095), 0u);
    EXPECT_EQ(last_send().opcode, 108u);
    EXPECT_EQ(last_send().payload, fake::words({4095}));
}

// Decoders of the four status-only replies, by reply size.
struct status_case {
    const char *name;
    // One shared signature lets a single loop drive parsers whose leading arguments differ; the
    // wrappers below fill those in.
    uint32_t (*decode)(const void *, uint32_t);
};

uint32_t decode_create(const void *p, uint32_t n) { return vsan_create_parse_reply(1, "x", 0, p, n); }
uint32_t decode_remove(const void *p, uint32_t n) { return vsan_remove_parse_reply(1, p, n); }
uint32_t decode_state(const void *p, uint32_t n) { return is_vsan_active_parse_reply(1, p, n); }

TEST(LifecycleDecoders, StatusWordNeedsFourBytesAndIgnoresTheRest)
{
    for (auto c : {status_case{"create", decode_create}, status_case{"remove", decode_remove},
                   status_case{"state", decode_state}}) {
        SCOPED_TRACE(c.name);
        // The second word is there to be ignored: 3 bytes fail, while 4 and 8 bytes both yield the
        // first word.
        fake::bytes b = fake::words({0x40190099, 0xDEADBEEF});
        EXPECT_EQ(c.decode(b.data(), 3), VSAN_ERR_FAILURE);
        EXPECT_EQ(c.decode(nullptr, 0), VSAN_ERR_FAILURE);
        EXPECT_EQ(c.decode(b.data(), 4), 0x40190099u);
        EXPECT_EQ(c.decode(b.data(), 8), 0x40190099u);
    }
}

TEST(LifecycleDecoders, NameToIdStoresTheIdWhateverTheStatus)
{
    fake::bytes b = fake::words({0x77, 42, 9});
    uint32_t id = 5;
    // Status plus id takes 8 bytes, so sizes 4 to 7 fail even though the status word is whole, and
    // id keeps its 5.
    for (uint32_t n = 4; n < 8; n++) {
        EXPECT_EQ(vsan_name_to_id_parse_reply("x", &id, b.data(), n), VSAN_ERR_FAILURE);
        EXPECT_EQ(id, 5u);
    }
    EXPECT_EQ(vsan_name_to_id_parse_reply("x", &id, b.data(), 12), 0x77u);
    EXPECT_EQ(id, 42u);
}

TEST_F(LifecycleTest, IsVsanActiveReturnsTheStateWordAsItIs)
{
    // State and error codes share one return value, so the call must not filter or remap what the
    // manager sent.
    for (uint32_t state : {0u, 1u, 0x40190008u, 0xFFFFFFFFu}) {
        reply(fake::words({state}));
        EXPECT_EQ(is_vsan_active(VSAN_LIB_SESSION, 3), state);
    }
}

TEST_F(LifecycleTest, GetVsanStateStoresTheStateAndReturnsZero)
{
    reply(fake::words({1}));
    uint32_t state = 99;
    EXPECT_EQ(get_vsan_state(VSAN_LIB_SESSION, 3, &state), 0u);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(fp().drops.back().session, VSAN_LIB_SESSION);
}

TEST_F(LifecycleTest, GetVsanStateWithAShortReplyReturnsZeroAndStoresFailure)
{
    reply({0, 0, 1});
    uint32_t state = 99;
    // Zero here means the exchange worked, not that the state is valid: the decoding failure is
    // delivered through state, so a caller has to check both.
    EXPECT_EQ(get_vsan_state(7, 3, &state), 0u);
    EXPECT_EQ(state, VSAN_ERR_FAILURE);
}

TEST_F(LifecycleTest, GetVsanStateReportsExchangeAndReleaseFailures)
{
    uint32_t state = 99;
    fp().send_result = -1;
    EXPECT_EQ(get_vsan_state(7, 3, &state), VSAN_ERR_TRANSPORT);
    // Sending failed before there was a reply to decode, so the output keeps its old value.
    EXPECT_EQ(state, 99u);

    fp().send_result = 0;
    fp().drop_results = {0, -1}; // sent request released, reply release fails
    reply(fake::words({1}));
    EXPECT_EQ(get_vsan_state(7, 3, &state), VSAN_ERR_TRANSPORT);
    // Decoding comes before the reply is released, so the state is already stored when the release
    // error is returned.
    EXPECT_EQ(state, 1u);
}

TEST_F(LifecycleTest, ManagerStatusReachesTheCallerUnchanged)
{
    reply(fake::words({0x1234}));
    EXPECT_EQ(vsan_create(7, 3, "a", 0), 0x1234u);
    reply(fake::words({0x5678}));
    EXPECT_EQ(vsan_remove(7, 3), 0x5678u);
    reply(fake::words({0x9ABC, 17}));
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(7, "a", &id), 0x9ABCu);
    EXPECT_EQ(id, 17u);
}

TEST_F(LifecycleTest, NoRequestBufferSendsNothing)
{
    uint32_t id = 5, state = 5;
    // Armed again before each call, since each must fail on its own first allocation, the request
    // buffer.
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_create(7, 3, "a", 0), VSAN_ERR_FAILURE);
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_remove(7, 3), VSAN_ERR_FAILURE);
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_name_to_id(7, "a", &id), VSAN_ERR_FAILURE);
    failmalloc::fail_nth(1);
    EXPECT_EQ(is_vsan_active(7, 3), VSAN_ERR_FAILURE);
    failmalloc::fail_nth(1);
    EXPECT_EQ(get_vsan_state(7, 3, &state), VSAN_ERR_FAILURE);
    EXPECT_TRUE(fp().sends.empty());
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(state, 5u);
}

TEST_F(LifecycleTest, BuilderFailureLeavesNullBufferAndLengthZero)
{
    // Non-null and non-zero starting values make it visible that the failing builder clears both
    // outputs.
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 9;
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_create_build_mts(1, "abc", 0, &buf, &len), VSAN_ERR_FAILURE);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_remove_build_mts(1, &buf, &len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST_F(LifecycleTest, ExchangeFailureIsReturnedAndDecodesNothing)
{
    uint32_t id = 5;
    fp().recv_errnos = {EIO};
    EXPECT_EQ(vsan_name_to_id(7, "abc", &id), VSAN_ERR_RECV);
    EXPECT_EQ(id, 5u);
}

TEST_F(LifecycleTest, FailedReplyReleaseWinsOverTheDecodedStatus)
{
    // Releases are scripted in order: the request's succeeds, the reply's fails. The id 44 is
    // still stored, but the transport error replaces the decoded status 0.
    fp().drop_results = {0, -1};
    reply(fake::words({0, 44}));
    uint32_t id = 5;
    EXPECT_EQ(vsan_name_to_id(7, "abc", &id), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(id, 44u);
}

} // namespace
