// Notifications, subscription and the control exchange of libvsan-host.so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include <poll.h>

#include "client.hpp"

using namespace host_test;
using vsan::host::kind;
namespace control_op = vsan::host::control_op;

// serve() records a subscriber before it sends the answer, so once subscribe has returned on that
// answer the connection is already in the list. What wait_subscribers() gives back is the server's
// own descriptor of it, which send() can use directly.
TEST(Notify, SubscribeReturnsOnceTheManagerHasTakenIt)
{
    test_server srv;
    srv.start();
    uint32_t session = bind_session();
    ASSERT_EQ(vsan_host_subscribe(session), 0) << std::strerror(errno);
    auto subs = srv.wait_subscribers(1);
    ASSERT_EQ(subs.size(), 1u);
    // The token is 0 because no request asked for this. be32(10) travels as the bytes 0, 0, 0, 10,
    // and the payload is compared with the same four bytes below.
    srv.send(subs[0], kind::notification, VSAN_HOST_NOTIFY_VSAN_DELETED, 0, be32(10));

    // The descriptor shows it, and the notification comes with its opcode.
    pollfd p{vsan_host_notification_fd(session), POLLIN, 0};
    // Waits without a limit until the descriptor is readable. The call after it has a limit of 0,
    // so it succeeds only if readable means that a notification can be taken at once.
    ASSERT_EQ(poll(&p, 1, -1), 1);
    mts_msg note{};
    ASSERT_EQ(vsan_host_next_notification(session, &note, 0), 0);
    EXPECT_EQ(vsan_host_msg_opcode(&note), VSAN_HOST_NOTIFY_VSAN_DELETED);
    auto *b = static_cast<const uint8_t *>(mts_payload_get(&note));
    EXPECT_EQ(bytes(b, b + mts_payload_size(&note)), be32(10));
    EXPECT_EQ(mts_drop(session, &note), 0);

    // With the one notification taken, a limit of 0 and a short wait end the same way, in
    // ETIMEDOUT. An empty queue is thus told apart from a bad session by errno.
    EXPECT_EQ(vsan_host_next_notification(session, &note, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(vsan_host_next_notification(session, &note, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A handle that was not given out here yields -1, not a descriptor that could be polled by
    // mistake.
    EXPECT_EQ(vsan_host_notification_fd(session + 1), -1);
}

// Both notifications go out before the reply on one connection, and a SOCK_SEQPACKET socket keeps
// their order. The receive therefore has to pass them on its way to the reply and must put them
// aside, neither losing them nor taking one for the answer.
TEST(Notify, NotificationsArrivingDuringARequestAreQueuedInOrder)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        s.send(m.client, kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, be32(1));
        s.send(m.client, kind::notification, VSAN_HOST_NOTIFY_ISCSI_LIST, 0, be32(2));
        s.reply(m, be32(0));
    });
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    bytes reply;
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    EXPECT_EQ(reply, be32(0));
    mts_drop(session, &sent);
    // The limit of 0 allows no further wait, so both must have been queued while the reply was
    // being read. The loop goes through the opcodes in the order in which the handler sent them.
    for (uint32_t opcode : {VSAN_HOST_NOTIFY_FCTIMER, VSAN_HOST_NOTIFY_ISCSI_LIST}) {
        mts_msg note{};
        ASSERT_EQ(vsan_host_next_notification(session, &note, 0), 0);
        EXPECT_EQ(vsan_host_msg_opcode(&note), opcode);
        EXPECT_EQ(mts_drop(session, &note), 0);
    }
}

// The reader waits for a notification while the test's thread waits for a reply on the same
// session. Either thread may read the notification from the connection; if it is the one that
// wants the reply, it has to hand the notification over and wake the reader, which has no time
// limit of its own to fall back on.
TEST(Notify, AWaitingReaderIsWokenByANotificationThatAnotherThreadRead)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        s.send(m.client, kind::notification, VSAN_HOST_NOTIFY_RANGE_CONFIG, 0, {});
        s.reply(m, {});
    });
    uint32_t session = bind_session();
    // std::launch::async forces a thread of its own. A deferred task would not run before get(),
    // and nobody would be waiting while the request is made.
    auto reader = std::async(std::launch::async, [&] {
        mts_msg note{};
        int r = vsan_host_next_notification(session, &note, -1);
        uint32_t opcode = vsan_host_msg_opcode(&note);
        mts_drop(session, &note);
        return r == 0 ? opcode : 0;
    });
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    bytes reply;
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    mts_drop(session, &sent);
    EXPECT_EQ(reader.get(), VSAN_HOST_NOTIFY_RANGE_CONFIG);
}

