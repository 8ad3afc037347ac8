// One VSAN as the user names it: an id ("10"), a name ("fabric-a"), or with
// a prefix that says which ("id:10", "name:2024" for a name of digits).
#pragma once

#include <cstdint>
#include <string>

#include "context.hpp"
#include "output.hpp"

namespace vsanctl {

struct vsan_ref {
    uint32_t id = 0;
    json name; // the name it was given by, or null
};

// Whether text names the VSAN by its name (and so needs the manager).
bool names_by_name(const std::string &text);
// The id of the VSAN text names: checked locally for an id, asked of the
// manager (name_to_id) for a name; throws usage_error or failure.
vsan_ref resolve_vsan(context &ctx, const std::string &text);

// Checks a VSAN name the way the manager documents them (1-32 bytes, no
// NUL); throws usage_error naming option.
void check_vsan_name(const std::string &name, const std::string &option);

} // namespace vsanctl
