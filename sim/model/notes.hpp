// The notifications the manager sends, with the meaning it gives their
// words (docs/simulator.md, "Notifications").
#pragma once

#include <string>

#include "database.hpp"
#include "service.hpp"

namespace vsan::sim::notes {

// Why a range configuration notification is sent (its info word 2).
enum class why : uint32_t { on_demand = 0, created = 1, attrs_set = 2, attr_removed = 3 };
inline constexpr uint32_t removed_by_request = 1; // word 2 of the VSAN-deleted notification

notification vsan_deleted(uint32_t vsan, uint32_t reason, uint32_t remaining);
// The single-VSAN form for the VSAN as it stands after the change.
notification range_config(uint32_t vsan, const vsan_record &v, why reason, uint32_t removed_attr, bool state_changed);
notification iscsi_list(const std::string &name, const iscsi_record &d);
notification fctimer(uint32_t timer, uint32_t selector, uint32_t vsan);
notification raw(uint32_t kind, bytes payload);

} // namespace vsan::sim::notes
