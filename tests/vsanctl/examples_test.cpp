// Every example of the README, of docs/vsanctl.md and of the man page, run
// against a simulator seeded with examples/seed.json: the README's and the
// man page's command lines must succeed, ten times in ten; the console
// examples of docs/vsanctl.md ("$ vsanctl ..." and what it prints) must
// print what they show.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vsan_sim_testing.hpp>

namespace vsanctl_test {
namespace {

using json = nlohmann::json;

struct block {
    std::string info; // the fence's info string: "sh", "console", ...
    size_t line = 0;  // where it starts, for messages
    std::vector<std::string> lines;
};

// The fenced blocks of a Markdown (or scdoc) file, indented ones included.
std::vector<block> fenced_blocks(const std::string &path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<block> out;
    block *open = nullptr;
    size_t indent = 0, number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        size_t at = line.find_first_not_of(' ');
        bool fence = at != std::string::npos && line.compare(at, 3, "```") == 0;
        if (fence && !open) {
            out.push_back({line.substr(at + 3), number, {}});
            open = &out.back();
            indent = at;
        } else if (fence) {
            open = nullptr;
        } else if (open) {
            open->lines.push_back(line.substr(std::min(indent, line.size())));
        }
    }
    EXPECT_EQ(open, nullptr) << path << ": a block is not closed";
    return out;
}

struct ran {
    int status = -1;
    std::string out;
};

// Runs a command line with sh, "vsanctl" found in the build; stderr goes
// with stdout or away.  A line that hangs fails after a minute.
ran shell(const std::string &line, bool with_stderr)
{
    std::string script = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vsanctl-example.XXXXXX";
    int fd = mkstemp(script.data());
    EXPECT_GE(fd, 0);
    std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string command = "timeout -k 5 60 sh " + script + (with_stderr ? " 2>&1" : " 2>/dev/null");
    // NOLINTNEXTLINE(cert-env33-c): the documentation's own examples, which is what is tested
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    ran r;
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    int status = p ? pclose(p) : -1;
    unlink(script.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Examples : public ::testing::Test {
protected:
    Examples() : sim_({.seed = VSANCTL_SOURCE_DIR "/examples/seed.json"})
    {
        std::string bin = VSANCTL_PATH;
        std::string path = bin.substr(0, bin.rfind('/')) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
    }

    void reset() { EXPECT_EQ(shell("vsanctl sim reset", true).status, 0); }

    // The command lines of a block: every one must end well.
    static void run_command_lines(const std::string &file, const block &b)
    {
        for (const auto &line : b.lines) {
            if (!line.starts_with("vsanctl "))
                continue;
            SCOPED_TRACE(file + ":" + std::to_string(b.line) + ": " + line);
            ran r = shell(line, true);
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }

    // Those of every block of a file whose info string is info.
    static void run_command_lines(const std::string &file, const std::string &info)
    {
        for (const auto &b : fenced_blocks(file))
            if (b.info == info)
                run_command_lines(file, b);
    }

    vsan::sim::testing::simulator sim_;
};

TEST_F(Examples, TheReadmesCommandsWorkTenTimesInTen)
{
    size_t count = 0;
    for (const auto &b : fenced_blocks(VSANCTL_SOURCE_DIR "/README.md"))
        for (const auto &line : b.lines)
            count += line.starts_with("vsanctl ") ? 1 : 0;
    ASSERT_GE(count, 8u) << "the README's vsanctl session";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset();
        run_command_lines(VSANCTL_SOURCE_DIR "/README.md", "sh");
    }
}

TEST_F(Examples, TheManPagesCommandsWork)
{
    // scdoc's literal blocks have no info string.
    run_command_lines(VSANCTL_SOURCE_DIR "/docs/vsanctl.1.scd", "");
}

// A console block: "$ " lines are commands, run in order from the seed;
// the lines after each are what it prints (stdout and stderr as a terminal
// shows them; for JSON, stdout as a document).
TEST_F(Examples, TheGuidesExamplesPrintWhatTheyShow)
{
    const std::string file = VSANCTL_SOURCE_DIR "/docs/vsanctl.md";
    size_t commands = 0;
    for (const auto &b : fenced_blocks(file)) {
        EXPECT_NE(b.info, "json") << file << ":" << b.line << ": a JSON example without the command that prints it";
        if (b.info == "sh") {
            reset();
            run_command_lines(file, b);
            continue;
        }
        if (b.info != "console")
            continue;
        reset();
        for (size_t i = 0; i < b.lines.size();) {
            ASSERT_TRUE(b.lines[i].starts_with("$ ")) << file << ":" << b.line << ": " << b.lines[i];
            std::string command = b.lines[i].substr(2);
            std::string shown;
            for (++i; i < b.lines.size() && !b.lines[i].starts_with("$ "); ++i)
                shown += b.lines[i] + "\n";
            SCOPED_TRACE(file + ":" + std::to_string(b.line) + ": " + command);
            ++commands;
            json doc = json::parse(shown, nullptr, false);
            ran r = shell(command, doc.is_discarded());
            if (doc.is_discarded())
                EXPECT_EQ(r.out, shown);
            else
                EXPECT_EQ(json::parse(r.out, nullptr, false), doc) << r.out;
        }
    }
    EXPECT_GE(commands, 10u);
}

} // namespace
} // namespace vsanctl_test
