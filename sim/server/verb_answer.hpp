// What the control verbs' answers share: a refusal, and the guard that
// turns a verb's refusal of its members into an answer naming the verb.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "request_args.hpp"

namespace vsan::sim {

// {"ok": false, "error": why}, built as every answer is (answer_object).
// Throws std::bad_alloc.
inline nlohmann::json control_failure(const std::string &why)
{
    return answer_object({{"ok", false}, {"error", why}});
}

// body()'s answer; a std::invalid_argument it throws becomes a refusal
// that starts with the verb's name, so that the client knows who refused.
template <class Body>
std::optional<nlohmann::json> refusing_verb(const char *op, Body body)
{
    try {
        return body();
    } catch (const std::invalid_argument &e) {
        return control_failure(std::string(op) + ": " + e.what());
    }
}

} // namespace vsan::sim
