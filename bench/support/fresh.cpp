/*
 * Keeps a registry of measurement functions by name and runs one of them in a newly executed copy
 * of this binary. The parent passes the tagged name as the first argument; the child looks it up
 * in its own registry, filled by static initializers before main, and prints the result as text.
 * The parent reads that text through a pipe, and a negative number stands for failure on either
 * side.
 */
#include "fresh.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

extern char **environ;

namespace bench {

namespace {

const char kTag[] = "--measure=";

std::map<std::string, measurement> &registry()
{
    // Built on first use, because registrations run in static initializers of other files, whose
    // order is not fixed.
    static std::map<std::string, measurement> r;
    return r;
}

} // namespace

bool register_measurement(const std::string &name, measurement m)
{
    registry()[name] = m;
    return true;
}

bool run_measurement(int argc, char **argv)
{
    if (argc < 2 || std::string(argv[1]).rfind(kTag, 0) != 0)
        return false;
    // sizeof kTag includes the terminating null: 11 - 1 skips the 10 characters of the tag.
    auto it = registry().find(argv[1] + sizeof kTag - 1);
    double took = -1;
    if (it != registry().end())
        took = it->second(std::vector<std::string>(argv + 2, argv + argc));
    // 17 significant digits bring a double back unchanged.
    std::printf("%.17g\n", took);
    return true;
}

double in_new_process(const std::string &name, const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::string tag = kTag + name;
    std::vector<char *> argv{const_cast<char *>("measure"), tag.data()};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdout survives the exec, while both original pipe ends are close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this end left open the read loop below would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    // The result is the last line: what the measurement starts (vsan-simd
    // and its ready line) may write on the same stdout before it.
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after draining the pipe, so a child with much output cannot block on a full one.
    waitpid(pid, &status, 0);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    // For "ready\n0.25" the last newline is at 5, so parsing starts at 6 and gives 0.25.
    double took = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str() + (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1), "%lf",
                    &took) != 1)
        return -1;
    return took;
}

} // namespace bench
