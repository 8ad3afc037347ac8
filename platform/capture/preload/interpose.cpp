// The platform calls that libvsan makes, each forwarded to the next
// definition (the platform library's) and recorded on the way back.  The
// process sees exactly what the platform did: the same results, and errno
// as the platform left it.  Without VSAN_CAPTURE nothing is recorded.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "recorder.hpp"
#include "state.hpp"
#include "vsan_platform.h"
#include "writer.hpp"

namespace vsan::capture::preload {

std::atomic<bool> capture_on{false};

// Never destroyed: the last records are written at exit, after the
// process's static objects are gone.
capture_state &state()
{
    static capture_state *s = new capture_state;
    return *s;
}

namespace {

// The next definition of name, looked up once (when the library is loaded,
// or on a first call before that); null when there is none.  The lookup
// leaves errno as it was.
template <typename F> F next(std::atomic<F> &slot, const char *name) noexcept
{
    F f = slot.load(std::memory_order_acquire);
    if (!f) {
        const int saved = errno;
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
        errno = saved;
    }
    return f;
}

#define VSAN_NEXT(name) next(next_##name, #name)

std::atomic<decltype(&mts_bind)> next_mts_bind{};
std::atomic<decltype(&mts_send)> next_mts_send{};
std::atomic<decltype(&mts_rr_token_get)> next_mts_rr_token_get{};
std::atomic<decltype(&mts_recv)> next_mts_recv{};
std::atomic<decltype(&mts_payload_get)> next_mts_payload_get{};
std::atomic<decltype(&mts_payload_size)> next_mts_payload_size{};
std::atomic<decltype(&mts_drop)> next_mts_drop{};
using next_notification_fn = int (*)(uint32_t, mts_msg *, int);
using msg_opcode_fn = uint32_t (*)(const mts_msg *);
using host_open_fn = uint32_t (*)(const char *, const char *, uint32_t, int);
std::atomic<next_notification_fn> next_vsan_host_next_notification{};
std::atomic<msg_opcode_fn> next_vsan_host_msg_opcode{};
std::atomic<host_open_fn> next_vsan_host_open{};

// errno as the platform left it, restored whatever recording does.
class keep_errno {
public:
    keep_errno() noexcept : saved_(errno) {}
    ~keep_errno() { errno = saved_; }
    keep_errno(const keep_errno &) = delete;
    keep_errno &operator=(const keep_errno &) = delete;
    int value() const noexcept { return saved_; }

private:
    int saved_;
};

bool on() noexcept { return capture_on.load(std::memory_order_relaxed); }

__attribute__((constructor)) void start_capture()
{
    keep_errno keep;
    VSAN_NEXT(mts_bind);
    VSAN_NEXT(mts_send);
    VSAN_NEXT(mts_rr_token_get);
    VSAN_NEXT(mts_recv);
    VSAN_NEXT(mts_payload_get);
    VSAN_NEXT(mts_payload_size);
    VSAN_NEXT(mts_drop);
    VSAN_NEXT(vsan_host_open);
    VSAN_NEXT(vsan_host_next_notification);
    VSAN_NEXT(vsan_host_msg_opcode);
    capture_state &s = state();
    std::string err;
    if (!read_settings(s.config, err)) {
        say((err + "; nothing is recorded").c_str());
        return;
    }
    if (s.config.path.empty())
        return;
    if (!start_writing(s)) {
        say("no memory for the capture buffers; nothing is recorded");
        return;
    }
    capture_on.store(true, std::memory_order_release);
}

__attribute__((destructor)) void end_capture()
{
    keep_errno keep;
    if (on())
        finish_writing(state());
}

} // namespace

} // namespace vsan::capture::preload

using namespace vsan::capture::preload;

extern "C" {

#define VSAN_CAPTURE_API __attribute__((visibility("default")))

VSAN_CAPTURE_API uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name)
{
    auto f = VSAN_NEXT(mts_bind);
    if (!f) {
        errno = ENOSYS;
        return MTS_BIND_FAILED;
    }
    uint32_t handle = f(kind, instance, bind_block, name);
    if (on()) {
        keep_errno keep;
        record_bind(handle, name, keep.value());
    }
    return handle;
}

