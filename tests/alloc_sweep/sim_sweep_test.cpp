// The simulator's request handling under memory exhaustion: for every
// request the manager serves, every allocation made while serving it is
// failed in turn.  A request that could not be served must get the error
// reply of its opcode with a non-zero status and leave the database as it
// was, and the same request must then be served as if nothing had
// happened.  The call log's entry of the request, and its display, either
// work or fail with std::bad_alloc.  Nothing may end the process: each
// failure runs in a child of its own, which reports a call of
// std::terminate.
//
// The same holds for the server around the model, which a child runs
// itself, turn by turn, with its clients on sockets of its own: a request
// whose reply a delay_ms fault makes late, plainly or through a handler, is
// answered as served (its change made and notified) or refused (nothing
// changed); a late close still closes.  Actions due on the timer (a
// handler's limit, a wait's) are each answered, and the timer goes on.
#include <execinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "call_log.hpp"
#include "codec/codec.hpp"
#include "failmalloc.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"
#include "model_fixture.hpp"
#include "server.hpp"
#include "vsan_host.h"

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
    not_changed = 18,     // served, yet the database is as it was
    notified = 19,        // refused, yet notified; or served and not notified
    no_answer = 20,       // nothing came (or the connection closed) where an answer was due
    not_closed = 21,
    setup_failed = 22,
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

// ---- the server, run by the child itself ------------------------------------

using vsan::host::kind;
namespace control_op = vsan::host::control_op;

// What came to a client of the child's server.
struct arrival {
    enum { datagram, closed, nothing } what = nothing;
    vsan::host::header h;
    std::vector<uint8_t> payload;
};

// One client of the server that the child drives: whatever it waits for,
// the server turns meanwhile.  Any failure of the set-up ends the child.
class client {
public:
    client(vsan::sim::server &s, const std::string &dir, const std::string &name) : s_(s)
    {
        if (vsan::host::connect_seqpacket(vsan::host::manager_socket_path(dir, 1).c_str(), fd_) != 0)
            _exit(setup_failed);
        send(kind::control, control_op::hello, 0, {name.begin(), name.end()});
        if (next().what != arrival::datagram)
            _exit(setup_failed);
    }
    ~client() { close(fd_); }

    void send(kind k, uint32_t opcode, uint32_t token, const std::vector<uint8_t> &payload)
    {
        if (vsan::host::send_datagram(fd_, {k, 0, opcode, token, 0}, payload.data(), payload.size()) != 0)
            _exit(setup_failed);
    }
    void request(uint32_t opcode, const std::vector<uint8_t> &payload) { send(kind::request, opcode, 7, payload); }

    // The next datagram, waiting up to limit_ms while the server turns.
    arrival next(int limit_ms = 3000)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            auto r = vsan::host::recv_datagram(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
            using st = vsan::host::received::status;
            if (r.what == st::datagram)
                return {arrival::datagram, r.h, {r.payload, r.payload + r.size}};
            if (r.what == st::closed || (r.what == st::error && r.err == ECONNRESET))
                return {arrival::closed, {}, {}};
            if (r.what != st::error || std::chrono::steady_clock::now() > give_up)
                return {};
            s_.turn(5);
        }
    }
    // A control request's answer; null when the session closed instead.
    json control(const json &request)
    {
        std::string text = request.dump();
        send(kind::control, control_op::control, 9, {text.begin(), text.end()});
        return answer();
    }
    json answer()
    {
        std::string text;
        for (;;) {
            arrival a = next();
            if (a.what == arrival::closed)
                return nullptr;
            if (a.what != arrival::datagram)
                _exit(no_answer);
            if (a.h.type != kind::control)
                continue; // a notification meanwhile
            text.append(a.payload.begin(), a.payload.end());
            if (!(a.h.flags & vsan::host::kFlagMore))
                return json::parse(text);
        }
    }
    // True when a notification is waiting (one sent is there at once).
    bool notified()
    {
        auto r = vsan::host::recv_datagram(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
        return r.what == vsan::host::received::status::datagram && r.h.type == kind::notification;
    }

private:
    vsan::sim::server &s_;
    int fd_ = -1;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(vsan::host::kRecvBufferSize);
};

