// The control interface (docs/simulator.md): the server answers the fault
// and call-log operations itself and hands the database's to the model.
#include "server.hpp"

#include <stdexcept>

#include "request_args.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

json failure(const std::string &why)
{
    return {{"ok", false}, {"error", why}};
}

const json ok = {{"ok", true}};

} // namespace

json server::control(const json &request)
{
    const json &op_value = request.contains("op") ? request["op"] : json();
    if (!op_value.is_string())
        return failure("a control request needs \"op\" (a text)");
    const std::string op = op_value.get<std::string>();

    try {
        if (op == "fault_set") {
            try {
                faults_.set(fault_from_json(request));
            } catch (const std::invalid_argument &e) {
                return failure("fault_set: " + std::string(e.what()));
            }
            return ok;
        }
        if (op == "fault_clear") {
            std::optional<uint32_t> opcode = request_of(request);
            if (opcode)
                faults_.clear(*opcode);
            else
                faults_.clear();
            return ok;
        }
        if (op == "faults")
            return {{"ok", true}, {"faults", faults_.to_json()}};
        if (op == "log")
            return {{"ok", true}, {"calls", log_.calls()}};
        if (op == "log_clear") {
            log_.clear();
            scripted_.logged = 0;
            return ok;
        }
    } catch (const std::invalid_argument &e) {
        return failure(e.what());
    }

    if (op == "reset" || op == "dump" || op == "emit" || op == "fctimer_set") {
        std::vector<notification> notes;
        json answer = model_->control(request, notes);
        std::size_t sent = broadcast(notes);
        bool done = answer.is_object() && answer.value("ok", false);
        if (done && op == "reset") {
            drop_handlers("the simulator was reset"); // before the log is cleared: it starts empty
            faults_.clear();
            log_.clear();
            scripted_.logged = 0;
        }
        if (done && op == "emit")
            answer["sent"] = sent;
        return answer;
    }
    return failure("unknown op \"" + op + "\"");
}

// The answer as one JSON text, in as many datagrams as it needs, each but
// the last flagged "more".
void server::send_control_answer(connection &c, uint32_t token, const json &answer)
{
    std::string text = dump_json(answer);
    if (text.size() > vsan::host::kMaxControlAnswer)
        text = dump_json(failure("the answer is larger than " + std::to_string(vsan::host::kMaxControlAnswer) +
                                 " bytes"));
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    std::size_t off = 0;
    do {
        std::size_t n = std::min(text.size() - off, vsan::host::kMaxPayload);
        bool more = off + n < text.size();
        vsan::host::header h{vsan::host::kind::control, more ? vsan::host::kFlagMore : uint8_t{0},
                             vsan::host::control_op::control, token, 0};
        c.send(h, {bytes + off, n});
        off += n;
    } while (off < text.size() && !c.dead);
}

} // namespace vsan::sim
