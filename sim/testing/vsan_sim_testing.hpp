// vsan::sim::testing: a private vsan-simd for the length of a test, with
// faults, expectations, the call log, notifications and handlers (see
// vsan_sim_testing.h and vsan_sim_kit.h, which this wraps; header-only).
//
//     vsan::sim::testing::simulator sim({.seed = R"({"vsans": [...]})"});
//     uint32_t s = mts_bind(...);   // talks to sim
//
// With GoogleTest (<gtest/gtest.h> included before this header, or
// VSAN_SIM_GTEST defined), the fixture SimulatorTest, EXPECT_VSAN_CALL
// verified with GoogleTest's failures, and the listener:
//
//     TEST_F(SimulatorTest, LooksUpOnce) {
//         EXPECT_VSAN_CALL(sim, "name_to_id").With(Arg("name", "fabric-a")).Times(2)
//             .WillOnce(Status("vsan_not_found")).WillRepeatedly(Serve());
//         ...
//     }   // verified here: a failure names the request and the call that came closest
//
// In the project's own build, the vsan-simd of the same build is used.
// Failures of the kit's calls throw vsan::sim::testing::error.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vsan_host.h"
#include "vsan_sim_testing.h"

// GoogleTest's parts when it was included first (or VSAN_SIM_GTEST asks
// for them): a program without GoogleTest links without it.
#if defined(VSAN_SIM_GTEST) || defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_) || defined(GTEST_INCLUDE_GTEST_GTEST_H_)
#include <gtest/gtest.h>
#define VSAN_SIM_WITH_GTEST 1
#endif

namespace vsan::sim::testing {

// A call of the kit that failed; what() is vsan_sim_last_error's text.
class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline void check(int rc)
{
    if (rc != 0)
        throw error(vsan_sim_last_error());
}

// The status word of a name ("vsan_not_found"), as vsan_host_status_name gives them.
inline uint32_t status_word(const std::string &name)
{
    uint32_t word = 0;
    if (vsan_host_status_from_name(name.c_str(), &word) != 0)
        throw error("unknown status name \"" + name + "\"");
    return word;
}

// ---- Argument matchers: Arg("name", "fabric-a"), Arg("vsan", Range(1, 9)) ----

struct Range {
    uint64_t lo, hi;
};
struct Pattern {
    std::string text;
};
struct AnyValue {};
struct OneOf {
    std::vector<std::string> texts;
    std::vector<uint64_t> numbers;
    OneOf(std::initializer_list<uint64_t> n) : numbers(n) {}
    OneOf(std::initializer_list<const char *> t) : texts(t.begin(), t.end()) {}
};

// One argument's matcher; holds what the C structure points to.
class Arg {
public:
    Arg(std::string name, const char *text) : Arg(std::move(name), std::string(text)) {}
    Arg(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text))
    {
        c_.kind = VSAN_SIM_MATCH_EQ;
        has_text_ = true;
    }
    template <class N, class = std::enable_if_t<std::is_integral_v<N>>>
    Arg(std::string name, N number) : name_(std::move(name))
    {
        c_.kind = VSAN_SIM_MATCH_EQ;
        c_.number = static_cast<uint64_t>(number);
    }
    Arg(std::string name, Range r) : name_(std::move(name))
    {
        c_.kind = VSAN_SIM_MATCH_RANGE;
        c_.lo = r.lo;
        c_.hi = r.hi;
    }
    Arg(std::string name, Pattern p) : name_(std::move(name)), text_(std::move(p.text))
    {
        c_.kind = VSAN_SIM_MATCH_PATTERN;
        has_text_ = true;
    }
    Arg(std::string name, AnyValue) : name_(std::move(name)) { c_.kind = VSAN_SIM_MATCH_ANY; }
    Arg(std::string name, OneOf o) : name_(std::move(name)), texts_(std::move(o.texts)), numbers_(std::move(o.numbers))
    {
        c_.kind = VSAN_SIM_MATCH_ONE_OF;
    }

