// monitor: every notification the manager sends, decoded, until interrupted
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <vsan_host.h>

#include "child_command.hpp"
#include "decoding.hpp"
#include "errors.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

using steady = std::chrono::steady_clock;

// The time is UTC, which the final Z states. The milliseconds are what remains after whole
// seconds: 1500 ms after the epoch gives 1 s and 500 ms, printed as 1970-01-01T00:00:01.500Z.
std::string now_text()
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

// SIGINT and SIGTERM as a descriptor, so that one poll waits for both them
// and the notifications.
class stop_signals {
public:
    // with_children: the end of a child comes by the descriptor too.
    explicit stop_signals(bool with_children)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (with_children)
            sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, &old_);
        fd_ = signalfd(-1, &set, SFD_CLOEXEC);
    }
    ~stop_signals()
    {
        if (fd_ >= 0)
            close(fd_);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    int fd() const { return fd_; }
    // The mask from before, for a child.
    const sigset_t &old_mask() const { return old_; }

private:
    sigset_t old_{};
    int fd_ = -1;
};

void print_notification(context &ctx, const json &doc)
{
    if (ctx.json()) {
        std::cout << doc.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    } else {
        static const std::string ok_words = status_words(0);
        std::string line;
        for (const auto &[key, value] : flatten(doc)) {
            if (key == "time" || key == "kind")
                line += value + " ";
            // Left out: a status of success, the size, the words the
            // decoded fields already say.
            else if (((key == "status" || key.ends_with(".status")) && value == ok_words) || key == "size" ||
                     (key == "words" && doc.contains("vsan")))
                continue;
            else if (key != "opcode")
                line.append(key).append("=").append(value).append(" ");
        }
        std::cout << line.substr(0, line.size() - 1) << '\n';
    }
    std::cout.flush();
}

// Says what the session lost since the last look, once its host counts
// grew: on stderr, and as a line of its own in JSON mode.
class loss_report {
public:
    explicit loss_report(uint32_t session) : session_(session) { (void)take(dropped_, gaps_); }

    void check(context &ctx)
    {
        uint64_t dropped = 0, gaps = 0;
        if (!take(dropped, gaps) || (dropped == dropped_ && gaps == gaps_))
            return;
        uint64_t new_dropped = dropped - dropped_, new_gaps = gaps - gaps_;
        dropped_ = dropped;
        gaps_ = gaps;
        std::string what;
        if (new_dropped != 0)
            what = std::to_string(new_dropped) + " dropped (the session's queue was full)";
        if (new_gaps != 0)
            what.append(what.empty() ? "" : ", ")
                .append(std::to_string(new_gaps))
                .append(new_gaps == 1 ? " gap" : " gaps")
                .append(" (the manager dropped the connection)");
        std::cerr << "vsanctl: monitor: notifications lost: " << what << std::endl;
        if (ctx.json())
            print_notification(ctx, {{"time", now_text()}, {"lost", {{"dropped", new_dropped}, {"gaps", new_gaps}}}});
    }

private:
    bool take(uint64_t &dropped, uint64_t &gaps) const
    {
        return vsan_host_notifications_lost(session_, &dropped, &gaps) == 0;
    }
    uint32_t session_;
    uint64_t dropped_ = 0, gaps_ = 0;
};

// The exit status of a monitor that ran a command: the command's when it
// failed, else the monitor's own.
int with_command(std::optional<child_command> &child, int own)
{
    int theirs = child ? child->wait() : 0;
    return theirs != 0 ? theirs : own;
}

