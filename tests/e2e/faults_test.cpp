// Faults injected per opcode, as a client sees them through libvsan and the
// host platform: the statuses the library reports for each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

// Sets faults in the simulator and checks what a libvsan caller gets for them, then reads the log,
// the fault list or the state dump to see what the simulator did. Faults come from the seed, from
// --fault on the command line, or by fault_set over a control connection while it runs. They
// belong to the simulator and not to the connection that set them, so they stay in force after it
// closes. Library calls mostly use the library's own session, and raw clients do the control work
// and send requests whose replies nobody should wait for.
constexpr uint32_t lib = VSAN_LIB_SESSION;
// The same word is spelled out in the --fault text and in the log check of the test that uses it,
// so the three have to change together.
constexpr uint32_t refusal = 0x40190105;

// Holds no fault, for tests that compare the complete fault list or set every fault themselves.
const char *plain_seed = R"({"vsans": [{"id": 5, "name": "five"}]})";
// Carries a fault on opcode 134 from the start. Tests on other opcodes can use this seed too,
// since a fault acts on its own opcode alone.
const char *seed = R"({"vsans": [{"id": 5, "name": "five"}],
                       "faults": [{"opcode": 134, "truncate": 0}]})";

// Opens a connection for one fault_set and drops it again. A failed ASSERT here returns from this
// helper only: the test is marked as failed but runs on without its fault.
void set_fault(const std::string &dir, const json &fault)
{
    raw_client control(dir, "fault setter");
    json request = fault;
    request["op"] = "fault_set";
    ASSERT_EQ(control.control(request)["ok"], true);
}

TEST(Faults, ShortReplyIsAFailure)
{
    // The whole reply of 109 is 8 bytes, a status word and an id word. Cut to 6, it still has the
    // status but only half of the id, so the library reports a failure and leaves the caller's 77
    // alone.
    simulator sim({.seed = seed, .args = {"--fault", "109:truncate=6"}});
    uint32_t id = 77;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_ERR_FAILURE);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(vsan_create(lib, 6, "six", 0), VSAN_OK); // other opcodes are not touched
}

TEST(Faults, SeedFaultIsInForceFromTheStart)
{
    simulator sim({.seed = seed});
    // A pointer that is not null and is never followed, so the check for null below proves that
    // the library wrote to it on failure.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(vsan_show_debug_flags(lib, &text), VSAN_ERR_FAILURE); // an empty reply holds no text
    EXPECT_EQ(text, nullptr);
    raw_client c(sim.runtime_dir());
    // The seed gave an opcode only; the list adds the request's name to it.
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::parse(R"([{"opcode":134,"request":"debug_flags","truncate":0}])"));
}

TEST(Faults, ErrorStatusIsPassedThroughAndChangesNothing)
{
    // The fault on 110 is spent after one create, while the one on 109 has no count and holds
    // until it is cleared.
    simulator sim({.seed = seed, .args = {"--fault", "110:status=0x40190105,count=1", "--fault", "109:status=9"}});
    EXPECT_EQ(vsan_create(lib, 10, "ten", 0), refusal);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), 9u); // the reply of 109 carries the status and an id word

    raw_client c(sim.runtime_dir());
    // Until this fault is gone a lookup answers 9 whatever the table holds. Clearing it lets the
    // next one show whether the refused create left anything.
    ASSERT_EQ(c.control({{"op", "fault_clear"}, {"opcode", 109}})["ok"], true);
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), 0x40190102u) << "the faulted create made no VSAN";
    EXPECT_EQ(vsan_create(lib, 10, "ten", 0), VSAN_OK) << "count=1 is used up";
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), VSAN_OK);
    EXPECT_EQ(id, 10u);

    // The size is asserted before calls[0] is read. That entry is the refused create, logged with
    // the fault's effect but without its count.
    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0]["fault"], "status=0x40190105");
    EXPECT_EQ(calls[0]["status"], refusal);
}

TEST(Faults, NoReplyWithATimeoutIsAReceiveError)
{
    // Keeps the wait for a reply that will never come down to 200 ms. It is set before the library
    // makes its call.
    ASSERT_EQ(setenv("VSAN_TIMEOUT_MS", "200", 1), 0);
    simulator sim({.seed = seed, .args = {"--fault", "108:no_reply"}});
    uint32_t state = 0;
    EXPECT_EQ(get_vsan_state(lib, 5, &state), VSAN_ERR_RECV);

    raw_client c(sim.runtime_dir());
    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), 1u);
    // The request was received and logged, but no reply went out, so there is no status to show.
    EXPECT_TRUE(calls[0]["status"].is_null());
    EXPECT_EQ(calls[0]["fault"], "no_reply");
}

