// A vsan-simd of vsanctl's own, in a fresh runtime directory, for as long
// as the object lives: started with --ready-fd and waited for by its ready
// line (never a fixed sleep), stopped with SIGTERM and its directory
// removed on every path.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace vsanctl {

class private_sim {
public:
    // Starts it with --seed seed when seed is not "", and args; throws
    // failure when it does not start.  The binary: $VSAN_SIMD, else the
    // vsan-simd beside vsanctl, else the one of this build, else PATH's.
    explicit private_sim(const std::string &seed, const std::vector<std::string> &args = {});
    ~private_sim();
    private_sim(const private_sim &) = delete;
    private_sim &operator=(const private_sim &) = delete;

    const std::string &runtime_dir() const { return dir_; }

private:
    void stop() noexcept;
    std::string dir_;
    pid_t pid_ = -1;
};

} // namespace vsanctl
