// The host-only calls of vsan_host.h: notifications, per-session settings,
// the runtime directory and the simulator's control interface.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "client/guard.hpp"
#include "client/records.hpp"
#include "client/sessions.hpp"
#include "client/waits.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "vsan_host.h"

using namespace vsan::host;

namespace {

// Each runtime directory handed out stays valid for the life of the
// process (another thread may still read an earlier answer).
const char *keep_path(const std::string &path)
{
    // Both statics last for the whole process: the list is allocated and never deleted, so no
    // destructor at exit takes the strings away from a thread still reading one.
    static std::mutex lock;
    static auto *paths = new std::list<std::string>;
    std::lock_guard g(lock);
    // A repeated directory gets its earlier pointer back, so the list grows only with distinct
    // paths. Appending to a std::list moves no element, which keeps every pointer handed out
    // before valid.
    for (const auto &p : *paths)
        if (p == path)
            return p.c_str();
    paths->push_back(path);
    return paths->back().c_str();
}

} // namespace

extern "C" {

int vsan_host_subscribe(uint32_t session)
{
    // The lambda yields 0 or an errno value, and c_call turns that into the return value and
    // errno. EBADF stands for a handle that find_session does not know, here and in the calls
    // below.
    return c_call(0, -1, [&]() -> int {
        auto s = find_session(session);
        return s ? s->subscribe() : EBADF;
    });
}

int vsan_host_next_notification(uint32_t session, mts_msg *msg, int timeout_ms)
{
    return c_call(0, -1, [&]() -> int {
        if (msg == nullptr)
            return EINVAL;
        auto s = find_session(session);
        if (!s)
            return EBADF;
        return s->next_notification(timeout_ms, *msg);
    });
}

int vsan_host_notifications_lost(uint32_t session, uint64_t *dropped, uint64_t *gaps)
{
    return c_call(0, -1, [&]() -> int {
        auto s = find_session(session);
        if (!s)
            return EBADF;
        // Both counts are fetched together into locals, so a caller may pass null for either one
        // it does not want.
        uint64_t d = 0, g = 0;
        s->lost(d, g);
        if (dropped)
            *dropped = d;
        if (gaps)
            *gaps = g;
        return 0;
    });
}

uint32_t vsan_host_msg_opcode(const mts_msg *msg)
{
    return msg ? record_opcode(*msg) : 0;
}

int vsan_host_notification_fd(uint32_t session)
{
    // Kept outside the lambda, whose own result is only an errno value; the descriptor is returned
    // when that result was 0.
    int fd = -1;
    return c_call(0, -1, [&]() -> int {
        auto s = find_session(session);
        if (!s)
            return EBADF;
        fd = s->notification_fd();
        return 0;
    }) == 0 ? fd : -1;
}

int vsan_host_set_timeout(uint32_t session, int timeout_ms)
{
    return c_call(0, -1, [&]() -> int {
        auto s = find_session(session);
        if (!s)
            return EBADF;
        s->set_timeout_ms(timeout_ms);
        return 0;
    });
}

int vsan_host_set_vdc(uint32_t session, uint32_t vdc)
{
    return c_call(0, -1, [&]() -> int {
        // Checked before the lookup, so a vdc out of range gives EINVAL even when the session is
        // unknown too.
        if (vdc < 1 || vdc > kMaxVdc)
            return EINVAL;
        auto s = find_session(session);
        if (!s)
            return EBADF;
        s->set_default_vdc(vdc);
        return 0;
    });
}

uint32_t vsan_host_open(const char *name, const char *runtime_dir, uint32_t vdc, int deadline_ms)
{
    uint32_t handle = MTS_BIND_FAILED;
    return c_call<uint32_t>(0, MTS_BIND_FAILED, [&]() -> int {
        // A deadline of 0 is refused rather than taken as "do not wait"; a negative one means no
        // limit.
        if (name == nullptr || deadline_ms == 0 || vdc < 1 || vdc > kMaxVdc)
            return EINVAL;
        std::string dir, reason;
        if (runtime_dir == nullptr) {
            if (int e = resolve_runtime_dir(dir, reason))
                return e;
        } else {
            // A directory named by the caller is checked as given; only a null one is resolved.
            dir = runtime_dir;
            if (int e = check_runtime_dir(dir, reason))
                return e;
        }
        // Every negative value becomes -1, so -5 gives -1 while 250 stays 250. The same limit goes
        // to the session and to the wait plan of its opening.
        int limit = deadline_ms < 0 ? -1 : deadline_ms;
        auto s = std::make_shared<session>(name, std::move(dir), limit);
        if (int e = s->open(vdc, wait_plan(limit, nullptr)))
            return e;
        // Added to the table only after open() succeeded, so a session that failed to open never
        // gets a handle.
        return add_session(std::move(s), handle);
    }) == 0 ? handle : MTS_BIND_FAILED;
}

int vsan_host_set_interrupt_check(vsan_host_interrupt_check check, void *ctx)
{
    set_thread_check(check, ctx);
    return 0;
}

int vsan_host_interrupt(uint32_t session)
{
    // No c_call: nothing here allocates or throws, and a signal handler
    // may be the caller.
    if (int e = interrupt_session(session)) {
        errno = e;
        return -1;
    }
    return 0;
}

int vsan_host_set_thread_timeout(int timeout_ms)
{
    set_thread_timeout_ms(timeout_ms);
    return 0;
}

int vsan_host_unbind(uint32_t session)
{
    return c_call(0, -1, [&]() -> int {
        // Taken out of the table first and closed after, through the pointer that removal
        // returned.
        auto s = remove_session(session);
        if (!s)
            return EBADF;
        s->close();
        return 0;
    });
}

const char *vsan_host_runtime_dir(void)
{
    // Stays null when no directory can be resolved, with errno set by c_call, whose return value
    // is not needed. The resolved string is local to the lambda, so keep_path supplies the lasting
    // copy.
    const char *path = nullptr;
    c_call(0, -1, [&]() -> int {
        std::string dir, reason;
        if (int e = resolve_runtime_dir(dir, reason))
            return e;
        path = keep_path(dir);
        return 0;
    });
    return path;
}

int vsan_host_sim_control(uint32_t session, const char *request_json, char **reply_json)
{
    return c_call(0, -1, [&]() -> int {
        if (request_json == nullptr || reply_json == nullptr)
            return EINVAL;
        size_t len = std::strlen(request_json);
        // The length leaves out the terminating NUL, which is not sent either.
        if (len > kMaxPayload)
            return EMSGSIZE;
        auto s = find_session(session);
        if (!s)
            return EBADF;
        owned_bytes a;
        if (int e = s->control(control_op::control, request_json, len, a))
            return e;
        // The answer becomes a C string: one more byte for its end.
        size_t n = a.size();
        // n was taken before this append, so it is the index of the added byte: a 10-byte answer
        // gets its end at index 10. The caller's pointer is written only after the append
        // succeeded, and release() then hands the buffer over.
        if (!a.append(reinterpret_cast<const uint8_t *>(""), 1))
            return ENOMEM;
        *reply_json = reinterpret_cast<char *>(a.release());
        (*reply_json)[n] = '\0';
        return 0;
    });
}

} // extern "C"
