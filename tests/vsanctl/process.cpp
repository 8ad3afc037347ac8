/*
 * Starts the vsanctl binary with its three standard streams on pipes and collects what it prints.
 * The constructor writes all of stdin and closes it; after that, lines can be taken one at a time
 * while the child runs, and finish drains both pipes and reaps the child. Both ways of reading
 * share one buffer per stream, so lines already taken are absent from the final result. finish has
 * to be the last call, since it moves the buffers out; a child that was never finished is killed
 * by the destructor.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vsanctl_test {

namespace {

// Long enough for any command under the sanitizers; only a hung child
// ever reaches it.
constexpr int stuck_ms = 60000;

// The message is built from errno, so the failed call must be the last one that touched it.
void must(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads what is there into buffer; false at the end of the pipe.
bool read_some(int fd, std::string &buffer)
{
    char chunk[4096];
    ssize_t n;
    do
        n = read(fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    // Zero is the end of the pipe; a real read error is treated the same way.
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // The value -1 marks the stream as closed for line_from and finish, and makes a second
    // close_fd harmless.
    fd = -1;
}

} // namespace

child::child(const std::vector<std::string> &args, const std::string &input)
{
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on 0, 1 and 2 do
    // not carry the flag. A child that kept in[1] would never see the end of its own stdin.
    must(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> argv;
    std::string binary = VSANCTL_PATH;
    argv.push_back(binary.data());
    // posix_spawn wants writable char pointers. The copy is complete before any pointer is taken,
    // so no reallocation can move the strings.
    std::vector<std::string> copy = args;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends; with out[1] or err[1] still open here, reading would
    // never reach the end of the pipe.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno, where must looks for it.
        errno = rc;
        must(false, "posix_spawn vsanctl");
    }
    out_ = out[0];
    err_ = err[0];
    // The input is small: it fits the pipe, so writing it all never blocks.
    (void)signal(SIGPIPE, SIG_IGN);
    if (!input.empty())
        must(write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write stdin");
    close(in[1]);
}

child::~child()
{
    // finish sets pid_ to -1, so a process already reaped is not signalled again.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(out_);
    close_fd(err_);
}

std::string child::line_from(int &fd, std::string &buffer)
{
    // The buffer is searched before reading, because one read may bring several lines: after
    // "a\nb\n" the second call returns b without touching the pipe. An unfinished last line stays
    // in the buffer for finish.
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        if (fd < 0)
            return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, stuck_ms) <= 0)
            throw std::runtime_error("vsanctl said nothing for a minute");
        if (!read_some(fd, buffer))
            close_fd(fd);
    }
}

std::string child::err_line() { return line_from(err_, err_buf_); }
std::string child::out_line() { return line_from(out_, out_buf_); }

result child::finish()
{
    while (out_ >= 0 || err_ >= 0) {
        // Both pipes are watched together, since a child blocked on a full stderr would never
        // close stdout. poll skips an entry whose descriptor is -1.
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(p, 2, stuck_ms) <= 0)
            throw std::runtime_error("vsanctl did not end within a minute");
        if (p[0].revents && !read_some(out_, out_buf_))
            close_fd(out_);
        if (p[1].revents && !read_some(err_, err_buf_))
            close_fd(err_);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    result r;
    // A child ended by signal 9, for example, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = std::move(out_buf_);
    r.err = std::move(err_buf_);
    return r;
}

result run(const std::vector<std::string> &args, const std::string &input)
{
    child c(args, input);
    return c.finish();
}

} // namespace vsanctl_test
