#include "cpus.hpp"

#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

const std::vector<int> &usable_cpus()
{
    static const std::vector<int> cpus = [] {
        std::vector<int> out;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; c++)
                if (CPU_ISSET(c, &set))
                    out.push_back(c);
        if (out.empty())
            out.push_back(0);
        return out;
    }();
    return cpus;
}

namespace {

// CPU 0 takes most device interrupts: the layout starts at the second CPU
// and wraps, so that a two-CPU machine still separates server and client.
int nth(size_t i)
{
    const auto &cpus = usable_cpus();
    return cpus[(i + 1) % cpus.size()];
}

void pin_task(pid_t tid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(tid, sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
}

} // namespace

int server_cpu() { return nth(0); }

// Clients take the CPUs other than the server's, in the same rotation.
int client_cpu(int i)
{
    const auto &cpus = usable_cpus();
    if (cpus.size() < 2)
        return cpus[0];
    size_t k = (1 + static_cast<size_t>(i)) % (cpus.size() - 1);
    // Position k of the rotation that skips the server's slot (index 1).
    size_t at = k == 0 ? 0 : k + 1;
    return cpus[at % cpus.size()];
}
int broker_cpu() { return usable_cpus().size() > 3 ? nth(usable_cpus().size() - 1) : server_cpu(); }

void pin_self(int cpu) { pin_task(0, cpu); }

void pin_process(pid_t pid, int cpu)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) {
        pin_task(pid, cpu);
        return;
    }
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            pin_task(static_cast<pid_t>(std::atoi(e->d_name)), cpu);
    closedir(d);
}

} // namespace bench
