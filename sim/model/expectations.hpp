// Expectations: what a test says must come (a request, its arguments, how
// often) and how to answer it, kept per owner (a test) so that tests that
// share one simulator see only their own.  The book matches each call,
// counts it, picks the answer and remembers the calls nobody expected;
// verify() says what is unmet and what was unexpected, with what came
// closest (docs/simulator.md, "Expectations").
//
// No JSON value is kept between requests: matchers and answers hold their
// values as JSON text, so that nothing here allocates as it goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsan::sim::expect {

// One argument's (or the session name's) matcher.
struct matcher {
    enum class kind : uint8_t { eq, any, one_of, range, pattern } what = kind::eq;
    std::vector<std::string> values; // eq: one, one_of: several; each a value's JSON text
    uint64_t lo = 0, hi = 0;         // range
    std::string pattern;             // pattern (fnmatch)
    std::string given;               // the matcher as given, JSON text

    // actual: the value, nullptr when the call lacks it.
    bool matches(const nlohmann::json *actual) const;
};

// A matcher object ({"eq": V}, {"any": true}, {"one_of": [...]},
// {"range": [LO, HI]}, {"pattern": "..."}) or a plain value.  Throws
// std::invalid_argument naming what (the member it came in).
matcher make_matcher(const nlohmann::json &j, const std::string &what);

// How often: from min to max calls (no max: at least min).
struct times {
    uint64_t min = 1;
    std::optional<uint64_t> max = 1;
    bool allows_more(uint64_t calls) const noexcept { return !max || calls < *max; }
    std::string text() const; // "exactly 2", "at least 1", "at most 3", "between 1 and 3", "never"
};

// "times": N, or {"at_least": N, "at_most": M}.  Throws std::invalid_argument.
times make_times(const nlohmann::json &j);

// An answer, already in the bytes it sends (the server makes it).
struct answer {
    enum class kind : uint8_t { serve, status, payload, no_reply, close } what = kind::serve;
    uint32_t status = 0;                // status
    std::vector<uint8_t> reply;         // payload (a reply built from fields too)
    std::optional<uint32_t> delay_ms;   // the reply (or close) this much later
    std::string given;                  // as given, JSON text
};

struct expectation {
    uint64_t id = 0;
    uint32_t opcode = 0;
    std::vector<std::pair<std::string, matcher>> args;
    std::optional<matcher> session;
    times count;
    std::vector<answer> answers;
    answer then;
    uint64_t calls = 0;
    uint64_t since = 0;   // the call-log index when it was set
    std::string given_args; // "args" as given, JSON text ("{}" for none)
};

// A call that no expectation of its owner took, or one past an
// expectation's count.
struct unexpected_call {
    uint64_t ticket = 0;              // to learn its log index once logged
    std::optional<uint64_t> index;    // its call-log index
    uint32_t opcode = 0;
    std::string session;
    std::string args;                 // JSON text
    uint64_t expectation = 0;         // the one it went past (0: none matched)
    bool refused = false;             // a strict owner refused it
};

struct owner {
    std::string name;
    bool strict = false;
    uint32_t status = 0;              // a strict owner's refusal
    std::optional<matcher> session;   // the calls it watches; none: every call
    std::vector<expectation> list;    // oldest first
    std::deque<unexpected_call> unexpected;
    uint64_t unexpected_dropped = 0;
};

// A call as the log keeps it, for verify's nearest calls.
struct logged_call {
    uint64_t index = 0;
    uint32_t opcode = 0;
    std::string_view session;
    const nlohmann::json *args = nullptr; // {} when it did not parse
};

class book {
public:
    static constexpr std::size_t max_unexpected = 1000;
    static constexpr std::size_t max_closest = 3;

    // True when calls of opcode must be shown to on_call (an expectation
    // names it, or a strict owner watches everything).
    bool watches(uint32_t opcode) const noexcept;

    // The owner of that name, made when missing.
    owner &owner_named(const std::string &name);
    // Adds e (its id given here) to the owner; its id.
    uint64_t add(const std::string &owner_name, expectation e);
    void clear(const std::string &owner_name) noexcept;
    void clear() noexcept;
    const owner *find(const std::string &name) const noexcept;
    // After an owner's settings changed (owner_named), what is watched.
    void recount() noexcept;

    // What one call meets: the answer to give (nullptr: go on as usual, no
    // expectation's answer but serve), the expectation that took it (0:
    // none) and a ticket (0: none) for logged() when some owner found it
    // unexpected.  The answer stays valid until the book next changes.
    // Throws std::bad_alloc, the book then as it was.
    struct decision {
        const answer *reply = nullptr;
        uint64_t expectation = 0;
        uint64_t ticket = 0;
    };
    decision on_call(uint32_t opcode, const nlohmann::json &args, std::string_view session);
    // The call of ticket was logged at index.
    void logged(uint64_t ticket, uint64_t index) noexcept;

    // The verify answer of an owner (JSON text); calls(since, fn) shows fn every call
    // in the log's memory from index since on, oldest first.  Throws only
    // std::bad_alloc.
    using call_source = std::function<void(uint64_t since, const std::function<void(const logged_call &)> &)>;
    // As JSON text: the answer is written as text, so that no JSON
    // container is made (whose destructor may allocate as it goes).
    std::string verify(const std::string &owner_name, const call_source &calls) const;
    // The expectations of an owner as given, with their calls (JSON text).
    std::string listing(const std::string &owner_name) const;

private:
    std::vector<owner> owners_; // oldest first
    std::vector<uint32_t> watched_; // opcodes some expectation names, sorted
    std::size_t strict_owners_ = 0;
    uint64_t next_id_ = 1;
    uint64_t next_ticket_ = 1;
    answer refusal_; // a strict owner's, handed out by on_call
};

// Whether a call of opcode, args and session meets e (not counting times).
bool meets(const expectation &e, uint32_t opcode, const nlohmann::json &args, std::string_view session);

} // namespace vsan::sim::expect
