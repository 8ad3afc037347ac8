// What vsanctl promises a script: one JSON shape per command (the same
// member has the same type everywhere), nothing sent for a command line
// that the documentation already refuses, and a bulk command that is
// interrupted still says what it did.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <vsan_host.h>

#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Contract = Vsanctl;

// A schema: an object of member -> type ("number", "string", "boolean",
// "array", "object", "null", or "T|null"), an array of one schema for
// arrays of objects.
void expect_shape(const json &doc, const json &schema, const std::string &where)
{
    if (schema.is_string()) {
        std::string types = schema.get<std::string>(), type = doc.type_name();
        if (doc.is_number())
            type = "number";
        bool match = false;
        for (size_t at = 0; at <= types.size();) {
            size_t bar = types.find('|', at);
            std::string t = types.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            match = match || t == type;
            at = bar == std::string::npos ? types.size() + 1 : bar + 1;
        }
        EXPECT_TRUE(match) << where << ": " << type << " where " << types << " is wanted";
        return;
    }
    if (schema.is_array()) {
        ASSERT_TRUE(doc.is_array()) << where;
        for (size_t i = 0; i < doc.size(); ++i)
            expect_shape(doc[i], schema[0], where + "[" + std::to_string(i) + "]");
        return;
    }
    ASSERT_TRUE(doc.is_object()) << where << ": " << doc.dump();
    for (const auto &[key, type] : schema.items())
        if (doc.contains(key))
            expect_shape(doc[key], type, std::string(where).append(".").append(key));
        else
            ADD_FAILURE() << where << ": no member " << key;
    for (const auto &[key, value] : doc.items())
        EXPECT_TRUE(schema.contains(key)) << where << ": member " << key << " is in no schema";
}

const char *const attribute = R"({"id": "number", "name": "string|null", "length": "number", "value": "string",
                                  "hex": "string", "number": "number|null", "meaning": "string|null"})";

json vsan_schema()
{
    return {{"vsan", "number"},      {"name", "string|null"},        {"state", "number|null"},
            {"state_name", "string|null"}, {"media_type", "number|null"}, {"media_type_name", "string|null"},
            {"attributes", json::array({json::parse(attribute)})}, {"attribute_count", "number"}};
}

const json status = {{"status", "number"}, {"status_name", "string|null"}, {"status_text", "string"}};

json with(json base, const json &more)
{
    base.update(more);
    return base;
}

struct shape_case {
    std::vector<std::string> args;
    json schema;
};

