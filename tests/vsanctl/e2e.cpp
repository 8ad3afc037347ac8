/*
 * Gives the end-to-end tests the expected wording of a status, the simulator's call log and a
 * check of table layout. The layout check splits the text into lines, maps each to one character
 * per terminal column and then compares offsets, so a wide character counts as two. The log helper
 * and the layout check report problems as gtest failures of the running test.
 */
#include "e2e.hpp"

#include <sstream>

#include <vsan.h>
#include <vsan_host.h>

namespace vsanctl_test {

std::string text_of(uint32_t status)
{
    bool library = status == VSAN_ERR_NOT_FOUND || status == VSAN_ERR_FAILURE || status == VSAN_ERR_RECV ||
                   status == VSAN_ERR_TRANSPORT;
    return library ? vsan_strerror(status) : vsan_host_strerror(status);
}

json calls()
{
    result r = run({"--json", "sim", "log"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out)["calls"];
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

namespace {

// One character per terminal column: a wide character (CJK, 3-byte
// sequences from U+2E80) as "WW", any other non-ASCII one as "u".
std::string columns(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        auto b = static_cast<unsigned char>(line[i]);
        // The lead byte gives the sequence length: "é" (c3 a9) advances two bytes and yields one
        // "u".
        size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        if (n == 1)
            out += line[i];
        else if (n == 3 && (b > 0xe2 || (b == 0xe2 && static_cast<unsigned char>(line[i + 1]) >= 0xba)))
            out += "WW";
        else
            out += "u";
        i += n;
    }
    return out;
}

} // namespace

void expect_aligned(const std::string &table, const std::vector<std::string> &header)
{
    auto rows = lines(table);
    for (auto &row : rows)
        row = columns(row);
    ASSERT_FALSE(rows.empty());
    std::vector<size_t> starts;
    size_t from = 0;
    for (const auto &h : header) {
        // Searching on from the end of the previous header keeps the headers in order and stops
        // one occurrence from matching twice.
        size_t at = rows[0].find(h, from);
        ASSERT_NE(at, std::string::npos) << "header " << h << " in " << rows[0];
        starts.push_back(at);
        from = at + h.size();
    }
    // Row 0 is the header itself, and column 0 has no gap before it to check.
    for (size_t r = 1; r < rows.size(); ++r)
        for (size_t c = 1; c < starts.size(); ++c) {
            // Each cell starts where its header does, after at least two blanks.
            ASSERT_GT(rows[r].size(), starts[c]) << rows[r];
            EXPECT_NE(rows[r][starts[c]], ' ') << "row " << r << ": " << rows[r];
            EXPECT_EQ(rows[r].substr(starts[c] - 2, 2), "  ") << "row " << r << ": " << rows[r];
        }
}

} // namespace vsanctl_test
