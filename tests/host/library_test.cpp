// libvsan.so through libvsan-host.so against the in-test manager: the
// library's own session, its requests' bytes, and its release of replies.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "client.hpp"
#include "vsan.h"

using namespace host_test;

TEST(Library, CreateThroughTheLibrarysOwnSession)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(m.h.opcode == 110 ? 0 : 0x1234)); });
    EXPECT_EQ(vsan_create(VSAN_LIB_SESSION, 10, "engineering", 7), 0u);
    EXPECT_EQ(vsan_remove(VSAN_LIB_SESSION, 10), 0x1234u); // the manager's own status, passed on

    auto seen = srv.wait_requests(2);
    EXPECT_EQ(srv.hellos(), std::vector<std::string>{"vsan lib session"}); // bound once
    EXPECT_EQ(seen[0].h.opcode, 110u);
    bytes create = be32(10);
    for (uint32_t w : {7u, 11u}) {
        bytes b = be32(w);
        create.insert(create.end(), b.begin(), b.end());
    }
    const char name[] = "engineering";
    create.insert(create.end(), name, name + sizeof name); // with its NUL
    EXPECT_EQ(seen[0].payload, create);
    EXPECT_EQ(seen[1].h.opcode, 111u);
    EXPECT_EQ(seen[1].payload, be32(10));
    EXPECT_NE(seen[0].h.token, seen[1].h.token);
}

TEST(Library, CallersOwnSessionAndTheVdcAddressedExchange)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(0)); });
    uint32_t session = bind_session("caller");
    mts_msg reply{};
    const uint8_t payload[4] = {0, 0, 0, 1};
    ASSERT_EQ(vsan_mts_msg_send_recv_fcoe_vdc(session, payload, 4, &reply, 106), 0u);
    EXPECT_EQ(mts_payload_size(&reply), 4u);
    EXPECT_EQ(mts_drop(session, &reply), 0);
    EXPECT_EQ(srv.hellos(), std::vector<std::string>{"caller"});
}

TEST(Library, TransportFailuresBecomeTheLibrarysStatuses)
{
    {
        test_server srv;
        srv.stop_listening();
        EXPECT_EQ(vsan_remove(VSAN_LIB_SESSION, 1), VSAN_ERR_TRANSPORT); // no manager to bind to
    }
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.close_client(m.client); });
    EXPECT_EQ(vsan_remove(VSAN_LIB_SESSION, 1), VSAN_ERR_RECV); // bound now; gone mid-request
}

namespace {
void on_signal(int) {}
} // namespace

TEST(Library, SignalsDuringTheWaitAreRetriedByTheLibrary)
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_t caller = pthread_self();
    int signals = 0;
    test_server srv;
    srv.start([&](test_server &s, const message &m) {
        // The caller is on its way into the wait: interrupt it a few times.
        for (; signals < 5; signals++)
            pthread_kill(caller, SIGUSR1);
        s.reply(m, be32(0));
    });
    EXPECT_EQ(vsan_remove(VSAN_LIB_SESSION, 3), 0u);
    EXPECT_EQ(signals, 5);
}
