// The call log: one entry per request, kept compact (the time as a number,
// the request's own bytes, the fault and refusal as values) and made into
// JSON only when it is read (the control verb "log") or written as a line
// to the --log file.  The request path builds no JSON and formats no time.
//
// Entries are numbered from 0 since the start or the last clear(); the
// memory keeps the newest ones (up to a count and a byte cap) and the file
// keeps them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault.hpp"
#include "log_file.hpp"
#include "request_args.hpp"
#include "service.hpp"

namespace vsan::sim {

// A request's bytes, held inline when they are few (most requests are a
// few words and a short name), on the heap otherwise.  Reused in place.
class held_bytes {
public:
    held_bytes() = default;
    held_bytes(const held_bytes &) = delete;
    held_bytes &operator=(const held_bytes &) = delete;
    held_bytes(held_bytes &&other) noexcept { *this = std::move(other); }
    held_bytes &operator=(held_bytes &&other) noexcept;

    // Throws std::bad_alloc (the bytes held before are then kept).
    void assign(std::span<const uint8_t> data);
    std::span<const uint8_t> view() const noexcept
    {
        return {heap_ ? heap_.get() : inline_.data(), size_};
    }
    // What is held on the heap besides the object itself.
    std::size_t heap_bytes() const noexcept { return heap_ ? capacity_ : 0; }

private:
    static constexpr std::size_t inline_size = 40;
    std::array<uint8_t, inline_size> inline_{};
    std::unique_ptr<uint8_t[]> heap_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// How a test's handler answered a request (handlers.cpp), for "handler".
enum class handled : uint8_t { no, serve, status, payload, fail, timeout };
// Whether a cassette answered a request (answers.cpp), for "cassette".
enum class from_cassette : uint8_t { no, answered, refused };

// One call, as the log keeps it.
struct call_entry {
    int64_t time_ns = 0;                         // CLOCK_REALTIME, when the request was read
    std::shared_ptr<const std::string> session;  // the session's hello name
    unsigned vdc = 0;
    uint32_t opcode = 0;
    std::optional<uint32_t> status;              // the status word replied; none when no reply went out
    refusal why = refusal::none;                 // "error" when not none
    handled handler = handled::no;               // "handler": how a test's handler answered it
    from_cassette cassette = from_cassette::no;  // "cassette": its recorded answer, or a strict refusal
    std::string note;                            // "error" of a handler's failure (in place of why's)
    std::optional<fault> in_force;               // "fault": the fault applied to it
    uint64_t expectation = 0;                    // "expectation": the id of the one that took it (0: none)
    uint64_t expect_ticket = 0;                  // an unexpected call's, for its index (0: none)
    held_bytes payload;                          // the request's bytes; "args" are parsed from them when shown
};

// The entries a "log" answer keeps: of one request (any: nullopt), at
// index since or later, whose arguments hold args.
struct log_filter {
    std::optional<uint32_t> opcode;
    arg_pattern args;
    uint64_t since = 0;
};

class call_log {
public:
    // The oldest entries in memory are dropped beyond either cap.  The
    // byte cap (on the JSON text of the entries a "log" answer carries, and
    // on the request bytes held) keeps that answer well inside the largest
    // control answer.
    static constexpr std::size_t memory_cap = 10000;
    static constexpr std::size_t memory_bytes_cap = std::size_t{8} << 20;

    call_log() = default;
    call_log(const call_log &) = delete;
    call_log &operator=(const call_log &) = delete;

    // Writes every later entry to path ("-": stdout).  False with errno set when it cannot be opened.
    bool open(const std::string &path);

    // Keeps the call (with a copy of payload) and writes its line to the
    // file; its index.  Throws std::bad_alloc, the log then as it was.
    uint64_t record(call_entry call, std::span<const uint8_t> payload);

    // The index the next entry gets; entries below first_index() are gone
    // from memory.
    uint64_t next_index() const noexcept { return first_index_ + count_; }
    uint64_t first_index() const noexcept { return first_index_; }
    // The entry of index, while it is in memory; nullptr otherwise.
    const call_entry *at(uint64_t index) const noexcept;

    // Called after each record() with the new entry (a waiter on the log).
    void set_observer(std::function<void(uint64_t index, const call_entry &)> observer)
    {
        observer_ = std::move(observer);
    }

    // The answer of the control verb "log", {"calls":[...],"ok":true},
    // written in pieces between the loop's other work: every entry in
    // memory when it starts, oldest first, the oldest left out when their
    // text would pass memory_bytes_cap.  Entries that leave memory (dropped
    // for newer ones, or cleared) before it reaches them are left out too,
    // from the oldest on.  The log must outlive it; throws only
    // std::bad_alloc.
    // With a filter, only the entries it keeps.
    std::unique_ptr<answer_job> start_answer(log_filter f = {}) const;
    void clear() noexcept;
    // How many times the log was cleared: the indices start again at 0.
    uint64_t clears() const noexcept { return clears_; }
    // The --log file, for what it lost.
    const log_file &file() const noexcept { return file_; }

private:
    call_entry &slot(std::size_t i) noexcept { return ring_[(head_ + i) % ring_.size()]; }
    const call_entry &slot(std::size_t i) const noexcept { return ring_[(head_ + i) % ring_.size()]; }
    void drop_oldest() noexcept;

    std::vector<call_entry> ring_; // grows up to memory_cap, then turns
    std::size_t head_ = 0;         // slot of the oldest entry
    std::size_t count_ = 0;
    uint64_t first_index_ = 0;
    uint64_t clears_ = 0;
    std::size_t held_ = 0;         // request bytes held by the entries in memory
    std::function<void(uint64_t, const call_entry &)> observer_;
    log_file file_;
};

// The entry as JSON text, its members in reading order: time, session,
// vdc, opcode, request, args, status, fault, handler, expectation, error.  Written by
// hand: it throws only std::bad_alloc (the --log file's lines and the
// "log" answer).
std::string entry_text(const call_entry &e);
// The same as a JSON value, and its "args" alone: the arguments parsed
// from its bytes ({} when it was refused before it could be parsed).
// These cost the JSON library; the request path never calls them.
nlohmann::json entry_json(const call_entry &e);
nlohmann::json entry_args(const call_entry &e);

// The current CLOCK_REALTIME time in ns, as call_entry::time_ns keeps it.
int64_t log_clock_now() noexcept;
// A call_entry time as the call log writes it: "2026-12-23T01:02:03.456Z".
std::string log_time_text(int64_t time_ns);

// JSON text of untrusted content: bytes that are not UTF-8 become U+FFFD
// instead of making the serialiser throw.
std::string dump_json(const nlohmann::json &j);

} // namespace vsan::sim
