// The seed file: what a bad one is refused with, and the dump that seeds a
// new run.
#include "model_fixture.hpp"
#include "model/seed.hpp"

namespace {

// Returns the refusal without its leading "file: ", so that expected messages need not know the
// temporary path, or "accepted" when the model is made. An exception other than load_error passes
// through and fails the test.
std::string load_error_of(const std::string &seed, unsigned vdcs = 1)
{
    temp_dir dir;
    vsan::sim::model_options o;
    o.seed_file = dir.write("bad.json", seed);
    o.vdcs = vdcs;
    try {
        vsan::sim::make_model(o);
    } catch (const vsan::sim::load_error &e) {
        std::string what = e.what();
        // The message names the file first.
        EXPECT_EQ(what.rfind(o.seed_file + ": ", 0), 0u) << what;
        // The 2 skips the ": " after the file name.
        return what.substr(o.seed_file.size() + 2);
    }
    return "accepted";
}

} // namespace

TEST(Seed, BadSeedsNameWhereAndWhat)
{
    struct row {
        const char *seed;
        const char *message; // after "file: "
    } rows[] = {
        {"{\n  \"vsans\": [\n    {\"id\": 1,, }\n", "line 3, column 14: "},
        {"", "line 1, column 1: "},
        {"[]", "/: expected an object"},
        {R"({"vsan": []})", "/: unknown member \"vsan\""},
        {R"({"vsans": [{"name": "a"}]})", "/vsans/0: missing member \"id\""},
        {R"({"vsans": [{"id": 0, "name": "a"}]})", "/vsans/0/id: expected a number from 1 to 4094"},
        {R"({"vsans": [{"id": 1.5, "name": "a"}]})", "/vsans/0/id: expected a whole number"},
        {R"({"vsans": [{"id": 1, "name": "a"}, {"id": 1, "name": "b"}]})", "/vsans/1/id: VSAN 1 is given twice"},
        {R"({"vsans": [{"id": 1, "name": "a"}, {"id": 2, "name": "a"}]})", "/vsans/1/name: the name \"a\" is given twice"},
        {R"({"vsans": [{"id": 1, "name": ""}]})", "/vsans/0/name: expected a VSAN name of 1 to 32 bytes without NUL"},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"x": {"u32": 1}}}]})",
         "/vsans/0/attributes/x: expected a key that is a decimal number from 0 to 4294967295"},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"1": {"u32": 1}}}]})",
         "/vsans/0/attributes/1: attribute 1 is given as \"state\""},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"4": {"str": "b"}}}]})",
         "/vsans/0/attributes/4: attribute 4 is given as \"name\""},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"9": {"hex": "abc"}}}]})",
         "/vsans/0/attributes/9: expected an even number of hex digits"},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"9": {"str": ""}}}]})",
         "/vsans/0/attributes/9: a value holds at least one byte"},
        {R"({"vsans": [{"id": 1, "name": "a", "attributes": {"9": {"u64": 1}}}]})",
         "/vsans/0/attributes/9: unknown value kind \"u64\" (u32, str or hex)"},
        {R"({"vsans": [{"id": 1, "name": "a", "state": -1}]})", "/vsans/0/state: expected a number from 0 to 4294967295"},
        {R"({"globals": {"2": {}}})", "/globals/2: expected a key that is a decimal number from 1 to 1"},
        {R"({"ports": [{"port": 1, "trunk": [5, 5]}]})", "/ports/0/trunk/1: VSAN 5 is listed twice"},
        {R"({"ports": [{"port": 1}, {"port": 1}]})", "/ports/1/port: port 1 is given twice"},
        {R"({"iscsi": [{"name": "d", "vsans": [4095]}]})", "/iscsi/0/vsans/0: expected a number from 1 to 4094"},
        {R"({"fctimers": [{"selector": 1, "vsan": 2, "value": 4294967295}]})",
         "/fctimers/0/value: expected a timer value from 0 to 4294967294"},
        {R"({"texts": {"motd": "hi"}})", "/texts: unknown member \"motd\""},
        {R"({"faults": {}})", "/faults: expected an array"},
    };
    for (const row &r : rows) {
        std::string got = load_error_of(r.seed);
        // Only the start of the message is compared, so the two rows for unparsable text fix the
        // position and leave the parser's own wording open.
        EXPECT_EQ(got.substr(0, std::string(r.message).size()), r.message) << r.seed;
    }
    // The table refuses key "2" under globals with one VDC ("from 1 to 1"); with two VDCs the same
    // key is in range, so the limit follows o.vdcs.
    EXPECT_EQ(load_error_of(R"({"globals": {"2": {"7": {"u32": 1}}}})", 2), "accepted");
}

TEST(Seed, MissingFileIsRefused)
{
    vsan::sim::model_options o;
    o.seed_file = "/nonexistent/seed.json";
    EXPECT_THROW(vsan::sim::make_model(o), vsan::sim::load_error);
}

