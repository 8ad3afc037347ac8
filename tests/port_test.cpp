/*
 * Exercises the port membership calls against a scripted platform: opcode 114 reads one port's
 * VSAN, 115 exchanges lists of ports and 118 assigns a VSAN. A test queues a reply or a failure
 * first, runs the call, and then inspects the recorded send and the release of the reply. The
 * builders and reply parsers behind the calls are also tested directly, with malformed replies and
 * failing allocations. In the list calls the same pointer and count carry the request in and the
 * first result list out, so many checks concern what they hold after a failure.
 */
#include "membership_support.hpp"

namespace {

using fake::words;
using membership::heap_payload;
using membership::reply_released_with;
using membership::take;

constexpr uint32_t kSession = 0x33;
constexpr uint32_t kUnset = 0xDEADBEEF;

class PortTest : public PlatformTest {};

// ---- 114: one port's VSAN ---------------------------------------------------

TEST_F(PortTest, GetPortMembershipSendsThePortAndStoresTheVsan)
{
    // The reply is a status word followed by the VSAN, and it must be queued before the call that
    // consumes it.
    reply(words({0, 42}));
    uint32_t vsan = kUnset;
    EXPECT_EQ(vsan_get_port_membership(kSession, 0x01020304, &vsan), 0u);
    EXPECT_EQ(vsan, 42u);
    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 114u);
    EXPECT_EQ(last_send().session, kSession);
    EXPECT_EQ(last_send().payload, words({0x01020304}));
    EXPECT_TRUE(reply_released_with(kSession));
}

TEST_F(PortTest, GetPortMembershipReplyChecks)
{
    // Both words are required, so even 4 to 7 bytes with a zero status are a failure and store
    // nothing.
    for (uint32_t size = 0; size < 8; size++) {
        heap_payload p(fake::bytes(size, 0));
        uint32_t vsan = kUnset;
        EXPECT_EQ(vsan_get_port_membership_parse_reply(1, &vsan, p.data(), p.size()), VSAN_ERR_FAILURE) << size;
        EXPECT_EQ(vsan, kUnset) << size;
    }
    // A manager status still hands out the VSAN word.
    heap_payload p(words({0x77, 9}));
    uint32_t vsan = kUnset;
    EXPECT_EQ(vsan_get_port_membership_parse_reply(1, &vsan, p.data(), p.size()), 0x77u);
    EXPECT_EQ(vsan, 9u);
}

TEST_F(PortTest, FailedReplyReleaseIsATransportErrorWithTheVsanStored)
{
    reply(words({0, 42}));
    fp().drop_results = {0, -1}; // the sent request, then the reply
    uint32_t vsan = kUnset;
    // The reply is parsed before it is released, so the VSAN is already stored when the release
    // fails. The transport error replaces the status 0 that the reply carried.
    EXPECT_EQ(vsan_get_port_membership(VSAN_LIB_SESSION, 5, &vsan), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(vsan, 42u);
    EXPECT_TRUE(reply_released_with(VSAN_LIB_SESSION));
}

// ---- 115: active membership of a list of ports -------------------------------

TEST_F(PortTest, ActiveMembershipRequestCarriesCountAndPorts)
{
    uint32_t ports[] = {0x11, 0x2233, 0xFFFFFFFF};
    uint32_t *list = ports, count = 3, *second = nullptr, second_count = 0;
    void *buf = nullptr;
    uint32_t len = 0;
    // The builder both returns the buffer and stores it through buf. EXPECT_EQ takes its operands
    // by reference, so buf is compared after the call has set it.
    EXPECT_EQ(vsan_get_port_active_membership_build_mts(&list, &count, &second, &second_count, &buf, &len), buf);
    EXPECT_EQ(take(buf, len), words({3, 0x11, 0x2233, 0xFFFFFFFF}));
    // Building the request must not disturb the caller's list, because the pointer and count are
    // replaced only later, from the reply.
    EXPECT_EQ(list, ports);
    EXPECT_EQ(count, 3u);

    // With no ports the array is never looked at.
    uint32_t *no_array = nullptr;
    count = 0;
    vsan_get_port_active_membership_build_mts(&no_array, &count, &second, &second_count, &buf, &len);
    EXPECT_EQ(take(buf, len), words({0}));
}

TEST_F(PortTest, ActiveMembershipRequestLengthNeverWraps)
{
    uint32_t one = 1;
    // 0x40000000 ports of 4 bytes are 2^32 bytes, which is 0 in 32 bits, so a wrapped length would
    // come to just the 4 bytes of the count. The array really has one element, so the count has to
    // be refused before any port is copied.
    uint32_t *list = &one, count = 0x40000000, *second = nullptr, second_count = 0;
    // Both outputs start out nonzero to show that the builder clears them when it refuses.
    void *buf = &one;
    uint32_t len = 99;
    EXPECT_EQ(vsan_get_port_active_membership_build_mts(&list, &count, &second, &second_count, &buf, &len),
              nullptr);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);

    // The driver gives up before anything is sent, and the caller's list and count survive.
    EXPECT_EQ(vsan_get_port_active_membership(kSession, &list, &count, &second, &second_count),
              VSAN_ERR_FAILURE);
    EXPECT_TRUE(fp().sends.empty());
    EXPECT_EQ(list, &one);
    EXPECT_EQ(count, 0x40000000u);
}

