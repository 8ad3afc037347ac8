#include "names.hpp"

#include <algorithm>

#include <vsan.h>
#include <vsan_host.h>

#include "errors.hpp"
#include "values.hpp"

namespace vsanctl {

namespace {

// Edits from a to b: insertions, deletions, substitutions, and swaps of
// two neighbours (the commonest slip of typing).
size_t distance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

bool is_number(const std::string &text)
{
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

} // namespace

std::string nearest(const std::string &word, const std::vector<std::string> &candidates)
{
    std::string best;
    // A word cut short: the one name it begins.
    size_t starting = 0;
    for (const auto &c : candidates)
        if (word.size() >= 3 && c.starts_with(word)) {
            best = c;
            ++starting;
        }
    if (starting == 1)
        return best;
    best.clear();
    size_t best_distance = std::max<size_t>(1, (word.size() + 1) / 3) + 1;
    for (const auto &c : candidates) {
        // A hyphen for an underscore is no typing error worth a point.
        std::string a = word, b = c;
        std::replace(a.begin(), a.end(), '-', '_');
        std::replace(b.begin(), b.end(), '-', '_');
        size_t d = distance(a, b);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::string suggestion(const std::string &word, const std::vector<std::string> &candidates)
{
    std::string near = nearest(word, candidates);
    if (!near.empty())
        return " (did you mean \"" + near + "\"?)";
    return "; one of: " + joined(candidates);
}

std::vector<std::string> request_names()
{
    size_t n = 0;
    const vsan_request_kind *table = vsan_request_table(&n);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.emplace_back(table[i].name);
    return out;
}

uint32_t parse_request(const std::string &text, const std::string &option, bool any_number)
{
    if (is_number(text)) {
        uint32_t opcode = parse_u32(text, option);
        if (!any_number && !vsan_request_name(opcode))
            throw usage_error(option + ": " + text + " is the opcode of no request (" + joined(request_names()) + ")");
        return opcode;
    }
    if (uint32_t opcode = vsan_request_opcode(text.c_str()))
        return opcode;
    throw usage_error(option + ": no request is called \"" + text + "\"" + suggestion(text, request_names()));
}

std::string request_label(uint32_t opcode)
{
    const char *name = vsan_request_name(opcode);
    return name ? name : std::to_string(opcode);
}

std::vector<std::string> notification_names()
{
    std::vector<std::string> out;
    for (uint32_t op = VSAN_HOST_NOTIFY_VSAN_DELETED; op <= VSAN_HOST_NOTIFY_ISCSI_LIST; ++op)
        out.emplace_back(vsan_host_notification_name(op));
    return out;
}

uint32_t parse_notification(const std::string &text, const std::string &option)
{
    if (is_number(text)) {
        uint32_t opcode = parse_u32(text, option);
        if (vsan_host_notification_name(opcode))
            return opcode;
    } else if (uint32_t opcode = vsan_host_notification_opcode(text.c_str())) {
        return opcode;
    }
    throw usage_error(option + ": no notification is called \"" + text + "\"" + suggestion(text, notification_names()));
}

std::vector<std::string> status_names()
{
    std::vector<std::string> out;
    for (uint32_t word = VSAN_HOST_STATUS_VSAN_ID_INVALID; word <= VSAN_HOST_STATUS_HANDLER_FAILED; ++word)
        if (const char *name = vsan_host_status_name(word))
            out.emplace_back(name);
    return out;
}

uint32_t parse_status(const std::string &text, const std::string &option)
{
    if (is_number(text))
        return parse_u32(text, option);
    uint32_t status = 0;
    if (vsan_host_status_from_name(text.c_str(), &status) == 0)
        return status;
    std::vector<std::string> names = status_names();
    for (uint32_t word : {VSAN_OK, VSAN_ERR_NOT_FOUND, VSAN_ERR_FAILURE, VSAN_ERR_RECV, VSAN_ERR_TRANSPORT})
        if (const char *name = vsan_host_status_name(word))
            names.emplace_back(name);
    throw usage_error(option + ": no status is called \"" + text + "\"" + suggestion(text, names));
}

} // namespace vsanctl
