// The seed file: the database as JSON (schema in docs/simulator.md), read
// at start and written back by the dump control operation in the same
// schema, so that a dump seeds a new run.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace vsan::sim {

struct seed {
    database db;
    nlohmann::json faults = nlohmann::json::array();
};

// Reads and checks a seed file for a manager of vdcs VDCs; throws load_error
// naming the file, the line and column of a syntax error or the JSON path of
// a bad value, and what is wrong.
seed load_seed_file(const std::string &file, unsigned vdcs);
// Checks a seed already parsed; file names it in errors.
seed load_seed(const nlohmann::json &j, const std::string &file, unsigned vdcs);
// The database in the seed's schema.
nlohmann::json dump(const database &db);

} // namespace vsan::sim