// Seeds a model, dumps it, seeds a second model from that dump and expects the same dump again. A
// field the dump left out would not show up here if the second dump left it out too.
TEST(Seed, DumpSeedsTheSameDatabase)
{
    temp_dir dir;
    for (const std::string &seed : {std::string(base_seed), read_file(VSAN_EXAMPLE_SEED)}) {
        vsan::sim::model_options o;
        o.seed_file = dir.write("first.json", seed);
        // Two VDCs let a seed hold globals for VDC 2, which a single one would refuse.
        o.vdcs = 2;
        std::vector<vsan::sim::notification> notes;
        json first = model_control(*vsan::sim::make_model(o), {{"op", "dump"}}, notes).at("state");
        o.seed_file = dir.write("second.json", first.dump(2));
        json second = model_control(*vsan::sim::make_model(o), {{"op", "dump"}}, notes).at("state");
        EXPECT_EQ(first, second);
        // Keeps the comparison above from passing on two empty databases.
        EXPECT_FALSE(first.at("vsans").empty());
    }
}

// The form in a dump depends on the bytes, not on the kind used in the seed. 41424344 is printable
// and comes out as "ABCD" although four bytes could be a u32; 00000009 is not text and becomes 9;
// the é makes "café" five bytes, two of them outside ASCII, so it becomes hex.
TEST(Seed, ValuesTakeTheShortestFaithfulForm)
{
    temp_dir dir;
    vsan::sim::model_options o;
    o.seed_file = dir.write("v.json", R"({"vsans": [{"id": 5, "name": "v", "attributes": {
        "10": {"hex": "41424344"}, "11": {"hex": "00000009"}, "12": {"str": "caf\u00e9"}, "13": {"u32": 65}}}]})");
    std::vector<vsan::sim::notification> notes;
    json attrs = model_control(*vsan::sim::make_model(o), {{"op", "dump"}}, notes).at("state").at("vsans")[0].at("attributes");
    EXPECT_EQ(attrs, json::parse(R"({"10": {"str": "ABCD"}, "11": {"u32": 9}, "12": {"hex": "636166c3a9"},
                                     "13": {"u32": 65}})"));
}

// Names that are not UTF-8 come out of a dump as {"hex": ...} and seed
// the same bytes again; UTF-8 names stay plain strings.
TEST(Seed, NamesThatAreNotUtf8SurviveADump)
{
    temp_dir dir;
    vsan::sim::model_options o;
    // c3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so this device name is not
    // valid UTF-8.
    o.seed_file = dir.write("first.json", R"({"vsans": [{"id": 1, "name": "caf\u00e9"}],
                                              "iscsi": [{"name": {"hex": "c328"}}]})");
    std::unique_ptr<vsan::sim::model> m = vsan::sim::make_model(o);
    // m is captured by reference, so after m is replaced below, the same lambda talks to the new
    // model.
    auto call = [&](uint32_t opcode, std::vector<uint8_t> payload) { return m->handle(1, opcode, payload); };
    // create 21 named ff fe; device "d" \xff gets VSAN 1's list
    ASSERT_EQ(call(110, {0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 2, 0xff, 0xfe, 0}).status, 0u);
    // After the name and its NUL come the word 7, a bitmap length of 1 and the byte 0x40, which is
    // 0x80 >> 1 and so VSAN 1.
    ASSERT_EQ(call(142, {'d', 0xff, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0x40}).status, 0u);
    json first = m->dump().at("state");
    EXPECT_EQ(first.at("vsans")[0].at("name"), "caf\u00e9");
    EXPECT_EQ(first.at("vsans")[1].at("name"), json::parse(R"({"hex": "fffe"})"));
    // The new device comes first because the dump is expected in byte order of the names: 64 sorts
    // before c3.
    EXPECT_EQ(first.at("iscsi")[0].at("name"), json::parse(R"({"hex": "64ff"})"));
    EXPECT_EQ(first.at("iscsi")[1].at("name"), json::parse(R"({"hex": "c328"})"));

    o.seed_file = dir.write("second.json", first.dump(2)); // throws for text that is not UTF-8
    // The new model is made while the old one still exists, which works here because o names no
    // state file for them to share.
    m = vsan::sim::make_model(o);
    EXPECT_EQ(m->dump().at("state"), first);
    // Looks the VSAN up by its raw name, length 2 and then ff fe, to show that the reseeded model
    // holds the bytes and not their hex spelling. The reply is a zero status followed by id 21.
    outcome found = call(109, {0, 0, 0, 2, 0xff, 0xfe, 0});
    EXPECT_EQ(found.status, 0u);
    EXPECT_EQ(found.reply, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 21}));

    // An odd number of digits, a name containing NUL (61 00), and a "str" object where a plain
    // string belongs must each be refused.
    for (const char *bad : {R"({"vsans": [{"id": 1, "name": {"hex": "f"}}]})",
                            R"({"vsans": [{"id": 1, "name": {"hex": "6100"}}]})",
                            R"({"vsans": [{"id": 1, "name": {"str": "a"}}]})"}) {
        o.seed_file = dir.write("bad.json", bad);
        EXPECT_THROW(vsan::sim::make_model(o), vsan::sim::load_error) << bad;
    }
}
