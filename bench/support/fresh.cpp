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
    auto it = registry().find(argv[1] + sizeof kTag - 1);
    double took = -1;
    if (it != registry().end())
        took = it->second(std::vector<std::string>(argv + 2, argv + argc));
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
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char out[64] = {};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof out - 1 && (n = read(fds[0], out + got, sizeof out - 1 - got)) > 0)
        got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double took = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out, "%lf", &took) != 1)
        return -1;
    return took;
}

} // namespace bench
