// The command line with no manager: usage errors, the no-manager message,
// and the commands that need no manager (decode, iscsi default).
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"

namespace vsanctl_test {
namespace {

using json = nlohmann::json;

// A private runtime directory in which no manager listens.
class NoManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters in place, so the path has to sit in a
        // writable string. Afterwards dir_ holds the real directory name, which the tests compare
        // with the error text.
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vsanctl-none.XXXXXX";
        dir_ = tmpl;
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        setenv("VSAN_RUNTIME_DIR", dir_.c_str(), 1);
    }
    // rmdir removes only an empty directory, so a test that creates a file in dir_ must delete it
    // before it ends.
    void TearDown() override { rmdir(dir_.c_str()); }
    std::string dir_;
};

TEST_F(NoManager, OneLineNamesTheDirectoryAndHowToStartTheSimulator)
{
    // The cases cover a plain command, one with --json and one from the sim group. Even with
    // --json the error is plain text on stderr and stdout stays empty. The whole message is
    // compared, so a change of wording in the tool has to be made here too.
    for (const auto &args : std::vector<std::vector<std::string>>{{"vsan", "list"}, {"--json", "monitor"}, {"sim", "dump"}}) {
        result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vsanctl: no VSAN manager is listening in " + dir_ + " (start one with \"vsan-simd --runtime-dir " +
                             dir_ + "\", or set VSAN_RUNTIME_DIR to the directory of a running one)\n");
    }
}

struct usage_case {
    std::vector<std::string> args;
    const char *message; // part of stderr
};

// Every one of these fails before anything is sent: exit 2, not 1, and no
// word about the missing manager.
TEST_F(NoManager, UsageErrorsExitTwoAndSayWhy)
{
    // Range messages quote the part that failed, not the whole argument: "1,,2" has an empty
    // middle part, hence the empty quotes. 4096 is one above the highest VSAN id. "attr set 10 7"
    // gives an id with no value, "hex:0" has a single digit, and "hex:0102" gives 2 bytes where a
    // port needs 8.
    const usage_case cases[] = {
        {{}, "Usage: vsanctl"},
        {{"frobnicate"}, "frobnicate"},
        {{"vsan"}, "subcommand is required"},
        {{"vsan", "create"}, "VSANS is required"},
        {{"vsan", "create", "5-3"}, "bad VSAN range \"5-3\": the start is above the end"},
        {{"vsan", "remove", "1,,2"}, "bad VSAN range \"\": empty part"},
        {{"vsan", "state", "4000-4096"}, "bad VSAN range \"4000-4096\": VSAN ids run from 0 to 4095"},
        {{"vsan", "create", "1-5", "--name", "x"}, "--name names one VSAN"},
        {{"vsan", "create", "7", "--arg", "-1"}, "--arg"},
        {{"attr", "set", "10", "7"}, "pairs"},
        {{"attr", "set", "10", "7", "hex:0"}, "odd hex digit"},
        {{"attr", "get", "10", "colour"}, "attribute id"},
        {{"find", "7", "str:"}, "at least one byte"},
        {{"global", "get", "--vdc", "0"}, "VDC ids run from 1 to 256"},
        {{"port", "set", "5", "4096"}, "\"4096\""},
        {{"port", "set", "hex:0102", "10"}, "exactly 8 bytes"},
        {{"trunk", "set", "5", "x"}, "bad VSAN range \"x\": not a number"},
        {{"--timeout", "soon", "vsan", "list"}, "--timeout"},
        {{"decode", "00000000"}, "--reply OPCODE or --notification KIND"},
        {{"decode", "--reply", "999", "00000000"}, "no decoder for \"999\""},
        {{"decode", "--reply", "create", "0g"}, "not a hex digit"},
        {{"decode", "--notification", "vsan_created", "00"}, "vsan_created"},
        {{"sim", "fault", "set", "create"}, "say what the fault does"},
        {{"sim", "emit", "vsan_renamed"}, "vsan_renamed"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        // The cases share the same assertions, so the joined arguments are what tells a reader
        // which one failed.
        SCOPED_TRACE(line);
        result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no VSAN manager"), std::string::npos) << r.err;
    }
}

TEST_F(NoManager, HelpAtEveryLevelHasAnExample)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"vsan", "--help"}, {"vsan", "create", "--help"}, {"sim", "fault", "set", "--help"}}) {
        result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vsanctl "), std::string::npos) << r.out;
    }
    result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(v.out.rfind("vsanctl ", 0), 0u) << v.out;
}

TEST_F(NoManager, LocalCommandsNeedNoManager)
{
    result def = run({"--json", "iscsi", "default"});
    EXPECT_EQ(def.status, 0) << def.err;
    EXPECT_EQ(json::parse(def.out)["vsans"], json::array({1}));

    // A payload from an argument in several words, from stdin, and from a file.
    std::string words = "00000000 0000000a 00000000 00000000 00000001 00000001 00000001 00000004 00000001";
    // The payload goes in as two arguments: the first 8 digits, then the text after the blank at
    // index 8, which still has blanks inside it. The decoder has to join the arguments and skip
    // the blanks.
    result arg = run({"--json", "decode", "--notification", "range_config", words.substr(0, 8), words.substr(9)});
    ASSERT_EQ(arg.status, 0) << arg.err;
    json d = json::parse(arg.out);
    EXPECT_EQ(d["form"], "single");
    // The first word, 0, selects the single form, and the next three are the info words 10, 0, 0.
    // After them come the state change 1, a count of 1 and one record with id 1, length 4 and
    // value 1.
    EXPECT_EQ(d["info"]["words"], json::array({10, 0, 0}));
    EXPECT_EQ(d["state"]["value"], 1);

    // With no payload argument the hex is read from stdin: status 0x40190102, then VSAN id 5. The
    // non-zero status makes the exit code 1, yet the decoded JSON is still printed with the id in
    // it.
    result in = run({"--json", "decode", "--reply", "109"}, "4019010200000005\n");
    EXPECT_EQ(in.status, 1) << "the decoder answered the manager's status";
    json id = json::parse(in.out);
    EXPECT_EQ(id["status"], 0x40190102u);
    EXPECT_EQ(id["vsan"], 5);
    EXPECT_EQ(in.err, "vsanctl: decode reply 109: manager status (0x40190102)\n");

    std::string file = dir_ + "/payload.hex";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it. The colons check that separators between bytes are
    // accepted.
    std::ofstream(file) << "00:00:00:00\n";
    result f = run({"decode", "--reply", "remove", "--file", file});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("status:  0x00000000 (success)"), std::string::npos) << f.out;
    // TearDown could not remove the directory with this file still in it.
    unlink(file.c_str());
}

} // namespace
} // namespace vsanctl_test
