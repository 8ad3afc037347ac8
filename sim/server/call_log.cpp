#include "call_log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vsan::sim {

held_bytes &held_bytes::operator=(held_bytes &&other) noexcept
{
    if (this != &other) {
        inline_ = other.inline_;
        heap_ = std::move(other.heap_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void held_bytes::assign(std::span<const uint8_t> data)
{
    if (data.size() <= inline_size) {
        heap_.reset();
        capacity_ = 0;
        std::copy(data.begin(), data.end(), inline_.begin());
    } else {
        if (!heap_ || capacity_ < data.size()) {
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[data.size()]);
            heap_ = std::move(bigger);
            capacity_ = data.size();
        }
        std::copy(data.begin(), data.end(), heap_.get());
    }
    size_ = data.size();
}

bool call_log::open(const std::string &path)
{
    return file_.open(path);
}

void call_log::drop_oldest() noexcept
{
    held_ -= slot(0).payload.view().size();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    ++first_index_;
}

uint64_t call_log::record(call_entry call, std::span<const uint8_t> payload)
{
    call.payload.assign(payload); // the one allocation a large request costs; before anything changes
    while (count_ > 0 && (count_ >= memory_cap || held_ + payload.size() > memory_bytes_cap))
        drop_oldest();
    if (count_ == ring_.size()) {
        // Full but below the count cap: grow, oldest first again.
        std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
        head_ = 0;
        ring_.emplace_back();
    }
    uint64_t index = next_index();
    slot(count_) = std::move(call);
    ++count_;
    held_ += payload.size();

    if (file_.is_open()) {
        try {
            std::string line = dump_json(entry_json(*at(index)));
            line += '\n';
            // A log line that cannot be written costs the log, not the
            // request; the file counts it.
            file_.write_line(line);
        } catch (const std::bad_alloc &) {
            // The line is lost, the call is kept.
            file_.lost_line(ENOMEM);
        }
    }
    if (observer_)
        observer_(index, *at(index));
    return index;
}

const call_entry *call_log::at(uint64_t index) const noexcept
{
    if (index < first_index_ || index >= next_index())
        return nullptr;
    return &slot(static_cast<std::size_t>(index - first_index_));
}

nlohmann::json call_log::calls() const
{
    std::vector<nlohmann::json> newest_first;
    std::size_t bytes = 0;
    for (std::size_t i = count_; i-- > 0;) {
        nlohmann::ordered_json entry = entry_json(slot(i));
        bytes += dump_json(entry).size();
        if (bytes > memory_bytes_cap)
            break;
        newest_first.emplace_back(entry);
    }
    nlohmann::json list = nlohmann::json::array();
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        list.push_back(std::move(*it));
    return list;
}

void call_log::clear() noexcept
{
    while (count_ > 0)
        drop_oldest();
    first_index_ = 0;
}

nlohmann::json entry_args(const call_entry &e)
{
    bool parsed = e.why == refusal::none || e.why == refusal::state_write_failed || e.why == refusal::no_memory;
    return parsed ? request_args(e.opcode, e.payload.view()) : nlohmann::json::object();
}

nlohmann::ordered_json entry_json(const call_entry &e)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["time"] = log_time_text(e.time_ns);
    j["session"] = e.session ? *e.session : std::string();
    j["vdc"] = e.vdc;
    j["opcode"] = e.opcode;
    j["request"] = request_name(e.opcode);
    j["args"] = nlohmann::ordered_json(entry_args(e));
    if (e.status)
        j["status"] = *e.status;
    else
        j["status"] = nullptr;
    if (e.in_force)
        j["fault"] = describe(*e.in_force);
    static const char *const handled_names[] = {"", "serve", "status", "payload", "fail", "timeout"};
    if (e.handler != handled::no)
        j["handler"] = handled_names[static_cast<std::size_t>(e.handler)];
    std::string error = e.note.empty() ? refusal_text(e.why, e.opcode, e.vdc, e.payload.view()) : e.note;
    if (!error.empty())
        j["error"] = std::move(error);
    return j;
}

int64_t log_clock_now() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string log_time_text(int64_t time_ns)
{
    auto seconds = static_cast<time_t>(time_ns / 1000000000);
    auto millis = static_cast<int>(time_ns % 1000000000 / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::string dump_json(const nlohmann::json &j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json &j)
{
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vsan::sim
