// Create, remove, name lookup and state, with the notifications they send.
#include "model_fixture.hpp"
#include "model/status.hpp"
#include "vsan_host.h"

namespace st = vsan::sim::status;

namespace {

// Hands back the whole outcome, undecoded, so that callers can check the reply, the status and the
// notifications of the same request.
outcome create(ModelTest &t, uint32_t id, const char *name, uint32_t create_arg = 0)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_create_build_mts(id, name, create_arg, &buf, &len);
    return t.send(110, buf, len);
}

// Decodes the status from the reply bytes, as a client would. Only that word is wanted, so the
// arguments that repeat the request are zero and null.
uint32_t status_of(const outcome &o) { return vsan_create_parse_reply(0, nullptr, 0, o.reply.data(), static_cast<uint32_t>(o.reply.size())); }

} // namespace

using Lifecycle = ModelTest;

TEST_F(Lifecycle, CreateLookupStateRemove)
{
    outcome c = create(*this, 20, "west", 77);
    EXPECT_EQ(status_of(c), 0u);
    EXPECT_EQ(c.why, vsan::sim::refusal::none);

    void *buf = nullptr;
    uint32_t len = 0;
    // The id pointer is null while building, because the id is known only from the reply; the
    // parser below gets the real one.
    vsan_name_to_id_build_mts("west", nullptr, &buf, &len);
    outcome n = send(109, buf, len);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id_parse_reply("west", &id, n.reply.data(), static_cast<uint32_t>(n.reply.size())), 0u);
    EXPECT_EQ(id, 20u);

    is_vsan_active_build_mts(20, &buf, &len);
    outcome s = send(108, buf, len);
    // The return value is the state word itself, so 1 means active and not a failure.
    EXPECT_EQ(is_vsan_active_parse_reply(20, s.reply.data(), static_cast<uint32_t>(s.reply.size())), 1u);

    // create_arg is kept as attribute 3, and a new VSAN is active Fibre Channel.
    json v = state().at("vsans").back();
    EXPECT_EQ(v, json::parse(R"({"id": 20, "name": "west", "state": 1, "media": 1, "attributes": {"3": {"u32": 77}}})"));

    vsan_remove_build_mts(20, &buf, &len);
    outcome r = send(111, buf, len);
    EXPECT_EQ(vsan_remove_parse_reply(20, r.reply.data(), static_cast<uint32_t>(r.reply.size())), 0u);
    is_vsan_active_build_mts(20, &buf, &len);
    s = send(108, buf, len);
    // With the VSAN gone the same call returns a status in place of a state, so callers must tell
    // the two apart by value.
    EXPECT_EQ(is_vsan_active_parse_reply(20, s.reply.data(), static_cast<uint32_t>(s.reply.size())), st::vsan_not_found);
}

TEST_F(Lifecycle, CreateRefusals)
{
    // The rows run in order against one database. They mark the limits: ids 1 to 4094, names of 1
    // to 32 bytes. The last row breaks two rules, as VSAN 1 exists and "east" is taken, and shows
    // that the id is reported first.
    struct row {
        uint32_t id;
        std::string name;
        uint32_t status;
    } rows[] = {
        {0, "zero", st::vsan_id_invalid},      {4095, "top", st::vsan_id_invalid},
        {10, "again", st::vsan_exists},        {11, "east", st::name_in_use},
        {11, "", st::name_invalid},            {11, std::string(33, 'n'), st::name_invalid},
        {4094, std::string(32, 'n'), st::ok},  {1, "east", st::vsan_exists},
    };
    json before = state();
    for (const row &r : rows) {
        outcome o = create(*this, r.id, r.name.c_str());
        EXPECT_EQ(status_of(o), r.status) << r.id << " " << r.name;
        // The status beside the reply must agree with the one decoded from its bytes.
        EXPECT_EQ(o.status, r.status);
        // A notification goes out exactly when the request succeeds.
        EXPECT_EQ(o.notes.empty(), r.status != st::ok);
    }
    // Of the eight rows only the one for 4094 succeeds, so the database grows by one.
    EXPECT_EQ(state().at("vsans").size(), before.at("vsans").size() + 1);
}