TEST(Faults, ClosedConnectionIsAReceiveErrorAndOthersAreServed)
{
    simulator sim({.seed = seed, .args = {"--fault", "111:close"}});
    // A closed connection gives the caller the same error as a timeout does.
    EXPECT_EQ(vsan_remove(lib, 5), VSAN_ERR_RECV);
    // A new connection after the close shows that only the faulted client was cut off.
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.control({{"op", "faults"}})["ok"], true);
    json dump = c.control({{"op", "dump"}});
    ASSERT_EQ(dump["state"]["vsans"].size(), 1u) << "the closed-on request removed nothing";
}

// Atomic because the handler adds to it while the test's own code may be interrupted at any point.
std::atomic<int> interrupts{0};
void on_signal(int)
{
    interrupts.fetch_add(1);
}

TEST(Faults, SignalDuringTheWaitIsRetriedAndTheRequestCompletes)
{
    // The 300 ms have to cover the signaller's connecting, its polling of the log and the signal
    // itself. If the reply came first, the signal would find no wait to interrupt.
    simulator sim({.seed = seed, .args = {"--fault", "108:delay_ms=300"}});
    struct sigaction sa{};
    sa.sa_handler = on_signal; // no SA_RESTART: the wait is interrupted
    sigemptyset(&sa.sa_mask);
    // Installed before the thread starts, because the default action of SIGUSR1 would end the
    // process.
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    // Taken here and not in the lambda, where pthread_self would name the signaller. Aiming at
    // this thread makes the signal land in the library's wait.
    pthread_t waiter = pthread_self();
    std::thread signaller([&] {
        raw_client c(sim.runtime_dir(), "signaller");
        if (e2e::wait_logged(c, 108)) // the request is out; its reply is 300 ms away
            pthread_kill(waiter, SIGUSR1);
    });
    uint32_t state = 0xdead;
    uint32_t status = get_vsan_state(lib, 5, &state);
    // After the join the signal has been sent, if it was going to be. Had wait_logged timed out,
    // none would have been, and the count of 1 below would fail.
    signaller.join();
    EXPECT_EQ(status, VSAN_OK);
    EXPECT_NE(state, 0xdeadu);
    EXPECT_EQ(interrupts.load(), 1);
}

TEST(Faults, DelayedReplyHoldsUpNoOtherClient)
{
    simulator sim({.seed = seed});
    // A full minute, so that a simulator which slept through the delay would visibly stall the
    // library calls below.
    set_fault(sim.runtime_dir(), {{"opcode", 108}, {"delay_ms", 60000}});
    raw_client slow(sim.runtime_dir(), "slow");
    // The payload is the number 5 as a big-endian word. The reply is never read, and the
    // connection stays open while the library is served.
    slow.send(vsan::host::kind::request, 108, 1, {0, 0, 0, 5});
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK); // served while 108's reply waits
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(vsan_create(lib, 6, "six", 0), VSAN_OK);
}

TEST(Faults, DelayedCloseEndsTheConnectionLate)
{
    // The two parts combine: the connection is closed after 50 ms, and no reply is sent before
    // that.
    simulator sim({.seed = seed, .args = {"--fault", "111:close,delay_ms=50"}});
    raw_client c(sim.runtime_dir());
    c.send(vsan::host::kind::request, 111, 1, {0, 0, 0, 5});
    // An empty result means the manager closed the connection, which recv tells apart from its own
    // time running out.
    EXPECT_FALSE(c.recv()) << "closed, not answered";
}

// ---- Faults by request name, matching arguments, skipping -------------------


json log_of(const std::string &dir)
{
    // A connection for one reading. Its own control request adds no entry, so callers can compare
    // exact sizes.
    raw_client c(dir, "log reader");
    return c.control({{"op", "log"}})["calls"];
}

TEST(PreciseFaults, MatchAppliesOnlyToRequestsWithThoseArguments)
{
    simulator sim({.seed = plain_seed});
    // Without a count the fault stays for every create of VSAN 50, which is why the second attempt
    // fails as well.
    set_fault(sim.runtime_dir(),
              {{"request", "create"}, {"match", {{"vsan", 50}}}, {"status", "vsan_exists"}});
    EXPECT_EQ(vsan_create(lib, 40, "forty", 0), VSAN_OK);
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_HOST_STATUS_VSAN_EXISTS) << "until cleared";
    // The name fifty is still free, so the refused creates stored nothing, and the same name under
    // another id does not match the fault.
    EXPECT_EQ(vsan_create(lib, 51, "fifty", 0), VSAN_OK);

    set_fault(sim.runtime_dir(), {{"request", "name_to_id"}, {"match", {{"name", "forty"}}}, {"no_reply", true}});
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "fifty", &id), VSAN_OK);
    EXPECT_EQ(id, 51u);

    json calls = log_of(sim.runtime_dir());
    // Entry 0 is the create of 40, entries 1 and 2 those of 50, entry 3 that of 51 and entry 4 the
    // lookup of fifty.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_FALSE(calls[0].contains("fault"));
    // The fault was set by status name, but the log writes its number in hex.
    EXPECT_EQ(calls[1]["fault"], "status=0x40190103");
    EXPECT_EQ(calls[1]["args"], json({{"vsan", 50}, {"create_arg", 0}, {"name", "fifty"}}));
    EXPECT_FALSE(calls[3].contains("fault"));
}

