#include "session.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace vsan_py {

namespace {

// A bind without a timeout of its own still ends: a manager that accepts
// and never answers must not hang the caller.
constexpr int default_bind_ms = 30000;
// How often a stream that is not the reader looks at signals and close().
constexpr auto idle_slice = std::chrono::milliseconds(50);

int seconds_to_ms(double seconds)
{
    double ms = std::ceil(seconds * 1000.0);
    if (!(ms < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return std::max(1, static_cast<int>(ms));
}

std::string errno_text(const char *what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

extern "C" int run_check(void *ctx)
{
    return static_cast<wait_context *>(ctx)->check() ? 1 : 0;
}

} // namespace

deadline deadline_of(std::optional<double> seconds)
{
    // Beyond about 30 years a limit is none (and would overflow the clock).
    if (!seconds || *seconds > 1e9)
        return std::nullopt;
    auto span = std::chrono::duration<double>(std::max(0.0, *seconds));
    return clock::now() + std::chrono::duration_cast<clock::duration>(span);
}

bool passed(const deadline &when)
{
    return when && clock::now() >= *when;
}

int ms_until(const deadline &when, int cap)
{
    if (!when)
        return cap;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*when - clock::now()).count() + 1;
    left = std::max<long long>(0, std::min<long long>(left, INT_MAX));
    return cap >= 0 ? static_cast<int>(std::min<long long>(left, cap)) : static_cast<int>(left);
}

// ---- waiting and interrupting ---------------------------------------------------

bool wait_context::check()
{
    if ((client_closed && client_closed->load()) || (stream_closed && stream_closed->load()))
        return true;
    // Python runs signal handlers in the main thread only.
    if (!main_thread || interrupted)
        return interrupted;
    PyGILState_STATE gil = PyGILState_Ensure();
    if (PyErr_CheckSignals() != 0) {
        PyErr_Fetch(&type, &value, &trace);
        interrupted = true;
    }
    PyGILState_Release(gil);
    return interrupted;
}

void wait_context::rethrow()
{
    if (!interrupted)
        return;
    PyErr_Restore(type, value, trace);
    type = value = trace = nullptr;
    throw py::error_already_set();
}

wait_context::~wait_context()
{
    if (type || value || trace) {
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        PyGILState_Release(gil);
    }
}

waiting::waiting(wait_context &ctx, int limit_ms)
{
    vsan_host_set_interrupt_check(run_check, &ctx);
    vsan_host_set_thread_timeout(limit_ms);
}

waiting::~waiting()
{
    vsan_host_set_thread_timeout(-1);
    vsan_host_set_interrupt_check(nullptr, nullptr);
}

// ---- the client -------------------------------------------------------------------

client::in_flight::in_flight(client &c) : c_(c)
{
    c_.in_flight_.fetch_add(1);
    if (c_.closed_) {
        c_.leave();
        throw status_error{VSAN_ERR_TRANSPORT, "the client is closed"};
    }
}

void client::leave()
{
    if (in_flight_.fetch_sub(1) == 1 && closed_)
        unbind_once();
}

void client::unbind_once()
{
    if (!unbound_.exchange(true) && handle_ != VSAN_HOST_BIND_FAILED)
        vsan_host_unbind(handle_);
}

bool client::is_main_thread()
{
    return PyThread_get_thread_ident() == main_thread_ident();
}

int client::limit_ms() const
{
    return timeout_ ? seconds_to_ms(*timeout_) : -1;
}

client::client(const std::string &name, uint32_t vdc, std::optional<double> timeout,
               std::optional<std::string> runtime_dir)
    : name_(name), vdc_(vdc), timeout_(timeout), runtime_dir_(std::move(runtime_dir))
{
    if (timeout && !(std::isfinite(*timeout) && *timeout > 0))
        throw py::value_error("timeout must be None or a number of seconds > 0, not " +
                              std::string(py::repr(py::float_(*timeout))));
    if (vdc < 1 || vdc > 256)
        throw py::value_error("vdc must be in 1..256, not " + std::to_string(vdc));
    if (runtime_dir_ && runtime_dir_->find('\0') != std::string::npos)
        throw py::value_error("runtime_dir must not hold a NUL character");
    wait_context ctx;
    ctx.main_thread = is_main_thread();
    int bind_ms = timeout_ ? seconds_to_ms(*timeout_) : default_bind_ms;
    int err = 0;
    std::string where;
    {
        py::gil_scoped_release unlocked;
        waiting installed(ctx, -1);
        handle_ = vsan_host_open(name_.c_str(), runtime_dir_ ? runtime_dir_->c_str() : nullptr, vdc_, bind_ms);
        err = errno;
        // The client's timeout is set for each call; between calls the
        // session has no limit of its own (nor VSAN_TIMEOUT_MS).
        if (handle_ != VSAN_HOST_BIND_FAILED)
            vsan_host_set_timeout(handle_, -1);
        if (runtime_dir_)
            where = *runtime_dir_;
        else if (const char *dir = vsan_host_runtime_dir())
            where = dir;
    }
    if (handle_ != VSAN_HOST_BIND_FAILED)
        return;
    ctx.rethrow();
    // A directory's name need not be UTF-8; the message must be.
    py::str shown = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(where.data(), static_cast<Py_ssize_t>(where.size()), "replace"));
    std::string place =
        where.empty() ? " (no usable runtime directory)" : " (runtime directory " + shown.cast<std::string>() + ")";
    if (err == ETIMEDOUT)
        throw status_error{VSAN_ERR_RECV,
                           "bind: the manager did not answer within " + std::to_string(bind_ms / 1000.0).substr(0, 5) +
                               " s" + place,
                           true};
    throw status_error(VSAN_ERR_TRANSPORT, errno_text("bind", err) + place, false, 0, std::nullopt, err);
}

client::~client()
{
    unbind_once();
}

void client::close()
{
    if (closed_.exchange(true))
        return;
    py::gil_scoped_release unlocked;
    // Every wait in progress on the session ends now; a call about to wait
    // sees closed_ in its interrupt check first.
    vsan_host_interrupt(handle_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto &s : streams_)
            s->closed = true;
        streams_.clear();
    }
    changed_.notify_all();
    // Calls still in flight end within a moment; the last one unbinds.
    if (in_flight_.load() == 0)
        unbind_once();
}