    // The C form; valid while this Arg lives.
    vsan_sim_arg c() const
    {
        vsan_sim_arg a = c_;
        a.name = name_.c_str();
        a.text = has_text_ ? text_.c_str() : nullptr;
        if (c_.kind == VSAN_SIM_MATCH_ONE_OF) {
            pointers_.clear();
            for (const auto &t : texts_)
                pointers_.push_back(t.c_str());
            a.texts = texts_.empty() ? nullptr : pointers_.data();
            a.numbers = numbers_.empty() ? nullptr : numbers_.data();
            a.count = texts_.empty() ? numbers_.size() : texts_.size();
        }
        return a;
    }

private:
    std::string name_;
    std::string text_;
    bool has_text_ = false;
    std::vector<std::string> texts_;
    std::vector<uint64_t> numbers_;
    mutable std::vector<const char *> pointers_;
    vsan_sim_arg c_{};
};

inline std::vector<vsan_sim_arg> c_args(const std::vector<Arg> &args)
{
    std::vector<vsan_sim_arg> out;
    for (const auto &a : args)
        out.push_back(a.c());
    return out;
}

// ---- Answers: Serve(), Status("vsan_not_found"), Reply({Field("vsan", 10)}), ... ----

class Field {
public:
    template <class N, class = std::enable_if_t<std::is_integral_v<N>>>
    Field(std::string name, N number) : name_(std::move(name)), number_(static_cast<uint64_t>(number))
    {
    }
    Field(std::string name, const char *text) : name_(std::move(name)), text_(text), has_text_(true) {}
    Field(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)), has_text_(true) {}
    Field(std::string name, std::vector<uint32_t> list) : name_(std::move(name)), list_(std::move(list)), has_list_(true)
    {
    }
    vsan_sim_field c() const
    {
        return {name_.c_str(), number_, has_text_ ? text_.c_str() : nullptr, has_list_ ? list_.data() : nullptr,
                list_.size()};
    }

private:
    std::string name_;
    uint64_t number_ = 0;
    std::string text_;
    bool has_text_ = false;
    std::vector<uint32_t> list_;
    bool has_list_ = false;
};

class Answer {
public:
    explicit Answer(vsan_sim_action action) { c_.action = action; }
    Answer &status(uint32_t word)
    {
        c_.status = word;
        return *this;
    }
    Answer &payload(std::vector<uint8_t> bytes)
    {
        payload_ = std::move(bytes);
        return *this;
    }
    Answer &fields(std::vector<Field> f)
    {
        fields_ = std::move(f);
        return *this;
    }
    // The answer this many milliseconds late.
    Answer &after(uint32_t ms)
    {
        c_.delay_ms = ms;
        return *this;
    }
    // The C form; valid while this Answer lives.
    vsan_sim_answer c() const
    {
        vsan_sim_answer a = c_;
        c_fields_.clear();
        for (const auto &f : fields_)
            c_fields_.push_back(f.c());
        a.payload = payload_.data();
        a.payload_len = payload_.size();
        a.fields = c_fields_.data();
        a.field_count = c_fields_.size();
        return a;
    }

private:
    vsan_sim_answer c_{};
    std::vector<uint8_t> payload_;
    std::vector<Field> fields_;
    mutable std::vector<vsan_sim_field> c_fields_;
};

inline Answer Serve() { return Answer(VSAN_SIM_SERVE); }
inline Answer Status(uint32_t word) { return Answer(VSAN_SIM_STATUS).status(word); }
inline Answer Status(const std::string &name) { return Status(status_word(name)); }
inline Answer Status(const char *name) { return Status(status_word(name)); }
inline Answer Payload(std::vector<uint8_t> bytes) { return Answer(VSAN_SIM_PAYLOAD).payload(std::move(bytes)); }
inline Answer Reply(std::vector<Field> fields) { return Answer(VSAN_SIM_REPLY).fields(std::move(fields)); }
inline Answer NoReply() { return Answer(VSAN_SIM_NO_REPLY); }
inline Answer Close() { return Answer(VSAN_SIM_CLOSE); }