namespace {
// The next notification of session, or 0 when none comes.
uint32_t next_opcode(uint32_t session)
{
    // The limit of 10000 turns a notification that does not come into a failed comparison instead
    // of a test that hangs.
    mts_msg note{};
    if (vsan_host_next_notification(session, &note, 10000) != 0)
        return 0;
    // The opcode is read before the drop, since the record is released by it.
    uint32_t opcode = vsan_host_msg_opcode(&note);
    mts_drop(session, &note);
    return opcode;
}
} // namespace

// The second server takes the place of the first in the same directory, so the session finds a
// socket at the path it knows. The first has to stop before the second is built: stop_listening()
// unlinks the path, and bind() fails on a path that still exists.
TEST(Notify, ASubscribedSessionStillHearsAManagerThatRestarted)
{
    test_server first;
    first.start([](test_server &s, const message &m) { s.reply(m, {}); });
    uint32_t session = bind_session();
    ASSERT_EQ(vsan_host_subscribe(session), 0);
    first.stop_listening();
    // Declared after first, so it is destroyed before it, while the directory that first owns and
    // removes is still there.
    test_server second({1}, first.dir());
    second.start([](test_server &s, const message &m) { s.reply(m, {}); });

    mts_msg sent{};
    bytes reply;
    ASSERT_EQ(send_to(session, sent, 110, {}), 0) << std::strerror(errno); // connects again
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    mts_drop(session, &sent);
    auto subs = second.wait_subscribers(1); // the new connection subscribed by itself
    second.send(subs[0], kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, be32(1));
    EXPECT_EQ(next_opcode(session), VSAN_HOST_NOTIFY_FCTIMER);
    // 9 is neither of the expected values, so a count that the call failed to write would show.
    uint64_t dropped = 9, gaps = 9;
    ASSERT_EQ(vsan_host_notifications_lost(session, &dropped, &gaps), 0);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(gaps, 1u); // what the first manager would have sent after it went is gone
}

namespace {
// The defaulted comparison lets one EXPECT_EQ check both counts together, so a loss booked under
// the wrong count fails as well.
struct lost_counts {
    uint64_t dropped = 0, gaps = 0;
    bool operator==(const lost_counts &) const = default;
};
// Starts from 99 in both counts, which no test here expects, so a failed call cannot pass for a
// session without losses.
lost_counts lost_of(uint32_t session)
{
    lost_counts c{99, 99};
    // EXPECT and not ASSERT: the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(vsan_host_notifications_lost(session, &c.dropped, &c.gaps), 0) << std::strerror(errno);
    return c;
}
// The opcode of a request that the manager below answers by closing the connection.
constexpr uint32_t kCloseOpcode = 1;
} // namespace

// The handler sends 65536 + 3 = 65539 notifications, numbered from 0, and then the reply. Numbers
// 0 to 65535 fill the queue and 65536 to 65538 find no room, which gives 3 dropped and no gap,
// since the connection itself was not lost.
TEST(Lost, NotificationsBeyondTheQueueAreCountedAsDropped)
{
    // kQueued has to match the capacity of the library's queue; if that changes, the expected
    // count of 3 no longer holds.
    constexpr size_t kQueued = 65536, kBeyond = 3;
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        for (size_t i = 0; i < kQueued + kBeyond; i++)
            s.send(m.client, kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, be32(static_cast<uint32_t>(i)));
        s.reply(m, {});
    });
    uint32_t session = bind_session();
    EXPECT_EQ(lost_of(session), (lost_counts{0, 0}));
    mts_msg sent{};
    bytes reply;
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    ASSERT_EQ(recv_for(session, sent, reply), 0); // every notification before the reply is read on the way
    mts_drop(session, &sent);
    EXPECT_EQ(lost_of(session), (lost_counts{kBeyond, 0}));

    // The oldest are kept; the count stays as it is while they are read.
    mts_msg note{};
    // Payload 0 is the first one sent. Finding it at the head shows that an overflow turns away
    // new arrivals and does not push out old ones.
    ASSERT_EQ(vsan_host_next_notification(session, &note, 0), 0);
    auto *b = static_cast<const uint8_t *>(mts_payload_get(&note));
    EXPECT_EQ(bytes(b, b + mts_payload_size(&note)), be32(0));
    mts_drop(session, &note);
    EXPECT_EQ(lost_of(session), (lost_counts{kBeyond, 0}));
}

