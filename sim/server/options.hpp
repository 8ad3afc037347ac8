// The command line of vsan-simd.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "fault.hpp"
#include "service.hpp"

namespace vsan::sim {

struct server_options {
    model_options model;
    std::string log_file;             // "" for no log file, "-" for stdout
    std::vector<fault> faults;        // --fault, in order
    int ready_fd = -1;                // also write the ready line here
    std::optional<gid_t> allow_group; // a group whose members are admitted too
    std::string runtime_dir;          // "" for the host platform's default
    std::string capture_file;         // --capture: every request, reply and notification (pcapng)
    std::string answers;              // a capture to answer from ("" for none)
    bool answers_strict = false;      // refuse the requests it has no answer for
};

// Parses argv into options.  Returns nothing when the process is to exit
// at once with exit_code: 0 after --help, 2 after a usage error (the
// message is already on stderr).
std::optional<server_options> parse_command_line(int argc, char **argv, int &exit_code);

} // namespace vsan::sim
