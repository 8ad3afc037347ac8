/*
 * Turns finished transport calls into pcapng packet blocks in the buffer now being filled. The
 * record functions read the clock, take the lock of the shared capture state and find the
 * session's entry, whose index becomes the block's interface id. A sent request also enters a
 * waiting table, where its reply finds the opcode and send time, and its drop learns whether an
 * answer came. Session list, waiting table and buffer change under that one lock, so they stay in
 * step.
 */
#include "recorder.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "capture/pcapng.hpp"
#include "state.hpp"
#include "writer.hpp"

namespace vsan::capture::preload {

namespace {

// What a failed bind returns (MTS_BIND_FAILED); failed binds share one session entry under it.
constexpr uint32_t no_session = 0xFFFFFFFFu;

uint32_t thread_id() noexcept
{
    // Cached to spare a system call per record; 0 means not asked yet, as no thread has id 0.
    static thread_local uint32_t tid = 0;
    if (tid == 0)
        tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return tid;
}

// Holds the state's lock for a scope. The helpers below that take the state do not lock, so call
// them with it held.
class locked {
public:
    explicit locked(capture_state &s) noexcept : s_(s) { pthread_mutex_lock(&s_.lock); }
    ~locked() { pthread_mutex_unlock(&s_.lock); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;

private:
    capture_state &s_;
};

// Appends an entry even when the handle is already listed, so a reused handle gets a fresh
// interface. Entries must keep their place, since packet blocks refer to them by index. Returns
// max_sessions when the table is full.
size_t add_session(capture_state &s, uint32_t handle, const char *name, bool named) noexcept
{
    if (s.session_count == max_sessions)
        return max_sessions;
    session_entry &e = s.sessions[s.session_count];
    e.handle = handle;
    e.pid = s.pid;
    e.named = named;
    e.wanted = wants_session(s.config, name ? name : "");
    std::memset(e.name, 0, sizeof e.name);
    if (name)
        std::strncpy(e.name, name, max_name);
    s.last_session = s.session_count;
    return s.session_count++;
}

// The interface of a session handle: the latest entry bound with it, or a
// new unnamed one.  max_sessions when the table is full.
size_t find_session(capture_state &s, uint32_t handle) noexcept
{
    if (s.last_session < s.session_count && s.sessions[s.last_session].handle == handle)
        return s.last_session;
    for (size_t i = s.session_count; i-- > 0;)
        if (s.sessions[i].handle == handle) {
            s.last_session = i;
            return i;
        }
    return add_session(s, handle, nullptr, false);
}

// Null when the request failed to send, was filtered out, was pushed out of a full table or was
// already dropped.
waiting_request *find_waiting(capture_state &s, uint32_t session, uint32_t token) noexcept
{
    for (size_t i = s.waiting_count; i-- > 0;)
        if (s.waiting[i].session == session && s.waiting[i].token == token)
            return &s.waiting[i];
    return nullptr;
}

// Moves the last entry into the freed slot, so order is not kept and pointers into the table are
// stale afterwards.
void forget_waiting(capture_state &s, waiting_request *w) noexcept
{
    *w = s.waiting[--s.waiting_count];
}

// Appends one enhanced packet block; a full buffer drops it, counted.
void append(capture_state &s, size_t iface, uint64_t time_ns, header &h, const void *payload, uint32_t len) noexcept
{
    if (!s.filling.data)
        return;
    uint32_t stored = payload ? len : 0;
    // payload_length below still gives the whole size, so a reader can tell how much is missing.
    if (stored > max_stored) {
        stored = max_stored;
        h.flags |= flag_cut;
    }
    h.pid = s.pid;
    h.payload_length = len;
    // Five stored bytes take 28 + 64 + 4 = 96 bytes: with the 56-byte header they make 61, padded
    // to 64.
    const size_t size = pcapng::epb_size(stored);
    if (buffer_bytes - s.filling.used < size) {
        s.dropped_full++;
        if (!s.said_full) {
            s.said_full = true;
            say("the writer cannot keep up: records are dropped and counted");
        }
        return;
    }
    pcapng::write_epb(s.filling.data + s.filling.used, static_cast<uint32_t>(iface), time_ns, h, payload, stored);
    s.filling.used += size;
    s.filling.records++;
    wake_writer(s);
}

} // namespace

uint64_t realtime_ns() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Used for latencies: unlike the wall clock, it does not jump when the time is set.
uint64_t monotonic_ns() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void say(const char *text) noexcept
{
    char line[512];
    int n = snprintf(line, sizeof line, "libvsan-capture: %s\n", text);
    // snprintf returns the uncut length: a 600-character text gives 618, and 511 bytes are
    // written.
    if (n > 0)
        (void)!write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

void record_bind(uint32_t handle, const char *name, int error)
{
    capture_state &s = state();
    // Read before the lock, so waiting for it does not shift the timestamp; blocks of two threads
    // may thus land out of time order.
    const uint64_t now = realtime_ns();
    locked guard(s);
    if (s.stopped)
        return;
    // A successful bind gets its entry even if the name is unwanted, so that later calls on the
    // handle find it and are skipped by its wanted flag.
    size_t iface = handle == no_session ? find_session(s, no_session) : add_session(s, handle, name, true);
    if (iface == max_sessions || !wants_session(s.config, name))
        return;
    header h;
    h.kind = kind::bind;
    h.direction = direction::local;
    h.thread = thread_id();
    h.session = handle;
    h.result = static_cast<int32_t>(handle);
    h.error = handle == no_session ? static_cast<uint32_t>(error) : 0;
    append(s, iface, now, h, name, name ? static_cast<uint32_t>(std::strlen(name)) : 0);
}

void record_request(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
                    const void *sent, uint32_t token, int result, int error)
{
    capture_state &s = state();
    if (!wants_opcode(s.config, opcode))
        return;
    const uint64_t now = realtime_ns();
    const uint64_t mono = monotonic_ns();
    locked guard(s);
    if (s.stopped)
        return;
    size_t iface = find_session(s, session);
    if (iface == max_sessions || !s.sessions[iface].wanted)
        return;
    if (result != -1) {
        // A sent record reused before its release replaces what it named.
        waiting_request *w = nullptr;
        for (size_t i = 0; i < s.waiting_count && !w; i++)
            if (s.waiting[i].sent == sent)
                w = &s.waiting[i];
        if (!w) {
            // A full table gives up slot 0, whichever request it holds; its reply then carries no
            // opcode or latency, or is left out when opcodes are filtered.
            if (s.waiting_count == max_waiting)
                forget_waiting(s, &s.waiting[0]);
            w = &s.waiting[s.waiting_count++];
        }
        *w = waiting_request{sent, session, token, opcode, mono, false};
    }
    header h;
    h.kind = kind::request;
    h.direction = direction::to_manager;
    h.thread = thread_id();
    h.session = session;
    h.opcode = opcode;
    h.token = token;
    h.result = result;
    h.error = result == -1 ? static_cast<uint32_t>(error) : 0;
    if (dest)
        std::memcpy(h.dest, dest, sizeof h.dest);
    append(s, iface, now, h, payload, len);
}

void record_reply(uint32_t session, uint32_t token, int result, int error, const void *payload, uint32_t size)
{
    capture_state &s = state();
    const uint64_t now = realtime_ns();
    const uint64_t mono = monotonic_ns();
    locked guard(s);
    if (s.stopped)
        return;
    waiting_request *w = find_waiting(s, session, token);
    if (!w && !s.config.opcodes.empty())
        return; // its request was not wanted
    size_t iface = find_session(s, session);
    if (iface == max_sessions || !s.sessions[iface].wanted)
        return;
    header h;
    h.kind = kind::reply;
    h.direction = direction::from_manager;
    h.thread = thread_id();
    h.session = session;
    h.token = token;
    h.result = result;
    h.error = result < 0 ? static_cast<uint32_t>(error) : 0;
    // Without a match, opcode and latency stay 0. A failed receive leaves the request marked
    // unanswered, so dropping it then is still recorded.
    if (w) {
        h.opcode = w->opcode;
        h.latency_ns = mono - w->sent_ns;
        if (result >= 0)
            w->answered = true;
    }
    append(s, iface, now, h, result >= 0 ? payload : nullptr, result >= 0 ? size : 0);
}

void record_notification(uint32_t session, uint32_t opcode, const void *payload, uint32_t size)
{
    capture_state &s = state();
    const uint64_t now = realtime_ns();
    locked guard(s);
    if (s.stopped)
        return;
    size_t iface = find_session(s, session);
    if (iface == max_sessions || !s.sessions[iface].wanted)
        return;
    header h;
    h.kind = kind::notification;
    h.direction = direction::from_manager;
    h.thread = thread_id();
    h.session = session;
    h.opcode = opcode;
    append(s, iface, now, h, payload, size);
}

// A successful release of an answered request, or of a record not in the table, such as a reply,
// leaves no block. Unanswered requests and failed releases are recorded if the filters allow.
void record_drop(uint32_t session, const void *msg, int result, int error)
{
    capture_state &s = state();
    const uint64_t now = realtime_ns();
    locked guard(s);
    waiting_request *w = nullptr;
    for (size_t i = 0; i < s.waiting_count && !w; i++)
        if (s.waiting[i].sent == msg)
            w = &s.waiting[i];
    const bool unanswered = w && !w->answered;
    if (!unanswered && result != -1) {
        if (w)
            forget_waiting(s, w);
        return;
    }
    // Copied first because forget_waiting overwrites the slot; from here on w only tells whether
    // there was an entry. The slot is freed even after recording has stopped.
    waiting_request seen = w ? *w : waiting_request{};
    if (w)
        forget_waiting(s, w);
    if (s.stopped || (!w && !s.config.opcodes.empty()))
        return;
    size_t iface = find_session(s, w ? seen.session : session);
    if (iface == max_sessions || !s.sessions[iface].wanted)
        return;
    header h;
    h.kind = kind::drop;
    h.direction = direction::local;
    h.thread = thread_id();
    h.session = session;
    h.opcode = seen.opcode;
    h.token = seen.token;
    h.result = result;
    h.error = result == -1 ? static_cast<uint32_t>(error) : 0;
    append(s, iface, now, h, nullptr, 0);
}

} // namespace vsan::capture::preload
