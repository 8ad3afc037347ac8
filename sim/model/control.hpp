// The control verbs that concern the database: reset, dump, emit and
// fctimer_set (docs/simulator.md, "Control interface").  The server's table
// of verbs (server/control.cpp) reaches them through the model.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "change.hpp"
#include "database.hpp"
#include "service.hpp"

namespace vsan::sim {

// What the control operations need of the model.
class control_target {
public:
    virtual const database &db() const = 0;
    virtual const database &seeded() const = 0;
    // Makes the change durable and installs it; false when it could not.
    virtual bool commit(change &c) = 0;

protected:
    ~control_target() = default;
};

// Each returns the answer object ({"ok": true, ...} or {"ok": false,
// "error": ...}); notifications to send are appended to notes.  They throw
// only std::bad_alloc.
nlohmann::json control_reset(control_target &target);
nlohmann::json control_dump(control_target &target);
nlohmann::json control_emit(const nlohmann::json &request, std::vector<notification> &notes, control_target &target);
nlohmann::json control_fctimer_set(const nlohmann::json &request, std::vector<notification> &notes,
                                   control_target &target);

} // namespace vsan::sim
