// vsanctl snapshot against the seeded simulator: the seed it writes is the
// simulator's own dump but for the words no request reads, says so on
// stderr, costs a few requests per VSAN, and seeds a simulator that
// answers the same.
#include <cstdlib>
#include <fstream>
#include <map>

#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Snapshot = Vsanctl;

json dump_state()
{
    result r = run({"--json", "sim", "dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out)["state"];
}

// The words no request reads, as the snapshot writes them: 0.
json without_unread_words(json state)
{
    for (auto &p : state["ports"])
        p["trunking_arg"] = 0;
    for (auto &d : state["iscsi"])
        d["list_word"] = 0;
    return state;
}

TEST_F(Snapshot, IsTheDumpButForTheWordsNoRequestReads)
{
    ok({"sim", "log", "--clear"});
    result r = run({"--json", "snapshot", "--iscsi", "iqn.lab:disk1", "--vdcs", "2", "--selectors", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    json seed = json::parse(r.out);
    EXPECT_EQ(seed, without_unread_words(dump_state()));
    EXPECT_EQ(r.out, without_unread_words(dump_state()).dump() + "\n") << "the dump's text, member for member";
    for (const char *said : {"not read: the trunking_arg of 5 ports (no request reads it); written as 0",
                             "not read: the list_word of 1 iSCSI device (no request reads it); written as 0",
                             "not read: iSCSI devices not named with --iscsi",
                             "not read: FC timer values of selectors other than 1 (--selectors)",
                             "not read: ports configured in no VSAN read"})
        EXPECT_NE(r.err.find(std::string("vsanctl: snapshot: ") + said), std::string::npos) << said << "\n" << r.err;

    // One query, three requests per VSAN, one per port, selector and
    // device, the two texts and the globals of each VDC; no control request.
    std::map<std::string, int> per_request;
    for (const auto &c : calls())
        ++per_request[c["request"].get<std::string>()];
    EXPECT_EQ(per_request, (std::map<std::string, int>{{"find", 1},
                                                        {"attr_update", 5},
                                                        {"members", 5},
                                                        {"trunk_members", 5},
                                                        {"trunk", 5},
                                                        {"fctimer", 1},
                                                        {"iscsi_get", 1},
                                                        {"debug_flags", 1},
                                                        {"ascii", 1},
                                                        {"global_attr_update", 2}}));

    // The human form is "sim dump"'s.
    EXPECT_EQ(human({"snapshot", "--iscsi", "iqn.lab:disk1", "--vdcs", "2", "--selectors", "1"}),
              without_unread_words(dump_state()).dump(2) + "\n");
}

TEST_F(Snapshot, ScopeOptionsAndPortsNoListingNames)
{
    // fc1/9 is configured in VSAN 99, which does not exist: no listing names it.
    ok({"port", "set", "fc1/9", "99"});
    json seed = json::parse(run({"--json", "snapshot", "--vsans", "1-10"}).out);
    std::vector<uint32_t> ids, ports;
    for (const auto &v : seed["vsans"])
        ids.push_back(v["id"]);
    for (const auto &p : seed["ports"])
        ports.push_back(p["port"]);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 10}));
    EXPECT_EQ(ports, (std::vector<uint32_t>{16777216, 16777217, 16781312, 67108864})) << "fc1/3 is in VSAN 20";
    EXPECT_EQ(seed["fctimers"].size(), 2u) << "selector 1, VSANs 1 and 10";

    result r = run({"--json", "snapshot", "--vsans", "none", "--ports", "fc1/9,fc4/4", "--selectors", "none"});
    ASSERT_EQ(r.status, 0) << r.err;
    seed = json::parse(r.out);
    EXPECT_EQ(seed["vsans"], json::array());
    EXPECT_EQ(seed["ports"], json::parse(R"([{"port": 16777224, "trunk": [], "trunking_arg": 0, "vsan": 99}])"));
    EXPECT_NE(r.err.find("not read: ports fc4/4 (the manager does not know them)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not read: VSANs and FC timer values outside none (--vsans)"), std::string::npos) << r.err;

    EXPECT_EQ(run({"snapshot", "--ports", "fc0/1"}).status, 2);
    EXPECT_EQ(run({"snapshot", "--selectors", "5-1"}).status, 2);
    EXPECT_EQ(run({"snapshot", "--vsans", "0"}).status, 2);
}

// A manager that does not answer the query for every VSAN is asked VSAN by
// VSAN; a request that fails ends the command with nothing on stdout.
TEST_F(Snapshot, ManagerWithoutTheQueryAndFailures)
{
    ok({"sim", "fault", "set", "find", "--status", "malformed"});
    ok({"sim", "log", "--clear"});
    json seed = json::parse(run({"--json", "snapshot", "--vsans", "1-30"}).out);
    EXPECT_EQ(seed["vsans"].size(), 5u);
    size_t states = 0;
    for (const auto &c : calls())
        states += c["request"] == "state";
    EXPECT_EQ(states, 30u);

    ok({"sim", "fault", "set", "trunk_members", "--status", "no_memory"});
    result r = run({"snapshot"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vsanctl: trunking members of VSAN 1: "), std::string::npos) << r.err;
}

// The snapshot seeds a second simulator whose dump is the snapshot again.
TEST_F(Snapshot, SeedsASimulatorThatDumpsTheSame)
{
    ok({"vsan", "create", "77", "--name", "\xff\xfe"});
    ok({"attr", "set", "77", "300", "hex:00ff"});
    result r = run({"--json", "snapshot", "--iscsi", "iqn.lab:disk1", "--vdcs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string path = sim_.runtime_dir() + "/snapshot.json";
    std::ofstream(path) << r.out;
    std::string first = std::getenv("VSAN_RUNTIME_DIR");
    {
        vsan::sim::testing::simulator second({.seed = path, .args = {"--vdcs", "2"}});
        EXPECT_EQ(dump_state(), json::parse(r.out));
    }
    setenv("VSAN_RUNTIME_DIR", first.c_str(), 1);
}

} // namespace
} // namespace vsanctl_test
