/*
 * Turns the text a user typed for one VSAN into its id. Prefixes are tested first, then the
 * characters decide between id and name. Ids are parsed locally, while names pass the length check
 * before the session is asked, so a bad length costs no lookup.
 */
#include "vsan_ref.hpp"

#include <vsan.h>

#include "wire/limits.hpp"

#include "errors.hpp"
#include "ranges.hpp"
#include "text.hpp"

namespace vsanctl {

namespace {

constexpr size_t max_name_bytes = vsan::wire::vsan_name_max;

} // namespace

bool names_by_name(const std::string &text)
{
    if (text.starts_with("id:"))
        return false;
    if (text.starts_with("name:"))
        return true;
    // "10" is an id, but "1-3" and empty text count as names.
    return text.empty() || text.find_first_not_of("0123456789") != std::string::npos;
}

vsan_ref resolve_vsan(context &ctx, const std::string &text)
{
    if (text.starts_with("id:")) {
        std::string id = text.substr(3);
        // Range characters pass here, so "id:1-3" is left to parse_vsan_id, while "id:abc" gets
        // the hint about "name:".
        if (id.find_first_not_of("0123456789-,:") != std::string::npos)
            throw usage_error("bad VSAN id " + quote_name(id) + ": \"id:\" takes a number (1-4094); \"name:" +
                              escaped(id) + "\" names a VSAN by its name");
        return {parse_vsan_id(id), nullptr};
    }
    if (!names_by_name(text))
        return {parse_vsan_id(text), nullptr};
    std::string name = text.starts_with("name:") ? text.substr(5) : text;
    // A word like "1-3" is a range typed where one VSAN is wanted.
    if (!text.starts_with("name:") && name.find_first_not_of("0123456789-,:") == std::string::npos)
        (void)parse_vsan_id(name);
    check_vsan_name(name, "VSAN");
    uint32_t id = 0;
    check(answered(vsan_name_to_id(ctx.session(), name.c_str(), &id)), "look up VSAN " + quote_name(name));
    return {id, name};
}

void check_vsan_name(const std::string &name, const std::string &option)
{
    if (name.empty())
        throw usage_error(option + ": a VSAN name has 1 to 32 bytes, not none");
    // Counts bytes, so a multi-byte UTF-8 character uses up more than one.
    if (name.size() > max_name_bytes)
        throw usage_error(option + ": a VSAN name has 1 to 32 bytes, not " + std::to_string(name.size()) + " (" +
                          quote_name(name) + ")");
}

} // namespace vsanctl
