/*
 * Encodes a reply from a JSON object of named fields. reply_from_fields picks the layout by
 * opcode, reads the values through a fields_of and passes them to the codec's builder for that
 * reply; replies that hold a status alone go through status_only. Unknown names are refused when
 * the fields_of is made and wrong types as each field is read, both with std::invalid_argument. In
 * the other direction, reply_status takes a word out of finished reply bytes.
 */
#include "reply_fields.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "codec/codec.hpp"
#include "codec/text.hpp"
#include "host/endpoint/frame.hpp"
#include "service.hpp"
#include "status_words.hpp"

namespace vsan::sim {

namespace {

using nlohmann::json;
using namespace codec;

// The fields of one reply, each checked for its type as it is read.
class fields_of {
public:
    // Checks the names up front, because the readers treat an absent field as zero or empty: a
    // misspelt "vsna" would otherwise quietly give VSAN 0.
    fields_of(uint32_t opcode, const json &j, std::initializer_list<const char *> known) : j_(j)
    {
        if (!j.is_object())
            throw std::invalid_argument("\"fields\" must be an object");
        for (const auto &item : j.items()) {
            bool found = false;
            for (const char *k : known)
                found = found || item.key() == k;
            if (!found)
                throw std::invalid_argument("\"fields\": the reply of " + std::string(request_name(opcode)) +
                                            " has no field \"" + item.key() + "\"");
        }
    }

    // Without a "status" the word is 0, so {"vsan": 10} for name_to_id encodes status 0 and VSAN
    // 10.
    uint32_t status() const { return j_.contains("status") ? status_word(j_.at("status"), "fields.status") : 0; }

    uint32_t word(const char *key) const
    {
        if (!j_.contains(key))
            return 0;
        const json &v = j_.at(key);
        // The JSON library stores a parsed 10 as unsigned, but a value made from a C++ int is
        // signed, so non-negative signed numbers pass too. A float such as 10.0 is refused.
        bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
        // The type is tested first, so the conversion to uint64_t runs only on a whole number that
        // is not negative. Comparing in 64 bits lets 4294967296 be refused rather than wrap to 0.
        if (!whole || v.get<uint64_t>() > UINT32_MAX)
            throw std::invalid_argument(std::string("\"fields.") + key + "\" must be a number from 0 to 4294967295");
        return v.get<uint32_t>();
    }

    // An absent field gives an empty list, and one bad item refuses the whole array.
    std::vector<uint32_t> words(const char *key) const
    {
        std::vector<uint32_t> out;
        if (!j_.contains(key))
            return out;
        const json &v = j_.at(key);
        if (!v.is_array())
            throw std::invalid_argument(std::string("\"fields.") + key + "\" must be an array of numbers");
        for (const json &item : v) {
            bool whole = item.is_number_unsigned() || (item.is_number_integer() && item.get<int64_t>() >= 0);
            if (!whole || item.get<uint64_t>() > UINT32_MAX)
                throw std::invalid_argument(std::string("\"fields.") + key + "\" must be an array of numbers");
            out.push_back(item.get<uint32_t>());
        }
        return out;
    }

    std::string text(const char *key) const
    {
        if (!j_.contains(key))
            return {};
        if (!j_.at(key).is_string())
            throw std::invalid_argument(std::string("\"fields.") + key + "\" must be a text");
        return j_.at(key).get<std::string>();
    }