TEST_F(PortTest, ActiveMembershipDriverHandsOutBothLists)
{
    // The reply holds status 0, then count 2 with 10 and 20, then count 1 with 30.
    reply(words({0, 2, 10, 20, 1, 30}));
    uint32_t ports[] = {7};
    uint32_t *list = ports, count = 1, *second = nullptr, second_count = kUnset;
    ASSERT_EQ(vsan_get_port_active_membership(kSession, &list, &count, &second, &second_count), 0u);
    EXPECT_EQ(last_send().opcode, 115u);
    EXPECT_EQ(last_send().payload, words({1, 7}));
    EXPECT_TRUE(reply_released_with(kSession));
    ASSERT_EQ(count, 2u);
    // The pointer now refers to a new array, and the input array is left to the caller. A caller
    // that allocated its input needs its own copy of that pointer to release it.
    ASSERT_NE(list, ports);
    EXPECT_EQ(list[0], 10u);
    EXPECT_EQ(list[1], 20u);
    ASSERT_EQ(second_count, 1u);
    EXPECT_EQ(second[0], 30u);
    std::free(list);
    std::free(second);
}

TEST_F(PortTest, ActiveMembershipFailedExchangeLeavesTheCallersList)
{
    fp().send_result = -1;
    uint32_t ports[] = {7};
    uint32_t *list = ports, count = 1, *second = nullptr, second_count = kUnset;
    EXPECT_EQ(vsan_get_port_active_membership(kSession, &list, &count, &second, &second_count),
              VSAN_ERR_TRANSPORT);
    // The parser sets both pointers to null on a bad reply, so an unchanged list shows that it was
    // never reached.
    EXPECT_EQ(list, ports);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(second_count, kUnset);
}

