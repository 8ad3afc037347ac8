// The C++ face of the test kit: EXPECT_VSAN_CALL verified with
// GoogleTest's own failures, the fixture, handlers in the test process,
// and the listener that shows the last calls of a failing test.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using namespace vsan::sim::testing;
using nlohmann::json;

// Fixes the ids the tests lean on: 10 for fabric-a and 20 for fabric-b. A reply with another id,
// such as 42 or 7, therefore came from an expectation or a handler and not from the database.
const char *seed = R"({"vsans": [{"id": 10, "name": "fabric-a"}, {"id": 20, "name": "fabric-b"}]})";

// Throws instead of returning the failure value, so a test cannot go on with a session that was
// never opened. The caller ends the session with vsan_host_unbind.
uint32_t bind(const char *name)
{
    uint32_t s = mts_bind(0, 0, nullptr, name);
    if (s == VSAN_HOST_BIND_FAILED)
        throw std::runtime_error("no session");
    return s;
}

// The failures that body reports, caught instead of failing this test.
std::vector<std::string> failures_of(const std::function<void()> &body)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The inner scope ends the reporter's life before the results are read, which gives
        // GoogleTest its former reporter back. Failures reported on other threads are not
        // intercepted.
        body();
    }
    // Each entry reads "file:line: message". file_name() may be null, and a std::string must not
    // be built from null, hence the empty text in its place.
    std::vector<std::string> out;
    for (int i = 0; i < results.size(); ++i)
        out.push_back(std::string(results.GetTestPartResult(i).file_name() ? results.GetTestPartResult(i).file_name() : "") +
                      ":" + std::to_string(results.GetTestPartResult(i).line_number()) + ": " +
                      results.GetTestPartResult(i).message());
    return out;
}

TEST(Kit, TheSharedScenarioVerifiesAsInEveryKit)
{
    // The EXPECT_VSAN_CALL below must stay exactly five lines above the one that computes line
    // from __LINE__. A line added or removed between them makes the check of the failure's
    // position miss.
    simulator sim({.seed = seed});
    EXPECT_VSAN_CALL(sim, "name_to_id")
        .With(Arg("name", "fabric-a"))
        .Times(2)
        .WillOnce(Status("vsan_not_found"))
        .WillRepeatedly(Serve());
    int line = __LINE__ - 5;
    uint32_t s = bind("scenario"), id = 0;
    // The first call matches and uses up the WillOnce. The second has another name, so it is
    // served but counts as unexpected, and the expectation stays at one call of two.
    EXPECT_EQ(vsan_name_to_id(s, "fabric-a", &id), VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    EXPECT_EQ(vsan_name_to_id(s, "fabric-b", &id), 0u);

    vsan_sim_verdict *v = nullptr;
    ASSERT_EQ(vsan_sim_verify(sim.get(), nullptr, &v), 0);
    std::ifstream expected(VSAN_EXPECT_SCENARIO);
    // Compared as parsed JSON, so layout and the order of members do not matter.
    EXPECT_EQ(json::parse(v->json), json::parse(expected));
    vsan_sim_verdict_free(v);

    // Verified with GoogleTest's failures, at the line that set it, naming
    // the request and the call that came closest.
    std::vector<std::string> failures = failures_of([&] { sim.verify_now(); });
    // One failure for the unmet expectation, then one for the unexpected call. The earlier
    // vsan_sim_verify did not use them up. The assertion also guards the indexing below.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find(std::string(__FILE__) + ":" + std::to_string(line) + ": "), std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("Unmet expectation: vsan request name_to_id(\"name\":\"fabric-a\")"), std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("Expected: called exactly 2"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("Actual: called 1 time"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("Closest call #1: name_to_id(\"name\":\"fabric-b\") from \"scenario\": name is "
                               "\"fabric-b\", expected \"fabric-a\""),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[1].find("Unexpected vsan request name_to_id(\"name\":\"fabric-b\")"), std::string::npos)
        << failures[1];
    // Verified once: the simulator's end finds nothing more to say.
    EXPECT_TRUE(failures_of([&] { sim.stop(); }).empty());
    vsan_host_unbind(s);
}