    // Range text "1-10,20" or an array of VSAN ids.
    bitmap vsans(const char *key) const
    {
        bitmap b;
        if (!j_.contains(key))
            return b;
        const json &v = j_.at(key);
        // A text goes to the range parser, whose own error is passed on under the field's name.
        // Any other type falls through to words(), which refuses whatever is not an array of
        // numbers.
        if (v.is_string()) {
            result<bitmap> parsed = parse_range_text(v.get<std::string>());
            if (!parsed)
                throw std::invalid_argument(std::string("\"fields.") + key + "\": " + parsed.error());
            return *parsed;
        }
        for (uint32_t id : words(key)) {
            // Checked before b.set, so an id beyond the bitmap never reaches it. Repeated ids just
            // set the same bit again.
            if (id >= max_vsan_ids)
                throw std::invalid_argument(std::string("\"fields.") + key + "\": VSAN " + std::to_string(id) +
                                            " is past 4095");
            b.set(id);
        }
        return b;
    }

private:
    // A reference, not a copy: the JSON object must outlive the fields_of.
    const json &j_;
};

// The default case encodes iscsi_set, the one opcode left of those that reply_from_fields sends
// here. A new opcode with a status alone needs a case in both switches, or its reply is built as
// that of iscsi_set.
bytes status_only(uint32_t opcode, const json &j)
{
    status_reply r{fields_of(opcode, j, {"status"}).status()};
    switch (opcode) {
    case opcode::create: return build_create_reply(r);
    case opcode::remove: return build_remove_reply(r);
    case opcode::attr_remove: return build_attr_remove_reply(r);
    case opcode::port_update: return build_port_update_reply(r);
    case opcode::trunk_update: return build_trunk_update_reply(r);
    default: return build_iscsi_set_reply(r);
    }
}

} // namespace

// The list given to fields_of is what a caller may write, so a new field has to be added both
// there and to the values read below it.
std::vector<uint8_t> reply_from_fields(uint32_t opcode, const json &j)
{
    switch (opcode) {
    case opcode::create:
    case opcode::remove:
    case opcode::attr_remove:
    case opcode::port_update:
    case opcode::trunk_update:
    case opcode::iscsi_set:
        return status_only(opcode, j);
    case opcode::name_to_id: {
        fields_of f(opcode, j, {"status", "vsan"});
        return build_name_to_id_reply({f.status(), f.word("vsan")});
    }
    case opcode::state:
        // This layout has no status field, so "status" is refused here as an unknown name.
        return build_state_reply({fields_of(opcode, j, {"state"}).word("state")});
    case opcode::port: {
        fields_of f(opcode, j, {"status", "vsan"});
        return build_port_reply({f.status(), f.word("vsan")});
    }
    case opcode::port_active: {
        fields_of f(opcode, j, {"status", "ports", "vsans"});
        port_active_reply r{f.status(), f.words("ports"), f.words("vsans")};
        // The two lists are read side by side as pairs, so {"ports": [1, 2], "vsans": [10]} is
        // refused before anything is encoded. Both may be absent, which gives two empty lists.
        if (r.first.size() != r.second.size())
            throw std::invalid_argument("\"fields\": \"ports\" and \"vsans\" must be as long as each other");
        return build_port_active_reply(r);
    }
    case opcode::trunk: {
        fields_of f(opcode, j, {"status", "vsans"});
        return build_trunk_reply({f.status(), f.vsans("vsans")});
    }
    case opcode::find: {
        fields_of f(opcode, j, {"status", "vsans"});
        return build_find_reply({f.status(), f.vsans("vsans")});
    }
    case opcode::trunk_active: {
        // The port comes ahead of the status in this reply, which is why reply_status looks for
        // the status at offset 4.
        fields_of f(opcode, j, {"port", "status", "vsans"});
        return build_trunk_active_reply({f.word("port"), f.status(), f.vsans("vsans")});
    }
    case opcode::iscsi_get: {
        fields_of f(opcode, j, {"status", "vsans", "name"});
        return build_iscsi_get_reply({f.status(), f.vsans("vsans"), f.text("name")});
    }
    case opcode::ascii: {
        fields_of f(opcode, j, {"status", "text"});
        return build_ascii_reply({f.status(), f.text("text")});
    }
    case opcode::debug_flags:
        return build_debug_flags_reply({fields_of(opcode, j, {"text"}).text("text")});
    default:
        throw std::invalid_argument("request " + std::string(request_name(opcode)) +
                                    " has no reply fields; answer with a payload");
    }
}

std::optional<uint32_t> reply_status(uint32_t opcode, std::span<const uint8_t> reply)
{
    // The reply must hold the whole word: trunk_active needs 8 bytes and gives nullopt with 6,
    // while the other layouts need 4. An expectation's payload can be shorter than that, so the
    // size is tested before the load.
    std::size_t at = opcode == opcode::trunk_active ? 4 : 0;
    if (opcode == opcode::debug_flags || reply.size() < at + 4)
        return std::nullopt;
    return vsan::host::load_be32(reply.data() + at);
}

} // namespace vsan::sim
