/*
 * Sends captured requests through an open session again and reports where the answers differ from
 * the captured ones. replay() filters the exchanges and the notifications, sorts both by time and
 * ties each notification to the exchange before it. replayer then sends one exchange at a time,
 * compares its reply and gathers the notifications it brought, and compares notifications only
 * after the last exchange. All findings land in one replay_result, which replay_json and
 * print_replay turn into output. The sorted lists point into the caller's capture files, while the
 * result holds copies.
 */
#include "replay.hpp"

#include <algorithm>
#include <cerrno>
#include <fnmatch.h>
#include <map>
#include <ostream>

#include <vsan.h>
#include <vsan_host.h>

#include "decoding.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "hex.hpp"
#include "names.hpp"

namespace vsanctl {

namespace {

using vsan::capture::captured_note;
using vsan::capture::exchange;

constexpr int unanswered_wait_ms = 1000; // for a request the capture saw no reply to

// Borrowed pointers into the capture files, so that sorting moves no payloads.
struct timed_exchange {
    const exchange *e;
    const std::string *file;
};

struct timed_note {
    const captured_note *n;
    long at = -1; // the last exchange sent before it was handed out, in replay order (-1: none)
};

struct seen_note {
    // A position in replay order counted from 0, unlike the index of a difference, which counts
    // from 1.
    size_t after; // the exchange it came after
    uint32_t opcode;
    bytes payload;
    // Set once a captured notification has claimed this one, so two equal captured ones need two
    // in the replay.
    bool matched = false;
};

std::string note_name(uint32_t opcode)
{
    const char *name = vsan_host_notification_name(opcode);
    return name ? name : std::to_string(opcode);
}

// Gives the decoded fields as "key=value, key=value", without the three keys that describe the
// notification as a whole. When no other field is left, the payload is shown in hex.
std::string note_text(uint32_t opcode, const bytes &payload)
{
    decoded d = decode_notification(opcode, payload.data(), static_cast<uint32_t>(payload.size()));
    std::string out;
    for (const auto &[k, v] : flatten(d.doc))
        if (k != "notification" && k != "opcode" && k != "size")
            out.append(out.empty() ? "" : ", ").append(k).append("=").append(v);
    return out.empty() ? to_hex(payload) : out;
}

// The fields of two replies of a request that differ, by the library's decoder.
std::vector<std::pair<std::string, std::pair<std::string, std::string>>>
field_differences(uint32_t opcode, const bytes &captured, const bytes &got)
{
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
    std::vector<std::pair<std::string, std::string>> a, b;
    try {
        a = flatten(decode_reply(std::to_string(opcode), captured).doc);
        b = flatten(decode_reply(std::to_string(opcode), got).doc);
    } catch (const usage_error &) {
        a.clear(); // no decoder: the bytes alone
        b.clear();
    }
    std::map<std::string, std::string> in_b(b.begin(), b.end()), in_a(a.begin(), a.end());
    for (const auto &[k, v] : a) {
        // A field found on one side only is reported with "(none)" for the other: this loop covers
        // fields missing from got, the next one those missing from captured.
        auto it = in_b.find(k);
        std::string other = it == in_b.end() ? "(none)" : it->second;
        if (other != v)
            out.push_back({k, {v, other}});
    }
    for (const auto &[k, v] : b)
        if (!in_a.contains(k))
            out.push_back({k, {"(none)", v}});
    // Reached when there is no decoder and also when the decoded fields all agree. The caller has
    // already seen that the replies differ, so there must be at least one entry.
    if (out.empty())
        out.push_back({"bytes", {to_hex(captured), to_hex(got)}});
    return out;
}

class replayer {
public:
    // The target is copied, so clearing can_barrier during the run does not reach the caller; the
    // result is filled in place.
    replayer(replay_target target, replay_result &r) : t_(target), r_(r) {}

    void run(const std::vector<timed_exchange> &order, const std::vector<timed_note> &notes)
    {
        for (size_t i = 0; i < order.size(); ++i) {
            send(i, *order[i].e, *order[i].file);
            // Must follow each send directly, because a notification is filed under the exchange
            // after which it was collected.
            collect_notes(i);
        }
        compare_notes(order, notes);
    }

private:
    void differ(size_t i, const exchange &e, const std::string &file, std::string field, std::string captured,
                std::string got)
    {
        r_.differences.push_back({i + 1, e.offset, file, e.opcode, e.session_name, std::move(field),
                                  std::move(captured), std::move(got)});
    }

