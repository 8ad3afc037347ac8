// The simulator's server over raw datagrams: what a misbehaving client can
// send, the control interface's own operations, the peer check, start and
// stop, and the call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::bytes;
using e2e::frame;
using e2e::raw_client;
using vsan::host::kind;
namespace control_op = vsan::host::control_op;
using vsan::sim::testing::simulator;

// The simulator answers this opcode with an error status and logs it as "unknown", which gives the
// tests a request that leaves the VSANs alone.
constexpr uint32_t unknown_opcode = 7;

// Reads one datagram and takes it for the error. The token is that of the offending datagram, or 0
// when the datagram was too malformed for its token to be used. A failed assertion leaves this
// helper but not the calling test.
void expect_error(raw_client &c, const std::string &text, uint32_t token = 0)
{
    auto d = c.recv();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, kind::control);
    EXPECT_EQ(d->opcode, control_op::error);
    EXPECT_EQ(d->token, token);
    EXPECT_NE(d->text().find(text), std::string::npos) << d->text();
}

// Also demands that no fault is set, because the answer is compared whole. A test with a fault in
// force cannot use it.
void expect_served(raw_client &c)
{
    EXPECT_EQ(c.control({{"op", "faults"}}), (nlohmann::json{{"ok", true}, {"faults", nlohmann::json::array()}}));
}

TEST(Datagrams, EachMalformedOneGetsAnErrorAndServingGoesOn)
{
    simulator sim;
    raw_client c(sim.runtime_dir());
    // Well formed as it stands. The two copies below differ from it in the last byte of the
    // header's length field, so the length is their one mistake.
    bytes good = frame(1, unknown_opcode, 5, {1, 2, 3, 4});
    bytes short_length = good;
    short_length[19] = 3; // says 3, carries 4
    bytes long_length = good;
    long_length[19] = 5;
    struct {
        bytes datagram;
        const char *fault;
    } cases[] = {
        {bytes(19, 0), "short"},
        {frame(1, 1, 1, {}, 0, 0x12345678), "magic"},
        {frame(1, 1, 1, {}, 0, vsan::host::kMagic, 2), "version"},
        {frame(0, 1, 1, {}), "kind"},
        {frame(9, 1, 1, {}), "kind"},
        {frame(1, 1, 1, {}, 0x02), "flag"},
        {short_length, "length"},
        {long_length, "length"},
        {frame(1, 1, 1, bytes(vsan::host::kMaxPayload + 1)), "long"},
    };
    // One error is read for each datagram sent, so an extra or a missing answer would show up as
    // the wrong text in a later case. The frames carry token 1 or 5, yet the errors are expected
    // with token 0.
    for (const auto &t : cases) {
        SCOPED_TRACE(t.fault);
        c.send_raw(t.datagram);
        expect_error(c, t.fault);
    }
    expect_served(c);
}

TEST(Datagrams, WrongKindsAndUnknownOperationsAreNamed)
{
    simulator sim;
    raw_client c(sim.runtime_dir());
    // These three are well formed but not something a client may send, so here the error does
    // carry the datagram's own token.
    c.send(kind::reply, 110, 21);
    expect_error(c, "unexpected datagram", 21);
    c.send(kind::notification, 1, 22);
    expect_error(c, "unexpected datagram", 22);
    c.send(kind::control, 99, 23);
    expect_error(c, "unknown control operation 99", 23);

    // An unknown request opcode is answered, not left in silence.
    bytes reply = c.request(unknown_opcode, {0, 0, 0, 0});
    // At least the four bytes of a status.
    EXPECT_GE(reply.size(), 4u);
    expect_served(c);
}

