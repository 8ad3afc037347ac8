// Interface names as switch operators write them, and the interface index
// the manager keys its ports by.  One rule, written in docs/simulator.md:
//   fcSLOT/PORT    0x01000000 + (SLOT - 1) * 4096 + (PORT - 1)   SLOT, PORT 1..4096
//   port-channelN  0x04000000 + (N - 1)                          N 1..4096
// Numbers are plain decimal without leading zeros, so that every index has
// exactly one name and a name read back is the name written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vsan_host.h"

namespace {

constexpr uint32_t fc_base = 0x01000000u;
constexpr uint32_t channel_base = 0x04000000u;
constexpr uint32_t per_field = 4096u; // slots, ports per slot, port channels

// Reads a number of 1..per_field at *p, advancing *p; false for anything
// else (no digit, a leading zero, too large).
bool read_number(const char *&p, uint32_t &out)
{
    if (*p < '1' || *p > '9')
        return false;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > per_field)
            return false;
        ++p;
    }
    out = value;
    return true;
}

bool starts_with(const char *text, const char *prefix, const char *&rest)
{
    size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0)
        return false;
    rest = text + n;
    return true;
}

} // namespace

extern "C" {

int vsan_host_if_index_from_name(const char *name, uint32_t *if_index)
{
    const char *p = nullptr;
    uint32_t a = 0, b = 0;
    if (name && if_index && starts_with(name, "fc", p) && read_number(p, a) && *p == '/' &&
        read_number(++p, b) && *p == '\0') {
        *if_index = fc_base + (a - 1) * per_field + (b - 1);
        return 0;
    }
    if (name && if_index && starts_with(name, "port-channel", p) && read_number(p, a) && *p == '\0') {
        *if_index = channel_base + (a - 1);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int vsan_host_if_name(uint32_t if_index, char *buf, size_t size)
{
    char text[VSAN_HOST_IF_NAME_SIZE];
    if (if_index >= fc_base && if_index < fc_base + per_field * per_field) {
        uint32_t offset = if_index - fc_base;
        (void)std::snprintf(text, sizeof text, "fc%u/%u", offset / per_field + 1, offset % per_field + 1);
    } else if (if_index >= channel_base && if_index < channel_base + per_field) {
        (void)std::snprintf(text, sizeof text, "port-channel%u", if_index - channel_base + 1);
    } else {
        errno = ENOENT;
        return -1;
    }
    size_t n = std::strlen(text);
    if (!buf || size <= n) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(buf, text, n + 1);
    return 0;
}

} // extern "C"
