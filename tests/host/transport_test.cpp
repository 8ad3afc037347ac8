// libvsan-host.so's message transport against a small manager on real
// sockets: binding, requests and their replies, tokens, threads, and every
// way a manager can fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include "client.hpp"
#include "host/endpoint/frame.hpp"

using namespace host_test;
using vsan::host::kind;

// serve() records a hello before it answers it, so both names are in the list, in the order of the
// binds, once the binds have returned.
TEST(Bind, SaysHelloWithItsNameAndGivesDistinctHandles)
{
    test_server srv;
    srv.start();
    uint32_t a = bind_session("first");
    uint32_t b = bind_session("second");
    EXPECT_NE(a, b);
    // mts_drop() accepts this value in place of a session's own handle, so it must not be given to
    // a session.
    EXPECT_NE(a, 0xFFFFFFFFu);
    EXPECT_EQ(srv.hellos(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(vsan_host_unbind(a), 0);
    // The handle is spent after the first unbind, while the other session is not affected and can
    // still be unbound.
    EXPECT_EQ(vsan_host_unbind(a), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(vsan_host_unbind(b), 0);
}

// Each cause gets its own errno: a refused peer EACCES, a missing manager ECONNREFUSED, an open
// directory EACCES, a bad timeout EINVAL. The inner blocks end one server before the next is
// built, since each points VSAN_RUNTIME_DIR at itself.
TEST(Bind, FailuresNameTheirCause)
{
    uint8_t block[24] = {};
    {
        test_server srv;
        srv.refuse_peers();
        srv.start();
        EXPECT_EQ(mts_bind(4, 0xFFFFFFFFu, block, "refused"), VSAN_HOST_BIND_FAILED);
        EXPECT_EQ(errno, EACCES);
    }
    {
        test_server srv; // listening sockets are gone: no manager
        // start() was not called, so the sockets are closed right here on the test's thread.
        srv.stop_listening();
        EXPECT_EQ(mts_bind(4, 0xFFFFFFFFu, block, "nobody there"), VSAN_HOST_BIND_FAILED);
        EXPECT_EQ(errno, ECONNREFUSED);
        // There is still no manager, yet the error changes from ECONNREFUSED to EACCES. The mode
        // of the directory is therefore checked before a connection is tried, and the directory is
        // not even reported until its mode is 0700 again.
        chmod(srv.dir().c_str(), 0755);
        EXPECT_EQ(mts_bind(4, 0xFFFFFFFFu, block, "open directory"), VSAN_HOST_BIND_FAILED);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(vsan_host_runtime_dir(), nullptr);
        chmod(srv.dir().c_str(), 0700);
        EXPECT_STREQ(vsan_host_runtime_dir(), srv.dir().c_str());
    }
    // Not a plain number. The bind fails although a manager is listening, so a bad setting is
    // reported and not replaced by a default.
    setenv("VSAN_TIMEOUT_MS", "5s", 1);
    test_server srv;
    srv.start();
    EXPECT_EQ(mts_bind(4, 0xFFFFFFFFu, block, "bad timeout"), VSAN_HOST_BIND_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

// The handler puts a zero word in front of what it received. For i = 1 the request 1, 2, 1 comes
// back as 0, 0, 0, 0, 1, 2, 1, which shows that the payload survives both ways.
TEST(Request, ReachesTheManagerAndItsReplyComesBack)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) {
        bytes r = be32(0);
        r.insert(r.end(), m.payload.begin(), m.payload.end());
        s.reply(m, r);
    });
    uint32_t session = bind_session();
    std::set<uint32_t> tokens;
    for (uint32_t i = 0; i < 3; i++) {
        mts_msg sent{};
        bytes payload = {1, 2, static_cast<uint8_t>(i)};
        ASSERT_EQ(send_to(session, sent, 110 + i, payload), 0) << std::strerror(errno);
        uint32_t token = mts_rr_token_get(&sent);
        // 0 is what mts_rr_token_get() gives for a record that was never filled, so a real token
        // has to differ from it.
        EXPECT_NE(token, 0u);
        tokens.insert(token);
        bytes reply;
        ASSERT_EQ(recv_for(session, sent, reply), 0) << std::strerror(errno);
        EXPECT_EQ(reply, (bytes{0, 0, 0, 0, 1, 2, static_cast<uint8_t>(i)}));
        EXPECT_EQ(mts_drop(session, &sent), 0);
        EXPECT_EQ(mts_drop(session, &sent), -1); // released once only
    }
    EXPECT_EQ(tokens.size(), 3u);
    auto seen = srv.wait_requests(3);
    EXPECT_EQ(seen[1].h.opcode, 111u);
    EXPECT_EQ(seen[1].payload, (bytes{1, 2, 1}));
    // The set is sorted, so its second element is the token of the second request only if tokens
    // grow from one request to the next.
    EXPECT_EQ(seen[1].h.token, *std::next(tokens.begin()));
}

// One server listens for three VDCs and answers with the number of the socket that the request
// reached, so the reply itself proves the route.
TEST(Request, DestinationChoosesTheManager)
{
    test_server srv({1, 2, 256});
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(m.vdc)); });
    uint32_t session = bind_session();
    for (unsigned vdc : {2u, 256u, 1u}) {
        mts_msg sent{};
        ASSERT_EQ(send_to(session, sent, 106, {}, vdc), 0) << vdc;
        bytes reply;
        ASSERT_EQ(recv_for(session, sent, reply), 0);
        EXPECT_EQ(reply, be32(vdc));
        mts_drop(session, &sent);
    }
    // Requests for VDC 1 go where the session is pointed, up to the last VDC.
    mts_msg sent{};
    for (unsigned vdc : {2u, 256u}) {
        ASSERT_EQ(vsan_host_set_vdc(session, vdc), 0) << vdc;
        ASSERT_EQ(send_to(session, sent, 106, {}), 0);
        bytes reply;
        ASSERT_EQ(recv_for(session, sent, reply), 0);
        EXPECT_EQ(reply, be32(vdc));
        mts_drop(session, &sent);
    }
    // 0 and 257 are the neighbours of the valid range 1 to 256.
    EXPECT_EQ(vsan_host_set_vdc(session, 0), -1);
    EXPECT_EQ(vsan_host_set_vdc(session, 257), -1);

    // An address that leads to no manager at all gives EHOSTUNREACH. VDC 3 below is a valid
    // destination where nobody listens, and gives ECONNREFUSED.
    const uint8_t bad[8] = {0x01, 0x00, 0x00, 0xFE, 0, 0, 0, 0};
    EXPECT_EQ(mts_send(session, bad, 106, nullptr, 0, &sent, 0, 0), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
    // A VDC that has no manager: a send error, not a hang.
    EXPECT_EQ(send_to(session, sent, 106, {}, 3), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// The handler keeps the first request until the second has come and then answers them in reverse.
// Either thread may read the reply meant for the other, so replies have to be handed out by token
// and not by who reads them.
TEST(Request, TwoThreadsOnOneSessionGetTheirOwnRepliesAnsweredOutOfOrder)
{
    std::vector<message> held; // outlives the server's thread
    test_server srv;
    srv.start([&](test_server &s, const message &m) {
        // Used by the server's thread alone, so it needs no lock.
        held.push_back(m);
        if (held.size() == 2) {
            s.reply(held[1], held[1].payload);
            s.reply(held[0], held[0].payload);
        }
    });
    uint32_t session = bind_session();
    // The tag is the payload and comes back unchanged, so a reply that went to the wrong thread
    // shows in the result.
    auto ask = [&](uint8_t tag) {
        mts_msg sent{};
        EXPECT_EQ(send_to(session, sent, 105, {tag, tag}), 0);
        bytes reply;
        EXPECT_EQ(recv_for(session, sent, reply), 0);
        EXPECT_EQ(mts_drop(session, &sent), 0);
        return reply;
    };
    auto a = std::async(std::launch::async, ask, uint8_t{0xA});
    auto b = std::async(std::launch::async, ask, uint8_t{0xB});
    EXPECT_EQ(a.get(), (bytes{0xA, 0xA}));
    EXPECT_EQ(b.get(), (bytes{0xB, 0xB}));
}

TEST(Request, ManyThreadsOnOneSessionLoseAndCrossNothing)
{
    test_server srv;
    // Every reply follows a notification; all threads share the session's
    // one connection, so each reads replies and notifications for others.
    srv.start([](test_server &s, const message &m) {
        s.send(m.client, kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, {});
        s.reply(m, m.payload);
    });
    uint32_t session = bind_session();
    constexpr int kThreads = 8, kRounds = 100;
    // Counted by the threads and checked once after the joins, so one mix-up does not end the
    // other rounds.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    // t is captured by value because the loop changes it while the threads run. Thread, round and
    // a last byte of 1 or 2 make each payload of the test different from the others.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                // Two requests out, their replies taken in the other order.
                bytes first = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 1};
                bytes second = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 2};
                mts_msg a{}, b{};
                bytes ra, rb;
                // Taking the second reply first forces the first one to be kept, either by this
                // thread or by another that happened to read it.
                if (send_to(session, a, 105, first) != 0 || send_to(session, b, 105, second) != 0 ||
                    recv_for(session, b, rb) != 0 || recv_for(session, a, ra) != 0 || ra != first || rb != second)
                    wrong++;
                mts_drop(session, &a);
                mts_drop(session, &b);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    int notes = 0;
    mts_msg note{};
    // Each notification was sent before its reply, and the threads have taken all the replies, so
    // nothing is still on the way and a limit of 0 is enough.
    while (vsan_host_next_notification(session, &note, 0) == 0) {
        notes++;
        mts_drop(session, &note);
    }
    // 8 threads, 100 rounds and 2 requests make 1600, far below the 65536 that the queue holds, so
    // none may be missing.
    EXPECT_EQ(notes, kThreads * kRounds * 2);
}