TEST_F(PortTest, ActiveMembershipEmptyListsAreNullWithCountZero)
{
    heap_payload p(words({0, 0, 0}));
    uint32_t ports[] = {7};
    // The second pointer starts out non-null here, so the null below has to come from the parser.
    uint32_t *list = ports, count = 1, *second = ports, second_count = kUnset;
    EXPECT_EQ(vsan_get_port_active_membership_parse_reply(&list, &count, &second, &second_count, p.data(),
                                                          p.size()),
              0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(second_count, 0u);
}

// Every failing reply leaves both list pointers null and both counts as
// they were.
TEST_F(PortTest, ActiveMembershipMalformedRepliesKeepTheCounts)
{
    struct Case {
        const char *what;
        fake::bytes payload;
        uint32_t result;
    };
    // In "p past the end" the two entries use up 10 and 0, leaving no second count. The huge
    // counts wrap when multiplied by 4 in 32 bits: 0x40000000 becomes 0 bytes, which would seem to
    // fit. A nonzero status is returned as it is, even when nothing follows it.
    const Case cases[] = {
        {"empty", {}, VSAN_ERR_FAILURE},
        {"3 bytes", {0, 0, 0}, VSAN_ERR_FAILURE},
        {"manager status", words({0x55}), 0x55u},
        {"status 0 alone", words({0}), VSAN_ERR_FAILURE},
        {"no q", words({0, 0}), VSAN_ERR_FAILURE},
        {"11 bytes", words({0, 0}) + fake::bytes{0, 0, 0}, VSAN_ERR_FAILURE},
        {"p past the end", words({0, 2, 10, 0}), VSAN_ERR_FAILURE},
        {"q past the end", words({0, 1, 10, 2, 30}), VSAN_ERR_FAILURE},
        {"huge p", words({0, 0xFFFFFFFF, 0, 0}), VSAN_ERR_FAILURE},
        {"huge q", words({0, 0, 0x40000000}), VSAN_ERR_FAILURE},
    };
    for (const auto &c : cases) {
        heap_payload p(c.payload);
        uint32_t ports[] = {7};
        uint32_t *list = ports, count = 1, *second = ports, second_count = kUnset;
        EXPECT_EQ(vsan_get_port_active_membership_parse_reply(&list, &count, &second, &second_count, p.data(),
                                                              p.size()),
                  c.result)
            << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
        EXPECT_EQ(second, nullptr) << c.what;
        // The count keeps its old value while the pointer is null, so after a failure the two must
        // not be used together.
        EXPECT_EQ(count, 1u) << c.what;
        EXPECT_EQ(second_count, kUnset) << c.what;
    }
}

TEST_F(PortTest, ActiveMembershipAllocationFailureLeavesNoArray)
{
    heap_payload p(words({0, 2, 10, 20, 1, 30}));
    // The body runs with the first allocation failing, then the second, until a run makes fewer
    // allocations than nth. That run, with nth = 3, succeeds and has to release its arrays.
    int made = failmalloc::for_each_failure([&](int nth) {
        uint32_t ports[] = {7};
        uint32_t *list = ports, count = 1, *second = ports, second_count = kUnset;
        uint32_t st = vsan_get_port_active_membership_parse_reply(&list, &count, &second, &second_count, p.data(),
                                                                  p.size());
        if (failmalloc::count() < nth) { // the clean run
            EXPECT_EQ(st, 0u);
            std::free(list);
            std::free(second);
            return;
        }
        EXPECT_EQ(st, VSAN_ERR_FAILURE) << nth;
        EXPECT_EQ(list, nullptr) << nth;
        EXPECT_EQ(second, nullptr) << nth;
        // Unlike a malformed reply, a failed allocation sets both counts to zero.
        EXPECT_EQ(count, 0u) << nth;
        EXPECT_EQ(second_count, 0u) << nth;
        // An array made before the failure was released (LeakSanitizer
        // checks it at exit).
    });
    // One allocation for each of the two lists.
    EXPECT_EQ(made, 2);
}

// ---- 118: set one port's VSAN --------------------------------------------------

TEST_F(PortTest, UpdatePortMembershipSendsThePortBytesAndTheVsan)
{
    reply(words({0}));
    // The port id travels as its eight bytes in order, including the 0x00 and 0xFF. The VSAN
    // follows as four bytes, high byte first, so 0x0102 ends the payload as 0, 0, 1, 2.
    vsan_port_id port{{0x01, 0x02, 0x03, 0x04, 0xA5, 0x00, 0xFF, 0x08}};
    EXPECT_EQ(vsan_update_port_membership(kSession, port, 0x0102), 0u);
    EXPECT_EQ(last_send().opcode, 118u);
    EXPECT_EQ(last_send().payload, (fake::bytes{0x01, 0x02, 0x03, 0x04, 0xA5, 0x00, 0xFF, 0x08, 0, 0, 1, 2}));
    EXPECT_TRUE(reply_released_with(kSession));
}

TEST_F(PortTest, UpdatePortMembershipReplyIsItsStatusWord)
{
    vsan_port_id port{};
    // Three bytes cannot hold the status word. With four or more, the word itself is the result,
    // as the nonzero status below shows.
    heap_payload short_reply(fake::bytes{0, 0, 0});
    EXPECT_EQ(vsan_update_port_membership_parse_reply(port, 1, short_reply.data(), short_reply.size()),
              VSAN_ERR_FAILURE);
    heap_payload status(words({0x40190099}));
    EXPECT_EQ(vsan_update_port_membership_parse_reply(port, 1, status.data(), status.size()), 0x40190099u);
}

TEST_F(PortTest, BuilderWithoutMemoryLeavesNoBufferAndSendsNothing)
{
    failmalloc::fail_nth(1);
    uint32_t vsan = kUnset;
    EXPECT_EQ(vsan_get_port_membership(kSession, 5, &vsan), VSAN_ERR_FAILURE);
    EXPECT_EQ(vsan, kUnset);
    // Armed again because the first call has already used up its failure; without this the request
    // would be built and sent.
    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_update_port_membership(kSession, vsan_port_id{}, 1), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());

    // Nonzero starting values show that the builder itself clears the pointer and the length when
    // it gets no memory.
    void *buf = &vsan;
    uint32_t len = 99;
    failmalloc::fail_nth(1);
    vsan_update_port_membership_build_mts(vsan_port_id{}, 1, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

} // namespace