VSAN_CAPTURE_API int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
                              mts_msg *sent, uint32_t flags, uint32_t reserved)
{
    auto f = VSAN_NEXT(mts_send);
    if (!f) {
        errno = ENOSYS;
        return -1;
    }
    int r = f(session, dest, opcode, payload, len, sent, flags, reserved);
    if (on()) {
        keep_errno keep;
        uint32_t token = 0;
        auto token_get = VSAN_NEXT(mts_rr_token_get);
        if (r != -1 && sent && token_get)
            token = token_get(sent);
        record_request(session, dest, opcode, payload, len, sent, token, r, keep.value());
    }
    return r;
}

VSAN_CAPTURE_API uint32_t mts_rr_token_get(const mts_msg *sent)
{
    auto f = VSAN_NEXT(mts_rr_token_get);
    return f ? f(sent) : 0;
}

VSAN_CAPTURE_API int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts)
{
    auto f = VSAN_NEXT(mts_recv);
    if (!f) {
        errno = ENOSYS;
        return -1;
    }
    int r = f(session, reply, recv_opts);
    if (on()) {
        keep_errno keep;
        uint32_t token = 0;
        if (recv_opts)
            std::memcpy(&token, static_cast<const uint8_t *>(recv_opts) + 12, sizeof token);
        const void *payload = nullptr;
        uint32_t size = 0;
        auto get = VSAN_NEXT(mts_payload_get);
        auto get_size = VSAN_NEXT(mts_payload_size);
        if (r >= 0 && reply && get && get_size) {
            payload = get(reply);
            size = get_size(reply);
        }
        record_reply(session, token, r, keep.value(), payload, size);
    }
    return r;
}

VSAN_CAPTURE_API void *mts_payload_get(const mts_msg *msg)
{
    auto f = VSAN_NEXT(mts_payload_get);
    return f ? f(msg) : nullptr;
}

VSAN_CAPTURE_API uint32_t mts_payload_size(const mts_msg *msg)
{
    auto f = VSAN_NEXT(mts_payload_size);
    return f ? f(msg) : 0;
}

VSAN_CAPTURE_API int mts_drop(uint32_t session, mts_msg *msg)
{
    auto f = VSAN_NEXT(mts_drop);
    if (!f) {
        errno = ENOSYS;
        return -1;
    }
    int r = f(session, msg);
    if (on()) {
        keep_errno keep;
        record_drop(session, msg, r, keep.value());
    }
    return r;
}

// The host platform's own calls that bind a session or hand a notification
// out; on a platform without them they are never called.
VSAN_CAPTURE_API uint32_t vsan_host_open(const char *name, const char *runtime_dir, uint32_t vdc, int deadline_ms)
{
    auto f = VSAN_NEXT(vsan_host_open);
    if (!f) {
        errno = ENOSYS;
        return MTS_BIND_FAILED;
    }
    uint32_t handle = f(name, runtime_dir, vdc, deadline_ms);
    if (on()) {
        keep_errno keep;
        record_bind(handle, name, keep.value());
    }
    return handle;
}

VSAN_CAPTURE_API int vsan_host_next_notification(uint32_t session, mts_msg *msg, int timeout_ms)
{
    auto f = VSAN_NEXT(vsan_host_next_notification);
    if (!f) {
        errno = ENOSYS;
        return -1;
    }
    int r = f(session, msg, timeout_ms);
    if (r == 0 && msg && on()) {
        keep_errno keep;
        auto opcode = VSAN_NEXT(vsan_host_msg_opcode);
        auto get = VSAN_NEXT(mts_payload_get);
        auto get_size = VSAN_NEXT(mts_payload_size);
        if (get && get_size)
            record_notification(session, opcode ? opcode(msg) : 0, get(msg), get_size(msg));
    }
    return r;
}

} // extern "C"
