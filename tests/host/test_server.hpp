// A small manager for the host platform's tests: it listens in a fresh
// runtime directory (VSAN_RUNTIME_DIR points there) before the constructor
// returns, so a bind may follow at once, and serves on a thread of its own.
// Hello and subscribe are answered; every request and control datagram
// goes to the test's handler, which answers (or not) as the case needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/endpoint/frame.hpp"

namespace host_test {

using bytes = std::vector<uint8_t>;

struct message {
    vsan::host::header h;
    bytes payload;
    unsigned vdc = 1; // the manager it reached
    int client = -1;  // the connection it came on
};

class test_server {
public:
    using handler = std::function<void(test_server &, const message &)>;

    // Listens as the managers of the given VDCs, in a new directory, or in
    // dir (left in place) when one is given: a manager started again.
    explicit test_server(std::vector<unsigned> vdcs = {1}, const std::string &dir = "");
    ~test_server();
    test_server(const test_server &) = delete;
    test_server &operator=(const test_server &) = delete;

    // Serves from now on; h sees every request and control datagram.
    void start(handler h = nullptr);

    // Answers hello with an error datagram and closes, as a manager does
    // for a peer it does not admit.
    void refuse_peers() { refuse_ = true; }
    // Takes every connection and hello and never answers: a manager that
    // hangs (stopped, or stuck) after its socket accepted.
    void answer_nothing() { silent_ = true; }
    // Stops listening, removes the sockets and closes every connection: the
    // manager is gone.
    void stop_listening();

    // Called from the handler (the server's thread) or the test's thread.
    void send(int client, vsan::host::kind k, uint32_t opcode, uint32_t token, const bytes &payload,
              uint8_t flags = 0);
    void reply(const message &m, const bytes &payload) { send(m.client, vsan::host::kind::reply, m.h.opcode, m.h.token, payload); }
    void send_raw(int client, const bytes &datagram);
    void close_client(int client);

    // Blocks until n requests (kind request) have arrived in all.
    std::vector<message> wait_requests(size_t n);
    // The names that clients said hello with, in order.
    std::vector<std::string> hellos();
    // Blocks until n clients have subscribed; their connections.
    std::vector<int> wait_subscribers(size_t n);

    const std::string &dir() const { return dir_; }

private:
    void run();
    void serve(int client, unsigned vdc);
    void close_everything();

    std::string dir_;
    bool own_dir_ = false;
    std::vector<int> listeners_;
    std::vector<unsigned> vdcs_;
    int wake_[2] = {-1, -1};
    bool refuse_ = false;
    bool silent_ = false;
    handler handler_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<message> requests_;
    std::vector<std::string> hellos_;
    std::vector<int> subscribers_;
    std::vector<std::pair<int, unsigned>> clients_;
    bool stopped_ = false;
};

// A word of a payload, big-endian.
bytes be32(uint32_t v);

} // namespace host_test
