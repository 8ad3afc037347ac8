// The command line with no manager: usage errors, the no-manager message,
// and the commands that need no manager (decode, iscsi default).
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vsan.h>
#include <vsan_host.h>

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
    for (const auto &args : std::vector<std::vector<std::string>>{{"vsan", "list"}, {"monitor"}, {"sim", "dump"}}) {
        result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vsanctl: no VSAN manager is listening in " + dir_ + " (start one with \"vsan-simd --runtime-dir " +
                             dir_ + "\", or set VSAN_RUNTIME_DIR to the directory of a running one)\n");
    }
    result j = run({"--json", "monitor"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(json::parse(j.out)["error"], j.err.substr(9, j.err.size() - 10));
}

// A directory the host will not use is named, with the reason, never a
// placeholder where the path should be.
TEST_F(NoManager, AnUnsafeRuntimeDirectoryIsNamedWithItsMode)
{
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    result r = run({"vsan", "list"});
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vsanctl: the runtime directory " + dir_ +
                         " cannot be used: mode 0755 gives group or others access (0700 expected) (set "
                         "VSAN_RUNTIME_DIR to the directory of a running manager)\n");
    EXPECT_EQ(r.err.find("no usable"), std::string::npos);
}

TEST_F(NoManager, AFailedWriteOfStdoutIsAnError)
{
    // Help and the version too: what was asked for was not printed.
    for (const auto &args : std::vector<std::vector<std::string>>{{"iscsi", "default"}, {"--json", "iscsi", "default"},
                                                                  {"decode", "--reply", "create", "00000000"},
                                                                  {"--help"}, {"help"}, {"help", "vsan"},
                                                                  {"vsan", "list", "--help"}, {"--version"}}) {
        std::string line = VSANCTL_PATH;
        for (const auto &a : args)
            line += " " + a;
        line += " >/dev/full 2>/dev/null; echo $?";
        // NOLINTNEXTLINE(cert-env33-c): the test's own fixed command line; the shell points stdout at /dev/full
        FILE *p = popen(("sh -c '" + line + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(buf, n), "1\n") << line;
    }
    // The one line on stderr says why.
    // NOLINTNEXTLINE(cert-env33-c): as above
    FILE *p = popen("sh -c 'exec " VSANCTL_PATH " iscsi default 2>&1 >/dev/full'", "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "vsanctl: write to standard output: No space left on device\n");
}

struct usage_case {
    std::vector<std::string> args;
    const char *message; // part of stderr
};

// Every one of these fails before anything is sent: exit 2, not 1, one
// message that starts with "vsanctl:" and names the option or argument at
// fault, and no word about the missing manager.
TEST_F(NoManager, UsageErrorsExitTwoAndSayWhy)
{
    const usage_case cases[] = {
        {{"frobnicate"}, "vsanctl: unknown command \"frobnicate\"; one of: vsan,"},
        {{"vsna"}, "vsanctl: unknown command \"vsna\" (did you mean \"vsan\"?)"},
        {{"vsan", "lsit"}, "vsanctl: unknown command \"vsan lsit\" (did you mean \"list\"?)"},
        {{"sim", "fualt", "list"}, "(did you mean \"fault\"?)"},
        {{"vsan", "list", "--jsn"}, "vsanctl: unknown option \"--jsn\" of vsan list (did you mean \"--json\"?)"},
        {{"vsan", "create", "5", "--nme", "x"}, "(did you mean \"--name\"?)"},
        {{"vsan"}, "vsanctl: vsan: give a command, one of: create, remove, show, id, state, list"},
        {{"sim", "fault"}, "vsanctl: sim fault: give a command, one of: set, clear, list"},
        {{"--timeout", "5"}, "vsanctl: give a command, one of: vsan, attr,"},
        {{"vsan", "create"}, "vsanctl: VSANS is required"},
        {{"vsan", "create", "5-3"}, "bad VSAN range \"5-3\": the start is above the end"},
        {{"vsan", "create", "0"}, "bad VSAN range \"0\": 0 is no VSAN id (they run from 1 to 4094)"},
        {{"vsan", "create", "4095"}, "bad VSAN range \"4095\": 4095 is no VSAN id"},
        {{"vsan", "create", "4096"}, "(they run from 1 to 4094)"},
        {{"vsan", "remove", "1,,2"}, "bad VSAN range \"1,,2\": part 2 is empty"},
        {{"vsan", "remove", "1-10:x"}, "bad VSAN range \"1-10:x\": stride \"x\" is not a number"},
        {{"vsan", "state", "4000-4096"}, "bad VSAN range \"4000-4096\": 4096 is no VSAN id"},
        {{"vsan", "create", "1-5", "--name", "x"}, "--name names one VSAN"},
        {{"vsan", "create", "305", "--name", ""}, "--name: a VSAN name has 1 to 32 bytes, not none"},
        {{"vsan", "create", "305", "--name", std::string(33, 'n')}, "--name: a VSAN name has 1 to 32 bytes, not 33"},
        {{"vsan", "create", "305", "--name-prefix", ""}, "--name-prefix: an empty prefix"},
        {{"vsan", "create", "7", "--arg", "-1"}, "--arg"},
        {{"vsan", "show", "1-3"}, "bad VSAN id \"1-3\": one VSAN id is wanted here"},
        {{"vsan", "id", ""}, "NAME: a VSAN name has 1 to 32 bytes"},
        {{"attr", "set", "10", "7"}, "pairs"},
        {{"attr", "set", "10", "7", "hex:0"}, "odd hex digit"},
        {{"attr", "set", "10", "name", "str:x"}, "attribute 4 (name) is read-only"},
        {{"attr", "set", "10", "state", "str:on"}, "attribute 1 (state) takes a 4-byte value"},
        {{"attr", "set", "10", "media-type", "hex:01"}, "takes a 4-byte value"},
        {{"attr", "remove", "10", "4"}, "read-only"},
        {{"attr", "get", "10", "colour"}, "attribute \"colour\": not an attribute id"},
        {{"attr", "get", "10", "stat"}, "(did you mean \"state\"?)"},
        {{"attr", "get", "0"}, "bad VSAN id \"0\": VSAN ids run from 1 to 4094"},
        {{"find", "7", "str:"}, "at least one byte"},
        {{"global", "get", "--vdc", "0"}, "VDC ids run from 1 to 256"},
        {{"port", "set", "5", "4096"}, "\"4096\""},
        {{"port", "set", "fc0/1", "10"}, "port: \"fc0/1\" names no interface"},
        {{"port", "show", "eth1"}, "names no interface"},
        {{"port", "set", "hex:0102", "10"}, "exactly 8 bytes"},
        {{"trunk", "set", "fc1/1", "x"}, "bad VSAN range \"x\": VSAN id \"x\" is not a number"},
        {{"iscsi", "get", ""}, "DEVICE: an iSCSI name has 1 to 223 bytes, not 0"},
        {{"iscsi", "set", std::string(224, 'd'), "1"}, "1 to 223 bytes, not 224"},
        {{"--timeout", "soon", "vsan", "list"}, "--timeout"},
        {{"--json=false", "vsan", "list"}, "--json: \"false\" is not a form of JSON"},
        {{"decode", "00000000"}, "--reply REQUEST or --notification KIND"},
        {{"decode", "--reply", "999", "00000000"}, "--reply: 999 is the opcode of no request"},
        {{"decode", "--reply", "id", "00"}, "--reply: no reply is called \"id\""},
        {{"decode", "--reply", "port-list", "00"}, "(did you mean \"port_list\"?)"},
        {{"decode", "--reply", "create", "0g"}, "not a hex digit"},
        {{"decode", "--notification", "vsan_created", "00"}, "vsan_created"},
        {{"decode", "--reply", "create", "--file", "/"}, "--file: / is a directory"},
        {{"decode", "--reply", "create", "--file", "/no/such/file"}, "--file: cannot read /no/such/file: No such file"},
        {{"raw", "id"}, "REQUEST: no request is called \"id\""},
        {{"sim", "fault", "set", "create"}, "say what the fault does"},
        {{"sim", "fault", "set", "name-to-id", "--status", "1"}, "REQUEST: no request is called \"name-to-id\" (did you mean \"name_to_id\"?)"},
        {{"sim", "fault", "set", "create", "--status", "vsan_exist"}, "--status: no status is called \"vsan_exist\" (did you mean \"vsan_exists\"?)"},
        {{"sim", "fault", "set", "create", "--status", "1", "--match", "vsan"}, "--match: \"vsan\" is not KEY=VALUE"},
        {{"sim", "log", "--request", "creat"}, "(did you mean \"create\"?)"},
        {{"sim", "log", "-n", "x"}, "-n"},
        {{"sim", "emit", "vsan_renamed"}, "KIND: no notification is called \"vsan_renamed\""},
        {{"sim", "emit", "vsan_deleted"}, "sim emit vsan_deleted: give --vsan VSAN or --words W1,W2,W3"},
        {{"sim", "emit", "vsan_deleted", "--vsan", "0"}, "vsanctl: --vsan: bad VSAN id \"0\""},
        {{"sim", "emit", "fctimer"}, "sim emit fctimer: give --timer WORD"},
        {{"sim", "emit", "fctimer", "--vsan", "1", "--timer", "1"}, "--vsan is not one of its fields"},
        {{"sim", "emit", "range_config"}, "give --vsan VSAN"},
        {{"sim", "emit", "range_config", "--vsan", "10", "--payload-hex", "00"},
         "sim emit range_config: --payload-hex sends its bytes as they are; give it or --vsan, not both"},
        {{"sim", "fault", "set", "create", "--status", "1", "--match", "vsan=1", "--match", "vsan=2"},
         "--match: vsan is given twice"},
        {{"vsan", "show", "id:fabric-a"}, "bad VSAN id \"fabric-a\": \"id:\" takes a number (1-4094); \"name:fabric-a\""},
        {{"attr", "get", "id:1-3"}, "bad VSAN id \"1-3\": one VSAN id is wanted here, not a range"},
        {{"sim", "emit", "iscsi_list"}, "give --name DEVICE"},
        {{"sim", "fctimer", "1", "0", "5"}, "bad VSAN id \"0\": VSAN ids run from 1 to 4094"},
        {{"help", "vsna"}, "(did you mean \"vsan\"?)"},
        {{"help", "vsan", "list", "extra"}, "help: \"vsan list\" has no command \"extra\""},
        // The parser's refusals in our words.
        {{"vsan", "show", "1", "2"}, "vsanctl: vsan show: unexpected argument \"2\""},
        {{"vsan", "list", "1", "2", "3"}, "vsanctl: vsan list: unexpected arguments \"2\" \"3\""},
        {{"sim", "log", "-n", "1", "-n", "2"}, "vsanctl: --lines is given more than once; give it once"},
        {{"decode", "--reply", "create", "--reply", "remove", "00"}, "vsanctl: --reply is given more than once"},
        {{"--timeout"}, "vsanctl: --timeout needs a value"},
        {{"vsan", "create", "5", "--name"}, "vsanctl: --name needs a value"},
        // --json never takes the next word as its value.
        {{"--json", "vsna", "list"}, "vsanctl: unknown command \"vsna\" (did you mean \"vsan\"?)"},
        {{"--json=", "vsan", "list"}, "vsanctl: --json=: an empty value is not a form of JSON"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        if (c.args[0].rfind("--json", 0) != 0)
            EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vsanctl: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no VSAN manager"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("VALUE VALUE"), std::string::npos) << "a parser artefact: " << r.err;
        EXPECT_EQ(r.err.find("REQUIRED"), std::string::npos) << "a parser artefact: " << r.err;
        for (const char *raw : {"At Most", "required but", "not expected", "required MS", "required NAME",
                                "A subcommand is required"})
            EXPECT_EQ(r.err.find(raw), std::string::npos) << "the parser's own words: " << r.err;
    }
}

// --json and -p are flags wherever they stand: the word after them is the
// command's, so help behind them is help.
TEST_F(NoManager, JsonFlagsLeaveTheNextWordAlone)
{
    const std::vector<std::string> help_lines[] = {
        {"--json", "help"}, {"-p", "help"}, {"--json=pretty", "help", "vsan"}, {"--timeout", "5", "help", "vsan"},
        {"-p", "--timeout=5", "help"},
    };
    for (const auto &args : help_lines) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage: vsanctl"), std::string::npos) << r.out;
    }
    EXPECT_EQ(run({"--json", "help", "vsan"}).out, run({"vsan", "--help"}).out);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--json", "iscsi", "default"}, {"iscsi", "--json", "default"}, {"iscsi", "default", "--json", "--json"}}) {
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "{\"vsans\":[1]}\n");
    }
    EXPECT_EQ(run({"-p", "iscsi", "default"}).out, "{\n  \"vsans\": [\n    1\n  ]\n}\n");
}

