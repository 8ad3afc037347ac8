// Requests the manager must refuse without changing anything: malformed
// ones, unknown opcodes, and any request while memory runs out.
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "model_fixture.hpp"
#include "model/status.hpp"

namespace st = vsan::sim::status;

// Allocation failure for the model: while armed, the nth operator new from
// now on throws.
namespace {
std::atomic<long> fail_at{0};
void arm(long nth) { fail_at = nth; }
void disarm() { fail_at = 0; }
} // namespace

void *operator new(size_t n)
{
    if (fail_at > 0 && --fail_at == 0)
        throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

std::vector<uint8_t> hex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

} // namespace

using Robustness = ModelTest;

TEST_F(Robustness, MalformedRequestsAreRefusedAndChangeNothing)
{
    struct row {
        uint32_t opcode;
        const char *payload_hex;
    } rows[] = {
        {110, ""},                                   // empty
        {110, "0000000b00000000000000026162"},      // name cut short
        {110, "0000000b0000000000000002616263"},    // no NUL where the length says
        {111, "000000"},                             // short id
        {111, "0000000a00"},                         // a byte too many
        {105, "0000000a00000002000000640000000000"}, // count claims two TLVs
        {105, "0000000a0000000100000065000000ff41"}, // TLV longer than the payload
        {112, "0000000a"},
        {118, "0000100000000000"},                   // no VSAN word
        {119, "00001000000000000000000000000201"},   // bitmap length beyond 512
        {142, "616263"},                             // no NUL
        {8002, "00000001"},
        {115, "00000003000010000000100100"},         // three ports claimed
        {107, "00000001"},
    };
    json before = state();
    for (const row &r : rows) {
        outcome o = call(r.opcode, hex(r.payload_hex));
        EXPECT_EQ(o.status, st::malformed) << r.opcode << " " << r.payload_hex;
        EXPECT_EQ(o.why, vsan::sim::refusal::malformed) << r.opcode;
        EXPECT_FALSE(o.reply.empty()) << r.opcode;
        EXPECT_TRUE(o.notes.empty());
    }
    EXPECT_EQ(state(), before);
    // The refusals read as the manager's status through the library's decoders.
    outcome o = call(110, {});
    EXPECT_EQ(vsan_create_parse_reply(0, nullptr, 0, o.reply.data(), static_cast<uint32_t>(o.reply.size())), st::malformed);
}

TEST_F(Robustness, UnknownOpcodeAndVdc)
{
    outcome o = call(7, hex("00000001"));
    EXPECT_EQ(o.status, st::unknown_opcode);
    EXPECT_EQ(o.why, vsan::sim::refusal::unknown_opcode);
    ASSERT_GE(o.reply.size(), 4u);
    EXPECT_EQ(hex("4019010e"), std::vector<uint8_t>(o.reply.begin(), o.reply.begin() + 4));
    EXPECT_EQ(call(111, hex("0000000a"), 3).status, st::vdc_unknown);
    EXPECT_EQ(state().at("vsans").size(), 4u);
}

TEST_F(Robustness, PortAndDeviceTablesHaveARoof)
{
    json seed = {{"ports", json::array()}, {"iscsi", json::array()}};
    for (uint32_t i = 0; i < 65536; ++i) {
        seed["ports"].push_back({{"port", i}});
        seed["iscsi"].push_back({{"name", "d" + std::to_string(i)}});
    }
    start(seed.dump());
    EXPECT_EQ(call(118, hex("000100000000000000000001")).status, st::table_full);
    EXPECT_EQ(call(119, hex("00010000000000000000000000000000")).status, st::table_full);
    EXPECT_EQ(call(142, hex("78000000000000000000")).status, st::table_full);
    // What is there can still change.
    EXPECT_EQ(call(118, hex("0000ffff0000000000000005")).status, 0u);
    EXPECT_EQ(call(142, hex("6430000000000000000000")).status, 0u);
    seed["ports"].push_back({{"port", 65536}});
    EXPECT_THROW(start(seed.dump()), vsan::sim::load_error);
}

// The JSON library's destructors allocate, so a failure injected there ends
// the process in std::terminate: the JSON library's limit, not the model's.
// Each failure therefore runs in a child, which reports what became of it.
enum child_result { unchanged = 10, succeeded = 11, changed = 12, terminated_in_json = 13, terminated = 14 };

[[noreturn]] void on_terminate()
{
    void *frames[64];
    int n = backtrace(frames, 64);
    char **names = backtrace_symbols(frames, n);
    bool json = false;
    for (int i = 0; names && i < n; ++i)
        json = json || std::strstr(names[i], "nlohmann");
    _exit(json ? terminated_in_json : terminated);
}

TEST_F(Robustness, OutOfMemoryAnywhereLeavesTheDatabaseAsItWas)
{
    // Each request that changes something, failed at every allocation in turn.
    const std::pair<uint32_t, const char *> requests[] = {
        {110, "0000001400000000000000047765737400"},                              // create 20 "west"
        {111, "0000000a"},                                                        // remove 10
        {105, "0000000a000000020000006500000003616263000000010000000400000002"}, // set 101, state
        {112, "0000000a00000064"},                                                // remove attribute 100
        {118, "000010000000000000000001"},                                        // port 4096 to VSAN 1
        {142, "6400000000070000000140"},                                          // device "d"
    };
    for (const auto &[opcode, payload] : requests) {
        const json before = state();
        const std::vector<uint8_t> p = hex(payload);
        int failures = 0;
        for (long nth = 1;; ++nth) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::set_terminate(on_terminate);
                arm(nth);
                outcome o = call(opcode, p);
                bool failed = fail_at == 0;
                disarm();
                if (!failed)
                    _exit(o.status == 0 ? succeeded : changed);
                _exit(o.status != 0 && state() == before ? unchanged : changed);
            }
            int ws = 0;
            ASSERT_EQ(waitpid(child, &ws, 0), child);
            ASSERT_TRUE(WIFEXITED(ws)) << opcode << " allocation " << nth;
            int r = WEXITSTATUS(ws);
            ASSERT_TRUE(r == unchanged || r == succeeded || r == terminated_in_json)
                << opcode << " allocation " << nth << ": " << r;
            if (r == succeeded)
                break;
            failures += r == unchanged;
        }
        EXPECT_GT(failures, 0) << opcode;
    }
}