TEST(PreciseFaults, SkipLetsTheFirstMatchingRequestsPass)
{
    simulator sim({.seed = R"({"vsans": [{"id": 5, "name": "five"}, {"id": 6, "name": "six"}]})"});
    // "five" is asked for five times and "six" in between: only the
    // requests for "five" count, the first two pass, the next two fail.
    set_fault(sim.runtime_dir(), {{"opcode", VSAN_OP_NAME_TO_ID},
                                  {"match", {{"name", "five"}}},
                                  {"skip", 2},
                                  {"count", 2},
                                  {"status", VSAN_HOST_STATUS_VSAN_EXISTS}});
    // The requests for "five" are entries 0, 2, 4, 5 and 6. Skip lets 0 and 2 pass, count makes 4
    // and 5 fail, and 6 finds the fault spent.
    const char *names[] = {"five", "six", "five", "six", "five", "five", "five"};
    const uint32_t expected[] = {VSAN_OK, VSAN_OK, VSAN_OK, VSAN_OK, VSAN_HOST_STATUS_VSAN_EXISTS,
                                 VSAN_HOST_STATUS_VSAN_EXISTS, VSAN_OK};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        uint32_t id = 0;
        EXPECT_EQ(vsan_name_to_id(lib, names[i], &id), expected[i]) << "request " << i;
    }
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::array()) << "its count is used up";
}

TEST(PreciseFaults, FaultsAreListedWithRequestNamesAndClearedByName)
{
    simulator sim({.seed = plain_seed, .args = {"--fault", "name_to_id:status=vsan_not_found,skip=1"}});
    raw_client c(sim.runtime_dir());
    ASSERT_EQ(c.control(json::parse(R"({"op":"fault_set","request":"create","opcode":110,"match":{"name":"x"},
                                        "truncate":2})"))["ok"],
              true)
        << "request and opcode may both be given when they agree";
    // Statuses are listed as decimal numbers even when set by name: 1075380482 is 0x40190102, the
    // word for vsan_not_found.
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::parse(R"([
        {"opcode":109,"request":"name_to_id","status":1075380482,"skip":1},
        {"opcode":110,"request":"create","truncate":2,"match":{"name":"x"}}])"));
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
    // skip=1 spent itself on the lookup before, so the fault now applies.
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    ASSERT_EQ(c.control({{"op", "fault_clear"}, {"request", "name_to_id"}})["ok"], true);
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"].size(), 1u);
}

// The simulator keeps its own table of status names; it must give every
// name of the host library the host's word.
TEST(PreciseFaults, StatusNamesAreTheHostLibrarys)
{
    simulator sim({.seed = plain_seed});
    raw_client c(sim.runtime_dir());
    std::vector<uint32_t> words = {VSAN_OK, VSAN_ERR_NOT_FOUND, VSAN_ERR_FAILURE, VSAN_ERR_RECV, VSAN_ERR_TRANSPORT};
    // Relies on the host statuses being consecutive between these two names. A status added after
    // the last one is not covered until the bound is moved.
    for (uint32_t w = VSAN_HOST_STATUS_VSAN_ID_INVALID; w <= VSAN_HOST_STATUS_HANDLER_FAILED; ++w)
        words.push_back(w);
    for (uint32_t word : words) {
        const char *name = vsan_host_status_name(word);
        ASSERT_NE(name, nullptr) << word;
        ASSERT_EQ(c.control({{"op", "fault_set"}, {"request", "create"}, {"status", name}})["ok"], true) << name;
        // Reads entry 0 each time round, so a new fault on create has to take the place of the one
        // before it.
        EXPECT_EQ(c.control({{"op", "faults"}})["faults"][0]["status"], word) << name;
    }
}

