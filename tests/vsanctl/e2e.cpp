/*
 * Splits command output into lines and checks that a table's cells line up under its headers. The
 * header row supplies the column positions, and the later rows are measured against them.
 */
#include "e2e.hpp"

#include <sstream>

namespace vsanctl_test {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void expect_aligned(const std::string &table, const std::vector<std::string> &header)
{
    auto rows = lines(table);
    ASSERT_FALSE(rows.empty());
    std::vector<size_t> starts;
    size_t from = 0;
    for (const auto &h : header) {
        // Searching on from the end of the previous header enforces column order and avoids
        // matching text inside an earlier name.
        size_t at = rows[0].find(h, from);
        ASSERT_NE(at, std::string::npos) << "header " << h << " in " << rows[0];
        starts.push_back(at);
        from = at + h.size();
    }
    // Column 0 is skipped because nothing precedes it, and starts[c] - 2 would wrap around there.
    for (size_t r = 1; r < rows.size(); ++r)
        for (size_t c = 1; c < starts.size(); ++c) {
            // Each cell starts where its header does, after at least two blanks.
            ASSERT_GT(rows[r].size(), starts[c]) << rows[r];
            EXPECT_NE(rows[r][starts[c]], ' ') << "row " << r << ": " << rows[r];
            EXPECT_EQ(rows[r].substr(starts[c] - 2, 2), "  ") << "row " << r << ": " << rows[r];
        }
}

} // namespace vsanctl_test
