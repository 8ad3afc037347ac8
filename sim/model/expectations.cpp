/*
 * Turns JSON descriptions of expected calls into matchers and counts, checks each incoming call
 * against them owner by owner, and reports the outcome as JSON text. make_matcher and make_times
 * build the parts of an expectation, which add() stores under its owner. on_call() then finds who
 * takes a call, counts it, picks the answer and files a record for owners that did not expect it;
 * logged() later ties those records to the log through a ticket. verify() and listing() read the
 * same owners back. Changes to an owner's expectations or strictness must be followed by
 * recount(), on which watches() relies.
 */
#include "expectations.hpp"

#include <algorithm>
#include <fnmatch.h>
#include <stdexcept>
#include <tuple>

#include "codec/show.hpp"
#include "service.hpp"

namespace vsan::sim::expect {

using nlohmann::json;

namespace {

// JSON text that never throws on bytes that are not UTF-8.
std::string text_of(const json &j)
{
    // Objects are dumped with their keys sorted, so two objects that differ only in member order
    // give the same text. Matching compares these texts, which makes 1 and 1.0 different values.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Empties j so that destroying it allocates nothing (the JSON library's
// destructor of a container that holds anything allocates).
void empty(json &j) noexcept
{
    if (auto *members = j.get_ptr<json::object_t *>()) {
        // Children are emptied before their parent lets go of them, so each value is already a
        // leaf or an empty container when it is destroyed. The recursion goes as deep as the
        // nesting.
        for (auto it = members->begin(); it != members->end(); it = members->erase(it))
            empty(it->second);
    } else if (auto *items = j.get_ptr<json::array_t *>()) {
        for (; !items->empty(); items->pop_back())
            empty(items->back());
    }
}

bool whole(const json &v)
{
    // Parsed non-negative integers are stored as unsigned, but a value built from a signed integer
    // in code is not, hence the second test. A float such as 2.0 is refused.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

uint64_t whole_member(const json &j, const char *key, const std::string &what)
{
    // at() throws a different exception when the key is missing, so callers check contains()
    // first.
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
    // Anything but an object, arrays included, stands for itself: 5 becomes an eq matcher with the
    // one text "5". An object to be compared as a value has to be wrapped, as in {"eq": {...}}.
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
        // An object value keeps its {"eq": ...} wrapper in given, because a bare object there
        // would read as a matcher.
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
        // The order matters: the size is checked before v[0] and v[1] are touched, and whole()
        // before they are read as unsigned. LO may equal HI, which accepts one number.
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
    // A missing argument fails every kind, so {"any": true} still demands that the argument is
    // present.
    if (!actual)
        return false;
    switch (what) {
    case kind::any:
        return true;
    case kind::eq:
    case kind::one_of: {
        // The call's value goes through the same text_of() as the expected ones, so equal values
        // give equal texts. eq is just a one_of with a single entry.
        const std::string text = text_of(*actual);
        return std::find(values.begin(), values.end(), text) != values.end();
    }
    case kind::range:
        return whole(*actual) && actual->get<uint64_t>() >= lo && actual->get<uint64_t>() <= hi;
    case kind::pattern:
        // Only strings can match a pattern; the number 12 does not match "*". With no flags set,
        // "*" also runs across slashes.
        return actual->is_string() &&
               fnmatch(pattern.c_str(), actual->get_ref<const std::string &>().c_str(), 0) == 0;
    }
    return false;
}

times make_times(const json &j)
{
    times t;
    // A plain N sets both bounds, so 2 means exactly two calls and 0 means none at all.
    if (whole(j)) {
        t.min = j.get<uint64_t>();
        t.max = t.min;
        return t;
    }
    // An empty object is refused because it would set no bound.
    if (!j.is_object() || j.empty())
        throw std::invalid_argument("\"times\" must be a whole number or {\"at_least\": N, \"at_most\": M}");
    for (const auto &item : j.items())
        if (item.key() != "at_least" && item.key() != "at_most")
            throw std::invalid_argument("\"times\": unknown member \"" + item.key() + "\"");
    // A missing bound is open, not the struct's default of 1: {"at_most": 3} gives 0 to 3, and
    // {"at_least": 2} gives 2 or more.
    t.min = j.contains("at_least") ? whole_member(j, "at_least", "times") : 0;
    t.max = j.contains("at_most") ? std::optional<uint64_t>(whole_member(j, "at_most", "times")) : std::nullopt;
    if (t.max && *t.max < t.min)
        throw std::invalid_argument("\"times\": \"at_most\" is below \"at_least\"");
    return t;
}

std::string times::text() const
{
    // The tests run from the special to the general. Zero comes first or it would read "exactly
    // 0", and the missing maximum is handled before the last two lines dereference max.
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
    // Arguments that are not an object count as having no members: an expectation that names
    // arguments then fails, while one that names none can still be met.
    if (!args.is_object())
        return nullptr;
    auto it = args.find(name);
    // The pointer leads into args and lasts no longer than it does.
    return it == args.end() ? nullptr : &*it;
}

bool session_meets(const std::optional<matcher> &m, std::string_view session)
{
    if (!m)
        return true;
    // The name is compared as a JSON string, quotes included, just as make_matcher stored it. A
    // range matcher therefore accepts no session.
    const json name = std::string(session);
    return m->matches(&name);
}

} // namespace

// Arguments of the call that the expectation does not name are ignored. differences() applies the
// same tests and must stay in step: verify() takes an empty list from it to mean that the call
// meets e.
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
    // The binary search needs watched_ sorted, which recount() sees to. One strict owner is enough
    // to make every opcode watched, since it may have to refuse any of them.
    return strict_owners_ > 0 || std::binary_search(watched_.begin(), watched_.end(), opcode);
}

void book::recount() noexcept
{
    // Only shrinks or keeps its room: add() reserved what it needs.
    watched_.clear();
    strict_owners_ = 0;
    for (const owner &o : owners_) {
        strict_owners_ += o.strict ? 1 : 0;
        // The list is not sorted until the end, so duplicates are looked for one by one. Each
        // opcode is kept once, which is what bounds the room add() has to reserve.
        for (const expectation &e : o.list)
            if (std::find(watched_.begin(), watched_.end(), e.opcode) == watched_.end())
                watched_.push_back(e.opcode);
    }
    std::sort(watched_.begin(), watched_.end());
}

// The reference leads into a vector, so making another owner or clearing one can invalidate it. A
// new owner is lenient and has no session matcher; a caller that changes strict must call
// recount() afterwards.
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
    // One expectation adds at most one opcode, so one more slot is enough for recount(), which is
    // noexcept and must not have to grow the vector. Reserving first means that a failure here
    // leaves the book unchanged.
    watched_.reserve(watched_.size() + 1);
    owner &o = owner_named(owner_name);
    e.id = next_id_;
    o.list.push_back(std::move(e));
    // The id is used up only once the expectation is stored. Ids start at 1, which leaves 0 free
    // to mean none.
    ++next_id_;
    recount();
    return o.list.back().id;
}

void book::clear(const std::string &owner_name) noexcept
{
    // The owner goes with its settings and its records of unexpected calls, not just its
    // expectations. An unknown name changes nothing.
    std::erase_if(owners_, [&](const owner &o) { return o.name == owner_name; });
    recount();
}

void book::clear() noexcept
{
    // The id and ticket counters run on, so a ticket handed out before the clear cannot match a
    // later record.
    owners_.clear();
    recount();
}

// Several owners may judge the same call, and each that takes it counts it, but one answer at most
// is chosen. The pointers in verdicts stay valid because neither the owners nor their lists grow
// or shrink in here.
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
        // The newest matching expectation with room left takes the call. If all matching ones are
        // full, the newest takes it past its count. With ids 1 and 2 both matching once at most
        // and 2 already used, 1 takes the next call; the one after goes to 2 and is recorded as
        // unexpected.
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
        // Records are pushed in the order of the verdicts that need one, and the filing loop below
        // counts on that to pair them up.
        if (!taken || !open)
            records.push_back({0, std::nullopt, opcode, std::string(session), text_of(args), taken ? taken->id : 0, false});
    }

    decision d;
    const answer *chosen = nullptr;
    bool answered = false;
    // The oldest owner that took the call provides the answer, even when the call is past the
    // count. calls still holds the number before this one: with two answers, the first call gets
    // answers[0], the second answers[1] and the third then.
    for (const verdict &v : verdicts) {
        if (!v.taken || answered)
            continue;
        const expectation &e = *v.taken;
        chosen = e.calls < e.answers.size() ? &e.answers[e.calls] : &e.then;
        d.expectation = e.id;
        answered = true;
    }
    // A strict owner refuses only when no owner at all took the call; the oldest strict one sets
    // the status. The refusal lives in a member because the caller gets a pointer to it, and the
    // next refusal overwrites it.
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
                // An owner has at most one verdict, so the new slot is still its last record when
                // it is filled or taken back.
                v.o->unexpected.emplace_back();
                ++made;
            }
    } catch (const std::bad_alloc &) {
        // Walks the verdicts in the same order as above and stops after made slots, so owners that
        // got none lose no record.
        for (const verdict &v : verdicts)
            if ((!v.taken || v.past_count) && made > 0) {
                v.o->unexpected.pop_back();
                --made;
            }
        throw;
    }
    std::size_t r = 0;
    // All owners that found this call unexpected share one ticket, and a call that surprised
    // nobody uses none up.
    uint64_t ticket = records.empty() ? 0 : next_ticket_++;
    for (const verdict &v : verdicts) {
        // Calls past the count are counted too, so calls can exceed the maximum: a third call
        // against "exactly 2" leaves it at 3.
        if (v.taken)
            ++v.taken->calls;
        if (v.taken && !v.past_count)
            continue;
        unexpected_call &slot = v.o->unexpected.back();
        slot = std::move(records[r++]);
        slot.ticket = ticket;
        // Every strict owner without a match is marked when the call was refused, although the
        // status came from the first of them.
        slot.refused = chosen == &refusal_ && v.o->strict && !v.taken;
        // The new record goes in before the oldest comes out, so the latest max_unexpected are
        // kept and the rest survive only as a number.
        if (v.o->unexpected.size() > max_unexpected) {
            v.o->unexpected.pop_front();
            ++v.o->unexpected_dropped;
        }
    }
    d.ticket = ticket;
    // A plain serve leaves reply null, so the call goes on as usual. A delay that is set, even to
    // 0, hands the answer out.
    if (chosen && (chosen->what != answer::kind::serve || chosen->delay_ms)) // a serve only when late
        d.reply = chosen;
    return d;
}

