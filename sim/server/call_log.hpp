// The call log: one JSON object per request, written as a line to the
// --log file and kept in memory (the newest entries, up to a cap) for the
// control interface's "log" operation.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace vsan::sim {

class call_log {
public:
    // The oldest entries in memory are dropped beyond either cap; the byte
    // cap (of their JSON text) keeps a "log" answer well inside the largest
    // control answer.
    static constexpr std::size_t memory_cap = 10000;
    static constexpr std::size_t memory_bytes_cap = std::size_t{8} << 20;

    call_log() = default;
    call_log(const call_log &) = delete;
    call_log &operator=(const call_log &) = delete;
    ~call_log();

    // Writes every later entry to path ("-": stdout).  False with errno set when it cannot be opened.
    bool open(const std::string &path);

    void record(nlohmann::json entry);
    nlohmann::json calls() const;
    void clear() noexcept
    {
        entries_.clear();
        bytes_ = 0;
    }

private:
    struct kept {
        nlohmann::json entry;
        std::size_t bytes; // of its JSON text
    };
    std::deque<kept> entries_;
    std::size_t bytes_ = 0;
    std::FILE *out_ = nullptr;
    bool owns_out_ = false;
};

// The current time as the call log writes it: "2026-12-23T01:02:03.456Z".
std::string log_time_now();

// JSON text of untrusted content: bytes that are not UTF-8 become U+FFFD
// instead of making the serialiser throw.
std::string dump_json(const nlohmann::json &j);

} // namespace vsan::sim
