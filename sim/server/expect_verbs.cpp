// The control verbs of expectations (docs/simulator.md, "Expectations"):
// expect, expect_owner, expect_clear, expectations, verify.  The book
// itself (matching, counting, verify's nearest calls) is the model's
// (model/expectations.hpp); here each request is read whole and checked
// before anything of it is kept.
#include "server.hpp"

#include <algorithm>
#include <stdexcept>

#include "codec/show.hpp"
#include "codec/text.hpp"
#include "model/value_json.hpp"
#include "reply_fields.hpp"
#include "request_args.hpp"
#include "verb_answer.hpp"
#include "status_words.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

std::string owner_of(const json &request)
{
    if (!request.contains("owner"))
        return {};
    if (!request.at("owner").is_string())
        throw std::invalid_argument("\"owner\" must be a text");
    return request.at("owner").get<std::string>();
}

expect::answer make_answer(uint32_t opcode, const json &j, const std::string &what)
{
    using kind = expect::answer::kind;
    if (!j.is_object() || !j.contains("action") || !j.at("action").is_string())
        throw std::invalid_argument("\"" + what + "\" must be an object with \"action\" (serve, status, payload, "
                                    "reply, no_reply, close)");
    for (const auto &item : j.items()) {
        const std::string &k = item.key();
        if (k != "action" && k != "status" && k != "payload" && k != "fields" && k != "delay_ms")
            throw std::invalid_argument("\"" + what + "\": unknown member \"" + std::string(k) + "\"");
    }
    const std::string action = j.at("action").get<std::string>();
    auto only_with = [&](const char *member, const char *its_action) {
        if (j.contains(member) && action != its_action)
            throw std::invalid_argument("\"" + what + "\": \"" + member + "\" goes with action \"" + its_action +
                                        "\" only");
    };
    only_with("status", "status");
    only_with("payload", "payload");
    only_with("fields", "reply");
    expect::answer a;
    a.given = dump_json(j);
    if (action == "serve") {
        a.what = kind::serve;
    } else if (action == "status") {
        if (!j.contains("status"))
            throw std::invalid_argument("\"" + what + "\": action \"status\" needs \"status\"");
        a.what = kind::status;
        a.status = status_word(j.at("status"), what + ".status");
    } else if (action == "payload") {
        const json &p = j.contains("payload") ? j.at("payload") : json();
        std::optional<std::vector<uint8_t>> raw = p.is_string() ? from_hex(p.get<std::string>()) : std::nullopt;
        if (!raw)
            throw std::invalid_argument("\"" + what + "\": action \"payload\" needs \"payload\", an even number of "
                                        "hex digits");
        a.what = kind::payload;
        a.reply = std::move(*raw);
    } else if (action == "reply") {
        if (!j.contains("fields"))
            throw std::invalid_argument("\"" + what + "\": action \"reply\" needs \"fields\"");
        a.what = kind::payload;
        try {
            a.reply = reply_from_fields(opcode, j.at("fields"));
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("\"" + what + "\": " + e.what());
        }
    } else if (action == "no_reply") {
        a.what = kind::no_reply;
    } else if (action == "close") {
        a.what = kind::close;
    } else {
        throw std::invalid_argument("\"" + what + "\": unknown action \"" + action + "\"");
    }
    if (a.reply.size() > vsan::host::kMaxPayload)
        throw std::invalid_argument("\"" + what + "\": the reply is larger than the " +
                                    std::to_string(vsan::host::kMaxPayload) + " bytes a reply holds");
    if (j.contains("delay_ms")) {
        if (a.what == kind::no_reply)
            throw std::invalid_argument("\"" + what + "\": \"delay_ms\" does not go with action \"no_reply\"");
        a.delay_ms = static_cast<uint32_t>(whole_number(j.at("delay_ms"), "delay_ms", 0, UINT32_MAX));
    }
    return a;
}

// A matcher whose values are of its argument's kind: one of another kind
// would never match.  Throws std::invalid_argument naming the member.
void check_kind(uint32_t opcode, const std::string &name, const json &m)
{
    const std::vector<argument> &known = arguments(opcode);
    auto arg = std::find_if(known.begin(), known.end(), [&](const argument &a) { return a.name == name; });
    if (arg == known.end())
        throw std::invalid_argument("\"args\": request " + std::string(request_name(opcode)) + " has no argument \"" +
                                    name + "\"");
    auto value = [&](const json &v) {
        json one = json::object();
        try {
            one[name] = v;
            (void)make_pattern(opcode, one, "args");
        } catch (...) {
            empty_out(one);
            throw;
        }
        empty_out(one);
    };
    if (!m.is_object() || m.size() != 1) {
        if (!m.is_object())
            value(m);
        return; // make_matcher refuses the rest
    }
    const std::string key = m.begin().key();
    const json &v = m.begin().value();
    auto needs = [&](arg_kind kind, const char *kind_text) {
        if (arg->kind != kind)
            throw std::invalid_argument("\"args." + name + "\": \"" + key + "\" matches " + kind_text +
                                        ", and argument \"" + name + "\" of " + request_name(opcode) + " is not one");
    };
    if (key == "eq")
        value(v);
    else if (key == "one_of" && v.is_array())
        for (const json &item : v)
            value(item);
    else if (key == "range")
        needs(arg_kind::number, "a number");
    else if (key == "pattern")
        needs(arg_kind::text, "a text");
}

} // namespace

