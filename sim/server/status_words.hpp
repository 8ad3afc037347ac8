// Status words as the control verbs and --fault take them: a number, or the
// name the host library gives the word ("vsan_not_found", "ok", "failure").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vsan::sim {

// The word of a status name, or nullopt for a name that is none.
std::optional<uint32_t> status_of_name(std::string_view name);

// The word that v gives (a number from 0 to 0xFFFFFFFF or a status name).
// Throws std::invalid_argument naming key.
uint32_t status_word(const nlohmann::json &v, std::string_view key);

} // namespace vsan::sim
