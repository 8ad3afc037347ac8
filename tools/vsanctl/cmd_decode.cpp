// decode: a captured payload through the library's decoders
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include <vsan.h>

#include "decoding.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

std::string read_all(std::istream &in)
{
    // Copies the stream whole, line breaks included. An empty input sets the fail bit on text, but
    // str() ignores that and returns an empty string.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Chooses one source for the payload: a named file, then the words, then stdin. Words are joined
// with a space, so "0000 0001" gives the same text quoted or as two arguments.
std::string payload_text(const std::vector<std::string> &words, const std::string &file)
{
    std::string arg;
    for (const auto &w : words)
        arg += (arg.empty() ? "" : " ") + w;
    if (!arg.empty() && !file.empty())
        throw usage_error("give the payload as an argument or with --file, not both");
    // "-" as the file name falls through to stdin, as does "-" given as the payload.
    if (!file.empty() && file != "-") {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw usage_error("--file: cannot read " + file);
        return read_all(in);
    }
    if (!arg.empty() && arg != "-")
        return arg;
    return read_all(std::cin);
}

handler define_decode(CLI::App &cmd)
{
    struct args {
        std::vector<std::string> payload;
        std::string file, reply, notification;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("PAYLOAD", a->payload, "payload in hex, in one or more words; read from stdin when left out or \"-\"");
    cmd.add_option("--file", a->file, "read the hex payload from FILE");
    auto *reply = cmd.add_option("--reply", a->reply, "decode as the reply of OPCODE (a number or a name: create, find, "
                                                      "find-advanced, bulk, port-list, ...)")
                      ->type_name("OPCODE");
    auto *note = cmd.add_option("--notification", a->notification,
                                "decode as a notification: vsan_deleted, fctimer, range_config, iscsi_list")
                     ->type_name("KIND");
    // The parser refuses the two options together, so the equality test in the handler is left to
    // catch the case where neither was given.
    reply->excludes(note);
    return [a](context &ctx) {
        if (a->reply.empty() == a->notification.empty())
            throw usage_error("say what the payload is: --reply OPCODE or --notification KIND");
        bytes payload = parse_hex(payload_text(a->payload, a->file), "payload");
        // An empty --reply means that --notification was given, since the test above let exactly
        // one of them through.
        decoded d = a->reply.empty()
                        ? decode_notification(a->notification, payload.data(), static_cast<uint32_t>(payload.size()))
                        : decode_reply(a->reply, payload);
        // Printed before d.ok is looked at, so the fields that were decoded are shown even when
        // the command then fails.
        emit(ctx.json(), d.doc, [&](std::ostream &os) {
            std::vector<field> fields;
            for (auto &[key, value] : flatten(d.doc))
                fields.push_back({key, value});
            print_fields(os, fields);
        });
        // The message uses the status found in the document, or VSAN_ERR_FAILURE when the decoder
        // left none there. Throwing after the output makes the exit status report the failure.
        if (!d.ok)
            throw failure(status_message("decode " + std::string(a->reply.empty() ? "notification " : "reply ") +
                                             (a->reply.empty() ? a->notification : a->reply),
                                         d.doc.value("status", uint32_t{VSAN_ERR_FAILURE})));
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"decode", "read a captured payload with the library's own decoders",
     "vsanctl decode --reply create 00000000", define_decode},
};

} // namespace

std::span<const verb> decode_verbs() { return verbs; }

} // namespace vsanctl
