// Where the managers' sockets live, and which socket a destination names.
#pragma once

#include <cstdint>
#include <string>

namespace vsan::host {

// The largest VDC number a destination address can name.
inline constexpr unsigned kMaxVdc = 256;

// Works out the runtime directory: $VSAN_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/vsan, else /tmp/vsan-<uid> (unset or empty variables are
// skipped; a relative XDG_RUNTIME_DIR is ignored).  The directory is made
// (mode 0700, the last component only) when missing, then checked with
// check_runtime_dir.  Returns 0 with its path in dir, or an errno value
// with reason naming what is wrong.  Throws only std::bad_alloc.
int resolve_runtime_dir(std::string &dir, std::string &reason);

// Checks that path is a directory (not a symbolic link) owned by the
// effective user with no access for group or others: 0, or an errno value
// (EACCES for a wrong owner or mode, ENOTDIR, the errno of open) with reason.
int check_runtime_dir(const std::string &path, std::string &reason);

// The socket file of the manager of VDC vdc (1..kMaxVdc) inside dir:
// manager.sock for VDC 1, manager-vdc<n>.sock for the others.
std::string manager_socket_path(const std::string &dir, unsigned vdc);

// The VDC that an 8-byte destination address names.  The address is two
// big-endian words, as libvsan writes them (bytes fe 00 00 01 00 00 00 00
// for VDC 1): the first 0xFE000001 | ((vdc - 1) & 0xFF) << 16, the second 0.
// Returns 0 with vdc in 1..kMaxVdc, or EHOSTUNREACH for any other address.
int vdc_from_dest(const void *dest, unsigned &vdc) noexcept;

// The destination address of VDC vdc (1..kMaxVdc), the inverse of vdc_from_dest.
void dest_for_vdc(unsigned vdc, uint8_t (&dest)[8]) noexcept;

} // namespace vsan::host
