// VSANs and their attributes, against the seeded simulator.
#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Vsans = Vsanctl;

TEST_F(Vsans, ListShowsSeededVsansWithStateAndMediaInAFewRequests)
{
    ok({"sim", "log", "--clear"});
    json doc = ok({"vsan", "list"});
    ASSERT_EQ(doc["vsans"].size(), 5u);
    std::vector<uint32_t> ids;
    for (const auto &v : doc["vsans"])
        ids.push_back(v["vsan"]);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 10, 11, 20, 30}));
    const json &east = doc["vsans"][1];
    EXPECT_EQ(east["name"], "east");
    EXPECT_EQ(east["state"], 1);
    EXPECT_EQ(east["state_name"], "active");
    EXPECT_EQ(east["media_type"], 1);
    EXPECT_EQ(east["media_type_name"], "fc");
    EXPECT_EQ(east["attribute_count"], 5) << "state, media type, name, 7 and 8";
    EXPECT_EQ(east["attributes"].size(), 5u);
    EXPECT_EQ(doc["vsans"][3]["state"], 2);
    EXPECT_EQ(doc["vsans"][3]["state_name"], "suspended");
    EXPECT_EQ(doc["vsans"][4]["media_type"], 2);
    EXPECT_EQ(doc["vsans"][4]["media_type_name"], "fcoe");
    // One query finds the VSANs, one read each: not one per possible id.
    json log = calls();
    ASSERT_EQ(log.size(), 6u) << log.dump();
    EXPECT_EQ(log[0]["request"], "find");
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_EQ(log[i]["request"], "attr_update");

    std::string table = human({"vsan", "list", "1-20"});
    auto rows = lines(table);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].rfind("VSAN", 0), 0u);
    EXPECT_NE(rows[2].find("1 (active)"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("1 (fc)"), std::string::npos) << rows[2];
    EXPECT_NE(rows[4].find("2 (suspended)"), std::string::npos) << rows[4];
    expect_aligned(table, {"VSAN", "NAME", "STATE", "MEDIA", "ATTRIBUTES"});
    EXPECT_EQ(human({"vsan", "list", "100-200"}), "VSAN  NAME  STATE  MEDIA  ATTRIBUTES\n(no VSAN in 100-200)\n");
}

// Names are the manager's bytes: a table shows them escaped and aligned by
// the columns a terminal gives them, JSON carries them as they are.
TEST_F(Vsans, NamesWithControlAndWideCharacters)
{
    const std::string wide = "ünïcødé-名前", control = "bad\nname\x1b[31m";
    human({"vsan", "create", "50", "--name", wide});
    human({"vsan", "create", "51", "--name", control});
    std::string table = human({"vsan", "list", "1,50-51"});
    auto rows = lines(table);
    ASSERT_EQ(rows.size(), 4u) << "no row split: " << table;
    EXPECT_NE(rows[2].find(wide + "       1 (active)"), std::string::npos) << table;
    EXPECT_NE(rows[3].find("bad\\nname\\x1b[31m  1 (active)"), std::string::npos) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    expect_aligned(table, {"VSAN", "NAME", "STATE"});
    json doc = ok({"vsan", "list", "50-51"});
    EXPECT_EQ(doc["vsans"][0]["name"], wide);
    EXPECT_EQ(doc["vsans"][1]["name"], control);
    EXPECT_EQ(ok({"vsan", "show", wide})["vsan"], 50);
    EXPECT_NE(human({"vsan", "show", "51"}).find("name:        bad\\nname\\x1b[31m\n"), std::string::npos);
    // A name that would reorder or hide what follows it reads as written.
    const std::string reordering = "abc\u202etxt.exe\u200b";
    human({"vsan", "create", "52", "--name", reordering});
    EXPECT_EQ(lines(human({"vsan", "list", "52"}))[1], "52    abc\\u202etxt.exe\\u200b  1 (active)  1 (fc)  4");
    EXPECT_EQ(ok({"vsan", "list", "52"})["vsans"][0]["name"], reordering);
}

