/*
 * Starts a dbus-daemon on a socket in a new temporary directory and learns its address through a
 * pipe. The constructor writes the configuration, forks, and blocks until the daemon has printed
 * its address or the pipe closes. Every failure leaves address_ empty instead of throwing, so a
 * caller checks running() first. The destructor stops the daemon before it removes the files.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cpus.hpp"

namespace bench {

private_bus::private_bus()
{
    // mkdtemp overwrites the six X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/vsan-bench-bus-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    std::string config = dir_ + "/bus.conf";
    {
        std::ofstream c(config);
        c << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path="
          << dir_
          << "/bus</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\"/>\n"
             "    <allow receive_sender=\"*\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::string config_arg = "--config-file=" + config;
    std::string print_arg = "--print-address=" + std::to_string(fds[1]);
    (void)std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // Clears close-on-exec for this one descriptor; its number in print_arg stays valid across
        // the exec.
        fcntl(fds[1], F_SETFD, 0); // the daemon writes its address here
        pin_self(broker_cpu());
        // Its one complaint as an unprivileged-looking session bus (the
        // descriptor limit) is noise in every benchmark's output.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", config_arg.c_str(),
               print_arg.c_str(), static_cast<char *>(nullptr));
        // Reached only when the exec failed. _exit skips the destructors and exit handlers that
        // belong to the parent.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies without printing gives end of file below
    // instead of a hang.
    close(fds[1]);
    // The address line is the daemon's ready notice.
    char line[512] = {};
    size_t got = 0;
    ssize_t n;
    // Stops at the newline, since the running daemon may keep the pipe open. Reads may return part
    // of the line, so they are gathered, up to 511 bytes.
    while (got < sizeof line - 1 && (n = read(fds[0], line + got, sizeof line - 1 - got)) > 0) {
        got += static_cast<size_t>(n);
        if (line[got - 1] == '\n')
            break;
    }
    close(fds[0]);
    std::string addr(line, got);
    while (!addr.empty() && (addr.back() == '\n' || addr.back() == '\r'))
        addr.pop_back();
    address_ = addr;
}

private_bus::~private_bus()
{
    // A failed fork leaves -1, which kill would take as every process it may signal. A child whose
    // exec failed has a positive pid and is still reaped here.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        // rmdir needs an empty directory, so both files go first; a socket that is already gone
        // does no harm.
        unlink((dir_ + "/bus").c_str());
        unlink((dir_ + "/bus.conf").c_str());
        rmdir(dir_.c_str());
    }
}

} // namespace bench
