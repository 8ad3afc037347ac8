// The tools that read captures, on a capture of every request family made
// by libvsan-capture.so: vsanctl capture show (lines, JSON, filters, damaged
// files) and the Wireshark dissector under tshark, whose tables are held to
// the library's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

using capture_test::run;
using nlohmann::json;

namespace {

// A final newline adds no empty line: "a\nb\n" gives 2 entries and "" gives 0, which the tests
// that count lines depend on.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Binary mode keeps the bytes of a capture unchanged, so the string's size is the file's size.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the client's capture holds: two binds, every request once, and the
// notifications of its create and remove.
constexpr size_t events = 2 + VSAN_REQUEST_COUNT + 2;

bool have_tshark() { return run({"/bin/sh", "-c", "command -v tshark >/dev/null"}).status == 0; }

// Recording happens once for the suite, and the tests then only read the two captures: file(),
// made by the preloaded library in the client, and sim_file(), made by the simulator. Files that a
// test derives go into the same directory and disappear with it.
class CaptureTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // files.
        dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("vsan-capture-tools-" + std::to_string(getpid())));
        std::filesystem::create_directories(*dir);
        vsan::sim::testing::options o;
        o.seed = VSAN_EXAMPLE_SEED;
        o.args = {"--capture", sim_file()};
        vsan::sim::testing::simulator sim(o);
        // The client has to run while the simulator is up. LD_PRELOAD puts the capture library
        // into it, and VSAN_CAPTURE names the file to write.
        auto r = run({VSAN_CAPTURE_CLIENT, "families"}, {{"LD_PRELOAD", VSAN_CAPTURE_LIB}, {"VSAN_CAPTURE", file()}});
        ASSERT_EQ(r.status, 0) << r.err;
        // The simulator is stopped here, before any test opens the capture it was writing.
        ASSERT_EQ(sim.stop(), 0);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*dir);
        delete dir;
    }
    static std::string file() { return (*dir / "families.pcapng").string(); }
    static std::string sim_file() { return (*dir / "sim.pcapng").string(); }
    // Arguments begin after the program name, so an option such as --json can stand before the
    // subcommand.
    static capture_test::ran show(std::vector<std::string> args)
    {
        args.insert(args.begin(), VSANCTL_PATH);
        return run(args);
    }

    static std::filesystem::path *dir;
};

std::filesystem::path *CaptureTools::dir = nullptr;

} // namespace

