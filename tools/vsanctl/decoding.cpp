// What the decode sources share: the status members and the human form.
#include <vsan.h>

#include "attr_list.hpp"
#include "decoding.hpp"
#include "errors.hpp"

namespace vsanctl {

json status_json(uint32_t status, const json &fields)
{
    json doc = status_members(status);
    doc.update(fields);
    return doc;
}

namespace {

// Knows an attribute by its three keys. An entry whose value could not be read lacks two of them
// and is walked as an ordinary object.
bool is_attr(const json &v) { return v.is_object() && v.contains("id") && v.contains("value") && v.contains("hex"); }

// True for an empty array, which is therefore printed as one cell instead of vanishing from the
// output.
bool numbers_only(const json &v)
{
    for (const auto &item : v)
        if (!item.is_number())
            return false;
    return true;
}

void walk(std::vector<std::pair<std::string, std::string>> &out, const std::string &key, const json &v,
          bool vsan_sets)
{
    if (is_attr(v)) {
        out.emplace_back(key, value_cell(v));
    } else if (v.is_object()) {
        for (const auto &[k, item] : v.items()) {
            std::string sub = key.empty() ? k : std::string(key).append(".").append(k);
            if (k == "status_text" || k == "status_name")
                continue; // shown with the status
            if (k == "status" && item.is_number_unsigned() && v.contains("status_text"))
                out.emplace_back(sub, status_words(item.get<uint32_t>()));
            else
                walk(out, sub, item, k == "vsans" || k == "bitmaps");
        }
    } else if (v.is_array() && numbers_only(v)) {
        out.emplace_back(key, show(v, vsan_sets ? cell::vsans : cell::plain));
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            const json &item = v[i];
            std::string sub = is_attr(item) ? std::to_string(item.at("id").get<uint32_t>()) : std::to_string(i);
            walk(out, std::string(key).append(".").append(sub), item, vsan_sets);
        }
    } else {
        out.emplace_back(key, show(v));
    }
}

} // namespace

std::vector<std::pair<std::string, std::string>> flatten(const json &doc)
{
    std::vector<std::pair<std::string, std::string>> out;
    walk(out, "", doc, false);
    return out;
}

} // namespace vsanctl
