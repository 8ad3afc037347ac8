// Reply payloads through the library's reply decoders.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vsan.h>

#include "attr_list.hpp"
#include "decoding.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "hex.hpp"
#include "names.hpp"
#include "ports.hpp"
#include "ranges.hpp"
#include "values.hpp"

namespace vsanctl {

namespace {

// Sets ok only for VSAN_OK. Fields may accompany another status, so a caller can get a document
// with content and still see ok as false.
decoded with_status(uint32_t status, const json &fields = json::object())
{
    return {status_json(status, fields), status == VSAN_OK};
}

using reply_decoder = decoded (*)(const uint8_t *p, uint32_t n);

decoded d_attr(const uint8_t *p, uint32_t n)
{
    uint32_t vsan = 0;
    attr_list list;
    // The list is read only after VSAN_OK; under any other status the document carries the status
    // alone.
    uint32_t st = vsan_search_and_update_parse_reply(&vsan, list.head(), p, n);
    if (st != VSAN_OK)
        return with_status(st);
    return with_status(st, {{"vsan", vsan}, {"attributes", attrs_json(list.entries(true))}});
}

decoded d_global(const uint8_t *p, uint32_t n)
{
    attr_list list;
    uint32_t st = vsan_search_and_update_global_parse_reply(list.head(), p, n);
    if (st != VSAN_OK)
        return with_status(st);
    return with_status(st, {{"attributes", attrs_json(list.entries(true))}});
}

decoded d_find(const uint8_t *p, uint32_t n)
{
    vsan_bitmap b{};
    // Three outcomes follow: VSAN_OK gives the bitmap with ok true, another status gives the
    // bitmap with ok false, and VSAN_ERR_FAILURE gives no bitmap.
    uint32_t st = vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &b, p, n);
    // The bitmap is the reply's also under a status of the manager.
    return with_status(st, st == VSAN_ERR_FAILURE ? json::object() : json{{"vsans", bitmap_json(b)}});
}

decoded d_find_advanced(const uint8_t *p, uint32_t n)
{
    vsan_bitmap b{};
    uint32_t id = 0, len = 0;
    bytes value(max_value_bytes);
    uint32_t st = vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(&id, &len, value.data(), max_value_bytes,
                                                                             &b, p, n);
    if (st == VSAN_ERR_FAILURE)
        return with_status(st);
    // Cut to the length the decoder reported, so that the unused rest of the buffer does not show
    // up as part of the value.
    value.resize(len);
    return with_status(st, {{"vsans", bitmap_json(b)}, {"attribute", attr_json(id, value)}});
}

decoded d_state(const uint8_t *p, uint32_t n)
{
    // This decoder's result is the state word itself.
    uint32_t word = is_vsan_active_parse_reply(0, p, n);
    // State word and failure share one return value, so a word equal to VSAN_ERR_FAILURE can only
    // be read as a failure.
    if (word == VSAN_ERR_FAILURE)
        return with_status(word);
    std::string name = word_value_name(VSAN_ATTR_STATE, word);
    // with_status takes the word for a status and would set ok false for any word other than
    // VSAN_OK. The text and ok are therefore overwritten below; without that, a properly decoded
    // state would look like an error.
    decoded d = with_status(word, {{"state", word}, {"state_name", name.empty() ? json() : json(name)}});
    d.doc["status_text"] = "the state word";
    d.ok = true;
    return d;
}

decoded d_id(const uint8_t *p, uint32_t n)
{
    uint32_t vsan = 0;
    uint32_t st = vsan_name_to_id_parse_reply(nullptr, &vsan, p, n);
    // The id is left out only under VSAN_ERR_FAILURE; with another status it is shown although ok
    // is false.
    return with_status(st, st == VSAN_ERR_FAILURE ? json::object() : json{{"vsan", vsan}});
}

// For this reply and the two below, the document holds the status and no further fields.
decoded d_create(const uint8_t *p, uint32_t n) { return with_status(vsan_create_parse_reply(0, nullptr, 0, p, n)); }
decoded d_remove(const uint8_t *p, uint32_t n) { return with_status(vsan_remove_parse_reply(0, p, n)); }
decoded d_attr_remove(const uint8_t *p, uint32_t n) { return with_status(vsan_attr_remove_parse_reply(0, 0, p, n)); }

decoded d_port_set(const uint8_t *p, uint32_t n)
{
    return with_status(vsan_update_port_membership_parse_reply(vsan_port_id{}, 0, p, n));
}

decoded d_trunk_set(const uint8_t *p, uint32_t n)
{
    // Handed over zeroed because the decoder takes a bitmap; its content is not reported.
    vsan_bitmap b{};
    return with_status(vsan_update_port_trunking_membership_parse_reply(vsan_port_id{}, 0, &b, p, n));
}

decoded d_iscsi_set(const uint8_t *p, uint32_t n)
{
    vsan_bitmap b{};
    return with_status(vsan_set_iscsidevice_vsan_list_parse_reply("", 0, &b, p, n));
}

// Shared end of the text decoders. It takes ownership of text whatever the status is, so callers
// must not free it or use it afterwards. Success without a text is reported as VSAN_ERR_FAILURE,
// which means that a document with ok true always has "text".
decoded text_reply(uint32_t st, char *text)
{
    heap_ptr<char> owned(text);
    if (st != VSAN_OK || !text)
        return with_status(st == VSAN_OK ? VSAN_ERR_FAILURE : st);
    return with_status(st, {{"text", std::string(text)}});
}

decoded d_ascii(const uint8_t *p, uint32_t n)
{
    char *text = nullptr;
    uint32_t st = vsan_ascii_gen_parse_reply(&text, p, n);
    return text_reply(st, text);
}

decoded d_debug_flags(const uint8_t *p, uint32_t n)
{
    char *text = nullptr;
    uint32_t st = vsan_show_debug_flags_parse_reply(&text, p, n);
    return text_reply(st, text);
}

decoded d_port(const uint8_t *p, uint32_t n)
{
    uint32_t vsan = 0;
    uint32_t st = vsan_get_port_membership_parse_reply(0, &vsan, p, n);
    return with_status(st, st == VSAN_ERR_FAILURE ? json::object() : json{{"vsan", vsan}});
}

decoded d_port_active(const uint8_t *p, uint32_t n)
{
    uint32_t *first = nullptr, *second = nullptr, count = 0, second_count = 0;
    uint32_t st = vsan_get_port_active_membership_parse_reply(&first, &count, &second, &second_count, p, n);
    // Both arrays get their owners before the status is looked at, so they are released on the
    // early return too.
    heap_ptr<uint32_t> a(first), b(second);
    if (st != VSAN_OK)
        return with_status(st);
    // A null array gives an empty list whatever its count says, since the range then runs from
    // null to null.
    return with_status(st, {{"first", std::vector<uint32_t>(first, first + (first ? count : 0))},
                            {"second", std::vector<uint32_t>(second, second + (second ? second_count : 0))}});
}

decoded d_trunk(const uint8_t *p, uint32_t n)
{
    vsan_bitmap b{};
    uint32_t st = vsan_get_port_trunking_membership_parse_reply(0, &b, p, n);
    return with_status(st, st == VSAN_ERR_FAILURE ? json::object() : json{{"vsans", bitmap_json(b)}});
}

decoded d_trunk_active(const uint8_t *p, uint32_t n)
{
    vsan_bitmap b{};
    uint32_t port = 0;
    uint32_t st = vsan_get_port_active_trunking_membership_parse_reply(&port, &b, p, n);
    return with_status(st, st == VSAN_ERR_FAILURE ? json::object() : json{{"port", port}, {"vsans", bitmap_json(b)}});
}

using listing_decoder = uint32_t (*)(uint32_t, void **, uint32_t *, const void *, uint32_t);

// Shared by the two membership listings, which differ only in the decoder passed in. Entries are
// treated as opaque records of 8 bytes and shown in hex.
decoded listing(listing_decoder decode, const uint8_t *p, uint32_t n)
{
    void *entries = nullptr;
    uint32_t count = 0;
    uint32_t st = decode(0, &entries, &count, p, n);
    heap_ptr<void> owned(entries);
    if (st != VSAN_OK)
        return with_status(st);
    json list = json::array();
    // Entry 2 starts at byte 16. The offset is computed as size_t, so that with a 64-bit size_t it
    // does not wrap at 32 bits for a large i. With null entries the list stays empty, while
    // "count" still shows the decoder's number.
    for (uint32_t i = 0; entries && i < count; ++i)
        list.push_back(to_hex(static_cast<const uint8_t *>(entries) + 8 * size_t{i}, 8));
    return with_status(st, {{"count", count}, {"entries", list}});
}

decoded d_members(const uint8_t *p, uint32_t n) { return listing(vsan_get_per_vsan_membership_info_parse_reply, p, n); }
decoded d_trunk_members(const uint8_t *p, uint32_t n)
{
    return listing(vsan_get_per_vsan_trunking_membership_info_parse_reply, p, n);
}

decoded d_iscsi_get(const uint8_t *p, uint32_t n)
{
    // Room for any name the payload can carry: the decoder copies no name
    // longer than the one it is given.
    std::string room(n, 'x');
    vsan_bitmap b{};
    uint32_t st = vsan_get_iscsidevice_vsan_list_parse_reply(room.data(), &b, p, n);
    if (st != VSAN_OK)
        return with_status(st);
    // Reading through c_str() stops at the first zero byte, which drops the fill characters left
    // behind a shorter name.
    return with_status(st, {{"name", std::string(room.c_str())}, {"vsans", bitmap_json(b)}});
}

decoded d_fctimer(const uint8_t *p, uint32_t n)
{
    // Allocated on the heap and value-initialised, so the structure does not take up stack space.
    auto values = std::make_unique<vsan_fctimer_values>();
    uint32_t st = vsan_get_per_vsan_fctimer_values_parse_reply(values.get(), p, n);
    if (st != VSAN_OK)
        return with_status(st);
    json rows = json::array();
    std::vector<uint32_t> ids = vsan_ids(from_bitmap(values->vsans));
    // The values are indexed by VSAN id, not by position in the list: with VSANs 1 and 20 set, the
    // rows come from values[1] and values[20].
    for (uint32_t id : ids)
        rows.push_back({{"vsan", id}, {"value", values->values[id]}});
    return with_status(st, {{"selector", values->selector}, {"flag", values->flag}, {"vsans", ids}, {"values", rows}});
}

decoded d_bulk(const uint8_t *p, uint32_t n)
{
    json records = json::array();
    // The same number starts the walk and marks its end, so the cursor must be passed back
    // unchanged between calls.
    uint32_t cursor = 0xFFFFFFFFu, st = VSAN_OK;
    bytes value(max_value_bytes);
    // Each call that leaves the cursor off its start value delivers one
    // record; the walk ends when it is back there or a call fails.
    for (;;) {
        uint32_t head = 0, id = 0, len = 0;
        st = vsan_get_attr_value_bulk_parse_reply_bounded(&cursor, &head, &id, &len, value.data(), max_value_bytes, p, n);
        // Tested before anything is stored, since the call that ends the walk delivers no record.
        if (st != VSAN_OK || cursor == 0xFFFFFFFFu)
            break;
        // Copies just len bytes, because the next call reuses the buffer and a shorter value would
        // leave older bytes behind it.
        json rec = attr_json(id, bytes(value.begin(), value.begin() + len));
        rec["head"] = head;
        records.push_back(rec);
    }
    // Records read before a failing call are kept; the status then tells that the list is
    // incomplete.
    return with_status(st, {{"records", records}});
}

decoded d_port_list(const uint8_t *p, uint32_t n)
{
    vsan_port_list *record = nullptr;
    // No status is taken from this decoder, so a record that is still null is the only sign of
    // failure.
    vsan_get_port_list_membership_parse_reply(&record, p, n);
    heap_ptr<vsan_port_list> owned(record);
    if (!record)
        return with_status(VSAN_ERR_FAILURE);
    json entries = json::array();
    for (uint32_t i = 0; i < record->count; ++i)
    {
        json entry = port_members(record->entries[i].if_index, "if_index");
        entry["data"] = to_hex(record->entries[i].data, sizeof record->entries[i].data);
        entries.push_back(entry);
    }
    return with_status(VSAN_OK, {{"count", record->count}, {"entries", entries}});
}

} // namespace

