#include "writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "capture/pcapng.hpp"
#include "recorder.hpp"

namespace vsan::capture::preload {

namespace {

constexpr long gather_ns = 2'000'000; // how long the writer lets records gather before a write

// The file, guarded by file_lock.
struct file_state {
    int fd = -1;
    bool opened = false;  // tried: fd is the file, or -1 after it could not be opened
    bool fallback = false; // writing FILE.<pid> (a forked child, or FILE in another process's use)
    char path[PATH_MAX] = "";
    uint64_t size = 0;            // bytes in the file, all whole blocks
    uint64_t records_in_file = 0;
    size_t sessions_in_file = 0;  // interface blocks written
    uint64_t failed = 0;          // records not written
    bool said_failed = false;
    bool said_limit = false;
};

file_state file;

uint32_t block_length(const uint8_t *p) noexcept { return wire::load_be32(p + 4); }

uint64_t count_records(const uint8_t *p, size_t n) noexcept
{
    uint64_t count = 0;
    for (size_t at = 0; at + 8 <= n; at += block_length(p + at))
        if (wire::load_be32(p + at) == pcapng::block_epb)
            count++;
    return count;
}

void failed_write(const char *what, int error, uint64_t records) noexcept
{
    file.failed += records;
    if (!file.said_failed) {
        file.said_failed = true;
        char text[PATH_MAX + 128];
        (void)snprintf(text, sizeof text, "cannot %s %s: %s; records that cannot be written are counted", what, file.path,
                 strerror(error));
        say(text);
    }
}

// Writes n bytes of whole blocks; on failure the file is cut back to its
// last whole block and the records are counted.
bool write_whole(const uint8_t *p, size_t n, uint64_t records) noexcept
{
    if (file.fd < 0) {
        file.failed += records;
        return false;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(file.fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            const int error = w < 0 ? errno : ENOSPC;
            if (done > 0 && ftruncate(file.fd, static_cast<off_t>(file.size)) == 0)
                (void)lseek(file.fd, static_cast<off_t>(file.size), SEEK_SET);
            failed_write("write", error, records);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    file.size += n;
    file.records_in_file += records;
    return true;
}

// The section header and the interface blocks of sessions [from, to).
void write_sessions(const capture_state &s, size_t from, size_t to) noexcept
{
    uint8_t block[4096];
    for (size_t i = from; i < to; i++) {
        const session_entry &e = s.sessions[i];
        char description[64];
        (void)snprintf(description, sizeof description, "pid %u session %u", e.pid, e.handle);
        if (e.handle == 0xFFFFFFFFu)
            (void)snprintf(description, sizeof description, "pid %u binds that failed", e.pid);
        size_t n = pcapng::write_idb(block, e.name, description);
        if (!write_whole(block, n, 0))
            return;
        file.sessions_in_file = i + 1;
    }
}

void write_section(const capture_state &s, size_t sessions) noexcept
{
    uint8_t block[128];
    file.sessions_in_file = 0;
    size_t n = pcapng::write_shb(block, "libvsan-capture");
    if (write_whole(block, n, 0))
        write_sessions(s, 0, sessions);
}

bool open_path(const char *path, bool truncate) noexcept
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        errno = EWOULDBLOCK;
        return false;
    }
    if (truncate)
        (void)ftruncate(fd, 0);
    off_t end = lseek(fd, 0, SEEK_END);
    file.fd = fd;
    file.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    file.records_in_file = 0;
    (void)snprintf(file.path, sizeof file.path, "%s", path);
    return true;
}

// Opens FILE, or FILE.<pid> for a forked child and when another process
// writes FILE (a parent that exec'd this image); a FILE.<pid> is added to,
// as a new section, never cut.
void open_file(capture_state &s, size_t sessions) noexcept
{
    file.opened = true;
    char own[PATH_MAX];
    (void)snprintf(own, sizeof own, "%s.%u", s.config.path.c_str(), s.pid);
    bool ok = file.fallback ? open_path(own, false) : open_path(s.config.path.c_str(), true);
    if (!ok && !file.fallback && errno == EWOULDBLOCK) {
        file.fallback = true;
        ok = open_path(own, false);
    }
    if (!ok) {
        (void)snprintf(file.path, sizeof file.path, "%s", file.fallback ? own : s.config.path.c_str());
        failed_write("open", errno, 0);
        return;
    }
    write_section(s, sessions);
}

void rotate_file(capture_state &s, size_t sessions) noexcept
{
    close(file.fd);
    file.fd = -1;
    char from[PATH_MAX + 16], to[PATH_MAX + 16];
    for (unsigned i = s.config.rotate; i > 1; i--) {
        (void)snprintf(from, sizeof from, "%s.old%u", file.path, i - 1);
        (void)snprintf(to, sizeof to, "%s.old%u", file.path, i);
        (void)rename(from, to);
    }
    (void)snprintf(to, sizeof to, "%s.old1", file.path);
    (void)rename(file.path, to);
    char path[PATH_MAX];
    (void)snprintf(path, sizeof path, "%s", file.path);
    if (!open_path(path, true)) {
        failed_write("open", errno, 0);
        return;
    }
    write_section(s, sessions);
}

void stop_at_limit(capture_state &s) noexcept
{
    pthread_mutex_lock(&s.lock);
    s.stopped = true;
    pthread_mutex_unlock(&s.lock);
    if (!file.said_limit) {
        file.said_limit = true;
        char text[PATH_MAX + 128];
        (void)snprintf(text, sizeof text, "%s reached VSAN_CAPTURE_LIMIT (%llu bytes): recording stopped", file.path,
                 static_cast<unsigned long long>(s.config.limit));
        say(text);
    }
}

// Writes a buffer of whole blocks, keeping to the limit.
void write_buffer(capture_state &s, const block_buffer &b, size_t sessions) noexcept
{
    if (!file.opened)
        open_file(s, sessions);
    else if (file.sessions_in_file < sessions && file.fd >= 0) {
        if (file.size == 0)
            write_section(s, sessions);
        else
            write_sessions(s, file.sessions_in_file, sessions);
    }
    const uint64_t limit = s.config.limit;
    if (limit == 0 || file.size + b.used <= limit) {
        write_whole(b.data, b.used, b.records);
        return;
    }
    size_t start = 0;
    for (size_t at = 0; at < b.used; at += block_length(b.data + at)) {
        const uint32_t len = block_length(b.data + at);
        if (file.size + (at - start) + len <= limit || (file.records_in_file == 0 && at == start))
            continue;
        write_whole(b.data + start, at - start, count_records(b.data + start, at - start));
        start = at;
        if (s.config.rotate == 0 || file.fd < 0) {
            stop_at_limit(s);
            return;
        }
        rotate_file(s, sessions);
    }
    write_whole(b.data + start, b.used - start, count_records(b.data + start, b.used - start));
}

// Takes the filling buffer and writes it out; the file lock keeps the
// writes in the order the records were made.
void flush_once(capture_state &s) noexcept
{
    pthread_mutex_lock(&s.file_lock);
    pthread_mutex_lock(&s.lock);
    std::swap(s.filling, s.writing);
    const size_t sessions = s.session_count;
    pthread_mutex_unlock(&s.lock);
    if (s.writing.used > 0 || file.sessions_in_file < sessions)
        write_buffer(s, s.writing, sessions);
    s.writing.used = 0;
    s.writing.records = 0;
    pthread_mutex_unlock(&s.file_lock);
}

void *writer_main(void *arg)
{
    auto &s = *static_cast<capture_state *>(arg);
    pthread_mutex_lock(&s.lock);
    for (;;) {
        while (s.filling.used == 0 && !s.stopping) {
            s.writer_idle = true;
            pthread_cond_wait(&s.wake, &s.lock);
        }
        s.writer_idle = false;
        if (s.filling.used == 0)
            break;
        if (!s.stopping && s.filling.used < buffer_bytes / 2) {
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += gather_ns;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec++;
                until.tv_nsec -= 1'000'000'000;
            }
            pthread_cond_timedwait(&s.wake, &s.lock, &until);
        }
        pthread_mutex_unlock(&s.lock);
        flush_once(s);
        pthread_mutex_lock(&s.lock);
    }
    pthread_mutex_unlock(&s.lock);
    return nullptr;
}

void start_thread(capture_state &s) noexcept
{
    // The process's signals are never delivered to the writer.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int e = pthread_create(&s.writer, nullptr, writer_main, &s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (e == 0) {
        pthread_setname_np(s.writer, "vsan-capture");
        pthread_detach(s.writer);
    } else {
        say("cannot start the writer thread: records are written at exit only");
    }
}

