/*
 * Builds the linked attribute lists that library calls take and may extend, copies their contents
 * back out, and renders them as JSON or a table. A caller fills a list with add, hands head to the
 * library and reads the result with entries. Those pairs go through attrs_json, and print_attrs
 * lays that array out, one row per attribute.
 */
#include "attr_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hex.hpp"

namespace vsanctl {

void attr_list::add(uint32_t id, const bytes &value)
{
    // calloc zeroes the node, so next is null and ends the list, and an empty value leaves value
    // null with length 0, which is what marks a get node.
    auto *node = static_cast<vsan_attr *>(std::calloc(1, sizeof(vsan_attr)));
    if (!node)
        throw std::bad_alloc();
    node->attr_id = id;
    if (!value.empty()) {
        node->value = std::malloc(value.size());
        if (!node->value) {
            // The node is not linked yet, so the destructor would not reach it.
            std::free(node);
            throw std::bad_alloc();
        }
        std::memcpy(node->value, value.data(), value.size());
        node->value_len = static_cast<uint32_t>(value.size());
    }
    // tail points at the link to fill, first head_ itself and then each next, so appending to an
    // empty list needs no special case. An id added twice gives two nodes, in the order added.
    vsan_attr **tail = &head_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

std::vector<std::pair<uint32_t, bytes>> attr_list::entries(bool reply_order_reversed) const
{
    std::vector<std::pair<uint32_t, bytes>> out;
    for (const vsan_attr *n = head_; n; n = n->next) {
        // Skips get nodes that no reply filled, so a caller sees an absent attribute as a missing
        // entry.
        if (n->value_len == 0 || !n->value)
            continue;
        const auto *v = static_cast<const uint8_t *>(n->value);
        out.emplace_back(n->attr_id, bytes(v, v + n->value_len));
    }
    if (reply_order_reversed)
        std::reverse(out.begin(), out.end());
    return out;
}

json attrs_json(const std::vector<std::pair<uint32_t, bytes>> &attrs)
{
    json out = json::array();
    for (const auto &[id, value] : attrs)
        out.push_back(attr_json(id, value));
    return out;
}

std::string value_cell(const json &attr)
{
    if (attr.is_null())
        return "-";
    std::string text = attr.at("value").get<std::string>();
    return attr.at("meaning").is_null() ? text : text + " (" + attr.at("meaning").get<std::string>() + ")";
}

void print_attrs(std::ostream &os, const json &attrs)
{
    json rows = json::array();
    for (const auto &a : attrs)
        rows.push_back({{"id", a.at("id")}, {"name", a.at("name")}, {"length", a.at("length")}, {"value", value_cell(a)}});
    print_table(os, rows, {{"attr", "id"}, {"name", "name"}, {"length", "length"}, {"value", "value"}});
}

} // namespace vsanctl