TEST_F(CaptureTools, ShowGivesALinePerExchangeDecoded)
{
    auto r = show({"capture", "show", file()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    // A request and its reply share one line, so the count is that of events and not of records in
    // the file.
    EXPECT_EQ(lines.size(), events) << r.out;
    std::string all = r.out;
    // Process ids, sequence numbers and latencies differ from run to run and are matched as
    // digits; names, ids and statuses are fixed.
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(vsan lib session\[\d+\]#\d+  name_to_id name="fabric-a"  ->  ok vsan=10  \(\d+\.\d (us|ms)\))")))
        << all;
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(create create_arg=0 name="capture-50" vsan=50  ->  ok  \()")))
        << all;
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(attr_remove attr_id=99 vsan=10  ->  attr_not_found)"))) << all;
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(capture watcher\[\d+\]#\d+  notification vsan_deleted vsan=50)")))
        << all;
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(bind "capture watcher"  ->  session \d+)"))) << all;
    size_t n = 0;
    // The call sets n to the table's length before the condition is first tested; then n counts
    // down while k moves on.
    for (const vsan_request_kind *k = vsan_request_table(&n); n > 0; k++, n--)
        EXPECT_NE(all.find("  " + std::string(k->name) + " "), std::string::npos) << k->name;
}

TEST_F(CaptureTools, ShowJsonIsOneDocumentedObjectPerLine)
{
    auto r = show({"--json", "capture", "show", file()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> types;
    for (const std::string &line : lines_of(r.out)) {
        // A line that is not a complete JSON document makes parse throw, which fails the test.
        json doc = json::parse(line);
        types.insert(doc["type"]);
        for (const char *key : {"offset", "time", "time_ns", "pid", "thread", "session", "session_name"})
            EXPECT_TRUE(doc.contains(key)) << key << " in " << line;
        if (doc["type"] == "exchange") {
            for (const char *key : {"request", "opcode", "token", "args", "request_payload", "outcome", "reply",
                                    "reply_payload", "status", "status_name", "latency_ns", "errno"})
                EXPECT_TRUE(doc.contains(key)) << key << " in " << line;
            EXPECT_EQ(doc["outcome"], "replied") << line;
        }
        // Indexing a missing key adds a null to this non-const object, so an object without a
        // request just compares unequal. It also means the contains() checks have to come before
        // any such lookup.
        if (doc["request"] == "name_to_id") {
            EXPECT_EQ(doc["args"], json({{"name", "fabric-a"}}));
            EXPECT_EQ(doc["reply"]["vsan"], 10);
            EXPECT_EQ(doc["status_name"], "ok");
        }
    }
    // Comparing the whole set demands that the three types all occur and that no other does.
    EXPECT_EQ(types, (std::set<std::string>{"bind", "exchange", "notification"}));
}

TEST_F(CaptureTools, ShowChoosesByRequestSessionAndTime)
{
    // A request can be chosen by name or by opcode, and both forms must find the same single
    // exchange. Time filters are tried with bounds that exclude everything and with a pair of
    // dates that keeps every event.
    struct {
        std::vector<std::string> args;
        size_t lines;
    } cases[] = {
        {{"--request", "name_to_id"}, 1},
        {{"--request", "109"}, 1},
        {{"--session", "capture*"}, 3}, // its bind and the two notifications
        {{"--since", "+100000"}, 0},
        {{"--until", "1"}, 0},
        {{"--since", "2000-01-01T00:00:00", "--until", "2999-01-01 00:00:00.5"}, events},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"capture", "show", file()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = show(args);
        // A filter that matches nothing is still a success: the output is empty and the status 0.
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(lines_of(r.out).size(), c.lines) << c.args[0] << ": " << r.out;
    }
    // A filter value that cannot be understood gives status 2, apart from the 1 used for an
    // unreadable capture. The first element spells out its type because the loop's list type is
    // deduced from it.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--request", "nonsense"}, {"--since", "yesterday"}}) {
        std::vector<std::string> args = {"capture", "show", file()};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(show(args).status, 2) << bad[0];
    }
}

TEST_F(CaptureTools, ShowOfADamagedFileGivesEveryWholeRecordThenTheOffset)
{
    const std::string whole = read_text(file());
    const std::string cut = (*dir / "cut.pcapng").string();
    {
        // The inner scope closes the stream, so the data is on disk before vsanctl opens the file.
        std::ofstream out(cut, std::ios::binary);
        // Ten bytes are fewer than the smallest pcapng block (12), so the cut falls inside the
        // last block and leaves the earlier ones whole.
        out << whole.substr(0, whole.size() - 10);
    }
    auto r = show({"capture", "show", cut});
    // The status reports the damage even though the whole records before it were printed.
    EXPECT_EQ(r.status, 1);
    // The last record (a notification) is cut: all but it are shown.
    EXPECT_EQ(lines_of(r.out).size(), events - 1) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(vsanctl: capture show: .*cut\.pcapng: byte \d+: block truncated)")))
        << r.err;

    const std::string text = (*dir / "text.pcapng").string();
    {
        std::ofstream out(text);
        out << "not a capture at all\n";
    }
    r = show({"capture", "show", text});
    EXPECT_EQ(r.status, 1);
    // With no valid block at the start, stdout stays empty and the reason goes to stderr alone.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("byte 0: not a pcapng file"), std::string::npos) << r.err;

    r = show({"capture", "show", (*dir / "missing.pcapng").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(CaptureTools, TsharkNamesEveryRequestWithoutAMalformedPacket)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed (scripts/test.sh installs it)";
    for (const std::string &capture : {file(), sim_file()}) {
        SCOPED_TRACE(capture);
        // The full decode is searched with stderr merged in, so trouble that the Lua engine
        // reports there is found as well.
        auto r = run({"/bin/sh", "-c",
                      "tshark -n -X lua_script:" VSAN_DISSECTOR " -r " + capture + " -V 2>&1"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Malformed"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Lua Error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Payload ends before"), std::string::npos) << r.out;
        // A second pass prints only the Info column, one summary per packet, and drops stderr so
        // that just those summaries are searched.
        auto info = run({"/bin/sh", "-c",
                         "tshark -n -X lua_script:" VSAN_DISSECTOR " -r " + capture + " -T fields -e _ws.col.Info 2>/dev/null"});
        size_t n = 0;
        for (const vsan_request_kind *k = vsan_request_table(&n); n > 0; k++, n--) {
            // Requests and replies are separate packets here, unlike in vsanctl's output, so each
            // kind has to show up twice.
            EXPECT_NE(info.out.find(std::string(k->name) + " request (token"), std::string::npos) << k->name;
            EXPECT_NE(info.out.find(std::string(k->name) + " reply (token"), std::string::npos) << k->name;
        }
        EXPECT_NE(info.out.find("notification vsan_deleted"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("attr_remove reply (token"), std::string::npos);
        EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(attr_remove reply \(token \d+\): attr_not_found)")))
            << info.out;
    }
}

// The dissector's tables of names against the library's: a request, status
// or notification added or renamed in one fails here until the other has it.
TEST(CaptureDissector, ItsTablesAreTheLibrarys)
{
    const std::string lua = read_text(VSAN_DISSECTOR);
    // Cuts one table out of the Lua source as text, from its "local" line to the first closing
    // brace at the start of a line. The dissector must keep that layout and write its entries as
    // [number] = "name" for them to be seen.
    auto table = [&](const std::string &name) {
        std::map<uint32_t, std::string> out;
        auto start = lua.find("local " + name + " = {");
        EXPECT_NE(start, std::string::npos) << name;
        auto end = lua.find("\n}", start);
        std::string body = lua.substr(start, end - start);
        // The raw string needs its own delimiter because the pattern contains )" itself.
        std::regex entry(R"re(\[(0x[0-9a-fA-F]+|\d+)\] = "([a-z_]+)")re");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it)
            out[static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 0))] = (*it)[2];
        return out;
    };

    std::map<uint32_t, std::string> requests;
    size_t n = 0;
    for (const vsan_request_kind *k = vsan_request_table(&n); n > 0; k++, n--)
        requests[k->opcode] = k->name;
    EXPECT_EQ(table("requests"), requests);

    std::map<uint32_t, std::string> statuses;
    // These words are named one by one; the loop below scans the 256 words from 0x40190100 to
    // 0x401901FF. A library status outside both has to be added to this list to be compared.
    for (uint32_t word : {0u, VSAN_ERR_NOT_FOUND, VSAN_ERR_FAILURE, VSAN_ERR_RECV, VSAN_ERR_TRANSPORT})
        statuses[word] = vsan_host_status_name(word);
    for (uint32_t word = 0x40190100; word < 0x40190200; word++)
        if (const char *name = vsan_host_status_name(word))
            statuses[word] = name;
    EXPECT_EQ(table("statuses"), statuses);

    std::map<uint32_t, std::string> notifications;
    // The bounds are the first and last notification by name, both included. One added beyond the
    // last is compared only once the upper bound is moved.
    for (uint32_t op = VSAN_HOST_NOTIFY_VSAN_DELETED; op <= VSAN_HOST_NOTIFY_ISCSI_LIST; op++)
        notifications[op] = vsan_host_notification_name(op);
    EXPECT_EQ(table("notifications"), notifications);
}