// The server of one child: the fixture's seed, the given faults.
struct child_server {
    child_server(const std::string &seed, const std::string &dir, std::initializer_list<const char *> faults)
        : claim(dir, 1, std::nullopt),
          s(claim, vsan::sim::make_model({seed, "", 1}), table(faults), log, std::nullopt)
    {
    }
    static vsan::sim::fault_table table(std::initializer_list<const char *> faults)
    {
        vsan::sim::fault_table t;
        for (const char *f : faults)
            t.set(vsan::sim::parse_fault_spec(f));
        return t;
    }
    vsan::sim::call_log log;
    vsan::sim::runtime_claim claim;
    vsan::sim::server s;
};

// How the child's request is answered: late, late through its handler
// (or through one that leaves), or by a late close.
enum class way { delayed_reply, handler, handler_leaves, delayed_close };

// Children that each run the server on the fixture's seed, in a runtime
// directory of the test's.
class server_sweep {
public:
    server_sweep(std::string seed, std::string run_dir) : seed_(std::move(seed)), run_dir_(std::move(run_dir))
    {
        EXPECT_EQ(mkdir(run_dir_.c_str(), 0700), 0);
    }

    // Runs body in a child per allocation of the turn it arms, until a turn
    // fails none; every child must report refused or absorbed.  The number
    // of refusals.
    template <class Child>
    int sweep(Child body)
    {
        int refusals = 0;
        for (int nth = 1;; nth++) {
            pid_t pid = fork();
            if (pid < 0) {
                ADD_FAILURE() << "fork: " << std::strerror(errno);
                return refusals;
            }
            if (pid == 0) {
                std::set_terminate(on_terminate);
                sigset_t stop;
                sigemptyset(&stop);
                sigaddset(&stop, SIGTERM);
                sigaddset(&stop, SIGINT);
                sigprocmask(SIG_BLOCK, &stop, nullptr);
                try {
                    body(nth);
                } catch (...) {
                    _exit(terminated); // what the loop would not have lived through
                }
            }
            int ws = 0;
            EXPECT_EQ(waitpid(pid, &ws, 0), pid);
            EXPECT_TRUE(WIFEXITED(ws)) << "allocation " << nth;
            int r = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
            if (r == no_failure)
                return refusals;
            EXPECT_TRUE(r == refused || r == absorbed) << "allocation " << nth << ": " << r;
            if (r != refused && r != absorbed)
                return refusals;
            refusals += r == refused;
        }
    }

    // One turn of the server with the nth allocation failed; false when
    // the turn made fewer.
    static bool failing_turn(vsan::sim::server &s, int nth)
    {
        failmalloc::count_everywhere(true);
        failmalloc::fail_nth(nth);
        s.turn(2000);
        bool failed = failmalloc::count() >= nth;
        failmalloc::disarm();
        failmalloc::count_everywhere(false);
        return failed;
    }