TEST_F(Contract, EveryCommandHasOneJsonShape)
{
    const json port = {{"port", "number"}, {"port_name", "string|null"}};
    const json bulk = {{"requested", "number"},
                       {"skipped", json::array({with({{"vsan", "number"}}, status)})},
                       {"complete", "boolean"},
                       {"interrupted", "boolean"}};
    const json attrs = json::array({json::parse(attribute)});
    const shape_case cases[] = {
        {{"vsan", "list"}, {{"vsans", json::array({vsan_schema()})}}},
        {{"vsan", "show", "east"}, vsan_schema()},
        {{"vsan", "state", "10,20"}, {{"vsans", json::array({{{"vsan", "number"}, {"state", "number"}, {"state_name", "string|null"}}})}}},
        {{"vsan", "id", "east"}, {{"name", "string"}, {"vsan", "number"}}},
        {{"vsan", "create", "60-61"}, with({{"created", json::array({{{"vsan", "number"}, {"name", "string"}}})}}, bulk)},
        {{"vsan", "remove", "60-61"}, with({{"removed", json::array({"number"})}}, bulk)},
        {{"attr", "get", "east"}, {{"vsan", "number"}, {"attributes", attrs}}},
        {{"attr", "set", "east", "7", "str:red"}, {{"vsan", "number"}, {"attributes", attrs}}},
        {{"attr", "remove", "east", "7"}, {{"vsan", "number"}, {"removed", "number"}}},
        {{"global", "get"}, {{"vdc", "number|null"}, {"attributes", attrs}}},
        {{"find", "8"}, {{"attribute", {{"id", "number"}, {"name", "string|null"}}}, {"vsans", json::array({"number"})}}},
        {{"find", "state", "active"}, {{"attribute", json::parse(attribute)}, {"vsans", json::array({"number"})}}},
        {{"active-fc"}, {{"vsans", json::array({"number"})}}},
        {{"fctimer", "1-10", "--selector", "1"},
         {{"selector", "number"}, {"flag", "number"}, {"vsans", json::array({"number"})},
          {"values", json::array({{{"vsan", "number"}, {"value", "number"}}})}}},
        {{"port", "show", "fc1/1"}, {{"ports", json::array({with(port, {{"vsan", "number"}})})}}},
        {{"port", "active", "fc1/1"},
         {{"asked", json::array({port})}, {"active", json::array({with(port, {{"vsan", "number|null"}})})},
          {"first", json::array({"number"})}, {"second", json::array({"number"})}}},
        {{"port", "set", "fc1/2", "10"}, with(port, {{"port_id", "string"}, {"vsan", "number"}})},
        {{"trunk", "show", "fc2/1"}, {{"ports", json::array({with(port, {{"vsans", json::array({"number"})}})})}}},
        {{"trunk", "active", "fc2/1"},
         with(port, {{"asked", "number"}, {"asked_name", "string|null"}, {"vsans", json::array({"number"})}})},
        {{"trunk", "set", "fc2/1", "1,10"},
         with(port, {{"port_id", "string"}, {"arg", "number"}, {"vsans", json::array({"number"})}})},
        {{"members", "east"},
         {{"vsan", "number"}, {"trunking", "boolean"},
          {"members", json::array({with(port, {{"active", "boolean"}, {"flag", "number"}, {"entry", "string"}})})}}},
        {{"iscsi", "get", "iqn.lab:disk1"}, {{"name", "string"}, {"vsans", json::array({"number"})}}},
        {{"iscsi", "set", "iqn.lab:disk1", "1"}, {{"name", "string"}, {"list_word", "number"}, {"vsans", json::array({"number"})}}},
        {{"iscsi", "default"}, {{"vsans", json::array({"number"})}}},
        {{"debug-flags"}, {{"text", "string"}}},
        {{"ascii"}, {{"text", "string"}}},
        {{"raw", "state", "0000000a"}, {{"opcode", "number"}, {"size", "number"}, {"reply", "string"}}},
        {{"decode", "--reply", "create", "00000000"},
         with({{"reply", "string"}, {"opcode", "number|null"}, {"size", "number"}}, status)},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        expect_shape(ok(c.args), c.schema, "$");
    }
    // The error object of every command, whatever it was asked.
    result r = run({"--json", "vsan", "show", "12"});
    EXPECT_EQ(r.status, 1);
    expect_shape(json::parse(r.out), with({{"error", "string"}, {"exit_status", "number"}}, status), "$");
    // The pretty form is the same document.
    EXPECT_EQ(json::parse(run({"--json=pretty", "vsan", "list"}).out), ok({"vsan", "list"}));
    EXPECT_EQ(run({"-p", "vsan", "id", "east"}).out, "{\n  \"name\": \"east\",\n  \"vsan\": 10\n}\n");
}

// What the documentation already refuses is refused before anything is
// sent: the call log stays empty.
TEST_F(Contract, LocalValidationSendsNothing)
{
    ok({"sim", "log", "--clear"});
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"vsan", "create", "0"},
             {"vsan", "create", "4095"},
             {"vsan", "create", "305", "--name", ""},
             {"vsan", "remove", "1,,2"},
             {"vsan", "show", "1-2"},
             {"attr", "set", "10", "name", "str:x"},
             {"attr", "set", "east", "state", "hex:01"},
             {"attr", "set", "east", "7"},
             {"attr", "remove", "east", "name"},
             {"port", "set", "fc0/1", "10"},
             {"port", "set", "fc1/1", "4095"},
             {"iscsi", "set", "", "1"},
             {"sim", "emit", "vsan_deleted"},
             {"sim", "fctimer", "1", "0", "5"},
             {"sim", "fault", "set", "frobnicate", "--status", "1"},
         }) {
        std::string line;
        for (const auto &a : args)
            line += a + " ";
        result r = run(args);
        EXPECT_EQ(r.status, 2) << line << r.err;
    }
    EXPECT_EQ(calls(), json::array());
}

