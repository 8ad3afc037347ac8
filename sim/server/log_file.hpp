// The --log file: one line per call, appended with one write each, and a
// count of the lines that could not be written (a full disk), which is
// said once on stderr and kept for the control verb "status".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vsan::sim {

class log_file {
public:
    log_file() = default;
    log_file(const log_file &) = delete;
    log_file &operator=(const log_file &) = delete;
    ~log_file();

    // Appends to path from now on ("-": stdout).  False with errno set when it cannot be opened.
    bool open(const std::string &path);
    bool is_open() const noexcept { return fd_ >= 0; }

    // Writes line (which ends in a newline) whole, or counts it lost and
    // leaves no part of it in a regular file.
    void write_line(std::string_view line) noexcept;

    // Lines lost since the start, and why the last one was ("" when none was).
    uint64_t lost() const noexcept { return lost_; }
    const std::string &error() const noexcept { return error_; }

    // Counts a line that never reached write_line (err: why).
    void lost_line(int err) noexcept { lose(0, err); }

private:
    void lose(std::size_t written, int err) noexcept;

    int fd_ = -1;
    bool owns_fd_ = false;
    std::string path_;
    uint64_t lost_ = 0;
    std::string error_;
};

} // namespace vsan::sim