// ---- Cardinalities: Times(2), Times(AtLeast(1)), Times(Between(1, 3)) ----

struct Cardinality {
    vsan_sim_times_kind kind;
    uint64_t n = 0, m = 0;
};
inline Cardinality Exactly(uint64_t n) { return {n == 0 ? VSAN_SIM_TIMES_NEVER : VSAN_SIM_TIMES_EXACTLY, n, 0}; }
inline Cardinality AtLeast(uint64_t n) { return {VSAN_SIM_TIMES_AT_LEAST, n, 0}; }
inline Cardinality AtMost(uint64_t n) { return {VSAN_SIM_TIMES_AT_MOST, n, 0}; }
inline Cardinality Between(uint64_t n, uint64_t m) { return {VSAN_SIM_TIMES_BETWEEN, n, m}; }
inline Cardinality Never() { return {VSAN_SIM_TIMES_NEVER, 0, 0}; }

// ---- The call log ----

// A call as the log keeps it.
struct call {
    uint64_t index = 0;
    std::string time, session, request, args_json, json;
    uint32_t vdc = 0, opcode = 0;
    std::optional<uint32_t> status; // none: no reply went out
    std::string fault, handler, error;
    uint64_t expectation = 0;
    std::map<std::string, std::string> texts;    // the arguments that are texts
    std::map<std::string, uint64_t> numbers;     // the arguments that are numbers

    static call of(const vsan_sim_call &c, const std::vector<std::string> &names = {})
    {
        call out;
        out.index = c.index;
        out.time = c.time ? c.time : "";
        out.session = c.session ? c.session : "";
        out.request = c.request ? c.request : "";
        out.args_json = c.args ? c.args : "{}";
        out.json = c.json ? c.json : "";
        out.vdc = c.vdc;
        out.opcode = c.opcode;
        if (c.replied)
            out.status = c.status;
        out.fault = c.fault ? c.fault : "";
        out.handler = c.handler ? c.handler : "";
        out.error = c.error ? c.error : "";
        out.expectation = c.expectation;
        for (const auto &n : names) {
            const char *t = nullptr;
            uint64_t v = 0;
            if (vsan_sim_call_text(&c, n.c_str(), &t) == 0)
                out.texts[n] = t;
            else if (vsan_sim_call_number(&c, n.c_str(), &v) == 0)
                out.numbers[n] = v;
        }
        return out;
    }
    // The argument name as a text / a number (throws error when it is not one).
    const std::string &text(const std::string &name) const
    {
        auto it = texts.find(name);
        if (it == texts.end())
            throw vsan::sim::testing::error("the call has no text argument \"" + name + "\"");
        return it->second;
    }
    uint64_t number(const std::string &name) const
    {
        auto it = numbers.find(name);
        if (it == numbers.end())
            throw vsan::sim::testing::error("the call has no number argument \"" + name + "\"");
        return it->second;
    }
};

// The argument names of a call's JSON text (the kit keeps no JSON library in its headers).
inline std::vector<std::string> arg_names(const char *args)
{
    std::vector<std::string> names;
    std::string s = args ? args : "";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '"')
            continue;
        std::size_t end = i + 1;
        while (end < s.size() && s[end] != '"')
            end += s[end] == '\\' ? 2 : 1;
        std::size_t after = end + 1;
        while (after < s.size() && s[after] == ' ')
            ++after;
        if (after < s.size() && s[after] == ':' && (i == 1 || s[i - 1] == ',' || s[i - 1] == '{'))
            names.push_back(s.substr(i + 1, end - i - 1));
        i = end;
    }
    return names;
}

