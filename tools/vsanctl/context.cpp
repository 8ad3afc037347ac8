/*
 * Binds to the manager on demand and carries the requests that need that binding. session() is the
 * single way in: use_vdc() and sim_control() both call it, so whichever runs first binds and later
 * calls reuse session_. The flag bound_ decides both that reuse and whether the destructor
 * unbinds. Host platform failures leave here as exceptions whose text is built from errno.
 */
#include "context.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>
#include <vsan_host.h>

#include "errors.hpp"
#include "heap.hpp"
#include "values.hpp"

namespace vsanctl {

namespace {

std::string runtime_dir_text()
{
    const char *dir = vsan_host_runtime_dir();
    return dir ? dir : "(no usable runtime directory)";
}

// Takes the error as a value because the calls that build the message may overwrite errno.
[[noreturn]] void bind_failed(int err)
{
    std::string dir = runtime_dir_text();
    if (err == ECONNREFUSED || err == ENOENT)
        throw failure("no VSAN manager is listening in " + dir +
                      " (start one with \"vsan-simd --runtime-dir " + dir +
                      "\", or set VSAN_RUNTIME_DIR to the directory of a running one)");
    if (err == EACCES)
        throw failure("the VSAN manager in " + dir + " refused this session, or the directory is not " +
                      "private to this user: " + std::strerror(err));
    throw failure("cannot reach the VSAN manager in " + dir + ": " + std::strerror(err));
}

} // namespace

context::~context()
{
    if (bound_)
        vsan_host_unbind(session_);
}

uint32_t context::session()
{
    if (bound_)
        return session_;
    unsigned char block[24] = {};
    // Cleared first so that a failed bind which sets no errno does not report a stale one.
    errno = 0;
    uint32_t s = mts_bind(4, 0xFFFFFFFFu, block, "vsanctl");
    if (s == VSAN_HOST_BIND_FAILED)
        bind_failed(errno);
    session_ = s;
    // Set only after success: a failed bind leaves nothing to unbind, and the next session() tries
    // again.
    bound_ = true;
    // A limit of 0 or less is passed as -1, a positive one as it stands.
    vsan_host_set_timeout(session_, opts_.timeout_ms > 0 ? opts_.timeout_ms : -1);
    return session_;
}

void context::use_vdc(const std::string &text)
{
    uint32_t vdc = parse_u32(text, "--vdc");
    if (vdc < 1 || vdc > 256)
        throw usage_error("--vdc: VDC ids run from 1 to 256");
    if (vsan_host_set_vdc(session(), vdc) != 0)
        throw failure("address VDC " + std::to_string(vdc) + ": " + std::strerror(errno));
}

std::string context::sim_control(const std::string &request_json, const std::string &what)
{
    uint32_t s = session();
    char *reply = nullptr;
    errno = 0;
    if (vsan_host_sim_control(s, request_json.c_str(), &reply) != 0) {
        int err = errno;
        throw failure(what + ": the manager's control interface did not answer: " + std::strerror(err));
    }
    // Takes the reply over before the checks below, so their throws free it too.
    heap_ptr<char> owned(reply);
    std::string answer = reply ? reply : "";
    // With exceptions off, malformed text comes back discarded; a null reply becomes an empty
    // string and fails the same way.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw failure(what + ": the control answer is not a JSON object");
    // An answer without "ok" counts as a refusal.
    if (!parsed.value("ok", false))
        throw failure(what + ": " + parsed.value("error", std::string("refused")));
    return answer;
}

} // namespace vsanctl
