// VSANs and their attributes, against the seeded simulator.
#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Vsans = Vsanctl;

TEST_F(Vsans, ListShowsSeededVsansWithStateAndMedia)
{
    json doc = ok({"vsan", "list"});
    // A fatal check, because fixed positions are read below. They follow the ids: index 1 is VSAN
    // 10, index 3 is VSAN 20 and index 4 is VSAN 30.
    ASSERT_EQ(doc["vsans"].size(), 5u);
    std::vector<uint32_t> ids;
    for (const auto &v : doc["vsans"])
        ids.push_back(v["vsan"]);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 10, 11, 20, 30}));
    const json &east = doc["vsans"][1];
    EXPECT_EQ(east["state"]["number"], 1);
    EXPECT_EQ(east["state"]["meaning"], "active");
    EXPECT_EQ(east["media_type"]["meaning"], "fc");
    EXPECT_EQ(east["attributes"], 5) << "state, media type, name, 7 and 8";
    EXPECT_EQ(doc["vsans"][3]["state"]["number"], 2);
    // State 2 has no word, so its meaning is null while the number is still given.
    EXPECT_TRUE(doc["vsans"][3]["state"]["meaning"].is_null());
    EXPECT_EQ(doc["vsans"][4]["media_type"]["number"], 2);

    std::string table = human({"vsan", "list", "1-20"});
    auto rows = lines(table);
    // The range takes in VSANs 1, 10, 11 and 20, which with the header makes five lines. VSAN 10
    // is therefore rows[2].
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].rfind("VSAN", 0), 0u);
    EXPECT_NE(rows[2].find("1 (active)"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("1 (fc)"), std::string::npos) << rows[2];
    expect_aligned(table, {"VSAN", "STATE", "MEDIA", "ATTRIBUTES"});
}

TEST_F(Vsans, CreateLookUpShowRemove)
{
    json created = ok({"vsan", "create", "50", "--name", "north"});
    // The JSON answer is a list even for a single VSAN, the same shape that the bulk form gives.
    EXPECT_EQ(created["created"], json::parse(R"([{"vsan": 50, "name": "north"}])"));
    EXPECT_EQ(human({"vsan", "create", "51", "--name", "south"}), "created VSAN 51\n");

    EXPECT_EQ(ok({"vsan", "id", "north"})["vsan"], 50);
    EXPECT_EQ(human({"vsan", "id", "south"}), "51\n");

    // show takes a name as well as a number; VSAN 50 is found here by the name it was created
    // with.
    json shown = ok({"vsan", "show", "north"});
    EXPECT_EQ(shown["vsan"], 50);
    EXPECT_EQ(shown["name"], "north");
    EXPECT_EQ(shown["state"], 1);
    EXPECT_EQ(shown["state_name"], "active");
    std::vector<uint32_t> attr_ids;
    for (const auto &a : shown["attributes"])
        attr_ids.push_back(a["id"]);
    // A new VSAN starts with exactly these four attributes, although only the name was given.
    EXPECT_EQ(attr_ids, (std::vector<uint32_t>{1, 2, 3, 4})) << "state, media type, create_arg and name as the manager keeps them";

    std::string text = human({"vsan", "show", "10"});
    EXPECT_NE(text.find("state:  1 (active)"), std::string::npos) << text;
    EXPECT_NE(text.find("str:blue"), std::string::npos) << text;
    // The lines above the table are not in columns, so the alignment check starts at the header
    // ATTR.
    expect_aligned(text.substr(text.find("ATTR")), {"ATTR", "NAME", "LENGTH", "VALUE"});

    // The answer keeps one entry per VSAN asked for; state_name is null for 20 because state 2 has
    // no word.
    json states = ok({"vsan", "state", "10,20"});
    EXPECT_EQ(states["vsans"], json::parse(R"([{"vsan": 10, "state": 1, "state_name": "active"},
                                               {"vsan": 20, "state": 2, "state_name": null}])"));
    // The manager answers a status word in place of the state of a VSAN it
    // does not hold.
    EXPECT_EQ(human({"vsan", "state", "19-20"}), "VSAN  STATE\n19    0x40190102 (manager status)\n20    2\n");

    // One request per VSAN removes both of the VSANs made above, so the name north must be unknown
    // afterwards.
    EXPECT_EQ(ok({"vsan", "remove", "50-51"})["removed"], json::array({50, 51}));
    result gone = run({"vsan", "id", "north"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "vsanctl: look up VSAN \"north\": manager status (0x40190102)\n");
}

TEST_F(Vsans, BulkFormsMakeOneRequestPerVsanAndStopAtTheFirstFailure)
{
    // The list mixes a plain and a stepped range: 100, 101, 102 and then 110, 115, 120. That makes
    // six VSANs, with 110 at index 3, each named by the prefix and its id.
    json doc = ok({"vsan", "create", "100-102,110-120:5", "--name-prefix", "lab"});
    ASSERT_EQ(doc["created"].size(), 6u);
    EXPECT_EQ(doc["created"][3], json::parse(R"({"vsan": 110, "name": "lab110"})"));
    EXPECT_EQ(ok({"vsan", "id", "lab115"})["vsan"], 115);

    // 10 exists: 8 and 9 are made, then the run stops; 11 is not tried.
    result r = run({"--json", "vsan", "create", "8-12"});
    EXPECT_EQ(r.status, 1);
    // The work done before the failure is still printed on stdout as a full JSON document, with
    // the failing VSAN and its status beside it. Without a name option the names are vsan8 and
    // vsan9.
    json partial = json::parse(r.out);
    EXPECT_EQ(partial["created"], json::parse(R"([{"vsan": 8, "name": "vsan8"}, {"vsan": 9, "name": "vsan9"}])"));
    EXPECT_EQ(partial["failed"]["vsan"], 10);
    EXPECT_EQ(partial["failed"]["status"], 0x40190103u);
    // stderr carries the same failure as one line; the 2 counts the VSANs completed before it.
    EXPECT_EQ(r.err, "vsanctl: stopped after 2 of the VSANs: create VSAN 10: manager status (0x40190103)\n");

    // VSANs 100 to 102 exist from the first create and 103 does not. In plain output, too, the
    // part that was done goes to stdout and the error to stderr.
    result h = run({"vsan", "remove", "100-103"});
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.out, "removed VSANs 100-102\n");
    EXPECT_EQ(h.err, "vsanctl: stopped after 3 of the VSANs: remove VSAN 103: manager status (0x40190102)\n");
    EXPECT_EQ(ok({"vsan", "remove", "110-120:5"})["removed"], json::array({110, 115, 120}));
    // Nothing is left in the whole range, so the three VSANs removed before the failure were not
    // brought back.
    EXPECT_EQ(ok({"vsan", "list", "100-130"})["vsans"], json::array());
}