TEST_F(Lifecycle, LookupsOfWhatIsNotThere)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_remove_build_mts(99, &buf, &len);
    EXPECT_EQ(send(111, buf, len).status, st::vsan_not_found);
    // 99 is a possible id that is not in use; 5000 lies outside the range and gets a different
    // status.
    vsan_remove_build_mts(5000, &buf, &len);
    EXPECT_EQ(send(111, buf, len).status, st::vsan_id_invalid);

    vsan_name_to_id_build_mts("nobody", nullptr, &buf, &len);
    outcome n = send(109, buf, len);
    // A value that no lookup here returns, so the check below proves that the parser writes 0 on
    // failure and does not leave the variable alone.
    uint32_t id = 1234;
    EXPECT_EQ(vsan_name_to_id_parse_reply("nobody", &id, n.reply.data(), static_cast<uint32_t>(n.reply.size())),
              st::vsan_not_found);
    EXPECT_EQ(id, 0u);

    // get_vsan_state hands the state word of a suspended VSAN and the status
    // word in its place for one outside the range.
    is_vsan_active_build_mts(3, &buf, &len);
    outcome s = send(108, buf, len);
    // 2 is the state of a suspended VSAN, not an error.
    EXPECT_EQ(is_vsan_active_parse_reply(3, s.reply.data(), static_cast<uint32_t>(s.reply.size())), 2u);
    is_vsan_active_build_mts(0, &buf, &len);
    s = send(108, buf, len);
    EXPECT_EQ(is_vsan_active_parse_reply(0, s.reply.data(), static_cast<uint32_t>(s.reply.size())), st::vsan_id_invalid);
}

TEST_F(Lifecycle, CreateAndRemoveNotify)
{
    outcome c = create(*this, 30, "north", 0);
    ASSERT_EQ(c.notes.size(), 1u);
    const auto &rc = c.notes[0];
    EXPECT_EQ(rc.kind, VSAN_HOST_NOTIFY_RANGE_CONFIG);
    // The nines are values the notification should not contain. A field that the decoder leaves
    // unwritten then fails its check, which a start value of 0 would hide for is_range and w3.
    uint32_t is_range = 9, w1 = 0, w2 = 0, w3 = 9, change = 0, value = 0;
    vsan_bitmap b1{}, b2{}, b3{};
    auto size = static_cast<uint32_t>(rc.payload.size());
    ASSERT_EQ(vsan_range_config_change_get_info(rc.payload.data(), size, &is_range, &b1, &w1, &w2, &w3, &b2, &b3), 0u);
    // Zero: the change concerns a single VSAN, whose id is in the first word, and not a range
    // given by a bitmap.
    EXPECT_EQ(is_range, 0u);
    EXPECT_EQ(w1, 30u);
    EXPECT_EQ(w2, 1u); // created
    EXPECT_EQ(w3, 0u);
    ASSERT_EQ(vsan_range_config_change_get_state_change(rc.payload.data(), size, &change, &b1, &b2), 0u);
    EXPECT_EQ(change, 1u);
    ASSERT_EQ(vsan_range_config_change_get_state_value(rc.payload.data(), size, &value), 0u);
    // The new VSAN's state and media type travel in the notification, so a receiver needs no
    // further query to learn them.
    EXPECT_EQ(value, VSAN_STATE_ACTIVE);
    ASSERT_EQ(vsan_range_config_change_get_mediatype_value(rc.payload.data(), size, &value), 0u);
    EXPECT_EQ(value, VSAN_MEDIA_FC);

    void *buf = nullptr;
    uint32_t len = 0;
    vsan_remove_build_mts(10, &buf, &len);
    outcome r = send(111, buf, len);
    ASSERT_EQ(r.notes.size(), 1u);
    // A removal is announced by a kind of its own, with three plain words, and not as a range
    // configuration change.
    EXPECT_EQ(r.notes[0].kind, VSAN_HOST_NOTIFY_VSAN_DELETED);
    ASSERT_EQ(vsan_deleted_get_info(r.notes[0].payload.data(), static_cast<uint32_t>(r.notes[0].payload.size()), &w1,
                                    &w2, &w3),
              0u);
    EXPECT_EQ(w1, 10u); // the VSAN
    EXPECT_EQ(w2, 1u);  // removed by a request
    EXPECT_EQ(w3, 4u);  // VSANs that remain: 1, 2, 3 and 30
}
