// Expectations in vsan-simd, driven through the control interface as the
// test kits drive them: matching, counting, answers in order, owners,
// strict mode, verify's nearest calls, and how they rank with faults.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

// Checks the simulator's expectations from both ends: a raw control connection states what should
// be called and later asks for the verdict, while libvsan sessions make the calls in between. The
// fixture starts a simulator from this seed for each test, so expectation ids and log positions
// can be compared as fixed numbers. An expectation has to be set before the calls it should count,
// and verify and the log are read after them. Control requests do not appear in the log, so its
// size is the number of client calls.
const char *seed = R"({"vsans": [{"id": 10, "name": "fabric-a"}, {"id": 20, "name": "fabric-b"}]})";

// The simulator is declared before the control connection because the connection needs its runtime
// directory. Members are built in this order and destroyed in reverse, so the connection goes
// while the simulator still stands.
class Expectations : public ::testing::Test {
protected:
    simulator sim{{.seed = seed}};
    raw_client ctl{sim.runtime_dir(), "test control"};

    // Hands back the whole answer without checking it. A caller that drops the answer learns of a
    // refused request only through its later checks.
    json control(json request) { return ctl.control(request); }
    // Binds a client session under name, the text that verify reports as the session and that an
    // owner's session filter is matched against. The check is an EXPECT because a gtest ASSERT
    // cannot be used in a function that returns a value. The caller unbinds the session.
    uint32_t session(const char *name)
    {
        uint32_t s = mts_bind(0, 0, nullptr, name);
        EXPECT_NE(s, VSAN_HOST_BIND_FAILED);
        return s;
    }
    // The status and id a client gets for a name.
    std::pair<uint32_t, uint32_t> lookup(uint32_t s, const char *name)
    {
        // Starts at 0 so that the pair has a defined id when the call fails: the first lookup
        // below is compared with not found and 0.
        uint32_t id = 0;
        uint32_t status = vsan_name_to_id(s, name, &id);
        return {status, id};
    }
};

// The scenario every test kit runs the same: name_to_id expected twice,
// vsan_not_found once, then served.
TEST_F(Expectations, AnswersInOrderThenTheDefault)
{
    // The answers list gives one entry per call, and "then" takes over when it runs out: call 1
    // gets vsan_not_found, call 2 is served from the seed and finds fabric-a as 10.
    json set = control({{"op", "expect"},
                        {"request", "name_to_id"},
                        {"args", {{"name", "fabric-a"}}},
                        {"times", 2},
                        {"answers", {{{"action", "status"}, {"status", "vsan_not_found"}}}},
                        {"then", {{"action", "serve"}}}});
    // A new simulator numbers its first expectation 1. The checks on "id" and "expectation"
    // further down rely on that.
    ASSERT_EQ(set, json({{"ok", true}, {"id", 1}}));
    uint32_t s = session("daemon");
    EXPECT_EQ(lookup(s, "fabric-a"), std::make_pair(VSAN_HOST_STATUS_VSAN_NOT_FOUND, 0u));
    EXPECT_EQ(lookup(s, "fabric-a"), std::make_pair(0u, 10u));
    // Two calls of two are in, so verify is satisfied. Asking does not restart the count: the next
    // call is reported as the third.
    EXPECT_EQ(control({{"op", "verify"}}),
              json({{"ok", true}, {"satisfied", true}, {"unmet", json::array()}, {"unexpected", json::array()}}));

    // A third is past the count: answered by the default, and unexpected.
    EXPECT_EQ(lookup(s, "fabric-a"), std::make_pair(0u, 10u));
    json v = control({{"op", "verify"}});
    EXPECT_FALSE(v["satisfied"]);
    ASSERT_EQ(v["unexpected"].size(), 1u) << v;
    EXPECT_EQ(v["unexpected"][0]["why"], "more calls than expected");
    EXPECT_EQ(v["unexpected"][0]["id"], 1);
    // Positions in the log count from 0, so the third call has index 2.
    EXPECT_EQ(v["unexpected"][0]["index"], 2);
    // The surplus call is counted as well, hence an actual of 3 against exactly 2.
    EXPECT_EQ(v["unexpected"][0]["closest"][0]["differs"],
              json::parse(R"([{"what": "times", "expected": "exactly 2", "actual": 3}])"));
    // The log names the expectation that took each call.
    json calls = control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["expectation"], 1);
    // The log holds the status the client was given, here the expectation's answer, although
    // fabric-a is in the table.
    EXPECT_EQ(calls[0]["status"], VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    vsan_host_unbind(s);
}

