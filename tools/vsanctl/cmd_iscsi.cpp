// iscsi get | set | default
#include <memory>
#include <ostream>

#include <vsan.h>

#include "wire/limits.hpp"

#include "errors.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "text.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

constexpr size_t max_device_name_bytes = vsan::wire::device_name_max;

void check_device_name(const std::string &name)
{
    if (name.empty() || name.size() > max_device_name_bytes)
        throw usage_error("DEVICE: an iSCSI name has 1 to 223 bytes, not " + std::to_string(name.size()));
}

// Prints the documents of all three verbs. set supplies both name and list_word, get supplies name
// alone and default neither, so each optional field is tested before at() is used, which would
// throw on a missing key.
void print_device(std::ostream &os, const json &doc)
{
    std::vector<field> fields;
    if (doc.contains("name"))
        fields.push_back({"device", doc.at("name")});
    if (doc.contains("list_word"))
        fields.push_back({"list word", doc.at("list_word")});
    fields.push_back({"vsans", doc.at("vsans"), cell::vsans});
    print_fields(os, fields);
}

handler define_get(CLI::App &cmd)
{
    auto name = std::make_shared<std::string>();
    cmd.add_option("DEVICE", *name, "iSCSI device name")->required()->type_name("");
    return [name](context &ctx) {
        check_device_name(*name);
        // The reply's name is copied back into this buffer, never more
        // bytes than the name sent and its NUL.
        std::vector<char> buffer(name->begin(), name->end());
        buffer.push_back('\0');
        vsan_bitmap bitmap{};
        check(answered(vsan_get_iscsidevice_vsan_list(ctx.session(), buffer.data(), &bitmap)),
              "VSANs of iSCSI device " + quote_name(*name));
        json doc = {{"name", std::string(buffer.data())}, {"vsans", bitmap_json(bitmap)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_device(os, doc); });
        return exit_ok;
    };
}

handler define_set(CLI::App &cmd)
{
    struct args {
        std::string name, range, word = "0";
    };
    auto a = std::make_shared<args>();
    cmd.add_option("DEVICE", a->name, "iSCSI device name")->required()->type_name("");
    cmd.add_option("VSANS", a->range, "the device's VSANs (\"none\" for no VSAN)")->required()->type_name("");
    cmd.add_option("--word", a->word, "list word sent with the list (default 0)")->type_name("WORD");
    return [a](context &ctx) {
        check_device_name(a->name);
        vsan_set set = parse_vsan_set(a->range);
        uint32_t word = parse_u32(a->word, "--word");
        vsan_bitmap bitmap = to_bitmap(set);
        check(answered(vsan_set_iscsidevice_vsan_list(ctx.session(), a->name.c_str(), word, &bitmap)),
              "set VSANs of iSCSI device " + quote_name(a->name));
        json doc = {{"name", a->name}, {"list_word", word}, {"vsans", vsans_json(vsan_ids(set))}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_device(os, doc); });
        return exit_ok;
    };
}

handler define_default(CLI::App &)
{
    return [](context &ctx) {
        vsan_bitmap bitmap{};
        // The library answers this without a session, so the verb works with no manager running.
        check(vsan_get_iscsi_default_vsan_membership(&bitmap), "default iSCSI membership");
        json doc = {{"vsans", bitmap_json(bitmap)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_device(os, doc); });
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"iscsi get", "the VSANs of an iSCSI device", "vsanctl iscsi get iqn.2026-01.lab:disk1", define_get},
    {"iscsi set", "replace the VSANs of an iSCSI device", "vsanctl iscsi set iqn.2026-01.lab:disk1 1,10-12 --word 3",
     define_set},
    {"iscsi default", "the default membership of a new device (no manager asked)", "vsanctl iscsi default",
     define_default},
};

} // namespace

std::span<const verb> iscsi_verbs() { return verbs; }

} // namespace vsanctl
