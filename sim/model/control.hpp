// The control operations that concern the database: reset, dump, emit and
// fctimer_set (docs/simulator.md, "Control interface").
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

// The answer object; notifications to send are appended to notes.
nlohmann::json run_control(const nlohmann::json &request, std::vector<notification> &notes, control_target &target);

} // namespace vsan::sim
