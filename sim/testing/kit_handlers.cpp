// Handlers in the test process: the simulator forwards each request of a
// handled kind to a session of the kit's own, and a thread of this process
// runs the test's callback and answers.  The threads take turns reading
// (one leads, the others wait to), so that the thread that reads a call
// runs its callback at once while another goes on reading: a handler may
// wait on another handled request, and calls in parallel run in parallel.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kit.hpp"
#include "kit_calls.hpp"
#include "sim_internal.h"
#include "vsan_host.h"

using namespace vsan::sim::kit;
using nlohmann::json;

namespace {

struct handler_entry {
    vsan_sim_handler fn;
    void *ctx;
};

// Made on the first vsan_sim_on of a simulator and kept in its kit slot. session and replies are
// set before the first thread starts and stay the same until stop(), so the threads read them
// without the lock; the flags, the waiting count and by_request are shared under m.
struct handlers {
    uint32_t session = 0;   // where the simulator sends the calls
    uint32_t replies = 0;   // where the answers go: a session that nobody reads notifications on
    std::mutex m;
    std::condition_variable turn;
    bool leading = false;   // a thread reads
    bool stopping = false;
    std::size_t waiting = 0; // threads waiting to read
    std::map<std::string, handler_entry> by_request;
    std::list<std::thread> threads;

    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(m);
                ++waiting;
                turn.wait(lock, [&] { return stopping || !leading; });
                --waiting;
                if (stopping)
                    return;
                leading = true;
            }
            mts_msg msg{};
            int got = vsan_host_next_notification(session, &msg, 200);
            std::string text;
            if (got == 0) {
                // The payload is copied out before the message is dropped, because the text is
                // still needed after that.
                if (vsan_host_msg_opcode(&msg) == VSAN_HOST_SIM_HANDLER_CALL)
                    text.assign(static_cast<const char *>(mts_payload_get(&msg)), mts_payload_size(&msg));
                mts_drop(session, &msg);
            }
            {
                std::lock_guard lock(m);
                // The lead is given up before the callback runs. A lone thread that has read a
                // call finds nobody waiting and starts a second one to read on; when another
                // thread already waits, none is started. Threads stay until stop().
                leading = false;
                if (!text.empty() && waiting == 0 && !stopping)
                    threads.emplace_back([this] { run(); });
            }
            turn.notify_one();
            if (!text.empty())
                answer(text);
            else if (got != 0 && errno != ETIMEDOUT && errno != EINTR && errno != ECANCELED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a connection between two lives
        }
    }

    void answer(const std::string &text)
    {
        json call = json::parse(text, nullptr, false);
        if (!call.is_object() || !call.contains("id"))
            return;
        handler_entry h{nullptr, nullptr};
        {
            // The entry is copied under the lock and the callback runs without it, so handlers can
            // run side by side and can be changed meanwhile. vsan_sim_on does not wait for a
            // running callback, so ctx must outlive any call still in progress.
            std::lock_guard lock(m);
            auto it = by_request.find(call.value("request", ""));
            if (it != by_request.end())
                h = it->second;
        }
        json reply = {{"op", "handler_reply"}, {"id", call["id"]}};
        // A missing handler or an answer that answer_json rejects is sent back as "fail", so the
        // simulator hears of it instead of waiting out its limit.
        try {
            if (!h.fn)
                throw std::invalid_argument("no handler for " + call.value("request", std::string("?")));
            call_storage c;
            fill_call(c, call, 0);
            vsan_sim_handler_answer a{};
            a.action = VSAN_SIM_SERVE;
            int rc = h.fn(h.ctx, &c, &a);
            if (rc != 0)
                reply.update({{"action", "fail"}, {"error", "the handler returned " + std::to_string(rc)}});
            else
                reply.update(answer_json(a, false));
        } catch (const std::exception &e) {
            reply.update({{"action", "fail"}, {"error", e.what()}});
        }
        char *answer = nullptr;
        if (vsan_host_sim_control(replies, reply.dump().c_str(), &answer) == 0)
            std::free(answer);
    }

    void stop()
    {
        {
            // run() adds threads only while stopping is false, and checks that under the same
            // lock. From here on the list no longer grows, so the join loop can walk it unlocked.
            std::lock_guard lock(m);
            stopping = true;
        }
        turn.notify_all();
        // The condition variable reaches only the threads that wait for their turn; the one that
        // is reading needs this interrupt.
        vsan_host_interrupt(session);
        for (std::thread &t : threads)
            t.join();
        // The sessions go only after the joins, since a callback still in progress sends its
        // answer on replies.
        vsan_host_unbind(session);
        vsan_host_unbind(replies);
    }
};