TEST_F(Vsans, CreateLookUpShowRemove)
{
    json created = ok({"vsan", "create", "50", "--name", "north"});
    EXPECT_EQ(created["created"], json::parse(R"([{"vsan": 50, "name": "north"}])"));
    EXPECT_EQ(human({"vsan", "create", "51", "--name", "south"}), "created VSAN 51\n");

    EXPECT_EQ(ok({"vsan", "id", "north"})["vsan"], 50);
    EXPECT_EQ(human({"vsan", "id", "south"}), "51\n");

    json shown = ok({"vsan", "show", "north"});
    EXPECT_EQ(shown["vsan"], 50);
    EXPECT_EQ(shown["name"], "north");
    EXPECT_EQ(shown["state"], 1);
    EXPECT_EQ(shown["state_name"], "active");
    EXPECT_EQ(shown["attribute_count"], 4);
    std::vector<uint32_t> attr_ids;
    for (const auto &a : shown["attributes"])
        attr_ids.push_back(a["id"]);
    EXPECT_EQ(attr_ids, (std::vector<uint32_t>{1, 2, 3, 4})) << "state, media type, create_arg and name as the manager keeps them";

    std::string text = human({"vsan", "show", "10"});
    EXPECT_NE(text.find("state:       1 (active)\nmedia type:  1 (fc)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("str:blue"), std::string::npos) << text;
    expect_aligned(text.substr(text.find("ATTR")), {"ATTR", "NAME", "LENGTH", "VALUE"});

    json states = ok({"vsan", "state", "10,20"});
    EXPECT_EQ(states["vsans"], json::parse(R"([{"vsan": 10, "state": 1, "state_name": "active"},
                                               {"vsan": 20, "state": 2, "state_name": "suspended"}])"));
    EXPECT_EQ(human({"vsan", "state", "20"}), "VSAN  STATE\n20    2 (suspended)\n");
    // The manager answers a status word in place of the state of a VSAN it
    // does not hold: that is an error, not a state.
    result missing = run({"vsan", "state", "19-20"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "vsanctl: state of VSAN 19: " + text_of(0x40190102) + " (vsan_not_found, 0x40190102)\n");
    // States read before the refusal are shown, then the refusal.
    result after = run({"vsan", "state", "20-21"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.out, "VSAN  STATE\n20    2 (suspended)\n");
    EXPECT_EQ(after.err, "vsanctl: state of VSAN 21: " + text_of(0x40190102) + " (vsan_not_found, 0x40190102)\n");
    result missing_json = run({"--json", "vsan", "state", "12"});
    EXPECT_EQ(missing_json.status, 1);
    json error = json::parse(missing_json.out);
    EXPECT_EQ(error["status"], 0x40190102u);
    EXPECT_EQ(error["status_name"], "vsan_not_found");
    EXPECT_EQ(error["status_text"], text_of(0x40190102));
    EXPECT_EQ(error["vsans"], json::array());

    EXPECT_EQ(ok({"vsan", "remove", "50-51"})["removed"], json::array({50, 51}));
    result gone = run({"vsan", "id", "north"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "vsanctl: look up VSAN \"north\": " + text_of(0x40190102) + " (vsan_not_found, 0x40190102)\n");
}

TEST_F(Vsans, BulkFormsMakeOneRequestPerVsanAndStopAtTheFirstFailure)
{
    json doc = ok({"vsan", "create", "100-102,110-120:5", "--name-prefix", "lab"});
    ASSERT_EQ(doc["created"].size(), 6u);
    EXPECT_EQ(doc["created"][3], json::parse(R"({"vsan": 110, "name": "lab110"})"));
    EXPECT_EQ(ok({"vsan", "id", "lab115"})["vsan"], 115);

    // 10 exists: 8 and 9 are made, then the run stops; 11 is not tried.
    result r = run({"--json", "vsan", "create", "8-12"});
    EXPECT_EQ(r.status, 1);
    json partial = json::parse(r.out);
    EXPECT_EQ(partial["created"], json::parse(R"([{"vsan": 8, "name": "vsan8"}, {"vsan": 9, "name": "vsan9"}])"));
    EXPECT_EQ(partial["failed"]["vsan"], 10);
    EXPECT_EQ(partial["failed"]["status"], 0x40190103u);
    EXPECT_EQ(partial["failed"]["status_name"], "vsan_exists");
    EXPECT_EQ(partial["requested"], 5);
    EXPECT_EQ(partial["complete"], false);
    EXPECT_EQ(partial["status_name"], "vsan_exists");
    EXPECT_EQ(r.err, "vsanctl: create VSAN 10: " + text_of(0x40190103) + " (vsan_exists, 0x40190103); stopped after 2 of 5\n");

    // --continue goes on past the VSANs that exist, and says which.
    result c = run({"vsan", "create", "9-12", "--continue"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "created VSAN 12; skipped VSANs 9-11 (vsan_exists)\n");
    json skipped = ok({"vsan", "remove", "12-13", "--continue"});
    EXPECT_EQ(skipped["removed"], json::array({12}));
    EXPECT_EQ(skipped["skipped"][0]["vsan"], 13);
    EXPECT_EQ(skipped["skipped"][0]["status_name"], "vsan_not_found");
    EXPECT_EQ(skipped["complete"], true);

    result h = run({"vsan", "remove", "100-103"});
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.out, "removed VSANs 100-102\n");
    EXPECT_EQ(h.err, "vsanctl: remove VSAN 103: " + text_of(0x40190102) + " (vsan_not_found, 0x40190102); stopped after 3 of 4\n");
    EXPECT_EQ(ok({"vsan", "remove", "110-120:5"})["removed"], json::array({110, 115, 120}));
    EXPECT_EQ(ok({"vsan", "list", "100-130"})["vsans"], json::array());
}

TEST_F(Vsans, AttributesReadWrittenFoundAndRemoved)
{
    json set = ok({"attr", "set", "20", "7", "str:blue", "8", "7", "9", "hex:00ff", "12", "str0:x"});
    ASSERT_EQ(set["attributes"].size(), 4u);
    EXPECT_EQ(set["attributes"][0]["value"], "str:blue");
    EXPECT_EQ(set["attributes"][1]["number"], 7);
    EXPECT_EQ(set["attributes"][2]["hex"], "00ff");
    EXPECT_EQ(set["attributes"][3]["value"], "str0:x");

    json one = ok({"attr", "get", "20", "9"});
    EXPECT_EQ(one["attributes"], json::array({set["attributes"][2]}));
    json state = ok({"attr", "get", "20", "state"});
    EXPECT_EQ(state["attributes"][0]["number"], 2);
    EXPECT_EQ(ok({"attr", "get", "10", "media-type"})["attributes"][0]["meaning"], "fc");
    EXPECT_EQ(ok({"attr", "get", "20"})["attributes"].size(), 7u);

    EXPECT_EQ(ok({"find", "7", "str:blue"})["vsans"], json::array({10, 11, 20}));
    EXPECT_EQ(human({"find", "state", "active"}), "1,10-11,30\n");
    EXPECT_EQ(ok({"find", "7", "str:green"})["vsans"], json::array());
    EXPECT_EQ(ok({"active-fc"})["vsans"], json::array({1, 10, 11}));

    EXPECT_EQ(ok({"attr", "remove", "20", "7"})["removed"], 7);
    result absent = run({"attr", "get", "20", "7"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "vsanctl: attribute 7 of VSAN 20: not set\n");
    result again = run({"attr", "remove", "20", "7"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vsanctl: remove attribute 7 of VSAN 20: " + text_of(0x40190106) + " (attr_not_found, 0x40190106)\n");

    // A VSAN by name wherever one is taken; id: and name: say which.
    EXPECT_EQ(ok({"attr", "get", "east", "8"})["vsan"], 10);
    EXPECT_EQ(ok({"attr", "get", "id:10", "8"})["vsan"], 10);
    EXPECT_EQ(ok({"attr", "set", "name:west", "8", "9"})["vsan"], 11);
    result nameless = run({"attr", "get", "name:10", "8"});
    EXPECT_EQ(nameless.status, 1) << "no VSAN is named 10";
    EXPECT_NE(nameless.err.find("look up VSAN \"10\": "), std::string::npos) << nameless.err;

    // The attributes any VSAN has, without a value.
    EXPECT_EQ(ok({"find", "8"})["vsans"], json::array({10, 11, 20}));
    EXPECT_EQ(human({"find", "name"}), "1,10-11,20,30\n");
}

TEST_F(Vsans, GlobalAttributesPerVdc)
{
    json all = ok({"global", "get"});
    EXPECT_TRUE(all["vdc"].is_null());
    ASSERT_EQ(all["attributes"].size(), 2u);
    EXPECT_EQ(all["attributes"][1]["value"], "str:switch-1");
    EXPECT_EQ(ok({"global", "get", "200"})["attributes"][0]["number"], 5);
    EXPECT_EQ(human({"global", "get"}), "ATTR  NAME  LENGTH  VALUE\n"
                                        "200   -     4       5\n"
                                        "201   -     8       str:switch-1\n");

    json second = ok({"global", "get", "--vdc", "2"});
    EXPECT_EQ(second["vdc"], 2);
    ASSERT_EQ(second["attributes"].size(), 1u);
    EXPECT_EQ(second["attributes"][0]["id"], 200);
    EXPECT_EQ(second["attributes"][0]["number"], 6);
    ok({"global", "set", "300", "str:edge", "--vdc", "2"});
    EXPECT_EQ(ok({"global", "get", "300", "--vdc", "2"})["attributes"][0]["value"], "str:edge");
    result first = run({"global", "get", "300"});
    EXPECT_EQ(first.status, 1) << "VDC 1 kept its own attributes";
    EXPECT_EQ(first.err, "vsanctl: global attribute 300: not set\n");
    EXPECT_EQ(first.out, "");
}

} // namespace
} // namespace vsanctl_test