inline call call_of(const vsan_sim_call &c)
{
    return call::of(c, arg_names(c.args));
}

// ---- The simulator ----

struct options {
    std::string seed = "";              // "" for an empty database, JSON text, or a seed file's path
    std::vector<std::string> args = {}; // further vsan-simd arguments
#ifdef VSAN_SIMD_PATH
    std::string binary = VSAN_SIMD_PATH;
#else
    std::string binary = "";       // "" for the installed one, else PATH lookup ($VSAN_SIMD overrides it)
#endif
    std::string template_name = ""; // a template by name ("lab", vsan_sim_template) in place of seed
};

struct fault_spec {
    std::string request = "";
    vsan_sim_fault_kind kind = VSAN_SIM_FAULT_STATUS;
    uint32_t status = 0;  // STATUS
    uint32_t value = 0;   // TRUNCATE bytes, DELAY ms
    uint64_t count = 0;   // 0: until cleared
    uint64_t skip = 0;
    std::vector<Arg> match = {};
};

class simulator;

// The simulators alive in this process, for the listener.
inline std::vector<simulator *> &live_simulators()
{
    static std::vector<simulator *> live;
    return live;
}
inline std::mutex &live_mutex()
{
    static std::mutex m;
    return m;
}

class simulator {
public:
    using handler = std::function<Answer(const call &)>;

