/*
 * Runs a private vsan-simd child process on a fresh temporary directory and ties both to the life
 * of one object. The constructor makes the directory, opens a pipe, spawns the binary with the
 * pipe's write end as its ready descriptor, and returns once a line with the expected prefix
 * arrives. dir_ and pid_ record what there is to undo, and stop() reads them to end the process
 * and delete the directory.
 */
#include "private_sim.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.hpp"

extern char **environ;

namespace vsanctl {

namespace {

// Milliseconds allowed to one poll; the count starts afresh when bytes arrive without a newline.
constexpr int ready_wait_ms = 60000;

std::string simd_binary()
{
    if (const char *env = std::getenv("VSAN_SIMD"); env && *env)
        return env;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "vsan-simd";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
#ifdef VSANCTL_SIMD_BUILD_PATH
    if (access(VSANCTL_SIMD_BUILD_PATH, X_OK) == 0)
        return VSANCTL_SIMD_BUILD_PATH;
#endif
    // With no slash in it, this name makes posix_spawnp search PATH.
    return "vsan-simd";
}

// The ready line, or "" when the child closed the pipe first or the wait ran out.
std::string read_ready_line(int fd)
{
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, ready_wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        char buf[256];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return "";
        line.append(buf, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

private_sim::private_sim(const std::string &seed, const std::vector<std::string> &args)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vsanctl-replay-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw failure("cannot make a runtime directory for vsan-simd: " + std::string(std::strerror(errno)));
    // mkdtemp has replaced the X's in templ, so this is the real name of the directory.
    dir_ = templ;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::filesystem::remove_all(dir_);
        throw failure("cannot start vsan-simd: " + std::string(std::strerror(errno)));
    }
    std::string binary = simd_binary();
    // The child writes its ready line to the pipe's write end, which alone it keeps.
    (void)fcntl(pipe_fds[1], F_SETFD, 0);
    std::vector<std::string> argv_text = {binary, "--runtime-dir", dir_, "--ready-fd", std::to_string(pipe_fds[1])};
    if (!seed.empty())
        argv_text.insert(argv_text.end(), {"--seed", seed});
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, which must not change or go away before
    // the spawn.
    std::vector<char *> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is silenced; stderr stays shared, and the failure message below points the user
    // to it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int err = posix_spawnp(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or the read below would not see end of file
    // when the child exits early.
    close(pipe_fds[1]);
    if (err != 0) {
        close(pipe_fds[0]);
        pid_ = -1;
        std::filesystem::remove_all(dir_);
        throw failure("cannot start " + binary + ": " + std::strerror(err) + " (set VSAN_SIMD to its path)");
    }
    std::string line = read_ready_line(pipe_fds[0]);
    close(pipe_fds[0]);
    if (line.rfind("vsan-simd ready ", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child and the directory are
        // cleared here.
        stop();
        throw failure("vsan-simd did not start" + std::string(seed.empty() ? "" : " with the seed " + seed) +
                      " (its reason is on stderr above)");
    }
}

private_sim::~private_sim() { stop(); }

void private_sim::stop() noexcept
{
    if (pid_ > 0) {
        (void)kill(pid_, SIGTERM);
        int status = 0;
        // Reaping the child before the directory goes means it can no longer be writing there.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

} // namespace vsanctl
