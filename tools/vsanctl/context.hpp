// What every command shares: the global options and the session to the
// manager, bound on first use with the receive limit in force.
#pragma once

#include <cstdint>
#include <string>

namespace vsanctl {

struct options {
    bool json = false;
    int timeout_ms = 10000;
    bool timeout_given = false; // --timeout on the command line
};

class context {
public:
    explicit context(const options &opts) : opts_(opts) {}
    context(const context &) = delete;
    context &operator=(const context &) = delete;
    ~context();

    const options &opts() const { return opts_; }
    bool json() const { return opts_.json; }

    // The session, bound on the first call; throws failure naming the
    // runtime directory when no manager listens there.
    uint32_t session();

    // Sends the session's requests for VDC 1 to the manager of VDC text
    // (1-256) instead; throws usage_error for another number, failure when
    // the host platform refuses.
    void use_vdc(const std::string &text);

    // Sends request_json to the simulator's control interface and returns
    // its answer; throws failure when it cannot, or when the answer is
    // {"ok": false}.
    std::string sim_control(const std::string &request_json, const std::string &what);

private:
    options opts_;
    uint32_t session_ = 0xFFFFFFFFu;
    bool bound_ = false;
};

} // namespace vsanctl