    explicit simulator(const options &o = {})
    {
        std::string seed = o.seed;
        if (!o.template_name.empty()) {
            char *path = nullptr;
            check(vsan_sim_template(o.template_name.c_str(), &path));
            seed = path;
            std::free(path);
        }
        std::vector<const char *> argv;
        for (const auto &a : o.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        vsan_sim_options c{seed.empty() ? nullptr : seed.c_str(), argv.data(),
                           o.binary.empty() ? nullptr : o.binary.c_str()};
        sim_ = vsan_sim_start_opts(&c);
        if (!sim_)
            throw error(std::string("vsan-simd did not start: ") + std::strerror(errno));
        std::lock_guard lock(live_mutex());
        live_simulators().push_back(this);
    }
    ~simulator()
    {
#ifdef VSAN_SIM_WITH_GTEST
        if (sim_ && !where_.empty())
            verify_now();
#endif
        stop();
    }
    simulator(const simulator &) = delete;
    simulator &operator=(const simulator &) = delete;

    vsan_sim *get() const { return sim_; }
    std::string runtime_dir() const { return sim_ ? vsan_sim_runtime_dir(sim_) : ""; }
    int pid() const { return sim_ ? vsan_sim_pid(sim_) : 0; }
    // Signals the simulator and waits for it; its exit status.
    int kill(int sig) { return sim_ ? vsan_sim_kill(sim_, sig) : -1; }
    // Stops it and removes its directory; its exit status (-1 when already stopped).
    int stop()
    {
        {
            std::lock_guard lock(live_mutex());
            std::erase(live_simulators(), this);
        }
        int status = sim_ ? vsan_sim_stop(sim_) : -1;
        sim_ = nullptr;
        handlers_.clear();
        return status;
    }

    void reset()
    {
        check(vsan_sim_reset(sim_));
        where_.clear();
    }
    std::string dump()
    {
        char *text = nullptr;
        check(vsan_sim_dump(sim_, &text));
        std::string out = text;
        std::free(text);
        return out;
    }
    // Stopped and started again in place with its database; clients reconnect.
    void restart() { check(vsan_sim_restart(sim_)); }
    // Answers from the capture at path (vsan_sim_play); status 0: handler_failed.
    void play(const std::string &path, bool strict = false, uint32_t status = 0)
    {
        check(vsan_sim_play(sim_, path.c_str(), strict ? 1 : 0, status));
    }
    void stop_playing() { check(vsan_sim_stop_playing(sim_)); }

    void fault(const fault_spec &f)
    {
        std::vector<vsan_sim_arg> match = c_args(f.match);
        vsan_sim_fault c{f.request.c_str(), f.kind, f.status, f.value, f.count, f.skip, match.data(), match.size()};
        check(vsan_sim_fault_set(sim_, &c));
    }
    void clear_faults(const std::string &request = "")
    {
        check(vsan_sim_fault_clear(sim_, request.empty() ? nullptr : request.c_str()));
    }

    // The calls in memory, oldest first: of request ("" any), from index since, meeting args.
    std::vector<call> calls(const std::string &request = "", uint64_t since = 0, const std::vector<Arg> &args = {})
    {
        std::vector<vsan_sim_arg> c = c_args(args);
        vsan_sim_call_filter f{request.empty() ? nullptr : request.c_str(), since, c.data(), c.size()};
        vsan_sim_calls *list = nullptr;
        check(vsan_sim_calls_get(sim_, &f, &list));
        std::vector<call> out;
        for (std::size_t i = 0; i < list->count; ++i)
            out.push_back(call_of(list->calls[i]));
        vsan_sim_calls_free(list);
        return out;
    }
    void clear_calls() { check(vsan_sim_calls_clear(sim_)); }
    // The first call of request meeting args (equal values) from index since; nullopt at the limit.
    std::optional<call> wait_for_call(const std::string &request, const std::vector<Arg> &args = {}, uint64_t since = 0,
                                      int timeout_ms = 5000)
    {
        std::vector<vsan_sim_arg> c = c_args(args);
        vsan_sim_call *found = nullptr;
        if (vsan_sim_wait_call(sim_, request.c_str(), c.data(), c.size(), since, timeout_ms, &found) != 0) {
            if (std::strstr(vsan_sim_last_error(), "timed out"))
                return std::nullopt;
            throw error(vsan_sim_last_error());
        }
        call out = call_of(*found);
        vsan_sim_call_free(found);
        return out;
    }

    std::size_t emit_vsan_deleted(uint32_t vsan) { return sent(vsan_sim_emit_vsan_deleted, vsan); }
    std::size_t emit_range_config(uint32_t vsan) { return sent(vsan_sim_emit_range_config, vsan); }
    std::size_t emit_fctimer(uint32_t timer) { return sent(vsan_sim_emit_fctimer, timer); }
    std::size_t emit_iscsi_list(const std::string &name)
    {
        std::size_t n = 0;
        check(vsan_sim_emit_iscsi_list(sim_, name.c_str(), &n));
        return n;
    }
    void fctimer_set(uint32_t selector, uint32_t vsan, uint32_t value)
    {
        check(vsan_sim_fctimer_set(sim_, selector, vsan, value));
    }

    // Requests of request go to h, on a thread of this process; an
    // exception it throws fails the request with handler_failed.
    void on(const std::string &request, handler h, int timeout_ms = 0)
    {
        auto owned = std::make_unique<handler>(std::move(h));
        check(vsan_sim_on_timeout(sim_, request.c_str(), &simulator::trampoline, owned.get(), timeout_ms));
        handlers_[request] = std::move(owned);
    }

    std::string stderr_tail(int lines = 20) const { return sim_ ? vsan_sim_stderr_tail(sim_, lines) : ""; }

    // What the owner's expectations met: "" when all of them, else the report.
    std::string verify(const std::string &owner = "")
    {
        vsan_sim_verdict *v = nullptr;
        check(vsan_sim_verify(sim_, owner.c_str(), &v));
        std::string out = v->satisfied ? "" : v->report;
        vsan_sim_verdict_free(v);
        return out;
    }

    // Expectation id was set at file:line through this object (it is verified as it goes).
    void note_expectation(uint64_t id, const char *file, int line) { where_[id] = {file, line}; }

#ifdef VSAN_SIM_WITH_GTEST
    // Verifies now (a GoogleTest failure per unmet expectation, at the
    // EXPECT_VSAN_CALL that set it, and per unexpected call) and drops the
    // expectations.
    void verify_now()
    {
        std::map<uint64_t, std::pair<std::string, int>> where = std::move(where_);
        where_.clear();
        if (!sim_)
            return;
        vsan_sim_verdict *v = nullptr;
        if (vsan_sim_verify(sim_, "", &v) != 0) {
            ADD_FAILURE() << "vsan-simd verify failed: " << vsan_sim_last_error();
            return;
        }
        for (std::size_t i = 0; i < v->unmet_count; ++i) {
            auto it = where.find(v->unmet[i].id);
            if (it != where.end())
                ADD_FAILURE_AT(it->second.first.c_str(), it->second.second) << describe_unmet(v->unmet[i]);
            else
                ADD_FAILURE() << describe_unmet(v->unmet[i]);
        }
        for (std::size_t i = 0; i < v->unexpected_count; ++i) {
            auto it = where.find(v->unexpected[i].id);
            if (it != where.end())
                ADD_FAILURE_AT(it->second.first.c_str(), it->second.second) << describe_unexpected(v->unexpected[i]);
            else
                ADD_FAILURE() << describe_unexpected(v->unexpected[i]);
        }
        vsan_sim_verdict_free(v);
        (void)vsan_sim_expect_clear(sim_, "");
    }
#endif

    static std::string shown(const char *request, const char *args)
    {
        std::string a = args ? args : "{}";
        if (a.size() >= 2 && a.front() == '{')
            a = a.substr(1, a.size() - 2);
        return std::string(request ? request : "?") + "(" + a + ")";
    }
    static std::string differences(const vsan_sim_near &n)
    {
        std::string out;
        for (std::size_t k = 0; k < n.differ_count; ++k) {
            const vsan_sim_difference &d = n.differs[k];
            out += k ? "; " : "";
            std::string what = d.what ? d.what : "";
            std::string expected = d.expected ? d.expected : "";
            std::string actual = d.actual ? d.actual : "missing";
            if (what == "arg")
                out += std::string(d.arg ? d.arg : "?") + " is " + actual + ", expected " + expected;
            else if (what == "times")
                out += "call " + actual + ", expected " + expected;
            else
                out += what + " is " + actual + ", expected " + expected;
        }
        return out;
    }
    static std::string describe_unmet(const vsan_sim_unmet &u)
    {
        std::string out = "Unmet expectation: vsan request " + shown(u.request, u.args) + "\n  Expected: called " +
                          (u.times ? u.times : "?") + "\n    Actual: called " + std::to_string(u.calls) + " time" +
                          (u.calls == 1 ? "" : "s");
        if (u.closest_count == 0)
            out += "\n  No call came close.";
        for (std::size_t i = 0; i < u.closest_count; ++i) {
            const vsan_sim_near &n = u.closest[i];
            out += "\n  Closest call #" + std::to_string(n.index) + ": " + shown(n.request, n.args) + " from \"" +
                   (n.session ? n.session : "") + "\": " + differences(n);
        }
        return out;
    }
    static std::string describe_unexpected(const vsan_sim_unexpected &u)
    {
        std::string out = "Unexpected vsan request " + shown(u.request, u.args) + " from \"" +
                          (u.session ? u.session : "") + "\": " + (u.why ? u.why : "") +
                          (u.refused ? " (refused)" : "");
        for (std::size_t i = 0; i < u.closest_count; ++i) {
            const vsan_sim_near &n = u.closest[i];
            out += "\n  Closest expectation #" + std::to_string(n.index) + ": " + shown(n.request, n.args) +
                   (n.differ_count ? ": " + differences(n) : "");
        }
        return out;
    }

private:
    template <class Fn>
    std::size_t sent(Fn fn, uint32_t value)
    {
        std::size_t n = 0;
        check(fn(sim_, value, &n));
        return n;
    }

    static int trampoline(void *ctx, const vsan_sim_call *c, vsan_sim_handler_answer *out)
    {
        // The answer's storage lives until the kit has read it, after this returns.
        thread_local std::optional<Answer> kept;
        try {
            kept = (*static_cast<handler *>(ctx))(call_of(*c));
        } catch (const std::exception &e) {
#ifdef VSAN_SIM_WITH_GTEST
            ADD_FAILURE() << "the handler of " << (c->request ? c->request : "?") << " threw: " << e.what();
#endif
            return 1;
        } catch (...) {
#ifdef VSAN_SIM_WITH_GTEST
            ADD_FAILURE() << "the handler of " << (c->request ? c->request : "?") << " threw";
#endif
            return 1;
        }
        *out = kept->c();
        return 0;
    }

    vsan_sim *sim_ = nullptr;
    std::map<uint64_t, std::pair<std::string, int>> where_; // of each expectation set here
    std::map<std::string, std::unique_ptr<handler>> handlers_;
};

// ---- Expectations: expect(sim, "name_to_id").With(...).Times(2).WillOnce(...) ----

// Sent to the simulator when the statement that made it ends (as
// GoogleMock's EXPECT_CALL is in force from its statement on).
class expectation_builder {
public:
    expectation_builder(simulator &sim, std::string request, const char *file = "", int line = 0)
        : sim_(sim), request_(std::move(request)), file_(file), line_(line)
    {
    }
    expectation_builder(const expectation_builder &) = delete;
    expectation_builder &operator=(const expectation_builder &) = delete;
    ~expectation_builder() noexcept(false)
    {
        std::vector<vsan_sim_arg> args = c_args(args_);
        std::vector<vsan_sim_answer> answers;
        for (const auto &a : answers_)
            answers.push_back(a.c());
        std::optional<vsan_sim_answer> then;
        if (then_)
            then = then_->c();
        vsan_sim_expectation e{owner_.c_str(), request_.c_str(), args.data(), args.size(),
                               session_.empty() ? nullptr : session_.c_str(), times_.kind, times_.n, times_.m,
                               answers.data(), answers.size(), then ? &*then : nullptr};
        uint64_t id = 0;
        if (vsan_sim_expect(sim_.get(), &e, &id) == 0) {
            sim_.note_expectation(id, file_, line_);
            return;
        }
#ifdef VSAN_SIM_WITH_GTEST
        ADD_FAILURE_AT(file_, line_) << "EXPECT_VSAN_CALL(" << request_ << "): " << vsan_sim_last_error();
#else
        if (!std::uncaught_exceptions())
            throw error(vsan_sim_last_error());
#endif
    }

