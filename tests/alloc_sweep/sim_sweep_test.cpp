// The simulator's request handling under memory exhaustion: for every
// request the manager serves, every allocation made while serving it is
// failed in turn.  A request that could not be served must get the error
// reply of its opcode with a non-zero status and leave the database as it
// was, and the same request must then be served as if nothing had
// happened.  The call log's entry of the request, and its display, either
// work or fail with std::bad_alloc.  Nothing may end the process: each
// failure runs in a child of its own, which reports a call of
// std::terminate.
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

#include "call_log.hpp"
#include "codec/codec.hpp"
#include "failmalloc.hpp"
#include "model_fixture.hpp"

namespace {

namespace codec = vsan::sim::codec;

std::vector<uint8_t> w(std::initializer_list<uint32_t> words, const std::string &tail = "")
{
    std::vector<uint8_t> b;
    for (uint32_t x : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(x >> s));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

std::string bits(std::initializer_list<uint32_t> vsans)
{
    std::string b(512, '\0');
    for (uint32_t v : vsans)
        b[v / 8] = static_cast<char>(b[v / 8] | (0x80 >> (v % 8)));
    return b;
}

// One well-formed request of every opcode, about what base_seed holds.
const std::pair<uint32_t, std::vector<uint8_t>> &request(size_t i)
{
    static const std::pair<uint32_t, std::vector<uint8_t>> all[] = {
        {105, w({10, 2, 100, 0, 101, 3}, "abc")},
        {106, w({1, 3, 0})},
        {107, w({1, 4, 1})},
        {108, w({10})},
        {109, w({4}, std::string("east\0", 5))},
        {110, w({20, 0, 4}, std::string("west\0", 5))},
        {111, w({10})},
        {112, w({10, 100})},
        {113, w({0})},
        {114, w({4096})},
        {115, w({2, 4096, 4097})},
        {116, w({4097})},
        {117, w({4097})},
        {118, w({4096, 0, 1})},
        {119, w({4097, 0, 5, 512}, bits({1, 2}))},
        {120, w({10})},
        {121, w({10})},
        {134, w({0})},
        {141, std::vector<uint8_t>{'i', 'q', 'n', '.', '2', '0', '2', '6', '-', '1', '2', '.', 't', 'e', 's',
                                   't', ':', 'd', 'i', 's', 'k', 0}},
        {142, std::vector<uint8_t>{'d', 0, 0, 0, 0, 7, 0, 0, 0, 1, 0x40}},
        {8002, w({1, 512}, bits({1, 10}))},
    };
    return all[i];
}
constexpr size_t kRequests = 21;

// What a child reports.
enum child_result {
    no_failure = 10,      // the request made fewer allocations than the one to fail
    refused = 11,         // error reply, database unchanged, then served again
    absorbed = 12,        // the failure was absorbed: the request was served as usual
    terminated_in_json = 13,
    terminated = 14,
    not_error_reply = 15,
    changed = 16,
    not_serving = 17,
};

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

class SimAllocSweep : public ModelTest {
protected:
    // The call as the server logs it, and as the log shows it.
    static void logged(const outcome &o, uint32_t opcode, const std::vector<uint8_t> &p)
    {
        static vsan::sim::call_log log;
        vsan::sim::call_entry e;
        e.opcode = opcode;
        e.vdc = 1;
        e.status = o.status;
        e.why = o.why;
        try {
            uint64_t index = log.record(std::move(e), p);
            (void)vsan::sim::entry_text(*log.at(index));
        } catch (const std::bad_alloc &) {
            // The entry or its display failed cleanly.
        }
    }

    [[noreturn]] void child(int nth, uint32_t opcode, const std::vector<uint8_t> &p, const outcome &clean,
                            const json &before)
    {
        std::set_terminate(on_terminate);
        failmalloc::count_everywhere(true);
        failmalloc::fail_nth(nth);
        outcome o = m->handle(1, opcode, p);
        logged(o, opcode, p);
        bool failed = failmalloc::count() >= nth;
        failmalloc::disarm();
        if (!failed)
            _exit(no_failure);
        bool served = o.status == clean.status && o.reply == clean.reply;
        if (!served) {
            if (o.status == 0 || o.reply != vsan::sim::error_reply(opcode, o.status))
                _exit(not_error_reply);
            if (state() != before)
                _exit(changed);
            outcome again = m->handle(1, opcode, p);
            if (again.status != clean.status || again.reply != clean.reply)
                _exit(not_serving);
        }
        _exit(served ? absorbed : refused);
    }
};

TEST_F(SimAllocSweep, ARequestWithoutMemoryIsRefusedAndTheNextIsServed)
{
    for (size_t i = 0; i < kRequests; i++) {
        const auto &[opcode, payload] = request(i);
        const json before = state();
        // The reference: the same request on a model of the same seed.
        auto fresh = vsan::sim::make_model({dir.file("seed.json"), "", 2});
        const outcome clean = fresh->handle(1, opcode, payload);
        ASSERT_EQ(clean.why, vsan::sim::refusal::none) << opcode;

        int refusals = 0;
        for (int nth = 1;; nth++) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                child(nth, opcode, payload, clean, before);
            int ws = 0;
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
            ASSERT_TRUE(WIFEXITED(ws)) << opcode << " allocation " << nth;
            int r = WEXITSTATUS(ws);
            if (r == no_failure)
                break;
            ASSERT_TRUE(r == refused || r == absorbed) << "request " << opcode << ", allocation " << nth << ": " << r;
            refusals += r == refused;
        }
        EXPECT_GT(refusals, 0) << opcode;
    }
}

} // namespace
