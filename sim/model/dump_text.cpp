/*
 * Writes the dump answer as JSON text in pieces that can be resumed. step() runs the writer of the
 * current section until the text reaches its target size. A writer either stops before an item and
 * remembers its key, or closes its section, opens the next and resets that one's starting point.
 * The database is held by reference and read anew in each step, so a change between steps calls
 * for restart(), or the text would mix two states.
 */
#include "dump_text.hpp"

#include "codec/show.hpp"
#include "codec/text.hpp"
#include "service.hpp"
#include "value_json.hpp"
#include "wire/be.hpp"

namespace vsan::sim {

namespace {

using codec::json_text;

// A name or text: a string when it is UTF-8, else {"hex": ...}.
void text_value(json_text &out, const std::string &text)
{
    // Names are arbitrary bytes but JSON strings must be UTF-8, so a name made of the single byte
    // 0x80 comes out as {"hex":"80"}.
    if (utf8_ok(text))
        out.string(text);
    else
        out.begin_object().key("hex").string(codec::hex({reinterpret_cast<const uint8_t *>(text.data()), text.size()})).end_object();
}

// An attribute value as value_to_json gives it: printable ASCII as "str",
// other 4-byte values as "u32", anything else as "hex".
void attr_value(json_text &out, const bytes &value)
{
    // The printable test comes before the length test: bytes 41 42 43 44 give "str":"ABCD", while
    // 00 00 00 01 give "u32":1. An empty value starts as not printable and ends up as hex.
    bool printable = !value.empty();
    for (uint8_t c : value)
        printable = printable && c >= 0x20 && c < 0x7f;
    out.begin_object();
    if (printable)
        out.key("str").string({reinterpret_cast<const char *>(value.data()), value.size()});
    else if (value.size() == 4)
        out.key("u32").number(wire::load_be32(value.data()));
    else
        out.key("hex").string(codec::hex(value));
    out.end_object();
}

void attrs(json_text &out, const attr_map &attrs, bool vsan_scope)
{
    out.begin_object();
    for (const auto &[id, value] : attrs) {
        // write_vsans gives these three as separate members. Among a VDC's attributes the same ids
        // have no such role and are kept.
        if (vsan_scope && (id == attr_state || id == attr_media || id == attr_name))
            continue; // members of their own
        out.key(std::to_string(id));
        attr_value(out, value);
    }
    out.end_object();
}

void vsan_list(json_text &out, const vsan_set &s)
{
    out.begin_array();
    for (uint32_t v = 0; v < codec::max_vsan_ids; ++v)
        if (s.has(v))
            out.number(v);
    out.end_array();
}

// The separator before an item of a section's array or object.
void item(std::string &text, bool &started)
{
    // The comma goes before an item, not after it, so a piece can end after an item without
    // knowing whether another follows.
    if (started)
        text += ',';
    started = true;
}

} // namespace

// The resume keys need no reset here, since each is set when its section is opened.
void dump_text::restart() noexcept
{
    text_.clear();
    at_ = section::head;
    started_ = false;
}

// Closes the section before s and opens s with its member's name.
void dump_text::next_section(section s, const char *between)
{
    text_ += between;
    at_ = s;
    // Without this the first item of the new section would get a leading comma. Resetting the
    // resume key is left to the caller.
    started_ = false;
}

void dump_text::write_fctimers(std::size_t until)
{
    // lower_bound finds the remembered key again, so no iterator has to survive between steps. The
    // size is tested before each item, so the text can pass the target by one whole item.
    for (auto it = db_.fctimers.lower_bound(next_timer_); it != db_.fctimers.end(); ++it) {
        if (text_.size() >= until) {
            next_timer_ = it->first;
            return;
        }
        item(text_, started_);
        json_text out(text_);
        out.begin_object().key("selector").number(it->first.first).key("value").number(it->second);
        out.key("vsan").number(it->first.second).end_object();
    }
    next_section(section::globals, "],\"globals\":{");
    next_vdc_ = 0;
}

void dump_text::write_globals(std::size_t until)
{
    // The index is itself the resume point, so stopping needs nothing saved.
    for (; next_vdc_ < db_.globals.size(); ++next_vdc_) {
        if (text_.size() >= until)
            return;
        // Skipped VDCs leave started_ alone, so no stray comma appears. If only globals[1] has
        // attributes, the section is {"2":{...}}.
        if (db_.globals[next_vdc_].empty())
            continue;
        item(text_, started_);
        text_ += '"' + std::to_string(next_vdc_ + 1) + "\":";
        json_text value(text_);
        attrs(value, db_.globals[next_vdc_], false);
    }
    next_section(section::iscsi, "},\"iscsi\":[");
    // An empty name sorts before the others, so the devices start at the first.
    next_device_.clear();
}

void dump_text::write_iscsi(std::size_t until)
{
    for (auto it = db_.iscsi.lower_bound(next_device_); it != db_.iscsi.end(); ++it) {
        if (text_.size() >= until) {
            next_device_ = it->first;
            return;
        }
        item(text_, started_);
        json_text out(text_);
        out.begin_object().key("list_word").number(it->second.list_word).key("name");
        text_value(out, it->first);
        out.key("vsans");
        vsan_list(out, it->second.vsans);
        out.end_object();
    }
    next_section(section::ports, "],\"ports\":[");
    next_id_ = 0;
}

void dump_text::write_ports(std::size_t until)
{
    for (auto it = db_.ports.lower_bound(next_id_); it != db_.ports.end(); ++it) {
        if (text_.size() >= until) {
            next_id_ = it->first;
            return;
        }
        item(text_, started_);
        json_text out(text_);
        out.begin_object().key("port").number(it->first).key("trunk");
        vsan_list(out, it->second.trunk);
        out.key("trunking_arg").number(it->second.trunking_arg).key("vsan").number(it->second.vsan).end_object();
    }
    // The two texts have no resume point: they are written in one go with the end of the ports,
    // whatever the target size.
    text_ += "],\"texts\":";
    json_text out(text_);
    out.begin_object().key("ascii");
    text_value(out, db_.text.ascii);
    out.key("debug_flags");
    text_value(out, db_.text.debug_flags);
    out.end_object();
    next_section(section::vsans, ",\"vsans\":[");
    // Ports and VSANs share next_id_. If the ports had last stopped at 100 and this were left out,
    // VSANs below 100 would be missing from the dump.
    next_id_ = 0;
}

void dump_text::write_vsans(std::size_t until)
{
    for (auto it = db_.vsans.lower_bound(next_id_); it != db_.vsans.end(); ++it) {
        if (text_.size() >= until) {
            next_id_ = it->first;
            return;
        }
        const vsan_record &v = it->second;
        item(text_, started_);
        json_text out(text_);
        out.begin_object().key("attributes");
        attrs(out, v.attrs, true);
        out.key("id").number(it->first).key("media").number(attr_u32(v.attrs, attr_media).value_or(0));
        out.key("name");
        text_value(out, v.name);
        out.key("state").number(v.state()).end_object();
    }
    // Closes the VSAN array, the state object and the answer, in that order.
    text_ += "]}}";
    at_ = section::finished;
}

dump_text::progress dump_text::step(std::size_t budget)
{
    room_for_piece(text_, budget, limit_);
    // Caps the sum at SIZE_MAX: with 100 bytes written, a budget of SIZE_MAX would otherwise wrap
    // to a target of 99. A budget of 0 writes nothing and reports more, so callers need at least 1
    // to advance.
    std::size_t until = budget > SIZE_MAX - text_.size() ? SIZE_MAX : text_.size() + budget;
    while (at_ != section::finished && text_.size() < until) {
        switch (at_) {
        case section::head:
            // This assigns where the writers append, so the head must come first, on an empty
            // text.
            text_ = "{\"ok\":true,\"state\":{\"fctimers\":[";
            at_ = section::fctimers;
            started_ = false;
            next_timer_ = {};
            break;
        case section::fctimers: write_fctimers(until); break;
        case section::globals: write_globals(until); break;
        case section::iscsi: write_iscsi(until); break;
        case section::ports: write_ports(until); break;
        case section::vsans: write_vsans(until); break;
        case section::finished: break;
        }
        // Checked after each writer, the last one included, so done is never reported for a text
        // over the limit; one of exactly limit_ bytes passes. at_ and the resume keys stay midway
        // after too_large, so only restart() can lead to a complete text again.
        if (text_.size() > limit_) {
            std::string().swap(text_); // nothing of it is sent: it holds nothing more
            return progress::too_large;
        }
    }
    return at_ == section::finished ? progress::done : progress::more;
}

} // namespace vsan::sim