    expectation_builder &With(Arg a)
    {
        args_.push_back(std::move(a));
        return *this;
    }
    template <class... More>
    expectation_builder &With(Arg a, More... more)
    {
        With(std::move(a));
        return With(std::move(more)...);
    }
    expectation_builder &Times(uint64_t n) { return Times(Exactly(n)); }
    expectation_builder &Times(Cardinality c)
    {
        times_ = c;
        return *this;
    }
    expectation_builder &WillOnce(Answer a)
    {
        answers_.push_back(std::move(a));
        return *this;
    }
    expectation_builder &WillRepeatedly(Answer a)
    {
        then_ = std::move(a);
        return *this;
    }
    // Only calls of sessions matching the shell pattern.
    expectation_builder &FromSession(std::string pattern)
    {
        session_ = std::move(pattern);
        return *this;
    }
    expectation_builder &Owner(std::string owner)
    {
        owner_ = std::move(owner);
        return *this;
    }

private:
    simulator &sim_;
    std::string request_;
    const char *file_;
    int line_;
    std::string owner_;
    std::string session_;
    std::vector<Arg> args_;
    Cardinality times_{VSAN_SIM_TIMES_DEFAULT, 0, 0};
    std::vector<Answer> answers_;
    std::optional<Answer> then_;
};

#define EXPECT_VSAN_CALL(sim, request) ::vsan::sim::testing::expectation_builder((sim), (request), __FILE__, __LINE__)

#if defined(GOOGLEMOCK_INCLUDE_GMOCK_GMOCK_H_) || defined(GMOCK_INCLUDE_GMOCK_GMOCK_H_)
// GoogleMock matchers of logged calls (GoogleMock included first):
//     EXPECT_THAT(sim.calls(), Contains(AllOf(CallOf("create"), NumberArg("vsan", Gt(100)))));
inline ::testing::Matcher<const call &> CallOf(::testing::Matcher<const std::string &> request)
{
    return ::testing::Field("request", &call::request, request);
}
inline ::testing::Matcher<const call &> TextArg(const std::string &name, ::testing::Matcher<const std::string &> m)
{
    return ::testing::ResultOf(
        "argument " + name, [name](const call &c) { return c.texts.count(name) ? c.texts.at(name) : std::string(); }, m);
}
inline ::testing::Matcher<const call &> NumberArg(const std::string &name, ::testing::Matcher<uint64_t> m)
{
    return ::testing::AllOf(::testing::ResultOf("has number argument " + name,
                                                [name](const call &c) { return c.numbers.count(name) > 0; },
                                                ::testing::IsTrue()),
                            ::testing::ResultOf(
                                "argument " + name,
                                [name](const call &c) { return c.numbers.count(name) ? c.numbers.at(name) : uint64_t{0}; },
                                m));
}
inline ::testing::Matcher<const call &> Replied(::testing::Matcher<uint32_t> status)
{
    return ::testing::Field("status", &call::status, ::testing::Optional(status));
}
#endif

#ifdef VSAN_SIM_WITH_GTEST

// Adds the last calls and the simulator's stderr to the output of a test
// when it first fails.  SimulatorTest installs it; others append it to
// ::testing::UnitTest::GetInstance()->listeners() themselves.
class listener : public ::testing::EmptyTestEventListener {
public:
    static constexpr std::size_t last_calls = 10;