void book::logged(uint64_t ticket, uint64_t index) noexcept
{
    if (ticket == 0)
        return;
    // The search starts at the newest record, where a fresh ticket is found soonest. The break
    // leaves only the inner loop, because other owners may hold a record with the same ticket. If
    // the record was dropped or cleared, nothing happens.
    for (owner &o : owners_)
        for (auto it = o.unexpected.rbegin(); it != o.unexpected.rend(); ++it)
            if (it->ticket == ticket) {
                it->index = index;
                break;
            }
}

namespace {

// What differs between an expectation and a call, for verify: each value
// as JSON text (actual empty when the call lacks it).
struct difference {
    // Points at a string literal; the struct does not own it.
    const char *what;
    std::string arg;
    std::string expected;
    std::string actual;
};

std::string json_string(std::string_view s)
{
    return text_of(json(std::string(s)));
}

std::vector<difference> differences(const expectation &e, uint32_t opcode, const json &args, std::string_view session)
{
    std::vector<difference> out;
    if (e.opcode != opcode)
        out.push_back({"request", {}, json_string(request_name(e.opcode)), json_string(request_name(opcode))});
    if (e.session && !session_meets(e.session, session))
        out.push_back({"session", {}, e.session->given, json_string(session)});
    // Arguments are compared only for the same request, since those of another request would not
    // be comparable by name.
    if (e.opcode == opcode) {
        for (const auto &[name, m] : e.args) {
            const json *actual = member(args, name);
            // JSON text is never empty, so an empty actual can stand for a missing argument;
            // write() then leaves the member out.
            if (!m.matches(actual))
                out.push_back({"arg", name, m.given, actual ? text_of(*actual) : std::string()});
        }
    }
    return out;
}

void write(codec::json_text &j, const std::vector<difference> &list)
{
    j.begin_array();
    for (const difference &d : list) {
        j.begin_object().key("what").string(d.what);
        if (!d.arg.empty())
            j.key("arg").string(d.arg);
        // Both values are already JSON text and go in as they are; writing them as strings would
        // quote them twice.
        j.key("expected").raw(d.expected);
        if (!d.actual.empty())
            j.key("actual").raw(d.actual);
        j.end_object();
    }
    j.end_array();
}

// Closeness: its request first, then the fewest differences, then the newest.
using rank = std::tuple<int, std::size_t, uint64_t>;

struct near_one {
    uint64_t index = 0; // a call's log index, or an expectation's id
    uint32_t opcode = 0;
    std::string session; // a call's
    std::string args;    // JSON text
    std::vector<difference> differs;
};

// best stays sorted and holds at most cap + 1 items for a moment, so a long log does not make it
// grow.
void keep_closest(std::vector<std::pair<rank, near_one>> &best, rank r, near_one item, std::size_t cap)
{
    best.emplace_back(r, std::move(item));
    std::sort(best.begin(), best.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (best.size() > cap)
        best.pop_back();
}

void write_expectation(codec::json_text &j, const expectation &e, bool with_counts)
{
    j.key("id").number(e.id).key("request").string(request_name(e.opcode)).key("args").raw(e.given_args);
    if (with_counts)
        j.key("times").string(e.count.text()).key("calls").number(e.calls);
}

} // namespace

// Text is written front to back, so satisfied comes last, once both lists have been gone through.
// An unknown owner gives two empty lists and satisfied true.
std::string book::verify(const std::string &owner_name, const call_source &calls) const
{
    std::string text;
    codec::json_text j(text);
    const owner *o = find(owner_name);
    bool satisfied = true;
    j.begin_object().key("ok").boolean(true);
    j.key("unmet").begin_array();
    for (std::size_t k = 0; o && k < o->list.size(); ++k) {
        const expectation &e = o->list[k];
        // Only too few calls count as unmet here. Too many show up in the unexpected list, where
        // on_call() recorded them.
        if (e.calls >= e.count.min)
            continue;
        satisfied = false;
        std::vector<std::pair<rank, near_one>> best;
        calls(e.since, [&](const logged_call &c) {
            if (!session_meets(o->session, c.session))
                return;
            // Stands in for arguments that did not parse. Being static, it is built once and not
            // destroyed on each call.
            static const json none = json::object();
            const json &args = c.args ? *c.args : none;
            std::vector<difference> d = differences(e, c.opcode, args, c.session);
            if (d.empty())
                return; // a call it took
            // Smaller ranks are closer, so the index is turned round: of two equally close calls 7
            // and 9, UINT64_MAX - 9 is the smaller and call 9 comes first.
            rank r{c.opcode == e.opcode ? 0 : 1, d.size(), UINT64_MAX - c.index};
            keep_closest(best, r, {c.index, c.opcode, std::string(c.session), text_of(args), std::move(d)},
                         max_closest);
        });
        j.begin_object();
        write_expectation(j, e, true);
        j.key("closest").begin_array();
        for (const auto &[r, n] : best) {
            j.begin_object().key("index").number(n.index).key("request").string(request_name(n.opcode));
            j.key("session").string(n.session).key("args").raw(n.args).key("differs");
            write(j, n.differs);
            j.end_object();
        }
        j.end_array().end_object();
    }
    j.end_array().key("unexpected").begin_array();
    for (std::size_t k = 0; o && k < o->unexpected.size(); ++k) {
        const unexpected_call &u = o->unexpected[k];
        satisfied = false;
        // With exceptions off, text that does not parse gives a discarded value, which member()
        // treats as having no arguments.
        json args = json::parse(u.args, nullptr, false);
        std::vector<std::pair<rank, near_one>> best;
        try {
            for (const expectation &e : o->list) {
                std::vector<difference> d = differences(e, u.opcode, args, u.session);
                // This call matched the expectation in every other way, so the count is the
                // difference to show, such as expected "exactly 1" and actual 3. The actual number
                // is the count now, not when the call came. An expectation added after the call
                // may show no difference at all.
                if (u.expectation == e.id)
                    d.push_back(difference{"times", std::string(), json_string(e.count.text()), std::to_string(e.calls)});
                rank r{e.opcode == u.opcode ? 0 : 1, d.size(), UINT64_MAX - e.id};
                keep_closest(best, r, {e.id, e.opcode, {}, e.given_args, std::move(d)}, max_closest);
            }
        } catch (...) {
            // args has to be emptied on this path too: its destructor runs while the exception
            // unwinds, and an allocation failing there would end the program.
            empty(args);
            throw;
        }
        empty(args);
        j.begin_object().key("request").string(request_name(u.opcode)).key("session").string(u.session);
        j.key("args").raw(u.args);
        // Absent when logged() has not given the record its place in the log.
        if (u.index)
            j.key("index").number(*u.index);
        j.key("why").string(u.expectation ? "more calls than expected" : "no expectation matches");
        if (u.expectation)
            j.key("id").number(u.expectation);
        j.key("refused").boolean(u.refused).key("closest").begin_array();
        for (const auto &[r, n] : best) {
            j.begin_object().key("id").number(n.index).key("request").string(request_name(n.opcode));
            j.key("args").raw(n.args).key("differs");
            write(j, n.differs);
            j.end_object();
        }
        j.end_array().end_object();
    }
    j.end_array();
    const uint64_t dropped = o ? o->unexpected_dropped : 0;
    if (dropped > 0) {
        satisfied = false;
        j.key("unexpected_dropped").number(dropped);
    }
    j.key("satisfied").boolean(satisfied).end_object();
    return text;
}

// Each expectation is written from the texts it was given as, so nothing is parsed again. An
// unknown owner gives an empty list.
std::string book::listing(const std::string &owner_name) const
{
    std::string text;
    codec::json_text j(text);
    j.begin_object().key("ok").boolean(true).key("expectations").begin_array();
    if (const owner *o = find(owner_name)) {
        for (const expectation &e : o->list) {
            j.begin_object();
            write_expectation(j, e, true);
            if (e.session)
                j.key("session").raw(e.session->given);
            j.key("answers").begin_array();
            for (const answer &a : e.answers)
                j.raw(a.given);
            j.end_array().key("then").raw(e.then.given);
            // Both bounds are checked, because calls also counts those past the maximum: "exactly
            // 2" with 3 calls is not satisfied.
            j.key("satisfied").boolean(e.calls >= e.count.min && (!e.count.max || e.calls <= *e.count.max));
            j.end_object();
        }
    }
    j.end_array().end_object();
    return text;
}

} // namespace vsan::sim::expect
