// One connection of a session to the manager of one VDC.
#pragma once

#include <cstdint>
#include <string>

#include "client/waits.hpp"

namespace vsan::host {

// The longest one blocking receive of a waiting thread lasts (the socket's
// SO_RCVTIMEO; the kernel rounds it up to its next tick).  A wait that goes
// on longer polls, with its interruptions in the poll.
inline constexpr int kReceiveSliceMs = 4;

struct connection {
    // Blocking, with a receive timeout of kReceiveSliceMs: every send and
    // every read but a waiting thread's own blocking receive passes
    // MSG_DONTWAIT.
    int fd = -1;
    unsigned vdc = 0;
    bool dead = false;    // closed by the peer or failed; never used again
    bool reading = false; // a thread is in its blocking receive (under the session's lock)
    uint8_t *buf = nullptr; // that receive's buffer (kRecvBufferSize), made on first use

    connection() = default;
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
    ~connection();
};

// Connects to the socket at path and says hello with name, both within
// plan (its deadline, its interruptions).  0 with the connected descriptor
// in fd (blocking, with a receive timeout of kReceiveSliceMs); ECONNREFUSED when no manager listens there, EACCES when
// the manager refuses this peer, ETIMEDOUT, ECANCELED, ECONNRESET, EBADMSG
// for an answer that is not one, or another errno.
int open_manager_connection(const std::string &path, const std::string &name, uint32_t token,
                            const wait_plan &plan, int &fd) noexcept;

} // namespace vsan::host
