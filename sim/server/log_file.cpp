#include "log_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vsan::sim {

log_file::~log_file()
{
    if (owns_fd_)
        ::close(fd_);
}

bool log_file::open(const std::string &path)
{
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    owns_fd_ = fd_ >= 0;
    return fd_ >= 0;
}

void log_file::write_line(std::string_view line) noexcept
{
    if (fd_ < 0)
        return;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lose(done, n < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void log_file::lose(std::size_t written, int err) noexcept
{
    // The part of the line that went in is taken out again, so that the
    // file holds whole lines only.
    struct stat st {};
    if (written > 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(written))
        (void)!::ftruncate(fd_, st.st_size - static_cast<off_t>(written));
    if (lost_++ == 0) {
        const char *name = path_ == "-" ? "stdout" : path_.c_str();
        (void)std::fprintf(stderr, "vsan-simd: %s: the call log cannot be written (%s); lines are lost from here on\n",
                           name, std::strerror(err));
    }
    try {
        error_ = std::strerror(err);
    } catch (...) {
        // The count still tells.
    }
}

} // namespace vsan::sim
