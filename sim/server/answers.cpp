// A cassette's answers (cassette.hpp) on the request path, after the
// faults, expectations and a test's handler and before the model, and its
// control verbs.
// A recorded answer stands in for the request: the model never sees it,
// so nothing changes and nothing is notified; truncate and delay_ms act on
// the recorded reply as on any other.
#include <stdexcept>

#include "reply_fields.hpp"
#include "server.hpp"

#include "request_args.hpp"
#include "status_words.hpp"
#include "vsan_host.h"

namespace vsan::sim {

using nlohmann::json;

void server::set_cassette(cassette c)
{
    start_cassette_ = c;
    cassette_ = std::move(c);
}

bool server::answer_from_cassette(connection &c, const vsan::host::header &h, std::span<const uint8_t> payload,
                                  const std::optional<fault> &f, call_entry &entry, timer_slot &late)
{
    if (!cassette_)
        return false;
    if (const std::vector<uint8_t> *reply = cassette_->take(h.opcode, payload)) {
        entry.status = reply_status(h.opcode, *reply);
        entry.cassette = from_cassette::answered;
        send_reply(c, h, *reply, f, late);
        return true;
    }
    if (!cassette_->strict())
        return false;
    entry.status = cassette_->refusal();
    entry.cassette = from_cassette::refused;
    send_reply(c, h, error_reply(h.opcode, cassette_->refusal()), f, late);
    return true;
}

std::optional<json> server::verb_answers_load(const control_call &call)
{
    const json &r = call.request;
    for (const auto &[name, value] : r.items())
        if (name != "op" && name != "path" && name != "strict" && name != "status")
            throw std::invalid_argument("answers_load: unknown member \"" + name + "\"");
    if (!r.contains("path") || !r["path"].is_string())
        throw std::invalid_argument("answers_load: \"path\" (a text) names the capture");
    if (r.contains("strict") && !r["strict"].is_boolean())
        throw std::invalid_argument("answers_load: \"strict\" is true or false");
    uint32_t refusal = VSAN_HOST_STATUS_HANDLER_FAILED;
    if (r.contains("status"))
        refusal = status_word(r["status"], "answers_load: status");
    cassette_ = cassette::load(r["path"].get<std::string>(), r.value("strict", false), refusal);
    return ok_with("answers", cassette_->describe());
}

std::optional<json> server::verb_answers_clear(const control_call &)
{
    cassette_.reset();
    return answer_object({{"ok", true}});
}

std::optional<json> server::verb_answers(const control_call &)
{
    return ok_with("answers", cassette_ ? cassette_->describe() : json());
}

// reset: the cassette given at start, every answer unused again; one
// loaded later is gone.
void server::reset_cassette()
{
    cassette_ = start_cassette_;
}

} // namespace vsan::sim