    // A create of VSAN 20 under 110's fault, the way given, with the nth
    // allocation of the turn that serves it failed.
    [[noreturn]] void child(int nth, way w, const std::vector<uint8_t> &served_reply)
    {
        const auto &[opcode, payload] = request(5); // 110: create VSAN 20 "west"
        const char *fault = w == way::delayed_close ? "110:close,delay_ms=1" : "110:delay_ms=1";
        child_server cs(seed_, run_dir_, {fault});
        client watcher(cs.s, run_dir_, "watcher");
        client caller(cs.s, run_dir_, "caller");
        std::optional<client> handler;
        watcher.send(kind::control, control_op::subscribe, 0, {});
        if (watcher.next().what != arrival::datagram)
            _exit(setup_failed);
        const json before = watcher.control({{"op", "dump"}});
        uint64_t id = 0;
        if (w == way::handler || w == way::handler_leaves) {
            handler.emplace(cs.s, run_dir_, "handler");
            if (handler->control({{"op", "handler_set"}, {"request", "create"}, {"timeout_ms", 60000}})["ok"] != true)
                _exit(setup_failed);
            caller.request(opcode, payload);
            arrival call = handler->next();
            if (call.what != arrival::datagram || call.h.opcode != VSAN_HOST_SIM_HANDLER_CALL)
                _exit(setup_failed);
            id = json::parse(call.payload.begin(), call.payload.end())["id"].get<uint64_t>();
            std::string text = json{{"op", "handler_reply"}, {"id", id}, {"action", "serve"}}.dump();
            if (w == way::handler)
                handler->send(kind::control, control_op::control, 9, {text.begin(), text.end()});
            else
                handler.reset(); // its session closes with the request parked
        } else {
            caller.request(opcode, payload);
        }

        if (!failing_turn(cs.s, nth))
            _exit(no_failure);

        if (w == way::handler) {
            json told = handler->answer();
            if (told.is_object() && told["ok"] != true) // out of memory: the request is still its to answer
                told = handler->control({{"op", "handler_reply"}, {"id", id}, {"action", "serve"}});
            if (told.is_object() && told["ok"] != true)
                _exit(not_serving);
        }
        arrival reply = caller.next();
        const bool notes = watcher.notified();
        const json after = watcher.control({{"op", "dump"}});
        if (w == way::delayed_close) {
            if (reply.what != arrival::closed)
                _exit(reply.what == arrival::datagram ? not_closed : no_answer);
            _exit(after != before ? changed : notes ? notified : absorbed);
        }
        if (reply.what != arrival::datagram)
            _exit(no_answer);
        if (reply.payload == served_reply) {
            if (after == before)
                _exit(not_changed);
            _exit(notes ? absorbed : notified);
        }
        uint32_t status = reply.payload.size() >= 4 ? vsan::host::load_be32(reply.payload.data()) : 0;
        if (status == 0 || reply.payload != vsan::sim::error_reply(opcode, status))
            _exit(not_error_reply);
        if (after != before)
            _exit(changed);
        if (notes)
            _exit(notified);
        if (w == way::delayed_reply) { // served as usual once memory is back
            caller.request(opcode, payload);
            if (caller.next().payload != served_reply)
                _exit(not_serving);
        }
        _exit(refused);
    }

    // Actions due at once on the timer (a handler's limit, a wait's limit)
    // with the nth allocation of the turn that runs them failed: each is
    // answered, and a late reply due after them still comes.
    [[noreturn]] void due_child(int nth)
    {
        child_server cs(seed_, run_dir_, {"109:delay_ms=60"});
        client caller(cs.s, run_dir_, "caller");
        client remover(cs.s, run_dir_, "remover");
        client handler(cs.s, run_dir_, "handler");
        client waiter(cs.s, run_dir_, "waiter");
        const json before = caller.control({{"op", "dump"}});
        if (handler.control({{"op", "handler_set"}, {"request", "remove"}, {"timeout_ms", 30}})["ok"] != true)
            _exit(setup_failed);
        caller.request(109, w({4}, std::string("east\0", 5)));
        remover.request(111, w({10}));
        if (handler.next().h.opcode != VSAN_HOST_SIM_HANDLER_CALL)
            _exit(setup_failed);
        std::string wait = json{{"op", "wait_call"}, {"request", "state"}, {"timeout_ms", 30}}.dump();
        waiter.send(kind::control, control_op::control, 9, {wait.begin(), wait.end()});
        if (!waiter.control({{"op", "status"}}).contains("parked_replies"))
            _exit(setup_failed); // the limits passed already

        if (!failing_turn(cs.s, nth))
            _exit(no_failure);

        arrival removed = remover.next();
        json waited = waiter.answer();
        arrival late = caller.next();
        if (late.what != arrival::datagram || late.h.opcode != 109 || removed.what != arrival::datagram)
            _exit(no_answer);
        if (caller.control({{"op", "dump"}}) != before)
            _exit(changed);
        uint32_t status = vsan::host::load_be32(removed.payload.data());
        if (removed.payload != vsan::sim::error_reply(111, status))
            _exit(not_error_reply);
        if (!waited.is_null() && waited != json{{"ok", false}, {"error", "wait_call: timed out"}})
            _exit(not_error_reply);
        _exit(status == VSAN_HOST_STATUS_HANDLER_FAILED && !waited.is_null() ? absorbed : refused);
    }