    void OnTestStart(const ::testing::TestInfo &) override { told_ = false; }
    void OnTestPartResult(const ::testing::TestPartResult &result) override
    {
        if (!result.failed() || told_)
            return;
        told_ = true;
        std::lock_guard lock(live_mutex());
        for (simulator *sim : live_simulators()) {
            std::string text = "vsan-simd " + sim->runtime_dir() + ", the last calls:\n";
            try {
                std::vector<call> calls = sim->calls();
                std::size_t from = calls.size() > last_calls ? calls.size() - last_calls : 0;
                for (std::size_t i = from; i < calls.size(); ++i)
                    text += "  #" + std::to_string(calls[i].index) + " " +
                            simulator::shown(calls[i].request.c_str(), calls[i].args_json.c_str()) + " from \"" +
                            calls[i].session + "\" -> " +
                            (calls[i].status ? vsan_host_strerror(*calls[i].status) : std::string("no reply")) + "\n";
                if (calls.empty())
                    text += "  (none)\n";
            } catch (const std::exception &e) {
                text += std::string("  (the log cannot be read: ") + e.what() + ")\n";
            }
            std::string err = sim->stderr_tail();
            text += err.empty() ? "its stderr is empty\n" : "its stderr:\n" + err;
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        }
    }

private:
    bool told_ = false;
};

inline void install_listener()
{
    static std::once_flag once;
    std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new listener); });
}

// A fixture with a fresh simulator per test, verified at the end of each
// test.  A fixture of its own passes its options:
//     class Lookup : public SimulatorTest { protected: Lookup() : SimulatorTest({.seed = "..."}) {} };
class SimulatorTest : public ::testing::Test {
protected:
    explicit SimulatorTest(const options &o = {}) : sim((install_listener(), o)) {}
    void TearDown() override { sim.verify_now(); }

    simulator sim;
};

#endif

} // namespace vsan::sim::testing
