// The state file: every acknowledged change survives a restart, and a file
// that is not a state database of a known version is refused untouched.
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <set>

#include <grp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Every file in dir, by name.
std::set<std::string> files_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The message make_model refuses a start with ("" when it starts).
std::string refusal(const std::string &seed_file, const std::string &state_file)
{
    vsan::sim::model_options o;
    o.seed_file = seed_file;
    o.state_file = state_file;
    try {
        vsan::sim::make_model(o);
    } catch (const vsan::sim::load_error &e) {
        return e.what();
    }
    return "";
}

// refusal() while a write fails once a file would pass 64 KiB (EFBIG in
// place of SIGXFSZ), as it does on a full disk.
std::string refusal_on_a_full_disk(const std::string &seed_file, const std::string &state_file)
{
    rlimit was{};
    if (getrlimit(RLIMIT_FSIZE, &was) != 0)
        return "getrlimit";
    rlimit small = was;
    small.rlim_cur = rlim_t{64} * 1024;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    std::string why = setrlimit(RLIMIT_FSIZE, &small) == 0 ? refusal(seed_file, state_file) : "setrlimit";
    (void)setrlimit(RLIMIT_FSIZE, &was);
    (void)std::signal(SIGXFSZ, old_handler);
    return why;
}

// refusal() in a child process that runs as uid and gid 65534 when this
// one is root (for whom no permission bit makes a file read-only).
std::string refusal_as_other_user(const std::string &seed_file, const std::string &state_file)
{
    if (geteuid() != 0)
        return refusal(seed_file, state_file);
    int p[2];
    if (pipe(p) != 0)
        return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        std::string why = refusal(seed_file, state_file);
        (void)!write(p[1], why.data(), why.size());
        _exit(0);
    }
    close(p[1]);
    std::string why;
    char buf[512];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? why : "the child failed";
}

// Gives path to the user refusal_as_other_user runs as (when this is root).
void give_to_other_user(const std::string &path)
{
    if (geteuid() == 0)
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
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
    EXPECT_NE(refusal(dir.file("seed.json"), text).find(": header: not a vsan-simd state database"), std::string::npos);
}

// A file with one bad row, in either journal mode (and with a journal a
// crash left), is refused before anything is written: no journal switch,
// no change counter raised, no journal made or removed.
TEST_F(State, ARefusedFileStaysByteIdentical)
{
    struct row {
        const char *name, *mode;
        bool keep_wal; // the WAL holds the bad row, as a crash leaves it
    };
    for (const row &r : {row{"rollback journal", "DELETE", false}, row{"WAL", "WAL", false},
                         row{"WAL left by a crash", "WAL", true}}) {
        temp_dir files;
        std::string file = files.file("state.db");
        start(base_seed, file);
        m.reset();
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode = ") + r.mode).c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        if (r.keep_wal)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO fctimers VALUES (1, 5, 4294967295)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        std::set<std::string> names = files_in(files.file(""));
        EXPECT_EQ(names.count("state.db-wal"), r.keep_wal ? 1u : 0u) << r.name;
        std::string bytes = read_file(file), wal = read_file(file + "-wal");

        std::string why = refusal(dir.write("seed.json", base_seed), file);
        EXPECT_NE(why.find(": table fctimers row 2: expected a timer value from 0 to 4294967294"), std::string::npos)
            << r.name << ": " << why;
        EXPECT_EQ(read_file(file), bytes) << r.name;
        EXPECT_EQ(read_file(file + "-wal"), wal) << r.name;
        EXPECT_EQ(files_in(files.file("")), names) << r.name;
    }
}

// A file that cannot be written is refused at start, before SQLite makes
// a journal beside it, with what is read-only.
TEST_F(State, ReadOnlyFilesAreRefusedAtStart)
{
    for (bool directory : {false, true}) {
        temp_dir files;
        std::string file = files.file("state.db");
        start(base_seed, file);
        m.reset();
        std::string bytes = read_file(file);
        if (directory) {
            give_to_other_user(file);
            ASSERT_EQ(chmod(files.file("").c_str(), 0555), 0);
        } else {
            give_to_other_user(files.file(""));
            ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        }
        std::string why = refusal_as_other_user("", file);
        // And a new file cannot be made there either.
        std::string fresh = files.file("fresh.db");
        std::string why_new = directory ? refusal_as_other_user("", fresh) : "";
        (void)chmod(files.file("").c_str(), 0755);
        std::string folder = fs::path(file).parent_path().string();
        std::string expected = directory ? file + ": open: the directory " + folder + " is read-only"
                                         : file + ": open: the state file is read-only";
        EXPECT_EQ(why.substr(0, expected.size()), expected) << why;
        if (directory)
            EXPECT_EQ(why_new, fresh + ": create: the directory " + folder + " is read-only; no file was made");
        EXPECT_EQ(read_file(file), bytes);
        EXPECT_EQ(files_in(files.file("")), std::set<std::string>{"state.db"});
    }
}

// An empty state file is built from the seed only where it may be
// written: a read-only empty one is refused and stays as it is.
TEST_F(State, AReadOnlyEmptyFileIsRefusedAndKept)
{
    temp_dir files;
    std::string file = files.file("state.db");
    { std::ofstream{file}; }
    give_to_other_user(files.file(""));
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    std::string why = refusal_as_other_user("", file);
    std::string expected = file + ": open: the state file is read-only";
    EXPECT_EQ(why.substr(0, expected.size()), expected) << why;
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(files_in(files.file("")), std::set<std::string>{"state.db"});
}

// A full disk while the first state file is made: no file is left, not
// even a part of one, and the next start makes it.
TEST_F(State, AFailedFirstStartLeavesNoFile)
{
    std::string big = R"({"vsans": [)";
    for (int id = 1; id <= 40; ++id)
        big += std::string(id > 1 ? "," : "") + R"({"id": )" + std::to_string(id) + R"(, "name": "v)" +
               std::to_string(id) + R"(", "attributes": {"9": {"hex": ")" + std::string(size_t{60000}, 'a') + R"("}}})";
    big += "]}";
    std::string seed = dir.write("big.json", big);
    temp_dir files;
    std::string file = files.file("state.db");

    std::string why = refusal_on_a_full_disk(seed, file);

    EXPECT_EQ(why.rfind(file + ": create: ", 0), 0u) << why;
    EXPECT_NE(why.find("no file was made"), std::string::npos) << why;
    EXPECT_TRUE(files_in(files.file("")).empty());
    // The same for an empty file that was there: it stays as it was.
    files.write("state.db", "");
    why = refusal_on_a_full_disk(seed, file);
    EXPECT_EQ(why.rfind(file + ": create: ", 0), 0u) << why;
    EXPECT_EQ(files_in(files.file("")), std::set<std::string>{"state.db"});
    EXPECT_EQ(read_file(file), "");

    EXPECT_EQ(refusal(seed, file), "");
    start(big, file);
    EXPECT_EQ(state().at("vsans").size(), 40u);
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
    EXPECT_NE(refusal("", file).find(file + ": open: the state file is in use by another vsan-simd"), std::string::npos)
        << refusal("", file);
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
