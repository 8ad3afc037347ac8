/*
 * Starts vsan-simd in child processes, speaks its datagram protocol as a bare client, and runs
 * test code in forked children. A simd_process returns from its constructor once the simulator has
 * reported ready, if asked to wait; a raw_client then connects to the manager socket under the
 * same runtime directory. Control and request calls are built on send and recv and draw tokens
 * from one counter per client, by which answers are matched. Failed system calls mostly surface as
 * exceptions with the errno text, and destructors stop the process and remove the scratch
 * directories.
 */
#include "e2e_support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"

namespace e2e {

namespace {

[[noreturn]] void die(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Follows the shell's convention for signals: a process ended by SIGKILL, signal 9, gives 137.
int exit_status(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// Gives -1 when waitpid fails, for instance because the child was already reaped.
int reap(pid_t pid)
{
    int wstatus = 0;
    pid_t r;
    do
        r = waitpid(pid, &wstatus, 0);
    while (r < 0 && errno == EINTR);
    return r == pid ? exit_status(wstatus) : -1;
}

// Returns 0 even when the removal fails, because any other value would end the nftw walk and leave
// the rest behind.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    (void)remove(path);
    return 0;
}

} // namespace

const char *simd_binary()
{
    return VSAN_SIMD_PATH;
}

// ---- raw client ------------------------------------------------------------

raw_client::raw_client(const std::string &dir, const std::string &name, unsigned vdc)
{
    std::string path = vsan::host::manager_socket_path(dir, vdc);
    // The error comes back as a return value, so it is put into errno, where die looks for it.
    int err = vsan::host::connect_seqpacket(path.c_str(), fd_);
    if (err != 0) {
        errno = err;
        die("connect " + path);
    }
    // An empty name skips the hello, which leaves a connection that has not introduced itself.
    if (!name.empty()) {
        send(vsan::host::kind::control, vsan::host::control_op::hello, next_token_++,
             bytes(name.begin(), name.end()));
        auto answer = recv();
        if (!answer || answer->opcode != vsan::host::control_op::hello)
            throw std::runtime_error("no hello answer");
    }
}

raw_client::~raw_client()
{
    if (fd_ >= 0)
        close(fd_);
}

void raw_client::send(vsan::host::kind type, uint32_t opcode, uint32_t token, const bytes &payload)
{
    vsan::host::header h{type, 0, opcode, token, 0};
    int err = vsan::host::send_datagram(fd_, h, payload.data(), payload.size());
    if (err != 0) {
        errno = err;
        die("send");
    }
}

// Sends the bytes without adding a header, so a test can send malformed datagrams. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would kill the test.
void raw_client::send_raw(const bytes &datagram)
{
    if (::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(datagram.size()))
        die("send");
}

// Has three outcomes: a datagram, nothing when the simulator closed the connection, and an
// exception on a timeout or a bad datagram.
std::optional<datagram> raw_client::recv(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        throw std::runtime_error("no datagram from the simulator within " + std::to_string(timeout_ms) + " ms");
    std::vector<uint8_t> buf(vsan::host::kRecvBufferSize);
    auto r = vsan::host::recv_datagram(fd_, buf.data(), buf.size());
    using status = vsan::host::received::status;
    // A Unix socket reports a reset when the peer closed with data still unread, so this counts as
    // closed too.
    if (r.what == status::closed || (r.what == status::error && r.err == ECONNRESET))
        return std::nullopt;
    if (r.what != status::datagram)
        throw std::runtime_error("bad datagram from the simulator");
    return datagram{r.h.type, r.h.flags, r.h.opcode, r.h.token, bytes(r.payload, r.payload + r.size)};
}

// Joins fragments until one comes without the "more" flag, and only then parses, since a fragment
// alone need not be valid JSON. Anything else arriving in between throws, so no other answer may
// be outstanding on this connection.
nlohmann::json raw_client::control(const nlohmann::json &request)
{
    uint32_t token = next_token_++;
    std::string text = request.dump();
    send(vsan::host::kind::control, vsan::host::control_op::control, token, bytes(text.begin(), text.end()));
    std::string answer;
    for (;;) {
        auto d = recv();
        if (!d || d->type != vsan::host::kind::control || d->opcode != vsan::host::control_op::control ||
            d->token != token)
            throw std::runtime_error("no control answer");
        answer += d->text();
        if (!(d->flags & vsan::host::kFlagMore))
            return nlohmann::json::parse(answer);
    }
}

bytes raw_client::request(uint32_t opcode, const bytes &payload)
{
    uint32_t token = next_token_++;
    send(vsan::host::kind::request, opcode, token, payload);
    auto d = recv();
    if (!d || d->type != vsan::host::kind::reply || d->token != token || d->opcode != opcode)
        throw std::runtime_error("no reply to opcode " + std::to_string(opcode));
    return d->payload;
}

// An entry logged before the call counts as well. The deadline is checked only between log
// requests, so the last one may run past it.
bool wait_logged(raw_client &c, uint32_t opcode, int timeout_ms)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < give_up) {
        // Kept in a named variable because the loop below refers into it; iterating over a member
        // of a temporary would leave a dangling reference.
        const nlohmann::json log = c.control({{"op", "log"}});
        for (const auto &call : log["calls"])
            if (call["opcode"] == opcode)
                return true;
    }
    return false;
}

