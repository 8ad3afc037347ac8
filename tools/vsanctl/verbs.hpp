// The table of verbs: every command of vsanctl is one entry, named by its
// path of words ("vsan create", "sim fault set"), with its help text, an
// example, and a function that declares its arguments and returns its
// handler.  One source per command group holds its entries.
#pragma once

#include <functional>
#include <span>

#include <CLI/CLI.hpp>

#include "context.hpp"
#include "run.hpp"

namespace vsanctl {

// Runs the command once its arguments are parsed; returns the exit status.
using handler = std::function<int(context &)>;

struct verb {
    const char *path;
    const char *summary;
    const char *example;
    handler (*define)(CLI::App &cmd);
};

struct group {
    const char *name;
    const char *summary;
};

std::span<const verb> vsan_verbs();
std::span<const verb> attr_verbs();
std::span<const verb> port_verbs();
std::span<const verb> iscsi_verbs();
std::span<const verb> diag_verbs();
std::span<const verb> monitor_verbs();
std::span<const verb> decode_verbs();
std::span<const verb> sim_verbs();
std::span<const verb> snapshot_verbs();
std::span<const verb> capture_verbs();
std::span<const verb> replay_verbs();

} // namespace vsanctl
