// Requests as the control verbs name them (a request name of the table or
// an opcode) and their arguments as the call log shows them: what faults
// match on, what wait_call waits for and what a handler is shown.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsan::sim {

// The opcode of a request name ("name_to_id"), or nullopt for none.
std::optional<uint32_t> opcode_of_request(std::string_view name);

// The request a control object names with "request" (a name) and/or
// "opcode" (a number), which must agree; nullopt when it has neither.
// Throws std::invalid_argument naming what is wrong.
std::optional<uint32_t> request_of(const nlohmann::json &j);

// An argument the call log shows for a request, and the kind of value it
// is shown as: a number (a word), a text (names, range text, hex), an array.
enum class arg_kind { number, text, list };
struct argument {
    std::string name;
    arg_kind kind;
};
// The arguments of a request of opcode (none for an opcode the simulator
// does not serve).  The table is made at the first call; later calls
// allocate nothing.
const std::vector<argument> &arguments(uint32_t opcode);

// Arguments to match: name and value, the value as its JSON text.  No
// JSON value is kept between requests (destroying one may allocate).
using arg_pattern = std::vector<std::pair<std::string, std::string>>;

// A value's JSON text as a pattern keeps it, and as an argument is compared with it.
std::string arg_text(const nlohmann::json &v);

// The pattern of an object whose members are argument names of opcode,
// each with a value of its kind.  Throws std::invalid_argument; what names
// the member ("match").
arg_pattern make_pattern(uint32_t opcode, const nlohmann::json &pattern, std::string_view what);
nlohmann::json to_json(const arg_pattern &pattern);

// Checks that a control request has no member but the known ones.
// Throws std::invalid_argument: unknown member "foo".
void check_members(const nlohmann::json &request, std::initializer_list<const char *> known);

// The whole number v, from lo to hi.  Throws std::invalid_argument naming key.
uint64_t whole_number(const nlohmann::json &v, const char *key, uint64_t lo, uint64_t hi);

// True when args has every member of pattern with an equal value (the
// same JSON text).
bool args_match(const nlohmann::json &args, const arg_pattern &pattern);

// An object of scalar members, built member by member: no JSON container
// is made and destroyed on the way (as an initializer list of pairs
// would), and what was built is emptied should a member fail.  Throws
// std::bad_alloc.
nlohmann::json answer_object(std::initializer_list<std::pair<const char *, nlohmann::json>> scalars);

// {"ok": true, key: value}, value moved in; the same care.  Throws std::bad_alloc.
nlohmann::json ok_with(const char *key, nlohmann::json value);

// Empties j, the members of its members first, so that destroying it
// allocates nothing: the JSON library's destructor of a container that
// holds anything allocates, and ends the process when that fails.
// Containers nested deeper than a control request needs are left to it.
void empty_out(nlohmann::json &j) noexcept;

} // namespace vsan::sim