TEST(Datagrams, BurstOfGarbageFromOneClientLeavesEveryoneServed)
{
    simulator sim;
    raw_client noisy(sim.runtime_dir(), "noisy");
    raw_client quiet(sim.runtime_dir(), "quiet");
    std::mt19937 random(42); // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed replays a failing burst
    constexpr int burst = 3000;
    for (int i = 0; i < burst; ++i) {
        // Sizes run from 1 to 200 bytes.
        bytes junk(1 + random() % 200); // an empty datagram would read as end of file
        for (auto &b : junk)
            b = static_cast<uint8_t>(random());
        if (i % 3 == 0 && junk.size() >= 20) // some with a valid magic, to reach the later checks
            vsan::host::store_be32(junk.data(), vsan::host::kMagic);
        noisy.send_raw(junk);
        if (i % 500 == 0)
            expect_served(quiet); // while the noisy client reads nothing
    }
    expect_served(quiet);
    // Every piece of junk is answered, none is lost while the client did not read.
    int errors = 0;
    // Takes exactly as many answers as junk was sent. The noisy client has read nothing until now,
    // so all of them had to be kept for it.
    for (int i = 0; i < burst; ++i) {
        auto d = noisy.recv();
        ASSERT_TRUE(d);
        if (d->opcode == control_op::error)
            ++errors;
    }
    // Two thirds of the burst, 2000 of 3000, get no valid magic and so fail the check, bar a
    // chance match. That alone is well above the 1500 asked for here, with room for the few that
    // pass.
    EXPECT_GT(errors, burst / 2);
    // The few junk datagrams that happen to be well formed are answered as such; what is left is service.
    raw_client again(sim.runtime_dir());
    expect_served(again);
}

TEST(Control, AnswersLargerThanADatagramComeInFragments)
{
    simulator sim;
    // The session name is repeated in each log entry, so 400 calls bring at least 400 * 200 =
    // 80000 bytes of names, more than one datagram of 64 KiB holds.
    raw_client c(sim.runtime_dir(), std::string(200, 'n'));
    constexpr int calls = 400; // well over 64 KiB of call log
    for (int i = 0; i < calls; ++i)
        c.request(unknown_opcode, bytes(4));

    std::string text = R"({"op":"log"})";
    // Sent by hand so that the fragments can be looked at one by one.
    c.send(kind::control, control_op::control, 77, bytes(text.begin(), text.end()));
    std::string answer;
    int fragments = 0;
    // Fragments share the opcode and token of the request. All but the last carry the flag
    // kFlagMore and are filled to kMaxPayload, and the one without the flag ends the answer.
    for (;;) {
        auto d = c.recv();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->opcode, control_op::control);
        ASSERT_EQ(d->token, 77u);
        ++fragments;
        answer += d->text();
        if (!(d->flags & vsan::host::kFlagMore))
            break;
        EXPECT_EQ(d->payload.size(), vsan::host::kMaxPayload);
    }
    EXPECT_GE(fragments, 2);
    // Parsed after joining, since a fragment may end in the middle of a JSON value.
    auto j = nlohmann::json::parse(answer);
    EXPECT_EQ(j["calls"].size(), static_cast<size_t>(calls));
}