void before_fork() noexcept
{
    capture_state &s = state();
    pthread_mutex_lock(&s.file_lock);
    pthread_mutex_lock(&s.lock);
}

void after_fork_parent() noexcept
{
    capture_state &s = state();
    pthread_mutex_unlock(&s.lock);
    pthread_mutex_unlock(&s.file_lock);
}

// The child has no writer and shares the parent's file: it starts a file of
// its own, FILE.<pid>, with its first record; the parent writes what was
// buffered before the fork.
void after_fork_child() noexcept
{
    capture_state &s = state();
    s.pid = static_cast<uint32_t>(getpid());
    s.filling.used = 0;
    s.filling.records = 0;
    s.writer_started = false;
    s.writer_idle = false;
    s.stopped = false;
    s.dropped_full = 0;
    s.said_full = false;
    pthread_cond_init(&s.wake, nullptr);
    if (file.fd >= 0)
        close(file.fd);
    file = file_state{};
    file.fallback = true;
    pthread_mutex_unlock(&s.lock);
    pthread_mutex_unlock(&s.file_lock);
}

bool lock_within(pthread_mutex_t *m) noexcept
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    return pthread_mutex_timedlock(m, &until) == 0;
}

} // namespace

void wake_writer(capture_state &s) noexcept
{
    if (!s.writer_started) {
        s.writer_started = true;
        start_thread(s);
    } else if (s.writer_idle) {
        s.writer_idle = false;
        pthread_cond_signal(&s.wake);
    } else if (s.filling.used > buffer_bytes / 2) {
        pthread_cond_signal(&s.wake);
    }
}