// Replies leave in the order of the requests, so asking for the second one first makes the session
// read the other and store it under its token.
TEST(Request, ReplyThatArrivedBeforeTheReceiveIsKept)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, m.payload); });
    uint32_t session = bind_session();
    mts_msg first{}, second{};
    ASSERT_EQ(send_to(session, first, 105, {1}), 0);
    ASSERT_EQ(send_to(session, second, 105, {2}), 0);
    srv.wait_requests(2);
    bytes reply;
    ASSERT_EQ(recv_for(session, second, reply), 0); // reads the first reply on its way
    EXPECT_EQ(reply, bytes{2});
    ASSERT_EQ(recv_for(session, first, reply), 0);
    EXPECT_EQ(reply, bytes{1});
    // Its reply taken, a token has nothing more to wait for.
    recv_opts opts(mts_rr_token_get(&first));
    mts_msg again{};
    // The token is no longer known to be waiting, so the call fails at once with EINVAL instead of
    // waiting for a reply that has already been taken.
    EXPECT_EQ(mts_recv(session, &again, &opts), -1);
    EXPECT_EQ(errno, EINVAL);
    mts_drop(session, &first);
    mts_drop(session, &second);
}

// The server has no handler, so the request is recorded and not answered, and each wait has to end
// by its limit.
TEST(Request, TimeoutFromTheEnvironmentOrTheSession)
{
    test_server srv;
    srv.start(); // never answers
    uint32_t session = bind_session();
    setenv("VSAN_TIMEOUT_MS", "30", 1); // read when the wait starts
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{};
    EXPECT_EQ(mts_recv(session, &reply, &opts), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A timeout does not use up the token. Otherwise this second call would give EINVAL, as it
    // does once a reply has been taken.
    EXPECT_EQ(mts_recv(session, &reply, &opts), -1); // still waiting: times out again
    EXPECT_EQ(errno, ETIMEDOUT);
    // The change takes effect on the next wait of the same session, so the variable is read again
    // for each wait and not kept from the first.
    setenv("VSAN_TIMEOUT_MS", "30ms", 1);
    EXPECT_EQ(mts_recv(session, &reply, &opts), -1);
    EXPECT_EQ(errno, EINVAL);

    // The session's own limit comes before the environment's.
    ASSERT_EQ(vsan_host_set_timeout(session, 0), 0); // only what has arrived
    EXPECT_EQ(mts_recv(session, &reply, &opts), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(vsan_host_set_timeout(12345, 10), -1);
    mts_drop(session, &sent);
}

// The handler closes the connection where a reply was due, which ends the wait with ECONNRESET.
// With the socket gone too, the next send cannot connect again and reports ECONNREFUSED itself.
TEST(Request, ManagerGoneBetweenRequestsOrMidRequest)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.close_client(m.client); });
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{};
    EXPECT_EQ(mts_recv(session, &reply, &opts), -1);
    EXPECT_EQ(errno, ECONNRESET);
    mts_drop(session, &sent);

    srv.stop_listening();
    EXPECT_EQ(send_to(session, sent, 110, {}), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(Request, ANewManagerIsReachedAfterARestart)
{
    test_server first;
    first.start([](test_server &s, const message &m) { s.reply(m, be32(1)); });
    uint32_t session = bind_session();
    mts_msg sent{};
    bytes reply;
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    mts_drop(session, &sent);
    first.stop_listening();

    test_server second({1}, first.dir());
    second.start([](test_server &s, const message &m) { s.reply(m, be32(2)); });
    // The old connection is dead by now, and the send still succeeds: the session connects anew
    // without an error for the caller. The payload of 2 proves that the second manager answered.
    ASSERT_EQ(send_to(session, sent, 110, {}), 0) << std::strerror(errno);
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    EXPECT_EQ(reply, be32(2));
    mts_drop(session, &sent);
    // Exactly one hello, under the name the session was bound with, so reconnecting repeats the
    // introduction.
    EXPECT_EQ(second.hellos(), std::vector<std::string>{"test session"});
}

namespace {
// Empty, but it has to exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt a wait.
void on_signal(int) {}
} // namespace

TEST(Request, SignalInterruptsTheWaitAndTheReplyStillComes)
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGUSR1, &sa, nullptr); // no SA_RESTART
    test_server srv;
    srv.start(); // answered below, after the interruption
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    // Taken here, since pthread_self() inside the lambda would name the signalling thread.
    pthread_t self = pthread_self();
    std::atomic<bool> returned{false};
    std::thread signaller([&] {
        srv.wait_requests(1);
        // Until the wait is seen to end: a signal sent before the receive
        // starts to wait is simply handled and the next one interrupts it.
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lk(m);
        while (!returned) {
            pthread_kill(self, SIGUSR1);
            // Nobody notifies cv; the wait is just a pause of up to 5 ms between two signals.
            cv.wait_for(lk, std::chrono::milliseconds(5));
        }
    });
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{};
    int r = mts_recv(session, &reply, &opts);
    // Saved at once, because the join that follows may change errno.
    int e = errno;
    returned = true;
    signaller.join();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(e, EINTR);
    auto got = srv.wait_requests(1);
    // The recorded request holds the connection and the token, so the test's own thread can answer
    // it later.
    srv.reply(got[0], be32(3));
    // The same token is used again: an interrupted wait leaves the request outstanding, as a
    // timeout does.
    ASSERT_EQ(mts_recv(session, &reply, &opts), 0);
    EXPECT_EQ(mts_payload_size(&reply), 4u);
    EXPECT_EQ(mts_drop(session, &reply), 0);
    mts_drop(session, &sent);
}

