/*
 * Opens the manager session on first use and keeps the waits of a command within its time budget.
 * The clock starts when the context is constructed; session() then works out the time left, opens
 * the handle once and sets the thread's timeout again before it hands the handle out. use_vdc and
 * sim_control both go through session(), so either may be the first request of a command. Errors
 * leave as exceptions, and a failed open is turned into a message that names the runtime directory
 * and the reason.
 */
#include "context.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vsan_host.h>

#include "errors.hpp"
#include "heap.hpp"
#include "values.hpp"

namespace vsanctl {

namespace {

// The directory the host library looks in, as its documentation says, for
// messages about a directory it refused to use.
std::string configured_runtime_dir()
{
    // A variable that is set but empty counts as unset, so the next choice applies.
    if (const char *dir = std::getenv("VSAN_RUNTIME_DIR"); dir && *dir)
        return dir;
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/vsan";
    return "/tmp/vsan-" + std::to_string(getuid());
}

// Why the host library will not use dir, in the simulator's words.
std::string why_unusable(const std::string &dir)
{
    struct stat st{};
    // lstat looks at the path itself, so a symbolic link to a directory is reported as "not a
    // directory".
    if (lstat(dir.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "not a directory";
    if (st.st_uid != getuid())
        return "owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " + std::to_string(getuid()) + ")";
    // One group or other bit is enough: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("mode ") + mode + " gives group or others access (0700 expected)";
    }
    return "not usable";
}

[[noreturn]] void open_failed(int err, int timeout_ms)
{
    // Null is taken to mean that the library refused the directory; err is not consulted then.
    const char *known = vsan_host_runtime_dir();
    if (!known) {
        std::string dir = configured_runtime_dir();
        throw failure("the runtime directory " + dir + " cannot be used: " + why_unusable(dir) +
                      " (set VSAN_RUNTIME_DIR to the directory of a running manager)");
    }
    std::string dir = known;
    if (err == ECONNREFUSED || err == ENOENT)
        throw failure("no VSAN manager is listening in " + dir + " (start one with \"vsan-simd --runtime-dir " + dir +
                      "\", or set VSAN_RUNTIME_DIR to the directory of a running one)");
    if (err == ETIMEDOUT)
        throw failure("the VSAN manager in " + dir + " did not answer within " + std::to_string(timeout_ms) + " ms");
    if (err == EACCES)
        throw failure("the VSAN manager in " + dir + " refused this session, or the directory is not private to " +
                      "this user: " + std::string(std::strerror(err)));
    throw failure("cannot reach the VSAN manager in " + dir + ": " + std::strerror(err));
}

} // namespace

context::context(const options &opts)
    : opts_(opts), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms))
{
}

context::~context()
{
    // Until an open succeeds session_ holds no usable handle, so there is nothing to unbind.
    if (opened_)
        vsan_host_unbind(session_);
}

int context::remaining_ms() const
{
    // An explicit --timeout 0 also yields -1, which keeps 0 free to mean that the deadline has
    // passed. A remainder under one millisecond is cut to 0 and counts as passed.
    if (!opts_.timeout_given || opts_.timeout_ms == 0)
        return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

uint32_t context::session()
{
    int left = remaining_ms();
    if (left == 0)
        throw failure("the command did not finish within --timeout " + std::to_string(opts_.timeout_ms) + " ms");
    // Without --timeout each wait has a limit of its own; 0 means none.
    int wait = opts_.timeout_given ? left : opts_.timeout_ms;
    if (!opened_) {
        // Cleared so that a value left by an earlier call is not reported as the reason for this
        // failure.
        errno = 0;
        uint32_t s = vsan_host_open("vsanctl", nullptr, 1, wait);
        if (s == VSAN_HOST_BIND_FAILED)
            open_failed(errno, opts_.timeout_ms);
        // Reached only after a successful open: open_failed throws, which leaves opened_ false, so
        // a later call tries again.
        session_ = s;
        opened_ = true;
    }
    (void)vsan_host_set_thread_timeout(wait);
    // A timeout is told by the limit the user gave.
    note_wait(wait < 0 ? -1 : opts_.timeout_ms, opts_.timeout_given);
    return session_;
}

void context::use_vdc(const std::string &text)
{
    uint32_t vdc = parse_u32(text, "--vdc");
    // Checked before session(), so a bad number is rejected without contacting the manager.
    if (vdc < 1 || vdc > 256)
        throw usage_error("--vdc: VDC ids run from 1 to 256");
    if (vsan_host_set_vdc(session(), vdc) != 0)
        throw failure("address VDC " + std::to_string(vdc) + ": " + errno_words(errno));
    note_vdc(vdc);
}

std::string context::sim_control(const std::string &request_json, const std::string &what)
{
    uint32_t s = session();
    char *reply = nullptr;
    errno = 0;
    if (vsan_host_sim_control(s, request_json.c_str(), &reply) != 0) {
        // Saved first, because building the message may change errno.
        int err = errno;
        throw failure(what + ": " + errno_words(err, "the manager's control interface did not answer: "));
    }
    // Takes ownership before the steps below that can throw, so the reply is released on each way
    // out.
    heap_ptr<char> owned(reply);
    std::string answer = reply ? reply : "";
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test catches.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw failure(what + ": the control answer is not a JSON object");
    // An answer without "ok" counts as a refusal.
    if (!parsed.value("ok", false))
        throw failure(what + ": " + parsed.value("error", std::string("refused")));
    return answer;
}

} // namespace vsanctl
