// decode: a captured payload through the library's decoders
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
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

std::string payload_text(const std::vector<std::string> &words, const std::string &file)
{
    std::string arg;
    for (const auto &w : words)
        arg += (arg.empty() ? "" : " ") + w;
    if (!arg.empty() && !file.empty())
        throw usage_error("give the payload as an argument or with --file, not both");
    if (!file.empty() && file != "-") {
        struct stat st{};
        if (stat(file.c_str(), &st) != 0)
            throw usage_error("--file: cannot read " + file + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            throw usage_error("--file: " + file + " is a directory, not a file of hex");
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw usage_error("--file: cannot read " + file + ": " + std::strerror(errno));
        std::string text = read_all(in);
        if (in.bad())
            throw usage_error("--file: cannot read " + file + ": " + std::strerror(errno));
        return text;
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
    cmd.add_option("PAYLOAD", a->payload, "payload in hex, in one or more words; read from stdin when left out or \"-\"")
        ->type_name("");
    cmd.add_option("--file", a->file, "read the hex payload from FILE")->type_name("FILE");
    auto *reply = cmd.add_option("--reply", a->reply, "decode as the reply of REQUEST (a name of the call log: create, "
                                                      "name_to_id, ...; an opcode; or find_advanced, bulk, port_list)")
                      ->type_name("REQUEST");
    auto *note = cmd.add_option("--notification", a->notification,
                                "decode as a notification: vsan_deleted, fctimer, range_config, iscsi_list")
                     ->type_name("KIND");
    reply->excludes(note);
    return [a](context &ctx) {
        if (a->reply.empty() == a->notification.empty())
            throw usage_error("say what the payload is: --reply REQUEST or --notification KIND");
        bytes payload = parse_hex(payload_text(a->payload, a->file), "payload");
        decoded d = a->reply.empty()
                        ? decode_notification(a->notification, payload.data(), static_cast<uint32_t>(payload.size()))
                        : decode_reply(a->reply, payload);
        // A decoder that failed: in JSON mode its fields go out once, with the error.
        if (d.ok || !ctx.json())
            emit(ctx.json(), d.doc, [&](std::ostream &os) {
            std::vector<field> fields;
            for (auto &[key, value] : flatten(d.doc))
                fields.push_back({key, value});
            print_fields(os, fields);
        });
        if (!d.ok) {
            uint32_t status = d.doc.value("status", uint32_t{VSAN_ERR_FAILURE});
            throw failure(status_message("decode " + std::string(a->reply.empty() ? "notification " : "reply ") +
                                             (a->reply.empty() ? a->notification : a->reply),
                                         status),
                          status, d.doc, exit_failed);
        }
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
