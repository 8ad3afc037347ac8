// Answers from a capture (a cassette): each request whose opcode and
// payload equal a captured request's gets that request's captured reply,
// the recorded answers of one request used once each, in capture order.
// A request with no recorded answer left is served as usual, or refused
// (strict) with a status word of its own choosing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsan::sim {

class cassette {
public:
    // Largest capture taken whole into memory.
    static constexpr std::size_t max_file_bytes = std::size_t{256} << 20;

    // Reads path; throws std::invalid_argument "FILE: byte N: what" for a
    // file that cannot be read or is damaged (nothing of it is kept).
    // refusal: the status of a strict refusal (0: handler_failed).
    static cassette load(const std::string &path, bool strict, uint32_t refusal = 0);

    // The next recorded reply of this request, or nullptr when none is
    // left.  Valid until the cassette is changed; allocates nothing.
    const std::vector<uint8_t> *take(uint32_t opcode, std::span<const uint8_t> payload) noexcept;
    // Every recorded answer unused again.
    void rewind() noexcept;

    bool strict() const noexcept { return strict_; }
    uint32_t refusal() const noexcept { return refusal_; }
    // What stopped the reading of a capture cut short ("byte N: ..."), or "".
    const std::string &damage() const noexcept { return damage_; }
    // {"path", "strict", "status", "recorded", "used", "requests", "damaged"?}
    nlohmann::json describe() const;

private:
    struct key {
        uint32_t opcode;
        std::vector<uint8_t> payload;
    };
    struct probe {
        uint32_t opcode;
        std::span<const uint8_t> payload;
    };
    static probe as_probe(const key &k) noexcept { return {k.opcode, k.payload}; }
    static const probe &as_probe(const probe &p) noexcept { return p; }
    struct key_less {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A &a, const B &b) const noexcept
        {
            probe x = as_probe(a), y = as_probe(b);
            if (x.opcode != y.opcode)
                return x.opcode < y.opcode;
            return std::lexicographical_compare(x.payload.begin(), x.payload.end(), y.payload.begin(),
                                                y.payload.end());
        }
    };
    struct answers {
        std::vector<std::vector<uint8_t>> replies; // in capture order
        std::size_t next = 0;
    };
    std::string path_, damage_;
    bool strict_ = false;
    uint32_t refusal_ = 0;
    std::size_t recorded_ = 0, used_ = 0;
    std::map<key, answers, key_less> by_request_;
};

} // namespace vsan::sim
