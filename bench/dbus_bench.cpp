// The same three requests as D-Bus method calls between two sd-bus peers
// through a private dbus-daemon, what a developer would otherwise pick for
// a local service, paired with the library's round trip against vsan-simd
// (support/paired.hpp: "ratio" is D-Bus time over library time).  The
// service answers every call with an array of the reply's size at once (it
// looks nothing up); the client sends an array of the request's size.
// Client on client_cpu(0), service and vsan-simd on server_cpu(), daemon
// on broker_cpu().
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/cpus.hpp"
#include "support/paired.hpp"
#include "support/private_bus.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "vsan.h"

namespace {

constexpr char kService[] = "org.libvsan.Bench";
constexpr uint32_t kBlock = 32; // calls per block of the paired measurement
constexpr char kPath[] = "/org/libvsan/Bench";

sd_bus *connect(const std::string &address)
{
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The request's first word names the reply's size.
int on_request(sd_bus_message *m, void *, sd_bus_error *)
{
    const void *data = nullptr;
    size_t n = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &n) < 0 || n < 4)
        return -EINVAL;
    uint32_t reply_bytes = 0;
    std::memcpy(&reply_bytes, data, 4);
    static std::vector<uint8_t> out;
    out.resize(reply_bytes);
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'y', out.data(), out.size());
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Request", "ay", "ay", on_request, 0),
    SD_BUS_VTABLE_END,
};

[[noreturn]] void serve(const std::string &address, int ready)
{
    bench::pin_self(bench::server_cpu());
    sd_bus *bus = connect(address);
    char ok = (bus && sd_bus_add_object_vtable(bus, nullptr, kPath, kService, kVtable, nullptr) >= 0 &&
              sd_bus_request_name(bus, kService, 0) >= 0) ? 1 : 0;
    if (write(ready, &ok, 1) != 1 || !ok)
        _exit(1);
    close(ready);
    for (;;) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            _exit(0);
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            _exit(0);
    }
}

// The daemon, the service and the client connection, made once.
struct peers {
    bench::private_bus bus;
    pid_t service = -1;
    sd_bus *client = nullptr;

    peers()
    {
        if (!bus.running())
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        (void)std::fflush(nullptr);
        service = fork();
        if (service == 0) {
            close(fds[0]);
            serve(bus.address(), fds[1]);
        }
        close(fds[1]);
        char ok = 0;
        if (read(fds[0], &ok, 1) != 1 || !ok) {
            close(fds[0]);
            return;
        }
        close(fds[0]);
        client = connect(bus.address());
    }
    ~peers()
    {
        sd_bus_flush_close_unref(client);
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
    }
};

peers &shared_peers()
{
    static peers p;
    return p;
}

bool call(sd_bus *bus, const std::vector<uint8_t> &request, uint32_t reply_bytes)
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, kService, kPath, kService, "Request");
    if (r >= 0)
        r = sd_bus_message_append_array(m, 'y', request.data(), request.size());
    if (r >= 0)
        r = sd_bus_call(bus, m, 0, nullptr, &reply);
    const void *data = nullptr;
    size_t n = 0;
    if (r >= 0)
        r = sd_bus_message_read_array(reply, 'y', &data, &n);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    return r >= 0 && n == reply_bytes;
}

void round_trip(benchmark::State &state, bench::shape s)
{
    peers &p = shared_peers();
    if (!p.client) {
        state.SkipWithError("no private dbus-daemon (is dbus-daemon installed?)");
        return;
    }
    static bench::sim_env sim(bench::round_trip_seed());
    if (!bench::library_request(VSAN_LIB_SESSION, s)) {
        state.SkipWithError("the library's request failed");
        return;
    }
    std::vector<uint8_t> request(s.request, 0);
    std::memcpy(request.data(), &s.reply, 4);
    bench::run_paired(state, {[&] { return call(p.client, request, s.reply); }, p.service},
                      {[s] { return bench::library_request(VSAN_LIB_SESSION, s); }, sim.pid()}, kBlock);
}

} // namespace

BENCHMARK_CAPTURE(round_trip, name_to_id, bench::kNameToId)->Name("dbus/name_to_id")->UseManualTime();
BENCHMARK_CAPTURE(round_trip, is_vsan_active, bench::kIsVsanActive)->Name("dbus/is_vsan_active")->UseManualTime();
BENCHMARK_CAPTURE(round_trip, query_107, bench::kQuery107)->Name("dbus/query_107")->UseManualTime();