// A gap is counted when a subscribed connection is lost, because nobody can tell how many
// notifications went by until the next one. The handler closes the connection on kCloseOpcode and
// answers other requests, so the test decides with each request whether the connection survives.
TEST(Lost, EachLostConnectionOfTheSubscriptionIsAGap)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        if (m.h.opcode == kCloseOpcode)
            s.close_client(m.client); // as a manager drops a client that does not read
        else
            s.reply(m, {});
    });
    uint32_t session = bind_session();
    // Returns -1 whether the send or the receive failed, so the caller sees one result for a lost
    // connection.
    auto request = [&](uint32_t opcode) {
        mts_msg sent{};
        bytes reply;
        if (send_to(session, sent, opcode, {}) != 0)
            return -1;
        int r = recv_for(session, sent, reply);
        // The loop below checks errno after a failed request, and this drop comes in between, so
        // it relies on mts_drop leaving errno as the receive set it.
        mts_drop(session, &sent);
        return r;
    };

    // Not subscribed yet: nothing was sent to it that it could lose.
    EXPECT_EQ(request(kCloseOpcode), -1);
    EXPECT_EQ(lost_of(session), (lost_counts{0, 0}));
    ASSERT_EQ(vsan_host_subscribe(session), 0) << std::strerror(errno);

    for (uint64_t gap = 1; gap <= 2; gap++) {
        EXPECT_EQ(request(kCloseOpcode), -1);
        EXPECT_EQ(errno, ECONNRESET);
        EXPECT_EQ(lost_of(session), (lost_counts{0, gap}));
        // A request connects again and subscribes again, as before: the
        // gap stays counted, and counted once.
        EXPECT_EQ(request(110), 0) << std::strerror(errno);
        EXPECT_EQ(lost_of(session), (lost_counts{0, gap}));
    }
    // The call to subscribe made one subscription and the two reconnects one each, which makes
    // three. The server does not take closed connections off its list, so only the last entry is
    // still open.
    auto subs = srv.wait_subscribers(3);
    srv.send(subs.back(), kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, be32(1));
    EXPECT_EQ(next_opcode(session), VSAN_HOST_NOTIFY_FCTIMER);
    EXPECT_EQ(lost_of(session), (lost_counts{0, 2}));

    // Either count may be left out; an unknown session has none.
    uint64_t gaps = 0;
    // A null pointer leaves that count out without making the call fail, even when both are null.
    // The session is looked up all the same: an unknown handle and one that has been unbound give
    // EBADF.
    EXPECT_EQ(vsan_host_notifications_lost(session, nullptr, &gaps), 0);
    EXPECT_EQ(gaps, 2u);
    EXPECT_EQ(vsan_host_notifications_lost(session, nullptr, nullptr), 0);
    EXPECT_EQ(vsan_host_notifications_lost(session + 1, &gaps, &gaps), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(vsan_host_unbind(session), 0);
    EXPECT_EQ(vsan_host_notifications_lost(session, &gaps, &gaps), -1);
    EXPECT_EQ(errno, EBADF);
}