TEST(Control, FaultsAreSetListedAndCleared)
{
    // Opcodes are taken in decimal or hex: 0x71 is 113, and status 0x40190105 is listed as
    // 1075380485. 112 is given twice, and the second setting leaves nothing of the first.
    simulator sim({.args = {"--fault", "111:close", "--fault", "0x71:status=0x40190105,truncate=2,delay_ms=5,count=3",
                            "--fault", "112:no_reply", "--fault", "112:delay_ms=1"}});
    raw_client c(sim.runtime_dir());
    using nlohmann::json;
    // The list is in order of opcode, although 113 was given before 112.
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::parse(R"([
        {"opcode":111,"request":"remove","close":true},
        {"opcode":112,"request":"attr_remove","delay_ms":1},
        {"opcode":113,"request":"ascii","status":1075380485,"truncate":2,"delay_ms":5,"count":3}])"))
        << "a later fault for an opcode replaces the earlier one";
    for (int opcode : {112, 113})
        EXPECT_EQ(c.control({{"op", "fault_clear"}, {"opcode", opcode}})["ok"], true);
    EXPECT_EQ(c.control(json::parse(R"({"op":"fault_set","opcode":110,"status":5,"delay_ms":10,"count":2})")),
              json({{"ok", true}}));
    // Replaces the whole fault set just before: status, delay and count are gone from the listing,
    // and truncate is left.
    EXPECT_EQ(c.control(json::parse(R"({"op":"fault_set","opcode":110,"truncate":3})"))["ok"], true);
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"],
              json::parse(R"([{"opcode":110,"request":"create","truncate":3},
                                         {"opcode":111,"request":"remove","close":true}])"));
    EXPECT_EQ(c.control({{"op", "fault_clear"}, {"opcode", 111}})["ok"], true);
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"].size(), 1u);
    // Without an opcode, fault_clear removes all faults.
    EXPECT_EQ(c.control({{"op", "fault_clear"}})["ok"], true);
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::array());

    // Each of these breaks one rule: a missing opcode or effect, a status below 0 or above 32 bits
    // (4294967296 is one too many), a wrong type, a count of 0, a misspelt member, or an op that
    // is missing, unknown or not a text.
    const char *refused[] = {
        R"({"op":"fault_set"})",
        R"({"op":"fault_set","opcode":110})",
        R"({"op":"fault_set","opcode":110,"status":-1})",
        R"({"op":"fault_set","opcode":110,"status":4294967296})",
        R"({"op":"fault_set","opcode":110,"delay_ms":"5"})",
        R"({"op":"fault_set","opcode":110,"close":1})",
        R"({"op":"fault_set","opcode":110,"status":1,"count":0})",
        R"({"op":"fault_set","opcode":110,"stauts":1})",
        R"({"op":"fault_clear","opcode":"110"})",
        R"({"op":"no_such_op"})",
        R"({"op":5})",
        R"({"opcode":110})",
    };
    for (const char *r : refused) {
        json answer = c.control(json::parse(r));
        EXPECT_EQ(answer["ok"], false) << r;
        EXPECT_TRUE(answer["error"].is_string()) << r;
    }
    // A refused fault_set leaves nothing behind, not even the members that were valid.
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::array());
}

TEST(Control, RequestsThatAreNotAJsonObjectAreRefused)
{
    simulator sim;
    raw_client c(sim.runtime_dir());
    for (std::string text : {"", "{", "[1,2]", "\"op\"", "{\"op\":\"faults\"} trailing", "\xff\xfe"}) {
        // Sent as raw bytes, because control() takes a JSON value and could not carry these texts.
        c.send(kind::control, control_op::control, 9, bytes(text.begin(), text.end()));
        auto d = c.recv();
        ASSERT_TRUE(d);
        // The refusal itself must parse as JSON, even when the request held bytes that are not
        // UTF-8.
        auto answer = nlohmann::json::parse(d->text());
        EXPECT_EQ(answer["ok"], false) << text;
    }
    expect_served(c);
}

