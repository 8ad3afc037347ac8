// Ports, trunks, members, iSCSI devices, FC timers and texts, against the
// seeded simulator; ports by name in and out (fc1/1 is 16777216).
#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Ports = Vsanctl;

// In hexadecimal fc1/1 is 0x01000000, fc2/1 is 0x01001000 (4096 more) and port-channel1 is
// 0x04000000.
constexpr uint32_t fc1_1 = 16777216, fc1_2 = 16777217, fc1_3 = 16777218, fc2_1 = 16781312, po1 = 67108864;

// The steps build on one another: fc1/3 starts in VSAN 20 and moves to 11, then fc1/1 moves from
// 10 to 20. Reordering them changes what the later listings show.
TEST_F(Ports, PlainMembershipByNameAndNumber)
{
    json shown = ok({"port", "show", "fc1/1", "16777218"});
    EXPECT_EQ(shown["ports"], json::parse(R"([{"port": 16777216, "port_name": "fc1/1", "vsan": 10},
                                              {"port": 16777218, "port_name": "fc1/3", "vsan": 20}])"));
    std::string table = human({"port", "show", "fc1/1", "fc2/1", "port-channel1"});
    // A column is as wide as its longest cell plus two spaces, so the heading moves with the ports
    // asked about.
    EXPECT_EQ(table, "PORT           VSAN\nfc1/1          10\nfc2/1          1\nport-channel1  10\n");

    // "asked" keeps the ports of the request while "active" drops those with no active VSAN.
    // "first" and "second" run in parallel: the port at an index of one belongs to the VSAN at the
    // same index of the other.
    json active = ok({"port", "active", "fc1/1", "fc1/3", "fc2/1"});
    EXPECT_EQ(active["asked"][1], json::parse(R"({"port": 16777218, "port_name": "fc1/3"})"));
    EXPECT_EQ(active["active"], json::parse(R"([{"port": 16777216, "port_name": "fc1/1", "vsan": 10},
                                                {"port": 16781312, "port_name": "fc2/1", "vsan": 1}])"))
        << "fc1/3 is in an inactive VSAN";
    EXPECT_EQ(active["first"], json::array({fc1_1, fc2_1}));
    EXPECT_EQ(active["second"], json::array({10, 1}));
    EXPECT_EQ(human({"port", "active", "fc1/1", "fc2/1"}), "PORT   ACTIVE IN VSAN\nfc1/1  10\nfc2/1  1\n");
    EXPECT_EQ(human({"port", "active", "fc1/3"}), "PORT  ACTIVE IN VSAN\n(none of these ports is active)\n");

    // The VSAN may be given by name, here west for 11. The first four bytes of port_id are the
    // port, 0x01000002, and the last four are zero.
    json moved = ok({"port", "set", "fc1/3", "west"});
    EXPECT_EQ(moved, json::parse(R"({"port": 16777218, "port_name": "fc1/3", "port_id": "0100000200000000", "vsan": 11})"));
    EXPECT_EQ(human({"port", "set", "fc1/3", "11"}), "fc1/3 is in VSAN 11\n");
    EXPECT_EQ(ok({"port", "show", "fc1/3"})["ports"][0]["vsan"], 11);
    // A port id given as raw bytes is not turned back into a port, so "port" is null. Its first
    // half is 0x01000001, which is fc1/2, and the next line reads the move back there.
    EXPECT_EQ(ok({"port", "set", "hex:0100000100000000", "1"})["port"], nullptr);
    EXPECT_EQ(ok({"port", "show", "fc1/2"})["ports"][0]["vsan"], 1);

    EXPECT_EQ(human({"members", "east"}), "PORT           MEMBERSHIP\nfc1/1          active\nport-channel1  active\n");
    json members = ok({"members", "11"});
    EXPECT_EQ(members["trunking"], false);
    // The entry is the port 0x01000002 followed by a word holding the flag, 1, which goes with
    // active being true.
    EXPECT_EQ(members["members"], json::parse(R"([{"port": 16777218, "port_name": "fc1/3", "active": true, "flag": 1,
                                                  "entry": "0100000200000001"}])"));
    // fc1/3 has already left VSAN 20, so fc1/1 is its sole member and index 0 is certain to be it.
    ok({"port", "set", "fc1/1", "20"});
    EXPECT_EQ(ok({"members", "20"})["members"][0]["active"], false) << "VSAN 20 is suspended";
    EXPECT_EQ(human({"members", "20"}), "PORT   MEMBERSHIP\nfc1/1  configured\n");

    // fc9/9 is a well-formed name, so it passes parsing and the refusal comes back as a status
    // from the manager, with exit status 1.
    result unknown = run({"port", "show", "fc9/9"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "vsanctl: VSAN of port fc9/9: " + text_of(0x4019010a) + " (port_not_found, 0x4019010a)\n");
    // This id differs from the accepted form in its second half, which is 1 instead of 0.
    result bad_id = run({"port", "set", "hex:0100000000000001", "1"});
    EXPECT_EQ(bad_id.status, 1);
    EXPECT_NE(bad_id.err.find("(port_id_invalid, 0x4019010b)"), std::string::npos) << bad_id.err;
}

