// The candidates the bash completion offers, from the command tree itself
// (so that it offers exactly what the parser accepts) and from the
// manager (its VSANs, ports and devices).
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vsanctl {

// Prints, one per line, what may follow words (the command line typed so
// far, the word being completed left out); cur is that word, so that
// options are offered once it starts with "-".  Returns 0.
int complete(CLI::App &app, const std::vector<std::string> &words, const std::string &cur);

} // namespace vsanctl
