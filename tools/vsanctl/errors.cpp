#include "errors.hpp"

#include <cstdio>

#include <vsan.h>
#include <vsan_host.h>

namespace vsanctl {

std::string status_hex(uint32_t status)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08x", status);
    return text;
}

std::string status_words(uint32_t status)
{
    const char *name = vsan_host_status_name(status);
    std::string text = vsan_host_strerror(status);
    // A word the host does not know: its text already shows it in hex.
    if (!name)
        return text;
    return text + " (" + name + ", " + status_hex(status) + ")";
}

std::string status_message(const std::string &what, uint32_t status)
{
    return what + ": " + status_words(status);
}

nlohmann::ordered_json status_members(uint32_t status)
{
    const char *name = vsan_host_status_name(status);
    return {{"status", status},
            {"status_name", name ? nlohmann::ordered_json(name) : nlohmann::ordered_json()},
            {"status_text", vsan_host_strerror(status)}};
}

void check(uint32_t status, const std::string &what)
{
    if (status != VSAN_OK)
        throw failure(status_message(what, status), status);
}

} // namespace vsanctl