TEST_F(Ports, TrunksReadAndReplaced)
{
    json shown = ok({"trunk", "show", "fc2/1"});
    EXPECT_EQ(shown["ports"][0]["vsans"], json::array({1, 10, 11}));
    EXPECT_EQ(shown["ports"][0]["port_name"], "fc2/1");
    // The table folds neighbouring ids, 10 and 11 into 10-11, where the JSON lists each one.
    EXPECT_EQ(human({"trunk", "show", "fc2/1"}), "PORT   VSANS\nfc2/1  1,10-11\n");

    // Set replaces the whole list, so the VSANs to keep are given again beside the new 20 and 30.
    // The value of --arg is echoed in the output.
    json set = ok({"trunk", "set", "fc2/1", "1,10-11,20,30", "--arg", "3"});
    EXPECT_EQ(set["arg"], 3);
    EXPECT_EQ(set["port_name"], "fc2/1");
    EXPECT_EQ(set["vsans"], json::array({1, 10, 11, 20, 30}));
    EXPECT_EQ(ok({"trunk", "show", "fc2/1"})["ports"][0]["vsans"], set["vsans"]);

    json active = ok({"trunk", "active", "fc2/1"});
    EXPECT_EQ(active, json::parse(R"({"port": 16781312, "port_name": "fc2/1", "asked": 16781312, "asked_name": "fc2/1",
                                      "vsans": [1, 10, 11, 30]})"))
        << "VSAN 20 is not active";

    // fc2/1 is listed here because the set above put VSAN 20 in its trunk; it stays listed, as
    // inactive, while that VSAN is not active.
    json trunking = ok({"members", "20", "--trunking"});
    EXPECT_EQ(trunking["trunking"], true);
    EXPECT_EQ(trunking["members"][0]["port_name"], "fc2/1");
    EXPECT_EQ(trunking["members"][0]["active"], false);

    // The word "none" clears the list. It reads back as an empty array in JSON and as "none" in
    // the table, never as a blank cell.
    ok({"trunk", "set", "fc2/1", "none"});
    EXPECT_EQ(ok({"trunk", "show", "fc2/1"})["ports"][0]["vsans"], json::array());
    EXPECT_EQ(human({"trunk", "show", "fc2/1"}), "PORT   VSANS\nfc2/1  none\n");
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
    // All rows write to the same device, so each one also shows that a set leaves nothing of the
    // row before it. With a stride, 10-20:5 gives 10, 15 and 20, which are not neighbours and so
    // stay unfolded.
    for (const auto &[given, printed] : ranges) {
        SCOPED_TRACE(given);
        json set = ok({"iscsi", "set", "iqn.lab:disk1", given, "--word", "9"});
        EXPECT_EQ(set["list_word"], 9);
        std::string text = human({"iscsi", "get", "iqn.lab:disk1"});
        EXPECT_EQ(text, "device:  iqn.lab:disk1\nvsans:   " + std::string(printed) + "\n");
    }
}

TEST_F(Ports, FcTimersSayTheirSelectorAndWhyATableIsEmpty)
{
    // Ten VSANs are asked about and two have a value; "vsans" names those two, not the range asked
    // for.
    json timers = ok({"fctimer", "1-10", "--selector", "1"});
    EXPECT_EQ(timers["selector"], 1);
    EXPECT_EQ(timers["vsans"], json::array({1, 10}));
    EXPECT_EQ(timers["values"], json::parse(R"([{"vsan": 1, "value": 2000}, {"vsan": 10, "value": 4000}])"));
    std::string table = human({"fctimer", "1,10", "--selector", "1"});
    EXPECT_EQ(table.rfind("FC timer values of selector 1 (every VSAN asked about has one)\n", 0), 0u) << table;
    // The search starts at the line break before the column heading, and the + 1 drops that break,
    // so the alignment check sees the table without its title.
    expect_aligned(table.substr(table.find("\nVSAN") + 1), {"VSAN", "VALUE"});
    EXPECT_EQ(human({"fctimer", "1-5", "--selector", "7"}),
              "FC timer values of selector 7 (VSANs without a value are left out)\nVSAN  VALUE\n"
              "(no VSAN of 1-5 has a value for selector 7)\n");

    // 0xffffffff clears the value, and says so.
    EXPECT_EQ(human({"sim", "fctimer", "1", "10", "0xffffffff"}),
              "FC timer of VSAN 10, selector 1 cleared (and the FC-timer notification sent)\n");
    // A cleared timer is an empty list and not an error: the ok helper still gets its document.
    EXPECT_EQ(ok({"fctimer", "10", "--selector", "1"})["values"], json::array());

    EXPECT_EQ(ok({"debug-flags"})["text"], "flags: none\n");
    EXPECT_EQ(human({"ascii"}), "vsan database\n  vsan 10 name east\n");
}

} // namespace
} // namespace vsanctl_test
