// Ownership of a runtime directory: a lock file that a live simulator holds
// for as long as it runs, and the listening sockets of its managers.  A
// socket left by a simulator that died is taken over; a directory that a
// live one owns is refused.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vsan::sim {

// Why the simulator cannot start; the message is for stderr as it stands.
class start_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws start_error: what, then the text of errno.
[[noreturn]] void throw_errno(const std::string &what);

class runtime_claim {
public:
    // Claims dir ("" for the host platform's default directory, made when
    // missing) with a listening socket for each VDC 1..vdcs (mode 0600; 0660
    // and that group when group is set).  Throws start_error.
    runtime_claim(const std::string &dir, unsigned vdcs, std::optional<gid_t> group);
    // Closes the sockets and removes them and the lock file.
    ~runtime_claim();
    runtime_claim(const runtime_claim &) = delete;
    runtime_claim &operator=(const runtime_claim &) = delete;

    const std::string &dir() const noexcept { return dir_; }
    // Listening descriptor of VDC vdc at index vdc - 1 (nonblocking).
    const std::vector<int> &listeners() const noexcept { return listeners_; }

private:
    void lock();
    int listen_on(const std::string &path, std::optional<gid_t> group);
    void release() noexcept;

    std::string dir_;
    std::string lock_path_;
    int lock_fd_ = -1;
    std::vector<int> listeners_;
    std::vector<std::string> socket_paths_;
};

} // namespace vsan::sim