    // Sends one exchange and judges its reply. A reply on one side only is a difference in itself;
    // with replies on both sides the bytes decide, and the decoders only serve to name what
    // differs.
    void send(size_t i, const exchange &e, const std::string &file)
    {
        ++r_.replayed;
        // The session is taken to stand at VDC 1 between requests, so it is switched only for
        // another VDC and put back right after the answer.
        uint32_t vdc = vdc_of(e.dest);
        if (vdc != 1)
            (void)vsan_host_set_vdc(t_.session, vdc);
        (void)vsan_host_set_thread_timeout(
            e.answered ? t_.wait_ms : t_.wait_ms < 0 ? unanswered_wait_ms : std::min(t_.wait_ms, unanswered_wait_ms));
        // An empty vector may hand out a null data pointer, so an empty request points at this
        // byte with size 0.
        static const uint8_t none = 0;
        mts_msg reply{};
        uint32_t status = vsan_mts_msg_send_recv(t_.session, e.request.empty() ? &none : e.request.data(),
                                                 static_cast<uint32_t>(e.request.size()), &reply, e.opcode);
        if (vdc != 1)
            (void)vsan_host_set_vdc(t_.session, 1);
        bool got_reply = status == VSAN_OK;
        bytes got;
        if (got_reply) {
            const auto *p = static_cast<const uint8_t *>(mts_payload_get(&reply));
            // The bytes are copied out before mts_drop gives the message up.
            got.assign(p, p + mts_payload_size(&reply));
            mts_drop(t_.session, &reply);
        }
        // One reply can add several differences, yet the exchange counts once, as matched or as
        // differed.
        const size_t before = r_.differences.size();
        if (!e.answered && got_reply)
            differ(i, e, file, "reply", "(none)", to_hex(got));
        else if (e.answered && !got_reply)
            differ(i, e, file, "reply", to_hex(e.reply), "(none: " + status_words(status) + ")");
        else if (e.answered) {
            // A captured reply that was cut holds only the beginning, so the new one has to start
            // with those bytes and may be longer.
            bool same = e.reply_cut ? got.size() >= e.reply.size() && std::equal(e.reply.begin(), e.reply.end(), got.begin())
                                    : got == e.reply;
            if (!same)
                for (auto &[field, values] : field_differences(e.opcode, e.reply, got))
                    differ(i, e, file, field, values.first, values.second);
        }
        if (r_.differences.size() == before)
            ++r_.matched;
        else
            ++r_.differed;
    }

    // A control round trip behind the request: its notifications, sent
    // before the answer on the same connection, have all come.
    void collect_notes(size_t i)
    {
        if (!t_.can_barrier)
            return;
        char *answer = nullptr;
        if (vsan_host_sim_control(t_.session, "{\"op\":\"status\"}", &answer) != 0) {
            // One failed control call ends the collecting for the rest of the run, and
            // compare_notes then reports notifications as not compared.
            t_.can_barrier = false;
            return;
        }
        std::free(answer);
        mts_msg note{};
        // With a wait of 0 the loop takes what has already arrived and stops at the first call
        // that brings nothing.
        while (vsan_host_next_notification(t_.session, &note, 0) == 0) {
            const auto *p = static_cast<const uint8_t *>(mts_payload_get(&note));
            seen_.push_back({i, vsan_host_msg_opcode(&note), bytes(p, p + mts_payload_size(&note))});
            mts_drop(t_.session, &note);
        }
    }

    // Each note the capture saw is matched by one the replay brought with
    // the same bytes, from a request no later than the first one captured
    // after it was handed out: a client is handed a notification after its
    // request was sent, often much later, while the request's own record
    // (the time its send returned, in another process) may come a little
    // after the handing out.  One the capture did not see is counted, not
    // a difference: the captured process may never have read it.
    void compare_notes(const std::vector<timed_exchange> &order, const std::vector<timed_note> &notes)
    {
        r_.notes_compared = t_.can_barrier;
        if (!t_.can_barrier || order.empty())
            return;
        for (const timed_note &tn : notes) {
            // A cut payload cannot be matched by its bytes, so such a notification is left out of
            // every count.
            if (tn.n->cut)
                continue;
            ++r_.notes_captured;
            // With ten exchanges, at = 3 admits notifications collected up to position 4, at = -1
            // only those of position 0, and at = 9 is held at 9, the last position.
            const size_t bound = std::min(static_cast<size_t>(tn.at + 1), order.size() - 1);
            // seen_ is in replay order, so the earliest unclaimed notification that fits is taken.
            auto it = std::find_if(seen_.begin(), seen_.end(), [&](const seen_note &s) {
                return !s.matched && s.after <= bound && s.opcode == tn.n->opcode && s.payload == tn.n->payload;
            });
            if (it != seen_.end()) {
                it->matched = true;
                ++r_.notes_matched;
                continue;
            }
            ++r_.notes_missing;
            // A notification handed out before any exchange is reported under the first one.
            const size_t index = tn.at < 0 ? 0 : static_cast<size_t>(tn.at);
            const timed_exchange &te = order[index];
            differ(index, *te.e, *te.file, "notification " + note_name(tn.n->opcode),
                   note_text(tn.n->opcode, tn.n->payload), "(none)");
        }
        for (const auto &s : seen_)
            r_.notes_extra += s.matched ? 0 : 1;
        // send() tallied before the missing notifications were known, so the totals have to be
        // made again.
        recount();
    }

