// vsan-simd: the VSAN manager simulator.  Exit status 0 after SIGTERM or
// SIGINT, 1 when it cannot start (or its loop fails), 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "call_log.hpp"
#include "options.hpp"
#include "runtime_claim.hpp"
#include "capture_sink.hpp"
#include "server.hpp"

namespace {

using namespace vsan::sim;

// SIGTERM and SIGINT go to the loop's signalfd; one that comes while the
// simulator starts waits there.  SIGPIPE is never wanted.
void take_signals()
{
    // Blocking only holds the signals pending, which signalfd needs: a signal left unblocked would
    // run its default action and end the process. Threads started later inherit this mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);
}

// Fills the table from the seed first and the command line second. A bad seed entry stops the
// start and is named by its index from 0, so the second one is reported as faults[1].
fault_table initial_faults(const model &m, const server_options &options)
{
    fault_table faults;
    const nlohmann::json seeded = m.seed_faults();
    for (std::size_t i = 0; i < seeded.size(); ++i) {
        try {
            faults.set(fault_from_json(seeded[i]));
        } catch (const std::invalid_argument &e) {
            throw load_error(options.model.seed_file, "faults[" + std::to_string(i) + "]", e.what());
        }
    }
    for (const auto &f : options.faults)
        faults.set(f); // the command line has the last word
    return faults;
}

cassette load_answers(const server_options &options)
{
    // Damage inside the capture is only a warning and the cassette is still used. A load that
    // throws std::invalid_argument ends the start instead.
    try {
        cassette c = cassette::load(options.answers, options.answers_strict);
        if (!c.damage().empty())
            (void)std::fprintf(stderr, "vsan-simd: %s: %s; the records before it answer\n", options.answers.c_str(),
                               c.damage().c_str());
        return c;
    } catch (const std::invalid_argument &e) {
        throw start_error(std::string("--answers ") + e.what());
    }
}

// Writes the line to stdout and, when ready_fd is not negative, to that descriptor too. stdout is
// flushed because it is fully buffered when it is a pipe, and a waiting parent would otherwise see
// nothing.
void announce_ready(const std::string &dir, int ready_fd)
{
    std::string line = "vsan-simd ready " + dir + "\n";
    (void)std::fputs(line.c_str(), stdout);
    (void)std::fflush(stdout);
    if (ready_fd >= 0) {
        const char *p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t n = write(ready_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            // A failed write is dropped and the server still runs. As SIGPIPE is ignored, a reader
            // that has gone shows up here as an error.
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Closing it gives a reader of a pipe end of file after the line.
        close(ready_fd);
    }
}

int serve(const server_options &options)
{
    std::unique_ptr<model> m = make_model(options.model);
    // The model is read here, before std::move(m) below leaves m null.
    fault_table faults = initial_faults(*m, options);
    call_log log;
    if (!options.log_file.empty() && !log.open(options.log_file))
        throw start_error(options.log_file + ": cannot open the call log: " + std::strerror(errno));
    if (!options.capture_file.empty() && !sim_capture().open(options.capture_file))
        throw start_error(options.capture_file + ": cannot open the capture: " + std::strerror(errno));
    std::optional<cassette> answers;
    if (!options.answers.empty())
        answers = load_answers(options);
    // log and claim are declared before s, so they are destroyed after it.
    runtime_claim claim(options.runtime_dir, options.model.vdcs, options.allow_group);
    server s(claim, std::move(m), std::move(faults), log, options.allow_group);
    if (answers)
        s.set_cassette(std::move(*answers));
    // Comes after every step that can refuse the start, so a failed start prints no ready line.
    announce_ready(claim.dir(), options.ready_fd);
    s.run();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before anything that takes time, or a stop signal during start-up would kill the
    // process outright.
    take_signals();
    int exit_code = 0;
    auto options = parse_command_line(argc, argv, exit_code);
    if (!options)
        return exit_code;
    try {
        return serve(*options);
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "vsan-simd: %s\n", e.what());
        return 1;
    }
}