// In JSON mode an error is one object on stdout, beside the line on stderr.
TEST_F(NoManager, ErrorsInJsonModeAreOneObject)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"--json", "vsan", "create", "0"},
                                                                  {"-p", "vsan", "lsit"},
                                                                  {"--json", "vsan", "list"}}) {
        result r = run(args);
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc["exit_status"], r.status);
        EXPECT_EQ("vsanctl: " + doc["error"].get<std::string>() + "\n", r.err);
        for (const char *key : {"status", "status_name", "status_text"})
            EXPECT_TRUE(doc.contains(key)) << key;
    }
}

TEST_F(NoManager, HelpAtEveryLevelHasAnExampleAndTheGlobalOptions)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"--help"},
                                                                  {"vsan", "--help"},
                                                                  {"vsan", "create", "--help"},
                                                                  {"help", "vsan", "create"},
                                                                  {"sim", "fault", "set", "--help"},
                                                                  {"help"}}) {
        result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vsanctl "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--timeout MS"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("REQUIRED"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("VALUE VALUE"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("TEXT"), std::string::npos) << r.out;
    }
    EXPECT_EQ(run({"help", "vsan", "create"}).out, run({"vsan", "create", "--help"}).out);
    std::string create = run({"vsan", "create", "--help"}).out;
    for (const char *form : {"100-199", "10,20,30-39", "100-199:10", "none", "--continue"})
        EXPECT_NE(create.find(form), std::string::npos) << form;
    // A command's help has its own example only, not its group's list.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"find", "--help"}, {"attr", "set", "--help"}, {"sim", "emit", "--help"}}) {
        std::string text = run(args).out;
        EXPECT_EQ(text.find("Examples:"), std::string::npos) << text;
        EXPECT_EQ(text.find("Run \"vsanctl help COMMAND\""), std::string::npos) << text;
        EXPECT_NE(text.find("Example:\n  vsanctl " + args[0]), std::string::npos) << text;
    }
    for (const char *flag : {"--version", "-V"}) {
        result v = run({flag});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out.rfind("vsanctl ", 0), 0u) << v.out;
    }
}

