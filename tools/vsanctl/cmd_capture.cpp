// capture show: a capture file (libvsan-capture.so, vsan-simd --capture),
// one line per exchange, notification and bind
#include <iostream>
#include <memory>

#include <vsan.h>

#include "capture/reader.hpp"
#include "capture_show.hpp"
#include "errors.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

handler define_show(CLI::App &cmd)
{
    struct args {
        std::string file, request, session, since, until;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("FILE", a->file, "the capture (pcapng)")->required()->type_name("");
    cmd.add_option("--request", a->request, "only the exchanges of REQUEST (a name of the call log, or an opcode)")
        ->type_name("REQUEST");
    cmd.add_option("--session", a->session, "only the sessions bound with NAME (a pattern: \"vsan*\")")
        ->type_name("NAME");
    cmd.add_option("--since", a->since,
                   "only what began at TIME or later: seconds since the epoch, a UTC date and time "
                   "(2027-01-03T14:58:01.5), or +SECONDS after the first record")
        ->type_name("TIME");
    cmd.add_option("--until", a->until, "only what began at TIME or earlier (as --since)")->type_name("TIME");
    cmd.footer("Lines: time (UTC), session name[pid]#handle, request and its arguments as the call log shows them, "
               "then the reply decoded, its status by name and the latency.  --json: one object per line "
               "(docs/capture.md).  A damaged file: every whole record, then the byte offset of the damage, exit 1.");
    return [a](context &ctx) {
        capture_filter filter;
        if (!a->request.empty()) {
            filter.opcode = vsan_request_opcode(a->request.c_str());
            if (filter.opcode == 0 && !a->request.empty() && a->request.find_first_not_of("0123456789") == std::string::npos)
                filter.opcode = static_cast<uint32_t>(std::stoul(a->request));
            if (filter.opcode == 0)
                throw usage_error("--request: \"" + a->request + "\" is no request name or opcode");
        }
        filter.session = a->session;

        std::vector<uint8_t> bytes;
        std::string err;
        if (!vsan::capture::load_file(a->file, bytes, err))
            throw failure("capture show: " + err);
        vsan::capture::reader reader(bytes);
        std::vector<vsan::capture::record> records;
        for (vsan::capture::record r; reader.next(r);)
            records.push_back(r);
        const uint64_t first = records.empty() ? 0 : records.front().time_ns;
        for (auto [text, slot] : {std::pair{&a->since, &filter.since}, std::pair{&a->until, &filter.until}}) {
            if (text->empty())
                continue;
            *slot = parse_capture_time(*text, first);
            if (!*slot)
                throw usage_error((slot == &filter.since ? "--since: \"" : "--until: \"") + *text +
                                  "\" is no time (seconds, 2027-01-03T14:58:01, +SECONDS)");
        }
        for (const capture_event &e : capture_events(records)) {
            if (!wanted(e, filter))
                continue;
            if (ctx.json())
                std::cout << json_text(event_json(e)) << '\n';
            else
                std::cout << event_line(e) << '\n';
        }
        check_stdout();
        if (reader.error())
            throw failure("capture show: " + a->file + ": " + describe(*reader.error()));
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"capture show", "every exchange, notification and bind of a capture file, decoded",
     "vsanctl capture show zoned.pcapng --request name_to_id", define_show},
};

} // namespace

std::span<const verb> capture_verbs() { return verbs; }

} // namespace vsanctl
