#include "errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vsan.h>
#include <vsan_host.h>

namespace vsanctl {

std::string status_hex(uint32_t status)
{
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08x", status);
    return text;
}

std::string status_words(uint32_t status)
{
    const char *name = vsan_host_status_name(status);
    std::string text = vsan_host_strerror(status);
    // A word the host does not know: its text already shows it in hex.
    if (!name)
        return text;
    return text + " (" + name + ", " + status_hex(status) + ")";
}

namespace {

// Largest payload one message carries (a datagram of 65536 bytes less the
// 20-byte frame header; docs/transport.md).
constexpr size_t max_payload_bytes = 65516;

struct kept_answer {
    uint32_t status = 0;
    int err = 0;
};
kept_answer last_answer;
int wait_limit_ms = -1;
bool wait_is_whole = false;
uint32_t addressed_vdc = 1;

bool is_transport_code(uint32_t status) { return status == VSAN_ERR_RECV || status == VSAN_ERR_TRANSPORT; }

transport_fault fault_of_errno(int err)
{
    switch (err) {
    case ETIMEDOUT:
        return transport_fault::timed_out;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
        return transport_fault::manager_gone;
    case ECONNREFUSED:
    case ENOENT:
        // Nobody listens: for VDC 1 the manager went away, for another VDC
        // none may ever have served it.
        return addressed_vdc > 1 ? transport_fault::no_vdc : transport_fault::manager_gone;
    case EHOSTUNREACH:
        return transport_fault::no_vdc;
    case EMSGSIZE:
        return transport_fault::too_large;
    default:
        return transport_fault::other;
    }
}

std::string where()
{
    const char *dir = vsan_host_runtime_dir();
    return dir ? std::string(" in ") + dir : std::string();
}

// The words of a transport failure, without the status; "" for other.
std::string fault_words(transport_fault kind, bool reply)
{
    switch (kind) {
    case transport_fault::timed_out:
        if (wait_limit_ms < 0)
            return "timed out: the VSAN manager did not answer";
        return "timed out: the VSAN manager did not answer within " +
               std::string(wait_is_whole ? "--timeout " : "") + std::to_string(wait_limit_ms) + " ms";
    case transport_fault::manager_gone:
        return "the VSAN manager" + where() + " went away";
    case transport_fault::no_vdc:
        return "no VSAN manager serves VDC " + std::to_string(addressed_vdc) + where();
    case transport_fault::too_large:
        return reply ? std::string("the manager's reply is too large for one message")
                     : "the request is too large for one message (at most " + std::to_string(max_payload_bytes) +
                           " bytes of payload)";
    case transport_fault::none:
    case transport_fault::other:
        break;
    }
    return "";
}

} // namespace

uint32_t answered(uint32_t status)
{
    int err = errno;
    last_answer = is_transport_code(status) ? kept_answer{status, err} : kept_answer{};
    return status;
}

transport_fault fault_of(uint32_t status)
{
    if (!is_transport_code(status) || last_answer.status != status)
        return transport_fault::none;
    return fault_of_errno(last_answer.err);
}

bool may_have_been_done(uint32_t status)
{
    // A receive that failed: the request went out, its answer did not come.
    return status == VSAN_ERR_RECV && last_answer.status == status;
}

void note_wait(int ms, bool whole)
{
    wait_limit_ms = ms;
    wait_is_whole = whole;
}

void note_vdc(uint32_t vdc) { addressed_vdc = vdc; }

std::string errno_words(int err, const std::string &otherwise)
{
    std::string words = fault_words(fault_of_errno(err), true);
    return words.empty() ? otherwise + std::strerror(err) : words;
}

std::string status_message(const std::string &what, uint32_t status)
{
    transport_fault kind = fault_of(status);
    std::string words = fault_words(kind, status == VSAN_ERR_RECV);
    if (words.empty())
        words = vsan_host_strerror(status);
    if (kind == transport_fault::other)
        words += std::string(": ") + std::strerror(last_answer.err);
    const char *name = vsan_host_status_name(status);
    if (name)
        words += std::string(" (") + name + ", " + status_hex(status) + ")";
    return what + ": " + words;
}

nlohmann::ordered_json status_members(uint32_t status)
{
    const char *name = vsan_host_status_name(status);
    return {{"status", status},
            {"status_name", name ? nlohmann::ordered_json(name) : nlohmann::ordered_json()},
            {"status_text", vsan_host_strerror(status)}};
}

void check(uint32_t status, const std::string &what)
{
    if (status != VSAN_OK)
        throw failure(status_message(what, status), status);
}

} // namespace vsanctl
