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

// How a cell shows a JSON value (as_is: text its maker already escaped).
enum class cell { plain, vsans, hex32, as_is };

std::string show(const json &value, cell kind = cell::plain);

// A VSAN set as the JSON outputs carry it (ascending ids), and back.
json vsans_json(const std::vector<uint32_t> &ids);
json bitmap_json(const vsan_bitmap &bitmap);

struct column {
    std::string header; // shown upper case in the header line
    std::string key;    // member of each row object
    cell kind = cell::plain;
};

// Rows (an array of objects) as a table, text escaped and aligned by
// display width; for no row, the header and then empty_why (when given).
void print_table(std::ostream &os, const json &rows, const std::vector<column> &columns,
                 const std::string &empty_why = "");

struct field {
    std::string label;
    json value;
    cell kind = cell::plain;
};

// "label:  value" lines with the values aligned.
void print_fields(std::ostream &os, const std::vector<field> &fields);

// Writes doc on stdout: as JSON (one line, or indented once set_pretty),
// or through human(); throws failure when stdout cannot take it.
void emit(bool as_json, const json &doc, const std::function<void(std::ostream &)> &human);
// The JSON form of every document that follows: indented or one line.
void set_pretty(bool pretty);
// The document as --json prints it, without the newline.
std::string json_text(const json &doc);
// Flushes stdout; throws failure naming the error when a write failed.
void check_stdout();

} // namespace vsanctl