TEST_F(Expectations, UnmetNamesTheNearestCallAndWhatDiffered)
{
    // Demands two lookups of fabric-a. None will come, so verify has to explain the gap with the
    // calls that did.
    control({{"op", "expect"}, {"request", "name_to_id"}, {"args", {{"name", "fabric-a"}}}, {"times", 2}});
    uint32_t s = session("daemon");
    EXPECT_EQ(lookup(s, "fabric-b").second, 20u);
    ASSERT_EQ(vsan_remove(s, 99), VSAN_HOST_STATUS_VSAN_NOT_FOUND); // a request nothing expects: allowed, unreported
    json v = control({{"op", "verify"}});
    EXPECT_FALSE(v["satisfied"]);
    ASSERT_EQ(v["unmet"].size(), 1u) << v;
    const json &unmet = v["unmet"][0];
    EXPECT_EQ(unmet["request"], "name_to_id");
    EXPECT_EQ(unmet["times"], "exactly 2");
    EXPECT_EQ(unmet["calls"], 0);
    // Both logged calls are offered as candidates, nearest first: the right request with one wrong
    // argument ranks above remove, which differs in the request itself.
    ASSERT_EQ(unmet["closest"].size(), 2u);
    EXPECT_EQ(unmet["closest"][0]["index"], 0);
    EXPECT_EQ(unmet["closest"][0]["session"], "daemon");
    EXPECT_EQ(unmet["closest"][0]["differs"],
              json::parse(R"([{"what": "arg", "arg": "name", "expected": "fabric-a", "actual": "fabric-b"}])"));
    EXPECT_EQ(unmet["closest"][1]["request"], "remove");
    EXPECT_EQ(unmet["closest"][1]["differs"][0]["what"], "request");
    // The call of the expected request that matched nothing is unexpected.
    ASSERT_EQ(v["unexpected"].size(), 1u);
    EXPECT_EQ(v["unexpected"][0]["why"], "no expectation matches");
    EXPECT_EQ(v["unexpected"][0]["args"], json({{"name", "fabric-b"}}));
    // Without a strict owner an unmatched call is reported but not turned away; the lookup above
    // did get its 20.
    EXPECT_EQ(v["unexpected"][0]["refused"], false);
    vsan_host_unbind(s);
}

// The text in what also serves as the owner's name, so it has to differ from case to case: the
// matcher is registered under it and its count is read back by it.
struct matcher_case {
    const char *what;
    json matcher;      // of create's "vsan"
    int expected_calls; // of the creates of VSANs 30, 31 and 40
};

// Gives each matcher an owner of its own, so that one create can count for several at once. The
// create of 30 as lab-a1, for instance, is taken by any, one_of, range and pattern, but not by
// equal or eq.
TEST_F(Expectations, EachMatcherTakesTheCallsItShould)
{
    // Of 30, 31 and 40, one_of takes 30 and 40, while range takes 30, its lower bound, and 31. In
    // json's braces a list of pairs that each begin with a text becomes an object, whereas {30,
    // 39} stays an array.
    const matcher_case cases[] = {
        {"equal", 31, 1},
        {"eq", {{"eq", 40}}, 1},
        {"any", {{"any", true}}, 3},
        {"one_of", {{"one_of", {30, 40, 50}}}, 2},
        {"range", {{"range", {30, 39}}}, 2},
    };
    uint32_t s = session("daemon");
    // With at_least 0 the expectation demands no calls, so the counts compared below show the
    // matching alone.
    for (const auto &c : cases)
        ASSERT_TRUE(control({{"op", "expect"}, {"owner", c.what}, {"request", "create"}, {"args", {{"vsan", c.matcher}}},
                             {"times", {{"at_least", 0}}}})["ok"])
            << c.what;
    // The pattern wants an a or a b after "lab-" and then takes anything: lab-a1 and lab-b2 match,
    // lab-c1 does not, which gives the 2 below.
    ASSERT_TRUE(control({{"op", "expect"}, {"owner", "pattern"}, {"request", "create"},
                         {"args", {{"name", {{"pattern", "lab-[ab]*"}}}}}, {"times", {{"at_least", 0}}}})["ok"]);
    EXPECT_EQ(vsan_create(s, 30, "lab-a1", 0), 0u);
    EXPECT_EQ(vsan_create(s, 31, "lab-c1", 0), 0u);
    EXPECT_EQ(vsan_create(s, 40, "lab-b2", 0), 0u);
    for (const auto &c : cases)
        EXPECT_EQ(control({{"op", "expectations"}, {"owner", c.what}})["expectations"][0]["calls"], c.expected_calls)
            << c.what;
    EXPECT_EQ(control({{"op", "expectations"}, {"owner", "pattern"}})["expectations"][0]["calls"], 2);
    vsan_host_unbind(s);
}

