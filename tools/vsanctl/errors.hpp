// How a command ends when it cannot do what was asked: a usage error (exit
// status 2) or a failure of the manager or the library (exit status 1).
// Both carry the line that goes to stderr after "vsanctl: "; a failure may
// carry the status word it is about and the part of the command's document
// that was done before it (a bulk command that stopped), so that --json
// still prints one complete document.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vsanctl {

enum exit_status { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class failure : public std::runtime_error {
public:
    explicit failure(const std::string &what) : std::runtime_error(what) {}
    failure(const std::string &what, uint32_t status) : std::runtime_error(what), status_(status) {}
    failure(const std::string &what, std::optional<uint32_t> status, nlohmann::ordered_json done, int exit_code)
        : std::runtime_error(what), status_(status), done_(std::move(done)), exit_code_(exit_code)
    {
    }
    const std::optional<uint32_t> &status() const { return status_; }
    // The document of what was done (null: nothing to show).
    const nlohmann::ordered_json &done() const { return done_; }
    int exit_code() const { return exit_code_; }

private:
    std::optional<uint32_t> status_;
    nlohmann::ordered_json done_;
    int exit_code_ = exit_failed;
};

// "no such VSAN (vsan_not_found, 0x40190102)": the status by text, name and word.
std::string status_words(uint32_t status);
// "<what>: no such VSAN (vsan_not_found, 0x40190102)"; for the library's
// transport codes, what the host platform said of the request (timed out,
// manager gone, message too large, no such VDC) when answered() kept it.
std::string status_message(const std::string &what, uint32_t status);

// The kinds of transport failure the host platform reports (by errno).
enum class transport_fault { none, timed_out, manager_gone, too_large, no_vdc, other };

// Returns status after keeping errno, as the host platform left it, for
// the messages about status: wrap every request's call in it.
uint32_t answered(uint32_t status);
// The kind of transport failure of the request answered() last kept, when
// status is its status; none for a status of the manager or of success.
transport_fault fault_of(uint32_t status);
// Whether the request whose status this is was sent and its answer lost:
// the manager may have done what it asked.
bool may_have_been_done(uint32_t status);
// The words for a failed host call that left errno err ("timed out: ..."),
// or for another errno, otherwise and its strerror text.
std::string errno_words(int err, const std::string &otherwise = "");

// What the messages say of the waits and the address: the limit of the
// wait in progress (ms, < 0: none; whole: it is --timeout's) and the VDC
// the session addresses (1 by default).
void note_wait(int ms, bool whole);
void note_vdc(uint32_t vdc);
// "0x40190002"
std::string status_hex(uint32_t status);
// {"status": n, "status_name": "vsan_not_found" or null, "status_text": "no such VSAN"}
nlohmann::ordered_json status_members(uint32_t status);

// Throws failure with status_message unless status is 0.
void check(uint32_t status, const std::string &what);

} // namespace vsanctl
