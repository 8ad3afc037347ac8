/*
 * Drives the library's two exchange functions against the scripted platform and checks what they
 * bind, send, receive and release, and which status they return. The parameterised cases run for
 * both functions; the later ones cover the address rule, the record allocation and the shared
 * binding. A case sets the script, makes the exchange, then reads the record. Cases that count
 * binds expect the library's session to be unbound at their start, while the fixture renews just
 * the fake and the failure injection.
 */
#include <cerrno>
#include <thread>
#include <vector>

#include "platform_test.hpp"
#include "transport/vdc.hpp"

namespace {

using Exchange = uint32_t (*)(uint32_t, const void *, uint32_t, struct mts_msg *, uint32_t);

const fake::bytes kPayload = {1, 2, 3, 4, 5};
// The first word is 0xFE000001 in big-endian order, which is also vdc_dest_word0(1), so one
// expectation serves both exchanges.
const std::array<uint8_t, 8> kMgrDest = {0xfe, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

class ExchangeTest : public PlatformTest, public ::testing::WithParamInterface<Exchange> {
protected:
    // One exchange; a reply that it hands out is released at once.
    uint32_t exchange(uint32_t session, uint32_t opcode = 105)
    {
        mts_msg reply{};
        uint32_t st = GetParam()(session, kPayload.data(), static_cast<uint32_t>(kPayload.size()), &reply,
                                 opcode);
        // On success the caller owns the reply and has to drop it. On failure nothing is dropped
        // here, so a reply left over by the exchange fails TearDown.
        if (st == 0)
            mts_drop(session, &reply);
        return st;
    }
};

TEST_P(ExchangeTest, FirstLibSessionCallBindsAndSendsToTheManager)
{
    reply({0, 0, 0, 0});
    ASSERT_EQ(exchange(VSAN_LIB_SESSION, 110), 0u);

    ASSERT_EQ(fp().binds.size(), 1u);
    const auto &b = fp().binds[0];
    EXPECT_EQ(b.kind, 4u);
    EXPECT_EQ(b.instance, 0xFFFFFFFFu);
    EXPECT_EQ(b.block, fake::bytes(24, 0));
    EXPECT_EQ(b.name, "vsan lib session");

    ASSERT_EQ(fp().sends.size(), 1u);
    const auto &s = fp().sends[0];
    EXPECT_EQ(s.session, fp().bind_result);
    EXPECT_EQ(s.dest, kMgrDest);
    EXPECT_EQ(s.opcode, 110u);
    EXPECT_EQ(s.payload, kPayload);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.reserved, 0u);

    ASSERT_EQ(fp().recvs.size(), 1u);
    std::array<uint32_t, 10> opts{1, 0, 40, fp().token, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fp().recvs[0].opts, opts);
    EXPECT_EQ(fp().recvs[0].session, fp().bind_result);

    // The exchange released its sent request with the resolved handle.
    ASSERT_GE(fp().drops.size(), 1u);
    // Index 0 is the exchange's own drop; the helper drops the reply after it.
    EXPECT_EQ(fp().drops[0].kind, fake::msg_kind::sent);
    EXPECT_EQ(fp().drops[0].session, fp().bind_result);
}

TEST_P(ExchangeTest, LaterCallsReuseTheBinding)
{
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), 0u);
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), 0u);
    EXPECT_EQ(fp().binds.size(), 1u);
    EXPECT_EQ(fp().sends[1].session, fp().bind_result);
}

TEST_P(ExchangeTest, FailedBindSendsNothingAndIsRetried)
{
    // One failure is queued; the second bind falls back to bind_result and succeeds, so a failed
    // bind must not be remembered.
    fp().bind_results = {MTS_BIND_FAILED};
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), VSAN_ERR_TRANSPORT);
    EXPECT_TRUE(fp().sends.empty());
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), 0u);
    EXPECT_EQ(fp().binds.size(), 2u);
    EXPECT_EQ(fp().sends.at(0).session, fp().bind_result);
}

TEST_P(ExchangeTest, CallersOwnSessionNeverBinds)
{
    EXPECT_EQ(exchange(0x33), 0u);
    EXPECT_TRUE(fp().binds.empty());
    EXPECT_EQ(fp().sends.at(0).session, 0x33u);
    EXPECT_EQ(fp().recvs.at(0).session, 0x33u);
    EXPECT_EQ(fp().drops.at(0).session, 0x33u);
    // The library's session is still unbound: the next lib call binds.
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), 0u);
    EXPECT_EQ(fp().binds.size(), 1u);
}

TEST_P(ExchangeTest, InterruptedReceiveIsRepeatedWithTheToken)
{
    // Three interrupts and a success make four receives, with the same record passed to each.
    fp().recv_errnos = {EINTR, EINTR, EINTR, 0};
    EXPECT_EQ(exchange(9), 0u);
    ASSERT_EQ(fp().recvs.size(), 4u);
    for (const auto &r : fp().recvs) {
        EXPECT_EQ(r.opts[3], fp().token);
        EXPECT_EQ(r.record, fp().recvs[0].record);
    }
}

TEST_P(ExchangeTest, ReceiveErrorReleasesTheSentRequest)
{
    // EINTR is retried, EIO is not. The failed receive handed out no reply, so the sent request is
    // the one thing to drop, and the -1 from that drop must not replace VSAN_ERR_RECV.
    fp().recv_errnos = {EINTR, EIO};
    fp().drop_results = {-1}; // its result is ignored
    EXPECT_EQ(exchange(9), VSAN_ERR_RECV);
    EXPECT_EQ(fp().recvs.size(), 2u);
    ASSERT_EQ(fp().drops.size(), 1u);
    EXPECT_EQ(fp().drops[0].kind, fake::msg_kind::sent);
}

