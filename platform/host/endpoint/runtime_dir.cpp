/*
 * Finds, creates and checks the directory that holds the managers' sockets, and maps VDC numbers
 * to socket paths and 8-byte destination addresses. resolve_runtime_dir picks a path from the
 * environment, makes the directory if it is missing and passes it to check_runtime_dir;
 * check_manager_runtime_dir is the stricter check, which insists on ownership. Both checks start
 * from stat_dir, which already refuses access for others, so they only judge the owner and the
 * group bits. Nothing is cached: the environment and the directory are read again on each call.
 */
#include "host/endpoint/runtime_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/endpoint/frame.hpp"
#include "wire/vdc.hpp"

namespace vsan::host {

namespace {

const char *non_empty_env(const char *name) noexcept
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Takes the errno value as an argument because building the strings could overwrite errno itself.
std::string errno_reason(const std::string &path, const char *what, int e)
{
    return path + ": " + what + ": " + std::strerror(e);
}

} // namespace

namespace {

std::string mode_text(mode_t mode)
{
    // The mask drops the file type bits, so an st_mode of 040750 prints as 0750.
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The directory at path, opened without following a final symbolic link
// and read through the descriptor, so that what is checked is what was
// opened: 0 with its stat, or an errno value with reason.
int stat_dir(const std::string &path, struct stat &st, std::string &reason)
{
    struct stat link;
    // This test only gives a link a clear message. O_NOFOLLOW in the open below is what refuses
    // one, even if it is swapped in between the two calls.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        reason = path + ": is a symbolic link, not a directory";
        return EACCES;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        reason = errno_reason(path, "cannot open the runtime directory", e);
        return e;
    }
    int rc = fstat(fd, &st);
    // Saved before close can change it; it has a meaning only when rc is not 0.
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
    // Applies to both checks whatever the owner: 0750 passes here, 0755 does not.
    if ((st.st_mode & 007) != 0) {
        reason = path + ": mode " + mode_text(st.st_mode) + " gives group or others access (0700 expected)";
        return EACCES;
    }
    return 0;
}

// True when the caller is in group gid (its effective or a supplementary group).
bool in_group(gid_t gid)
{
    if (gid == getegid())
        return true;
    // With size 0 getgroups only returns the count. If the second call fails, n is -1, the loop
    // does not run and the answer is false.
    int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

} // namespace

int check_runtime_dir(const std::string &path, std::string &reason, bool shared_ok)
{
    struct stat st {};
    if (int e = stat_dir(path, st, reason))
        return e;
    bool own = st.st_uid == geteuid();
    // A private directory such as 0700 needs no group lookup. A single group bit, even read alone,
    // sends an own directory on to the group test.
    if (own && (st.st_mode & 070) == 0)
        return 0;
    // Shared through a group: the caller is in it, and only its members
    // and the owner have access.  Another user's directory is taken only
    // when it was named for the purpose.
    bool group_ok = in_group(st.st_gid) && (st.st_mode & 010) != 0;
    // shared_ok matters only for another user's directory. With owner 1000, mode 0750 and a caller
    // 1001 who is in the group, the directory passes with shared_ok and fails without it.
    if (group_ok && (own || shared_ok))
        return 0;
    // An own directory gets here with some group bit set, when the caller is not in that group or
    // the group lacks search, as with 0740.
    if (own) {
        reason = path + ": mode " + mode_text(st.st_mode) + " gives group or others access (0700 expected)";
        return EACCES;
    }
    reason = path + ": is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid());
    if (!shared_ok && group_ok)
        reason += " (a directory shared through a group is taken only when VSAN_RUNTIME_DIR names it)";
    else if ((st.st_mode & 070) != 0)
        reason += ", and its group (gid " + std::to_string(st.st_gid) + ") is not one of this process's groups";
    return EACCES;
}

int check_manager_runtime_dir(const std::string &path, std::optional<gid_t> group, std::string &reason)
{
    struct stat st {};
    if (int e = stat_dir(path, st, reason))
        return e;
    // Membership of the directory's group is not enough here, unlike in check_runtime_dir.
    if (st.st_uid != geteuid()) {
        reason = path + ": is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid());
        return EACCES;
    }
    // Accepted even when a group was given; the mode is not widened here.
    if ((st.st_mode & 070) == 0)
        return 0;
    if (!group) {
        reason = path + ": mode " + mode_text(st.st_mode) +
                 " gives group access (0700 expected; --allow-group shares the directory with a group)";
        return EACCES;
    }
    if (st.st_gid != *group) {
        reason = path + ": mode " + mode_text(st.st_mode) + " gives group " + std::to_string(st.st_gid) +
                 " access, not the --allow-group group " + std::to_string(*group);
        return EACCES;
    }
    // Without search, as with 0740, members could list names but not reach a socket inside.
    if ((st.st_mode & 010) == 0) {
        reason = path + ": mode " + mode_text(st.st_mode) + " gives the group no search access (0750 expected)";
        return EACCES;
    }
    return 0;
}

std::string runtime_dir_path(bool &fallback)
{
    fallback = false;
    if (const char *v = non_empty_env("VSAN_RUNTIME_DIR"))
        return v;
    if (const char *x = non_empty_env("XDG_RUNTIME_DIR"); x && x[0] == '/')
        return std::string(x) + "/vsan";
    // Other users can create names in /tmp too, so the flag makes resolve_runtime_dir accept only
    // the caller's own directory there.
    fallback = true;
    return "/tmp/vsan-" + std::to_string(geteuid());
}

int resolve_runtime_dir(std::string &dir, std::string &reason)
{
    bool fallback = false;
    std::string path = runtime_dir_path(fallback);
    // EEXIST is not a failure: whatever already has the name goes on to the check with its mode
    // unchanged. A missing parent is one, since mkdir makes a single level.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the directory is exactly 0700.
        (void)chmod(path.c_str(), 0700);
    } else if (int e = errno; e != EEXIST) {
        reason = errno_reason(path, "cannot create the runtime directory", e);
        return e;
    }
    if (int e = check_runtime_dir(path, reason, !fallback))
        return e;
    // Set only after the check passes, so a failure leaves the caller's dir as it was.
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
    uint32_t addressed = wire::vdc_of_dest_word0(w0);
    // Numbers start at 1, so 0 can stand for a first word that names no VDC. vdc is not written on
    // this path.
    if (addressed == 0 || w1 != 0)
        return EHOSTUNREACH;
    vdc = addressed;
    return 0;
}

// By the layout in the header, VDC 3 becomes fe 02 00 01 followed by four zero bytes. The range of
// vdc is not checked here.
void dest_for_vdc(unsigned vdc, uint8_t (&dest)[8]) noexcept
{
    store_be32(dest, wire::vdc_dest_word0(vdc));
    store_be32(dest + 4, 0);
}

} // namespace vsan::host
