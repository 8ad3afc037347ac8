/*
 * Checks the requests and arguments named in control JSON against the table of requests, and
 * matches calls with them. make_pattern tests a match object against arguments(), which takes
 * names and kinds from each row's default arguments, and keeps the values as text from arg_text;
 * args_match later renders a call's arguments the same way and compares the texts. request_of,
 * check_members and whole_number refuse bad input with std::invalid_argument. The empty_out
 * functions, answer_object and ok_with let JSON containers be built and dropped without a
 * destructor that allocates.
 */
#include "request_args.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "service.hpp"

namespace vsan::sim {

namespace {

using nlohmann::json;

// The arguments of the request of opcode as the call log shows them, each
// with the kind of value it is shown as (its default's); none for an
// opcode without a row.  The table of requests says what they are.
std::vector<argument> arguments_made(uint32_t opcode)
{
    const request_row *row = find_request(opcode);
    if (!row)
        return {};
    std::vector<argument> out;
    json shown = json::parse(row->default_args());
    try {
        for (const auto &item : shown.items()) {
            // The default value serves as the sample of the type: a number or a string gives its
            // own kind, and anything else counts as a list.
            arg_kind kind = item.value().is_number() ? arg_kind::number
                            : item.value().is_string() ? arg_kind::text
                                                       : arg_kind::list;
            out.push_back({item.key(), kind});
        }
    } catch (...) {
        // Both ways out empty the parsed object, since its destructor runs on either.
        empty_out(shown);
        throw;
    }
    empty_out(shown);
    return out;
}

// How a refusal names a JSON value's type, and the kind an argument is.
const char *type_name(const json &v)
{
    if (v.is_number())
        return "a number";
    if (v.is_string())
        return "a text";
    if (v.is_array())
        return "a list";
    if (v.is_object())
        return "an object";
    if (v.is_boolean())
        return "a boolean";
    return "null";
}

const char *kind_name(arg_kind kind)
{
    switch (kind) {
    case arg_kind::number: return "a number";
    case arg_kind::text: return "a text";
    case arg_kind::list: return "a list";
    }
    return "";
}

// Looks at the JSON type alone: 1.5 and -1 pass as numbers here and are refused by whole_word
// afterwards.
bool of_type(const json &v, arg_kind kind)
{
    switch (kind) {
    case arg_kind::number: return v.is_number();
    case arg_kind::text: return v.is_string();
    case arg_kind::list: return v.is_array();
    }
    return false;
}

// Every number argument is a word.
bool whole_word(const json &v)
{
    // A parsed integer that is not negative is stored as unsigned, so this one test turns away
    // negative numbers and fractions.
    return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX;
}


// A refused value as its refusal quotes it: at most 64 bytes of its text.
std::string shown(const json &v)
{
    std::string text = arg_text(v);
    // A text of 70 bytes is quoted as its first 64 and "...", 67 in all.
    return text.size() <= 64 ? text : text.substr(0, 64) + "...";
}

} // namespace

std::optional<uint32_t> opcode_of_request(std::string_view name)
{
    const request_row *row = find_request(name);
    return row ? std::optional<uint32_t>(row->opcode) : std::nullopt;
}

std::optional<uint32_t> request_of(const json &j)
{
    std::optional<uint32_t> by_name;
    std::optional<uint32_t> by_number;
    if (j.contains("request")) {
        const json &v = j.at("request");
        if (!v.is_string())
            throw std::invalid_argument("\"request\" must be a request name");
        by_name = opcode_of_request(v.get<std::string>());
        if (!by_name)
            throw std::invalid_argument("unknown request \"" + v.get<std::string>() + "\"");
    }
    if (j.contains("opcode")) {
        by_number = static_cast<uint32_t>(whole_number(j.at("opcode"), "opcode", 0, UINT32_MAX));
    }
    // Giving both is allowed when they agree. The number need not be in the table of requests,
    // while an unknown name is refused.
    if (by_name && by_number && *by_name != *by_number)
        throw std::invalid_argument("\"request\" and \"opcode\" name different requests");
    return by_name ? by_name : by_number;
}

std::string arg_text(const json &v)
{
    // Compact text on one line, with object members in key order, so equal values give equal text.
    // Bytes that are not valid UTF-8 are replaced rather than making dump throw. The text keeps
    // the number's form: 1 and 1.0 differ.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::vector<argument> &arguments(uint32_t opcode)
{
    // Made once, at the first use (the server's start): a lookup later allocates nothing.
    static const std::map<uint32_t, std::vector<argument>> table = [] {
        std::map<uint32_t, std::vector<argument>> t;
        for (const request_row &row : request_rows())
            t.emplace(row.opcode, arguments_made(row.opcode));
        return t;
    }();
    // Returned by reference for an unknown opcode, so it has to be static like the table.
    static const std::vector<argument> none;
    auto it = table.find(opcode);
    return it == table.end() ? none : it->second;
}

// Each member passes three checks in turn: the name is known, the type is the one logged, and a
// number fits a word. An empty object gives an empty pattern, which matches any argument object.
arg_pattern make_pattern(uint32_t opcode, const json &pattern, std::string_view what)
{
    if (!pattern.is_object())
        throw std::invalid_argument("\"" + std::string(what) + "\" must be an object of argument names and values");
    const std::vector<argument> &known = arguments(opcode);
    arg_pattern out;
    for (const auto &item : pattern.items()) {
        auto arg = std::find_if(known.begin(), known.end(), [&](const argument &a) { return a.name == item.key(); });
        if (arg == known.end())
            throw std::invalid_argument("\"" + std::string(what) + "\": request " + request_name(opcode) +
                                        " has no argument \"" + item.key() + "\"");
        // A value of another type than the log shows would never match.
        if (!of_type(item.value(), arg->kind))
            throw std::invalid_argument("\"" + std::string(what) + "\": argument \"" + item.key() + "\" of " +
                                        request_name(opcode) + " is " + kind_name(arg->kind) + ", not " +
                                        type_name(item.value()) + " (" + shown(item.value()) + ")");
        if (arg->kind == arg_kind::number && !whole_word(item.value()))
            throw std::invalid_argument("\"" + std::string(what) + "\": argument \"" + item.key() + "\" of " +
                                        request_name(opcode) + " is a number from 0 to 4294967295, not " +
                                        shown(item.value()));
        out.emplace_back(item.key(), arg_text(item.value()));
    }
    return out;
}

json to_json(const arg_pattern &pattern)
{
    json j = json::object();
    // Each value was written by arg_text, so parsing it gives the JSON value back.
    for (const auto &[name, value] : pattern)
        j[name] = json::parse(value);
    return j;
}

void check_members(const json &request, std::initializer_list<const char *> known)
{
    for (const auto &item : request.items()) {
        bool found = false;
        for (const char *k : known)
            found = found || item.key() == k;
        if (!found)
            throw std::invalid_argument("unknown member \"" + item.key() + "\"");
    }
}

// Both bounds are included. The type is tested before the value is converted, so a string or -1
// gets the message with the range and not an error from the JSON library.
uint64_t whole_number(const json &v, const char *key, uint64_t lo, uint64_t hi)
{
    bool number = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    if (!number || v.get<uint64_t>() < lo || v.get<uint64_t>() > hi)
        throw std::invalid_argument(std::string("\"") + key + "\" must be a number from " + std::to_string(lo) +
                                    " to " + std::to_string(hi));
    return v.get<uint64_t>();
}

bool args_match(const json &args, const arg_pattern &pattern)
{
    // Arguments that are not an object match nothing, not even an empty pattern.
    if (!args.is_object())
        return false;
    // Only the pattern's members are looked up, so further arguments do not matter: a pattern of
    // vsan "10" matches {"name": "a", "vsan": 10}.
    for (const auto &[name, value] : pattern) {
        auto it = args.find(name);
        if (it == args.end() || arg_text(*it) != value)
            return false;
    }
    return true;
}

namespace {

// Works from the innermost container outwards: each member is emptied before it is erased, so its
// destructor finds nothing left in it. Scalars and strings match neither branch and are left as
// they are.
void empty_out(json &j, int depth) noexcept
{
    // The limit also bounds the recursion, and so the stack used by deeply nested input.
    if (depth == 0)
        return;
    if (auto *members = j.get_ptr<json::object_t *>()) {
        // erase destroys the member and returns the next one, which keeps the iterator valid while
        // the object shrinks.
        for (auto it = members->begin(); it != members->end(); it = members->erase(it))
            empty_out(it->second, depth - 1);
    } else if (auto *items = j.get_ptr<json::array_t *>()) {
        // Taking items from the back moves none of the others.
        for (; !items->empty(); items->pop_back())
            empty_out(items->back(), depth - 1);
    }
}

} // namespace

void empty_out(json &j) noexcept
{
    // j itself is the first level, so containers down to the 64th level are emptied here.
    empty_out(j, 64);
}

json ok_with(const char *key, json value)
{
    // Only the scalar goes through answer_object; value may be a container, so it is moved in on
    // its own.
    json j = answer_object({{"ok", true}});
    try {
        j[key] = std::move(value);
    } catch (...) {
        empty_out(j);
        empty_out(value);
        throw;
    }
    return j;
}

json answer_object(std::initializer_list<std::pair<const char *, json>> scalars)
{
    json j = json::object();
    try {
        // The elements of an initializer list are const, so each value is copied and the original
        // is destroyed with the list. That is why only scalars belong here: a container with
        // members would be destroyed while still full.
        for (const auto &[key, value] : scalars)
            j[key] = value;
    } catch (...) {
        empty_out(j);
        throw;
    }
    return j;
}

} // namespace vsan::sim
