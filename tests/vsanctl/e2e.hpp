// End-to-end fixture: a private vsan-simd seeded with seed.json, and the
// vsanctl binary run against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vsan_sim_testing.hpp>

#include "process.hpp"

namespace vsanctl_test {

using json = nlohmann::json;

class Vsanctl : public ::testing::Test {
protected:
    // Two VDCs, for the global attributes of each.
    Vsanctl() : sim_({.seed = VSANCTL_TEST_SEED, .args = {"--vdcs", "2"}}) {}

    // Runs vsanctl --json args, expects exit 0 and returns the parsed output.
    static json ok(std::vector<std::string> args)
    {
        args.insert(args.begin(), "--json");
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        return doc;
    }

    // Runs vsanctl args (human output), expects exit 0.
    static std::string human(const std::vector<std::string> &args)
    {
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    vsan::sim::testing::simulator sim_;
};

// The host's sentence for a status word, as vsanctl prints it.
std::string text_of(uint32_t status);
// The call log's entries since the last "sim log --clear".
json calls();

// The lines of a text.
std::vector<std::string> lines(const std::string &text);
// Whether every line of a table has its cells start at the header's columns.
void expect_aligned(const std::string &table, const std::vector<std::string> &header);

} // namespace vsanctl_test
