#include "cassette.hpp"
#include "request_args.hpp"

#include <stdexcept>

#include <sys/stat.h>

#include "capture/exchanges.hpp"
#include "model/status.hpp"

namespace vsan::sim {

cassette cassette::load(const std::string &path, bool strict, uint32_t refusal)
{
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_file_bytes)
        throw std::invalid_argument(path + ": larger than " + std::to_string(max_file_bytes) + " bytes");
    std::vector<uint8_t> bytes;
    std::string err;
    if (!capture::load_file(path, bytes, err))
        throw std::invalid_argument(err);
    capture::exchange_log log = capture::read_exchanges(bytes);
    // A capture cut short (kill -9) answers with its whole records; what
    // stopped the reading is told.
    if (log.error && log.records == 0)
        throw std::invalid_argument(path + ": " + capture::describe(*log.error));
    cassette c;
    if (log.error)
        c.damage_ = capture::describe(*log.error);
    c.path_ = path;
    c.strict_ = strict;
    c.refusal_ = refusal ? refusal : status::handler_failed;
    for (auto &e : log.exchanges) {
        if (!e.answered || e.request_cut || e.reply_cut)
            continue; // nothing whole to answer with
        auto it = c.by_request_.find(probe{e.opcode, e.request});
        if (it == c.by_request_.end())
            it = c.by_request_.emplace(key{e.opcode, std::move(e.request)}, answers{}).first;
        it->second.replies.push_back(std::move(e.reply));
        ++c.recorded_;
    }
    return c;
}

const std::vector<uint8_t> *cassette::take(uint32_t opcode, std::span<const uint8_t> payload) noexcept
{
    auto it = by_request_.find(probe{opcode, payload});
    if (it == by_request_.end() || it->second.next >= it->second.replies.size())
        return nullptr;
    ++used_;
    return &it->second.replies[it->second.next++];
}

void cassette::rewind() noexcept
{
    for (auto &[k, a] : by_request_)
        a.next = 0;
    used_ = 0;
}

nlohmann::json cassette::describe() const
{
    nlohmann::json j = answer_object({{"path", path_},
                                      {"strict", strict_},
                                      {"status", refusal_},
                                      {"recorded", recorded_},
                                      {"used", used_},
                                      {"requests", by_request_.size()}});
    if (!damage_.empty()) {
        try {
            j["damaged"] = damage_;
        } catch (...) {
            empty_out(j);
            throw;
        }
    }
    return j;
}

} // namespace vsan::sim
