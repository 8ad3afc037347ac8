#include <gtest/gtest.h>

#include "text.hpp"

namespace vsanctl {
namespace {

struct escape_case {
    const char *text;
    const char *shown;
};

// What a terminal would obey or hide is written out; other text stays.
TEST(Text, EscapesWhatATerminalWouldObeyOrHide)
{
    const escape_case cases[] = {
        {"plain", "plain"},
        {"ünïcødé-名前", "ünïcødé-名前"},
        {"a\nb\tc\\", "a\\nb\\tc\\\\"},
        {"\x1b[31m", "\\x1b[31m"},
        {"\xff", "\\xff"},
        {"evil\u202etxt.exe", "evil\\u202etxt.exe"}, // right-to-left override
        {"a\u200bb", "a\\u200bb"},                   // zero-width space
        {"\u200d\u200e\u200f", "\\u200d\\u200e\\u200f"},
        {"\u2066x\u2069", "\\u2066x\\u2069"},         // isolates
        {"\ufeffname", "\\ufeffname"},
        {"soft\u00adhyphen", "soft\\u00adhyphen"},
        {"tag\U000e0041", "tag\\U000e0041"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escaped(c.text), c.shown);
        EXPECT_EQ(is_printable_text(c.text), std::string(c.text) == c.shown);
    }
}

} // namespace
} // namespace vsanctl
