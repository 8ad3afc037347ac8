// The simulator's server: one epoll loop that owns every descriptor (the
// managers' listening sockets, the client connections, a signalfd for
// SIGTERM and SIGINT, a timerfd for delayed replies), checks each peer,
// and hands requests to the model and control requests to the control
// dispatch, with the faults in force applied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/epoll.h>
#include <sys/types.h>

#include "call_log.hpp"
#include "cassette.hpp"
#include "connection.hpp"
#include "delayed.hpp"
#include "model/expectations.hpp"
#include "fault.hpp"
#include "scripted.hpp"
#include "runtime_claim.hpp"
#include "service.hpp"

namespace vsan::sim {

class server {
public:
    // SIGTERM and SIGINT must be blocked in the calling thread already (so
    // that one arriving during the start is not lost).  Throws start_error.
    server(runtime_claim &claim, std::unique_ptr<model> m, fault_table faults, call_log &log,
           std::optional<gid_t> allow_group);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Serves until SIGTERM or SIGINT.  Throws start_error when the loop
    // itself fails.
    void run();
    // One turn of that loop: what is ready within timeout_ms (-1: however
    // long it takes), for a caller that drives the loop itself.  False once
    // a stop signal came.
    bool turn(int timeout_ms);
    // Answers requests from c before the model (--answers); reset goes back to it.
    void set_cassette(cassette c);

private:
    // The connection id of a delayed action that concerns no connection: take clients again.
    static constexpr uint64_t no_connection = 0;

    static std::size_t connection_limit();
    void watch(int fd, uint64_t tag, uint32_t events);
    void accept_clients(unsigned vdc);
    bool peer_allowed(int fd, uid_t &uid);
    void pause_listeners(bool pause);
    void on_event(const epoll_event &event);
    void on_readable(connection &c);
    void on_datagram(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload);
    void on_control(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload);
    void send_error(connection &c, uint32_t token, const std::string &text);
    void update_events(connection &c);
    void sweep();

    // accept.cpp: new clients.  datagrams.cpp: what they send.  delays.cpp: the timer.
    // requests.cpp: one request, with its fault (and its handler: handlers.cpp).
    void serve_request(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload);
    // late: the timer slot of a delay_ms fault's late reply, reserved
    // before anything was done (empty without such a fault); it is used up.
    void serve_with_model(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload,
                          const std::optional<fault> &f, call_entry &entry, timer_slot &late);
    void send_reply(connection &c, const vsan::host::header &h, std::vector<uint8_t> reply,
                    const std::optional<fault> &f, timer_slot &late);
    static std::optional<fault> with_answer(uint32_t opcode, const std::optional<fault> &f, const expect::answer &a,
                                            std::optional<std::vector<uint8_t>> &canned);
    // Logs a call that was answered; an entry that cannot be kept is lost, not the answer.
    void record_call(call_entry entry, std::span<const uint8_t> payload) noexcept;
    // The error reply of status no_memory, sent without allocating.
    void send_no_memory(connection &c, const vsan::host::header &h) noexcept;
    void on_out_of_memory(connection &c, const vsan::host::header &h) noexcept;
    std::size_t broadcast(const std::vector<notification> &notes);

    // control.cpp: the table of control verbs (how to add one: see there).
    struct control_call {
        connection &from;              // the session that asked
        uint32_t token;                // its control token, for a later answer
        const nlohmann::json &request; // the whole request object
    };
    // The answer, or nullopt when the verb answers later by send_control_answer.
    using verb_fn = std::optional<nlohmann::json> (server::*)(const control_call &);
    struct control_verb {
        std::string_view op;
        verb_fn run;
    };
    static std::span<const control_verb> control_verbs();
    std::optional<nlohmann::json> control(const control_call &call);
    void send_control_answer(connection &c, uint32_t token, const nlohmann::json &answer);
    // {"ok": false, "error": "out of memory"}, made at start.
    void send_out_of_memory(connection &c, uint32_t token) noexcept;
    // The answer's text as it is (the caller checked its size), in fragments.
    void send_control_text(connection &c, uint32_t token, const std::shared_ptr<const std::string> &text) noexcept;
    std::optional<nlohmann::json> verb_fault_set(const control_call &call);
    std::optional<nlohmann::json> verb_fault_clear(const control_call &call);
    std::optional<nlohmann::json> verb_faults(const control_call &call);
    std::optional<nlohmann::json> verb_log(const control_call &call);
    std::optional<nlohmann::json> verb_log_clear(const control_call &call);
    std::optional<nlohmann::json> verb_status(const control_call &call);
    std::optional<nlohmann::json> verb_reset(const control_call &call);
    std::optional<nlohmann::json> verb_dump(const control_call &call);
    std::optional<nlohmann::json> verb_emit(const control_call &call);
    std::optional<nlohmann::json> verb_fctimer_set(const control_call &call);

