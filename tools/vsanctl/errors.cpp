/*
 * Turns a library status into the one-line text a user sees, and throws failure with that text for
 * anything but VSAN_OK.
 */
#include "errors.hpp"

#include <cstdio>

#include <vsan.h>

namespace vsanctl {

std::string status_hex(uint32_t status)
{
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08x", status);
    return text;
}

std::string status_message(const std::string &what, uint32_t status)
{
    return what + ": " + vsan_strerror(status) + " (" + status_hex(status) + ")";
}

void check(uint32_t status, const std::string &what)
{
    if (status != VSAN_OK)
        throw failure(status_message(what, status));
}

} // namespace vsanctl
