#include "session.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vsan_py {

namespace {

// The manager's destination address, fe 00 00 01 00 00 00 00: VDC 1, as
// the library addresses it; vsan_host_set_vdc redirects a session's
// requests to another VDC.
constexpr uint8_t manager_dest[8] = {0xFE, 0x00, 0x00, 0x01, 0, 0, 0, 0};

// Binds take the environment's runtime directory; one bind at a time may
// change it for its own session.
std::mutex bind_lock;

std::string errno_text(const char *what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// Sets an environment variable for the length of one bind (none: leaves
// it as it is), then restores it.  The platform reads the runtime
// directory and the receive limit of a session from the environment when
// the session is bound.
class env_override {
public:
    env_override(const char *name, const std::optional<std::string> &value) : name_(name)
    {
        if (!value)
            return;
        active_ = true;
        if (const char *old = std::getenv(name))
            old_ = old;
        setenv(name, value->c_str(), 1);
    }
    ~env_override()
    {
        if (!active_)
            return;
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    env_override(const env_override &) = delete;
    env_override &operator=(const env_override &) = delete;

private:
    const char *name_;
    bool active_ = false;
    std::optional<std::string> old_;
};

} // namespace

std::optional<std::chrono::steady_clock::time_point> deadline_of(std::optional<double> seconds)
{
    // Beyond about 30 years a limit is none (and would overflow the clock).
    if (!seconds || *seconds > 1e9)
        return std::nullopt;
    auto span = std::chrono::duration<double>(std::max(0.0, *seconds));
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

bool passed(const std::optional<std::chrono::steady_clock::time_point> &deadline)
{
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// ---- received -------------------------------------------------------------

received::received(received &&other) noexcept : session_(other.session_), msg_(other.msg_), held_(other.held_)
{
    other.held_ = false;
}

received::~received()
{
    release();
}

bool received::release()
{
    if (!held_)
        return true;
    held_ = false;
    return mts_drop(session_, &msg_) != -1;
}

// ---- in_use -----------------------------------------------------------------

in_use::in_use(std::shared_mutex &m) : lock_(m)
{
    if (!lock_.try_lock_shared()) {
        py::gil_scoped_release unlocked;
        lock_.lock_shared();
    }
}

// ---- client -------------------------------------------------------------------

// Binds a session named name in runtime_dir (none: the environment's) for
// the manager of vdc, with a receive limit of limit_ms; raises
// status_error when that fails.
uint32_t client::bind(int limit_ms) const
{
    // The platform's bind waits for the manager's hello answer with the
    // limit of VSAN_TIMEOUT_MS and goes on through signals: the client's
    // timeout (30 s without one) keeps a manager that never answers from
    // hanging it.
    int hello_ms = timeout_ ? static_cast<int>(std::min(*timeout_, 86400.0) * 1000) : 30000;
    uint32_t handle = VSAN_HOST_BIND_FAILED;
    int err = 0;
    std::string where;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(bind_lock);
        env_override dir("VSAN_RUNTIME_DIR", runtime_dir_);
        env_override limit("VSAN_TIMEOUT_MS", std::to_string(hello_ms));
        unsigned char block[24] = {};
        handle = mts_bind(4, 0xFFFFFFFFu, block, name_.c_str());
        err = errno;
        if (const char *dir_now = vsan_host_runtime_dir())
            where = dir_now;
        if (handle != VSAN_HOST_BIND_FAILED &&
            (vsan_host_set_timeout(handle, limit_ms) != 0 || (vdc_ != 1 && vsan_host_set_vdc(handle, vdc_) != 0))) {
            err = errno;
            vsan_host_unbind(handle);
            handle = VSAN_HOST_BIND_FAILED;
        }
    }
    if (handle == VSAN_HOST_BIND_FAILED) {
        std::string detail = errno_text("bind", err);
        detail += where.empty() ? " (no usable runtime directory)" : " (runtime directory " + where + ")";
        throw status_error{err == ETIMEDOUT ? VSAN_ERR_RECV : VSAN_ERR_TRANSPORT, detail, err == ETIMEDOUT};
    }
    return handle;
}

client::client(const std::string &name, uint32_t vdc, std::optional<double> timeout,
               std::optional<std::string> runtime_dir)
    : name_(name), vdc_(vdc), timeout_(timeout), runtime_dir_(std::move(runtime_dir))
{
    if (timeout && !(std::isfinite(*timeout) && *timeout >= 0))
        throw py::value_error("timeout must be None or a number of seconds >= 0");
    if (vdc < 1 || vdc > 256)
        throw py::value_error("vdc must be in 1..256, not " + std::to_string(vdc));
    handle_ = bind(slice_ms);
}

client::~client()
{
    if (closed_)
        return;
    vsan_host_unbind(handle_);
    if (library_handle_ != VSAN_HOST_BIND_FAILED)
        vsan_host_unbind(library_handle_);
}

void client::close()
{
    // closed_ first, so that waits in flight see it and end; the library's
    // own waits end when their session goes (EBADF).
    if (closed_.exchange(true))
        return;
    py::gil_scoped_release unlocked;
    {
        std::lock_guard<std::mutex> once(library_lock_);
        if (library_handle_ != VSAN_HOST_BIND_FAILED)
            vsan_host_unbind(library_handle_);
    }
    std::unique_lock<std::shared_mutex> alone(use_);
    vsan_host_unbind(handle_);
}

uint32_t client::library_session()
{
    live_handle();
    std::lock_guard<std::mutex> once(library_lock_);
    if (library_handle_ == VSAN_HOST_BIND_FAILED) {
        int limit_ms = timeout_ ? static_cast<int>(std::min(*timeout_, 86400.0) * 1000) : -1;
        library_handle_ = bind(limit_ms);
    }
    return library_handle_;
}

uint32_t client::live_handle() const
{
    if (closed_)
        throw status_error{VSAN_ERR_TRANSPORT, "the client is closed", false};
    return handle_;
}

void client::between_slices()
{
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    live_handle();
}

received client::exchange(uint32_t opcode, const payload &request)
{
    if (!request.data)
        throw status_error{VSAN_ERR_FAILURE, "the request could not be built", false};
    in_use hold(use_);
    uint32_t session = live_handle();
    mts_msg sent{};
    int rc = 0, err = 0;
    {
        py::gil_scoped_release unlocked;
        rc = mts_send(session, manager_dest, opcode, request.data, request.len, &sent, 0, 0);
        err = errno;
    }
    if (rc == -1)
        throw status_error{VSAN_ERR_TRANSPORT, errno_text("send", err), false};
    uint32_t token = mts_rr_token_get(&sent);
    if (token == 0) {
        mts_drop(session, &sent);
        throw status_error{VSAN_ERR_TRANSPORT, "the sent request names no token", false};
    }
    // Dropping the sent request forgets its token: a reply that comes
    // after the caller gave up is discarded by the platform.
    struct sent_guard {
        uint32_t session;
        mts_msg *msg;
        bool held = true;
        ~sent_guard() { if (held) mts_drop(session, msg); }
    } guard{session, &sent};

    uint32_t options[10] = {1, 0, 40, token, 0, 0, 0, 0, 0, 0};
    received reply(session);
    auto deadline = deadline_of(timeout_);
    for (;;) {
        {
            py::gil_scoped_release unlocked;
            rc = mts_recv(session, reply.msg(), options);
            err = errno;
        }
        if (rc >= 0)
            break;
        if (err != EINTR && err != ETIMEDOUT && err != EAGAIN)
            throw status_error{VSAN_ERR_RECV, errno_text("receive", err), false};
        between_slices();
        if (passed(deadline))
            throw status_error{VSAN_ERR_RECV, "no reply within the client's timeout", true};
    }
    reply.hold();
    guard.held = false;
    if (mts_drop(session, &sent) == -1)
        throw status_error{VSAN_ERR_TRANSPORT, "releasing the sent request failed", false};
    return reply;
}

void client::subscribe()
{
    in_use hold(use_);
    uint32_t session = live_handle();
    std::lock_guard<std::mutex> once(subscribe_lock_);
    if (subscribed_)
        return;
    // The platform waits for the answer with the session's limit and ends
    // the exchange on an interrupt: give it the client's whole timeout, and
    // subscribe again after an interrupt whose handler raised nothing.
    int limit_ms = timeout_ ? static_cast<int>(std::min(*timeout_, 86400.0) * 1000) : 30000;
    for (;;) {
        int rc = 0, err = 0;
        {
            py::gil_scoped_release unlocked;
            vsan_host_set_timeout(session, limit_ms);
            rc = vsan_host_subscribe(session);
            err = errno;
            vsan_host_set_timeout(session, slice_ms);
        }
        if (rc == 0)
            break;
        if (err != EINTR)
            throw status_error{err == ETIMEDOUT ? VSAN_ERR_RECV : VSAN_ERR_TRANSPORT, errno_text("subscribe", err),
                               err == ETIMEDOUT};
        between_slices();
    }
    subscribed_ = true;
}

std::optional<received> client::next_notification(std::optional<double> timeout)
{
    in_use hold(use_);
    uint32_t session = live_handle();
    auto deadline = deadline_of(timeout);
    received note(session);
    for (;;) {
        int wait_ms = slice_ms;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
            wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, slice_ms)));
        }
        int rc = 0, err = 0;
        {
            py::gil_scoped_release unlocked;
            rc = vsan_host_next_notification(session, note.msg(), wait_ms);
            err = errno;
        }
        if (rc == 0) {
            note.hold();
            return note;
        }
        if (err != EINTR && err != ETIMEDOUT && err != EAGAIN)
            throw status_error{VSAN_ERR_RECV, errno_text("notification", err), false};
        between_slices();
        if (passed(deadline))
            return std::nullopt;
    }
}

int client::notification_fd()
{
    uint32_t session = live_handle();
    int fd = vsan_host_notification_fd(session);
    if (fd < 0)
        throw status_error{VSAN_ERR_TRANSPORT, errno_text("notification descriptor", errno), false};
    return fd;
}

} // namespace vsan_py

namespace vsan_py {

std::string client::sim_control(const std::string &request, double timeout)
{
    if (!(timeout > 0 && timeout < 86400))
        throw py::value_error("timeout must be a number of seconds in (0, 86400)");
    in_use hold(use_);
    uint32_t session = live_handle();
    char *answer = nullptr;
    int rc = 0, err = 0;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> alone(control_lock_);
        vsan_host_set_timeout(session, static_cast<int>(timeout * 1000));
        rc = vsan_host_sim_control(session, request.c_str(), &answer);
        err = errno;
        vsan_host_set_timeout(session, slice_ms);
    }
    owned<char> text;
    text.ptr = answer;
    if (rc != 0)
        throw status_error{err == ETIMEDOUT ? VSAN_ERR_RECV : VSAN_ERR_TRANSPORT, errno_text("control request", err),
                           err == ETIMEDOUT};
    return answer ? std::string(answer) : std::string();
}

} // namespace vsan_py
