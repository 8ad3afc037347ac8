// Where the managers' sockets live, and which socket a destination names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vsan::host {

// The largest VDC number a destination address can name.
inline constexpr unsigned kMaxVdc = 256;

// The runtime directory's path: $VSAN_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/vsan, else /tmp/vsan-<uid> (unset or empty variables are
// skipped; a relative XDG_RUNTIME_DIR is ignored).  fallback tells whether
// it is the last, whose name alone says whose it is.
std::string runtime_dir_path(bool &fallback);

// Works out the runtime directory (runtime_dir_path), makes it (mode 0700,
// the last component only) when missing, then checks it with
// check_runtime_dir (a directory shared through a group only when it was
// named, not for the /tmp fallback).  Returns 0 with its path in dir, or an
// errno value with reason naming what is wrong.  Throws only std::bad_alloc.
int resolve_runtime_dir(std::string &dir, std::string &reason);

// Checks that a client may trust path: a directory (not a symbolic link)
// that gives others no access and is either the effective user's own with
// no group access, or (when shared_ok) one whose group is among the
// caller's groups and has search access, whoever owns it: the directory a
// manager shares with a group.  0, or an errno value (EACCES for a wrong
// owner or mode, ENOTDIR, the errno of open) with reason.
int check_runtime_dir(const std::string &path, std::string &reason, bool shared_ok = true);

// The manager's side of the same rule: path must be a directory of the
// effective user that gives others no access; group access only to group
// (--allow-group), with search.  0 or an errno value with reason.
int check_manager_runtime_dir(const std::string &path, std::optional<gid_t> group, std::string &reason);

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