TEST(Control, RepeatedMembersWrongTypedMatchesAndHugeNumbersAreNamed)
{
    simulator sim({.seed = R"({"vsans": [{"id": 5, "name": "five"}]})"});
    raw_client c(sim.runtime_dir());
    // Used below as a count. The text in front of it is 56 bytes long, so the error's "byte 56" is
    // the position of the first digit, counted from 0.
    const std::string huge(5000, '9');
    // The payload of a name_to_id request: the length 4, the name, and a zero byte that the length
    // does not count.
    const bytes five = {0, 0, 0, 4, 'f', 'i', 'v', 'e', 0};
    struct {
        std::string request;
        std::string error;
    } cases[] = {
        {R"({"op":"status","op":"reset"})", R"(member "op" appears twice)"},
        {R"({"op":"fault_set","request":"create","status":1,"match":{"vsan":1,"vsan":2}})",
         R"(member "vsan" appears twice)"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":"5"}})",
         R"(fault_set: "match": argument "vsan" of remove is a number, not a text ("5"))"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":[5]}})",
         R"(argument "vsan" of remove is a number, not a list ([5]))"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":null}})",
         R"(argument "vsan" of remove is a number, not null (null))"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":1099511627776}})",
         R"(argument "vsan" of remove is a number from 0 to 4294967295, not 1099511627776)"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":-5}})",
         R"(is a number from 0 to 4294967295, not -5)"},
        {R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":5.5}})",
         R"(is a number from 0 to 4294967295, not 5.5)"},
        {R"({"op":"fault_set","request":"name_to_id","status":1,"match":{"name":5}})",
         R"("match": argument "name" of name_to_id is a text, not a number (5))"},
        {R"({"op":"fault_set","request":"port_active","status":1,"match":{"ports":"1"}})",
         R"(argument "ports" of port_active is a list, not a text ("1"))"},
        {R"({"op":"wait_call","request":"remove","timeout_ms":0,"args":{"vsan":"5"}})",
         R"(wait_call: "args": argument "vsan" of remove is a number, not a text)"},
        {R"({"op":"fault_set","request":"remove","status":1,"count":)" + huge + "}",
         "the number at byte 56 is too large"},
    };
    for (const auto &k : cases) {
        // Sent as text: parsing it into a JSON value first would drop a repeated member and the
        // case with it.
        c.send(kind::control, control_op::control, 77, bytes(k.request.begin(), k.request.end()));
        auto d = c.recv();
        ASSERT_TRUE(d);
        auto j = nlohmann::json::parse(d->text());
        EXPECT_EQ(j["ok"], false) << k.request;
        EXPECT_NE(j.value("error", "").find(k.error), std::string::npos) << j.dump();
    }
    // None was taken: the database was not reset, no fault is in force.
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], nlohmann::json::array());
    // 109 is name_to_id. The answer is status 0 followed by the id 5, four bytes each.
    EXPECT_EQ(c.request(109, five), (bytes{0, 0, 0, 0, 0, 0, 0, 5}));
    // A match of the right kinds still applies.
    EXPECT_EQ(c.control(nlohmann::json::parse(
                  R"({"op":"fault_set","request":"name_to_id","status":"vsan_not_found","match":{"name":"five"}})"))["ok"],
              true);
    // The same request now meets the fault, so its answer must differ from the one above.
    EXPECT_NE(c.request(109, five), (bytes{0, 0, 0, 0, 0, 0, 0, 5}));
}

TEST(Control, ResetClearsFaultsAndTheCallLog)
{
    // A fault from the command line, to show that reset removes those as well. It is for another
    // opcode than the requests below, which are therefore answered.
    simulator sim({.args = {"--fault", "110:no_reply"}});
    raw_client c(sim.runtime_dir());
    c.request(unknown_opcode, bytes(4));
    ASSERT_EQ(c.control({{"op", "log"}})["calls"].size(), 1u);
    EXPECT_EQ(c.control({{"op", "reset"}})["ok"], true);
    EXPECT_EQ(c.control({{"op", "log"}})["calls"], nlohmann::json::array());
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], nlohmann::json::array());

    c.request(unknown_opcode, bytes(4));
    // Clears the log on its own, with a new call in it so that there is something to clear.
    EXPECT_EQ(c.control({{"op", "log_clear"}})["ok"], true);
    EXPECT_EQ(c.control({{"op", "log"}})["calls"], nlohmann::json::array());
}

// ---- sessions and notifications ---------------------------------------------

void subscribe(raw_client &c)
{
    // The acknowledgement, four zero bytes, has to be read here. Otherwise it would be taken for
    // the first notification.
    c.send(kind::control, control_op::subscribe, 500);
    auto d = c.recv();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->opcode, control_op::subscribe);
    ASSERT_EQ(d->payload, (bytes{0, 0, 0, 0}));
}

