// The error reply of each opcode, read by the library's decoder of that
// opcode, gives the status that the simulator meant.
#include "codec_test.hpp"

#include <functional>
#include <set>

using namespace codec_test;

namespace {

using decoder = std::function<uint32_t(const void *, uint32_t)>;

// Pairs an opcode with an adapter around its library decoder. Each adapter supplies the extra
// arguments its decoder takes, discards any decoded output and returns only the status, so one
// loop can run decoders with different signatures.
struct decoded {
    uint32_t opcode;
    decoder decode;
};

// Built on the first call and returned by reference, so the tests share one table of 20 rows. The
// debug_flags opcode has no row because its decoder does not hand back the status it was sent; it
// is tested separately.
const std::vector<decoded> &decoders()
{
    namespace op = codec::opcode;
    static const std::vector<decoded> d{
        {op::create, [](const void *p, uint32_t n) { return vsan_create_parse_reply(0, "", 0, p, n); }},
        {op::remove, [](const void *p, uint32_t n) { return vsan_remove_parse_reply(0, p, n); }},
        {op::name_to_id,
         [](const void *p, uint32_t n) {
             uint32_t id = 0;
             return vsan_name_to_id_parse_reply("", &id, p, n);
         }},
        {op::state, [](const void *p, uint32_t n) { return is_vsan_active_parse_reply(0, p, n); }},
        {op::ascii,
         [](const void *p, uint32_t n) {
             // Starts null so that the free below does nothing if the decoder hands out no text.
             char *t = nullptr;
             uint32_t s = vsan_ascii_gen_parse_reply(&t, p, n);
             std::free(t);
             return s;
         }},
        {op::attr_update,
         [](const void *p, uint32_t n) {
             uint32_t id = 0;
             // The list is released through vsan_attr_list_free whatever the status, so the status
             // is saved first.
             vsan_attr *l = nullptr;
             uint32_t s = vsan_search_and_update_parse_reply(&id, &l, p, n);
             vsan_attr_list_free(l);
             return s;
         }},
        {op::global_attr_update,
         [](const void *p, uint32_t n) {
             vsan_attr *l = nullptr;
             uint32_t s = vsan_search_and_update_global_parse_reply(&l, p, n);
             vsan_attr_list_free(l);
             return s;
         }},
        {op::attr_remove, [](const void *p, uint32_t n) { return vsan_attr_remove_parse_reply(0, 0, p, n); }},
        {op::find,
         [](const void *p, uint32_t n) {
             vsan_bitmap b;
             return vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &b, p, n);
         }},
        {op::fctimer,
         [](const void *p, uint32_t n) {
             auto v = std::make_unique<vsan_fctimer_values>();
             return vsan_get_per_vsan_fctimer_values_parse_reply(v.get(), p, n);
         }},
        {op::port,
         [](const void *p, uint32_t n) {
             uint32_t id = 0;
             return vsan_get_port_membership_parse_reply(0, &id, p, n);
         }},
        {op::port_active,
         [](const void *p, uint32_t n) {
             // Both arrays start null and both are freed, which also covers a decoder that
             // allocates just one of them or neither.
             uint32_t *a = nullptr, *b = nullptr, na = 0, nb = 0;
             uint32_t s = vsan_get_port_active_membership_parse_reply(&a, &na, &b, &nb, p, n);
             std::free(a);
             std::free(b);
             return s;
         }},
        {op::port_update,
         [](const void *p, uint32_t n) { return vsan_update_port_membership_parse_reply({}, 0, p, n); }},
        {op::trunk,
         [](const void *p, uint32_t n) {
             vsan_bitmap b;
             return vsan_get_port_trunking_membership_parse_reply(0, &b, p, n);
         }},
        {op::trunk_active,
         [](const void *p, uint32_t n) {
             vsan_bitmap b;
             uint32_t port = 9;
             return vsan_get_port_active_trunking_membership_parse_reply(&port, &b, p, n);
         }},
        {op::trunk_update,
         [](const void *p, uint32_t n) {
             // Zeroed, unlike the bitmap in the trunk row, so the decoder is never handed
             // indeterminate bytes.
             vsan_bitmap b{};
             return vsan_update_port_trunking_membership_parse_reply({}, 0, &b, p, n);
         }},
        {op::members,
         [](const void *p, uint32_t n) {
             void *e = nullptr;
             uint32_t c = 0;
             uint32_t s = vsan_get_per_vsan_membership_info_parse_reply(0, &e, &c, p, n);
             std::free(e);
             return s;
         }},
        {op::trunk_members,
         [](const void *p, uint32_t n) {
             void *e = nullptr;
             uint32_t c = 0;
             uint32_t s = vsan_get_per_vsan_trunking_membership_info_parse_reply(0, &e, &c, p, n);
             std::free(e);
             return s;
         }},
        {op::iscsi_get,
         [](const void *p, uint32_t n) {
             // A local array gives the decoder a modifiable name, which a string literal would
             // not.
             char name[] = "dev";
             vsan_bitmap b;
             return vsan_get_iscsidevice_vsan_list_parse_reply(name, &b, p, n);
         }},
        {op::iscsi_set,
         [](const void *p, uint32_t n) {
             vsan_bitmap b{};
             return vsan_set_iscsidevice_vsan_list_parse_reply("", 0, &b, p, n);
         }},
    };
    return d;
}

} // namespace