// Waits, through the call log, until the manager has seen three requests
// of the bulk run; bounded only so that a hang fails.
void await_first_create()
{
    for (int tries = 0; tries < 10000; ++tries)
        if (calls().size() >= 3)
            return;
    FAIL() << "the bulk run never reached the manager";
}

TEST_F(Contract, AnInterruptedBulkCommandSaysWhatItDid)
{
    ok({"sim", "fault", "set", "create", "--delay-ms", "20"});
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ok({"sim", "log", "--clear"});
        child human_run({"vsan", "create", "100-2000"});
        await_first_create();
        ASSERT_EQ(kill(human_run.pid(), sig), 0);
        result h = human_run.finish();
        EXPECT_EQ(h.status, 128 + sig);
        ASSERT_EQ(h.out.rfind("created VSAN", 0), 0u) << h.out;
        EXPECT_NE(h.err.find("vsanctl: interrupted: created "), std::string::npos) << h.err;
        EXPECT_NE(h.err.find(" of 1901"), std::string::npos) << h.err;
        ok({"sim", "fault", "clear"});
        json made = ok({"vsan", "list", "100-2000"})["vsans"];
        ok({"vsan", "remove", "100-2000", "--continue"});
        ok({"sim", "fault", "set", "create", "--delay-ms", "20"});
        EXPECT_FALSE(made.empty());
        // The last VSAN made is in the summary, or named as the request cut short.
        std::string last = std::to_string(made.back()["vsan"].get<uint32_t>());
        EXPECT_TRUE(h.out.find(last) != std::string::npos ||
                    h.err.find("the request for VSAN " + last + " was cut short") != std::string::npos)
            << h.out << h.err;
    }
    ok({"sim", "log", "--clear"});
    child json_run({"--json", "vsan", "create", "100-2000"});
    await_first_create();
    ASSERT_EQ(kill(json_run.pid(), SIGTERM), 0);
    result j = json_run.finish();
    EXPECT_EQ(j.status, 143);
    json doc = json::parse(j.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "the document is closed: " << j.out;
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_EQ(doc["requested"], 1901);
    EXPECT_FALSE(doc["created"].empty());
    EXPECT_EQ(doc["exit_status"], 143);
}

// The simulator's control interface, from this process: no vsanctl run
// between the call awaited and the signal.
json control(uint32_t session, const json &request)
{
    char *reply = nullptr;
    EXPECT_EQ(vsan_host_sim_control(session, request.dump().c_str(), &reply), 0);
    json answer = json::parse(reply ? reply : "null", nullptr, false);
    std::free(reply);
    return answer;
}

// Without a delay a signal mostly comes between two requests, when no wait
// is in progress to cut short: the run must stop there all the same, not
// go on to the end and then say it was interrupted.
TEST_F(Contract, AnInterruptedBulkRunStopsWithoutADelay)
{
    uint32_t s = vsan_host_open("watcher", sim_.runtime_dir().c_str(), 1, 10000);
    ASSERT_NE(s, VSAN_HOST_BIND_FAILED);
    for (int trial = 0; trial < 6; ++trial) {
        int sig = trial % 2 == 0 ? SIGINT : SIGTERM;
        SCOPED_TRACE(trial);
        control(s, {{"op", "reset"}});
        child bulk({"--json", "vsan", "create", "100-3099"});
        json seen = control(s, {{"op", "wait_call"}, {"request", "create"}, {"args", {{"vsan", 110}}}});
        ASSERT_EQ(seen["ok"], true) << seen.dump();
        ASSERT_EQ(kill(bulk.pid(), sig), 0);
        result r = bulk.finish();
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc["interrupted"], true);
        size_t made = doc["created"].size();
        EXPECT_GE(made, 11u);
        EXPECT_LT(made, 3000u) << "the run went on after the signal";
        // The manager saw what the document tells, and at most the request cut short.
        size_t logged = control(s, {{"op", "log"}, {"request", "create"}})["calls"].size();
        EXPECT_GE(logged, made);
        EXPECT_LE(logged, made + 1);
        EXPECT_NE(r.err.find("interrupted: created " + std::to_string(made) + " of 3000"), std::string::npos) << r.err;
    }
    vsan_host_unbind(s);
}

