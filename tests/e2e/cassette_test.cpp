// vsan-simd answering from a capture (--answers, answers_load): recorded
// replies in capture order, the model for the rest or a refusal (strict),
// the call log's "cassette", and its place behind faults and handlers.
#include <gtest/gtest.h>

#include "capture_writer.hpp"
#include "e2e_support.hpp"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::bytes;
using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

constexpr uint32_t name_to_id = 109, create = 110, state = 108;
// The model knows "five" as 5 while the capture says 50, so a reply shows which of the two
// answered.
const char *seed = R"({"vsans": [{"id": 5, "name": "five"}]})";

// The length is a big-endian word with only its last byte filled, so names may have at most 255
// bytes. The closing zero byte is not counted: "five" becomes 0 0 0 4, the four letters, 0.
bytes name_request(const std::string &name)
{
    bytes b = {0, 0, 0, static_cast<uint8_t>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}

// Appends each word most significant byte first: 0x40190102 becomes 40 19 01 02.
bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(w >> s));
    return b;
}

// name_to_id "five" recorded twice (id 50, then refused), create 9 once.
std::string write_cassette(const e2e::scratch_dir &dir)
{
    capture_test::capture_writer w;
    uint32_t s = w.session("recorded");
    w.exchange(s, name_to_id, name_request("five"), words({0, 50}));
    // The same request as before with another reply, so a test can see that replies come out in
    // capture order and that each is used once.
    w.exchange(s, name_to_id, name_request("five"), words({0x40190102, 0}));
    w.exchange(s, create, words({9, 0, 3}), words({0x40190103}));
    std::string path = dir.file("cassette.pcapng");
    w.save(path);
    return path;
}

// Gives one element per logged call, with null where the call has no "cassette" member, so
// positions in the result match the order of the requests.
json cassette_members(raw_client &c)
{
    json out = json::array();
    json log = c.control({{"op", "log"}});
    for (const auto &call : log["calls"])
        out.push_back(call.contains("cassette") ? call["cassette"] : json());
    return out;
}

// Sends the recorded request once more than it was recorded, and then a request the capture does
// not have, to see the model step in for both.
TEST(Cassette, RecordedRepliesInCaptureOrderThenTheModel)
{
    e2e::scratch_dir dir;
    simulator sim({.seed = seed, .args = {"--answers", write_cassette(dir)}});
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 50}));
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0x40190102, 0}));
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 5})) << "used up: the model answers";
    EXPECT_EQ(c.request(create, words({9, 0, 3})), words({0x40190103}));
    // The model still answers that it does not know VSAN 9, because a recorded reply is sent
    // without running the request against the model.
    EXPECT_EQ(c.request(state, words({9})), words({0x40190102})) << "the recorded create changed nothing";
    EXPECT_EQ(cassette_members(c), json::parse(R"(["answered", "answered", null, "answered", null])"));
    json log = c.control({{"op", "log"}})["calls"];
    EXPECT_EQ(log[1]["status"], 0x40190102u) << "the recorded reply's status";

    json answers = c.control({{"op", "answers"}})["answers"];
    EXPECT_EQ(answers["recorded"], 3);
    // Three of the five requests took a recorded reply; the two that the model answered do not
    // count.
    EXPECT_EQ(answers["used"], 3);
    EXPECT_EQ(answers["strict"], false);
    // reset rewinds the cassette given at start.
    ASSERT_EQ(c.control({{"op", "reset"}})["ok"], true);
    // The first recorded reply comes again, where without the rewind the model would have answered
    // 5.
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 50}));
}

TEST(Cassette, StrictRefusesWhatItHasNoAnswerFor)
{
    e2e::scratch_dir dir;
    simulator sim({.seed = seed, .args = {"--answers", write_cassette(dir), "--answers-strict"}});
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.request(state, words({5})), words({0x40190114})) << "handler_failed in the state word's place";
    // A refusal uses up nothing: the recorded create is still there for the request it matches.
    EXPECT_EQ(c.request(create, words({9, 0, 3})), words({0x40190103}));
    EXPECT_EQ(cassette_members(c), json::parse(R"(["refused", "answered"])"));
}