    // handlers.cpp: requests parked for the session that scripts their
    // answer.  wait_calls.cpp: wait_call requests parked until a call is logged.
    std::optional<nlohmann::json> verb_handler_set(const control_call &call);
    std::optional<nlohmann::json> verb_handler_clear(const control_call &call);
    std::optional<nlohmann::json> verb_handler_reply(const control_call &call);
    std::optional<nlohmann::json> verb_wait_call(const control_call &call);
    // expect_verbs.cpp: expectations and verify (the book: model/expectations.hpp).
    std::optional<nlohmann::json> verb_expect(const control_call &call);
    std::optional<nlohmann::json> verb_expect_owner(const control_call &call);
    std::optional<nlohmann::json> verb_expect_clear(const control_call &call);
    std::optional<nlohmann::json> verb_expectations(const control_call &call);
    std::optional<nlohmann::json> verb_verify(const control_call &call);
    bool hand_over(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload,
                   const std::optional<fault> &f, call_entry &entry, timer_slot &late);
    // Never fails: a reply that cannot be built is the no_memory reply.
    void finish_call(parked_call call, const handler_answer &a) noexcept;
    void handler_timed_out(uint64_t id) noexcept;
    // These two never fail: what they drop is answered all the same.
    void drop_handlers(const char *why) noexcept;
    void forget_connection(uint64_t id) noexcept;
    void wait_timed_out(uint64_t id) noexcept;
    std::optional<uint64_t> scan_log(call_waiter &w, std::size_t budget);
    void step_scans() noexcept;
    std::map<uint64_t, call_waiter>::iterator drop_wait(std::map<uint64_t, call_waiter>::iterator it) noexcept;
    void on_call_logged(uint64_t index, const call_entry &entry) noexcept;
    void answer_waits(uint64_t index, const call_entry &entry);

    // answers.cpp: a cassette's recorded answers, and its control verbs.
    bool answer_from_cassette(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload,
                              const std::optional<fault> &f, call_entry &entry, timer_slot &late);
    std::optional<nlohmann::json> verb_answers_load(const control_call &call);
    std::optional<nlohmann::json> verb_answers_clear(const control_call &call);
    std::optional<nlohmann::json> verb_answers(const control_call &call);
    void reset_cassette();

    // Delayed actions, by due time (CLOCK_MONOTONIC, ns).  An action of a
    // connection is charged to it (it may then be dropped instead).
    // Returns the due time, by which unschedule() finds it again.  Throws
    // std::bad_alloc; given a reserved slot, allocates nothing.
    uint64_t schedule(uint64_t delay_ms, delayed action);
    uint64_t schedule(uint64_t delay_ms, delayed action, timer_slot slot);
    void forget_parked(const connection &c);
    void unschedule(uint64_t due, uint64_t handler_call, uint64_t wait_call) noexcept;
    // Runs the actions due, each failing alone, and arms the timer again.
    void run_due();
    void run_action(delayed &action);
    void arm_timer();

    runtime_claim &claim_;
    std::unique_ptr<model> model_;
    fault_table faults_;
    call_log &log_;
    std::optional<gid_t> allow_group_;
    int epoll_fd_ = -1;
    int signal_fd_ = -1;
    int timer_fd_ = -1;
    bool listeners_paused_ = false;
    std::size_t max_connections_ = 0; // what the descriptor limit allows, with room to spare
    bool stopping_ = false;
    uint64_t next_id_;
    std::map<uint64_t, std::unique_ptr<connection>> connections_;
    timer_map timers_;
    scripted scripted_;
    expect::book expectations_;
    std::optional<cassette> cassette_, start_cassette_;
    std::vector<uint8_t> recv_buffer_;
    output_account output_;
    // Answers being written (dump, log), a piece per turn of the loop (control.cpp).
    struct pending_answer {
        uint64_t connection_id;
        uint32_t token;
        std::unique_ptr<answer_job> job;
        bool of_log = false; // finished before the log is cleared
        std::size_t charged = 0; // to its connection, for the memory the job holds
        bool finished = false;   // answered (or its client gone): removed after the turn
    };
    std::vector<pending_answer> answers_;
    std::size_t next_answer_ = 0; // where the next turn's pieces start
    bool charge_answer(connection &c, pending_answer &a) noexcept;
    // Writes a piece of each (all of each log answer with logs_now), and
    // sends those done.
    void step_answers(bool logs_now = false);
    // Per opcode, the no_memory error reply, made at start: sent when even
    // an error reply cannot be built.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> no_memory_replies_;
    std::shared_ptr<const std::string> out_of_memory_;
    std::shared_ptr<const std::string> timed_out_; // wait_call's answer at its limit
};

} // namespace vsan::sim
