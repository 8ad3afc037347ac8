// Deadlines and interruption of a session's waits: vsan_host_open, the
// bind's hello, mts_recv and vsan_host_next_notification.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"
#include "vsan.h"

using namespace host_test;
using vsan::host::kind;
using clock_type = std::chrono::steady_clock;

namespace {

// Only a hang reaches this: every wait below ends far sooner.
constexpr auto kHang = std::chrono::seconds(20);

// Counts whole milliseconds, rounded down: 149.9 ms reads as 149, so a check for at least 150
// passes only when the full deadline has gone by.
long long ms_since(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// A session with one request on its way that the manager holds until told.
struct HeldRequest : ::testing::Test {
    test_server srv;
    uint32_t session = 0;
    mts_msg sent{};
    // Atomic because the manager's handler reads it while the test's own thread sets it.
    std::atomic<bool> hold_all{false};

    void SetUp() override
    {
        unsetenv("VSAN_TIMEOUT_MS");
        // Opcode 112, for example, comes back as be32(112), so a test can tell its own reply from
        // any other. The handler leaves a held request unanswered, and a test answers it later
        // through srv.reply.
        srv.start([this](test_server &s, const message &m) {
            if (m.h.opcode != 110 && !hold_all) // 110 is held; the others are answered with their opcode
                s.reply(m, be32(m.h.opcode));
        });
        session = vsan_host_open("held", srv.dir().c_str(), 1, 5000);
        ASSERT_NE(session, MTS_BIND_FAILED) << std::strerror(errno);
        ASSERT_EQ(send_to(session, sent, 110, {}), 0);
        // Waits until the manager has the request, so that wait_requests(1)[0] is the held one in
        // every test of this fixture.
        srv.wait_requests(1);
    }
    void TearDown() override
    {
        // The check belongs to the thread, not the session. One test ends with a check that always
        // says stop, and left in place it would cancel the waits of whatever runs next on this
        // thread.
        vsan_host_set_interrupt_check(nullptr, nullptr);
        mts_drop(session, &sent);
        vsan_host_unbind(session);
    }

    // Waits for the reply to the held request. err is errno copied straight after the receive,
    // before mts_drop can change it, and it means something only when the result is -1.
    int receive_held(int &err)
    {
        recv_opts opts(mts_rr_token_get(&sent));
        mts_msg reply{};
        int r = mts_recv(session, &reply, &opts);
        err = errno;
        if (r == 0)
            mts_drop(session, &reply);
        return r;
    }

    // The next request gets its own reply, not a late one.
    void expect_next_request_served()
    {
        // hold_all must be false here, or the handler would leave 112 unanswered too.
        mts_msg next{};
        ASSERT_EQ(send_to(session, next, 112, {}), 0);
        bytes reply;
        ASSERT_EQ(recv_for(session, next, reply), 0) << std::strerror(errno);
        EXPECT_EQ(reply, be32(112));
        mts_drop(session, &next);
    }

    // The interrupted request is answered at last, and the session serves
    // on: the late reply is nobody's.
    void expect_session_serves_on()
    {
        // The late answer is sent only now, after the interruption, with a value that the handler
        // gives to no request. If it were handed to the next request, the comparison with
        // be32(112) would fail.
        srv.reply(srv.wait_requests(1)[0], be32(0xDEAD));
        int err = 0;
        EXPECT_EQ(receive_held(err), -1);
        EXPECT_EQ(err, ECANCELED); // abandoned: the late reply is never handed out
        expect_next_request_served();
    }
};

// A signal handler gets no context argument, so the session to interrupt reaches it through this
// global.
std::atomic<uint32_t> signalled_session{0};
void interrupt_on_signal(int) { vsan_host_interrupt(signalled_session); }

} // namespace

TEST(Deadline, BindAndOpenGiveUpOnAManagerThatNeverAnswers)
{
    test_server srv;
    srv.answer_nothing();
    srv.start();
    uint8_t block[24] = {};
    // mts_bind has no deadline argument, so its limit comes from the environment. The variable is
    // unset again before the opens below, which must take theirs from the argument.
    setenv("VSAN_TIMEOUT_MS", "150", 1);
    auto start = clock_type::now();
    EXPECT_EQ(mts_bind(4, 0xFFFFFFFFu, block, "bind"), MTS_BIND_FAILED);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(ms_since(start), 150);
    unsetenv("VSAN_TIMEOUT_MS");

    // 1 ms is the shortest deadline there is, as 0 is refused with EINVAL.
    for (int deadline : {1, 150}) {
        start = clock_type::now();
        EXPECT_EQ(vsan_host_open("open", srv.dir().c_str(), 1, deadline), MTS_BIND_FAILED);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_GE(ms_since(start), deadline);
        EXPECT_LT(clock_type::now() - start, kHang);
    }
    // One hello from the bind and one from each of the two opens: even the 1 ms open got as far as
    // sending its own before it gave up.
    EXPECT_EQ(srv.hellos().size(), 3u);
}

TEST(Deadline, OpenGivesUpOnAManagerThatAcceptsNobody)
{
    // A stopped manager's listening queue fills up; a connect would then
    // wait for room in it, past any deadline.
    test_server srv; // for its directory only: nothing listens on its socket
    srv.stop_listening();
    std::string path = vsan::host::manager_socket_path(srv.dir(), 1);
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    socklen_t len = 0;
    ASSERT_EQ(vsan::host::unix_address(path.c_str(), addr, len), 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    // Nobody accepts, so each connection keeps its place in the queue. The loop relies on this
    // form of connect returning an error when the queue is full; one that waited for room would
    // never end it.
    for (;;) { // fill the queue
        int fd = -1;
        if (vsan::host::connect_seqpacket(path.c_str(), fd, true) != 0)
            break;
        queued.push_back(fd);
    }
    auto start = clock_type::now();
    EXPECT_EQ(vsan_host_open("queued", srv.dir().c_str(), 1, 100), MTS_BIND_FAILED);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(ms_since(start), 100);
    EXPECT_LT(clock_type::now() - start, kHang);
    for (int fd : queued)
        close(fd);
    close(listener);
    // Closing a bound Unix socket leaves its name in the directory, so it is removed by hand.
    unlink(path.c_str());
}

TEST(Deadline, ZeroTimeoutNeverBreaksABind)
{
    test_server srv;
    srv.start();
    setenv("VSAN_TIMEOUT_MS", "0", 1); // "only what has arrived", for receives
    // Whether the manager's answer to the hello has already arrived when the bind looks for it is
    // a matter of timing. One bind could succeed by luck; fifty in a row make a zero limit on the
    // hello show.
    for (int i = 0; i < 50; i++) {
        uint32_t s = bind_session("zero");
        ASSERT_NE(s, MTS_BIND_FAILED) << "bind " << i;
        EXPECT_EQ(vsan_host_unbind(s), 0);
    }
    unsetenv("VSAN_TIMEOUT_MS");
}

TEST(Deadline, OpenNamesItsDirectoryVdcAndRefusals)
{
    test_server srv({1, 2, 256});
    srv.start([](test_server &s, const message &m) { s.reply(m, be32(m.vdc)); });
    setenv("VSAN_RUNTIME_DIR", "/nonexistent/vsan", 1); // open is told where instead
    for (unsigned vdc : {2u, 256u}) {
        uint32_t s = vsan_host_open("vdc", srv.dir().c_str(), vdc, -1);
        ASSERT_NE(s, MTS_BIND_FAILED) << std::strerror(errno);
        mts_msg sent{};
        bytes reply;
        // The request is addressed to VDC 1 although the session was opened for VDC 2 or 256. The
        // manager answers with the VDC it was reached as, so the reply shows where the request
        // really went.
        ASSERT_EQ(send_to(s, sent, 110, {}, 1), 0); // VDC-1 requests go to its VDC
        ASSERT_EQ(recv_for(s, sent, reply), 0);
        EXPECT_EQ(reply, be32(vdc));
        mts_drop(s, &sent);
        vsan_host_unbind(s);
    }
    // Each case spoils one argument and leaves the others good, so errno can be traced to it. VDC
    // 3 is in range but has no manager here, which sets its ECONNREFUSED apart from the EINVAL of
    // 0 and 257.
    struct refusal {
        const char *name, *dir;
        uint32_t vdc;
        int deadline, err;
    } cases[] = {
        {"zero deadline", srv.dir().c_str(), 1, 0, EINVAL},
        {"vdc 0", srv.dir().c_str(), 0, -1, EINVAL},
        {"vdc 257", srv.dir().c_str(), 257, -1, EINVAL},
        {nullptr, srv.dir().c_str(), 1, -1, EINVAL},
        {"no directory", "/nonexistent/vsan", 1, -1, ENOENT},
        {"no manager", srv.dir().c_str(), 3, -1, ECONNREFUSED},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vsan_host_open(c.name, c.dir, c.vdc, c.deadline), MTS_BIND_FAILED) << c.dir << " " << c.vdc;
        EXPECT_EQ(errno, c.err) << (c.name ? c.name : "no name");
    }
    // Mode 0755 lets other users look into the directory, which is enough for a refusal even
    // though a manager is listening there. The mode and the variable are put back afterwards.
    chmod(srv.dir().c_str(), 0755);
    EXPECT_EQ(vsan_host_open("open mode", srv.dir().c_str(), 1, -1), MTS_BIND_FAILED);
    EXPECT_EQ(errno, EACCES);
    chmod(srv.dir().c_str(), 0700);
    setenv("VSAN_RUNTIME_DIR", srv.dir().c_str(), 1);
}

TEST(Deadline, TheSessionReconnectsInItsOwnDirectory)
{
    test_server first;
    first.start([](test_server &s, const message &m) { s.reply(m, be32(1)); });
    uint32_t s = vsan_host_open("own dir", first.dir().c_str(), 1, 1000);
    ASSERT_NE(s, MTS_BIND_FAILED);
    // The first manager gives up its socket before the second starts in the same directory. The
    // variable then points nowhere, so a session that looked its directory up again could not
    // reach the second manager, and be32(2) can come only from there.
    first.stop_listening();
    test_server second({1}, first.dir());
    second.start([](test_server &srv, const message &m) { srv.reply(m, be32(2)); });
    setenv("VSAN_RUNTIME_DIR", "/nonexistent/vsan", 1);
    mts_msg sent{};
    bytes reply;
    ASSERT_EQ(send_to(s, sent, 110, {}), 0) << std::strerror(errno);
    ASSERT_EQ(recv_for(s, sent, reply), 0);
    EXPECT_EQ(reply, be32(2));
    mts_drop(s, &sent);
    vsan_host_unbind(s);
    setenv("VSAN_RUNTIME_DIR", first.dir().c_str(), 1);
}

TEST_F(HeldRequest, ThreadTimeoutTakesThePlaceOfTheSessionsLimit)
{
    // With the session's own limit taken away, only the thread's 50 ms can end the receive. The
    // notification wait below asks for no limit in its argument and still times out, so the
    // thread's value goes before that as well.
    ASSERT_EQ(vsan_host_set_timeout(session, -1), 0);
    ASSERT_EQ(vsan_host_set_thread_timeout(50), 0);
    int err = 0;
    EXPECT_EQ(receive_held(err), -1);
    EXPECT_EQ(err, ETIMEDOUT);
    mts_msg note{};
    EXPECT_EQ(vsan_host_next_notification(session, &note, -1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(vsan_host_set_thread_timeout(-1), 0);
    // Joined before the receive, so the answer has been sent by then. Compare
    // expect_session_serves_on, where the same late answer is refused because the wait was
    // interrupted and not timed out.
    std::thread([&] {
        srv.reply(srv.wait_requests(1)[0], be32(5)); // the held request still waits: a timeout is no give-up
    }).join();
    EXPECT_EQ(receive_held(err), 0);
}

TEST_F(HeldRequest, InterruptFromAnotherThreadEndsTheWait)
{
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) { // until the wait is seen to end: one sent before it began is not for it
            EXPECT_EQ(vsan_host_interrupt(session), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto start = clock_type::now();
    int err = 0;
    int r = receive_held(err);
    // Set only once the receive has returned, and joined before any check, so that the interrupter
    // is not left running against a session that is being closed.
    done = true;
    interrupter.join();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, ECANCELED);
    EXPECT_LT(clock_type::now() - start, kHang);
    expect_session_serves_on();
    EXPECT_EQ(vsan_host_interrupt(session + 100), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(HeldRequest, InterruptCheckEndsTheWait)
{
    std::atomic<int> calls{0};
    // Answers 0 on the first two calls and 1 from the third on. The count of exactly 3 below
    // therefore also shows that the wait asks no more after it is told to stop.
    auto check = [](void *ctx) -> int { return ++*static_cast<std::atomic<int> *>(ctx) >= 3; };
    ASSERT_EQ(vsan_host_set_interrupt_check(check, &calls), 0);
    int err = 0;
    EXPECT_EQ(receive_held(err), -1);
    EXPECT_EQ(err, ECANCELED);
    EXPECT_EQ(calls, 3); // polled while it waits
    // Cleared first, because the counter stays at 3 or more and the check would end every further
    // wait at once.
    ASSERT_EQ(vsan_host_set_interrupt_check(nullptr, nullptr), 0);
    expect_session_serves_on();

    // The check belongs to its thread, and every wait asks it first.
    ASSERT_EQ(vsan_host_set_interrupt_check([](void *) { return 1; }, nullptr), 0);
    mts_msg note{};
    EXPECT_EQ(vsan_host_next_notification(session, &note, -1), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(vsan_host_open("checked", srv.dir().c_str(), 1, -1), MTS_BIND_FAILED);
    EXPECT_EQ(errno, ECANCELED);
    uint32_t other = MTS_BIND_FAILED;
    // A new thread starts without a check, so the same open that was just cancelled succeeds
    // there.
    std::thread([&] { other = vsan_host_open("unchecked", srv.dir().c_str(), 1, -1); }).join();
    EXPECT_NE(other, MTS_BIND_FAILED);
    vsan_host_unbind(other);
}

TEST_F(HeldRequest, InterruptFromASignalHandlerEndsTheLibrarysRequest)
{
    // libvsan retries a wait that a signal broke off; the interruption that
    // the handler makes must end it all the same.
    signalled_session = session;
    // sa_flags stays 0, without SA_RESTART, so a blocking call that the signal breaks off returns
    // EINTR and is not resumed by the kernel.
    struct sigaction sa {};
    sa.sa_handler = interrupt_on_signal;
    sigaction(SIGUSR2, &sa, nullptr);
    pthread_t caller = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        // The second request is the one that vsan_remove sends, after the held 110 from SetUp.
        // Signals start only when it has reached the manager, so they land on the wait for its
        // reply.
        srv.wait_requests(2);
        while (!done) {
            pthread_kill(caller, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Must be set before the call, or the handler would answer the removal and there would be no
    // wait to end.
    hold_all = true;
    auto start = clock_type::now();
    EXPECT_EQ(vsan_remove(session, 9), VSAN_ERR_RECV);
    done = true;
    // The signaller must be gone before the default action comes back, since SIGUSR2 by default
    // ends the process.
    signaller.join();
    (void)signal(SIGUSR2, SIG_DFL);
    EXPECT_LT(clock_type::now() - start, kHang);
    hold_all = false;
    srv.reply(srv.wait_requests(2)[1], be32(0)); // late: discarded
    expect_next_request_served();
}

TEST_F(HeldRequest, InterruptEndsANotificationWaitAndLaterOnesArrive)
{
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            vsan_host_interrupt(session);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    mts_msg note{};
    EXPECT_EQ(vsan_host_next_notification(session, &note, -1), -1);
    EXPECT_EQ(errno, ECANCELED);
    done = true;
    interrupter.join();
    // Sent to the client that made the held request, after the last interruption. The wait below
    // must return it, so an interruption left over from the loop may not cancel a wait that begins
    // later.
    srv.send(srv.wait_requests(1)[0].client, kind::notification, VSAN_HOST_NOTIFY_FCTIMER, 0, be32(1));
    ASSERT_EQ(vsan_host_next_notification(session, &note, -1), 0) << std::strerror(errno);
    EXPECT_EQ(vsan_host_msg_opcode(&note), VSAN_HOST_NOTIFY_FCTIMER);
    mts_drop(session, &note);
}
