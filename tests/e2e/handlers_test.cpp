// Scripted answers and waits for calls, as a test drives them through the
// host library: a session that sets a handler is sent the requests it
// answers, the client's request waits parked meanwhile, and the loop goes
// on serving everyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

// Client calls go through this session, which is not the one that scripts the answers, so a
// handler and its client are separate sessions.
constexpr uint32_t lib = VSAN_LIB_SESSION;
// What the client gets when its handler says fail, lets the time limit pass or closes its session.
constexpr uint32_t handler_failed = VSAN_HOST_STATUS_HANDLER_FAILED;

// The tests count on this one entry: "five" resolves to 5, and a dump taken before anything is
// created lists one vsan.
const char *seed = R"({"vsans": [{"id": 5, "name": "five"}]})";

// A session of the host library that scripts answers (or waits for calls).
class script_session {
public:
    // When this throws, the destructor does not run, so a failed bind is not unbound.
    explicit script_session(const char *name = "test script") : s_(mts_bind(0, 0, nullptr, name))
    {
        if (s_ == VSAN_HOST_BIND_FAILED)
            throw std::runtime_error("no session");
    }
    ~script_session() { close(); }
    // A copy would unbind the same session a second time.
    script_session(const script_session &) = delete;
    script_session &operator=(const script_session &) = delete;

    // Throws only when the exchange itself fails. A request the simulator refuses comes back as a
    // normal answer with "ok" false, which the tests look at. The reply buffer is the caller's to
    // free.
    json control(const json &request)
    {
        char *reply = nullptr;
        if (vsan_host_sim_control(s_, request.dump().c_str(), &reply) != 0)
            throw std::runtime_error("control request failed");
        json answer = json::parse(reply);
        std::free(reply);
        return answer;
    }
    // The next request forwarded to this session; nothing within timeout_ms.
    std::optional<json> next_call(int timeout_ms = 10000)
    {
        // A timeout_ms of 0 just looks at what has arrived, which is how tests show that nothing
        // was forwarded.
        mts_msg m{};
        if (vsan_host_next_notification(s_, &m, timeout_ms) != 0)
            return std::nullopt;
        uint32_t opcode = vsan_host_msg_opcode(&m);
        // The payload is copied out before mts_drop gives the message back. The opcode is checked
        // after that, so the message is released even when this throws.
        std::string text(static_cast<const char *>(mts_payload_get(&m)), mts_payload_size(&m));
        mts_drop(s_, &m);
        if (opcode != VSAN_HOST_SIM_HANDLER_CALL)
            throw std::runtime_error("not a handler call: opcode " + std::to_string(opcode));
        return json::parse(text);
    }
    // Adds the op and the id that ties the answer to its waiting request, so a test spells out
    // just the action. It asserts that the simulator took the answer; for one expected to be
    // refused, use control() instead.
    void reply(const json &call, json answer)
    {
        answer["op"] = "handler_reply";
        answer["id"] = call.at("id");
        ASSERT_EQ(control(answer), json({{"ok", true}})) << answer;
    }
    // May be called more than once: s_ is 0 after the first time, and the destructor then does
    // nothing.
    void close()
    {
        if (s_ != 0)
            vsan_host_unbind(s_);
        s_ = 0;
    }
    uint32_t id() const { return s_; }

private:
    uint32_t s_;
};

// Reads the log over a connection of its own, so the sessions under test are left alone. The
// newest call is last; an empty log gives a null json. Ask after the client has its answer, or the
// call may not be there yet.
json last_call(const std::string &dir)
{
    raw_client c(dir, "log reader");
    json calls = c.control({{"op", "log"}})["calls"];
    return calls.empty() ? json() : calls.back();
}