void client::fail(uint32_t status, int err, wait_context &ctx, clock::time_point started, uint32_t opcode,
                  std::optional<uint32_t> vsan) const
{
    ctx.rethrow();
    if (closed_)
        throw status_error(VSAN_ERR_TRANSPORT, "the client was closed", false, opcode, vsan);
    if (status == VSAN_ERR_RECV) {
        double waited = std::chrono::duration<double>(clock::now() - started).count();
        if (err == ETIMEDOUT || (timeout_ && waited >= *timeout_))
            throw status_error(status, "no reply within the client's timeout", true, opcode, vsan);
        if (err != 0)
            throw status_error(status, errno_text("receive", err), false, opcode, vsan, err);
    } else if (status == VSAN_ERR_TRANSPORT && err != 0) {
        throw status_error(status, errno_text("send", err), false, opcode, vsan, err);
    }
    throw status_error(status, "", false, opcode, vsan);
}

// ---- notifications ------------------------------------------------------------------

void client::subscribe_once()
{
    wait_context ctx;
    ctx.client_closed = &closed_;
    ctx.main_thread = is_main_thread();
    int rc = 0, err = 0;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> once(subscribe_lock_);
        if (!subscribed_) {
            waiting installed(ctx, timeout_ ? seconds_to_ms(*timeout_) : default_bind_ms);
            rc = vsan_host_subscribe(handle_);
            err = errno;
            subscribed_ = rc == 0;
        }
    }
    if (rc == 0)
        return;
    ctx.rethrow();
    if (closed_)
        throw status_error{VSAN_ERR_TRANSPORT, "the client was closed"};
    throw status_error(err == ETIMEDOUT ? VSAN_ERR_RECV : VSAN_ERR_TRANSPORT, errno_text("subscribe", err),
                       err == ETIMEDOUT, 0, std::nullopt, err);
}

