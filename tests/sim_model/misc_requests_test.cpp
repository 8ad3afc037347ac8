// iSCSI device lists, FC timer values, the diagnostic texts and the control
// operations that concern the database.
#include <cstring>

#include "model_fixture.hpp"
#include "model/status.hpp"
#include "vsan_host.h"

namespace st = vsan::sim::status;

namespace {

uint32_t iscsi_get(ModelTest &t, const char *name, vsan_bitmap *b)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_get_iscsidevice_vsan_list_build_mts(name, b, &buf, &len);
    outcome o = t.send(141, buf, len);
    // The parser takes a pointer to writable characters, so it gets a copy. The check after the
    // call shows that the name comes back unchanged.
    std::string copy = name;
    uint32_t s = vsan_get_iscsidevice_vsan_list_parse_reply(copy.data(), b, o.reply.data(),
                                                             static_cast<uint32_t>(o.reply.size()));
    EXPECT_EQ(copy, name);
    return s;
}

// The bitmap is taken by value so that callers can pass a temporary; the builder needs an address.
outcome iscsi_set(ModelTest &t, const char *name, uint32_t word, vsan_bitmap b)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_set_iscsidevice_vsan_list_build_mts(name, word, &b, &buf, &len);
    return t.send(142, buf, len);
}

} // namespace

using Requests = ModelTest;

TEST_F(Requests, IscsiListsAndTheirNotification)
{
    vsan_bitmap b{};
    EXPECT_EQ(iscsi_get(*this, "iqn.2026-12.test:disk", &b), 0u);
    EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{1, 10}));
    EXPECT_EQ(iscsi_get(*this, "iqn.2026-12.test:never-seen", &b), 0u);
    // b still held 1 and 10 from the call before. That only 1 is left shows that the parser
    // replaces the bitmap and does not add to it.
    EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{1})); // the default membership

    // The device is unknown until now: a set creates its entry. The word travels with the list and
    // returns unchanged in the notification.
    outcome o = iscsi_set(*this, "iqn.2026-12.test:new", 0xabcd, bitmap_of({2, 3}));
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list_parse_reply(nullptr, 0, nullptr, o.reply.data(),
                                                         static_cast<uint32_t>(o.reply.size())),
              0u);
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_EQ(o.notes[0].kind, VSAN_HOST_NOTIFY_ISCSI_LIST);
    char *name = nullptr;
    uint32_t word = 0;
    vsan_bitmap got = bitmap_of({});
    parse_iscsi_vsan_list_changed_notification(o.notes[0].payload.data(),
                                               static_cast<uint32_t>(o.notes[0].payload.size()), &name, &word, &got);
    // Ends the test on a null name, before the string comparison reads through it.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "iqn.2026-12.test:new");
    EXPECT_EQ(word, 0xabcdu);
    EXPECT_EQ(ids_of(got), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(iscsi_get(*this, "iqn.2026-12.test:new", &b), 0u);
    EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{2, 3}));

    EXPECT_EQ(iscsi_set(*this, "", 0, bitmap_of({1})).status, st::name_invalid);
    // One id out of range refuses the whole list; 4095 fits the bitmap but is not a usable VSAN.
    EXPECT_EQ(iscsi_set(*this, "x", 0, bitmap_of({4095})).status, st::vsan_id_invalid);
    // A name that is too long is refused on reading too, instead of being answered with the
    // default membership.
    EXPECT_EQ(iscsi_get(*this, std::string(224, 'd').c_str(), &b), st::name_invalid);
}