// The request payload as the client library builds it, two hex digits a byte: bytes 00 and 04
// become "0004". The library allocates buf and the caller frees it.
std::string hex_of_name_to_id(const char *name)
{
    uint32_t id = 0;
    void *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(vsan_name_to_id_build_mts(name, &id, &buf, &len), VSAN_OK);
    std::string hex;
    for (uint32_t i = 0; i < len; ++i) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", static_cast<const uint8_t *>(buf)[i]);
        hex += two;
    }
    std::free(buf);
    return hex;
}

struct name_to_id_result {
    uint32_t status;
    uint32_t id;
};

// The client call blocks until its handler answers, and the test thread is the one that answers,
// so the call needs its own thread. launch::async matters: a deferred call would not start before
// get(), and next_call would wait for nothing. The name is captured as a pointer and has to
// outlive the call.
std::future<name_to_id_result> name_to_id_later(const char *name)
{
    return std::async(std::launch::async, [name] {
        // Neither 0 nor an id the tests expect, so a 0 in the result shows that the call wrote it.
        uint32_t id = 77;
        uint32_t status = vsan_name_to_id(lib, name, &id);
        return name_to_id_result{status, id};
    });
}

struct answer_case {
    // The word the log gives under "handler". It is not always the action: a "reply" action is
    // logged as "payload".
    const char *what;
    json answer;            // handler_reply's members
    uint32_t status;        // what the client gets
    uint32_t id;            // the id it gets (a refusal's reply carries 0)
    json logged_status;
    const char *logged_error; // nullptr: none
};

TEST(Handlers, EachAnswerReachesTheClientAndTheLog)
{
    // A status may be given by name or by number. A payload is either raw hex, where the 16 digits
    // ending in 7 reach the client as id 7, or built by the simulator from named fields, where
    // vsan 9 gives id 9.
    const answer_case cases[] = {
        {"serve", {{"action", "serve"}}, VSAN_OK, 5, 0, nullptr},
        {"status", {{"action", "status"}, {"status", "vsan_not_found"}}, VSAN_HOST_STATUS_VSAN_NOT_FOUND, 0,
         VSAN_HOST_STATUS_VSAN_NOT_FOUND, nullptr},
        {"status", {{"action", "status"}, {"status", 9}}, 9, 0, 9, nullptr},
        {"payload", {{"action", "payload"}, {"payload", "0000000000000007"}}, VSAN_OK, 7, 0, nullptr},
        {"payload", {{"action", "reply"}, {"fields", {{"vsan", 9}}}}, VSAN_OK, 9, 0, nullptr},
        {"fail", {{"action", "fail"}, {"error", "ValueError: boom"}}, handler_failed, 0, handler_failed,
         "ValueError: boom"},
    };
    // The simulator is declared first in these tests, so it is running when the sessions bind and
    // outlives them on the way out.
    simulator sim({.seed = seed});
    script_session h;
    // Set once for all the cases: a handler stays in place after it has answered.
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}}), json({{"ok", true}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // The order is fixed: start the client, take the forwarded call, answer it, and only then
        // get(), which would otherwise block on a request nobody answers.
        auto client = name_to_id_later("five");
        std::optional<json> call = h.next_call();
        ASSERT_TRUE(call);
        EXPECT_EQ((*call)["request"], "name_to_id");
        EXPECT_EQ((*call)["opcode"], VSAN_OP_NAME_TO_ID);
        EXPECT_EQ((*call)["args"], json({{"name", "five"}}));
        EXPECT_EQ((*call)["payload"], hex_of_name_to_id("five"));
        EXPECT_TRUE((*call)["id"].is_number_unsigned());
        h.reply(*call, c.answer);
        name_to_id_result r = client.get();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.id, c.id);

        json logged = last_call(sim.runtime_dir());
        EXPECT_EQ(logged["handler"], c.what);
        EXPECT_EQ(logged["status"], c.logged_status);
        EXPECT_EQ(logged["args"], json({{"name", "five"}}));
        // The error text is for the log alone; the client sees just the status.
        if (c.logged_error)
            EXPECT_EQ(logged["error"], c.logged_error);
        else
            EXPECT_FALSE(logged.contains("error"));
    }
}

