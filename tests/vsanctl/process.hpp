// Runs the vsanctl binary as a child process, its stdin, stdout and stderr
// on pipes; waits on the pipes, never on a clock.
#pragma once

#include <string>
#include <vector>

namespace vsanctl_test {

struct result {
    int status = -1; // exit status, 128 + n for a signal n
    std::string out, err;
};

class child {
public:
    explicit child(const std::vector<std::string> &args, const std::string &input = "");
    ~child();
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    // Reads stderr up to its first newline; "" when it closed first.
    std::string err_line();
    // Reads stdout up to its next newline; "" when it closed first.
    std::string out_line();
    int pid() const { return pid_; }
    // Reads both pipes to their end and waits for the exit.
    result finish();

private:
    std::string line_from(int &fd, std::string &buffer);
    int pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_buf_, err_buf_;
};

// Runs vsanctl with args to the end.
result run(const std::vector<std::string> &args, const std::string &input = "");

} // namespace vsanctl_test
