// The control verb dump's answer, {"ok":true,"state":{...}}, written as
// JSON text straight from the database in pieces: the loop writes a piece,
// serves other clients, writes the next.  The text never passes its limit
// (the largest control answer): past it the dump stops and says so.  The
// schema is the seed's, the same as dump() of seed.hpp, which a test holds
// it to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "database.hpp"

namespace vsan::sim {

class dump_text {
public:
    enum class progress { more, done, too_large };

    dump_text(const database &db, std::size_t limit) noexcept : db_(db), limit_(limit) {}

    // Writes about budget more bytes of the answer (at least one item).
    // Throws only std::bad_alloc.
    progress step(std::size_t budget);
    // The whole text, once step() said done.
    std::string take() noexcept { return std::move(text_); }
    // The memory the text holds so far.
    std::size_t held() const noexcept { return text_.capacity(); }
    // Starts again from the beginning (the database changed meanwhile).
    void restart() noexcept;

private:
    enum class section { head, fctimers, globals, iscsi, ports, vsans, finished };

    void next_section(section s, const char *between);
    void write_fctimers(std::size_t until);
    void write_globals(std::size_t until);
    void write_iscsi(std::size_t until);
    void write_ports(std::size_t until);
    void write_vsans(std::size_t until);

    const database &db_;
    std::size_t limit_;
    std::string text_;
    section at_ = section::head;
    bool started_ = false; // an item of the section was written
    // Where the section goes on: the next key (timer, VDC, device, port, VSAN).
    timer_key next_timer_{};
    std::size_t next_vdc_ = 0;
    std::string next_device_;
    uint32_t next_id_ = 0;
};

} // namespace vsan::sim
