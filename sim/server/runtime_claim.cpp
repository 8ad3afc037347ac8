/*
 * Claims a runtime directory for one process and opens the listening sockets in it. The
 * constructor settles the directory, takes an exclusive flock on manager.lock, and only then binds
 * one socket per VDC, since binding may remove a leftover socket and that is allowed only to the
 * lock's holder. Failures surface as start_error, and release() undoes whatever was done so far,
 * both for a constructor that throws and for the destructor.
 */
#include "runtime_claim.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"

namespace vsan::sim {

namespace {

std::string errno_text(const std::string &what, int e)
{
    return what + ": " + std::strerror(e);
}

// The ready line names the directory absolutely, so that it holds from
// any directory.
std::string absolute(const std::string &path)
{
    // With a null buffer realpath allocates the result, so it is freed here once copied.
    char *full = realpath(path.c_str(), nullptr);
    if (!full)
        throw start_error(errno_text(path, errno));
    std::string dir = full;
    std::free(full);
    return dir;
}

// The directory the sockets go in (made when missing: 0700, or 0750 and
// the group with --allow-group, so that its members can reach them),
// checked as the manager's own.
std::string choose_dir(const std::string &wanted, std::optional<gid_t> group)
{
    bool fallback = false;
    std::string path = wanted.empty() ? vsan::host::runtime_dir_path(fallback) : wanted;
    if (mkdir(path.c_str(), 0700) == 0) {
        mode_t mode = 0700;
        // An owner of -1 leaves the owner unchanged. The group gets its access bits only if the
        // chown succeeded; otherwise the mode stays 0700. A directory that already existed is not
        // altered, only checked below.
        if (group && chown(path.c_str(), static_cast<uid_t>(-1), *group) == 0)
            mode = 0750;
        (void)chmod(path.c_str(), mode); // exactly, whatever the umask took
    } else if (errno != EEXIST) {
        throw start_error(errno_text(path + ": cannot make the runtime directory", errno));
    }
    std::string reason;
    if (vsan::host::check_manager_runtime_dir(path, group, reason) != 0)
        throw start_error(reason);
    return wanted.empty() ? path : absolute(path);
}

// The pid written in a lock file, for the refusal message.
std::string lock_owner(int fd)
{
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    // Empty when the owner holds the lock but has not written its pid yet.
    if (n <= 0)
        return "another vsan-simd";
    // At most 31 bytes were read, so the terminator fits in the 32-byte buffer.
    text[n] = '\0';
    text[strcspn(text, "\n")] = '\0';
    return std::string("vsan-simd (pid ") + text + ")";
}

} // namespace

void throw_errno(const std::string &what)
{
    throw start_error(errno_text(what, errno));
}

runtime_claim::runtime_claim(const std::string &dir, unsigned vdcs, std::optional<gid_t> group)
    : dir_(choose_dir(dir, group)), lock_path_(dir_ + "/manager.lock")
{
    try {
        lock();
        for (unsigned vdc = 1; vdc <= vdcs; ++vdc) {
            std::string path = vsan::host::manager_socket_path(dir_, vdc);
            listeners_.push_back(listen_on(path, group));
            socket_paths_.push_back(path);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the lock and the
        // sockets opened so far are given up here.
        release();
        throw;
    }
}

runtime_claim::~runtime_claim()
{
    release();
}

// Takes the lock file.  The file is removed when its owner stops, so a
// lock taken on a file that was removed meanwhile is taken again on the
// file now at the path.
void runtime_claim::lock()
{
    for (;;) {
        int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw start_error(errno_text(lock_path_, errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because reading the owner and closing the descriptor can both change
            // errno.
            int e = errno;
            std::string owner = e == EWOULDBLOCK ? lock_owner(fd) : "";
            close(fd);
            if (e == EWOULDBLOCK)
                throw start_error(dir_ + ": the runtime directory is in use by " + owner);
            throw start_error(errno_text(lock_path_ + ": cannot lock", e));
        }
        struct stat held, now;
        // The lock belongs to the file that was opened, not to its path. Same inode and device
        // means the path still leads to the locked file; otherwise another process could lock a
        // new file there and both would believe they own the directory.
        if (fstat(fd, &held) == 0 && stat(lock_path_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            lock_fd_ = fd;
            break;
        }
        close(fd);
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Truncated first: pid 99 written over "12345\n" would otherwise leave "99\n45\n".
    if (ftruncate(lock_fd_, 0) != 0 || pwrite(lock_fd_, pid.data(), pid.size(), 0) < 0)
        throw start_error(errno_text(lock_path_, errno));
}

int runtime_claim::listen_on(const std::string &path, std::optional<gid_t> group)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path is refused as not a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw start_error(path + ": exists and is not a socket");
        int probe = -1;
        if (vsan::host::connect_seqpacket(path.c_str(), probe) == 0) {
            close(probe);
            throw start_error(path + ": a live manager answers on this socket");
        }
        // Left by a simulator that is gone: take it over.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            throw start_error(errno_text(path + ": cannot remove the stale socket", errno));
    }

    sockaddr_un addr;
    socklen_t len;
    if (vsan::host::unix_address(path.c_str(), addr, len) != 0)
        throw start_error(path + ": the path is too long for a socket");
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw start_error(errno_text("socket", errno));
    // bind creates the socket file with 0777 less the umask, here 0600, so there is no moment when
    // others could connect. The umask belongs to the whole process and is put back at once.
    mode_t old_mask = umask(0177);
    int rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr), len);
    int e = errno;
    umask(old_mask);
    if (rc != 0) {
        close(fd);
        throw start_error(errno_text(path + ": cannot bind", e));
    }
    // The group is changed before the mode is widened, so that 0660 never applies to the former
    // group.
    if (group && (chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0 || chmod(path.c_str(), 0660) != 0)) {
        e = errno;
        close(fd);
        // The path is not in socket_paths_ yet, so release() would not remove it.
        unlink(path.c_str());
        throw start_error(errno_text(path + ": cannot open the socket to the group", e));
    }
    if (listen(fd, SOMAXCONN) != 0) {
        e = errno;
        close(fd);
        unlink(path.c_str());
        throw start_error(errno_text(path + ": cannot listen", e));
    }
    return fd;
}

void runtime_claim::release() noexcept
{
    for (int fd : listeners_)
        close(fd);
    for (const auto &path : socket_paths_)
        unlink(path.c_str());
    listeners_.clear();
    socket_paths_.clear();
    if (lock_fd_ >= 0) {
        // Unlinked while still locked. If it were closed first, another process could lock the
        // file, find it still at the path, and then lose it to this unlink.
        unlink(lock_path_.c_str());
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

} // namespace vsan::sim