    // One control request (text, as sent) with the nth allocation of the
    // turn that reads it failed: it gets an answer (an error one will do)
    // or its session is closed, and the loop goes on serving.
    [[noreturn]] void verb_child(int nth, const std::string &text)
    {
        child_server cs(seed_, run_dir_, {});
        client asker(cs.s, run_dir_, "asker");
        client other(cs.s, run_dir_, "other");
        client handler(cs.s, run_dir_, "handler");
        // Something of everything for the verbs to show: a fault that
        // matches, logged calls, a handler.
        if (asker.control(json::parse(R"({"op":"fault_set","request":"remove","status":"vsan_not_found",
                                          "match":{"vsan":10},"count":5})"))["ok"] != true ||
            handler.control({{"op", "handler_set"}, {"request", "state"}})["ok"] != true)
            _exit(setup_failed);
        asker.request(109, w({4}, std::string("east\0", 5)));
        if (asker.next().what != arrival::datagram)
            _exit(setup_failed);
        asker.send(kind::control, control_op::control, 9, {text.begin(), text.end()});

        if (!failing_turn(cs.s, nth))
            _exit(no_failure);

        json answer = asker.answer();
        json st = other.control({{"op", "status"}});
        if (!st.is_object() || st["ok"] != true)
            _exit(not_serving);
        if (answer.is_null())
            _exit(refused); // its session was closed
        if (!answer.is_object() || !answer["ok"].is_boolean())
            _exit(not_error_reply);
        _exit(answer["ok"] == true ? absorbed : refused);
    }

