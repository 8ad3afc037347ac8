#include "exchanges.hpp"

#include <cstring>
#include <map>
#include <tuple>

namespace vsan::capture {

exchange_log read_exchanges(std::span<const uint8_t> bytes)
{
    exchange_log log;
    reader r(bytes);
    // (section, pid, session, token) -> the request waiting for its reply
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, size_t> waiting;
    record rec;
    while (r.next(rec)) {
        ++log.records;
        const header &h = rec.h;
        auto stored = [&rec] { return std::vector<uint8_t>(rec.payload, rec.payload + rec.stored); };
        if (h.kind == kind::request && h.result >= 0) {
            exchange e;
            e.offset = rec.offset;
            e.time_ns = rec.time_ns;
            e.pid = h.pid;
            e.session = h.session;
            e.token = h.token;
            e.opcode = h.opcode;
            e.session_name = rec.session ? rec.session->name : "";
            e.by_manager = (h.flags & flag_manager) != 0;
            std::memcpy(e.dest, h.dest, sizeof e.dest);
            e.request = stored();
            e.request_cut = rec.cut();
            waiting[{rec.section, h.pid, h.session, h.token}] = log.exchanges.size();
            log.exchanges.push_back(std::move(e));
        } else if (h.kind == kind::reply && h.result >= 0) {
            auto it = waiting.find({rec.section, h.pid, h.session, h.token});
            if (it == waiting.end())
                continue; // its request is not in the capture
            exchange &e = log.exchanges[it->second];
            e.answered = true;
            e.reply = stored();
            e.reply_cut = rec.cut();
            waiting.erase(it);
        } else if (h.kind == kind::notification) {
            log.notes.push_back({rec.offset, rec.time_ns, h.pid, h.opcode, stored(), rec.cut()});
        }
    }
    log.error = r.error();
    return log;
}

} // namespace vsan::capture