handler define_monitor(CLI::App &cmd)
{
    struct args {
        std::string count;
        std::vector<std::string> command;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("--count", a->count, "stop after N notifications")->type_name("N");
    cmd.add_option("COMMAND", a->command,
                   "after --: a command to run once the subscription is in force (every notification it causes "
                   "is seen)")
        ->type_name("");
    cmd.footer("-- COMMAND [ARGS...]: the monitor runs COMMAND once it is subscribed, goes on until --count, "
               "--timeout or a signal (which it passes on to COMMAND), and waits for COMMAND to end; it exits "
               "with COMMAND's status when that is not 0, else with its own.");
    return [a](context &ctx) {
        uint32_t wanted = a->count.empty() ? 0 : parse_u32(a->count, "--count");
        // Blocked before the session exists, so that every thread the host
        // platform starts for it inherits the mask and the signals reach
        // the descriptor only.
        stop_signals stop(!a->command.empty());
        uint32_t s = ctx.session();
        if (vsan_host_subscribe(s) != 0)
            throw failure(std::string("subscribe to notifications: ") + std::strerror(errno));
        int notes = vsan_host_notification_fd(s);
        if (notes < 0)
            throw failure(std::string("wait for notifications: ") + std::strerror(errno));
        // Printed once the subscription is in force: a change made after
        // this line is seen.
        std::cerr << "vsanctl: monitoring notifications (Ctrl-C to stop)" << std::endl;
        // Looked at whenever the queue is empty: what the queue had no room
        // for came after all it held, and a gap after all the old
        // connection brought.
        loss_report losses(s);
        std::optional<child_command> child;
        if (!a->command.empty())
            child.emplace(a->command, stop.old_mask());

        auto deadline = steady::now() + std::chrono::milliseconds(ctx.opts().timeout_ms);
        bool limited = ctx.opts().timeout_given && ctx.opts().timeout_ms > 0;
        uint32_t received = 0;
        while (wanted == 0 || received < wanted) {
            int wait_ms = -1;
            if (limited) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
                wait_ms = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd fds[2] = {{notes, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
            int ready = poll(fds, stop.fd() >= 0 ? 2 : 1, wait_ms);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                throw failure(std::string("wait for notifications: ") + std::strerror(errno));
            if (ready == 0)
                break; // the time limit
            if (stop.fd() >= 0 && (fds[1].revents & POLLIN)) {
                // Taken from the descriptor, or it would strike once the
                // mask is restored.
                signalfd_siginfo info{};
                if (read(stop.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                    info.ssi_signo == SIGCHLD) {
                    if (child)
                        (void)child->ended();
                    continue;
                }
                if (child)
                    child->forward(static_cast<int>(info.ssi_signo));
                return with_command(child, exit_ok);
            }
            bool delivered = false;
            while (wanted == 0 || received < wanted) {
                mts_msg msg{};
                if (vsan_host_next_notification(s, &msg, 0) != 0) {
                    int err = errno;
                    if (err == ETIMEDOUT) {
                        losses.check(ctx);
                        break;
                    }
                    // The manager dropped the connection: when it is still
                    // there, subscribing again connects again, and the
                    // monitor goes on after saying what was lost.
                    if (err == ECONNRESET && vsan_host_subscribe(s) == 0) {
                        losses.check(ctx);
                        continue;
                    }
                    throw failure(std::string("receive a notification: ") + std::strerror(err));
                }
                delivered = true;
                const auto *p = static_cast<const uint8_t *>(mts_payload_get(&msg));
                decoded d = decode_notification(vsan_host_msg_opcode(&msg), p, mts_payload_size(&msg));
                mts_drop(s, &msg);
                json doc = {{"time", now_text()}};
                doc.update(d.doc);
                print_notification(ctx, doc);
                ++received;
            }
            if (!delivered && (fds[0].revents & (POLLHUP | POLLERR)))
                throw failure("receive a notification: the manager closed the connection");
        }
        losses.check(ctx);
        if (wanted != 0 && received < wanted) {
            (void)with_command(child, exit_ok);
            throw failure("monitor: " + std::to_string(received) + " of " + std::to_string(wanted) +
                          " notifications within " + std::to_string(ctx.opts().timeout_ms) + " ms");
        }
        return with_command(child, exit_ok);
    };
}

constexpr verb verbs[] = {
    {"monitor", "print every notification of the manager, decoded, until interrupted",
     "vsanctl monitor --count 1 -- vsanctl vsan remove 50", define_monitor},
};

} // namespace

std::span<const verb> monitor_verbs() { return verbs; }

} // namespace vsanctl