// The server sends to the connection of the request, and no subscribe has been made on it. The
// subscription thus governs what a manager sends to its subscribers, not what a session accepts.
TEST(Notify, AMessageForTheSessionAloneArrivesUnsubscribed)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        s.send(m.client, kind::notification, VSAN_HOST_SIM_HANDLER_CALL, 0, text(R"({"id":1})"));
        s.reply(m, {});
    });
    uint32_t session = bind_session();
    mts_msg sent{};
    bytes reply;
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    mts_drop(session, &sent);
    pollfd p{vsan_host_notification_fd(session), POLLIN, 0};
    // The notification came before the reply, so the receive above has already taken it off the
    // socket. The descriptor must be readable for a notification that waits in the session's
    // queue, not just for unread data on the connection.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    mts_msg note{};
    ASSERT_EQ(vsan_host_next_notification(session, &note, 0), 0);
    EXPECT_EQ(vsan_host_msg_opcode(&note), VSAN_HOST_SIM_HANDLER_CALL);
    auto *b = static_cast<const char *>(mts_payload_get(&note));
    EXPECT_EQ(std::string(b, mts_payload_size(&note)), R"({"id":1})");
    mts_drop(session, &note);
}

// The answer is 7 + 150000 + 2 = 150009 characters long. It goes out as 60000, 60000 and 30009,
// the first two with kFlagMore and the last without it, which ends the answer.
TEST(Control, FragmentedAnswerIsReassembled)
{
    // Declared before srv because the handler refers to it: the server's destructor joins its
    // thread before this string goes away.
    std::string big(150000, 'x'); // more than one datagram holds
    test_server srv;
    srv.start([&](test_server &s, const message &m) {
        if (m.h.type != kind::control || m.h.opcode != control_op::control)
            return;
        EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), R"({"op":"dump"})");
        std::string answer = "{\"ok\":\"" + big + "\"}";
        size_t chunk = 60000;
        for (size_t at = 0; at < answer.size(); at += chunk) {
            bool more = at + chunk < answer.size();
            // Each piece repeats the token of the request, which ties the pieces to the exchange
            // that is waiting for them.
            s.send(m.client, kind::control, control_op::control, m.h.token,
                   text(answer.substr(at, chunk)), more ? vsan::host::kFlagMore : 0);
        }
    });
    uint32_t session = bind_session();
    char *reply = nullptr;
    ASSERT_EQ(vsan_host_sim_control(session, R"({"op":"dump"})", &reply), 0) << std::strerror(errno);
    // Building a string from the bare pointer needs a terminating zero, so the library has to add
    // one after the joined pieces. The text then belongs to the caller, who releases it with
    // free().
    EXPECT_EQ(std::string(reply), "{\"ok\":\"" + big + "\"}");
    std::free(reply);
}

// Three failures with a cause of their own: EPROTO when the manager answers with an error
// datagram, EINVAL for a null request, and EMSGSIZE for a request one byte longer than a datagram
// may carry.
TEST(Control, ErrorsOfTheControlExchange)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        s.send(m.client, kind::control, control_op::error, m.h.token, text("not understood"));
    });
    uint32_t session = bind_session();
    char *reply = nullptr;
    EXPECT_EQ(vsan_host_sim_control(session, "{}", &reply), -1);
    EXPECT_EQ(errno, EPROTO);
    // The pointer is still null after the failure, so there is no text to free.
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(vsan_host_sim_control(session, nullptr, &reply), -1);
    EXPECT_EQ(errno, EINVAL);
    std::string huge(vsan::host::kMaxPayload + 1, ' ');
    EXPECT_EQ(vsan_host_sim_control(session, huge.c_str(), &reply), -1);
    EXPECT_EQ(errno, EMSGSIZE);
}

// Every piece says that more follows and the last one never comes. The client must give up because
// of the size it has collected; waiting for the end would not finish the call.
TEST(Control, AnswerBeyondSixteenMegabytesIsRefused)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        bytes chunk(vsan::host::kMaxPayload, 'y');
        size_t sent = 0;
        // The loop ends only when sent has passed the limit, so the total is over it by at least
        // one byte whatever the size of a chunk.
        while (sent <= vsan::host::kMaxControlAnswer) {
            s.send(m.client, kind::control, control_op::control, m.h.token, chunk, vsan::host::kFlagMore);
            sent += chunk.size();
        }
    });
    uint32_t session = bind_session();
    char *reply = nullptr;
    EXPECT_EQ(vsan_host_sim_control(session, "{}", &reply), -1);
    EXPECT_EQ(errno, EMSGSIZE);
}
