// capture replay: a capture's requests sent again, the replies compared
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>

#include <vsan_host.h>

#include "errors.hpp"
#include "private_sim.hpp"
#include "replay.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

// The VDCs the private simulator serves: those the seed gives globals of
// and those the capture's requests went to.
uint32_t vdcs_needed(const std::string &seed, const std::vector<capture_file> &files)
{
    uint32_t vdcs = 1;
    for (const auto &f : files)
        for (const auto &e : f.log.exchanges)
            vdcs = std::max(vdcs, vdc_of(e.dest));
    if (seed.empty())
        return vdcs;
    std::ifstream in(seed);
    json doc = json::parse(in, nullptr, false);
    if (doc.is_object() && doc.contains("globals") && doc["globals"].is_object())
        for (const auto &[key, value] : doc["globals"].items())
            if (!key.empty() && key.size() <= 3 && key.find_first_not_of("0123456789") == std::string::npos)
                vdcs = std::max<uint32_t>(vdcs, std::min<uint32_t>(256, static_cast<uint32_t>(std::stoul(key))));
    return vdcs;
}

handler define_replay(CLI::App &cmd)
{
    struct args {
        std::vector<std::string> files;
        std::string seed, session;
        bool manager = false;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("FILE", a->files, "the capture (several: merged by time, as the processes ran side by side)")
        ->required()
        ->type_name("");
    cmd.add_option("--seed", a->seed, "seed the private vsan-simd with FILE (a vsanctl snapshot, say)")
        ->type_name("FILE");
    cmd.add_option("--session", a->session, "only the requests of sessions of this name (a shell pattern)")
        ->type_name("NAME");
    cmd.add_flag("--manager", a->manager, "send to the running manager (VSAN_RUNTIME_DIR) instead of a private "
                                          "vsan-simd");
    cmd.footer("Sends every captured request in capture order and compares each reply byte for byte with the\n"
               "captured one; each difference is printed decoded (request, field, captured, got). The\n"
               "notifications the capture saw must come too (compared against vsan-simd only). Exit status:\n"
               "0 every reply matched, 1 one differed (or the replay failed), 2 usage error.");
    return [a](context &ctx) {
        if (a->manager && !a->seed.empty())
            throw usage_error("--seed seeds a private vsan-simd; --manager uses the running one");
        std::vector<capture_file> files;
        for (const auto &path : a->files) {
            std::vector<uint8_t> bytes;
            std::string err;
            if (!vsan::capture::load_file(path, bytes, err))
                throw failure(err);
            capture_file f{path, vsan::capture::read_exchanges(bytes)};
            if (f.log.error && f.log.records == 0)
                throw failure(path + ": " + vsan::capture::describe(*f.log.error));
            if (f.log.error)
                std::cerr << "vsanctl: " << path << ": " << vsan::capture::describe(*f.log.error)
                          << "; the records before it are replayed\n";
            files.push_back(std::move(f));
        }
        replay_result r;
        if (a->manager) {
            uint32_t s = ctx.session();
            if (vsan_host_subscribe(s) != 0)
                throw failure("cannot subscribe to the manager's notifications");
            r = replay(files, a->session, {s, true, ctx.opts().timeout_given ? ctx.remaining_ms() : default_wait_ms});
        } else {
            private_sim sim(a->seed, {"--vdcs", std::to_string(vdcs_needed(a->seed, files))});
            errno = 0;
            uint32_t s = vsan_host_open("vsanctl replay", sim.runtime_dir().c_str(), 1, ctx.remaining_ms() < 0 ? default_wait_ms : ctx.remaining_ms());
            if (s == VSAN_HOST_BIND_FAILED)
                throw failure("cannot reach the private vsan-simd: " + std::string(std::strerror(errno)));
            if (vsan_host_subscribe(s) != 0) {
                vsan_host_unbind(s);
                throw failure("cannot subscribe to the private vsan-simd's notifications");
            }
            r = replay(files, a->session, {s, true, ctx.opts().timeout_given ? ctx.remaining_ms() : default_wait_ms});
            vsan_host_unbind(s);
        }
        for (const auto &why : r.skipped)
            std::cerr << "vsanctl: " << why << "\n";
        if (!r.notes_compared)
            std::cerr << "vsanctl: notifications not compared: the manager has no control interface to wait on\n";
        json doc = replay_json(r);
        emit(ctx.json(), doc, [&](std::ostream &os) { print_replay(os, r); });
        return r.differed == 0 ? exit_ok : exit_failed;
    };
}

constexpr verb verbs[] = {
    {"capture replay", "send a capture's requests again and compare the replies",
     "vsanctl capture replay zoned.pcapng --seed switch-seed.json", define_replay},
};

} // namespace

std::span<const verb> replay_verbs() { return verbs; }

} // namespace vsanctl