TEST(Handlers, StatusAnswerOfAChangeChangesNothingAndServeMakesIt)
{
    simulator sim({.seed = seed});
    script_session h;
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "create"}})["ok"], true);
    // A handler can be set by opcode as well as by name; the call that arrives is still named
    // "remove".
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"opcode", VSAN_OP_REMOVE}})["ok"], true);

    auto create = std::async(std::launch::async, [] { return vsan_create(lib, 50, "fifty", 3); });
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["request"], "create");
    EXPECT_EQ((*call)["args"], json({{"vsan", 50}, {"create_arg", 3}, {"name", "fifty"}}));
    // The name is in fact free, so this status can come only from the script. The lookup that
    // follows shows that the create was not carried out behind it.
    h.reply(*call, {{"action", "status"}, {"status", "name_in_use"}});
    EXPECT_EQ(create.get(), VSAN_HOST_STATUS_NAME_IN_USE);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "fifty", &id), VSAN_HOST_STATUS_VSAN_NOT_FOUND) << "a status answer stands in";

    auto remove = std::async(std::launch::async, [] { return vsan_remove(lib, 5); });
    call = h.next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["request"], "remove");
    // The request goes on to the simulator, whose own status reaches the client; the failed lookup
    // then proves the removal took place.
    h.reply(*call, {{"action", "serve"}});
    EXPECT_EQ(remove.get(), VSAN_OK);
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_HOST_STATUS_VSAN_NOT_FOUND) << "served as usual";
}

TEST(Handlers, HandlerThatCallsTheSimulatorWhileItsRequestWaits)
{
    simulator sim({.seed = seed});
    script_session h;
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "create"}})["ok"], true);

    auto create = std::async(std::launch::async, [] { return vsan_create(lib, 50, "fifty", 0); });
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call);
    // While the create waits: a request from another session, and control
    // requests from the handler's own session.
    uint32_t other = mts_bind(0, 0, nullptr, "the handler's client");
    // A second session of the same process, standing for what a handler's own code might call
    // while it works out its answer.
    ASSERT_NE(other, VSAN_HOST_BIND_FAILED);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(other, "five", &id), VSAN_OK);
    EXPECT_EQ(id, 5u);
    // One vsan is the seed's, so the waiting create has not touched the state.
    EXPECT_EQ(h.control({{"op", "dump"}})["state"]["vsans"].size(), 1u) << "the create has not been served";
    // A wait of 0 ms only asks whether the create has returned. The answer is timeout and not
    // deferred because it runs on its own thread.
    EXPECT_EQ(create.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    h.reply(*call, {{"action", "serve"}});
    EXPECT_EQ(create.get(), VSAN_OK);
    EXPECT_EQ(vsan_name_to_id(other, "fifty", &id), VSAN_OK);
    EXPECT_EQ(id, 50u);
    vsan_host_unbind(other);
}

TEST(Handlers, UnansweredRequestFailsAtItsLimit)
{
    simulator sim({.seed = seed});
    script_session h;
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}, {"timeout_ms", 100}})["ok"], true);
    // Taken before the request is sent, so the time measured includes the whole 100 ms limit and
    // cannot fall short of it.
    auto start = std::chrono::steady_clock::now();
    auto client = name_to_id_later("five");
    // The call is taken but left unanswered: receiving a request does not stop its clock.
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call);
    name_to_id_result r = client.get();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(r.status, handler_failed);
    json logged = last_call(sim.runtime_dir());
    EXPECT_EQ(logged["handler"], "timeout");
    EXPECT_EQ(logged["status"], handler_failed);

    // Sent through control() because reply() would assert that it is accepted. The id went out of
    // use when the limit passed.
    json late = h.control({{"op", "handler_reply"}, {"id", (*call)["id"]}, {"action", "serve"}});
    EXPECT_EQ(late["ok"], false) << "its request is answered already";
}