TEST_F(Expectations, OwnersSeeOnlyTheirSessionsAndStrictRefuses)
{
    // Strict makes this owner refuse, with the status given here, a call from a session named a-*
    // that its expectations do not take.
    control({{"op", "expect_owner"}, {"owner", "test-a"}, {"session", {{"pattern", "a-*"}}}, {"strict", true},
             {"status", "unknown_opcode"}});
    control({{"op", "expect"}, {"owner", "test-a"}, {"request", "name_to_id"}, {"args", {{"name", "fabric-a"}}}});
    control({{"op", "expect_owner"}, {"owner", "test-b"}, {"session", "b-daemon"}});
    // A count of 0 says that the call must not come. It does not block it: b's lookup is still
    // served, and verify reports it.
    control({{"op", "expect"}, {"owner", "test-b"}, {"request", "name_to_id"}, {"times", 0}});
    uint32_t a = session("a-daemon");
    uint32_t b = session("b-daemon");
    EXPECT_EQ(lookup(a, "fabric-a"), std::make_pair(0u, 10u));
    // a's strict owner refuses what it does not expect; b's owner never sees a's calls.
    EXPECT_EQ(lookup(a, "fabric-b").first, VSAN_HOST_STATUS_UNKNOWN_OPCODE);
    // No expectation of test-a names remove at all, yet strict refuses it. In the test before
    // last, without strict, such a request went through unreported.
    EXPECT_EQ(vsan_remove(a, 10), VSAN_HOST_STATUS_UNKNOWN_OPCODE);
    EXPECT_EQ(lookup(b, "fabric-b"), std::make_pair(0u, 20u)); // never: answered, and unexpected for b

    json va = control({{"op", "verify"}, {"owner", "test-a"}});
    EXPECT_TRUE(va["unmet"].empty()) << va;
    // The lookup of fabric-a was taken by the expectation. What is left is the lookup of fabric-b
    // and then the remove, in the order they were made.
    ASSERT_EQ(va["unexpected"].size(), 2u);
    EXPECT_EQ(va["unexpected"][1]["request"], "remove");
    EXPECT_EQ(va["unexpected"][1]["refused"], true);
    json vb = control({{"op", "verify"}, {"owner", "test-b"}});
    ASSERT_EQ(vb["unexpected"].size(), 1u) << vb;
    EXPECT_EQ(vb["unexpected"][0]["session"], "b-daemon");
    // With a limit of 0 the first call is already one too many.
    EXPECT_EQ(vb["unexpected"][0]["why"], "more calls than expected");

    // expect_clear drops one owner; reset drops them all.
    control({{"op", "expect_clear"}, {"owner", "test-a"}});
    // The same lookup that was refused above is now served, so the strict rule went with the
    // owner.
    EXPECT_EQ(lookup(a, "fabric-b"), std::make_pair(0u, 20u));
    EXPECT_EQ(control({{"op", "verify"}, {"owner", "test-a"}})["satisfied"], true);
    control({{"op", "reset"}});
    // Test-b had an unexpected call on record until now; being satisfied means that reset dropped
    // that as well.
    EXPECT_EQ(control({{"op", "verify"}, {"owner", "test-b"}})["satisfied"], true);
    vsan_host_unbind(a);
    vsan_host_unbind(b);
}

TEST_F(Expectations, RepliesFromFieldsPayloadsAndCloses)
{
    // Three answers, one per call. The seed has neither VSAN 42 nor 7 and none named x, so those
    // ids come from here. The payload is the reply in hex: 00000000 is the status word and
    // 00000007 the id.
    control({{"op", "expect"},
             {"request", "name_to_id"},
             {"answers",
              {{{"action", "reply"}, {"fields", {{"vsan", 42}}}},
               {{"action", "payload"}, {"payload", "0000000000000007"}, {"delay_ms", 1}},
               {{"action", "close"}}}}});
    uint32_t s = session("daemon");
    EXPECT_EQ(lookup(s, "x"), std::make_pair(0u, 42u));
    EXPECT_EQ(lookup(s, "x"), std::make_pair(0u, 7u));
    EXPECT_NE(lookup(s, "x").first, 0u); // the connection closed under it
    json calls = control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["status"], 0);
    // Null instead of a number, because the close sent no reply whose status could be logged.
    EXPECT_EQ(calls[2]["status"], nullptr);
    EXPECT_TRUE(control({{"op", "verify"}})["satisfied"]);
    vsan_host_unbind(s);
}