// Tries one byte over the limit and then the limit itself, under different opcodes, so the
// server's record tells which of the two it received.
TEST(Request, OversizeRequestIsRefusedAndNothingIsSent)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, {}); });
    uint32_t session = bind_session();
    mts_msg sent{};
    bytes big(vsan::host::kMaxPayload + 1);
    EXPECT_EQ(send_to(session, sent, 110, big), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    big.pop_back(); // the largest that fits
    ASSERT_EQ(send_to(session, sent, 111, big), 0);
    bytes reply;
    ASSERT_EQ(recv_for(session, sent, reply), 0);
    EXPECT_TRUE(reply.empty());
    auto seen = srv.wait_requests(1);
    // The refused request would have come first on the same connection. One entry with opcode 111
    // therefore proves that no part of it was sent.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].h.opcode, 111u);
    EXPECT_EQ(seen[0].payload.size(), vsan::host::kMaxPayload);
    mts_drop(session, &sent);
}

TEST(Request, InvalidReplyIsAnErrorNeverATruncatedReply)
{
    using vsan::host::encode_header;
    // One faulty answer: a text for the failure message, the errno expected from the receive, and
    // a function that builds the datagram from the request.
    struct bad_case {
        const char *what;
        int err;
        std::function<bytes(const message &)> make;
    };
    // payload is the number of zero bytes that really follow the header and length is what the
    // header claims. They are separate so that a case can make them disagree, as the first does
    // with 4 and 8.
    auto framed = [](const message &m, kind k, size_t payload, uint32_t length) {
        bytes d(vsan::host::kHeaderSize + payload);
        encode_header({k, 0, m.h.opcode, m.h.token, length}, d.data());
        return d;
    };
    const bad_case cases[] = {
        {"length word too large", EBADMSG, [&](const message &m) { return framed(m, kind::reply, 4, 8); }},
        {"longer than the largest datagram", EMSGSIZE,
         [&](const message &m) { return framed(m, kind::reply, vsan::host::kMaxPayload + 1, vsan::host::kMaxPayload + 1); }},
        {"unknown kind", EBADMSG,
         [&](const message &m) { auto d = framed(m, kind::reply, 0, 0); d[6] = 9; return d; }},
        {"bad magic", EBADMSG,
         [&](const message &m) { auto d = framed(m, kind::reply, 0, 0); d[0] = 0; return d; }},
        {"header cut short", EBADMSG, [](const message &) { return bytes{0x56, 0x53, 0x41}; }},
        // The right token on another request's reply is not this request's answer.
        {"another opcode", EPROTO,
         [&](const message &m) {
             // This frame is well formed and has the right token, but opcode 999 answers a request
             // with 110. Hence EPROTO, where a frame that cannot be read gives EBADMSG.
             bytes d(vsan::host::kHeaderSize + 8);
             encode_header({kind::reply, 0, 999, m.h.token, 8}, d.data());
             return d;
         }},
    };
    for (const auto &c : cases) {
        // A new server and session for each case, so none depends on the state in which the one
        // before left its connection.
        test_server srv;
        srv.start([&](test_server &s, const message &m) { s.send_raw(m.client, c.make(m)); });
        uint32_t session = bind_session();
        mts_msg sent{};
        ASSERT_EQ(send_to(session, sent, 110, {}), 0);
        recv_opts opts(mts_rr_token_get(&sent));
        mts_msg reply{};
        EXPECT_EQ(mts_recv(session, &reply, &opts), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
        mts_drop(session, &sent);
        vsan_host_unbind(session);
    }
}

// Follows one reply through wrong and right releases. A refused drop must leave the record intact,
// since the drop after it still succeeds.
TEST(Records, ReleaseIsTiedToTheRecord)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(0)); });
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{}, copy{};
    ASSERT_EQ(mts_recv(session, &reply, &opts), 0);
    // Equal to the reply in every member. That the copy is refused after the release means the
    // library knows what it has released and does not go by the caller's struct alone.
    copy = reply;
    EXPECT_EQ(vsan_host_msg_opcode(&reply), 110u);
    EXPECT_EQ(mts_drop(session + 1, &reply), -1); // not that session's record
    EXPECT_EQ(mts_drop(0xFFFFFFFFu, &reply), 0);  // as libvsan releases its own session's replies
    EXPECT_EQ(mts_drop(session, &copy), -1);      // a copy of a released record
    EXPECT_EQ(mts_drop(session, &reply), -1);
    mts_msg never{};
    EXPECT_EQ(mts_drop(session, &never), -1);
    EXPECT_EQ(mts_drop(session, nullptr), -1);
    EXPECT_EQ(mts_rr_token_get(&never), 0u);
    // The request has a record of its own, which the release of the reply did not touch.
    EXPECT_EQ(mts_drop(session, &sent), 0);
}