TEST(Handlers, ClosingTheHandlerSessionAnswersItsRequestsAndDropsItsHandlers)
{
    simulator sim({.seed = seed});
    // Held by pointer so that the session can be closed in the middle of the test, while the
    // client still waits.
    auto h = std::make_unique<script_session>();
    ASSERT_EQ(h->control({{"op", "handler_set"}, {"request", "name_to_id"}})["ok"], true);
    auto client = name_to_id_later("five");
    // Taking the call first makes sure the request is already parked when the session closes.
    ASSERT_TRUE(h->next_call());
    h.reset();
    name_to_id_result r = client.get();
    EXPECT_EQ(r.status, handler_failed);
    EXPECT_EQ(last_call(sim.runtime_dir())["handler"], "fail");

    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK) << "served by the simulator again";
    // A call the simulator served by itself has no "handler" member in the log.
    EXPECT_FALSE(last_call(sim.runtime_dir()).contains("handler"));
}

TEST(Handlers, RequestOfAClientThatLeftIsLoggedUnanswered)
{
    simulator sim({.seed = seed});
    script_session h;
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}})["ok"], true);
    {
        // A raw connection, since a library call would block until answered. Leaving the inner
        // block closes it with the request still open.
        raw_client gone(sim.runtime_dir(), "gone");
        // The payload is the name's length in four bytes, high byte first, then the letters and a
        // zero byte: 9 bytes for "five".
        gone.send(vsan::host::kind::request, VSAN_OP_NAME_TO_ID, 1, {0, 0, 0, 4, 'f', 'i', 'v', 'e', 0});
        ASSERT_TRUE(h.next_call());
    }
    // The simulator may notice the departure a little later, so the test waits for the log entry
    // instead of reading the log at once.
    json logged = h.control({{"op", "wait_call"}, {"request", "name_to_id"}, {"timeout_ms", 10000}});
    ASSERT_EQ(logged["ok"], true) << logged;
    // Null and not a number, because no status was ever sent.
    EXPECT_TRUE(logged["call"]["status"].is_null());
    EXPECT_EQ(logged["call"]["args"], json({{"name", "five"}}));
    EXPECT_EQ(logged["call"]["error"], "the client left before its handler answered");
    auto client = name_to_id_later("five");
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call) << "the handler stays";
    h.reply(*call, {{"action", "serve"}});
    EXPECT_EQ(client.get().status, VSAN_OK);
}

TEST(Handlers, ResetAndClearDropHandlers)
{
    simulator sim({.seed = seed});
    script_session h;
    raw_client c(sim.runtime_dir());
    uint32_t id = 0;
    // The order matters: the first two drop every handler, the last just the one for name_to_id.
    // The state handler set in that last round is therefore still there for the check after the
    // loop.
    for (const json &drop : {json{{"op", "reset"}}, json{{"op", "handler_clear"}}, json{{"op", "handler_clear"}, {"request", "name_to_id"}}}) {
        SCOPED_TRACE(drop.dump());
        ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}})["ok"], true);
        ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "state"}})["ok"], true);
        ASSERT_EQ(h.control(drop)["ok"], true);
        EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
        // The lookup has returned by now, so a forwarded call would already have arrived and no
        // waiting is needed.
        EXPECT_FALSE(h.next_call(0)) << "nothing is forwarded";
    }
    uint32_t state = 0;
    // state is captured by reference; it is declared before the future, whose destructor waits for
    // the call, so it lives long enough.
    auto st = std::async(std::launch::async, [&] { return get_vsan_state(lib, 5, &state); });
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call) << "clearing one request's handler leaves the others";
    EXPECT_EQ((*call)["request"], "state");
    h.reply(*call, {{"action", "serve"}});
    EXPECT_EQ(st.get(), VSAN_OK);
}

