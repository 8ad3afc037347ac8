// The configuration database and interface-index conversion of the host,
// and the environment settings of sessions.
#include "client/config.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vsan_host.h"
#include "vsan_platform.h"

namespace {
// The table of mvsan indices never needs more than the ids a VSAN bitmap
// names; a larger count would only make its set-up slower.
constexpr uint32_t kMaxVsansLimit = 4096;
constexpr uint32_t kDefaultMaxVsans = 4096;
} // namespace

namespace vsan::host {

bool parse_decimal(const char *text, uint32_t max, uint32_t &out) noexcept
{
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

int default_timeout_ms(int &out) noexcept
{
    const char *v = std::getenv("VSAN_TIMEOUT_MS");
    if (v == nullptr) {
        out = -1;
        return 0;
    }
    uint32_t ms = 0;
    if (!parse_decimal(v, INT32_MAX, ms))
        return EINVAL;
    out = static_cast<int>(ms);
    return 0;
}

} // namespace vsan::host

extern "C" {

int pdb_get_max_vsans(uint32_t *max_vsans)
{
    if (max_vsans == nullptr) {
        errno = EINVAL;
        return -1;
    }
    uint32_t n = kDefaultMaxVsans;
    if (const char *v = std::getenv("VSAN_HOST_MAX_VSANS")) {
        if (!vsan::host::parse_decimal(v, kMaxVsansLimit, n) || n == 0) {
            errno = EINVAL;
            return -1;
        }
    }
    *max_vsans = n;
    return 0;
}

uint32_t hton_if_index(uint32_t if_index) { return htonl(if_index); }
uint32_t ntoh_if_index(uint32_t if_index) { return ntohl(if_index); }

} // extern "C"