TEST(Sessions, NotificationsGoToEverySubscribedSessionOnly)
{
    // Two VDCs, so that one of the subscribers can sit in the second.
    simulator sim({.seed = R"({"vsans": [{"id": 5, "name": "five"}]})", .args = {"--vdcs", "2"}});
    raw_client first(sim.runtime_dir(), "first"), second(sim.runtime_dir(), "second", 2);
    raw_client bystander(sim.runtime_dir(), "bystander");
    subscribe(first);
    subscribe(second);

    bytes reply = bystander.request(111, {0, 0, 0, 5}); // remove VSAN 5
    ASSERT_EQ(reply, (bytes{0, 0, 0, 0}));
    // Both receive it, although the VSAN was removed by a session that did not subscribe. The
    // token is 0 because a notification answers no request.
    for (raw_client *c : {&first, &second}) {
        auto d = c->recv();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->type, kind::notification);
        EXPECT_EQ(d->opcode, VSAN_HOST_NOTIFY_VSAN_DELETED);
        EXPECT_EQ(d->token, 0u);
        EXPECT_EQ(d->payload.size(), 12u);
    }
    // The notifications went out before the next datagram was read: the
    // bystander's next answer is not preceded by one.
    expect_served(bystander);

    auto answer = bystander.control({{"op", "emit"}, {"kind", "fctimer"}, {"timer", 7}});
    // Counts the sessions it was sent to. The bystander asked for it but is not among them.
    EXPECT_EQ(answer["sent"], 2);
    for (raw_client *c : {&first, &second}) {
        auto d = c->recv();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->opcode, VSAN_HOST_NOTIFY_FCTIMER);
    }
}

TEST(Sessions, ClientThatReadsNothingIsDroppedBeyondItsCap)
{
    simulator sim;
    // The long name fills the log: 500 entries with 250 bytes of name make 125000 bytes, so each
    // log answer below is larger than that.
    raw_client hoarder(sim.runtime_dir(), std::string(250, 'h'));
    for (int i = 0; i < 500; ++i)
        hoarder.request(unknown_opcode, bytes(4)); // a call log of some 100 KiB
    // Each log answer is queued whole; together they pass the connection's cap.
    std::string text = R"({"op":"log"})";
    bytes request(text.begin(), text.end());
    // Counts the requests sent before a send failed. Staying below 1000 shows that the connection
    // was cut and the answers were not piled up without end.
    int sent = 0;
    try {
        for (; sent < 1000; ++sent)
            hoarder.send(kind::control, control_op::control, 1000 + sent, request);
    } catch (const std::runtime_error &) {
        // the simulator has dropped the connection
    }
    EXPECT_LT(sent, 1000);
    // Reading now brings what was sent before the drop, then the end.
    for (;;) {
        // An empty result is the end of the connection. Answers queued before it are still
        // delivered and are thrown away here.
        auto d = hoarder.recv();
        if (!d)
            break;
    }
    raw_client other(sim.runtime_dir());
    expect_served(other);
}

TEST(Sessions, ClientsBeyondTheDescriptorLimitWaitTheirTurn)
{
    e2e::scratch_dir scratch;
    std::string dir = scratch.file("run");
    // The 40 clients opened below are more than this limit lets in at once.
    e2e::simd_process p({"--runtime-dir", dir}, true, 48); // room for 24 clients
    ASSERT_FALSE(p.ready_line().empty()) << p.err();

    std::vector<std::unique_ptr<raw_client>> clients;
    clients.reserve(40);
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::make_unique<raw_client>(dir, "")); // no hello: one not yet taken would wait for it
    expect_served(*clients.front());
    // The last one is beyond the limit: its request waits until a client goes.
    std::string text = R"({"op":"faults"})";
    // The connection exists though the simulator has not taken it yet, so the request can be sent
    // and lies in the socket until then.
    clients.back()->send(kind::control, control_op::control, 3, bytes(text.begin(), text.end()));
    // Closes all but the last client, which frees the descriptors that one is waiting for.
    for (size_t i = 0; i + 1 < clients.size(); ++i)
        clients[i].reset();
    auto d = clients.back()->recv();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->token, 3u);
    // Waiting clients are not left unexplained: the simulator says on stderr that the limit was
    // reached.
    EXPECT_NE(p.err().find("the most the descriptor limit allows"), std::string::npos) << p.err();
}

// ---- the peer check ----------------------------------------------------------

