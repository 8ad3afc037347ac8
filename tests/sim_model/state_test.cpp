// The state file: every acknowledged change survives a restart, and a file
// that is not a state database of a known version is refused untouched.
#include <sqlite3.h>

#include "model_fixture.hpp"
#include "model/status.hpp"

namespace {

std::vector<uint8_t> hex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

void sql(const std::string &file, const char *statements)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

using State = ModelTest;

TEST_F(State, RestartKeepsEveryChange)
{
    std::string file = dir.file("state.db");
    start(base_seed, file);
    const std::pair<uint32_t, const char *> changes[] = {
        {110, "0000001400000000000000047765737400"},                              // create 20 "west"
        {111, "00000002"},                                                        // remove 2
        {105, "0000000a000000020000006500000003616263000000010000000400000002"}, // VSAN 10: 101 and state
        {112, "0000000a00000064"},                                                // VSAN 10: remove 100
        {106, "00000001000000c80000000200aa"},                                    // global 200
        {118, "000010000000000000000014"},                                        // port 4096 to 20
        {119, "000000070000000000000009000000010a"},                              // port 7 trunks 4 and 6
        {142, "6400000000070000000140"},                                          // device "d"
    };
    for (const auto &[opcode, payload] : changes)
        ASSERT_EQ(call(opcode, hex(payload)).status, 0u) << opcode;
    control({{"op", "fctimer_set"}, {"selector", 4}, {"vsan", 20}, {"value", 9}});
    control({{"op", "fctimer_set"}, {"selector", 1}, {"vsan", 10}, {"value", 0xFFFFFFFFu}});
    json before = state();

    // A new start reads the file; the seed no longer counts.
    start(R"({"vsans": [{"id": 99, "name": "ignored"}]})", file);
    EXPECT_EQ(state(), before);

    // reset goes back to the seed of this run, and that too is kept.
    control({{"op", "reset"}});
    json seeded = state();
    start(base_seed, file);
    EXPECT_EQ(state(), seeded);
    EXPECT_EQ(seeded.at("vsans")[0].at("id"), 99);
}

TEST_F(State, ForeignFilesAreRefusedUntouched)
{
    std::string text = dir.write("text.db", "this is not a database, and it must stay as it is\n");
    std::string other = dir.file("other.db");
    sql(other, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    std::string newer = dir.file("newer.db");
    start(base_seed, newer);
    m.reset();
    sql(newer, "PRAGMA user_version = 99;");
    for (const std::string &file : {text, other, newer}) {
        std::string bytes = read_file(file);
        try {
            start(base_seed, file);
            ADD_FAILURE() << file << " was accepted";
        } catch (const vsan::sim::load_error &e) {
            EXPECT_NE(std::string(e.what()).find(file + ": header: "), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(file), bytes) << file;
    }
}

TEST_F(State, TamperedRowsAreRefused)
{
    struct row {
        const char *sql, *error;
    };
    for (const row &r : {
             row{"UPDATE ports SET trunk = x'00' WHERE port = 4097;",
                 "table ports row 2: expected a VSAN bitmap of 512 bytes"},
             // The name lives in vsans; a row of attribute 4 beside it would be a second one.
             row{"INSERT INTO vsan_attrs VALUES (10, 4, x'77657374');",
                 "expected an attribute other than 4, which is the VSAN's name in vsans"},
         }) {
        temp_dir files;
        std::string file = files.file("state.db");
        start(base_seed, file);
        m.reset();
        sql(file, r.sql);
        try {
            start(base_seed, file);
            ADD_FAILURE() << "accepted: " << r.sql;
        } catch (const vsan::sim::load_error &e) {
            EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
        }
    }
}

TEST_F(State, OneSimulatorPerFile)
{
    std::string file = dir.file("state.db");
    start(base_seed, file);
    vsan::sim::model_options o;
    o.state_file = file;
    EXPECT_THROW(vsan::sim::make_model(o), vsan::sim::load_error);
    EXPECT_EQ(call(111, hex("0000000a")).status, 0u); // the first one still works
}

TEST_F(State, AChangeTheFileRefusesIsNotMade)
{
    std::string file = dir.file("state.db");
    start(base_seed, file);
    m.reset();
    // The file refuses one row of a change that writes several.
    sql(file, "CREATE TRIGGER refuse BEFORE INSERT ON vsan_attrs WHEN NEW.attr = 666"
              " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    start(base_seed, file);
    json before = state();
    // VSAN 10: set 5 = "ok" and 666 = "no".
    outcome o = call(105, hex("0000000a00000002000000050000000200aa0000029a00000001bb"));
    EXPECT_EQ(o.status, vsan::sim::status::state_write_failed);
    EXPECT_TRUE(o.notes.empty());
    EXPECT_EQ(state(), before);
    EXPECT_EQ(call(105, hex("0000000a00000001000000050000000200aa")).status, 0u);
    json after = state();
    start(base_seed, file);
    EXPECT_EQ(state(), after);
}
