#include "call_log.hpp"

#include <cerrno>
#include <ctime>

namespace vsan::sim {

call_log::~call_log()
{
    if (owns_out_)
        (void)std::fclose(out_);
}

bool call_log::open(const std::string &path)
{
    if (path == "-") {
        out_ = stdout;
        return true;
    }
    out_ = std::fopen(path.c_str(), "ae");
    owns_out_ = out_ != nullptr;
    return out_ != nullptr;
}

namespace {

// A log line with its members in reading order (time first), the rest after.
std::string line_of(const nlohmann::json &entry)
{
    static const char *const order[] = {"time", "session", "vdc", "opcode", "request", "args", "status", "fault", "error"};
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (const char *key : order)
        if (entry.contains(key))
            line[key] = nlohmann::ordered_json(entry[key]);
    for (const auto &[key, value] : entry.items())
        if (!line.contains(key))
            line[key] = nlohmann::ordered_json(value);
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void call_log::record(nlohmann::json entry)
{
    // The ordered line is made only for the file: the memory log keeps the
    // entry as it is, and its size is the same text in another order.
    std::size_t bytes;
    if (out_) {
        std::string line = line_of(entry);
        bytes = line.size();
        line += '\n';
        // A log line that cannot be written costs the log, not the request.
        (void)std::fwrite(line.data(), 1, line.size(), out_);
        (void)std::fflush(out_);
    } else {
        bytes = dump_json(entry).size();
    }
    while (!entries_.empty() && (entries_.size() >= memory_cap || bytes_ + bytes > memory_bytes_cap)) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    if (bytes > memory_bytes_cap)
        return; // larger than the whole memory log: in the file only
    bytes_ += bytes;
    entries_.push_back({std::move(entry), bytes});
}

nlohmann::json call_log::calls() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &k : entries_)
        list.push_back(k.entry);
    return list;
}

std::string log_time_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

std::string dump_json(const nlohmann::json &j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace vsan::sim
