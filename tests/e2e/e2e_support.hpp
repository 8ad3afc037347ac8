// What the end-to-end tests share: a raw client of the simulator's sockets
// (datagrams as they stand, for what the library never sends), a runner for
// vsan-simd processes of the test's own, and work done in a child process
// (a fresh libvsan session, or a process to kill).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "host/endpoint/frame.hpp"

namespace e2e {

using bytes = std::vector<uint8_t>;

struct datagram {
    vsan::host::kind type = vsan::host::kind::reply;
    uint8_t flags = 0;
    uint32_t opcode = 0;
    uint32_t token = 0;
    bytes payload;
    std::string text() const { return {payload.begin(), payload.end()}; }
};

// A client that speaks the transport by hand.  Every wait is bounded (a
// lost datagram fails the test instead of hanging it).
class raw_client {
public:
    // Connects to the manager of vdc in dir and says hello with name
    // (no hello when name is empty).
    explicit raw_client(const std::string &dir, const std::string &name = "e2e raw", unsigned vdc = 1);
    ~raw_client();
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;

    void send(vsan::host::kind type, uint32_t opcode, uint32_t token, const bytes &payload = {});
    void send_raw(const bytes &datagram);
    // The next datagram; nothing when the manager closed the connection.
    std::optional<datagram> recv(int timeout_ms = 10000);
    // A control request's whole answer, its fragments joined.
    nlohmann::json control(const nlohmann::json &request);
    // A request and its reply (the reply's payload).
    bytes request(uint32_t opcode, const bytes &payload);

    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint32_t next_token_ = 1;
};

// Polls the call log through c until a request of opcode is in it; false
// when none is there within timeout_ms.
bool wait_logged(raw_client &c, uint32_t opcode, int timeout_ms = 10000);

// A 20-byte header followed by payload, every field as given.
bytes frame(uint8_t kind, uint32_t opcode, uint32_t token, const bytes &payload, uint8_t flags = 0,
            uint32_t magic = vsan::host::kMagic, uint16_t version = vsan::host::kVersion);

// vsan-simd run by the test itself, with stdout and stderr kept.
class simd_process {
public:
    // Starts vsan-simd with args (and --ready-fd of a pipe when wait_ready),
    // limited to max_files descriptors when that is not 0.  With
    // wait_ready, returns once the ready line came or the process ended.
    simd_process(const std::vector<std::string> &args, bool wait_ready = true, rlim_t max_files = 0);
    ~simd_process();
    simd_process(const simd_process &) = delete;
    simd_process &operator=(const simd_process &) = delete;

    const std::string &ready_line() const { return ready_line_; }
    // Signals it (when still running) and returns its exit status (128 + n after signal n).
    int stop(int sig = SIGTERM);
    // Waits for it to end by itself; kills it and returns -1 when it is
    // still running after timeout_ms.
    int wait(int timeout_ms = 10000);
    std::string out() const; // what it wrote on stdout
    std::string err() const; // what it wrote on stderr

private:
    pid_t pid_ = 0;
    int status_ = -1;
    std::string scratch_;
    std::string ready_line_;
};

// Runs body in a forked child and returns its exit status (the value body
// returns, 128 + n when signal n ended it).
int in_child(const std::function<int()> &body);
// Starts body in a forked child without waiting; its pid.
pid_t start_child(const std::function<int()> &body);
int wait_child(pid_t pid);

// A scratch directory removed with everything in it when it goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
bool exists(const std::string &path);

// The path of the vsan-simd of this build.
const char *simd_binary();

} // namespace e2e