TEST_F(NoManager, LocalCommandsNeedNoManager)
{
    result def = run({"--json", "iscsi", "default"});
    EXPECT_EQ(def.status, 0) << def.err;
    EXPECT_EQ(json::parse(def.out)["vsans"], json::array({1}));

    // A payload from an argument in several words, from stdin, and from a file.
    std::string words = "00000000 0000000a 00000000 00000000 00000001 00000001 00000001 00000004 00000001";
    result arg = run({"--json", "decode", "--notification", "range_config", words.substr(0, 8), words.substr(9)});
    ASSERT_EQ(arg.status, 0) << arg.err;
    json d = json::parse(arg.out);
    EXPECT_EQ(d["form"], "single");
    EXPECT_EQ(d["info"]["words"], json::array({10, 0, 0}));
    EXPECT_EQ(d["state"], 1);
    EXPECT_EQ(d["state_name"], "active");

    result in = run({"--json", "decode", "--reply", "109"}, "4019010200000005\n");
    EXPECT_EQ(in.status, 1) << "the decoder answered the manager's status";
    json id = json::parse(in.out);
    EXPECT_EQ(id["status"], 0x40190102u);
    EXPECT_EQ(id["status_name"], "vsan_not_found");
    EXPECT_EQ(id["reply"], "name_to_id");
    EXPECT_EQ(id["vsan"], 5);
    EXPECT_EQ(in.err, "vsanctl: decode reply 109: " + std::string(vsan_host_strerror(0x40190102)) +
                          " (vsan_not_found, 0x40190102)\n");

    std::string file = dir_ + "/payload.hex";
    std::ofstream(file) << "00:00:00:00\n";
    result f = run({"decode", "--reply", "remove", "--file", file});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("status:  " + std::string(vsan_strerror(0)) + " (ok, 0x00000000)"), std::string::npos) << f.out;
    unlink(file.c_str());
}

} // namespace
} // namespace vsanctl_test