TEST_F(Requests, FctimerValuesOfTheVsansAsked)
{
    // The one struct is both question and answer: the builder reads the selector and the VSANs
    // asked from it, then the parser overwrites it with the reply. It lives on the heap and is
    // returned whole, so callers can index values by VSAN id.
    auto ask = [&](uint32_t selector, vsan_bitmap vsans) {
        auto v = std::make_unique<vsan_fctimer_values>();
        v->selector = selector;
        v->vsans = vsans;
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_get_per_vsan_fctimer_values_build_mts(v.get(), &buf, &len);
        outcome o = send(8002, buf, len);
        EXPECT_EQ(vsan_get_per_vsan_fctimer_values_parse_reply(v.get(), o.reply.data(), static_cast<uint32_t>(o.reply.size())),
                  0u);
        return v;
    };
    auto v = ask(1, bitmap_of({1, 10}));
    EXPECT_EQ(v->selector, 1u);
    EXPECT_EQ(v->flag, 1u); // every VSAN asked has a value
    EXPECT_EQ(v->values[1], 1000u);
    EXPECT_EQ(v->values[10], 2000u);
    // VSAN 2 has no value under selector 1. The flag drops to 0 and the bitmap shrinks to the
    // VSANs that do have one, so values should be read only for the ids left in it.
    v = ask(1, bitmap_of({2, 10}));
    EXPECT_EQ(v->flag, 0u);
    EXPECT_EQ(ids_of(v->vsans), (std::vector<uint32_t>{10}));
    // Values are kept per selector: VSAN 10 has one under 1 and none under 9. This also sets the
    // starting point for the control operation below.
    v = ask(9, bitmap_of({10}));
    EXPECT_EQ(ids_of(v->vsans), std::vector<uint32_t>{});

    std::vector<vsan::sim::notification> notes;
    json a = model_control(*m, {{"op", "fctimer_set"}, {"selector", 9}, {"vsan", 10}, {"value", 40}}, notes);
    EXPECT_EQ(a, json::parse(R"({"ok": true})"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, VSAN_HOST_NOTIFY_FCTIMER);
    // Starts at 9 so that both results, 1 and later 0, must really be written by the decoder.
    uint32_t flag = 9;
    ASSERT_EQ(vsan_fctimer_get_info(notes[0].payload.data(), static_cast<uint32_t>(notes[0].payload.size()), &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(ask(9, bitmap_of({10}))->values[10], 40u);
    // The value 0xFFFFFFFF clears it, and the notification says "no timer value".
    notes.clear();
    model_control(*m, {{"op", "fctimer_set"}, {"selector", 9}, {"vsan", 10}, {"value", 0xFFFFFFFFu}}, notes);
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_EQ(vsan_fctimer_get_info(notes[0].payload.data(), static_cast<uint32_t>(notes[0].payload.size()), &flag), 0u);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ids_of(ask(9, bitmap_of({10}))->vsans), std::vector<uint32_t>{});
}

TEST_F(Requests, DiagnosticTexts)
{
    void *buf = nullptr;
    uint32_t len = 0;
    char *text = nullptr;
    vsan_show_debug_flags_build_mts(&text, &buf, &len);
    outcome o = send(134, buf, len);
    EXPECT_EQ(vsan_show_debug_flags_parse_reply(&text, o.reply.data(), static_cast<uint32_t>(o.reply.size())), 0u);
    EXPECT_STREQ(text, "flags: none\n");
    // The parser allocates the text and the caller frees it. This must happen before the pointer
    // is reused for the second text.
    std::free(text);
    vsan_ascii_gen_build_mts(&text, &buf, &len);
    o = send(113, buf, len);
    EXPECT_EQ(vsan_ascii_gen_parse_reply(&text, o.reply.data(), static_cast<uint32_t>(o.reply.size())), 0u);
    EXPECT_STREQ(text, "vsan database\n");
    std::free(text);
}

TEST_F(Requests, ControlEmitAndReset)
{
    std::vector<vsan::sim::notification> notes;
    // The payload is built in one of three ways. Given words are packed as they are, so 1, 2, 3
    // become twelve bytes. A VSAN id fills in the rest: 10 gives 10, 1 and 3, the count left as if
    // it had been removed from 1, 2, 3 and 10. A hex text is taken literally and needs an even
    // number of digits, so "abc" is refused.
    struct row {
        const char *request;
        uint32_t kind; // 0: refused
        const char *payload_hex;
    } rows[] = {
        {R"({"op": "emit", "kind": "vsan_deleted", "words": [1, 2, 3]})", VSAN_HOST_NOTIFY_VSAN_DELETED,
         "000000010000000200000003"},
        {R"({"op": "emit", "kind": "vsan_deleted", "vsan": 10})", VSAN_HOST_NOTIFY_VSAN_DELETED,
         "0000000a0000000100000003"},
        {R"({"op": "emit", "kind": "fctimer", "timer": 5})", VSAN_HOST_NOTIFY_FCTIMER,
         "000000000000000500000000000000000000000000000000"},
        {R"({"op": "emit", "kind": "iscsi_list", "payload_hex": "6100"})", VSAN_HOST_NOTIFY_ISCSI_LIST, "6100"},
        {R"({"op": "emit", "kind": "range_config", "vsan": 99})", 0, ""},
        {R"({"op": "emit", "kind": "gossip"})", 0, ""},
        {R"({"op": "emit", "kind": "fctimer", "payload_hex": "abc"})", 0, ""},
        {R"({"op": "fctimer_set", "selector": 1, "vsan": 0, "value": 1})", 0, ""},
        {R"({"op": "launch"})", 0, ""},
    };
    for (const row &r : rows) {
        notes.clear();
        json a = model_control(*m, json::parse(r.request), notes);
        EXPECT_EQ(a.at("ok"), r.kind != 0) << r.request << " " << a.dump();
        // An ASSERT, because notes[0] is read next. It also shows that a refused operation sends
        // nothing.
        ASSERT_EQ(notes.size(), r.kind ? 1u : 0u) << r.request;
        if (r.kind) {
            EXPECT_EQ(notes[0].kind, r.kind);
            std::string hex;
            // Two digits per byte, the high half first: 0x0a becomes "0a".
            for (uint8_t c : notes[0].payload)
                hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
            // Compares only as many digits as the row gives, so a row may state just the start of
            // a longer payload.
            EXPECT_EQ(hex.substr(0, std::strlen(r.payload_hex)), r.payload_hex) << r.request;
        } else {
            EXPECT_TRUE(a.at("error").is_string());
        }
    }
    notes.clear();
    // Without explicit words the payload comes from the database: VSAN 3 is suspended, so the
    // state value is 2.
    json a = model_control(*m, {{"op", "emit"}, {"kind", "range_config"}, {"vsan", 3}}, notes);
    ASSERT_EQ(notes.size(), 1u);
    uint32_t value = 0;
    EXPECT_EQ(vsan_range_config_change_get_state_value(notes[0].payload.data(),
                                                       static_cast<uint32_t>(notes[0].payload.size()), &value),
              0u);
    EXPECT_EQ(value, 2u);

    json seeded = state();
    iscsi_set(*this, "iqn.x", 1, bitmap_of({5}));
    // Makes sure that the set really changed something; otherwise the comparison after the reset
    // would hold even if the reset did nothing.
    EXPECT_NE(state(), seeded);
    EXPECT_EQ(control({{"op", "reset"}}), json::parse(R"({"ok": true})"));
    EXPECT_EQ(state(), seeded);
}
