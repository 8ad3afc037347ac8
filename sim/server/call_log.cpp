#include "call_log.hpp"

#include "codec/show.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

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
            std::string line = entry_text(*at(index));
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

namespace {

// Written from the newest entry back, each entry's text reversed, and
// turned round once done: one pass over the entries finds the newest that
// fit, and nothing but the answer is held.
class log_answer final : public answer_job {
public:
    log_answer(const call_log &log, log_filter f)
        : log_(log), filter_(std::move(f)), clears_(log.clears()), next_(log.next_index())
    {
        static constexpr std::string_view tail = "],\"ok\":true}";
        text_.assign(tail.rbegin(), tail.rend());
    }

    progress step(std::size_t budget) override
    {
        room_for_piece(text_, budget, call_log::memory_bytes_cap);
        for (std::size_t made = 0; made < budget;) {
            const uint64_t first = std::max(log_.first_index(), filter_.since);
            const call_entry *e = log_.clears() == clears_ && next_ > first ? log_.at(next_ - 1) : nullptr;
            if (!e)
                return finish();
            if (!wanted(*e)) {
                --next_;
                ++made; // a look at an entry costs a little of the turn
                continue;
            }
            std::string entry = entry_text(*e);
            if (bytes_ + entry.size() > call_log::memory_bytes_cap)
                return finish();
            if (bytes_ > 0)
                text_ += ',';
            text_.append(entry.rbegin(), entry.rend());
            bytes_ += entry.size();
            made += entry.size();
            --next_;
        }
        return progress::more;
    }

    std::string take() noexcept override { return std::move(text_); }
    std::size_t held() const noexcept override { return text_.capacity(); }

private:
    bool wanted(const call_entry &e) const
    {
        if (filter_.opcode && e.opcode != *filter_.opcode)
            return false;
        if (filter_.args.empty())
            return true;
        nlohmann::json args = entry_args(e);
        bool met = args_match(args, filter_.args);
        empty_out(args);
        return met;
    }

    progress finish()
    {
        static constexpr std::string_view head = "{\"calls\":[";
        text_.append(head.rbegin(), head.rend());
        std::reverse(text_.begin(), text_.end());
        return progress::done;
    }

    const call_log &log_;
    log_filter filter_;
    uint64_t clears_;       // the log's when the answer started
    uint64_t next_;         // the entries below this index are still to be written
    std::size_t bytes_ = 0; // of the entries written
    std::string text_;
};

} // namespace

std::unique_ptr<answer_job> call_log::start_answer(log_filter f) const
{
    return std::make_unique<log_answer>(*this, std::move(f));
}

void call_log::clear() noexcept
{
    while (count_ > 0)
        drop_oldest();
    first_index_ = 0;
    ++clears_;
}

namespace {

bool args_shown(const call_entry &e) noexcept
{
    return e.why == refusal::none || e.why == refusal::state_write_failed || e.why == refusal::no_memory;
}

} // namespace

nlohmann::json entry_args(const call_entry &e)
{
    return args_shown(e) ? request_args(e.opcode, e.payload.view()) : nlohmann::json::object();
}

std::string entry_text(const call_entry &e)
{
    std::string text;
    codec::json_text j(text);
    j.begin_object();
    j.key("time").string(log_time_text(e.time_ns));
    j.key("session").string(e.session ? std::string_view(*e.session) : std::string_view());
    j.key("vdc").number(e.vdc);
    j.key("opcode").number(e.opcode);
    j.key("request").string(request_name(e.opcode));
    j.key("args").raw(args_shown(e) ? request_args_text(e.opcode, e.payload.view()) : std::string("{}"));
    j.key("status");
    if (e.status)
        j.number(*e.status);
    else
        j.null();
    if (e.in_force)
        j.key("fault").string(describe(*e.in_force));
    static const char *const handled_names[] = {"", "serve", "status", "payload", "fail", "timeout"};
    if (e.handler != handled::no)
        j.key("handler").string(handled_names[static_cast<std::size_t>(e.handler)]);
    if (e.expectation != 0)
        j.key("expectation").number(e.expectation);
    if (e.cassette != from_cassette::no)
        j.key("cassette").string(e.cassette == from_cassette::answered ? "answered" : "refused");
    std::string error = e.note.empty() ? refusal_text(e.why, e.opcode, e.vdc, e.payload.view()) : e.note;
    if (!error.empty())
        j.key("error").string(error);
    j.end_object();
    return text;
}

nlohmann::json entry_json(const call_entry &e)
{
    return nlohmann::json::parse(entry_text(e));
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


} // namespace vsan::sim