    // A hello with the nth allocation of the turn that reads it failed: it
    // is answered, or its connection closed, and the loop goes on.
    [[noreturn]] void hello_child(int nth)
    {
        child_server cs(seed_, run_dir_, {});
        client other(cs.s, run_dir_, "other");
        int fd = -1;
        if (vsan::host::connect_seqpacket(vsan::host::manager_socket_path(run_dir_, 1).c_str(), fd) != 0)
            _exit(setup_failed);
        const std::string name = "a session with a name";
        if (!other.control({{"op", "status"}}).is_object()) // turns that take the new connection
            _exit(setup_failed);
        if (vsan::host::send_datagram(fd, {kind::control, 0, control_op::hello, 3, 0}, name.data(), name.size()) != 0)
            _exit(setup_failed);

        if (!failing_turn(cs.s, nth))
            _exit(no_failure);

        std::vector<uint8_t> buf(vsan::host::kRecvBufferSize);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int result = no_answer;
        while (result == no_answer && std::chrono::steady_clock::now() < give_up) {
            auto r = vsan::host::recv_datagram(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            using st = vsan::host::received::status;
            if (r.what == st::datagram)
                result = r.h.opcode == control_op::hello && r.size == 4 ? absorbed : not_error_reply;
            else if (r.what == st::closed || (r.what == st::error && r.err == ECONNRESET))
                result = refused;
            else
                cs.s.turn(5);
        }
        close(fd);
        if (other.control({{"op", "status"}})["ok"] != true)
            _exit(not_serving);
        _exit(result);
    }

    // A request forwarded to its handler with the nth allocation of the
    // turn that forwards it failed: the client gets a reply (the
    // handler's, or the no_memory one), and the loop goes on.
    [[noreturn]] void forward_child(int nth)
    {
        child_server cs(seed_, run_dir_, {});
        client caller(cs.s, run_dir_, "caller");
        client handler(cs.s, run_dir_, "handler");
        if (handler.control({{"op", "handler_set"}, {"request", "name_to_id"}, {"timeout_ms", 60000}})["ok"] != true)
            _exit(setup_failed);
        caller.request(109, w({4}, std::string("east\0", 5)));

        if (!failing_turn(cs.s, nth))
            _exit(no_failure);

        arrival call = handler.next(300);
        if (call.what == arrival::datagram && call.h.opcode == VSAN_HOST_SIM_HANDLER_CALL) {
            uint64_t id = json::parse(call.payload.begin(), call.payload.end())["id"].get<uint64_t>();
            std::string text = json{{"op", "handler_reply"}, {"id", id}, {"action", "serve"}}.dump();
            handler.send(kind::control, control_op::control, 9, {text.begin(), text.end()});
        }
        arrival reply = caller.next();
        if (reply.what != arrival::datagram || reply.h.opcode != 109)
            _exit(no_answer);
        uint32_t status = vsan::host::load_be32(reply.payload.data());
        _exit(status == 0 ? absorbed : refused);
    }

private:
    std::string seed_;
    std::string run_dir_;
};

TEST_F(SimAllocSweep, ALateReplyIsAnsweredAsItsRequestWasServed)
{
    const auto &[opcode, payload] = request(5);
    const std::vector<uint8_t> served = vsan::sim::make_model({dir.file("seed.json"), "", 1})->handle(1, opcode, payload).reply;
    server_sweep server(dir.file("seed.json"), dir.file("run"));
    struct {
        const char *name;
        way w;
        bool refusals; // some failure must refuse the request
    } ways[] = {
        {"a late reply", way::delayed_reply, true},
        {"a handler's late reply", way::handler, true},
        {"the late reply of a handler that leaves", way::handler_leaves, false},
        {"a late close", way::delayed_close, false},
    };
    for (const auto &c : ways) {
        SCOPED_TRACE(c.name);
        int refusals = server.sweep([&](int nth) { server.child(nth, c.w, served); });
        if (c.refusals)
            EXPECT_GT(refusals, 0);
    }
}

TEST_F(SimAllocSweep, TheTimerGoesOnWhenADueActionRunsOutOfMemory)
{
    server_sweep server(dir.file("seed.json"), dir.file("run"));
    EXPECT_GT(server.sweep([&](int nth) { server.due_child(nth); }), 0) << "no failure reached the due actions";
}

// Every control verb (and a request that is refused before any verb runs)
// under memory exhaustion.
TEST_F(SimAllocSweep, EveryControlVerbWithoutMemoryIsAnsweredOrClosed)
{
    server_sweep server(dir.file("seed.json"), dir.file("run"));
    const char *verbs[] = {
        R"({"op":"status"})",
        R"({"op":"faults"})",
        R"({"op":"fault_set","request":"create","status":"name_in_use","match":{"vsan":20,"name":"west"},"skip":1})",
        R"({"op":"fault_clear","request":"remove"})",
        R"({"op":"fault_clear"})",
        R"({"op":"log"})",
        R"({"op":"log","request":"name_to_id","args":{"name":"east"}})",
        R"({"op":"log_clear"})",
        R"({"op":"reset"})",
        R"({"op":"dump"})",
        R"({"op":"emit","kind":"vsan_deleted","vsan":10})",
        R"({"op":"fctimer_set","selector":1,"vsan":10,"value":5})",
        R"({"op":"handler_set","request":"remove","timeout_ms":100})",
        R"({"op":"handler_clear","request":"state"})",
        R"({"op":"handler_clear"})",
        R"({"op":"handler_reply","id":99,"action":"serve"})",
        R"({"op":"wait_call","request":"name_to_id","args":{"name":"east"},"timeout_ms":0})",
        R"({"op":"wait_call","request":"create","timeout_ms":0})",
        R"({"op":"expect","owner":"t","request":"name_to_id","args":{"name":{"pattern":"e*"}},"times":{"at_least":1},)"
        R"("answers":[{"action":"reply","fields":{"vsan":10}},{"action":"status","status":"vsan_not_found"}],)"
        R"("then":{"action":"serve","delay_ms":1}})",
        R"({"op":"expect","request":"create","args":{"vsan":{"range":[1,"x"]}}})",
        R"({"op":"expect_owner","owner":"t","strict":true,"status":"handler_failed","session":{"one_of":["a","b"]}})",
        R"({"op":"expect_clear","owner":"t"})",
        R"({"op":"expectations","owner":"t"})",
        R"({"op":"verify","owner":"t"})",
        R"({"op":"answers"})",
        R"({"op":"answers_clear"})",
        R"({"op":"status","op":"reset"})",
        R"({"op":"fault_set","request":"remove","status":1,"match":{"vsan":"10"}})",
        R"({"op":"no_such_op"})",
        R"({"op":)",
    };
    for (const char *verb : verbs) {
        SCOPED_TRACE(verb);
        EXPECT_GT(server.sweep([&](int nth) { server.verb_child(nth, verb); }), 0) << "no failure reached it";
    }
}

TEST_F(SimAllocSweep, AHelloWithoutMemoryIsAnsweredOrClosed)
{
    server_sweep server(dir.file("seed.json"), dir.file("run"));
    server.sweep([&](int nth) { server.hello_child(nth); });
}

TEST_F(SimAllocSweep, ARequestForwardedToItsHandlerWithoutMemoryIsAnswered)
{
    server_sweep server(dir.file("seed.json"), dir.file("run"));
    EXPECT_GT(server.sweep([&](int nth) { server.forward_child(nth); }), 0) << "no failure reached the hand-over";
}

} // namespace