void client::mark_lost()
{
    for (auto &s : streams_)
        if (s->items.empty() || !s->items.back().lost) // one mark for every loss since its last read
            s->items.push_back(note{0, {}, true});
}

bool client::mark_losses()
{
    uint64_t dropped = 0, gaps = 0;
    if (vsan_host_notifications_lost(handle_, &dropped, &gaps) != 0 || dropped + gaps == lost_seen_)
        return false;
    lost_seen_ = dropped + gaps;
    mark_lost();
    return true;
}

int client::read_one(wait_context &ctx, int wait_ms)
{
    (void)ctx;
    bool marked = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        marked = mark_losses();
    }
    // A loss counted while nobody read (a request may have connected again
    // since) is handed on now, not after the next notification; the read
    // still looks, without waiting, so that a session left without a
    // connection connects again (below) before the loss is reported.
    if (marked)
        wait_ms = 0;
    mts_msg msg{};
    int failed = 0;
    note n;
    if (vsan_host_next_notification(handle_, &msg, wait_ms) != 0) {
        failed = errno != 0 ? errno : EIO;
    } else {
        n.opcode = vsan_host_msg_opcode(&msg);
        const auto *data = static_cast<const uint8_t *>(mts_payload_get(&msg));
        n.data.assign(data, data + mts_payload_size(&msg));
        mts_drop(handle_, &msg);
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Counted during the wait: whether this one came before the loss or
    // after it, the counts cannot tell, so the mark goes ahead of it.
    marked = mark_losses() || marked;
    if (failed) // a reset still goes to the caller, which connects again
        return marked && failed != ECONNRESET ? 0 : failed;
    for (auto &s : streams_)
        s->items.push_back(n);
    return 0;
}

std::shared_ptr<stream_queue> client::open_stream(bool subscribe)
{
    in_flight hold(*this);
    if (subscribe)
        subscribe_once();
    auto stream = std::make_shared<stream_queue>();
    wait_context ctx;
    ctx.client_closed = &closed_;
    ctx.main_thread = is_main_thread();
    {
        py::gil_scoped_release unlocked;
        waiting installed(ctx, -1);
        std::unique_lock<std::mutex> lk(lock_);
        // A reader of another stream ends its wait within a slice and
        // then lets this one in; meanwhile signals and close() are seen.
        ++opening_;
        while (reading_ && !closed_) {
            changed_.wait_for(lk, idle_slice);
            lk.unlock();
            bool stop = ctx.check(); // takes the GIL: never with lock_ held
            lk.lock();
            if (stop)
                break;
        }
        --opening_;
        bool joined = !reading_ && !ctx.interrupted; // else interrupted, or closed while another thread reads
        if (joined) {
            reading_ = true;
            lk.unlock();
            // What has arrived already came before this stream: it goes to
            // the streams open before it, not to this one.
            while (!closed_ && read_one(ctx, 0) == 0) {
            }
            lk.lock();
            reading_ = false;
            if (ctx.interrupted) // raised below: nobody would read the stream
                stream->closed = true;
            else
                streams_.push_back(stream);
        } else {
            stream->closed = true;
        }
        lk.unlock();
        changed_.notify_all();
    }
    ctx.rethrow();
    if (stream->closed)
        throw status_error{VSAN_ERR_TRANSPORT, "the client was closed"};
    return stream;
}

void client::close_stream(const std::shared_ptr<stream_queue> &stream)
{
    py::gil_scoped_release unlocked;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stream->closed = true;
        stream->items.clear();
        streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
    }
    changed_.notify_all();
}