TEST_F(Expectations, AFaultStandsInFirstAndTheExpectationStillCounts)
{
    control({{"op", "fault_set"}, {"request", "name_to_id"}, {"status", "name_invalid"}, {"count", 1}});
    // The fault hides the first answer but still uses it up: call 1 returns name_invalid in place
    // of vsan_exists, and call 2 moves on to table_full. Both calls count, so exactly 2 is met.
    control({{"op", "expect"},
             {"request", "name_to_id"},
             {"times", 2},
             {"answers", {{{"action", "status"}, {"status", "vsan_exists"}}, {{"action", "status"}, {"status", "table_full"}}}}});
    uint32_t s = session("daemon");
    EXPECT_EQ(lookup(s, "fabric-a").first, VSAN_HOST_STATUS_NAME_INVALID);
    EXPECT_EQ(lookup(s, "fabric-a").first, VSAN_HOST_STATUS_TABLE_FULL); // the second call's answer
    EXPECT_TRUE(control({{"op", "verify"}})["satisfied"]);
    vsan_host_unbind(s);
}

// A request without its "op", which the loop adds, and the full error text it must bring.
struct refusal_case {
    json request;
    const char *error;
};

TEST_F(Expectations, ABadRequestIsRefusedNamingTheMemberAndKeepsNothing)
{
    // Errors are compared word for word, with the path to the member at fault, so rewording one in
    // the simulator means changing it here too. The request with no members is written
    // json::object(), since it has no pairs to make an object from.
    const refusal_case cases[] = {
        {{{"request", "name_to_id"}, {"count", 2}}, "expect: unknown member \"count\""},
        {{{"request", "nope"}}, "expect: unknown request \"nope\""},
        {json::object(), "expect: needs \"request\""},
        {{{"request", "name_to_id"}, {"args", {{"nmae", "x"}}}},
         "expect: \"args\": request name_to_id has no argument \"nmae\""},
        {{{"request", "name_to_id"}, {"args", {{"name", {{"like", "x"}}}}}},
         "expect: \"args.name\": unknown matcher \"like\" (eq, any, one_of, range, pattern)"},
        {{{"request", "create"}, {"args", {{"vsan", {{"range", {9, 1}}}}}}},
         "expect: \"args.vsan\": \"range\" must be [LO, HI], whole numbers with LO <= HI"},
        {{{"request", "create"}, {"args", {{"vsan", "ten"}}}},
         "expect: \"args\": argument \"vsan\" of create is a number, not a text (\"ten\")"},
        {{{"request", "create"}, {"args", {{"vsan", {{"one_of", {1, "x"}}}}}}},
         "expect: \"args\": argument \"vsan\" of create is a number, not a text (\"x\")"},
        {{{"request", "create"}, {"args", {{"name", {{"range", {1, 2}}}}}}},
         "expect: \"args.name\": \"range\" matches a number, and argument \"name\" of create is not one"},
        {{{"request", "name_to_id"}, {"times", "twice"}},
         "expect: \"times\" must be a whole number or {\"at_least\": N, \"at_most\": M}"},
        {{{"request", "name_to_id"}, {"owner", 3}}, "expect: \"owner\" must be a text"},
        {{{"request", "name_to_id"}, {"answers", {{{"action", "status"}}}}},
         "expect: \"answers[0]\": action \"status\" needs \"status\""},
        {{{"request", "name_to_id"}, {"answers", {{{"action", "serve"}, {"payload", "00"}}}}},
         "expect: \"answers[0]\": \"payload\" goes with action \"payload\" only"},
        {{{"request", "name_to_id"}, {"then", {{"action", "reply"}, {"fields", {{"id", 3}}}}}},
         "expect: \"then\": \"fields\": the reply of name_to_id has no field \"id\""},
        {{{"request", "attr_update"}, {"then", {{"action", "reply"}, {"fields", json::object()}}}},
         "expect: \"then\": request attr_update has no reply fields; answer with a payload"},
    };
    // Uses EXPECT so that one wrong message does not hide the ones after it, and prints the
    // request to tell which case failed.
    for (const auto &c : cases) {
        json request = c.request;
        request["op"] = "expect";
        EXPECT_EQ(control(request), json({{"ok", false}, {"error", c.error}})) << request;
    }
    // An expectation stored before its bad member was noticed would show up in this list.
    EXPECT_EQ(control({{"op", "expectations"}})["expectations"], json::array());
    EXPECT_EQ(control({{"op", "expect_owner"}, {"owner", "t"}, {"strict", "yes"}}),
              json({{"ok", false}, {"error", "expect_owner: \"strict\" must be true or false"}}));
}

} // namespace
