#include "settings.hpp"

#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vsan.h"

namespace vsan::capture::preload {

namespace {

bool parse_number(const std::string &text, uint64_t &out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

} // namespace

std::vector<std::string> split_list(const char *value)
{
    std::vector<std::string> out;
    std::string item;
    for (const char *p = value;; p++) {
        if (*p == ',' || *p == '\0') {
            size_t b = item.find_first_not_of(" \t");
            size_t e = item.find_last_not_of(" \t");
            if (b != std::string::npos)
                out.push_back(item.substr(b, e - b + 1));
            item.clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
    return out;
}

// SIZE[k|M|G][,rotate[=N]] or SIZE[k|M|G][,stop]
bool parse_limit(const char *value, uint64_t &limit, unsigned &rotate)
{
    std::vector<std::string> parts = split_list(value);
    if (parts.empty() || parts.size() > 2)
        return false;
    std::string size = parts[0];
    uint64_t scale = 1;
    if (!size.empty()) {
        switch (size.back()) {
        case 'k': case 'K': scale = 1024; break;
        case 'm': case 'M': scale = uint64_t{1024} * 1024; break;
        case 'g': case 'G': scale = 1024ull * 1024 * 1024; break;
        default: break;
        }
        if (scale != 1)
            size.pop_back();
    }
    uint64_t n = 0;
    if (!parse_number(size, n) || n == 0 || n > UINT64_MAX / scale)
        return false;
    limit = n * scale;
    rotate = 0;
    if (parts.size() == 2) {
        const std::string &mode = parts[1];
        if (mode == "stop")
            return true;
        if (mode == "rotate") {
            rotate = 1;
            return true;
        }
        uint64_t keep = 0;
        if (mode.rfind("rotate=", 0) != 0 || !parse_number(mode.substr(7), keep) || keep < 1 || keep > 1000)
            return false;
        rotate = static_cast<unsigned>(keep);
    }
    return true;
}

bool parse_requests(const char *value, std::vector<uint32_t> &opcodes, std::string &bad)
{
    for (const std::string &item : split_list(value)) {
        uint64_t n = 0;
        uint32_t op = vsan_request_opcode(item.c_str());
        if (op == 0 && parse_number(item, n) && n <= UINT32_MAX)
            op = static_cast<uint32_t>(n);
        if (op == 0) {
            bad = item;
            return false;
        }
        opcodes.push_back(op);
    }
    return true;
}

bool read_settings(settings &out, std::string &err)
{
    out = settings{};
    const char *path = std::getenv("VSAN_CAPTURE");
    if (!path || !*path)
        return true;
    if (const char *limit = std::getenv("VSAN_CAPTURE_LIMIT"); limit && *limit) {
        if (!parse_limit(limit, out.limit, out.rotate)) {
            err = std::string("VSAN_CAPTURE_LIMIT=") + limit +
                  ": not SIZE[k|M|G] with an optional \",stop\" or \",rotate[=N]\" (N from 1 to 1000)";
            return false;
        }
    }
    if (const char *sessions = std::getenv("VSAN_CAPTURE_SESSIONS"); sessions && *sessions)
        out.sessions = split_list(sessions);
    if (const char *requests = std::getenv("VSAN_CAPTURE_REQUESTS"); requests && *requests) {
        std::string bad;
        if (!parse_requests(requests, out.opcodes, bad)) {
            err = "VSAN_CAPTURE_REQUESTS: \"" + bad + "\" is no request name or opcode";
            return false;
        }
    }
    out.path = path;
    return true;
}

bool wants_session(const settings &s, const char *name)
{
    if (s.sessions.empty())
        return true;
    for (const std::string &pattern : s.sessions)
        if (fnmatch(pattern.c_str(), name ? name : "", 0) == 0)
            return true;
    return false;
}

bool wants_opcode(const settings &s, uint32_t opcode)
{
    if (s.opcodes.empty())
        return true;
    for (uint32_t op : s.opcodes)
        if (op == opcode)
            return true;
    return false;
}

} // namespace vsan::capture::preload