// What a child running as uid 65534 (gid 65534) gets from the simulator in dir.
enum peer_result { served = 0, refused = 1, cannot_reach = 77 };

// Runs in a child because a process that gives up root cannot take it back. The child's exit code
// is the result: a peer_result, or 3 to 6 for the step that went wrong.
int as_nobody(const std::string &dir)
{
    return e2e::in_child([&] {
        // The order matters: once the uid is given up, the process may no longer change its
        // groups. Dropping the extra groups keeps one inherited from root from letting the child
        // in.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
        int fd = -1;
        // A failed connect says nothing about the simulator's peer check, so it gets a code of its
        // own, which makes the test skip.
        if (vsan::host::connect_seqpacket(vsan::host::manager_socket_path(dir, 1).c_str(), fd) != 0)
            return static_cast<int>(cannot_reach);
        std::vector<uint8_t> buf(vsan::host::kRecvBufferSize);
        // The hello is built by hand, so that the first answer can be told apart: a hello back
        // means served, anything else must be the exact refusal.
        vsan::host::header hello{kind::control, 0, control_op::hello, 1, 0};
        vsan::host::send_datagram(fd, hello, "nobody", 6);
        auto r = vsan::host::recv_datagram(fd, buf.data(), buf.size());
        if (r.what != vsan::host::received::status::datagram)
            return 4;
        if (r.h.opcode == control_op::hello)
            return static_cast<int>(served);
        if (std::string(r.payload, r.payload + r.size) != "refused: peer uid 65534 is not allowed")
            return 5;
        // After the refusal the simulator must also close the connection. Anything else gives 6.
        auto end = vsan::host::recv_datagram(fd, buf.data(), buf.size());
        return end.what == vsan::host::received::status::closed ? static_cast<int>(refused) : 6;
    });
}

TEST(Peers, AnotherUidIsRefusedUnlessItsGroupIsAllowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another uid";
    // Null when the system has no group of gid 65534. The second case then holds "root" merely to
    // have a valid string, and the loop passes over it.
    const group *nogroup = getgrgid(65534);
    struct {
        std::vector<std::string> args;
        peer_result expected;
    } cases[] = {
        {{}, refused},
        {{"--allow-group", nogroup ? nogroup->gr_name : "root"}, served},
    };
    for (const auto &t : cases) {
        if (t.expected == served && !nogroup)
            continue; // no group of gid 65534 to allow
        simulator sim({.args = t.args});
        std::string dir = sim.runtime_dir();
        // Let uid 65534 reach the socket, so that the simulator's own check is what decides.
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
        // Without an allowed group the socket is opened to everyone by hand. With --allow-group
        // its mode stays as the simulator set it, so the group's access to the socket is tested
        // too.
        if (t.args.empty())
            ASSERT_EQ(chmod(vsan::host::manager_socket_path(dir, 1).c_str(), 0666), 0);
        int rc = as_nobody(dir);
        // Some directory further up may still bar the way for uid 65534, which chmod on the last
        // one does not change.
        if (rc == cannot_reach)
            GTEST_SKIP() << "uid 65534 cannot reach " << dir;
        EXPECT_EQ(rc, t.expected) << (t.args.empty() ? "own uid only" : "group allowed");
        // The simulator's own uid is served in either case.
        raw_client own(dir);
        expect_served(own);
    }
}

// ---- start and stop ------------------------------------------------------------

TEST(Startup, ReadyLineOnStdoutAndReadyFdThenACleanStop)
{
    e2e::scratch_dir scratch;
    std::string dir = scratch.file("run");
    e2e::simd_process p({"--runtime-dir", dir, "--vdcs", "2"});
    std::string line = "vsan-simd ready " + dir + "\n";
    EXPECT_EQ(p.ready_line(), line);
    {
        // Both clients are gone before the stop, so it happens without open connections.
        raw_client vdc1(dir), vdc2(dir, "second", 2);
        expect_served(vdc1);
        expect_served(vdc2);
    }
    EXPECT_EQ(p.stop(SIGTERM), 0);
    // Over its whole run the simulator wrote nothing but the ready line to stdout.
    EXPECT_EQ(p.out(), line);
    // A clean stop removes the socket of each VDC and the lock file.
    EXPECT_FALSE(e2e::exists(dir + "/manager.sock"));
    EXPECT_FALSE(e2e::exists(dir + "/manager-vdc2.sock"));
    EXPECT_FALSE(e2e::exists(dir + "/manager.lock"));
}