// What has been received stays readable and can be dropped after the unbind, even under the old
// handle, while a new request on that handle fails with EBADF.
TEST(Records, RecordsOutliveTheirSession)
{
    test_server srv;
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(5)); });
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{};
    ASSERT_EQ(mts_recv(session, &reply, &opts), 0);
    ASSERT_EQ(vsan_host_unbind(session), 0);
    // be32(5) is 0, 0, 0, 5, so the value is in the last byte.
    EXPECT_EQ(static_cast<const uint8_t *>(mts_payload_get(&reply))[3], 5);
    EXPECT_EQ(mts_drop(session, &reply), 0);
    EXPECT_EQ(mts_drop(session, &sent), 0);
    EXPECT_EQ(send_to(session, sent, 110, {}), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Session, UnbindWakesAWaitingThread)
{
    test_server srv;
    srv.start();
    uint32_t session = bind_session();
    mts_msg sent{};
    ASSERT_EQ(send_to(session, sent, 110, {}), 0);
    auto waiting = std::async(std::launch::async, [&] {
        recv_opts opts(mts_rr_token_get(&sent));
        mts_msg reply{};
        int r = mts_recv(session, &reply, &opts);
        // errno belongs to the thread that made the call, so it has to travel back with the
        // result.
        return std::make_pair(r, errno);
    });
    // Shows that the request has arrived, not that the other thread is already waiting, so the
    // unbind may come before or during its receive.
    srv.wait_requests(1);
    ASSERT_EQ(vsan_host_unbind(session), 0);
    auto [r, e] = waiting.get();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(e, EBADF); // woken, or too late to find the session at all
    // The other thread reads sent by reference, so it is dropped only after get() has seen that
    // thread finish.
    mts_drop(session, &sent);
}