TEST(Handlers, FaultStandsInBeforeTheHandlerIsAsked)
{
    simulator sim({.seed = seed});
    script_session h;
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}})["ok"], true);
    // The handler is set before the fault, yet the fault answers: a request that meets a fault is
    // neither forwarded nor logged as handled.
    ASSERT_EQ(h.control({{"op", "fault_set"}, {"request", "name_to_id"}, {"status", "vsan_exists"}, {"count", 1}})["ok"],
              true);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_FALSE(h.next_call(0));
    EXPECT_FALSE(last_call(sim.runtime_dir()).contains("handler"));
}

TEST(Handlers, BadControlRequestsAreRefused)
{
    simulator sim({.seed = seed});
    script_session h;
    // Most rows break one rule of form: a missing, unknown or extra member, a limit of 0, a value
    // of the wrong type, hex of odd length or with other letters. The row with id 1 and "serve" is
    // well formed and fails because no request with that id is waiting.
    const char *refused[] = {
        R"({"op":"handler_set"})",
        R"({"op":"handler_set","request":"no_such_request"})",
        R"({"op":"handler_set","request":"create","timeout_ms":0})",
        R"({"op":"handler_set","request":"create","colour":"red"})",
        R"({"op":"handler_clear","request":7.5})",
        R"({"op":"handler_reply","id":1,"action":"serve"})",
        R"({"op":"handler_reply","action":"serve"})",
        R"({"op":"handler_reply","id":1,"action":"shrug"})",
        R"({"op":"handler_reply","id":1,"action":"status"})",
        R"({"op":"handler_reply","id":1,"action":"status","status":"no_such_status"})",
        R"({"op":"handler_reply","id":1,"action":"payload","payload":"abc"})",
        R"({"op":"handler_reply","id":1,"action":"payload","payload":"zz"})",
        R"({"op":"handler_reply","id":1,"action":"fail","error":5})",
    };
    for (const char *r : refused) {
        json answer = h.control(json::parse(r));
        EXPECT_EQ(answer["ok"], false) << r;
        EXPECT_TRUE(answer["error"].is_string()) << r;
    }
    // The other rows just need some error text; this one pins the wording, which names the op and
    // the offending member.
    EXPECT_EQ(h.control(json::parse(R"({"op":"handler_set","request":"create","colour":"red"})"))["error"],
              "handler_set: unknown member \"colour\"");
}

// ---- wait_call --------------------------------------------------------------

TEST(WaitCall, CallAlreadyLoggedAnswersAtOnce)
{
    simulator sim({.seed = seed});
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_OK);
    script_session w;
    // The call was logged before this session existed: a wait looks through the log from index 0
    // unless "since" says otherwise.
    json answer = w.control({{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 50}}}, {"timeout_ms", 5000}});
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["call"]["args"]["name"], "fifty");
    EXPECT_EQ(answer["index"], 0);
}

TEST(WaitCall, WaitsForTheCallWhileOthersAreServed)
{
    simulator sim({.seed = seed});
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
    // These two calls take indexes 0 and 1. The create of 40 is within "since" but has the wrong
    // vsan, so the wait stays open until the create of 50, at index 2.
    EXPECT_EQ(vsan_create(lib, 40, "forty", 0), VSAN_OK);
    // A raw client can send the wait and carry on in the same thread, where control() would block
    // for the answer.
    raw_client w(sim.runtime_dir(), "waiter");
    std::string wait = json{{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 50}}}, {"since", 1},
                            {"timeout_ms", 10000}}.dump();
    // The answer carries the token of its request, so the late one can be told from others on this
    // connection.
    constexpr uint32_t wait_token = 1000;
    w.send(vsan::host::kind::control, vsan::host::control_op::control, wait_token, {wait.begin(), wait.end()});
    // Answered after the wait was taken (one connection's datagrams are
    // served in order), and before it: the wait is parked, not blocking.
    ASSERT_EQ(w.control({{"op", "log"}})["calls"].size(), 2u);
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_OK);
    std::optional<e2e::datagram> d = w.recv();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->token, wait_token);
    json answer = json::parse(d->text());
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["call"]["request"], "create");
    EXPECT_EQ(answer["call"]["args"]["vsan"], 50);
    EXPECT_EQ(answer["index"], 2);
}

