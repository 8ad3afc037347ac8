/*
 * Groups the records of a capture into events and renders each as a line of text or a JSON object.
 * capture_events walks the records once and joins a request with the reply or release that ends
 * it; wanted then filters, and event_json and event_line choose a renderer by the kind of the
 * event's first record. Events point into the record vector, so it must outlive them and must not
 * be changed meanwhile. parse_capture_time yields the nanosecond limits that wanted compares.
 */
#include "capture_show.hpp"

#include <fnmatch.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>

#include <vsan.h>
#include <vsan_host.h>

#include "capture_args.hpp"
#include "decoding.hpp"
#include "errors.hpp"
#include "hex.hpp"

namespace vsanctl {

namespace {

using vsan::capture::kind;
using vsan::capture::record;

using exchange_key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // section, pid, session, token

// The same token in another section, process or session belongs to another exchange, so all four
// must agree before a reply is joined to a request.
exchange_key key_of(const record &r) { return {r.section, r.h.pid, r.h.session, r.h.token}; }

// Gives the symbolic name, such as "EINTR" for 4, an empty string for 0, and "errno N" for a
// number the C library has no name for.
std::string errno_name(uint32_t e)
{
    if (e == 0)
        return "";
    const char *name = strerrorname_np(static_cast<int>(e));
    return name ? name : "errno " + std::to_string(e);
}

// JSON output says null for no error, where errno_name would give an empty string.
json errno_json(uint32_t e) { return e == 0 ? json() : json(errno_name(e)); }

// The long form keeps all nine digits, the short one cuts to microseconds without rounding:
// 1500000999 ns gives "1970-01-01T00:00:01.500000999Z" or "00:00:01.500000".
std::string utc_text(uint64_t ns, bool date)
{
    const auto secs = static_cast<std::time_t>(ns / 1000000000u);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    if (date)
        (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lluZ", tm.tm_year + 1900,
                            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                            static_cast<unsigned long long>(ns % 1000000000u));
    else
        (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06llu", tm.tm_hour, tm.tm_min, tm.tm_sec,
                            static_cast<unsigned long long>(ns % 1000000000u / 1000u));
    return text;
}

// The unit changes at one millisecond: 1500 ns gives "1.5 us" and 2500000 ns gives "2.500 ms".
std::string latency_text(uint64_t ns)
{
    char text[32];
    if (ns < 1000000)
        (void)std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
    else
        (void)std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// Looks like "east[412]#3": name, pid, session. A record without a session, or whose session has
// an empty name, shows "?" as the name.
std::string session_label(const record &r)
{
    std::string name = r.session && !r.session->name.empty() ? r.session->name : "?";
    return name + "[" + std::to_string(r.h.pid) + "]#" + std::to_string(r.h.session);
}

std::string payload_hex(const record &r) { return to_hex(r.payload, r.stored); }

// "key=value" for each member; text quoted, the rest as JSON.
std::string pairs_text(const json &doc)
{
    std::string out;
    if (!doc.is_object())
        return out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!out.empty())
            out += ' ';
        // The replace handler turns bytes that are not UTF-8 into the replacement character; by
        // default dump would throw on them, and captured text can hold any bytes.
        out += it.key() + "=" + it.value().dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return out;
}

// The decoded fields of a reply or notification, without its status members.
std::string fields_text(const json &doc, std::initializer_list<const char *> skip)
{
    std::string out;
    for (const auto &[key, value] : flatten(doc)) {
        bool skipped = false;
        // A name is compared with the whole flattened key, so a key that merely contains it is
        // kept.
        for (const char *s : skip)
            skipped = skipped || key == s;
        if (skipped)
            continue;
        if (!out.empty())
            out += ' ';
        out.append(key).append("=").append(value);
    }
    return out;
}

// The reply is decoded by the name of its request's opcode. For an opcode without a name the
// result is an empty object marked as not decoded, so lookups of a status in it find nothing.
decoded decode_captured_reply(const record &req, const record &rep)
{
    const char *name = vsan_request_name(req.h.opcode);
    if (!name)
        return {json::object(), false};
    return decode_reply(name, bytes(rep.payload, rep.payload + rep.stored));
}

// The members every JSON event starts with, whatever its type. session_name is null when the
// record has no session.
json base_json(const char *type, const record &r)
{
    return {{"type", type},
            {"offset", r.offset},
            {"time", utc_text(r.time_ns, true)},
            {"time_ns", r.time_ns},
            {"pid", r.h.pid},
            {"thread", r.h.thread},
            {"session", r.h.session},
            {"session_name", r.session ? json(r.session->name) : json()},
            {"manager_side", (r.h.flags & vsan::capture::flag_manager) != 0}};
}

// The order of the tests matters: a reply is looked at before a release, and a reply record with a
// negative result counts as a failed receive. Interrupted receives of a known exchange never get
// here as a reply, since capture_events only counts them. exchange_line compares these same
// strings, so a changed word must change there too.
std::string outcome_of(const capture_event &e)
{
    if (e.first->h.result == -1)
        return "send_failed";
    if (e.reply && e.reply->h.result >= 0)
        return "replied";
    if (e.reply)
        return "receive_failed";
    if (e.drop)
        return "released_unanswered";
    return "unanswered";
}

json exchange_json(const capture_event &e)
{
    const record &req = *e.first;
    json doc = base_json("exchange", req);
    const char *name = vsan_request_name(req.h.opcode);
    doc["request"] = name ? json(name) : json();
    doc["opcode"] = req.h.opcode;
    doc["token"] = req.h.token;
    doc["destination"] = to_hex(req.h.dest, sizeof req.h.dest);
    std::string why;
    doc["args"] = request_args(req.h.opcode, req.payload, req.stored, why);
    if (doc["args"].is_null())
        doc["args_error"] = why;
    doc["request_payload"] = payload_hex(req);
    doc["payload_cut"] = req.cut();
    doc["outcome"] = outcome_of(e);
    // The error comes from the send when that failed, otherwise from the record that ended the
    // exchange; with neither it is 0, which becomes null.
    doc["errno"] = errno_json(req.h.result == -1 ? req.h.error : e.reply ? e.reply->h.error : 0);
    doc["interrupted"] = e.interrupted;
    // Both branches set the same four members, so a reader of the JSON finds them in every
    // exchange, null where there was no successful reply.
    if (e.reply && e.reply->h.result >= 0) {
        decoded d = decode_captured_reply(req, *e.reply);
        doc["reply_payload"] = payload_hex(*e.reply);
        doc["reply"] = d.doc;
        doc["status"] = d.doc.contains("status") ? d.doc["status"] : json();
        doc["status_name"] = d.doc.contains("status_name") ? d.doc["status_name"] : json();
    } else {
        doc["reply_payload"] = nullptr;
        doc["reply"] = nullptr;
        doc["status"] = nullptr;
        doc["status_name"] = nullptr;
    }
    // A recorded latency of 0 counts as not measured, and the difference of the two record times
    // is used: a request at 1000 ns and a reply at 4500 ns give 3500. Without a reply it is null.
    doc["latency_ns"] = e.reply && e.reply->h.latency_ns ? json(e.reply->h.latency_ns)
                        : e.reply                        ? json(e.reply->time_ns - req.time_ns)
                                                         : json();
    return doc;
}

std::string exchange_line(const capture_event &e)
{
    const record &req = *e.first;
    std::string line = utc_text(req.time_ns, false) + "  " + session_label(req) + "  ";
    const char *name = vsan_request_name(req.h.opcode);
    line += name ? name : "opcode " + std::to_string(req.h.opcode);
    std::string why;
    json args = request_args(req.h.opcode, req.payload, req.stored, why);
    // Arguments that cannot be shown are replaced by the raw payload. The reason is added only for
    // a named request, since for an unknown opcode the line already shows the number.
    if (!args.is_null()) {
        std::string text = pairs_text(args);
        if (!text.empty())
            line += " " + text;
    } else {
        line += " payload=" + payload_hex(req) + (name ? " (" + why + ")" : "");
    }
    line += "  ->  ";
    const std::string outcome = outcome_of(e);
    if (outcome == "send_failed")
        return line + "send failed: " + errno_name(req.h.error);
    if (outcome == "unanswered")
        return line + "no reply";
    if (outcome == "released_unanswered")
        return line + "no reply (released)";
    // Only "replied" and "receive_failed" are left here, and both imply a reply record; the
    // returns above must stay ahead of this dereference.
    const record &rep = *e.reply;
    const std::string latency = "  (" + latency_text(rep.h.latency_ns ? rep.h.latency_ns : rep.time_ns - req.time_ns) +
                                (e.interrupted ? ", " + std::to_string(e.interrupted) + " interrupted" : "") + ")";
    if (outcome == "receive_failed")
        return line + "receive failed: " + errno_name(rep.h.error) + latency;
    if (!name)
        return line + "reply " + payload_hex(rep) + latency;
    decoded d = decode_captured_reply(req, rep);
    // A status without a name may be null or absent in the decoded document; both cases fall back
    // to the number in hex.
    std::string status = d.doc.value("status_name", json()).is_string() ? d.doc["status_name"].get<std::string>()
                                                                         : status_hex(d.doc.value("status", 0u));
    // The status is printed just before, and the other names skipped here would only repeat what
    // the line already tells or add bulk.
    std::string fields = fields_text(d.doc, {"reply", "opcode", "size", "status", "status_name", "status_text"});
    return line + status + (fields.empty() ? "" : " " + fields) + latency;
}

json notification_json(const capture_event &e)
{
    const record &r = *e.first;
    json doc = base_json("notification", r);
    decoded d = decode_notification(r.h.opcode, r.payload, r.stored);
    // Stays null when the decoder gave no kind; the opcode member below still identifies the
    // notification.
    doc["notification"] = d.doc.value("kind", json());
    doc["opcode"] = r.h.opcode;
    doc["payload"] = payload_hex(r);
    doc["fields"] = d.doc;
    return doc;
}

std::string notification_line(const capture_event &e)
{
    const record &r = *e.first;
    decoded d = decode_notification(r.h.opcode, r.payload, r.stored);
    json kind_name = d.doc.value("kind", json());
    std::string line = utc_text(r.time_ns, false) + "  " + session_label(r) + "  notification " +
                       (kind_name.is_string() ? kind_name.get<std::string>() : status_hex(r.h.opcode));
    std::string fields = fields_text(d.doc, {"kind", "opcode", "size", "status", "status_name", "status_text"});
    // Whatever fields were decoded stay on the line, and the raw payload follows them so that
    // nothing of the record is lost.
    if (!d.ok)
        fields += std::string(fields.empty() ? "" : " ") + "(undecodable: " + payload_hex(r) + ")";
    return line + (fields.empty() ? "" : " " + fields);
}

json bind_json(const capture_event &e)
{
    const record &r = *e.first;
    json doc = base_json("bind", r);
    // The payload of a bind is the name itself; its length is the stored count, not the position
    // of a terminator.
    doc["name"] = std::string(reinterpret_cast<const char *>(r.payload), r.stored);
    // The result is signed in the record but a session number is unsigned, so the cast keeps
    // numbers above 0x7FFFFFFF from showing as negative.
    doc["result"] = static_cast<uint32_t>(r.h.result);
    doc["errno"] = errno_json(r.h.error);
    return doc;
}

std::string bind_line(const capture_event &e)
{
    const record &r = *e.first;
    // Going through a JSON string gives quotes and escapes, so a name holding a line break cannot
    // split the output line.
    json name = std::string(reinterpret_cast<const char *>(r.payload), r.stored);
    std::string line = utc_text(r.time_ns, false) + "  " + session_label(r) + "  bind " +
                       name.dump(-1, ' ', false, json::error_handler_t::replace) + "  ->  ";
    // Only all ones means failure. A plain test for a negative result would also reject a session
    // such as 0x80000001, which is shown as 2147483649.
    if (static_cast<uint32_t>(r.h.result) == 0xFFFFFFFFu)
        return line + "failed: " + errno_name(r.h.error);
    return line + "session " + std::to_string(static_cast<uint32_t>(r.h.result));
}

// A reply or release whose request the capture does not hold.
json lone_json(const capture_event &e)
{
    const record &r = *e.first;
    // event_json sends only replies and releases here, so whatever is not a reply is a release.
    json doc = base_json(r.h.kind == kind::reply ? "reply" : "drop", r);
    const char *name = vsan_request_name(r.h.opcode);
    doc["request"] = name ? json(name) : json();
    doc["opcode"] = r.h.opcode;
    doc["token"] = r.h.token;
    doc["result"] = r.h.result;
    doc["errno"] = errno_json(r.h.error);
    doc["payload"] = payload_hex(r);
    return doc;
}

std::string lone_line(const capture_event &e)
{
    const record &r = *e.first;
    std::string line = utc_text(r.time_ns, false) + "  " + session_label(r) + "  " +
                       (r.h.kind == kind::reply ? "reply" : "release") + " of token " + std::to_string(r.h.token) +
                       " (its request is not in the capture)  ->  ";
    // On success the payload is shown in hex, or "ok" when the record stored none.
    if (r.h.result < 0)
        return line + "failed: " + errno_name(r.h.error);
    return line + (r.stored ? payload_hex(r) : "ok");
}

} // namespace

// One pass over the records in their given order. Each event is appended when its first record is
// met, and later records of the same exchange fill it in place, so events keep the order in which
// they began.
std::vector<capture_event> capture_events(const std::vector<record> &records)
{
    std::vector<capture_event> events;
    // Exchanges still waiting for an end, as indexes into events; pointers would dangle when
    // push_back moves the elements.
    std::map<exchange_key, size_t> open;
    for (const record &r : records) {
        switch (r.h.kind) {
        case kind::request:
            events.push_back({&r});
            // A request that could not be sent gets its event but is not left open, as no reply
            // can follow. A later request with the same key takes over the entry, and the earlier
            // one stays unanswered.
            if (r.h.result != -1)
                open[key_of(r)] = events.size() - 1;
            break;
        case kind::reply: {
            auto it = open.find(key_of(r));
            // With no open request to join, the reply becomes an event of its own.
            if (it == open.end()) {
                events.push_back({&r});
                break;
            }
            capture_event &e = events[it->second];
            // A receive interrupted by a signal does not end the exchange: the entry stays open so
            // that a later receive can still supply the reply. Two interruptions and then an
            // answer give one event with interrupted = 2.
            if (r.h.result < 0 && r.h.error == EINTR) {
                e.interrupted++;
                break;
            }
            e.reply = &r;
            open.erase(it);
            break;
        }
        case kind::drop: {
            auto it = open.find(key_of(r));
            if (it != open.end()) {
                events[it->second].drop = &r;
                open.erase(it);
            } else if (r.h.result == -1) {
                // A successful release without an open request is left out, because an earlier
                // reply may already have closed that exchange. Only a failed one is worth an event
                // of its own.
                events.push_back({&r});
            }
            break;
        }
        case kind::notification:
        case kind::bind:
            events.push_back({&r});
            break;
        }
    }
    return events;
}

bool wanted(const capture_event &e, const capture_filter &f)
{
    const record &r = *e.first;
    if (f.opcode != 0) {
        // Notifications and binds are not requests, so they are dropped even if their opcode field
        // happens to hold the same number. Lone replies and releases pass when the opcode matches.
        if (r.h.kind == kind::notification || r.h.kind == kind::bind || r.h.opcode != f.opcode)
            return false;
    }
    if (!f.session.empty()) {
        // A missing session is matched as an empty name: the pattern "*" accepts it, "east" does
        // not.
        const char *name = r.session ? r.session->name.c_str() : "";
        if (fnmatch(f.session.c_str(), name, 0) != 0)
            return false;
    }
    // The time tested is that of the first record, so an exchange is chosen by when it began, even
    // if its reply falls outside the limits.
    if (f.since && r.time_ns < *f.since)
        return false;
    if (f.until && r.time_ns > *f.until)
        return false;
    return true;
}

json event_json(const capture_event &e)
{
    switch (e.first->h.kind) {
    case kind::request: return exchange_json(e);
    case kind::notification: return notification_json(e);
    case kind::bind: return bind_json(e);
    case kind::reply:
    case kind::drop: return lone_json(e);
    }
    // Reached only for a value outside the enumeration. There is no default case, so a compiler
    // can warn when a new kind is not handled.
    return nullptr;
}

std::string event_line(const capture_event &e)
{
    switch (e.first->h.kind) {
    case kind::request: return exchange_line(e);
    case kind::notification: return notification_line(e);
    case kind::bind: return bind_line(e);
    case kind::reply:
    case kind::drop: return lone_line(e);
    }
    return "";
}

// Tries the forms in turn: a leading "+", then plain seconds, then a date. A date also starts with
// digits, but strtold stops at its first "-", so the seconds form refuses it and the shape check
// gets its chance.
std::optional<uint64_t> parse_capture_time(const std::string &text, uint64_t first_ns)
{
    auto seconds = [](const std::string &s) -> std::optional<long double> {
        // strtold itself would accept leading blanks, a sign, "inf" or "nan"; asking for a digit
        // first rules those out.
        if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0]))))
            return std::nullopt;
        errno = 0;
        char *end = nullptr;
        long double v = std::strtold(s.c_str(), &end);
        // The upper limit keeps the later conversion in range: 1.8e10 seconds are 1.8e19 ns, just
        // below the 64-bit maximum of about 1.845e19.
        if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > 1.8e10L)
            return std::nullopt;
        return v;
    };
    if (!text.empty() && text[0] == '+') {
        auto v = seconds(text.substr(1));
        if (!v)
            return std::nullopt;
        // With first_ns 1000, "+1.5" gives 1500001000.
        return first_ns + static_cast<uint64_t>(*v * 1e9L);
    }
    if (auto v = seconds(text))
        return static_cast<uint64_t>(*v * 1e9L);
    // YYYY-MM-DD[T ]HH:MM:SS, each field its digits exactly.
    static const char shape[] = "dddd-dd-dd?dd:dd:dd";
    // Leaves out the terminating null, so the shape is 19 characters long; anything longer in text
    // is treated as a fraction or "Z" below.
    const size_t length = sizeof shape - 1;
    if (text.size() < length)
        return std::nullopt;
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                        : shape[i] == '?' ? (c == 'T' || c == ' ')
                                          : c == shape[i];
        if (!ok)
            return std::nullopt;
    }
    // The shape check has already proved these positions to be digits, so stoi cannot throw, and
    // four digits at most fit an int.
    auto field = [&](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
    std::tm tm{};
    tm.tm_year = field(0, 4);
    tm.tm_mon = field(5, 2);
    tm.tm_mday = field(8, 2);
    tm.tm_hour = field(11, 2);
    tm.tm_min = field(14, 2);
    tm.tm_sec = field(17, 2);
    std::string rest = text.substr(length);
    if (!rest.empty() && rest.back() == 'Z')
        rest.pop_back();
    long double fraction = 0;
    if (!rest.empty()) {
        // The added 0 lets ".25" pass the digit test in seconds, giving 0.25 and so 250000000 ns.
        // Because "5" would likewise pass as "05", the first character must also be a point.
        auto v = seconds("0" + rest);
        if (rest[0] != '.' || !v)
            return std::nullopt;
        fraction = *v;
    }
    // struct tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, unlike mktime, so the local time zone does not shift the
    // limit. A negative result, a time before 1970, is refused because the return type is
    // unsigned.
    const std::time_t t = timegm(&tm);
    if (t < 0)
        return std::nullopt;
    return static_cast<uint64_t>(t) * 1000000000u + static_cast<uint64_t>(fraction * 1e9L);
}

} // namespace vsanctl