// --timeout is one deadline for the whole command: a manager that accepts
// and never answers (a stopped process) holds it no longer, connect and
// hello included; and many requests share it.
TEST_F(Contract, TimeoutCoversTheWholeCommand)
{
    ASSERT_EQ(kill(sim_.pid(), SIGSTOP), 0);
    result stuck = run({"--timeout", "300", "vsan", "list"});
    ASSERT_EQ(kill(sim_.pid(), SIGCONT), 0);
    EXPECT_EQ(stuck.status, 1);
    EXPECT_NE(stuck.err.find("did not answer within 300 ms"), std::string::npos) << stuck.err;

    ok({"sim", "fault", "set", "attr_update", "--delay-ms", "150"});
    result slow = run({"--timeout", "400", "vsan", "list"});
    EXPECT_EQ(slow.status, 1) << "five reads of 150 ms do not fit in 400 ms";
    EXPECT_NE(slow.err.find("(recv, 0x40190010)"), std::string::npos) << slow.err;
    EXPECT_EQ(ok({"vsan", "list", "1-10"})["vsans"].size(), 2u) << "each wait alone has 10 s without --timeout";
    ok({"sim", "fault", "clear"});
}

// Progress goes to a terminal only, a few times a second at most; a pipe
// gets none.
TEST_F(Contract, ProgressOnATerminalOnlyAndThrottled)
{
    ok({"sim", "fault", "set", "create", "--delay-ms", "2"});
    auto started = std::chrono::steady_clock::now();
    // script(1) gives the run a terminal; its output is what the terminal saw.
    std::string line = "script -qec '" VSANCTL_PATH " vsan create 100-400' /dev/null";
    // NOLINTNEXTLINE(cert-env33-c): the test's own fixed command line; a shell is what gives it a terminal
    FILE *p = popen(line.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string seen;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        seen.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << seen;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size_t updates = 0;
    for (size_t at = 0; (at = seen.find("creating VSAN", at)) != std::string::npos; ++at)
        ++updates;
    EXPECT_GE(updates, 1u) << seen;
    EXPECT_LE(static_cast<double>(updates), 4 * seconds + 2) << updates << " updates in " << seconds << " s";
    EXPECT_NE(seen.find("created VSANs 100-400"), std::string::npos) << seen;

    ok({"vsan", "remove", "100-400"});
    result piped = run({"vsan", "create", "100-400"});
    EXPECT_EQ(piped.err, "") << "no progress on a pipe";
    ok({"sim", "fault", "clear"});
}

// A fault for one VSAN only, after the first matching request: the
// simulator's "match" and "skip" members.  Skipped where the simulator does
// not take them yet.
TEST_F(Contract, FaultsMatchArgumentsAndSkipTheFirstRequests)
{
    result set = run({"sim", "fault", "set", "create", "--status", "vsan_exists", "--match", "vsan=50", "--skip", "1"});
    if (set.status != 0 && set.err.find("unknown") != std::string::npos)
        GTEST_SKIP() << "this simulator takes no match or skip yet: " << set.err;
    ASSERT_EQ(set.status, 0) << set.err;
    json faults = ok({"sim", "fault", "list"})["faults"];
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["match"], json::parse(R"({"vsan": 50})"));
    EXPECT_EQ(faults[0]["skip"], 1);

    human({"vsan", "create", "51"}); // matches nothing
    human({"vsan", "create", "50"}); // the one skipped
    human({"vsan", "remove", "50"});
    result refused = run({"vsan", "create", "50"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("(vsan_exists, 0x40190103)"), std::string::npos) << refused.err;
    json last = ok({"sim", "log", "-n", "1"})["calls"][0];
    EXPECT_EQ(last["args"]["vsan"], 50) << "a faulted request is logged with its arguments";

    result unknown = run({"sim", "fault", "set", "create", "--status", "1", "--match", "colour=blue"});
    EXPECT_EQ(unknown.status, 1) << "an argument create does not log is refused";
    ok({"sim", "fault", "clear", "create"});

    // A port is matched by its name as by its number, and the log shows ports by name.
    ok({"sim", "fault", "set", "port", "--status", "port_not_found", "--match", "port=fc1/2"});
    EXPECT_EQ(ok({"sim", "fault", "list"})["faults"][0]["match"], json::parse(R"({"port": 16777217})"));
    EXPECT_EQ(run({"port", "show", "fc1/2"}).status, 1);
    EXPECT_EQ(run({"port", "show", "fc1/1"}).status, 0);
    ok({"sim", "fault", "clear", "port"});
    human({"port", "active", "fc1/1", "fc2/1"});
    std::string log = human({"sim", "log", "-n", "3"});
    EXPECT_NE(log.find("port=fc1/2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("port=fc1/1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ports=[fc1/1,fc2/1]\n"), std::string::npos) << log;
    EXPECT_EQ(run({"sim", "fault", "set", "port", "--status", "1", "--match", "port=eth0"}).status, 2);

    // Each value as the log keeps that argument: a VSAN by name as its id,
    // hex as a number, names, sets and bytes as text however they look.
    const std::pair<std::vector<std::string>, const char *> typed[] = {
        {{"state", "vsan=east"}, R"({"vsan": 10})"},
        {{"state", "vsan=0x0a"}, R"({"vsan": 10})"},
        {{"name_to_id", "name=2024"}, R"({"name": "2024"})"},
        {{"trunk_update", "vsans=20"}, R"({"vsans": "20"})"},
        {{"port_update", "port_id=fc1/2"}, R"({"port_id": "0100000100000000"})"},
        {{"port_update", "port_id=0100000100000000"}, R"({"port_id": "0100000100000000"})"},
    };
    for (const auto &[args, match] : typed) {
        SCOPED_TRACE(args[1]);
        ok({"sim", "fault", "set", args[0], "--status", "port_not_found", "--match", args[1]});
        EXPECT_EQ(ok({"sim", "fault", "list"})["faults"][0]["match"], json::parse(match));
        ok({"sim", "fault", "clear"});
    }
    ok({"sim", "fault", "set", "state", "--status", "vsan_not_found", "--match", "vsan=east"});
    EXPECT_EQ(run({"vsan", "state", "10"}).status, 1);
    EXPECT_EQ(run({"vsan", "state", "11"}).status, 0);
    ok({"sim", "fault", "clear"});
}

// The completion offers what the manager holds, by the names the commands take.
TEST_F(Contract, CompletionOffersTheManagersVsansPortsAndDevices)
{
    EXPECT_EQ(run({"__complete", "", "port", "show"}).out, "fc1/1\nfc1/2\nfc1/3\nfc2/1\nport-channel1\n");
    EXPECT_EQ(run({"__complete", "", "vsan", "show"}).out, "1\n10\n11\n20\n30\ndefault\neast\nwest\nidle\nether\n");
    EXPECT_EQ(run({"__complete", "", "vsan", "id"}).out, "default\neast\nwest\nidle\nether\n");
    EXPECT_EQ(run({"__complete", "", "iscsi", "get"}).out, "iqn.lab:disk1\n");
    EXPECT_EQ(run({"__complete", "", "attr", "set", "east", "state"}).out, "active\nsuspended\n");
    EXPECT_EQ(run({"__complete", "", "trunk", "set", "fc2/1"}).out, "1\n10\n11\n20\n30\n");
}

// A TAB on a VSAN costs the one query vsan list makes, not a read per VSAN
// (which with 4,094 VSANs took 4,096 requests and filled the call log).
TEST_F(Contract, CompletingAVsanAsksOnce)
{
    for (const auto &words : std::vector<std::vector<std::string>>{
             {"vsan", "show"}, {"vsan", "id"}, {"vsan", "remove"}, {"attr", "get"}}) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        ok({"sim", "log", "--clear"});
        std::vector<std::string> args = {"__complete", ""};
        args.insert(args.end(), words.begin(), words.end());
        EXPECT_NE(run(args).out, "");
        json log = calls();
        EXPECT_LE(log.size(), 1u) << log.dump();
        for (const auto &call : log)
            EXPECT_EQ(call["request"], "find");
    }
}

// Options that what is typed already refuses are not offered.
TEST_F(Contract, CompletionLeavesOutRefusedOptions)
{
    struct option_case {
        std::vector<std::string> words;
        std::vector<std::string> left_out, offered;
    };
    const option_case cases[] = {
        {{"vsan", "create", "5", "--name", "x"}, {"--name", "--name-prefix"}, {"--arg", "--continue"}},
        {{"vsan", "create", "5", "--name-prefix", "x"}, {"--name", "--name-prefix"}, {"--arg"}},
        {{"vsan", "create", "5", "--continue"}, {"--continue"}, {"--name"}},
        {{"sim", "log", "--clear"}, {"--clear", "--lines", "-n", "--request"}, {"--help"}},
        {{"sim", "log", "-n", "3"}, {"--clear", "--lines", "-n"}, {"--request"}},
        {{"sim", "emit", "fctimer"}, {"--words", "--vsan", "--name"}, {"--timer", "--payload-hex"}},
        {{"sim", "emit", "vsan_deleted", "--vsan", "1"}, {"--words", "--vsan", "--payload-hex"}, {"--json"}},
        {{"sim", "emit", "iscsi_list", "--payload-hex", "00"}, {"--name", "--payload-hex"}, {"--timeout"}},
        {{"decode", "--reply", "create"}, {"--reply", "--notification"}, {"--file"}},
        {{"--json", "vsan", "list"}, {"--json", "-p", "--pretty"}, {"--timeout"}},
        {{"sim", "fault", "set", "create", "--match", "vsan=1"}, {}, {"--match", "--status"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"__complete", "-"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto offered = lines(run(args).out);
        SCOPED_TRACE(c.words.back());
        for (const auto &o : c.left_out)
            EXPECT_EQ(std::count(offered.begin(), offered.end(), o), 0) << o;
        for (const auto &o : c.offered)
            EXPECT_EQ(std::count(offered.begin(), offered.end(), o), 1) << o;
    }
}

// The shell takes a name as the manager holds it: "~root" is not
// expanded into a home directory, "$HOME" not into a variable.
TEST_F(Contract, TheShellCompletionQuotesNames)
{
    human({"vsan", "create", "60", "--name", "~root"});
    human({"vsan", "create", "61", "--name", "$HOME"});
    const std::string script = std::string("source ") + VSANCTL_SOURCE_DIR +
                               "/tools/vsanctl/completion/vsanctl.bash; "
                               "COMP_WORDS=(" VSANCTL_PATH " vsan show \"$1\"); COMP_CWORD=3; _vsanctl; "
                               "printf \"%s\\n\" \"${COMPREPLY[@]}\"";
    for (const auto &[typed, offered] : std::vector<std::pair<std::string, std::string>>{
             {"~r", "\\~root\n"}, {"$H", "\\$HOME\n"}, {"ea", "east\n"}}) {
        SCOPED_TRACE(typed);
        std::string line = "bash -c '" + script + "' completion '" + typed + "'";
        // NOLINTNEXTLINE(cert-env33-c): the test's own fixed command line; bash runs the completion as a shell does
        FILE *p = popen(line.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
        EXPECT_EQ(out, offered);
    }
}

} // namespace
} // namespace vsanctl_test
