#include "control_json.hpp"

#include <vector>

#include "request_args.hpp"

namespace vsan::sim {

namespace {

using nlohmann::json;

// Builds the value as the parser reads it, refusing a member that its
// object has already.
class strict_builder final : public nlohmann::json_sax<json> {
public:
    explicit strict_builder(json &root) : root_(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t &) override { return put(v); }
    bool string(string_t &v) override { return put(std::move(v)); }
    bool binary(binary_t &) override { return false; } // never in JSON text
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t &name) override
    {
        const auto &members = open_.back()->get_ref<const json::object_t &>();
        if (members.contains(name)) {
            error_ = "member \"" + printable(name) + "\" appears twice";
            return false;
        }
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e) override
    {
        // The parser's own sentence quotes the token, which may be huge:
        // only the overflow is told apart, by where the number starts.
        if (e.id == 406)
            error_ = "the number at byte " + std::to_string(position >= token.size() ? position - token.size() : 0) +
                     " is too large";
        return false;
    }

    const std::string &error() const noexcept { return error_; }

private:
    // A member name as the answer can quote it: at most 64 bytes.
    static std::string printable(const std::string &name)
    {
        return name.size() <= 64 ? name : name.substr(0, 64) + "...";
    }

    json *place()
    {
        if (open_.empty())
            return &root_;
        json &parent = *open_.back();
        if (parent.is_array()) {
            auto &items = parent.get_ref<json::array_t &>();
            items.emplace_back();
            return &items.back();
        }
        auto &members = parent.get_ref<json::object_t &>();
        return &members.emplace(std::move(key_), nullptr).first->second;
    }

    bool put(json v)
    {
        *place() = std::move(v);
        return true;
    }

    bool open(json v)
    {
        json *at = place();
        *at = std::move(v);
        open_.push_back(at); // a value's parent is not added to while the value is open
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    json &root_;
    std::vector<json *> open_;
    std::string key_;
    std::string error_;
};

} // namespace

std::string parse_control_json(std::span<const uint8_t> text, json &out)
{
    out = nullptr;
    std::string why;
    {
        strict_builder builder(out);
        bool parsed = false;
        try {
            parsed = json::sax_parse(text.begin(), text.end(), &builder);
        } catch (...) {
            empty_out(out);
            out = nullptr;
            throw;
        }
        if (parsed && out.is_object())
            return {};
        why = builder.error();
    }
    empty_out(out);
    out = nullptr;
    if (why.empty())
        why = "a control request is one JSON object";
    return why;
}

} // namespace vsan::sim