std::optional<note> client::next_note(const std::shared_ptr<stream_queue> &stream, const deadline &until)
{
    in_flight hold(*this);
    wait_context ctx;
    ctx.client_closed = &closed_;
    ctx.stream_closed = &stream->closed;
    ctx.main_thread = is_main_thread();
    std::optional<note> out;
    bool lost = false;
    int failed = 0;
    {
        py::gil_scoped_release unlocked;
        waiting installed(ctx, -1);
        std::unique_lock<std::mutex> lk(lock_);
        bool read_once = false; // a wait of 0 still takes what has arrived
        for (;;) {
            if (stream->closed || closed_ || ctx.interrupted)
                break;
            if (!stream->items.empty()) {
                lost = stream->items.front().lost;
                if (!lost)
                    out = std::move(stream->items.front());
                stream->items.pop_front();
                break;
            }
            if (read_once && passed(until))
                break;
            if (reading_ || opening_ > 0) {
                if (passed(until))
                    break;
                changed_.wait_for(lk, idle_slice);
                lk.unlock();
                bool stop = ctx.check(); // takes the GIL: never with lock_ held
                lk.lock();
                if (stop)
                    break;
                continue;
            }
            reading_ = true;
            read_once = true;
            lk.unlock();
            // At most a slice, so that a stream opened meanwhile gets in.
            int err = read_one(ctx, ms_until(until, static_cast<int>(idle_slice.count())));
            if (err == ECONNRESET) {
                // The manager dropped the connection (it does so to a client
                // that does not read): what it sent meanwhile is lost.  The
                // host counted it for a subscribed session (and the mark
                // is in place); for one that is not, it is marked here.  A
                // subscribe connects again, and every later one is seen.
                if (!subscribed_) {
                    std::lock_guard<std::mutex> mark(lock_);
                    mark_lost();
                }
                if (vsan_host_subscribe(handle_) != 0 && !closed_)
                    failed = errno != 0 ? errno : ECONNRESET;
            } else if (err != 0 && err != ETIMEDOUT && err != EAGAIN && err != EINTR && err != ECANCELED) {
                failed = err;
            }
            lk.lock();
            reading_ = false;
            changed_.notify_all();
            if (failed)
                break;
        }
    }
    ctx.rethrow();
    if (closed_)
        throw status_error{VSAN_ERR_TRANSPORT, "the client was closed"};
    if (failed != 0)
        throw status_error(VSAN_ERR_RECV, errno_text("notification", failed), false, 0, std::nullopt, failed);
    if (lost)
        throw status_error(VSAN_ERR_RECV,
                           "notifications were lost: the manager dropped the connection, or the session's queue was full",
                           false, 0, std::nullopt, 0, true);
    return out;
}

int client::notification_fd()
{
    in_flight hold(*this);
    int fd = -1, err = 0;
    {
        py::gil_scoped_release unlocked;
        fd = vsan_host_notification_fd(handle_);
        err = errno;
    }
    if (fd < 0)
        throw status_error{VSAN_ERR_TRANSPORT, errno_text("notification descriptor", err)};
    return fd;
}

// ---- the simulator's control interface -------------------------------------------------

std::string client::sim_control(const std::string &request, double timeout)
{
    if (!(timeout > 0 && timeout < 86400))
        throw py::value_error("timeout must be a number of seconds in (0, 86400)");
    // The host sends a C string: what follows a NUL would be cut off unseen.
    if (request.find('\0') != std::string::npos)
        throw py::value_error("request must not hold a NUL character");
    check_fits(request.size(), "control request");
    in_flight hold(*this);
    wait_context ctx;
    ctx.client_closed = &closed_;
    ctx.main_thread = is_main_thread();
    char *answer = nullptr;
    int rc = 0, err = 0;
    {
        py::gil_scoped_release unlocked;
        waiting installed(ctx, seconds_to_ms(timeout));
        rc = vsan_host_sim_control(handle_, request.c_str(), &answer);
        err = errno;
    }
    owned<char> text;
    text.ptr = answer;
    if (rc != 0) {
        ctx.rethrow();
        throw status_error(err == ETIMEDOUT ? VSAN_ERR_RECV : VSAN_ERR_TRANSPORT, errno_text("control request", err),
                           err == ETIMEDOUT, 0, std::nullopt, err);
    }
    return answer ? std::string(answer) : std::string();
}

} // namespace vsan_py
