// The control exchange, errors, reset, dump, restart, templates,
// notifications and FC timers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kit.hpp"
#include "sim_internal.h"
#include "vsan_host.h"

namespace vsan::sim::kit {

namespace {

// Each thread keeps its own reason, so a failure on one thread does not overwrite what another is
// about to read. Only fail() writes it, and a call that succeeds leaves the old text in place.
thread_local std::string last_error;

} // namespace

// Returns -1 every time, so a caller can record the reason and fail in one statement. If copying
// the text runs out of memory the reason is left empty, and the caller still gets its -1.
int fail(const std::string &why)
{
    try {
        last_error = why;
    } catch (...) {
        last_error.clear();
    }
    return -1;
}

// Sends one request and sorts out what can go wrong: no simulator or session, a failed exchange,
// an answer that is not a JSON object, and one whose "ok" is missing or false. Each of these
// records a reason and gives nullopt, so callers only add their own -1. The answer is returned
// whole, for callers that need more than "ok".
std::optional<json> control(vsan_sim *sim, const json &request)
{
    if (!sim) {
        fail("no simulator");
        return std::nullopt;
    }
    uint32_t session = vsan_sim_internal_session(sim);
    if (!session) {
        fail(std::string("cannot reach the simulator: ") + std::strerror(errno));
        return std::nullopt;
    }
    char *reply = nullptr;
    const std::string text = request.dump();
    if (vsan_host_sim_control(session, text.c_str(), &reply) != 0) {
        fail(request.value("op", "control") + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object either. One check below therefore catches both cases, and reply is freed before it.
    json answer = json::parse(reply, nullptr, false);
    std::free(reply);
    if (!answer.is_object()) {
        fail(request.value("op", "control") + ": the answer is not a JSON object");
        return std::nullopt;
    }
    if (!answer.value("ok", false)) {
        fail(answer.value("error", request.value("op", "control") + ": refused"));
        return std::nullopt;
    }
    return answer;
}

int control_ok(vsan_sim *sim, const json &request)
{
    return control(sim, request) ? 0 : -1;
}

// Turns the C matchers into one JSON object keyed by argument name; NULL args give an empty
// object. A name given twice is refused because the second would silently replace the first. With
// equal_only a value stands bare, as in {"vsan": 10}; otherwise it is wrapped, as in {"vsan":
// {"eq": 10}}. Bad input throws, so callers run it inside guarded.
json matchers(const vsan_sim_arg *args, std::size_t count, bool equal_only)
{
    json out = json::object();
    for (std::size_t i = 0; args && i < count; ++i) {
        const vsan_sim_arg &a = args[i];
        if (!a.name)
            throw std::invalid_argument("an argument without a name");
        if (out.contains(a.name))
            throw std::invalid_argument(std::string("argument \"") + a.name + "\" is given twice");
        if (equal_only && a.kind != VSAN_SIM_MATCH_EQ)
            throw std::invalid_argument(std::string("argument \"") + a.name + "\": only equal values match here");
        // A text that is not NULL wins over number, which is then ignored. Only the equal case
        // below uses this value.
        json value = a.text ? json(a.text) : json(a.number);
        switch (a.kind) {
        case VSAN_SIM_MATCH_EQ: out[a.name] = equal_only ? value : json{{"eq", value}}; break;
        case VSAN_SIM_MATCH_ANY: out[a.name] = {{"any", true}}; break;
        case VSAN_SIM_MATCH_RANGE: out[a.name] = {{"range", {a.lo, a.hi}}}; break;
        case VSAN_SIM_MATCH_PATTERN:
            if (!a.text)
                throw std::invalid_argument(std::string("argument \"") + a.name + "\": a pattern needs its text");
            out[a.name] = {{"pattern", a.text}};
            break;
        case VSAN_SIM_MATCH_ONE_OF: {
            json values = json::array();
            for (std::size_t k = 0; k < a.count; ++k)
                values.push_back(a.texts ? json(a.texts[k] ? a.texts[k] : "") : json(a.numbers ? a.numbers[k] : 0));
            out[a.name] = {{"one_of", values}};
            break;
        }
        default: throw std::invalid_argument(std::string("argument \"") + a.name + "\": unknown matcher kind");
        }
    }
    return out;
}

} // namespace vsan::sim::kit

using namespace vsan::sim::kit;
using nlohmann::json;

extern "C" {

const char *vsan_sim_last_error(void)
{
    return last_error.c_str();
}

int vsan_sim_control(vsan_sim *sim, const char *request_json, char **reply_json)
{
    if (!sim || !request_json || !reply_json)
        return fail("vsan_sim_control: sim, request_json and reply_json are needed");
    uint32_t session = vsan_sim_internal_session(sim);
    if (!session)
        return fail(std::string("cannot reach the simulator: ") + std::strerror(errno));
    if (vsan_host_sim_control(session, request_json, reply_json) != 0)
        return fail(std::string("control: ") + std::strerror(errno));
    return 0;
}

int vsan_sim_reset(vsan_sim *sim)
{
    return control_ok(sim, {{"op", "reset"}});
}

int vsan_sim_dump(vsan_sim *sim, char **state_json)
{
    return guarded([&] {
        if (!state_json)
            return fail("vsan_sim_dump: state_json is needed");
        std::optional<json> answer = control(sim, {{"op", "dump"}});
        if (!answer)
            return -1;
        // Only the part under "state" is handed out, without the "ok" around it; vsan_sim_restart
        // uses the same part as its seed.
        std::string text = (*answer)["state"].dump();
        *state_json = strdup(text.c_str());
        return *state_json ? 0 : fail("out of memory");
    });
}

int vsan_sim_restart(vsan_sim *sim)
{
    return guarded([&] {
        // The dump has to come first, because it is taken from the running process that the
        // respawn stops. If it fails, nothing has been stopped yet.
        std::optional<json> answer = control(sim, {{"op", "dump"}});
        if (!answer)
            return -1;
        std::string seed = (*answer)["state"].dump();
        if (vsan_sim_internal_respawn(sim, seed.c_str()) != 0)
            return fail(std::string("vsan-simd did not start again: ") + std::strerror(errno));
        return 0;
    });
}

int vsan_sim_template(const char *name, char **path)
{
    return guarded([&] {
        // The name is pasted into a file path below, so one with a '/' is refused: "lab" passes,
        // "../lab" does not.
        if (!name || !path || !*name || std::strchr(name, '/'))
            return fail("a template is named by a plain name (\"lab\")");
        std::vector<std::string> dirs;
        // Directories are searched in the order they are added and the first regular file wins, so
        // the environment variable overrides the installed and source directories. An empty value
        // counts as unset.
        if (const char *env = std::getenv("VSAN_SIM_TEMPLATES"); env && *env)
            dirs.emplace_back(env);
#ifdef VSAN_SIM_LIB_TO_TEMPLATES
        if (char *installed = vsan_sim_internal_installed(VSAN_SIM_LIB_TO_TEMPLATES)) {
            dirs.emplace_back(installed);
            std::free(installed);
        }
#endif
#ifdef VSAN_SIM_SOURCE_TEMPLATES
        dirs.emplace_back(VSAN_SIM_SOURCE_TEMPLATES);
#endif
        std::string looked;
        for (const std::string &dir : dirs) {
            std::string candidate = dir + "/" + name + ".json";
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                *path = strdup(candidate.c_str());
                return *path ? 0 : fail("out of memory");
            }
            looked += (looked.empty() ? "" : ", ") + dir;
        }
        return fail(std::string("no template \"") + name + "\" (looked in " + (looked.empty() ? "nothing" : looked) +
                    ")");
    });
}

namespace {

// The emit calls end here: they supply the kind and its fields, and the copy taken by value gets
// the op added. *sent is written only on success, and is 0 when the answer carries no count.
int emit(vsan_sim *sim, json request, size_t *sent)
{
    return guarded([&] {
        request["op"] = "emit";
        std::optional<json> answer = control(sim, request);
        if (!answer)
            return -1;
        if (sent)
            *sent = (*answer).value("sent", std::size_t{0});
        return 0;
    });
}

std::string hex_of(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

} // namespace

int vsan_sim_emit_vsan_deleted(vsan_sim *sim, uint32_t vsan, size_t *sent)
{
    return emit(sim, {{"kind", "vsan_deleted"}, {"vsan", vsan}}, sent);
}

int vsan_sim_emit_range_config(vsan_sim *sim, uint32_t vsan, size_t *sent)
{
    return emit(sim, {{"kind", "range_config"}, {"vsan", vsan}}, sent);
}

int vsan_sim_emit_iscsi_list(vsan_sim *sim, const char *name, size_t *sent)
{
    if (!name)
        return fail("vsan_sim_emit_iscsi_list: a device name is needed");
    return emit(sim, {{"kind", "iscsi_list"}, {"name", name}}, sent);
}

int vsan_sim_emit_fctimer(vsan_sim *sim, uint32_t timer, size_t *sent)
{
    return emit(sim, {{"kind", "fctimer"}, {"timer", timer}}, sent);
}

int vsan_sim_emit_payload(vsan_sim *sim, const char *kind, const uint8_t *payload, size_t len, size_t *sent)
{
    // A NULL payload is accepted with len 0 and is sent as an empty payload_hex, since hex_of then
    // never reads the pointer.
    if (!kind || (!payload && len > 0))
        return fail("vsan_sim_emit_payload: a kind and the payload are needed");
    return emit(sim, {{"kind", kind}, {"payload_hex", hex_of(payload, len)}}, sent);
}

int vsan_sim_fctimer_set(vsan_sim *sim, uint32_t selector, uint32_t vsan, uint32_t value)
{
    return control_ok(sim, {{"op", "fctimer_set"}, {"selector", selector}, {"vsan", vsan}, {"value", value}});
}

const char *vsan_sim_stderr_tail(vsan_sim *sim, int lines)
{
    static thread_local std::string tail;
    tail.clear();
    if (!sim || lines <= 0)
        return tail.c_str();
    try {
        std::ifstream in(std::string(vsan_sim_runtime_dir(sim)) + "/vsan-simd.stderr");
        std::deque<std::string> last;
        // Keeps a sliding window instead of the whole file: with lines at 2 and a file of a, b and
        // c, adding c makes three, a is dropped, and b and c are returned. A file that cannot be
        // opened yields no lines and so "".
        for (std::string line; std::getline(in, line);) {
            last.push_back(line);
            if (last.size() > static_cast<std::size_t>(lines))
                last.pop_front();
        }
        for (const std::string &line : last)
            tail += line + "\n";
    } catch (...) {
        tail.clear();
    }
    return tail.c_str();
}

} // extern "C"
