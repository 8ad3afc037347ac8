// Ports, trunks, members, iSCSI devices, FC timers and texts, against the
// seeded simulator.
#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Ports = Vsanctl;

TEST_F(Ports, PlainMembershipReadAndChanged)
{
    json shown = ok({"port", "show", "100", "102"});
    EXPECT_EQ(shown["ports"], json::parse(R"([{"port": 100, "vsan": 10}, {"port": 102, "vsan": 20}])"));
    std::string table = human({"port", "show", "100", "200"});
    // One header line and one row for each of the two ports.
    EXPECT_EQ(lines(table).size(), 3u);
    expect_aligned(table, {"PORT", "VSAN"});

    json active = ok({"port", "active", "100", "102", "200"});
    EXPECT_EQ(active["ports"], json::array({100, 102, 200}));
    // The first and second lists run in parallel: port 100 goes with VSAN 10 and port 200 with
    // VSAN 1. Port 102 is in VSAN 20, so it is missing from both.
    EXPECT_EQ(active["first"], json::array({100, 200})) << "port 102 is in an inactive VSAN";
    EXPECT_EQ(active["second"], json::array({10, 1}));

    json moved = ok({"port", "set", "102", "11"});
    // The port id is the port number in the upper four bytes: 0x66 is 102, followed by four zero
    // bytes.
    EXPECT_EQ(moved, json::parse(R"({"port": 102, "port_id": "0000006600000000", "vsan": 11})"));
    EXPECT_EQ(ok({"port", "show", "102"})["ports"][0]["vsan"], 11);
    // A port can also be given as its raw id. The answer then has no plain port number, so the
    // next line confirms through port show that 0x65, port 101, was the one that moved.
    EXPECT_EQ(ok({"port", "set", "hex:0000006500000000", "1"})["port"], nullptr);
    EXPECT_EQ(ok({"port", "show", "101"})["ports"][0]["vsan"], 1);

    // These lists depend on the moves above: port 101 is now in VSAN 1 and port 102 in VSAN 11,
    // which leaves port 100, 0x64 in its entry, for VSAN 10.
    EXPECT_EQ(human({"members", "10"}), "PORT  ENTRY\n100   0000006400000001\n");
    EXPECT_EQ(human({"port", "active", "100", "200"}), "ports:        100,200\nfirst list:   100,200\nsecond list:  10,1\n");

    json members = ok({"members", "11"});
    EXPECT_EQ(members["trunking"], false);
    EXPECT_EQ(members["members"], json::parse(R"([{"port": 102, "entry": "0000006600000001"}])"));

    result unknown = run({"port", "show", "999"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "vsanctl: VSAN of port 999: manager status (0x4019010a)\n");
    // Only the last digit differs from the id accepted above. The refusal is a manager status with
    // exit status 1, not a usage error.
    result bad_id = run({"port", "set", "hex:0000006500000001", "1"});
    EXPECT_EQ(bad_id.status, 1);
    EXPECT_NE(bad_id.err.find("(0x4019010b)"), std::string::npos) << bad_id.err;
}

TEST_F(Ports, TrunksReadAndReplaced)
{
    json shown = ok({"trunk", "show", "200"});
    EXPECT_EQ(shown["ports"][0]["vsans"], json::array({1, 10, 11}));
    EXPECT_EQ(human({"trunk", "show", "200"}), "PORT  VSANS\n200   1,10-11\n");

    // The whole trunk list is replaced, and the command echoes both the argument word and the
    // unfolded list. The next line reads it back from the manager to compare.
    json set = ok({"trunk", "set", "200", "1,10-11,20,30", "--arg", "3"});
    EXPECT_EQ(set["arg"], 3);
    EXPECT_EQ(set["vsans"], json::array({1, 10, 11, 20, 30}));
    EXPECT_EQ(ok({"trunk", "show", "200"})["ports"][0]["vsans"], set["vsans"]);

    json active = ok({"trunk", "active", "200"});
    EXPECT_EQ(active["asked"], 200);
    EXPECT_EQ(active["port"], 200);
    // The list set above is 1, 10, 11, 20 and 30; the active list is that list without 20.
    EXPECT_EQ(active["vsans"], json::array({1, 10, 11, 30})) << "VSAN 20 is not active";

    // Port 200 is a trunking member of VSAN 20 only because of the set above. Its entry begins
    // with 0xc8, which is 200, and ends in zero where the plain entries end in 1.
    json trunking = ok({"members", "20", "--trunking"});
    EXPECT_EQ(trunking["trunking"], true);
    EXPECT_EQ(trunking["members"], json::parse(R"([{"port": 200, "entry": "000000c800000000"}])"));

    // The word none stands for the empty set. It clears the trunk instead of adding to it, and is
    // printed as an empty array in JSON and as none in the table.
    ok({"trunk", "set", "200", "none"});
    EXPECT_EQ(ok({"trunk", "show", "200"})["ports"][0]["vsans"], json::array());
    EXPECT_EQ(human({"trunk", "show", "200"}), "PORT  VSANS\n200   none\n");
}

TEST_F(Ports, IscsiDeviceListsAndRangesThroughTheManager)
{
    json got = ok({"iscsi", "get", "iqn.lab:disk1"});
    EXPECT_EQ(got, json::parse(R"({"name": "iqn.lab:disk1", "vsans": [1, 10]})"));

    // Sets go out through the library and come back printed folded.
    const std::pair<const char *, const char *> ranges[] = {
        {"1-10,20,4000-4094", "1-10,20,4000-4094"},
        {"5,3,4", "3-5"},
        {"10-20:5", "10,15,20"},
        {"1,4094", "1,4094"},
        {"none", "none"},
    };
    // Every round writes the same device, so the expected text matches only because a set replaces
    // the former list. The stepped range 10-20:5 comes back as 10,15,20, since its members are not
    // adjacent.
    for (const auto &[given, printed] : ranges) {
        SCOPED_TRACE(given);
        json set = ok({"iscsi", "set", "iqn.lab:disk1", given, "--word", "9"});
        EXPECT_EQ(set["list_word"], 9);
        std::string text = human({"iscsi", "get", "iqn.lab:disk1"});
        EXPECT_EQ(text, "device:  iqn.lab:disk1\nvsans:   " + std::string(printed) + "\n");
    }
}

TEST_F(Ports, FcTimersAndTexts)
{
    // The range covers ten VSANs, but the answer holds only 1 and 10, the ones of the seed that
    // fall inside it.
    json timers = ok({"fctimer", "1-10", "--selector", "1"});
    EXPECT_EQ(timers["selector"], 1);
    EXPECT_EQ(timers["vsans"], json::array({1, 10}));
    EXPECT_EQ(timers["values"], json::parse(R"([{"vsan": 1, "value": 2000}, {"vsan": 10, "value": 4000}])"));
    std::string table = human({"fctimer", "1,10", "--selector", "1"});
    EXPECT_NE(table.find("selector:  1\n"), std::string::npos) << table;
    // The selector line stands above the table and has other columns, so the alignment check
    // starts at the header.
    expect_aligned(table.substr(table.find("VSAN")), {"VSAN", "VALUE"});

    // These texts are compared to the byte, final newline included, in JSON as well as in plain
    // output.
    EXPECT_EQ(ok({"debug-flags"})["text"], "flags: none\n");
    EXPECT_EQ(human({"ascii"}), "vsan database\n  vsan 10 name east\n");
}

} // namespace
} // namespace vsanctl_test