// find_reply_kind needs this ahead of its definition. The declaration stands outside the unnamed
// namespace, because inside it would declare a different function.
std::vector<std::string> reply_kinds();

namespace {

// A row has either a request's opcode and a null extra_name, or opcode 0 and a name of its own.
struct reply_kind {
    uint32_t opcode; // 0 for the decoders of no request of the library
    const char *extra_name; // the name of such a decoder
    reply_decoder decode;
};

// The lookup and the list of names both work from this table, so a new reply needs its decoder and
// one row here. Row order is the order in which reply_kinds() returns the names.
constexpr reply_kind reply_kinds_table[] = {
    {VSAN_OP_ATTR_UPDATE, nullptr, d_attr},
    {VSAN_OP_GLOBAL_ATTR_UPDATE, nullptr, d_global},
    {VSAN_OP_FIND, nullptr, d_find},
    {0, "find_advanced", d_find_advanced},
    {0, "bulk", d_bulk},
    {0, "port_list", d_port_list},
    {VSAN_OP_STATE, nullptr, d_state},
    {VSAN_OP_NAME_TO_ID, nullptr, d_id},
    {VSAN_OP_CREATE, nullptr, d_create},
    {VSAN_OP_REMOVE, nullptr, d_remove},
    {VSAN_OP_ATTR_REMOVE, nullptr, d_attr_remove},
    {VSAN_OP_ASCII, nullptr, d_ascii},
    {VSAN_OP_PORT, nullptr, d_port},
    {VSAN_OP_PORT_ACTIVE, nullptr, d_port_active},
    {VSAN_OP_TRUNK, nullptr, d_trunk},
    {VSAN_OP_TRUNK_ACTIVE, nullptr, d_trunk_active},
    {VSAN_OP_PORT_UPDATE, nullptr, d_port_set},
    {VSAN_OP_TRUNK_UPDATE, nullptr, d_trunk_set},
    {VSAN_OP_MEMBERS, nullptr, d_members},
    {VSAN_OP_TRUNK_MEMBERS, nullptr, d_trunk_members},
    {VSAN_OP_DEBUG_FLAGS, nullptr, d_debug_flags},
    {VSAN_OP_ISCSI_GET, nullptr, d_iscsi_get},
    {VSAN_OP_ISCSI_SET, nullptr, d_iscsi_set},
    {VSAN_OP_FCTIMER, nullptr, d_fctimer},
};

std::string kind_name(const reply_kind &k) { return k.extra_name ? k.extra_name : vsan_request_name(k.opcode); }

// Finds the row for a name or number given by the user. Throws usage_error when nothing matches;
// the reference returned points into the static table and stays valid.
const reply_kind &find_reply_kind(const std::string &kind)
{
    // The extra names come first, since they belong to no request and the library's lookup below
    // could not resolve them.
    for (const auto &k : reply_kinds_table)
        if (k.extra_name && kind == k.extra_name)
            return k;
    // A misspelt word such as "bulkk" ends here with a suggestion. Text that starts with a digit,
    // or is empty, is left to parse_request.
    if (!kind.empty() && !(kind[0] >= '0' && kind[0] <= '9') && vsan_request_opcode(kind.c_str()) == 0)
        throw usage_error("--reply: no reply is called \"" + kind + "\"" + suggestion(kind, reply_kinds()));
    uint32_t opcode = parse_request(kind, "--reply");
    for (const auto &k : reply_kinds_table)
        if (k.opcode == opcode)
            return k;
    // Reached by a request that parse_request accepts but that has no row in the table.
    throw usage_error("--reply: no decoder for " + kind);
}

} // namespace

decoded decode_reply(const std::string &kind, const bytes &payload)
{
    const reply_kind &k = find_reply_kind(kind);
    // An empty vector may return null from data(), so the decoders get the address of this byte
    // with size 0. It is static, so the pointer outlives the call.
    static const uint8_t none = 0;
    const uint8_t *p = payload.empty() ? &none : payload.data();
    decoded d = k.decode(p, static_cast<uint32_t>(payload.size()));
    json head = {{"reply", kind_name(k)}, {"opcode", k.opcode == 0 ? json() : json(k.opcode)}, {"size", payload.size()}};
    // The decoder's fields are merged over the head, so they would win if a key occurred in both.
    head.update(d.doc);
    d.doc = head;
    return d;
}

std::vector<std::string> reply_kinds()
{
    std::vector<std::string> out;
    for (const auto &k : reply_kinds_table)
        out.push_back(kind_name(k));
    return out;
}

} // namespace vsanctl