TEST_P(ExchangeTest, SendFailureIsATransportError)
{
    fp().send_result = -1;
    EXPECT_EQ(exchange(9), VSAN_ERR_TRANSPORT);
    EXPECT_TRUE(fp().recvs.empty());
    EXPECT_TRUE(fp().drops.empty());
}

TEST_P(ExchangeTest, UnreadableTokenReleasesTheSentRequest)
{
    // The request did go out, so it has to be released even though no receive is tried without a
    // token.
    fp().token = 0;
    fp().drop_results = {-1};
    EXPECT_EQ(exchange(9), VSAN_ERR_TRANSPORT);
    EXPECT_TRUE(fp().recvs.empty());
    ASSERT_EQ(fp().drops.size(), 1u);
    EXPECT_EQ(fp().drops[0].kind, fake::msg_kind::sent);
}

TEST_P(ExchangeTest, FailedReleaseOfSentRequestAlsoReleasesTheReply)
{
    // Dropping the sent request fails after the reply has arrived. The exchange then returns an
    // error, so the helper drops nothing and the second drop has to come from the exchange itself.
    fp().drop_results = {-1, -1};
    EXPECT_EQ(exchange(VSAN_LIB_SESSION), VSAN_ERR_TRANSPORT);
    ASSERT_EQ(fp().drops.size(), 2u);
    EXPECT_EQ(fp().drops[0].kind, fake::msg_kind::sent);
    EXPECT_EQ(fp().drops[1].kind, fake::msg_kind::reply);
    EXPECT_EQ(fp().drops[1].session, fp().bind_result);
}

TEST_P(ExchangeTest, ConcurrentFirstCallsBindOnce)
{
    std::vector<std::thread> threads;
    threads.reserve(16);
    std::atomic<int> failures{0};
    for (int i = 0; i < 16; i++)
        threads.emplace_back([&] {
            if (exchange(VSAN_LIB_SESSION) != 0)
                failures++;
        });
    // The record is read below without the fake's lock, so the threads have to be joined first.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(fp().binds.size(), 1u);
    for (const auto &s : fp().sends)
        EXPECT_EQ(s.session, fp().bind_result);
}

INSTANTIATE_TEST_SUITE_P(BothExchanges, ExchangeTest,
                         ::testing::Values(&vsan_mts_msg_send_recv, &vsan_mts_msg_send_recv_fcoe_vdc),
                         [](const auto &info) { return info.index == 0 ? "Manager" : "Vdc"; });

class VdcExchangeTest : public PlatformTest {};

TEST_F(VdcExchangeTest, AddressRuleWrapsWithinEightBits)
{
    // The second byte is the argument less one, modulo 256: 2 gives 01, while 0 and 256 both give
    // ff.
    EXPECT_EQ(vsan::transport::vdc_dest_word0(1), 0xFE000001u);
    EXPECT_EQ(vsan::transport::vdc_dest_word0(2), 0xFE010001u);
    EXPECT_EQ(vsan::transport::vdc_dest_word0(0), 0xFEFF0001u);
    EXPECT_EQ(vsan::transport::vdc_dest_word0(256), 0xFEFF0001u);
}

TEST_F(VdcExchangeTest, RecordAllocationFailureSendsNothingAndKeepsTheBinding)
{
    mts_msg reply{};
    // The library's first allocation fails. The count of 1 below shows that no other was tried,
    // and the single bind shows that binding comes before the allocation.
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_mts_msg_send_recv_fcoe_vdc(VSAN_LIB_SESSION, kPayload.data(), 5, &reply, 106),
              VSAN_ERR_TRANSPORT);
    EXPECT_EQ(failmalloc::count(), 1);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());
    EXPECT_EQ(fp().binds.size(), 1u);

    // The manager exchange uses the handle bound by the failed call, so the number of binds stays
    // at 1.
    ASSERT_EQ(vsan_mts_msg_send_recv(VSAN_LIB_SESSION, kPayload.data(), 5, &reply, 106), 0u);
    mts_drop(VSAN_LIB_SESSION, &reply);
    EXPECT_EQ(fp().binds.size(), 1u);
}

TEST_F(VdcExchangeTest, FailedBindAllocatesNothing)
{
    fp().bind_result = MTS_BIND_FAILED;
    mts_msg reply{};
    // 0 fails nothing and just counts; a failed bind has to return before the record is allocated.
    failmalloc::fail_nth(0);
    EXPECT_EQ(vsan_mts_msg_send_recv_fcoe_vdc(VSAN_LIB_SESSION, kPayload.data(), 5, &reply, 106),
              VSAN_ERR_TRANSPORT);
    EXPECT_EQ(failmalloc::count(), 0);
}

TEST_F(VdcExchangeTest, OneBindServesBothExchanges)
{
    mts_msg reply{};
    ASSERT_EQ(vsan_mts_msg_send_recv_fcoe_vdc(VSAN_LIB_SESSION, kPayload.data(), 5, &reply, 106), 0u);
    mts_drop(VSAN_LIB_SESSION, &reply);
    ASSERT_EQ(vsan_mts_msg_send_recv(VSAN_LIB_SESSION, kPayload.data(), 5, &reply, 106), 0u);
    mts_drop(VSAN_LIB_SESSION, &reply);
    EXPECT_EQ(fp().binds.size(), 1u);
}

} // namespace