TEST(Startup, SecondSimulatorOnTheSameDirectoryIsRefused)
{
    simulator sim;
    e2e::simd_process second({"--runtime-dir", sim.runtime_dir()});
    // Exit code 1, no ready line, and the holder's pid in the message. The first simulator must
    // not notice the attempt.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.ready_line(), "");
    EXPECT_NE(second.err().find("in use by vsan-simd (pid " + std::to_string(sim.pid()) + ")"), std::string::npos)
        << second.err();
    raw_client c(sim.runtime_dir());
    expect_served(c);
}

TEST(Startup, StaleSocketOfADeadSimulatorIsTakenOver)
{
    simulator dead;
    std::string dir = dead.runtime_dir();
    // SIGKILL leaves no chance to clean up, so the socket file remains, as the next assertion
    // makes sure. Without it there would be nothing stale to take over.
    EXPECT_EQ(dead.kill(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(e2e::exists(vsan::host::manager_socket_path(dir, 1)));

    e2e::simd_process next({"--runtime-dir", dir});
    ASSERT_EQ(next.ready_line(), "vsan-simd ready " + dir + "\n") << next.err();
    raw_client c(dir);
    expect_served(c);
    // SIGINT ends it with 0, as SIGTERM does.
    EXPECT_EQ(next.stop(SIGINT), 0);
}

TEST(Startup, UsageAndStartErrorsSayWhatIsWrong)
{
    e2e::scratch_dir scratch;
    // The stray comma makes the file invalid JSON. The error has to name the file.
    std::string bad_seed = scratch.file("bad.json");
    {
        FILE *f = fopen(bad_seed.c_str(), "w");
        (void)fputs("{\"vsans\": [\n  {\"id\": 1,,}\n]}\n", f);
        (void)fclose(f);
    }
    std::string dir = scratch.file("run");
    // Mistakes in the options themselves exit with 2. Valid options that cannot be carried out,
    // such as a missing seed or an unusable directory, exit with 1. A count alone is refused since
    // it gives no fault to count.
    struct {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{"--no-such-option"}, 2, "no-such-option"},
        {{"--fault", "110"}, 2, "--fault 110"},
        {{"--fault", "110:status"}, 2, "status needs a value"},
        {{"--fault", "110:status=0x1ffffffff"}, 2, "status must be"},
        {{"--fault", "x:close"}, 2, "opcode"},
        {{"--fault", "110:explode"}, 2, "unknown fault 'explode'"},
        {{"--fault", "110:count=3"}, 2, "needs one of"},
        {{"--vdcs", "0"}, 2, "vdcs"},
        {{"--ready-fd", "987"}, 2, "not an open descriptor"},
        {{"--allow-group", "no-such-group-for-vsan"}, 2, "no such group"},
        {{"--runtime-dir", dir, "--seed", scratch.file("missing.json")}, 1, "missing.json"},
        {{"--runtime-dir", dir, "--seed", bad_seed}, 1, bad_seed},
        {{"--runtime-dir", "/proc/vsan-not-here"}, 1, "/proc/vsan-not-here"},
        {{"--runtime-dir", dir, "--log", scratch.file("no/such/dir/log")}, 1, "cannot open the call log"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.args[0] + " " + (t.args.size() > 1 ? t.args[1] : ""));
        e2e::simd_process p(t.args, false);
        EXPECT_EQ(p.wait(), t.exit);
        EXPECT_NE(p.err().find(t.message), std::string::npos) << p.err();
        // stdout stays empty on failure, so whoever waits for the ready line does not take an
        // error message for it.
        EXPECT_EQ(p.out(), "");
    }
}

// ---- the call log ------------------------------------------------------------

TEST(CallLog, FileLinesAndTheLogOperationAgree)
{
    e2e::scratch_dir scratch;
    std::string log_file = scratch.file("calls.log");
    simulator sim({.args = {"--log", log_file, "--vdcs", "2", "--fault", "8:no_reply"}});
    {
        raw_client one(sim.runtime_dir(), "first session");
        raw_client two(sim.runtime_dir(), "second session", 2);
        one.request(unknown_opcode, {0, 0, 0, 1});
        two.request(unknown_opcode, {});
        // Sent without waiting, since the fault for opcode 8 means no reply will come.
        two.send(kind::request, 8, 99, {});
        // The control request is not a call: the log holds the three requests.
        auto calls = one.control({{"op", "log"}})["calls"];
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0]["session"], "first session");
        EXPECT_EQ(calls[0]["vdc"], 1);
        EXPECT_EQ(calls[0]["opcode"], unknown_opcode);
        EXPECT_EQ(calls[0]["request"], "unknown");
        EXPECT_TRUE(calls[0]["status"].is_number());
        EXPECT_TRUE(calls[0]["error"].is_string());
        EXPECT_TRUE(calls[0]["time"].is_string());
        EXPECT_EQ(calls[0]["time"].get<std::string>().size(), 24u); // 2026-12-23T01:02:03.456Z
        EXPECT_EQ(calls[1]["session"], "second session");
        EXPECT_EQ(calls[1]["vdc"], 2);
        EXPECT_EQ(calls[2]["fault"], "no_reply");
        // Null stands for a call that was never answered, while the calls with an answer have a
        // number.
        EXPECT_TRUE(calls[2]["status"].is_null());

        std::string text = e2e::read_file(log_file);
        std::vector<nlohmann::json> lines;
        size_t start = 0, end;
        // Splits at each newline and leaves start behind the last one. If start then equals the
        // size, the file has no unfinished line at its end.
        while ((end = text.find('\n', start)) != std::string::npos) {
            lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        EXPECT_EQ(start, text.size());
        // Line for line, the file holds the same entries in the same order as the control answer.
        EXPECT_EQ(nlohmann::json(lines), calls);
    }
}

