#include "expectations.hpp"

#include <algorithm>
#include <fnmatch.h>
#include <stdexcept>
#include <tuple>

#include "service.hpp"

namespace vsan::sim::expect {

using nlohmann::json;

namespace {

// JSON text that never throws on bytes that are not UTF-8.
std::string text_of(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json value_of(const std::string &text)
{
    return json::parse(text, nullptr, false);
}

bool whole(const json &v)
{
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

uint64_t whole_member(const json &j, const char *key, const std::string &what)
{
    const json &v = j.at(key);
    if (!whole(v))
        throw std::invalid_argument("\"" + what + "\": \"" + key + "\" must be a whole number");
    return v.get<uint64_t>();
}

} // namespace

matcher make_matcher(const json &j, const std::string &what)
{
    matcher m;
    m.given = text_of(j);
    if (!j.is_object()) {
        m.what = matcher::kind::eq;
        m.values.push_back(m.given);
        return m;
    }
    if (j.size() != 1)
        throw std::invalid_argument("\"" + what +
                                    "\": a matcher is one of {\"eq\": V}, {\"any\": true}, {\"one_of\": [...]}, "
                                    "{\"range\": [LO, HI]}, {\"pattern\": \"...\"}");
    const std::string key = j.begin().key();
    const json &v = j.begin().value();
    if (key == "eq") {
        m.what = matcher::kind::eq;
        m.values.push_back(text_of(v));
        if (!v.is_object())
            m.given = m.values.back(); // shown as the plain value, however it was given
    } else if (key == "any") {
        if (!v.is_boolean() || !v.get<bool>())
            throw std::invalid_argument("\"" + what + "\": \"any\" must be true");
        m.what = matcher::kind::any;
    } else if (key == "one_of") {
        if (!v.is_array() || v.empty())
            throw std::invalid_argument("\"" + what + "\": \"one_of\" must be an array of at least one value");
        m.what = matcher::kind::one_of;
        for (const json &item : v)
            m.values.push_back(text_of(item));
    } else if (key == "range") {
        if (!v.is_array() || v.size() != 2 || !whole(v[0]) || !whole(v[1]) ||
            v[0].get<uint64_t>() > v[1].get<uint64_t>())
            throw std::invalid_argument("\"" + what + "\": \"range\" must be [LO, HI], whole numbers with LO <= HI");
        m.what = matcher::kind::range;
        m.lo = v[0].get<uint64_t>();
        m.hi = v[1].get<uint64_t>();
    } else if (key == "pattern") {
        if (!v.is_string())
            throw std::invalid_argument("\"" + what + "\": \"pattern\" must be a text");
        m.what = matcher::kind::pattern;
        m.pattern = v.get<std::string>();
    } else {
        throw std::invalid_argument("\"" + what + "\": unknown matcher \"" + key +
                                    "\" (eq, any, one_of, range, pattern)");
    }
    return m;
}

bool matcher::matches(const json *actual) const
{
    if (!actual)
        return false;
    switch (what) {
    case kind::any:
        return true;
    case kind::eq:
    case kind::one_of: {
        const std::string text = text_of(*actual);
        return std::find(values.begin(), values.end(), text) != values.end();
    }
    case kind::range:
        return whole(*actual) && actual->get<uint64_t>() >= lo && actual->get<uint64_t>() <= hi;
    case kind::pattern:
        return actual->is_string() &&
               fnmatch(pattern.c_str(), actual->get_ref<const std::string &>().c_str(), 0) == 0;
    }
    return false;
}

times make_times(const json &j)
{
    times t;
    if (whole(j)) {
        t.min = j.get<uint64_t>();
        t.max = t.min;
        return t;
    }
    if (!j.is_object() || j.empty())
        throw std::invalid_argument("\"times\" must be a whole number or {\"at_least\": N, \"at_most\": M}");
    for (const auto &item : j.items())
        if (item.key() != "at_least" && item.key() != "at_most")
            throw std::invalid_argument("\"times\": unknown member \"" + item.key() + "\"");
    t.min = j.contains("at_least") ? whole_member(j, "at_least", "times") : 0;
    t.max = j.contains("at_most") ? std::optional<uint64_t>(whole_member(j, "at_most", "times")) : std::nullopt;
    if (t.max && *t.max < t.min)
        throw std::invalid_argument("\"times\": \"at_most\" is below \"at_least\"");
    return t;
}

std::string times::text() const
{
    if (max && *max == 0)
        return "never";
    if (max && *max == min)
        return "exactly " + std::to_string(min);
    if (!max)
        return "at least " + std::to_string(min);
    if (min == 0)
        return "at most " + std::to_string(*max);
    return "between " + std::to_string(min) + " and " + std::to_string(*max);
}

namespace {

const json *member(const json &args, const std::string &name)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

bool session_meets(const std::optional<matcher> &m, std::string_view session)
{
    if (!m)
        return true;
    const json name = std::string(session);
    return m->matches(&name);
}

} // namespace

bool meets(const expectation &e, uint32_t opcode, const json &args, std::string_view session)
{
    if (e.opcode != opcode || !session_meets(e.session, session))
        return false;
    for (const auto &[name, m] : e.args)
        if (!m.matches(member(args, name)))
            return false;
    return true;
}

bool book::watches(uint32_t opcode) const noexcept
{
    return strict_owners_ > 0 || std::binary_search(watched_.begin(), watched_.end(), opcode);
}

void book::recount() noexcept
{
    // Only shrinks or keeps its room: add() reserved what it needs.
    watched_.clear();
    strict_owners_ = 0;
    for (const owner &o : owners_) {
        strict_owners_ += o.strict ? 1 : 0;
        for (const expectation &e : o.list)
            if (std::find(watched_.begin(), watched_.end(), e.opcode) == watched_.end())
                watched_.push_back(e.opcode);
    }
    std::sort(watched_.begin(), watched_.end());
}

owner &book::owner_named(const std::string &name)
{
    for (owner &o : owners_)
        if (o.name == name)
            return o;
    owner fresh;
    fresh.name = name;
    fresh.status = 0x40190114u; // handler_failed
    owners_.push_back(std::move(fresh));
    return owners_.back();
}

const owner *book::find(const std::string &name) const noexcept
{
    for (const owner &o : owners_)
        if (o.name == name)
            return &o;
    return nullptr;
}

uint64_t book::add(const std::string &owner_name, expectation e)
{
    watched_.reserve(watched_.size() + 1);
    owner &o = owner_named(owner_name);
    e.id = next_id_;
    o.list.push_back(std::move(e));
    ++next_id_;
    recount();
    return o.list.back().id;
}

void book::clear(const std::string &owner_name) noexcept
{
    std::erase_if(owners_, [&](const owner &o) { return o.name == owner_name; });
    recount();
}

void book::clear() noexcept
{
    owners_.clear();
    recount();
}

book::decision book::on_call(uint32_t opcode, const json &args, std::string_view session)
{
    // First what each owner makes of the call, then (once nothing can fail)
    // the counts and the records of unexpected calls.
    struct verdict {
        owner *o;
        expectation *taken; // nullptr: none matched
        bool past_count;
    };
    std::vector<verdict> verdicts;
    std::vector<unexpected_call> records;
    for (owner &o : owners_) {
        if (!session_meets(o.session, session))
            continue;
        expectation *newest = nullptr;
        expectation *open = nullptr;
        for (auto it = o.list.rbegin(); it != o.list.rend() && !open; ++it) {
            if (!meets(*it, opcode, args, session))
                continue;
            if (!newest)
                newest = &*it;
            if (it->count.allows_more(it->calls))
                open = &*it;
        }
        expectation *taken = open ? open : newest;
        // Calls of a request it expects nothing of are a lenient owner's
        // "uninteresting" calls: allowed and not reported.
        auto of_opcode = [&](const expectation &e) { return e.opcode == opcode; };
        if (!taken && !o.strict && std::none_of(o.list.begin(), o.list.end(), of_opcode))
            continue;
        verdicts.push_back({&o, taken, taken && !open});
        if (!taken || !open)
            records.push_back({0, std::nullopt, opcode, std::string(session), text_of(args), taken ? taken->id : 0, false});
    }

    decision d;
    const answer *chosen = nullptr;
    bool answered = false;
    for (const verdict &v : verdicts) {
        if (!v.taken || answered)
            continue;
        const expectation &e = *v.taken;
        chosen = e.calls < e.answers.size() ? &e.answers[e.calls] : &e.then;
        d.expectation = e.id;
        answered = true;
    }
    if (!answered) {
        for (const verdict &v : verdicts) {
            if (v.o->strict && !v.taken) {
                refusal_.what = answer::kind::status;
                refusal_.status = v.o->status;
                chosen = &refusal_;
                break;
            }
        }
    }
    // Nothing below allocates but the records' room, made first (and
    // given back should it fail halfway).
    std::size_t made = 0;
    try {
        for (const verdict &v : verdicts)
            if (!v.taken || v.past_count) {
                v.o->unexpected.emplace_back();
                ++made;
            }
    } catch (const std::bad_alloc &) {
        for (const verdict &v : verdicts)
            if ((!v.taken || v.past_count) && made > 0) {
                v.o->unexpected.pop_back();
                --made;
            }
        throw;
    }
    std::size_t r = 0;
    uint64_t ticket = records.empty() ? 0 : next_ticket_++;
    for (const verdict &v : verdicts) {
        if (v.taken)
            ++v.taken->calls;
        if (v.taken && !v.past_count)
            continue;
        unexpected_call &slot = v.o->unexpected.back();
        slot = std::move(records[r++]);
        slot.ticket = ticket;
        slot.refused = chosen == &refusal_ && v.o->strict && !v.taken;
        if (v.o->unexpected.size() > max_unexpected) {
            v.o->unexpected.pop_front();
            ++v.o->unexpected_dropped;
        }
    }
    d.ticket = ticket;
    if (chosen && chosen->what != answer::kind::serve)
        d.reply = chosen;
    else if (chosen && chosen->delay_ms)
        d.reply = chosen; // served, late
    return d;
}

void book::logged(uint64_t ticket, uint64_t index) noexcept
{
    if (ticket == 0)
        return;
    for (owner &o : owners_)
        for (auto it = o.unexpected.rbegin(); it != o.unexpected.rend(); ++it)
            if (it->ticket == ticket) {
                it->index = index;
                break;
            }
}

namespace {

// What differs between an expectation and a call, for verify.
json differences(const expectation &e, uint32_t opcode, const json &args, std::string_view session)
{
    json out = json::array();
    if (e.opcode != opcode)
        out.push_back({{"what", "request"}, {"expected", request_name(e.opcode)}, {"actual", request_name(opcode)}});
    if (e.session && !session_meets(e.session, session))
        out.push_back({{"what", "session"}, {"expected", value_of(e.session->given)}, {"actual", std::string(session)}});
    if (e.opcode == opcode) {
        for (const auto &[name, m] : e.args) {
            const json *actual = member(args, name);
            if (m.matches(actual))
                continue;
            json d = {{"what", "arg"}, {"arg", name}, {"expected", value_of(m.given)}};
            if (actual)
                d["actual"] = *actual;
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Closeness: its request first, then the fewest differences, then the newest.
using rank = std::tuple<int, std::size_t, uint64_t>;

template <class Item>
void keep_closest(std::vector<std::pair<rank, Item>> &best, rank r, Item item, std::size_t cap)
{
    best.emplace_back(r, std::move(item));
    std::sort(best.begin(), best.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (best.size() > cap)
        best.pop_back();
}

json expectation_json(const expectation &e)
{
    return {{"id", e.id},
            {"request", request_name(e.opcode)},
            {"args", value_of(e.given_args)},
            {"times", e.count.text()},
            {"calls", e.calls}};
}

} // namespace

json book::verify(const std::string &owner_name, const call_source &calls) const
{
    json unmet = json::array();
    json unexpected = json::array();
    uint64_t dropped = 0;
    if (const owner *o = find(owner_name)) {
        for (const expectation &e : o->list) {
            if (e.calls >= e.count.min)
                continue;
            std::vector<std::pair<rank, json>> best;
            calls(e.since, [&](const logged_call &c) {
                if (!session_meets(o->session, c.session))
                    return;
                static const json none = json::object();
                const json &args = c.args ? *c.args : none;
                json d = differences(e, c.opcode, args, c.session);
                if (d.empty())
                    return; // a call it took
                rank r{c.opcode == e.opcode ? 0 : 1, d.size(), UINT64_MAX - c.index};
                json item = {{"index", c.index},
                             {"request", request_name(c.opcode)},
                             {"session", std::string(c.session)},
                             {"args", args},
                             {"differs", std::move(d)}};
                keep_closest(best, r, std::move(item), max_closest);
            });
            json entry = expectation_json(e);
            entry["closest"] = json::array();
            for (auto &b : best)
                entry["closest"].push_back(std::move(b.second));
            unmet.push_back(std::move(entry));
        }
        for (const unexpected_call &u : o->unexpected) {
            json args = value_of(u.args);
            json entry = {{"request", request_name(u.opcode)}, {"session", u.session}, {"args", args}};
            if (u.index)
                entry["index"] = *u.index;
            entry["why"] = u.expectation ? "more calls than expected" : "no expectation matches";
            if (u.expectation)
                entry["id"] = u.expectation;
            entry["refused"] = u.refused;
            std::vector<std::pair<rank, json>> best;
            for (const expectation &e : o->list) {
                json d = differences(e, u.opcode, args, u.session);
                if (u.expectation == e.id)
                    d.push_back({{"what", "times"}, {"expected", e.count.text()}, {"actual", e.calls}});
                rank r{e.opcode == u.opcode ? 0 : 1, d.size(), UINT64_MAX - e.id};
                json item = expectation_json(e);
                item.erase("calls");
                item.erase("times");
                item["differs"] = std::move(d);
                keep_closest(best, r, std::move(item), max_closest);
            }
            entry["closest"] = json::array();
            for (auto &b : best)
                entry["closest"].push_back(std::move(b.second));
            unexpected.push_back(std::move(entry));
        }
        dropped = o->unexpected_dropped;
    }
    json answer = {{"ok", true},
                   {"satisfied", unmet.empty() && unexpected.empty() && dropped == 0},
                   {"unmet", std::move(unmet)},
                   {"unexpected", std::move(unexpected)}};
    if (dropped > 0)
        answer["unexpected_dropped"] = dropped;
    return answer;
}

json book::listing(const std::string &owner_name) const
{
    json list = json::array();
    if (const owner *o = find(owner_name)) {
        for (const expectation &e : o->list) {
            json item = expectation_json(e);
            if (e.session)
                item["session"] = value_of(e.session->given);
            json answers = json::array();
            for (const answer &a : e.answers)
                answers.push_back(value_of(a.given));
            item["answers"] = std::move(answers);
            item["then"] = value_of(e.then.given);
            item["satisfied"] = e.calls >= e.count.min && (!e.count.max || e.calls <= *e.count.max);
            list.push_back(std::move(item));
        }
    }
    return {{"ok", true}, {"expectations", std::move(list)}};
}

} // namespace vsan::sim::expect
