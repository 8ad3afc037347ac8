// The state file: the database in SQLite, one row per record, so that a
// change writes only the rows it touches.  WAL journal, synchronous=FULL,
// one transaction per change, committed before the reply goes out.  The
// file is held with an exclusive lock while the simulator runs.
#pragma once

#include <memory>
#include <string>

#include "change.hpp"
#include "database.hpp"

struct sqlite3;

namespace vsan::sim {

class store {
public:
    static constexpr int schema_version = 1;
    static constexpr int application_id = 0x5653494d; // "VSIM"

    // Opens the state file.  A file that does not exist (or is empty) is
    // created and filled from initial; an existing one is read into db
    // (initial is then not used).  Throws load_error for a file that is not
    // a state database of a known version, which is then left untouched.
    static std::unique_ptr<store> open(const std::string &file, const database &initial, database &db);
    ~store();

    // Writes the change in one transaction, against the database as it
    // stands before it.  False (and nothing written) when it fails.
    bool write(const change &c, const database &before) noexcept;

    class impl;

private:
    explicit store(std::unique_ptr<impl> p);
    std::unique_ptr<impl> p_;
};

} // namespace vsan::sim
