// Output of a command: one JSON document per command (--json), or the human
// form printed from the same document: aligned tables with a header line,
// and "label: value" blocks.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vsan.h>

namespace vsanctl {

using json = nlohmann::ordered_json;

// How a cell shows a JSON value.
enum class cell { plain, vsans, hex32 };

std::string show(const json &value, cell kind = cell::plain);

// A VSAN set as the JSON outputs carry it (ascending ids), and back.
json vsans_json(const std::vector<uint32_t> &ids);
json bitmap_json(const vsan_bitmap &bitmap);

struct column {
    std::string header; // shown upper case in the header line
    std::string key;    // member of each row object
    cell kind = cell::plain;
};

// Rows (an array of objects) as a table; nothing but the header for none.
void print_table(std::ostream &os, const json &rows, const std::vector<column> &columns);

struct field {
    std::string label;
    json value;
    cell kind = cell::plain;
};

// "label:  value" lines with the values aligned.
void print_fields(std::ostream &os, const std::vector<field> &fields);

// Writes doc on stdout: as one line of JSON, or through human().
void emit(bool as_json, const json &doc, const std::function<void(std::ostream &)> &human);

} // namespace vsanctl