void free_handlers(vsan_sim *sim)
{
    void **slot = vsan_sim_internal_kit(sim, free_handlers);
    auto *h = static_cast<handlers *>(*slot);
    if (h) {
        h->stop();
        delete h;
    }
    *slot = nullptr;
}

handlers *handlers_of(vsan_sim *sim)
{
    // Only a complete object reaches the slot. When either session cannot be opened the slot stays
    // NULL, so the next call tries again, and a first session already open is unbound.
    void **slot = vsan_sim_internal_kit(sim, free_handlers);
    if (*slot)
        return static_cast<handlers *>(*slot);
    uint32_t s = vsan_host_open("vsan_sim_testing handlers", vsan_sim_runtime_dir(sim), 1, 60000);
    if (s == VSAN_HOST_BIND_FAILED) {
        fail(std::string("cannot reach the simulator: ") + std::strerror(errno));
        return nullptr;
    }
    uint32_t r = vsan_host_open("vsan_sim_testing replies", vsan_sim_runtime_dir(sim), 1, 60000);
    if (r == VSAN_HOST_BIND_FAILED) {
        vsan_host_unbind(s);
        fail(std::string("cannot reach the simulator: ") + std::strerror(errno));
        return nullptr;
    }
    auto *h = new handlers;
    h->session = s;
    h->replies = r;
    h->threads.emplace_back([h] { h->run(); });
    *slot = h;
    return h;
}

} // namespace

extern "C" {

int vsan_sim_on_timeout(vsan_sim *sim, const char *request, vsan_sim_handler handler, void *ctx, int timeout_ms)
{
    return guarded([&] {
        if (!sim || !request)
            return fail("on: sim and a request are needed");
        handlers *h = handlers_of(sim);
        if (!h)
            return -1;
        // A limit of 0 or less becomes 5000, while 250 stays 250. A NULL handler makes this a
        // clear, which carries no limit.
        json r = handler ? json{{"op", "handler_set"}, {"request", request}, {"timeout_ms", timeout_ms > 0 ? timeout_ms : 5000}}
                         : json{{"op", "handler_clear"}, {"request", request}};
        {
            // Registered before the simulator is told, because a call may arrive as soon as it
            // accepts the handler.
            std::lock_guard lock(h->m);
            if (handler)
                h->by_request[request] = {handler, ctx};
        }
        char *reply = nullptr;
        if (vsan_host_sim_control(h->session, r.dump().c_str(), &reply) != 0)
            return fail(std::string("on: ") + std::strerror(errno));
        json answer = json::parse(reply, nullptr, false);
        std::free(reply);
        if (!answer.is_object() || !answer.value("ok", false)) {
            std::lock_guard lock(h->m);
            h->by_request.erase(request);
            return fail(answer.is_object() ? answer.value("error", "on: refused") : "on: refused");
        }
        // Removed only after the simulator has agreed, so calls that arrive until then still find
        // their handler.
        if (!handler) {
            std::lock_guard lock(h->m);
            h->by_request.erase(request);
        }
        return 0;
    });
}

int vsan_sim_on(vsan_sim *sim, const char *request, vsan_sim_handler handler, void *ctx)
{
    return vsan_sim_on_timeout(sim, request, handler, ctx, 0);
}

} // extern "C"
