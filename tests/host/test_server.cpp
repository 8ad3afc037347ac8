/*
 * Plays the host manager for the tests, with one listening Unix socket for each VDC and a single
 * thread that serves them. The constructor opens the sockets; start() launches run(), which polls
 * the wake pipe, the listeners and the clients and has serve() read one datagram from each client
 * that is ready. serve() answers hello and subscribe itself, records what arrived and passes the
 * rest to the test's handler. lock_ guards the lists shared with the test's thread, and changed_
 * wakes those waiting on them. refuse_peers() and answer_nothing() set plain flags, so they belong
 * before start().
 */
#include "test_server.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"

using namespace vsan::host;

namespace host_test {

// Highest byte first, whatever the byte order of the machine: 0x01020304 becomes 1, 2, 3, 4.
bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

test_server::test_server(std::vector<unsigned> vdcs, const std::string &dir) : dir_(dir), vdcs_(std::move(vdcs))
{
    if (dir_.empty()) {
        // mkdtemp writes the name it chose over the X's, so this has to be an array that can be
        // changed, not a pointer to a literal.
        char tmpl[] = "/tmp/vsan-host-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        own_dir_ = true;
    }
    // Replaces an earlier value, so sessions bound from now on look in the directory of the server
    // built last.
    setenv("VSAN_RUNTIME_DIR", dir_.c_str(), 1);
    for (unsigned vdc : vdcs_) {
        std::string path = manager_socket_path(dir_, vdc);
        int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        socklen_t len = 0;
        if (s < 0 || unix_address(path.c_str(), addr, len) != 0 ||
            bind(s, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(s, 16) != 0)
            throw std::runtime_error("cannot listen on " + path);
        // Keeps listeners_[i] in step with vdcs_[i]; run() relies on it to tell which manager a
        // connection reached. Connections made before start() wait in the backlog of the socket.
        listeners_.push_back(s);
    }
    if (pipe(wake_) != 0)
        throw std::runtime_error("pipe");
}

test_server::~test_server()
{
    // Without start() there is no thread to end. After the join nobody else uses the descriptors,
    // so they are closed without the lock.
    if (thread_.joinable()) {
        (void)!write(wake_[1], "q", 1);
        thread_.join();
    }
    for (int s : listeners_)
        close(s);
    for (auto &[fd, vdc] : clients_)
        close(fd);
    close(wake_[0]);
    close(wake_[1]);
    std::error_code ignored;
    if (own_dir_)
        std::filesystem::remove_all(dir_, ignored); // no shell: the path is never a command
    else
        for (unsigned vdc : vdcs_)
            unlink(manager_socket_path(dir_, vdc).c_str());
}

void test_server::start(handler h)
{
    // Set before the thread exists, so the thread can read it without the lock.
    handler_ = std::move(h);
    thread_ = std::thread([this] { run(); });
}

void test_server::stop_listening()
{
    // Closed by the serving thread itself: a descriptor closed under its
    // poll would stay open until the poll returns.
    if (!thread_.joinable()) {
        close_everything();
        return;
    }
    // Held from clearing stopped_ until the wait lets go of it. close_everything() needs the same
    // lock, so it cannot set stopped_ too early and have it cleared again.
    std::unique_lock lk(lock_);
    stopped_ = false;
    (void)!write(wake_[1], "s", 1);
    changed_.wait(lk, [&] { return stopped_; });
}

// Takes lock_ itself, so the caller must not hold it. Unlinking the paths lets another server bind
// them; the serving thread lives on and polls just the wake pipe.
void test_server::close_everything()
{
    std::lock_guard g(lock_);
    for (int s : listeners_)
        close(s);
    listeners_.clear();
    for (unsigned vdc : vdcs_)
        unlink(manager_socket_path(dir_, vdc).c_str());
    for (auto &[fd, vdc] : clients_)
        close(fd);
    clients_.clear();
    stopped_ = true;
}

void test_server::send(int client, kind k, uint32_t opcode, uint32_t token, const bytes &payload, uint8_t flags)
{
    header h{k, flags, opcode, token, 0};
    (void)send_datagram(client, h, payload.data(), payload.size());
}

// Puts no header in front of the bytes, so a test can send a malformed datagram. MSG_NOSIGNAL
// keeps a client that has gone from killing the process with SIGPIPE.
void test_server::send_raw(int client, const bytes &datagram)
{
    (void)::send(client, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

void test_server::close_client(int client)
{
    // Closes the descriptor only while it is still listed, so a second call for the same client
    // does nothing.
    std::lock_guard g(lock_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](auto &c) { return c.first == client; });
    if (it != clients_.end()) {
        close(it->first);
        clients_.erase(it);
    }
}

std::vector<message> test_server::wait_requests(size_t n)
{
    std::unique_lock lk(lock_);
    changed_.wait(lk, [&] { return requests_.size() >= n; });
    return requests_;
}

std::vector<std::string> test_server::hellos()
{
    std::lock_guard g(lock_);
    return hellos_;
}

std::vector<int> test_server::wait_subscribers(size_t n)
{
    std::unique_lock lk(lock_);
    // Closed connections stay in the list, so each reconnect that subscribes again adds to the
    // count.
    changed_.wait(lk, [&] { return subscribers_.size() >= n; });
    return subscribers_;
}

void test_server::run()
{
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        std::vector<unsigned> listen_vdc;
        // A copy, so that the lock is free during the poll and while a handler runs, which may
        // call close_client() and take it.
        std::vector<std::pair<int, unsigned>> clients;
        {
            std::lock_guard g(lock_);
            for (size_t i = 0; i < listeners_.size(); i++)
                fds.push_back({listeners_[i], POLLIN, 0});
            clients = clients_;
        }
        // Entry 0 is the wake pipe, then come the listeners, then the clients. With three VDCs the
        // listeners are 1 to 3 and the first client is 4.
        size_t first_client = fds.size();
        for (auto &[fd, vdc] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char c = 0;
            // 'q' or a failed read ends the thread; another byte, the 's' of stop_listening(),
            // closes everything.
            if (read(wake_[0], &c, 1) != 1 || c == 'q')
                return;
            close_everything();
            changed_.notify_all();
            // The descriptors in fds are closed by now, so the list must be built again before it
            // is used.
            continue;
        }
        for (size_t i = 1; i < first_client; i++) {
            if (!fds[i].revents)
                continue;
            int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard g(lock_);
                clients_.push_back({c, vdcs_[i - 1]});
            }
        }
        // Connections accepted just now are not in the copy; they are polled in the next round.
        for (size_t i = first_client; i < fds.size(); i++)
            if (fds[i].revents)
                serve(clients[i - first_client].first, clients[i - first_client].second);
    }
}

void test_server::serve(int client, unsigned vdc)
{
    bytes buf(kRecvBufferSize);
    // MSG_DONTWAIT, because a blocking read would stop the one thread for the other clients too.
    received r = recv_datagram(client, buf.data(), buf.size(), MSG_DONTWAIT);
    if (r.what == received::status::error && r.err == EAGAIN)
        return;
    if (r.what != received::status::datagram) {
        close_client(client);
        return;
    }
    message m{r.h, bytes(r.payload, r.payload + r.size), vdc, client};
    if (r.h.type == kind::control && r.h.opcode == control_op::hello) {
        {
            // The lock covers just the list and is released before close_client(), which takes it
            // again.
            std::lock_guard g(lock_);
            hellos_.emplace_back(m.payload.begin(), m.payload.end());
        }
        changed_.notify_all();
        if (silent_)
            return;
        if (refuse_) {
            std::string text = "refused: peer uid " + std::to_string(getuid()) + " is not allowed";
            send(client, kind::control, control_op::error, r.h.token, bytes(text.begin(), text.end()));
            close_client(client);
        } else {
            send(client, kind::control, control_op::hello, r.h.token, be32(0));
        }
        return;
    }
    if (r.h.type == kind::control && r.h.opcode == control_op::subscribe) {
        {
            std::lock_guard g(lock_);
            // Recorded before the answer goes out, so a test whose subscribe has returned finds
            // the connection here.
            subscribers_.push_back(client);
        }
        send(client, kind::control, control_op::subscribe, r.h.token, be32(0));
        changed_.notify_all();
        return;
    }
    // Only requests count for wait_requests(); other control datagrams still reach the handler.
    if (r.h.type == kind::request) {
        std::lock_guard g(lock_);
        requests_.push_back(m);
    }
    changed_.notify_all();
    if (handler_)
        handler_(*this, m);
}

} // namespace host_test
