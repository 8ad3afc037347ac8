/*
 * Carries out the database's control verbs and turns their outcome into the JSON answer. Three of
 * the four run their body inside answered(): the helpers throw refused when a request cannot be
 * met, and answered() makes that the error answer. Verbs that alter records build a change and
 * hand it to the target's commit(). Notifications are appended last, so a refused request sends
 * nothing.
 */
#include "control.hpp"

#include "notes.hpp"
#include "seed.hpp"
#include "value_json.hpp"
#include "vsan_host.h"

namespace vsan::sim {
namespace {

using nlohmann::json;

// A control request that cannot be carried out; its text is the answer's error.
struct refused {
    std::string why;
};

// Reads a required number, with both bounds inclusive. A missing key and a bad value are refused
// with different texts, both naming the key.
uint32_t number(const json &req, const char *key, uint64_t lo = 0, uint64_t hi = UINT32_MAX)
{
    if (!req.contains(key))
        throw refused{std::string("missing \"") + key + "\""};
    const json &v = req.at(key);
    std::optional<uint64_t> n = whole_number(v);
    if (!n || *n < lo || *n > hi)
        throw refused{std::string("\"") + key + "\" must be a number from " + std::to_string(lo) + " to " +
                      std::to_string(hi)};
    // The cast loses nothing as long as hi stays within 32 bits, as it does for the callers here.
    return static_cast<uint32_t>(*n);
}

// Nothing means the member is absent and the caller builds the payload itself; a member that is
// present but malformed is refused instead.
std::optional<bytes> payload_hex(const json &req)
{
    if (!req.contains("payload_hex"))
        return std::nullopt;
    const json &v = req.at("payload_hex");
    std::optional<bytes> b = v.is_string() ? from_hex(v.get<std::string>()) : std::nullopt;
    if (!b)
        throw refused{"\"payload_hex\" must be an even number of hex digits"};
    return b;
}

// emit_one switches on these results and its default branch stands for iscsi_list, so a kind added
// here needs its own case there.
uint32_t kind_of(const std::string &kind)
{
    if (kind == "vsan_deleted")
        return VSAN_HOST_NOTIFY_VSAN_DELETED;
    if (kind == "fctimer")
        return VSAN_HOST_NOTIFY_FCTIMER;
    if (kind == "range_config")
        return VSAN_HOST_NOTIFY_RANGE_CONFIG;
    if (kind == "iscsi_list")
        return VSAN_HOST_NOTIFY_ISCSI_LIST;
    throw refused{"unknown notification kind \"" + kind + "\""};
}

notification emit_one(const json &req, const database &db)
{
    if (!req.contains("kind") || !req.at("kind").is_string())
        throw refused{"missing \"kind\""};
    uint32_t kind = kind_of(req.at("kind").get<std::string>());
    // A raw payload wins over the other members: they are not read, and the database is not
    // consulted.
    if (std::optional<bytes> raw = payload_hex(req))
        return notes::raw(kind, std::move(*raw));
    switch (kind) {
    case VSAN_HOST_NOTIFY_VSAN_DELETED: {
        if (req.contains("words")) {
            const json &w = req.at("words");
            if (!w.is_array() || w.size() != 3)
                throw refused{"\"words\" must be an array of 3 numbers"};
            // Keying the words by position lets number() check each and name it in the error: [1,
            // 2, 4294967296] is refused because of "3".
            json three = {{"1", w[0]}, {"2", w[1]}, {"3", w[2]}};
            return notes::vsan_deleted(number(three, "1"), number(three, "2"), number(three, "3"));
        }
        uint32_t vsan = number(req, "vsan");
        // Counts the VSANs that would remain. With three in the database, naming one of them gives
        // 2 and naming an unknown id gives 3.
        auto others = static_cast<uint32_t>(db.vsans.size() - (db.find(vsan) ? 1 : 0));
        return notes::vsan_deleted(vsan, notes::removed_by_request, others);
    }
    case VSAN_HOST_NOTIFY_FCTIMER:
        return notes::fctimer(number(req, "timer"), 0, 0);
    case VSAN_HOST_NOTIFY_RANGE_CONFIG: {
        uint32_t vsan = number(req, "vsan");
        const vsan_record *v = db.find(vsan);
        if (!v)
            throw refused{"no VSAN " + std::to_string(vsan)};
        return notes::range_config(vsan, *v, notes::why::on_demand, 0, false);
    }
    default: {
        if (!req.contains("name") || !req.at("name").is_string())
            throw refused{"missing \"name\""};
        std::string name = req.at("name").get<std::string>();
        auto it = db.iscsi.find(name);
        // An unknown device is announced with list word 0 and the default membership; nothing is
        // stored for it.
        iscsi_record d = it == db.iscsi.end() ? iscsi_record{0, default_iscsi_vsans()} : it->second;
        return notes::iscsi_list(name, d);
    }
    }
}

// Catches refused alone; other exceptions, such as std::bad_alloc, pass on to the caller.
template <class Verb>
json answered(Verb verb)
{
    try {
        return verb();
    } catch (const refused &r) {
        return {{"ok", false}, {"error", r.why}};
    }
}

const json ok = {{"ok", true}};

} // namespace

json control_dump(control_target &t)
{
    return {{"ok", true}, {"state", dump(t.db())}};
}

json control_reset(control_target &t)
{
    return answered([&] {
        change c;
        // replace_all() takes its database by value, so the seed is copied and stays intact for
        // the next reset.
        c.replace_all(t.seeded());
        if (!t.commit(c))
            throw refused{"the state file could not be written"};
        return ok;
    });
}

json control_emit(const json &req, std::vector<notification> &notes, control_target &t)
{
    return answered([&] {
        notes.push_back(emit_one(req, t.db()));
        return ok;
    });
}

json control_fctimer_set(const json &req, std::vector<notification> &notes, control_target &t)
{
    return answered([&] {
        uint32_t selector = number(req, "selector");
        // The VSAN id must be in range, but it need not exist in the database.
        uint32_t vsan = number(req, "vsan", vsan_min, vsan_max);
        uint32_t value = number(req, "value");
        change c;
        // 4294967295 stands for "no timer" and removes the entry, while 4294967294 is still
        // stored. The notification carries the value in both cases.
        if (value == no_timer_value)
            c.erase_timer({selector, vsan});
        else
            c.put_timer({selector, vsan}, value);
        // Built before the commit, so a failure while building it leaves the database unchanged;
        // appended after it, so a failed commit announces nothing.
        notification n = notes::fctimer(value, selector, vsan);
        if (!t.commit(c))
            throw refused{"the state file could not be written"};
        notes.push_back(std::move(n));
        return ok;
    });
}

} // namespace vsan::sim
