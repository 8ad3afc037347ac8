// The entry point of vsanctl, apart from the table of verbs: main.cpp
// includes only this, so it compiles without the command-line parser.
#pragma once

namespace vsanctl {

// Parses argv against every verb and runs the chosen one; returns the exit
// status (0, 1 or 2).
int run_vsanctl(int argc, char **argv);

} // namespace vsanctl
