// An attribute list owned the way the library expects of lists it may grow:
// every node and value on the heap, released with vsan_attr_list_free.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <vsan.h>

#include "output.hpp"
#include "values.hpp"

namespace vsanctl {

class attr_list {
public:
    attr_list() = default;
    attr_list(const attr_list &) = delete;
    attr_list &operator=(const attr_list &) = delete;
    ~attr_list() { vsan_attr_list_free(head_); }

    // Appends a get node (value empty) or a set node.
    void add(uint32_t id, const bytes &value);

    vsan_attr **head() { return &head_; }

    // The nodes with a value, in list order (reversed for the new lists the
    // decoders build, which put each reply attribute first).
    std::vector<std::pair<uint32_t, bytes>> entries(bool reply_order_reversed = false) const;

private:
    vsan_attr *head_ = nullptr;
};

// Attributes as the JSON outputs carry them: an array of attr_json objects.
json attrs_json(const std::vector<std::pair<uint32_t, bytes>> &attrs);
// The VALUE cell of an attr_json object: the value and its meaning in
// brackets; "-" for null.
std::string value_cell(const json &attr);
// The human table of attributes: ID NAME LENGTH VALUE.
void print_attrs(std::ostream &os, const json &attrs);

} // namespace vsanctl