bool start_writing(capture_state &s) noexcept
{
    s.pid = static_cast<uint32_t>(getpid());
    s.filling.data = static_cast<uint8_t *>(std::malloc(buffer_bytes));
    s.writing.data = static_cast<uint8_t *>(std::malloc(buffer_bytes));
    if (!s.filling.data || !s.writing.data) {
        std::free(s.filling.data);
        std::free(s.writing.data);
        s.filling.data = s.writing.data = nullptr;
        return false;
    }
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    return true;
}

void finish_writing(capture_state &s) noexcept
{
    // A thread stopped inside a record (exit from a signal handler) must not
    // keep the process from ending.
    if (!lock_within(&s.file_lock))
        return;
    if (!lock_within(&s.lock)) {
        pthread_mutex_unlock(&s.file_lock);
        return;
    }
    s.stopping = true;
    const unsigned long long dropped = s.dropped_full;
    pthread_mutex_unlock(&s.lock);
    pthread_mutex_unlock(&s.file_lock);
    if (s.filling.used > 0)
        flush_once(s);
    pthread_mutex_lock(&s.file_lock);
    const unsigned long long failed = file.failed;
    pthread_mutex_unlock(&s.file_lock);
    if (failed + dropped > 0) {
        char text[PATH_MAX + 128];
        (void)snprintf(text, sizeof text, "%llu records not written to %s (%llu for a full buffer)",
                 failed + dropped, file.path[0] ? file.path : s.config.path.c_str(), dropped);
        say(text);
    }
}

} // namespace vsan::capture::preload
