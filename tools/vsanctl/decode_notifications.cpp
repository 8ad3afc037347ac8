// Notification payloads through the library's notification decoders.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vsan.h>
#include <vsan_host.h>

#include "wire/be.hpp"

#include "decoding.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "names.hpp"
#include "ranges.hpp"

namespace vsanctl {

namespace {

// The word at offset of a message the library's decoder has accepted as
// long enough.
uint32_t word_at(const uint8_t *p, uint32_t n, uint32_t offset)
{
    if (offset + 4 > n)
        return 0;
    return vsan::wire::load_be32(p + offset);
}

decoded n_deleted(const uint8_t *p, uint32_t n)
{
    uint32_t w1 = 0, w2 = 0, w3 = 0;
    uint32_t st = vsan_deleted_get_info(p, n, &w1, &w2, &w3);
    if (st != VSAN_OK)
        return {status_json(st), false};
    // The words as the host manager sends them: the VSAN, why, and how many remain.
    json fields = {{"vsan", w1}, {"reason", w2}, {"reason_name", w2 == 1 ? json("removed") : json()},
                   {"remaining", w3}, {"words", {w1, w2, w3}}};
    return {status_json(st, fields), true};
}

decoded n_fctimer(const uint8_t *p, uint32_t n)
{
    uint32_t flag = 0;
    uint32_t st = vsan_fctimer_get_info(p, n, &flag);
    if (st != VSAN_OK)
        return {status_json(st), false};
    // Word 1 is the new value (0xffffffff: cleared), words 2 and 3 the
    // selector and the VSAN; the decoder has checked the length.
    json fields = {{"flag", flag},
                   {"has_value", flag == 1},
                   {"value", flag == 1 ? json(word_at(p, n, 4)) : json()},
                   {"selector", word_at(p, n, 8)},
                   {"vsan", word_at(p, n, 12)}};
    return {status_json(st, fields), true};
}

// Reads the part that tells the two forms apart: is_range 0 yields three words, another value
// three bitmaps. is_range is put in even on failure, because n_range_config() reads it back with
// at(), which throws on a missing key.
json range_info(const uint8_t *p, uint32_t n)
{
    uint32_t is_range = 0, w1 = 0, w2 = 0, w3 = 0;
    vsan_bitmap b1{}, b2{}, b3{};
    uint32_t st = vsan_range_config_change_get_info(p, n, &is_range, &b1, &w1, &w2, &w3, &b2, &b3);
    json fields = {{"is_range", is_range}};
    if (st == VSAN_OK && is_range == 0)
        fields["words"] = {w1, w2, w3};
    else if (st == VSAN_OK)
        fields["bitmaps"] = {bitmap_json(b1), bitmap_json(b2), bitmap_json(b3)};
    return status_json(st, fields);
}

// One decoder call offers both outputs, and is_range, found earlier by range_info(), decides which
// is shown: the change word for 0, otherwise the two bitmaps.
json range_state_change(const uint8_t *p, uint32_t n, uint32_t is_range)
{
    uint32_t change = 0;
    vsan_bitmap b1{}, b2{};
    uint32_t st = vsan_range_config_change_get_state_change(p, n, &change, &b1, &b2);
    if (st != VSAN_OK)
        return status_json(st);
    return status_json(st, is_range == 0 ? json{{"state_change", change}}
                                         : json{{"bitmaps", {bitmap_json(b1), bitmap_json(b2)}}});
}

// The attribute records: the list (empty when it could not be read) and
// the status of the list's decoder.
json range_attributes(const uint8_t *p, uint32_t n, json &list)
{
    uint32_t *ids = nullptr, count = 0;
    uint32_t st = vsan_range_config_change_get_attribute_list(p, n, &ids, &count);
    heap_ptr<uint32_t> owned(ids);
    if (st != VSAN_OK)
        return status_json(st);
    bytes value(max_value_bytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0;
        uint32_t vst = vsan_range_config_change_get_attr_values_bounded(p, n, ids[i], value.data(), max_value_bytes, &len);
        json entry = vst == VSAN_OK ? attr_json(ids[i], bytes(value.begin(), value.begin() + len))
                                    : json{{"id", ids[i]}};
        if (vst != VSAN_OK)
            entry.update(status_json(vst));
        list.push_back(entry);
    }
    return status_json(st);
}

using word_decoder = uint32_t (*)(const void *, uint32_t, uint32_t *);

// A word as every other document carries it, a number with its name beside
// it (both null when the decoder found none); returns the decoder's status.
json range_word(word_decoder decode, const uint8_t *p, uint32_t n, json &doc, const char *key, uint32_t attr)
{
    uint32_t word = 0;
    uint32_t st = decode(p, n, &word);
    std::string name = st == VSAN_OK ? word_value_name(attr, word) : "";
    doc[key] = st == VSAN_OK ? json(word) : json();
    doc[std::string(key) + "_name"] = name.empty() ? json() : json(name);
    return status_json(st);
}

decoded n_range_config(const uint8_t *p, uint32_t n)
{
    json info = range_info(p, n);
    uint32_t st = info.at("status").get<uint32_t>();
    uint32_t is_range = info.at("is_range").get<uint32_t>();
    json doc = status_json(st);
    doc["form"] = st != VSAN_OK ? json() : json(is_range == 0 ? "single" : "range");
    doc["info"] = info;
    doc["state_change"] = range_state_change(p, n, is_range);
    json list = json::array();
    json decoders = json::object();
    decoders["attributes"] = range_attributes(p, n, list);
    doc["attributes"] = list;
    doc["attribute_count"] = list.size();
    decoders["state"] = range_word(vsan_range_config_change_get_state_value, p, n, doc, "state", VSAN_ATTR_STATE);
    decoders["media_type"] =
        range_word(vsan_range_config_change_get_mediatype_value, p, n, doc, "media_type", VSAN_ATTR_MEDIA_TYPE);
    doc["decoders"] = decoders;
    return {doc, st == VSAN_OK};
}

// This decoder reports nothing: what it wrote is found by running it twice
// with outputs filled differently and keeping what both runs agree on.
decoded n_iscsi_list(const uint8_t *p, uint32_t n)
{
    char *name[2] = {nullptr, nullptr};
    // The start values differ, so a word the decoder leaves alone stays 0 against 0xFFFFFFFF and
    // counts as missing; if it writes 7 in both runs, the words agree and 7 is kept.
    uint32_t word[2] = {0, 0xFFFFFFFFu};
    vsan_bitmap bits[2];
    for (int run = 0; run < 2; ++run) {
        std::memset(&bits[run], run == 0 ? 0x00 : 0xff, sizeof bits[run]);
        // Must follow the memset, which overwrites len along with the bits; both runs then offer
        // the same room.
        bits[run].len = VSAN_BITMAP_BYTES;
        parse_iscsi_vsan_list_changed_notification(p, n, &name[run], &word[run], &bits[run]);
    }
    bool got_word = word[0] == word[1];
    // A single byte left unwritten stays 0x00 in one run and 0xff in the other, so a partly
    // written bitmap is dropped whole.
    bool got_bits = std::memcmp(bits[0].bits, bits[1].bits, VSAN_BITMAP_BYTES) == 0;
    json fields = {{"name", name[0] ? json(std::string(name[0])) : json()},
                   {"list_word", got_word ? json(word[0]) : json()},
                   {"vsans", got_bits ? bitmap_json(bits[0]) : json()}};
    // The status is made up here from the three findings. With only some of them present it is
    // VSAN_ERR_FAILURE, yet the fields that were found are still shown.
    bool ok = name[0] && got_word && got_bits;
    return {status_json(ok ? VSAN_OK : VSAN_ERR_FAILURE, fields), ok};
}

struct notification_kind {
    uint32_t opcode;
    decoded (*decode)(const uint8_t *, uint32_t);
};

constexpr notification_kind kinds[] = {
    {VSAN_HOST_NOTIFY_VSAN_DELETED, n_deleted},
    {VSAN_HOST_NOTIFY_FCTIMER, n_fctimer},
    {VSAN_HOST_NOTIFY_RANGE_CONFIG, n_range_config},
    {VSAN_HOST_NOTIFY_ISCSI_LIST, n_iscsi_list},
};

decoded run(const notification_kind &k, const uint8_t *p, uint32_t n)
{
    static const uint8_t none = 0;
    decoded d = k.decode(p ? p : &none, n);
    json head = {{"kind", vsan_host_notification_name(k.opcode)}, {"opcode", k.opcode}, {"size", n}};
    head.update(d.doc);
    d.doc = head;
    return d;
}

} // namespace

decoded decode_notification(uint32_t opcode, const uint8_t *payload, uint32_t size)
{
    for (const auto &k : kinds)
        if (k.opcode == opcode)
            return run(k, payload, size);
    // An opcode without a decoder is no exception in this overload: it gives a null kind and ok
    // false. The overload taking text throws instead.
    json doc = {{"kind", nullptr}, {"opcode", opcode}, {"size", size}};
    return {doc, false};
}

decoded decode_notification(const std::string &kind, const uint8_t *payload, uint32_t size)
{
    return decode_notification(parse_notification(kind, "--notification"), payload, size);
}

} // namespace vsanctl