// Lays out the header by hand, in big-endian order, so a test can put a wrong magic, version, kind
// or flags in it. Only the length at byte 16 is not the caller's choice: it is the true payload
// size.
bytes frame(uint8_t kind, uint32_t opcode, uint32_t token, const bytes &payload, uint8_t flags, uint32_t magic,
            uint16_t version)
{
    bytes d(vsan::host::kHeaderSize + payload.size());
    vsan::host::store_be32(&d[0], magic);
    d[4] = static_cast<uint8_t>(version >> 8);
    d[5] = static_cast<uint8_t>(version);
    d[6] = kind;
    d[7] = flags;
    vsan::host::store_be32(&d[8], opcode);
    vsan::host::store_be32(&d[12], token);
    vsan::host::store_be32(&d[16], static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), d.begin() + vsan::host::kHeaderSize);
    return d;
}

// ---- vsan-simd processes ---------------------------------------------------

simd_process::simd_process(const std::vector<std::string> &args, bool wait_ready, rlim_t max_files)
{
    char tmpl[] = "/tmp/vsan-e2e-proc-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    scratch_ = tmpl;
    int ready[2] = {-1, -1};
    // The pipe is made without close-on-exec, since its write end must survive execv for the
    // simulator to use the number passed with --ready-fd.
    if (wait_ready && pipe(ready) != 0)
        die("pipe");
    std::vector<std::string> argv_text{simd_binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    if (wait_ready) {
        argv_text.push_back("--ready-fd");
        argv_text.push_back(std::to_string(ready[1]));
    }
    // Points into the strings of argv_text, which must not change from here on. Built before the
    // fork, so the child need not allocate.
    std::vector<char *> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = scratch_ + "/stdout", err = scratch_ + "/stderr";

    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        die("fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // none left behind by a test that dies
        // The death signal covers only a parent that dies after prctl; this catches one that was
        // gone before it.
        if (getppid() != parent)
            _exit(127);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        if (wait_ready)
            close(ready[0]);
        // A blocked signal stays blocked across fork and execv, so the mask is cleared lest the
        // simulator miss the signals sent to stop it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (max_files) {
            rlimit lim{max_files, max_files};
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test program's
        // exit handlers.
        _exit(127);
    }
    if (!wait_ready)
        return;
    // While the parent holds a write end itself, the read below would never see the end of the
    // pipe.
    close(ready[1]);
    char buf[512];
    ssize_t n;
    // Reads until the simulator closes its end or exits, with no time limit. A start that fails
    // before writing anything leaves the ready line empty.
    while ((n = read(ready[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            ready_line_.append(buf, static_cast<size_t>(n));
    close(ready[0]);
}

simd_process::~simd_process()
{
    stop(SIGKILL);
    nftw(scratch_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

int simd_process::stop(int sig)
{
    // A pid of 0 marks a process already reaped. A second call then returns the saved status and
    // cannot signal a stranger that got the same pid.
    if (pid_ > 0) {
        kill(pid_, sig);
        status_ = reap(pid_);
        pid_ = 0;
    }
    return status_;
}

int simd_process::wait(int timeout_ms)
{
    if (pid_ > 0) {
        // A pidfd becomes readable when the process exits, which gives the wait a timeout that
        // waitpid lacks. Where it cannot be opened, the wait has no limit.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int n;
            do
                n = poll(&p, 1, timeout_ms);
            while (n < 0 && errno == EINTR);
            close(pidfd);
            if (n == 0) {
                stop(SIGKILL);
                // Replaces the 137 that stop has just saved, so a timeout is told apart from a
                // process killed by someone else.
                return status_ = -1;
            }
        }
        status_ = reap(pid_);
        pid_ = 0;
    }
    return status_;
}

std::string simd_process::out() const
{
    return read_file(scratch_ + "/stdout");
}

std::string simd_process::err() const
{
    return read_file(scratch_ + "/stderr");
}

// ---- children and files ----------------------------------------------------

pid_t start_child(const std::function<int()> &body)
{
    (void)std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        // The result when body throws; the exception must not travel on into the child's copy of
        // the test runner.
        int rc = 120;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

int wait_child(pid_t pid)
{
    return reap(pid);
}

int in_child(const std::function<int()> &body)
{
    return wait_child(start_child(body));
}

scratch_dir::scratch_dir()
{
    char tmpl[] = "/tmp/vsan-e2e-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    path_ = tmpl;
}

scratch_dir::~scratch_dir()
{
    // FTW_DEPTH visits a directory after its contents, since only an empty one can be removed.
    // FTW_PHYS does not follow symbolic links, so what they point to stays.
    nftw(path_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link with a missing target still exists.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace e2e