TEST(WaitCall, SinceSkipsOlderCalls)
{
    simulator sim({.seed = seed});
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_OK);
    script_session w;
    // The only create is at index 0 and the wait starts at 1, so it has to time out even though
    // the request matches.
    json answer = w.control({{"op", "wait_call"}, {"request", "create"}, {"since", 1}, {"timeout_ms", 100}});
    EXPECT_EQ(answer, json({{"ok", false}, {"error", "wait_call: timed out"}}));
}

TEST(WaitCall, TimesOutWhenNoCallMatches)
{
    simulator sim({.seed = seed});
    EXPECT_EQ(vsan_create(lib, 40, "forty", 0), VSAN_OK);
    script_session w;
    // Taken before the wait is sent, so 200 ms is a firm lower bound. The logged create of 40 must
    // not end the wait early.
    auto start = std::chrono::steady_clock::now();
    json answer = w.control({{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 50}}}, {"timeout_ms", 200}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(answer, json({{"ok", false}, {"error", "wait_call: timed out"}}));

    // Argument names are checked against the request, so a misspelt one is refused at once instead
    // of waiting for a match that cannot come.
    const char *refused[] = {
        R"({"op":"wait_call"})",
        R"({"op":"wait_call","request":"create","args":{"colour":1}})",
        R"({"op":"wait_call","request":"create","args":[1]})",
        R"({"op":"wait_call","request":"create","timeout_ms":-1})",
        R"({"op":"wait_call","request":"create","until":5})",
    };
    for (const char *r : refused) {
        json a = w.control(json::parse(r));
        EXPECT_EQ(a["ok"], false) << r;
        EXPECT_TRUE(a["error"].is_string()) << r;
    }
}

// The most waits that may be parked, each met by its own call only, found
// through the index by request and arguments.
TEST(WaitCall, AThousandParkedWaitsAreEachMetByTheirOwnCall)
{
    simulator sim({.seed = seed});
    raw_client w(sim.runtime_dir(), "waiter");
    using vsan::host::kind;
    namespace control_op = vsan::host::control_op;
    auto send_wait = [&](uint32_t token, const json &wait) {
        std::string text = wait.dump();
        w.send(kind::control, control_op::control, token, {text.begin(), text.end()});
    };
    // Ten minutes, far longer than the test takes, so that no wait ends by its limit and every
    // answer received means a match or a refusal.
    const json long_wait = {{"op", "wait_call"}, {"request", "create"}, {"timeout_ms", 600000}};
    // Token n waits for vsan 100 + n, so 1 to 1022 cover vsans 101 to 1122. With 1023 and 1024
    // below, the limit of 1024 is reached exactly.
    for (uint32_t token = 1; token <= 1022; ++token) {
        json wait = long_wait;
        wait["args"] = {{"vsan", 100 + token}};
        send_wait(token, wait);
    }
    json both = long_wait;
    both["args"] = {{"vsan", 2000}, {"name", "other"}};
    send_wait(1023, both); // met only when both arguments are
    send_wait(1024, {{"op", "wait_call"}, {"request", "state"}, {"timeout_ms", 600000}}); // any state call
    // One too many. Its refusal is the first datagram to come back, which also shows that none of
    // the waits before it was answered.
    send_wait(1025, long_wait);
    std::optional<e2e::datagram> refused = w.recv();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->token, 1025u);
    EXPECT_EQ(json::parse(refused->text())["error"], "wait_call: too many waits at once (1024)");

    uint32_t state = 0, id = 0;
    EXPECT_EQ(get_vsan_state(lib, 5, &state), VSAN_OK);
    // The vsan of wait 1023 fits but the name does not. Matching on either argument alone would
    // answer it here, ahead of token 7, and fail the loop below.
    EXPECT_EQ(vsan_create(lib, 2000, "x", 0), VSAN_OK);  // not "other": 1023 waits on
    EXPECT_EQ(vsan_create(lib, 107, "seven", 0), VSAN_OK); // 1022 waits for 7 + 100
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
    // Answers come in the order of the calls that met them: the state call first, then the create
    // of 107, which belongs to token 107 - 100 = 7.
    for (uint32_t token : {1024u, 7u}) {
        std::optional<e2e::datagram> d = w.recv();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->token, token);
        json answer = json::parse(d->text());
        EXPECT_EQ(answer["ok"], true) << answer;
    }
    json status = w.control({{"op", "status"}}); // nothing else was answered meanwhile
    EXPECT_EQ(status["ok"], true);
}

