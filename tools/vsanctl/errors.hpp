// How a command ends when it cannot do what was asked: a usage error (exit
// status 2) or a failure of the manager or the library (exit status 1).
// Both carry the line that goes to stderr after "vsanctl: ".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vsanctl {

enum exit_status { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<what>: <status text> (0x40190002)"
std::string status_message(const std::string &what, uint32_t status);
// "0x40190002"
std::string status_hex(uint32_t status);

// Throws failure with status_message unless status is 0.
void check(uint32_t status, const std::string &what);

} // namespace vsanctl
