// A private dbus-daemon of the benchmark's own: its configuration and
// socket live in a temporary directory, it runs pinned to broker_cpu(),
// and it is stopped (by its pid) and removed when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

class private_bus {
public:
    private_bus();
    ~private_bus();
    private_bus(const private_bus &) = delete;
    private_bus &operator=(const private_bus &) = delete;

    // False when no dbus-daemon could be started (not installed, ...).
    bool running() const { return pid_ > 0 && !address_.empty(); }
    // The bus address, as sd_bus_set_address takes it.
    const std::string &address() const { return address_; }

private:
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
};

} // namespace bench