TEST(SimCodecErrorReply, LibraryReadsTheStatus)
{
    for (const decoded &d : decoders()) {
        SCOPED_TRACE(vsan::sim::request_name(d.opcode));
        // Status 0 is included, so a reply built by error_reply must also read back as success.
        // 0x1234 shows that a value other than the named errors comes through unchanged.
        for (uint32_t status : {0u, 0x1234u, VSAN_ERR_NOT_FOUND, VSAN_ERR_FAILURE}) {
            exact reply(vsan::sim::error_reply(d.opcode, status));
            EXPECT_EQ(d.decode(reply.data(), reply.size()), status);
        }
    }
}

// Status 0 reads as success with empty text, while any detail in a failure is lost: 0x1234 goes in
// and VSAN_ERR_FAILURE comes out.
TEST(SimCodecErrorReply, DebugFlagsHaveNoStatus)
{
    char *text = nullptr;
    exact fine(vsan::sim::error_reply(codec::opcode::debug_flags, 0));
    ASSERT_EQ(vsan_show_debug_flags_parse_reply(&text, fine.data(), fine.size()), 0u);
    EXPECT_STREQ(text, "");
    std::free(text);

    // After the free above, text still holds its old non-null value, so the last check passes only
    // if the failing decoder itself stores null.
    exact failed(vsan::sim::error_reply(codec::opcode::debug_flags, 0x1234));
    EXPECT_EQ(vsan_show_debug_flags_parse_reply(&text, failed.data(), failed.size()), VSAN_ERR_FAILURE);
    EXPECT_EQ(text, nullptr);
}

TEST(SimCodecErrorReply, NamesAndUnknownOpcodes)
{
    EXPECT_STREQ(vsan::sim::request_name(110), "create");
    EXPECT_STREQ(vsan::sim::request_name(8002), "fctimer");
    EXPECT_STREQ(vsan::sim::request_name(0), "unknown");
    // An opcode without a row still gets a reply: the status alone as one big-endian word, here
    // the bytes 00 00 00 77.
    EXPECT_EQ(vsan::sim::error_reply(9999, 0x77), words({0x77}));
    // Every opcode of the table has a name of its own.
    std::set<std::string> names;
    for (const decoded &d : decoders())
        names.insert(vsan::sim::request_name(d.opcode));
    names.insert(vsan::sim::request_name(codec::opcode::debug_flags));
    // The 20 decoder rows plus debug_flags make 21. The set drops duplicates, so two opcodes
    // sharing a name would lower the count.
    EXPECT_EQ(names.size(), 21u);
    // Needed besides the count, since a single opcode named "unknown" would still leave 21
    // distinct names.
    EXPECT_EQ(names.count("unknown"), 0u);
}

// The simulator's own table and the library's public one name the same
// requests with the same opcodes, row for row.
TEST(SimRequestTable, AgreesWithThePublicTableNameForNameAndOpcodeForOpcode)
{
    size_t count = 0;
    const vsan_request_kind *pub = vsan_request_table(&count);
    std::span<const vsan::sim::request_row> rows = vsan::sim::request_rows();
    // Stops the test on a mismatch, because the loop below indexes both tables up to count.
    ASSERT_EQ(rows.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(pub[i].name);
        EXPECT_EQ(rows[i].opcode, pub[i].opcode);
        EXPECT_STREQ(rows[i].name, pub[i].name);
        // Compares addresses, not contents: each lookup must return the table's own row. If two
        // rows shared a name or an opcode, the lookup would miss one of them.
        EXPECT_EQ(vsan::sim::find_request(pub[i].name), &rows[i]);
        EXPECT_EQ(vsan::sim::find_request(pub[i].opcode), &rows[i]);
    }
    EXPECT_EQ(vsan::sim::find_request("no_such_request"), nullptr);
    EXPECT_EQ(vsan::sim::find_request(uint32_t{7}), nullptr);
}
