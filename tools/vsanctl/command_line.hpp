// The command line before and after the parser: the global JSON flags taken
// out first (so that --json never takes the next word as its value), the
// place of the command word, and the parser's refusals in our words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vsanctl {

struct json_flags {
    bool json = false;   // any form of --json or -p was given
    bool pretty = false; // --json=pretty or -p
    std::optional<std::string> refused; // the usage error of a bad --json=VALUE
};

// Takes --json, --json=VALUE, -p and --pretty out of args (up to a "--").
json_flags take_json_flags(std::vector<std::string> &args);

// The index in args of the command's first word: past the global options
// that take a value (--timeout MS); args.size() when there is none.
size_t command_word(const std::vector<std::string> &args);

// The parser's refusal e, of the command at path ("vsan show"), said in
// vsanctl's words ("vsan show: unexpected argument \"2\"").
std::string parse_error_words(const CLI::ParseError &e, const std::string &path,
                              const std::vector<std::string> &remaining);

} // namespace vsanctl