TEST(PreciseFaults, UnknownMembersAndBadNamesAreRefused)
{
    simulator sim({.seed = plain_seed});
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.control(json::parse(R"({"op":"fault_set","request":"create","status":1,"foo":2})")),
              json::parse(R"({"ok":false,"error":"fault_set: unknown member \"foo\""})"));
    // A negative number, one past the largest 32-bit value, a fraction and a number in quotes.
    // They are pasted into the JSON text so that each arrives exactly as written.
    for (const char *opcode : {"-1", "4294967296", "1.5", "\"107\""})
        EXPECT_EQ(c.control(json::parse(std::string(R"({"op":"fault_set","status":1,"opcode":)") + opcode + "}")),
                  json::parse(R"({"ok":false,"error":"fault_set: \"opcode\" must be a number from 0 to 4294967295"})"))
            << opcode;
    // Here just the refusal and the presence of an error text are checked. In the second case the
    // request and the opcode disagree, since create is 110 and not 109.
    const char *refused[] = {
        R"({"op":"fault_set","request":"no_such_request","status":1})",
        R"({"op":"fault_set","request":"create","opcode":109,"status":1})",
        R"({"op":"fault_set","request":5,"status":1})",
        R"({"op":"fault_set","request":"create","status":"no_such_status"})",
        R"({"op":"fault_set","request":"create","status":1,"match":{"colour":"red"}})",
        R"({"op":"fault_set","request":"create","status":1,"match":[50]})",
        R"({"op":"fault_set","request":"create","status":1,"skip":-1})",
        R"({"op":"fault_set","request":"ascii","status":1,"match":{"vsan":1}})",
        R"({"op":"fault_clear","request":"no_such_request"})",
    };
    for (const char *r : refused) {
        json answer = c.control(json::parse(r));
        EXPECT_EQ(answer["ok"], false) << r;
        EXPECT_TRUE(answer["error"].is_string()) << r;
    }
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::array());

    const char *bad_specs[] = {"no_such_request:status=1", "create:status=no_such_status", "create:skip",
                               "create:match=1"};
    for (const char *spec : bad_specs) {
        // Does not wait for a ready line, since the process is meant to end while reading its
        // arguments. A bad argument exits with 2, a bad seed with 1 in the next test.
        e2e::simd_process p({"--fault", spec}, false);
        EXPECT_EQ(p.wait(), 2) << spec;
        EXPECT_NE(p.err().find("--fault"), std::string::npos) << p.err();
    }
}

TEST(PreciseFaults, SeedFaultWithAnUnknownMemberIsRefusedAtStart)
{
    e2e::scratch_dir dir;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the process opens it. The misspelt member is the point of the test.
    std::ofstream(dir.file("seed.json")) << R"({"faults": [{"request": "create", "status": 1, "cuont": 1}]})";
    e2e::simd_process p({"--seed", dir.file("seed.json"), "--runtime-dir", dir.path()}, false);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.err().find("unknown member \"cuont\""), std::string::npos) << p.err();
}

// A request that a status, no-reply or close fault stood in for is logged
// with what it asked, so a test can check what was sent.
TEST(PreciseFaults, StandInFaultsLogTheArguments)
{
    // Needed for the no_reply round, where the timeout is what ends the call.
    ASSERT_EQ(setenv("VSAN_TIMEOUT_MS", "200", 1), 0);
    simulator sim({.seed = plain_seed});
    raw_client c(sim.runtime_dir());
    const json faults[] = {{{"status", "name_invalid"}}, {{"no_reply", true}}, {{"close", true}}};
    for (const json &f : faults) {
        SCOPED_TRACE(f.dump());
        json request = f;
        request["op"] = "fault_set";
        request["request"] = "create";
        ASSERT_EQ(c.control(request)["ok"], true);
        // Cleared in each round, so the single entry expected below belongs to this round's
        // create.
        ASSERT_EQ(c.control({{"op", "log_clear"}})["ok"], true);
        // The three faults lead to different statuses, so the shared check is only that the create
        // did not succeed.
        EXPECT_NE(vsan_create(lib, 50, "fifty", 7), VSAN_OK);
        json calls = c.control({{"op", "log"}})["calls"];
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["request"], "create");
        EXPECT_EQ(calls[0]["args"], json({{"vsan", 50}, {"create_arg", 7}, {"name", "fifty"}}));
        EXPECT_EQ(c.control({{"op", "dump"}})["state"]["vsans"].size(), 1u) << "nothing was created";
    }
}

TEST(PreciseFaults, DelayIsInMilliseconds)
{
    simulator sim({.seed = plain_seed, .args = {"--fault", "state:delay_ms=300"}});
    uint32_t state = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_vsan_state(lib, 5, &state), VSAN_OK);
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // A client that waits 100 ms gives up on it.
    ASSERT_EQ(setenv("VSAN_TIMEOUT_MS", "100", 1), 0);
    // A new session bound after the timeout was lowered. Its 100 ms run out well before the 300 ms
    // of the fault, which is still in force.
    uint32_t other = mts_bind(0, 0, nullptr, "impatient");
    ASSERT_NE(other, VSAN_HOST_BIND_FAILED);
    EXPECT_EQ(get_vsan_state(other, 5, &state), VSAN_ERR_RECV);
    vsan_host_unbind(other);
}

} // namespace