    // Exchanges that differ, notifications included.
    void recount()
    {
        // One flag per exchange, so several differences of one exchange count once.
        std::vector<bool> bad(r_.replayed, false);
        for (const auto &d : r_.differences)
            if (d.index >= 1 && d.index <= bad.size())
                bad[d.index - 1] = true;
        r_.differed = static_cast<size_t>(std::count(bad.begin(), bad.end(), true));
        r_.matched = r_.replayed - r_.differed;
    }

    replay_target t_;
    replay_result &r_;
    std::vector<seen_note> seen_;
};

} // namespace

uint32_t vdc_of(const uint8_t dest[8])
{
    uint32_t w = static_cast<uint32_t>(dest[0]) << 24 | static_cast<uint32_t>(dest[1]) << 16 |
                 static_cast<uint32_t>(dest[2]) << 8 | dest[3];
    // The mask skips the second byte, which holds the VDC less one: FE 02 00 01 gives 2 + 1 = 3,
    // and FE 00 00 01 gives 1.
    return (w & 0xFF00FFFFu) == 0xFE000001u ? ((w >> 16) & 0xFFu) + 1 : 1;
}

replay_result replay(const std::vector<capture_file> &files, const std::string &session_pattern,
                     replay_target target)
{
    replay_result r;
    std::vector<timed_exchange> order;
    std::vector<uint32_t> pids;
    for (const auto &f : files) {
        for (const auto &e : f.log.exchanges) {
            if (!session_pattern.empty() && fnmatch(session_pattern.c_str(), e.session_name.c_str(), 0) != 0)
                continue;
            // A shortened request would not be the one that was captured. It takes no number in
            // the replay order and is listed in skipped instead.
            if (e.request_cut) {
                r.skipped.push_back(f.path + " byte " + std::to_string(e.offset) + ": " + request_label(e.opcode) +
                                    ": its payload is cut in the capture; not sent");
                continue;
            }
            order.push_back({&e, &f.path});
            pids.push_back(e.pid);
        }
    }
    // The files are merged by time here; a stable sort keeps records with equal times in the order
    // they were read.
    std::stable_sort(order.begin(), order.end(),
                     [](const timed_exchange &a, const timed_exchange &b) { return a.e->time_ns < b.e->time_ns; });
    std::vector<timed_note> notes;
    for (const auto &f : files)
        for (const auto &n : f.log.notes)
            if (session_pattern.empty() || std::find(pids.begin(), pids.end(), n.pid) != pids.end())
                notes.push_back({&n});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const timed_note &a, const timed_note &b) { return a.n->time_ns < b.n->time_ns; });
    size_t at = 0;
    for (auto &tn : notes) {
        // Both lists are sorted, so the cursor only moves forward. With exchanges at times 10, 20
        // and 30, a notification at 20 stops it at 2 and gets at = 1, the second exchange.
        while (at < order.size() && order[at].e->time_ns <= tn.n->time_ns)
            ++at;
        tn.at = static_cast<long>(at) - 1;
    }
    replayer(target, r).run(order, notes);
    return r;
}

json replay_json(const replay_result &r)
{
    json diffs = json::array();
    for (const auto &d : r.differences)
        diffs.push_back({{"index", d.index},
                         {"file", d.file},
                         {"offset", d.offset},
                         {"request", request_label(d.opcode)},
                         {"opcode", d.opcode},
                         {"session", d.session},
                         {"field", d.field},
                         {"captured", d.captured},
                         {"got", d.got}});
    // Null rather than zeros when notifications were not compared, so a reader can tell this from
    // a run in which none were captured.
    json notes = r.notes_compared ? json{{"captured", r.notes_captured},
                                         {"matched", r.notes_matched},
                                         {"missing", r.notes_missing},
                                         {"not_captured", r.notes_extra}}
                                  : json();
    return {{"replayed", r.replayed}, {"matched", r.matched},         {"differed", r.differed},
            {"differences", diffs},   {"notifications", notes},       {"skipped", r.skipped}};
}

void print_replay(std::ostream &os, const replay_result &r)
{
    for (const auto &d : r.differences)
        os << "#" << d.index << " " << request_label(d.opcode) << " (" << d.file << " byte " << d.offset
           << (d.session.empty() ? "" : ", session " + d.session) << "): " << d.field << ": captured " << d.captured
           << ", got " << d.got << "\n";
    // Without this case, zero differences among zero requests would read as "all matched".
    if (r.replayed == 0) {
        os << "replayed no request\n";
        return;
    }
    os << "replayed " << r.replayed << (r.replayed == 1 ? " request: " : " requests: ");
    if (r.differed == 0)
        os << (r.replayed == 1 ? "it matched" : "all matched");
    else
        os << r.matched << " matched, " << r.differed << " differed";
    if (r.notes_compared)
        os << "; notifications: " << r.notes_matched << " of " << r.notes_captured << " captured came";
    os << "\n";
}

} // namespace vsanctl