TEST(Kit, ABadExpectationFailsAtItsLine)
{
    simulator sim({.seed = seed});
    // The misspelt argument is intended. It is reported while the expectation is being set,
    // without a request being made.
    std::vector<std::string> failures =
        failures_of([&] { EXPECT_VSAN_CALL(sim, "name_to_id").With(Arg("nmae", "x")); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("request name_to_id has no argument \"nmae\""), std::string::npos) << failures[0];
}

// GoogleTest builds a new fixture object for each test, and the seed is handed to the base class,
// whose sim the tests use.
class Lookup : public SimulatorTest {
protected:
    Lookup() : SimulatorTest({.seed = seed}) {}
};

TEST_F(Lookup, AnswersInOrderRangesAndPatterns)
{
    // The seed has fabric-b as 20, so the 42 checked below proves that this reply was used.
    EXPECT_VSAN_CALL(sim, "name_to_id").With(Arg("name", Pattern("fabric-*"))).WillOnce(Reply({Field("vsan", 42)}));
    EXPECT_VSAN_CALL(sim, "create").With(Arg("vsan", Range(100, 199)), Arg("name", AnyValue())).Times(AtLeast(1));
    EXPECT_VSAN_CALL(sim, "remove").Times(Never());
    uint32_t s = bind("daemon"), id = 0;
    EXPECT_EQ(vsan_name_to_id(s, "fabric-b", &id), 0u);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(vsan_create(s, 150, "lab", 0), 0u);
    std::vector<call> calls = sim.calls("create", 0, {Arg("vsan", 150)});
    ASSERT_EQ(calls.size(), 1u);
    using ::testing::Contains;
    EXPECT_THAT(sim.calls(), Contains(::testing::AllOf(CallOf("create"), NumberArg("vsan", ::testing::Gt(100u)),
                                                       TextArg("name", ::testing::StartsWith("la")), Replied(0u))));
    EXPECT_THAT(sim.calls(), ::testing::Not(Contains(CallOf("remove"))));
    EXPECT_EQ(calls[0].text("name"), "lab");
    EXPECT_EQ(calls[0].number("vsan"), 150u);
    // Expectations are numbered from 1 in the order they were set, and the one for create was the
    // second.
    EXPECT_EQ(calls[0].expectation, 2u);
    vsan_host_unbind(s);
}

TEST_F(Lookup, AHandlerMayWaitOnAnotherHandledRequest)
{
    sim.on("state", [](const call &) { return Reply({Field("state", 2)}); });
    // While this handler runs, the client's name_to_id is still unanswered. If handlers could not
    // overlap, the nested state request would wait for a handler that itself waits for it.
    sim.on("name_to_id", [](const call &c) {
        // Asks the simulator itself, through a request another handler answers.
        uint32_t state = 0;
        uint32_t status = get_vsan_state(VSAN_LIB_SESSION, 10, &state);
        return status == 0 && state == 2 && c.text("name") == "fabric-a" ? Reply({Field("vsan", 7)}) : Status("failure");
    });
    uint32_t s = bind("daemon"), id = 0;
    EXPECT_EQ(vsan_name_to_id(s, "fabric-a", &id), 0u);
    EXPECT_EQ(id, 7u);
    std::optional<call> logged = sim.wait_for_call("name_to_id", {Arg("name", "fabric-a")});
    ASSERT_TRUE(logged);
    // The log entry also records that a handler gave the answer, here one that replied with
    // fields.
    EXPECT_EQ(logged->handler, "payload");
    vsan_host_unbind(s);
}

TEST_F(Lookup, TheListenerShowsTheLastCallsOfAFailingTest)
{
    uint32_t s = bind("daemon"), id = 0;
    EXPECT_EQ(vsan_name_to_id(s, "nowhere", &id), VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    // A listener of its own, called directly with a made-up failure. GoogleTest never receives
    // that failure, so this test still passes while the listener prints what it would for a
    // failing one.
    listener l;
    ::testing::internal::CaptureStdout();
    l.OnTestPartResult(::testing::TestPartResult(::testing::TestPartResult::kNonFatalFailure, __FILE__, __LINE__, "x"));
    std::string out = ::testing::internal::GetCapturedStdout();
    // Calls are numbered from 0, and the status is shown as words.
    EXPECT_NE(out.find("#0 name_to_id(\"name\":\"nowhere\") from \"daemon\" -> no such VSAN"), std::string::npos) << out;
    EXPECT_NE(out.find("stderr"), std::string::npos) << out;
    vsan_host_unbind(s);
}

} // namespace