std::optional<json> server::verb_expect(const control_call &call)
{
    return refusing_verb("expect", [&]() -> std::optional<json> {
        const json &request = call.request;
        check_members(request, {"op", "owner", "request", "opcode", "args", "session", "times", "answers", "then"});
        std::string owner = owner_of(request);
        std::optional<uint32_t> opcode = request_of(request);
        if (!opcode)
            throw std::invalid_argument("needs \"request\"");
        if (!find_request(*opcode))
            throw std::invalid_argument("no request has opcode " + std::to_string(*opcode));
        expect::expectation e;
        e.opcode = *opcode;
        e.given_args = "{}";
        if (request.contains("args")) {
            const json &args = request.at("args");
            if (!args.is_object())
                throw std::invalid_argument("\"args\" must be an object of argument names and matchers");
            std::string shown; // each matcher as verify shows it
            codec::json_text j(shown);
            j.begin_object();
            for (const auto &item : args.items()) {
                check_kind(*opcode, item.key(), item.value());
                e.args.emplace_back(item.key(), expect::make_matcher(item.value(), "args." + item.key()));
                j.key(item.key()).raw(e.args.back().second.given);
            }
            j.end_object();
            e.given_args = std::move(shown);
        }
        if (request.contains("session"))
            e.session = expect::make_matcher(request.at("session"), "session");
        if (request.contains("answers")) {
            const json &answers = request.at("answers");
            if (!answers.is_array())
                throw std::invalid_argument("\"answers\" must be an array of answers");
            for (std::size_t i = 0; i < answers.size(); ++i)
                e.answers.push_back(make_answer(*opcode, answers[i], "answers[" + std::to_string(i) + "]"));
        }
        if (request.contains("then")) {
            e.then = make_answer(*opcode, request.at("then"), "then");
        } else {
            e.then.what = expect::answer::kind::serve;
            e.then.given = R"({"action":"serve"})";
        }
        if (request.contains("times")) {
            e.count = expect::make_times(request.at("times"));
        } else {
            // GoogleMock's rule: as many calls as answers (one without
            // any), or at least that many when "then" is given.
            e.count.min = e.answers.empty() ? 1 : e.answers.size();
            e.count.max = request.contains("then") ? std::nullopt : std::optional<uint64_t>(e.count.min);
        }
        e.since = log_.next_index();
        uint64_t id = expectations_.add(owner, std::move(e));
        return answer_object({{"ok", true}, {"id", id}});
    });
}

std::optional<json> server::verb_expect_owner(const control_call &call)
{
    return refusing_verb("expect_owner", [&]() -> std::optional<json> {
        const json &request = call.request;
        check_members(request, {"op", "owner", "strict", "status", "session"});
        if (!request.contains("owner"))
            throw std::invalid_argument("needs \"owner\"");
        std::string name = owner_of(request);
        std::optional<bool> strict;
        if (request.contains("strict")) {
            if (!request.at("strict").is_boolean())
                throw std::invalid_argument("\"strict\" must be true or false");
            strict = request.at("strict").get<bool>();
        }
        std::optional<uint32_t> status;
        if (request.contains("status"))
            status = status_word(request.at("status"), "status");
        std::optional<expect::matcher> session;
        if (request.contains("session"))
            session = expect::make_matcher(request.at("session"), "session");
        expect::owner &o = expectations_.owner_named(name);
        if (strict)
            o.strict = *strict;
        if (status)
            o.status = *status;
        if (session)
            o.session = std::move(session);
        expectations_.recount();
        return answer_object({{"ok", true}});
    });
}

std::optional<json> server::verb_expect_clear(const control_call &call)
{
    return refusing_verb("expect_clear", [&]() -> std::optional<json> {
        check_members(call.request, {"op", "owner"});
        if (call.request.contains("owner"))
            expectations_.clear(owner_of(call.request));
        else
            expectations_.clear();
        return answer_object({{"ok", true}});
    });
}

std::optional<json> server::verb_expectations(const control_call &call)
{
    return refusing_verb("expectations", [&]() -> std::optional<json> {
        check_members(call.request, {"op", "owner"});
        send_control_text(call.from, call.token,
                          std::make_shared<const std::string>(expectations_.listing(owner_of(call.request))));
        return std::nullopt;
    });
}

std::optional<json> server::verb_verify(const control_call &call)
{
    return refusing_verb("verify", [&]() -> std::optional<json> {
        check_members(call.request, {"op", "owner"});
        auto calls = [this](uint64_t since, const std::function<void(const expect::logged_call &)> &fn) {
            for (uint64_t i = std::max(since, log_.first_index()); i < log_.next_index(); ++i) {
                const call_entry *e = log_.at(i);
                if (!e)
                    continue;
                json args = entry_args(*e);
                try {
                    fn({i, e->opcode, e->session ? std::string_view(*e->session) : std::string_view(), &args});
                } catch (...) {
                    empty_out(args);
                    throw;
                }
                empty_out(args);
            }
        };
        std::string text = expectations_.verify(owner_of(call.request), calls);
        send_control_text(call.from, call.token, std::make_shared<const std::string>(std::move(text)));
        return std::nullopt;
    });
}

} // namespace vsan::sim
