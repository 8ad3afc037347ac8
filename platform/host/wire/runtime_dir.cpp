/*
 * Chooses, creates and checks the directory of the managers' sockets, and maps VDC numbers to
 * socket files and destination addresses. resolve_runtime_dir picks a path from the environment,
 * makes it if needed, and passes it to check_runtime_dir whether it is new or old. Failures come
 * back as errno values, with a readable reason from the directory functions.
 */
#include "host/wire/runtime_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/wire/frame.hpp"

namespace vsan::host {

namespace {

const char *non_empty_env(const char *name) noexcept
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::string errno_reason(const std::string &path, const char *what, int e)
{
    return path + ": " + what + ": " + std::strerror(e);
}

} // namespace

int check_runtime_dir(const std::string &path, std::string &reason)
{
    struct stat link;
    // This gives a symbolic link its own clear message. A failing lstat is passed over, because
    // the open below meets the same trouble and reports it; a link put in place in between is
    // refused there by O_NOFOLLOW.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        reason = path + ": is a symbolic link, not a directory";
        return EACCES;
    }
    // Opened without following a final symbolic link, and checked through
    // the descriptor, so what is checked is what was opened.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        reason = errno_reason(path, "cannot open the runtime directory", e);
        return e;
    }
    struct stat st;
    int rc = fstat(fd, &st);
    // Saved before close, which may change errno. The value means something only when rc is not 0.
    int e = errno;
    close(fd);
    if (rc != 0) {
        reason = errno_reason(path, "cannot read the runtime directory", e);
        return e;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = path + ": is not a directory";
        return ENOTDIR;
    }
    if (st.st_uid != geteuid()) {
        reason = path + ": is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                 std::to_string(geteuid());
        return EACCES;
    }
    // The mask keeps the six group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0
    // and passes.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        reason = path + ": mode " + mode + " gives group or others access (0700 expected)";
        return EACCES;
    }
    return 0;
}

int resolve_runtime_dir(std::string &dir, std::string &reason)
{
    std::string path;
    if (const char *v = non_empty_env("VSAN_RUNTIME_DIR")) {
        path = v;
    } else if (const char *x = non_empty_env("XDG_RUNTIME_DIR"); x && x[0] == '/') {
        path = std::string(x) + "/vsan";
    } else {
        path = "/tmp/vsan-" + std::to_string(geteuid());
    }
    // Creation is tried without looking first, so two processes starting together both get
    // through: the loser sees EEXIST, and the check below decides whether the existing entry will
    // do.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the directory is exactly 0700.
        (void)chmod(path.c_str(), 0700);
    } else if (int e = errno; e != EEXIST) {
        reason = errno_reason(path, "cannot create the runtime directory", e);
        return e;
    }
    if (int e = check_runtime_dir(path, reason))
        return e;
    // dir changes only on success.
    dir = std::move(path);
    return 0;
}

std::string manager_socket_path(const std::string &dir, unsigned vdc)
{
    if (vdc == 1)
        return dir + "/manager.sock";
    return dir + "/manager-vdc" + std::to_string(vdc) + ".sock";
}

int vdc_from_dest(const void *dest, unsigned &vdc) noexcept
{
    if (dest == nullptr)
        return EHOSTUNREACH;
    const auto *b = static_cast<const uint8_t *>(dest);
    uint32_t w0 = load_be32(b);
    uint32_t w1 = load_be32(b + 4);
    // The mask leaves out bits 16 to 23, which hold the VDC number minus one. Bytes fe 04 00 01
    // give w0 = 0xFE040001, which masks to 0xFE000001, and VDC 4 + 1 = 5.
    if ((w0 & 0xFF00FFFFu) != 0xFE000001u || w1 != 0)
        return EHOSTUNREACH;
    vdc = ((w0 >> 16) & 0xFFu) + 1;
    return 0;
}

void dest_for_vdc(unsigned vdc, uint8_t (&dest)[8]) noexcept
{
    // Only eight bits are kept, so vdc must be within 1..256: 256 gives 0xFEFF0001, while 257
    // would wrap round to the address of VDC 1.
    store_be32(dest, 0xFE000001u | (((vdc - 1) & 0xFFu) << 16));
    store_be32(dest + 4, 0);
}

} // namespace vsan::host