TEST_F(Vsans, AttributesReadWrittenFoundAndRemoved)
{
    // One command sets four pairs of id and value. In the middle, 8 7 means attribute 8 with the
    // number 7, while the other values carry a prefix that says how to read them.
    json set = ok({"attr", "set", "20", "7", "str:blue", "8", "7", "9", "hex:00ff", "12", "str0:x"});
    ASSERT_EQ(set["attributes"].size(), 4u);
    EXPECT_EQ(set["attributes"][0]["value"], "str:blue");
    EXPECT_EQ(set["attributes"][1]["number"], 7);
    EXPECT_EQ(set["attributes"][2]["hex"], "00ff");
    EXPECT_EQ(set["attributes"][3]["value"], "str0:x");

    json one = ok({"attr", "get", "20", "9"});
    // get returns the very object that set printed, so both show the stored value in the same
    // form.
    EXPECT_EQ(one["attributes"], json::array({set["attributes"][2]}));
    json state = ok({"attr", "get", "20", "state"});
    EXPECT_EQ(state["attributes"][0]["number"], 2);
    EXPECT_EQ(ok({"attr", "get", "10", "media-type"})["attributes"][0]["meaning"], "fc");
    EXPECT_EQ(ok({"attr", "get", "20"})["attributes"].size(), 7u);

    // VSAN 20 is found only because attribute 7 was set to blue above; 10 and 11 have that value
    // from the seed.
    EXPECT_EQ(ok({"find", "7", "str:blue"})["vsans"], json::array({10, 11, 20}));
    // VSAN 20 is left out because its state is 2. VSAN 30 is active but has media type 2, so it is
    // missing from active-fc two lines below.
    EXPECT_EQ(human({"find", "state", "active"}), "1,10-11,30\n");
    EXPECT_EQ(ok({"find", "7", "str:green"})["vsans"], json::array());
    EXPECT_EQ(ok({"active-fc"})["vsans"], json::array({1, 10, 11}));

    EXPECT_EQ(ok({"attr", "remove", "20", "7"})["removed"], 7);
    result absent = run({"attr", "get", "20", "7"});
    EXPECT_EQ(absent.status, 1);
    // Reading an absent attribute is reported as not set, without a status, whereas removing it
    // again brings a status from the manager.
    EXPECT_EQ(absent.err, "vsanctl: attribute 7 of VSAN 20: not set\n");
    result again = run({"attr", "remove", "20", "7"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vsanctl: remove attribute 7 of VSAN 20: manager status (0x40190106)\n");
    // The text has a valid form, so it passes the command line and it is the manager that refuses
    // it; hence exit status 1 and not 2.
    result bad = run({"attr", "set", "20", "state", "str:on"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("(0x40190107)"), std::string::npos) << bad.err;
}

TEST_F(Vsans, GlobalAttributesPerVdc)
{
    json all = ok({"global", "get"});
    // Without --vdc the document says null instead of naming a VDC.
    EXPECT_TRUE(all["vdc"].is_null());
    ASSERT_EQ(all["attributes"].size(), 2u);
    EXPECT_EQ(all["attributes"][1]["value"], "str:switch-1");
    EXPECT_EQ(ok({"global", "get", "200"})["attributes"][0]["number"], 5);
    EXPECT_EQ(human({"global", "get"}), "ATTR  NAME  LENGTH  VALUE\n"
                                        "200   -     4       5\n"
                                        "201   -     8       str:switch-1\n");

    // Attribute 200 is 5 in the default VDC and 6 here, which tells the two sets of attributes
    // apart.
    json second = ok({"global", "get", "--vdc", "2"});
    EXPECT_EQ(second["vdc"], 2);
    ASSERT_EQ(second["attributes"].size(), 1u);
    EXPECT_EQ(second["attributes"][0]["id"], 200);
    EXPECT_EQ(second["attributes"][0]["number"], 6);
    // The attribute is written to VDC 2 only. Reading it there succeeds, and reading it without
    // --vdc must then fail.
    ok({"global", "set", "300", "str:edge", "--vdc", "2"});
    EXPECT_EQ(ok({"global", "get", "300", "--vdc", "2"})["attributes"][0]["value"], "str:edge");
    result first = run({"global", "get", "300"});
    EXPECT_EQ(first.status, 1) << "VDC 1 kept its own attributes";
    EXPECT_EQ(first.err, "vsanctl: global attribute 300: not set\n");
}

} // namespace
} // namespace vsanctl_test
