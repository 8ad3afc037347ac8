// Text from the manager as a terminal may show it: bytes that are not
// printable UTF-8 written as escapes, and widths in terminal columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vsanctl {

// The text with control characters, invalid UTF-8 and backslashes escaped
// (\n, \t, \\, \xNN), and bidirectional controls and zero-width
// characters by code point (\u202e, \u200b): one line, and nothing a
// terminal would obey or hide.
std::string escaped(std::string_view text);
// A block of text as escaped() writes it, line by line: its newlines and
// tabs are kept, so that the manager's texts keep their layout.
std::string escaped_lines(std::string_view text);
// The columns a terminal gives text (printable UTF-8; wide characters count 2).
size_t display_width(std::string_view text);
// Whether text is valid UTF-8 with nothing escaped() would change.
bool is_printable_text(std::string_view text);
// "\"name\"" with the name escaped, for messages.
std::string quote_name(std::string_view text);

} // namespace vsanctl