TEST(CallLog, MemoryKeepsTheNewestEntries)
{
    e2e::scratch_dir scratch;
    std::string log_file = scratch.file("calls.log");
    simulator sim({.args = {"--log", log_file}});
    {
        raw_client old_session(sim.runtime_dir(), "old");
        for (int i = 0; i < 5; ++i)
            old_session.request(unknown_opcode, {});
    }
    raw_client c(sim.runtime_dir(), "new");
    // With the 5 calls of the old session this makes 10005, five more than memory keeps. The
    // oldest five drop out, so the first entry left belongs to the new session.
    constexpr uint32_t kept = 10000;
    for (uint32_t token = 1; token <= kept; ++token) // pipelined, then read
        c.send(kind::request, unknown_opcode, token);
    // All replies are read before the log is asked for, so the 10000 calls have been handled by
    // then.
    for (uint32_t token = 1; token <= kept; ++token)
        ASSERT_TRUE(c.recv());
    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), kept);
    EXPECT_EQ(calls.front()["session"], "new");
    // The file keeps them all.
    std::string text = e2e::read_file(log_file);
    // The file has no such bound: 5 + 10000 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + kept);
}

TEST(CallLog, SessionNamesThatAreNotUtf8AreLoggedNotFatal)
{
    simulator sim({.args = {"--log", "-"}});
    // The length is given because the name is raw bytes: 12 with the two that are not UTF-8 and
    // the newline.
    raw_client c(sim.runtime_dir(), std::string("bad \xff\xfe name\n", 12));
    c.request(unknown_opcode, {});
    // The log has to come back as valid JSON although the session's name cannot be put into it
    // byte for byte.
    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), 1u);
    raw_client other(sim.runtime_dir());
    expect_served(other);
}

} // namespace