// A fault comes first; the control interface loads, tells and clears.
TEST(Cassette, BehindFaultsAndLoadedByControl)
{
    e2e::scratch_dir dir;
    std::string path = write_cassette(dir);
    simulator sim({.seed = seed});
    raw_client c(sim.runtime_dir());
    // A null answer means that no cassette is loaded.
    EXPECT_EQ(c.control({{"op", "answers"}})["answers"], json());
    json loaded = c.control({{"op", "answers_load"}, {"path", path}, {"strict", true}, {"status", "vsan_id_invalid"}});
    ASSERT_EQ(loaded["ok"], true) << loaded;
    EXPECT_EQ(loaded["answers"]["recorded"], 3);
    // The status was given by name when loading and comes back as its number, in place of strict
    // mode's default seen in the test above.
    EXPECT_EQ(c.request(state, words({5})), words({0x40190101}));

    // With count 1 the fault takes the first request only, so the second one shows whether a
    // recorded reply was lost to it.
    ASSERT_EQ(c.control({{"op", "fault_set"}, {"request", "name_to_id"}, {"status", "name_invalid"}, {"count", 1}})["ok"],
              true);
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0x40190105, 0}));
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 50})) << "the fault took no recorded answer";

    ASSERT_EQ(c.control({{"op", "answers_clear"}})["ok"], true);
    // One recorded reply for this name was still unused, yet the model answers, so clearing drops
    // the remaining replies too.
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 5}));
    // Loaded through control: gone after reset.
    ASSERT_EQ(c.control({{"op", "answers_load"}, {"path", path}})["ok"], true);
    ASSERT_EQ(c.control({{"op", "reset"}})["ok"], true);
    EXPECT_EQ(c.control({{"op", "answers"}})["answers"], json());

    json bad = c.control({{"op", "answers_load"}, {"path", dir.file("missing.pcapng")}});
    EXPECT_EQ(bad["ok"], false);
    EXPECT_NE(bad["error"].get<std::string>().find("missing.pcapng"), std::string::npos) << bad;
    // A misspelt member must fail the operation and be named in the error, or a caller would
    // believe that strict mode is on.
    EXPECT_EQ(c.control({{"op", "answers_load"}, {"path", path}, {"strcit", true}})["error"],
              "answers_load: unknown member \"strcit\"");
}

TEST(Cassette, DamagedCaptures)
{
    e2e::scratch_dir dir;
    std::string good = write_cassette(dir);
    bytes whole;
    {
        std::string text = e2e::read_file(good);
        whole.assign(text.begin(), text.end());
    }
    // The stream is a temporary that is closed at the end of its statement, so the file is
    // complete before the path reaches a new process.
    auto write = [&](const std::string &name, const bytes &b) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
        return path;
    };
    // Not a capture at all: refused at start, naming the file and the byte.
    e2e::simd_process garbage({"--runtime-dir", dir.file("rt1"), "--answers", write("garbage", bytes(64, 0x5a))});
    // Waiting for the exit first means that the whole of stderr is there when the message is
    // checked.
    EXPECT_EQ(garbage.wait(), 1);
    EXPECT_NE(garbage.err().find("vsan-simd: --answers " + dir.file("garbage") + ": byte 0: "), std::string::npos)
        << garbage.err();
    // Cut short (a writer killed): the whole records answer, and it says so.
    bytes cut(whole.begin(), whole.end() - 10);
    // Ten bytes are missing from the end, which spoils the last of the three exchanges and leaves
    // two to answer.
    e2e::simd_process sim({"--runtime-dir", dir.file("rt2"), "--answers", write("cut", cut)});
    // An empty ready line means that the process closed its end without reporting ready, so stderr
    // is shown as the reason.
    ASSERT_NE(sim.ready_line(), "") << sim.err();
    raw_client c(dir.file("rt2"));
    EXPECT_EQ(c.control({{"op", "answers"}})["answers"]["recorded"], 2);
    // A damaged end is only a warning: the process still ends with status 0, and the note about it
    // is looked for in stderr.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.err().find("the records before it answer"), std::string::npos) << sim.err();
}

} // namespace

namespace {

// The test helper's pair, vsan_sim_play and vsan_sim_stop_playing (here
// through the C++ class over them).
TEST(Cassette, FromTheTestHelper)
{
    // Runs the load, strict refusal and unload steps through the helper instead of control
    // messages. The status passed to play is the one a refused request gets.
    e2e::scratch_dir dir;
    std::string path = write_cassette(dir);
    simulator sim({.seed = seed});
    sim.play(path, true, 0x40190101);
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.request(name_to_id, name_request("five")), words({0, 50}));
    EXPECT_EQ(c.request(state, words({5})), words({0x40190101}));
    sim.stop_playing();
    // Once playing stops, the same state request gets the model's answer, 1 for the seeded VSAN 5.
    EXPECT_EQ(c.request(state, words({5})), words({1}));
    // The C function is called directly here to see its return code: a failure gives -1, and the
    // last error names the path.
    EXPECT_EQ(vsan_sim_play(sim.get(), dir.file("missing").c_str(), 0, 0), -1);
    EXPECT_NE(std::string(vsan_sim_last_error()).find("missing"), std::string::npos) << vsan_sim_last_error();
}

} // namespace
