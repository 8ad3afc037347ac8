// One message per kind of transport failure, as the host platform reports
// it: timed out, manager gone (with the VSAN a bulk run may have changed),
// message too large, no such VDC; and standard descriptors the caller
// closed, which the host library's descriptors must not take over.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <vsan_host.h>

#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Failures = Vsanctl;

struct failure_case {
    std::vector<std::string> fault; // sim fault set ARGS, or none
    std::vector<std::string> args;
    std::string out;
    std::string err; // "DIR" stands for the runtime directory
};

TEST_F(Failures, EachKindHasItsOwnMessage)
{
    const std::string big(2 * 40000, '0'); // two values that fit the command line, not one message
    const failure_case cases[] = {
        {{"state", "--no-reply"},
         {"--timeout", "300", "vsan", "state", "10"},
         "",
         "state of VSAN 10: timed out: the VSAN manager did not answer within --timeout 300 ms (recv, 0x40190010)"},
        {{"create", "--close", "--skip", "2"},
         {"vsan", "create", "300-305"},
         "created VSANs 300-301\n",
         "create VSAN 302: the VSAN manager in DIR went away (recv, 0x40190010); stopped after 2 of 6; "
         "VSAN 302 may have been created"},
        {{"remove", "--close"},
         {"vsan", "remove", "10"},
         "",
         "remove VSAN 10: the VSAN manager in DIR went away (recv, 0x40190010); VSAN 10 may have been removed"},
        {{},
         {"attr", "set", "10", "100", "hex:" + big, "101", "hex:" + big},
         "",
         "set attributes of VSAN 10: the request is too large for one message (at most 65516 bytes of payload) "
         "(transport, 0x40190011)"},
        {{},
         {"global", "get", "--vdc", "5"},
         "",
         "global attributes: no VSAN manager serves VDC 5 in DIR (transport, 0x40190011)"},
        {{},
         {"raw", "106", "00000000", "--vdc", "5"},
         "",
         "request global_attr_update: no VSAN manager serves VDC 5 in DIR (transport, 0x40190011)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string err = c.err;
        if (auto at = err.find("DIR"); at != std::string::npos)
            err.replace(at, 3, sim_.runtime_dir());
        // Each run from the seed, with the case's fault in force.
        auto fresh = [&] {
            human({"sim", "reset"});
            std::vector<std::string> set = {"sim", "fault", "set"};
            set.insert(set.end(), c.fault.begin(), c.fault.end());
            if (!c.fault.empty())
                human(set);
        };
        fresh();
        result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "vsanctl: " + err + "\n");
        // The same words in the JSON error document, with the library's status.
        fresh();
        std::vector<std::string> as_json = c.args;
        as_json.insert(as_json.begin(), "--json");
        result j = run(as_json);
        json doc = json::parse(j.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << j.out;
        EXPECT_EQ(doc["error"], err);
        EXPECT_EQ(doc["status_name"], c.err.find("(recv,") != std::string::npos ? "recv" : "transport");
    }
}

// A manager killed in the middle of a bulk run: the run stops at once, says
// it went away, and names the VSAN whose request was in flight (the last
// the manager may have made) when one was.
TEST_F(Failures, AManagerThatDiesMidBulkIsNamedAsGone)
{
    uint32_t s = vsan_host_open("watcher", sim_.runtime_dir().c_str(), 1, 10000);
    ASSERT_NE(s, VSAN_HOST_BIND_FAILED);
    child bulk({"vsan", "create", "100-3099"});
    char *reply = nullptr;
    ASSERT_EQ(vsan_host_sim_control(s, R"({"op":"wait_call","request":"create","args":{"vsan":110}})", &reply), 0);
    std::free(reply);
    vsan_host_unbind(s);
    ASSERT_EQ(kill(sim_.pid(), SIGKILL), 0);
    result r = bulk.finish();
    EXPECT_EQ(r.status, 1);
    // "created VSANs 100-N" on stdout; the request for N+1 failed.
    ASSERT_EQ(r.out.rfind("created VSANs 100-", 0), 0u) << r.out;
    uint32_t last = static_cast<uint32_t>(std::stoul(r.out.substr(18)));
    std::string next = std::to_string(last + 1);
    std::string gone = "vsanctl: create VSAN " + next + ": the VSAN manager in " + sim_.runtime_dir() + " went away (";
    EXPECT_EQ(r.err.rfind(gone, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; stopped after " + std::to_string(last - 99) + " of 3000"), std::string::npos) << r.err;
    // Sent and unanswered: it may have been made.  Not sent: it was not.
    bool in_flight = r.err.find("(recv, 0x40190010)") != std::string::npos;
    EXPECT_EQ(r.err.find("; VSAN " + next + " may have been created") != std::string::npos, in_flight) << r.err;
}

// The shell's ">&-": before, the host library's eventfd became stdout and
// took the output (or refused it).  Now /dev/null holds the place.
TEST_F(Failures, AClosedStdoutIsNotReused)
{
    for (const char *args : {"vsan list", "--json find 7 str:blue", "sim log -n 1"}) {
        SCOPED_TRACE(args);
        std::string line = std::string("sh -c '") + VSANCTL_PATH + " " + args + " 2>&1 >&- <&-; echo $?'";
        // NOLINTNEXTLINE(cert-env33-c): the test's own fixed command line; the shell closes the descriptors
        FILE *p = popen(line.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(buf, n), "0\n") << "exit 0 with nothing said";
    }
    EXPECT_EQ(calls().back()["request"], "find") << "the manager saw only requests";
}

} // namespace
} // namespace vsanctl_test
