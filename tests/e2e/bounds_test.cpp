// What no client can make the simulator hold or wait for: delayed replies
// take their delay and die with their client, the output held for clients
// that do not read is bound (each, and all together) and given back, and
// one large control answer (a dump, the call log) holds up no other client.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/socket.h>

#include "e2e_support.hpp"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::bytes;
using e2e::raw_client;
using vsan::host::kind;
namespace control_op = vsan::host::control_op;
using vsan::sim::testing::simulator;
using clock_type = std::chrono::steady_clock;

const char *seed = R"({"vsans": [{"id": 10, "name": "east"}]})";
const bytes name_to_id_east = {0, 0, 0, 4, 'e', 'a', 's', 't', 0};

nlohmann::json status(raw_client &c)
{
    nlohmann::json s = c.control({{"op", "status"}});
    EXPECT_EQ(s["ok"], true);
    return s;
}

// Polls "status" until pred holds; false when it does not within 20 s.
template <class Pred>
bool wait_status(raw_client &c, Pred pred)
{
    auto give_up = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < give_up)
        if (pred(status(c)))
            return true;
    return false;
}

// The simulator's resident memory, from /proc.
size_t resident_bytes(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            size_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

TEST(Delays, ADelayIsMillisecondsAndAShorterClientLimitFails)
{
    simulator sim({.seed = seed, .args = {"--fault", "109:delay_ms=300"}});
    raw_client c(sim.runtime_dir());
    auto start = clock_type::now();
    c.send(kind::request, 109, 1, name_to_id_east);
    EXPECT_THROW(c.recv(100), std::runtime_error) << "a client that waits 100 ms gets nothing";
    auto reply = c.recv(10000);
    auto waited = clock_type::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->token, 1u);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST(Delays, ParkedRepliesAreChargedToTheirClientAndFreedWhenItLeaves)
{
    simulator sim({.seed = seed, .args = {"--fault", "109:delay_ms=3600000"}});
    raw_client watcher(sim.runtime_dir(), "watcher");
    constexpr uint32_t sent = 2000;
    {
        raw_client sender(sim.runtime_dir(), "sender");
        for (uint32_t token = 1; token <= sent; ++token)
            sender.send(kind::request, 109, token, name_to_id_east);
        ASSERT_TRUE(wait_status(watcher, [](const nlohmann::json &s) { return s["parked_replies"] == sent; }));
        EXPECT_GT(status(watcher)["output_bytes"].get<size_t>(), sent * 20u);
    }
    EXPECT_TRUE(wait_status(watcher, [](const nlohmann::json &s) {
        return s["connections"] == 1 && s["parked_replies"] == 0 && s["output_bytes"] == 0;
    })) << status(watcher).dump();
}

TEST(Delays, AClientThatParksWithoutEndIsDropped)
{
    simulator sim({.seed = seed, .args = {"--fault", "109:delay_ms=3600000"}});
    raw_client watcher(sim.runtime_dir(), "watcher");
    raw_client sender(sim.runtime_dir(), "sender");
    bytes d = e2e::frame(1, 109, 1, name_to_id_east);
    bool dropped = false;
    for (uint32_t i = 0; i < 2000000 && !dropped; ++i)
        dropped = ::send(sender.fd(), d.data(), d.size(), MSG_NOSIGNAL) < 0;
    EXPECT_TRUE(dropped) << "the simulator parked two million replies of one client";
    nlohmann::json s = status(watcher);
    EXPECT_LE(s["output_bytes"].get<size_t>(), s["output_bytes_cap"].get<size_t>());
    EXPECT_TRUE(wait_status(watcher, [](const nlohmann::json &st) { return st["parked_replies"] == 0; }));
}

TEST(Output, ClientsThatDoNotReadAreBoundTogetherAndTheMemoryComesBack)
{
    simulator sim({.seed = seed});
    raw_client control(sim.runtime_dir(), "control");
    size_t before = resident_bytes(sim.pid());
    size_t cap = status(control)["output_bytes_cap"].get<size_t>();
    {
        std::vector<std::unique_ptr<raw_client>> silent;
        for (int i = 0; i < 16; ++i) { // subscribers that never read a notification
            silent.push_back(std::make_unique<raw_client>(sim.runtime_dir(), "subscriber"));
            silent.back()->send(kind::control, control_op::subscribe, 1);
            ASSERT_TRUE(silent.back()->recv());
        }
        for (int i = 0; i < 8; ++i) { // clients that send and never read
            silent.push_back(std::make_unique<raw_client>(sim.runtime_dir(), "non-reader"));
            for (uint32_t token = 1; token <= 2000; ++token)
                silent.back()->send(kind::request, 109, token, name_to_id_east);
        }
        std::string big(2 * 30000, 'a');
        size_t peak = 0;
        for (int i = 0; i < 200; ++i) {
            nlohmann::json a = control.control({{"op", "emit"}, {"kind", "fctimer"}, {"payload_hex", big}});
            ASSERT_EQ(a["ok"], true) << a.dump();
            size_t held = status(control)["output_bytes"].get<size_t>();
            EXPECT_LE(held, cap);
            peak = std::max(peak, held);
        }
        EXPECT_GT(peak, cap / 2) << "the test did not fill the queues";
    }
    ASSERT_TRUE(wait_status(control, [](const nlohmann::json &s) {
        return s["connections"] == 1 && s["output_bytes"] == 0;
    })) << status(control).dump();
#if !defined(__SANITIZE_ADDRESS__)
    // Given back: no more than a fraction of the bound stays resident.
    EXPECT_LT(resident_bytes(sim.pid()), before + cap / 4);
#else
    (void)before;
#endif
}

// A legal database as large as it gets: vsans VSANs, each with its
// attribute room filled by attributes of value_bytes bytes.
std::string large_seed(int vsans, size_t value_bytes)
{
    const size_t per_vsan = 32000 / (8 + value_bytes); // TLV bytes within the 32 KiB room
    std::string value(2 * value_bytes, '7');
    std::string seed = R"({"vsans": [)";
    for (int v = 1; v <= vsans; ++v) {
        if (v > 1)
            seed += ',';
        seed += R"({"id": )" + std::to_string(v) + R"(, "name": "vsan-)" + std::to_string(v) + R"(", "attributes": {)";
        for (size_t a = 0; a < per_vsan; ++a)
            seed += (a ? "," : "") + std::string("\"") + std::to_string(100 + a) + R"(": {"hex": ")" + value + "\"}";
        seed += "}}";
    }
    return seed + "]}";
}

// The peak resident memory since the last reset_peak().
size_t peak_bytes(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            size_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

void reset_peak(int pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Far below what a dump written in one go stalls the loop for (seconds at
// 800 full VSANs), and far above a loaded machine's scheduling delays.
#if defined(__SANITIZE_ADDRESS__)
constexpr int served_within_ms = 1500; // the sanitizers' own cost
#else
constexpr int served_within_ms = 1000;
#endif

// While one client's dump is written, another's requests are answered at
// once; the dump holds no more than its answer.
void dump_beside_another_client(const std::string &seed, bool fits)
{
    e2e::scratch_dir scratch;
    std::ofstream(scratch.file("seed.json")) << seed;
    simulator sim({.seed = scratch.file("seed.json")});
    raw_client dumper(sim.runtime_dir(), "dumper");
    raw_client other(sim.runtime_dir(), "other");
    reset_peak(sim.pid());
    size_t before = resident_bytes(sim.pid());

    std::string text = R"({"op":"dump"})";
    dumper.send(kind::control, control_op::control, 77, bytes(text.begin(), text.end()));
    for (uint32_t token = 1; token <= 20; ++token) {
        other.send(kind::request, 109, token, name_to_id_east);
        auto reply = other.recv(served_within_ms);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->token, token);
    }
    std::string answer;
    for (;;) {
        auto d = dumper.recv();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->token, 77u);
        answer += d->text();
        if (!(d->flags & vsan::host::kFlagMore))
            break;
    }
    nlohmann::json a = nlohmann::json::parse(answer);
    if (fits) {
        EXPECT_EQ(a["ok"], true);
        EXPECT_FALSE(a["state"]["vsans"].empty());
    } else {
        EXPECT_EQ(a["ok"], false);
        EXPECT_NE(a["error"].get<std::string>().find("larger than 16777216 bytes"), std::string::npos) << a;
    }
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps freed memory in quarantine
    // Its answer (16 MiB at most, held once) and its queue, with room to spare.
    EXPECT_LT(peak_bytes(sim.pid()), before + (size_t{48} << 20));
#else
    (void)before;
#endif
}

TEST(Dump, ALargeDatabaseIsDumpedWhileOthersAreServed)
{
    dump_beside_another_client(large_seed(150, 1000), true);
}

TEST(Dump, ADatabaseTooLargeToDumpIsSaidSoWhileOthersAreServed)
{
#if defined(__SANITIZE_ADDRESS__)
    // Fewer, larger values (some 20 MB of dump), which a sanitized simulator loads in seconds.
    dump_beside_another_client(large_seed(640, 1000), false);
#else
    dump_beside_another_client(large_seed(800, 8), false); // every VSAN as full as it may be
#endif
}

// A control answer in fragments, joined.
nlohmann::json control_answer(raw_client &c, uint32_t token)
{
    std::string answer;
    for (;;) {
        auto d = c.recv();
        if (!d || d->token != token)
            throw std::runtime_error("no answer of token " + std::to_string(token));
        answer += d->text();
        if (!(d->flags & vsan::host::kFlagMore))
            return nlohmann::json::parse(answer);
    }
}

void send_control(raw_client &c, uint32_t token, const std::string &text)
{
    c.send(kind::control, control_op::control, token, bytes(text.begin(), text.end()));
}

// The text of a log answer's entries: the newest that fit in 8 MiB,
// given that the next older one is as long as the oldest here.
void expect_newest_that_fit(const nlohmann::json &calls)
{
    ASSERT_FALSE(calls.empty());
    size_t entries = 0; // their text as the log writes it is as long as their JSON
    for (const auto &call : calls)
        entries += call.dump().size();
    constexpr size_t cap = size_t{8} << 20;
    EXPECT_LE(entries, cap);
    EXPECT_GT(entries + calls.front().dump().size(), cap) << "an older entry that fits was left out";
}

// While one client's call log is written, another's requests are answered
// at once; the answer carries the newest entries whose text fits in 8 MiB,
// holds no more than itself, and is the log as it was asked even when a
// log_clear comes right behind it.
TEST(CallLog, ALargeLogIsAnsweredWhileOthersAreServed)
{
    simulator sim({.seed = seed});
    {
        // 700-byte requests (a global attribute of 688 bytes): some 1.5 KB
        // of log text each, more than the answer carries.
        raw_client filler(sim.runtime_dir(), "filler");
        bytes update = {0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 2, 0xb0};
        update.resize(700, 'v');
        constexpr uint32_t calls = 6000;
        for (uint32_t token = 1; token <= calls; ++token) // pipelined, then read
            filler.send(kind::request, 106, token, update);
        for (uint32_t token = 1; token <= calls; ++token)
            ASSERT_TRUE(filler.recv());
    }
    raw_client logger(sim.runtime_dir(), "logger");
    raw_client other(sim.runtime_dir(), "other");
    reset_peak(sim.pid());
    size_t before = resident_bytes(sim.pid());

    send_control(logger, 77, R"({"op":"log"})");
    for (uint32_t token = 1; token <= 20; ++token) {
        other.send(kind::request, 109, token, name_to_id_east);
        auto reply = other.recv(served_within_ms);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->token, token);
    }
    nlohmann::json a = control_answer(logger, 77);
    ASSERT_EQ(a["ok"], true);
    expect_newest_that_fit(a["calls"]);
    EXPECT_EQ(a["calls"].front()["session"], "filler");
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps freed memory in quarantine
    // Its answer (8 MiB at most, held once) and its queue, with room to spare.
    EXPECT_LT(peak_bytes(sim.pid()), before + (size_t{24} << 20));
#else
    (void)before;
#endif

    send_control(logger, 78, R"({"op":"log"})");
    send_control(logger, 79, R"({"op":"log_clear"})");
    a = control_answer(logger, 78);
    expect_newest_that_fit(a["calls"]);
    EXPECT_EQ(a["calls"].back()["session"], "other");
    EXPECT_EQ(control_answer(logger, 79)["ok"], true);
}

} // namespace

namespace {

// An answer being written is charged to its client as it grows (a status
// asked right behind a dump on the same connection sees it), and a client
// that reads what it asked for gives every byte back to the account it
// shares with all clients: dump after dump, far more than the bound of all
// connections together, is read in full.
TEST(Output, AnAnswerIsChargedAsItIsWrittenAndAReaderGivesItsBytesBack)
{
    e2e::scratch_dir scratch;
    std::ofstream(scratch.file("seed.json")) << large_seed(150, 1000); // some 9.6 MB of dump
    simulator sim({.seed = scratch.file("seed.json")});
    raw_client reader(sim.runtime_dir(), "reader");
    size_t read = 0;
    for (uint32_t round = 0; read < (size_t{96} << 20); ++round) {
        send_control(reader, 2 * round + 1, R"({"op":"dump"})");
        send_control(reader, 2 * round + 2, R"({"op":"status"})");
        nlohmann::json building = control_answer(reader, 2 * round + 2);
        EXPECT_GT(building["output_bytes"].get<size_t>(), size_t{1} << 20) << "the dump's first piece is not charged";
        nlohmann::json dump = control_answer(reader, 2 * round + 1);
        ASSERT_EQ(dump["ok"], true) << "round " << round << ": " << dump.dump().substr(0, 200);
        read += dump.dump().size();
        EXPECT_EQ(status(reader)["output_bytes"], 0) << "round " << round;
    }
}

// Sixty clients that ask for dumps and logs and never read: what is held
// for them stays within the bound of all connections (those that would
// pass it are dropped as their answers grow), other clients are answered
// meanwhile, and the memory comes back once they leave.
TEST(Output, SixtyClientsAskingForDumpsAndLogsAreBoundTogether)
{
    e2e::scratch_dir scratch;
    std::ofstream(scratch.file("seed.json")) << large_seed(150, 1000);
    simulator sim({.seed = scratch.file("seed.json")});
    {
        raw_client filler(sim.runtime_dir(), "filler"); // some 3 MB of log
        bytes update = {0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 1, 0};
        update.resize(268, 'v');
        for (uint32_t token = 1; token <= 2000; ++token)
            filler.send(kind::request, 106, token, update);
        for (uint32_t token = 1; token <= 2000; ++token)
            ASSERT_TRUE(filler.recv());
    }
    raw_client other(sim.runtime_dir(), "other");
    const size_t cap = status(other)["output_bytes_cap"].get<size_t>();
    reset_peak(sim.pid());
    size_t before = resident_bytes(sim.pid());
    {
        std::vector<std::unique_ptr<raw_client>> hogs;
        for (int i = 0; i < 60; ++i) {
            hogs.push_back(std::make_unique<raw_client>(sim.runtime_dir(), "hog"));
            send_control(*hogs.back(), 1, i % 3 == 2 ? R"({"op":"log"})" : R"({"op":"dump"})");
        }
        for (uint32_t token = 1; token <= 40; ++token) {
            other.send(kind::request, 109, token, name_to_id_east);
            auto reply = other.recv(served_within_ms);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->token, token);
            EXPECT_LE(status(other)["output_bytes"].get<size_t>(), cap);
        }
        ASSERT_TRUE(wait_status(other, [&](const nlohmann::json &s) {
            return s["output_bytes"].get<size_t>() <= cap && s["connections"].get<size_t>() < 61;
        }));
    }
    ASSERT_TRUE(wait_status(other, [](const nlohmann::json &s) {
        return s["connections"] == 1 && s["output_bytes"] == 0;
    })) << status(other).dump();
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps freed memory in quarantine
    // The bound and a dump's worth of pieces being written, with room to spare.
    EXPECT_LT(peak_bytes(sim.pid()), before + cap + (size_t{48} << 20));
#else
    (void)before;
#endif
    raw_client reader(sim.runtime_dir(), "reader");
    send_control(reader, 9, R"({"op":"dump"})");
    EXPECT_EQ(control_answer(reader, 9)["ok"], true);
}

} // namespace