// A wait looks through a long log in pieces, the calls logged meanwhile
// included; with timeout_ms 0 it then times out.
TEST(WaitCall, ALongLogIsLookedThroughWithoutALimit)
{
    simulator sim({.seed = seed});
    raw_client c(sim.runtime_dir(), "caller");
    const e2e::bytes five = {0, 0, 0, 4, 'f', 'i', 'v', 'e', 0};
    // Fills indexes 0 to 9998 with name_to_id calls, so the one create lands at 9999, the far end
    // of the log.
    for (int i = 0; i < 9999; ++i)
        c.request(109, five);
    EXPECT_EQ(vsan_create(lib, 50, "fifty", 0), VSAN_OK);
    script_session w;
    // A limit of 0 does not cut the search short: the whole log is looked through before the wait
    // may time out.
    json found = w.control({{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 50}}}, {"timeout_ms", 0}});
    ASSERT_EQ(found["ok"], true) << found;
    EXPECT_EQ(found["index"], 9999);
    // "since" is inclusive: the call at index 9000 itself is the first that matches.
    json any = w.control({{"op", "wait_call"}, {"request", "name_to_id"}, {"since", 9000}, {"timeout_ms", 0}});
    EXPECT_EQ(any["index"], 9000);
    EXPECT_EQ(w.control({{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 51}}}, {"timeout_ms", 0}}),
              json({{"ok", false}, {"error", "wait_call: timed out"}}));
    // The same miss with time left over: the wait is parked after the search and ends with the
    // same error.
    EXPECT_EQ(w.control({{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 51}}}, {"timeout_ms", 50}}),
              json({{"ok", false}, {"error", "wait_call: timed out"}}));
}

TEST(WaitCall, HandledRequestIsFoundOnceAnswered)
{
    simulator sim({.seed = seed});
    script_session h("handler");
    script_session w("waiter");
    ASSERT_EQ(h.control({{"op", "handler_set"}, {"request", "name_to_id"}})["ok"], true);
    // w belongs to this thread until get(), while h is driven from the test thread. Whether the
    // wait or the client's call reaches the simulator first makes no difference, since logged
    // calls are found as well.
    auto wait = std::async(std::launch::async, [&] {
        return w.control({{"op", "wait_call"}, {"request", "name_to_id"}, {"args", {{"name", "five"}}}, {"timeout_ms", 10000}});
    });
    auto client = name_to_id_later("five");
    std::optional<json> call = h.next_call();
    ASSERT_TRUE(call);
    h.reply(*call, {{"action", "status"}, {"status", "vsan_not_found"}});
    EXPECT_EQ(client.get().status, VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    json answer = wait.get();
    ASSERT_EQ(answer["ok"], true) << answer;
    // The entry carries how the handler answered, so the wait was met by the finished call and not
    // by the request's arrival.
    EXPECT_EQ(answer["call"]["handler"], "status");
}

} // namespace
