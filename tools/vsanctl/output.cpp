#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "errors.hpp"
#include "ranges.hpp"
#include "text.hpp"

namespace vsanctl {

std::string show(const json &value, cell kind)
{
    if (value.is_null())
        return "-";
    if (kind == cell::vsans && value.is_array()) {
        vsan_set set;
        for (const auto &id : value)
            set.set(id.get<uint32_t>());
        return format_vsan_set(set);
    }
    if (kind == cell::hex32 && value.is_number_unsigned()) {
        char text[16];
        (void)std::snprintf(text, sizeof text, "0x%08x", value.get<uint32_t>());
        return text;
    }
    if (value.is_string())
        return kind == cell::as_is ? value.get<std::string>() : escaped(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    if (value.is_array()) {
        std::string out;
        for (const auto &item : value)
            out += (out.empty() ? "" : ",") + show(item, kind);
        return out.empty() ? "none" : out;
    }
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json vsans_json(const std::vector<uint32_t> &ids)
{
    return json(ids);
}

json bitmap_json(const vsan_bitmap &bitmap)
{
    return vsans_json(vsan_ids(from_bitmap(bitmap)));
}

namespace {

std::string upper(std::string text)
{
    // The parameter is unsigned char because toupper() is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

void print_row(std::ostream &os, const std::vector<std::string> &cells, const std::vector<size_t> &widths)
{
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i + 1 < cells.size())
            line += std::string(widths[i] - display_width(cells[i]) + 2, ' ');
    }
    os << line << '\n';
}

} // namespace

void print_table(std::ostream &os, const json &rows, const std::vector<column> &columns, const std::string &empty_why)
{
    std::vector<std::vector<std::string>> lines;
    lines.reserve(rows.size() + 1);
    std::vector<std::string> header;
    header.reserve(columns.size());
    for (const auto &c : columns)
        header.push_back(upper(c.header));
    lines.push_back(header);
    for (const auto &row : rows) {
        std::vector<std::string> cells;
        cells.reserve(columns.size());
        for (const auto &c : columns)
            cells.push_back(show(row.contains(c.key) ? row.at(c.key) : json(), c.kind));
        lines.push_back(cells);
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto &cells : lines)
        for (size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], display_width(cells[i]));
    for (const auto &cells : lines)
        print_row(os, cells, widths);
    if (rows.empty() && !empty_why.empty())
        os << "(" << empty_why << ")\n";
}

void print_fields(std::ostream &os, const std::vector<field> &fields)
{
    size_t width = 0;
    for (const auto &f : fields)
        width = std::max(width, display_width(f.label));
    for (const auto &f : fields)
        os << f.label << ':' << std::string(width - display_width(f.label) + 2, ' ') << show(f.value, f.kind) << '\n';
}

namespace {
bool pretty_json = false;
}

void set_pretty(bool pretty) { pretty_json = pretty; }

std::string json_text(const json &doc)
{
    return doc.dump(pretty_json ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

void check_stdout()
{
    // A write that failed earlier (the flush of an endl) left its errno.
    if (std::cout)
        errno = 0;
    std::cout.flush();
    if (!std::cout) {
        int err = errno;
        std::cout.clear();
        throw failure(std::string("write to standard output: ") + (err ? std::strerror(err) : "failed"));
    }
}

void emit(bool as_json, const json &doc, const std::function<void(std::ostream &)> &human)
{
    if (as_json)
        std::cout << json_text(doc) << '\n';
    else
        human(std::cout);
    check_stdout();
}

} // namespace vsanctl
