// debug-flags, ascii, raw
#include <cstdlib>
#include <memory>
#include <ostream>

#include <vsan.h>
#include <vsan_host.h>

#include "errors.hpp"
#include "heap.hpp"
#include "hex.hpp"
#include "names.hpp"
#include "output.hpp"
#include "text.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

using text_request = uint32_t (*)(uint32_t, char **);

int print_text(context &ctx, text_request request, const char *what)
{
    char *text = nullptr;
    uint32_t status = request(ctx.session(), &text);
    heap_ptr<char> owned(text);
    check(status, what);
    json doc = {{"text", text ? text : ""}};
    emit(ctx.json(), doc, [&](std::ostream &os) {
        std::string t = escaped_lines(text ? text : "");
        os << t << (t.empty() || t.back() != '\n' ? "\n" : "");
    });
    return exit_ok;
}

handler define_debug_flags(CLI::App &)
{
    return [](context &ctx) { return print_text(ctx, vsan_show_debug_flags, "debug flags"); };
}

handler define_ascii(CLI::App &)
{
    return [](context &ctx) { return print_text(ctx, vsan_ascii_gen, "ASCII text"); };
}

handler define_raw(CLI::App &cmd)
{
    struct args {
        std::string opcode;
        std::vector<std::string> payload;
        std::string vdc;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("REQUEST", a->opcode, "the request: a name of the call log (name_to_id, ...) or any opcode")
        ->required()
        ->type_name("");
    cmd.add_option("PAYLOAD", a->payload, "request payload in hex, in one or more words (none when left out)")
        ->type_name("");
    cmd.add_option("--vdc", a->vdc, "send through the VDC-addressed exchange to the manager of VDC N")
        ->type_name("N");
    return [a](context &ctx) {
        uint32_t opcode = parse_request(a->opcode, "REQUEST", true);
        std::string text;
        for (const auto &w : a->payload)
            text += w;
        bytes payload = parse_hex(text, "payload");
        if (payload.empty())
            payload.reserve(1); // a valid pointer for an empty payload
        if (!a->vdc.empty())
            ctx.use_vdc(a->vdc);
        mts_msg reply{};
        uint32_t s = ctx.session();
        auto size = static_cast<uint32_t>(payload.size());
        uint32_t status = !a->vdc.empty() ? answered(vsan_mts_msg_send_recv_fcoe_vdc(s, payload.data(), size, &reply, opcode))
                                      : answered(vsan_mts_msg_send_recv(s, payload.data(), size, &reply, opcode));
        check(status, "request " + request_label(opcode));
        const auto *p = static_cast<const uint8_t *>(mts_payload_get(&reply));
        uint32_t n = mts_payload_size(&reply);
        json doc = {{"opcode", opcode}, {"size", n}, {"reply", to_hex(p, n)}};
        mts_drop(s, &reply);
        emit(ctx.json(), doc, [&](std::ostream &os) { os << doc.at("reply").get<std::string>() << "\n"; });
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"debug-flags", "the manager's debug-flag text", "vsanctl debug-flags", define_debug_flags},
    {"ascii", "the manager's generated ASCII text", "vsanctl ascii", define_ascii},
    {"raw", "send any opcode and payload, print the reply payload in hex",
     "vsanctl raw remove 0000000a | vsanctl decode --reply remove", define_raw},
};

} // namespace

std::span<const verb> diag_verbs() { return verbs; }

} // namespace vsanctl
